#pragma once

#include <juce_core/juce_core.h>

namespace rev::ui
{
// The texts and value mappings of the band list and the tone dials. Pure functions.

/** "250 Hz", "1.5 kHz", "12.5 kHz": the graph's frequency text. */
juce::String bandFrequencyText (float hz);
/** "+3.0 dB", "−2.5 dB" (U+2212), "0.0 dB" within 0.05 dB of 0: the graph's gain text. */
juce::String bandGainText (float dB);
/** The leading decimal number of a typed value (0 without one), after trimming, lower-casing,
    reading U+2212 as "-" and removing spaces; a frequency ending in "k" or "khz" is in kHz. */
float parseBandValueText (const juce::String& text, bool isFrequency);

/** The dial label of a tone role (1 Low cut, 2 Low, 3 High, 4 High cut), empty for another. */
juce::String toneRoleName (int role);
/** A tone's value and its 0..1 travel: the cuts logarithmic, the shelves linear over ±12 dB. */
float toneValueToNormalised (int role, float value);
/** The value at a travel (clamped to 0..1); a shelf within 0.25 dB of 0 is exactly 0. */
float toneNormalisedToValue (int role, float t);
/** "Off" or "0 dB" when neutral, else the cut's frequency or the shelf's signed gain. */
juce::String toneValueText (int role, float value);
juce::String toneFrequencyText (float hz);
/** Reads a typed tone value: false leaves it unchanged ("off" and "0" switch a cut off; a
    negative cut, text without a digit or an empty text are refused). */
bool parseToneText (int role, const juce::String& text, float& out);
} // namespace rev::ui
