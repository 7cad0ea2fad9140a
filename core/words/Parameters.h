#pragma once

#include "core/words/PartControls.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace rev
{
/** The host parameters: 19 per part in six groups ("<part>_<row id>") and six global ones, with
    the ranges and the value/text conversions that the host and the editor's knobs share. Pure
    functions, callable from any thread. */

/** Start min, end max, interval 1 for a switch row, the skew that puts the row's centre at the
    middle of the travel (1 when the centre is not inside the range). */
juce::NormalisableRange<float> makePartParamRange (const StemParamSpec& spec);

/** ln 0.5 / ln ((centre - min) / (max - min)) in float when min < centre < max, else 1. */
float partParamSkew (const StemParamSpec& spec) noexcept;

/** The text of a value of a row (rows clamped to 0..18): "−∞ dB", "+3.0 dB", "25%", "80 ms",
    "1.25 s", "Early 30", "−40%", "On". */
juce::String formatPartParamValue (int row, float value);

/** Whether a row's value is away from a reference by more than a ten-thousandth of the row's range
    (rows clamped to 0..18): a value that went out to a file and came back still counts as equal. */
bool partParamDiffers (int row, float value, float reference) noexcept;

/** A decibel value with one decimal and its sign ("−24.0 dB"), without the level's "−∞" floor. */
juce::String formatDecibels (float value);

/** The value that a typed text stands for, clamped to the row's range ("1.5 s" is 1500 ms,
    "early 30" is -30, "off" is the row's minimum). */
float parsePartParamText (int row, const juce::String& text);

/** The identifier of a per-part parameter: the part word, "_" and the row id ("drums_predelay"). */
juce::String partParamId (int part, int row);

/** Identifiers of the global parameters, in layout order. */
namespace globalParam
{
constexpr const char* output = "output";
constexpr const char* compare = "compare";
constexpr const char* origTrim = "origtrim";
constexpr const char* roomsMix = "roomsmix";
constexpr const char* roomsOn = "roomson";
constexpr const char* limiter = "limiter";
} // namespace globalParam

/** Six part groups of 19 parameters, then the six global parameters; every identifier carries
    version hint 1. */
juce::AudioProcessorValueTreeState::ParameterLayout makeLayout();
} // namespace rev
