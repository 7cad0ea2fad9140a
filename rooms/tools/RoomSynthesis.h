#pragma once

#include "rooms/library/RoomEntry.h"
#include "rooms/tools/RoomDesigns.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>

namespace rev
{
/** The default pack's sample rate. */
constexpr double roomPackSampleRate = 48000.0;

/** A synthesised room: its samples and what the analysis measured on them. */
struct SynthesisedRoom
{
    juce::AudioBuffer<float> samples; // two channels at roomPackSampleRate, on the 24-bit grid
    std::unique_ptr<RoomEntry> entry; // measured, with the design's id, name and family
    float decayError = 1.0f;          // |measured decay / reference decay - 1|
};

/** Makes one room of the default pack from its design, the same samples for the same seed: the
    room's model (a shoebox's reflections and a diffuse tail, a plate, a spring) at a decay scaled
    until the analysis measures the design's reference decay (a few corrections at most). The
    samples are scaled to a fixed energy and rounded to the 24-bit grid, so that a 24-bit file
    holds exactly what was measured. Allocates; any thread, one room per call. */
SynthesisedRoom synthesiseRoom (const RoomDesign& design, std::uint64_t seed);
} // namespace rev
