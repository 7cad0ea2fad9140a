#pragma once

#include "rooms/RoomShape.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace rev
{
struct RoomState;

/** The impulse response that one part hears: a room of the library converted to the stem mixer's
    rate and shaped by the part's eight room values, with the measurements the tail display shows.

    Immutable once built; shared by counted reference (std::shared_ptr<const ShapedIr>) between
    the render thread's cache, the convolver input made from it and the editor. */
struct ShapedIr
{
    juce::AudioBuffer<float> ir; // always 2 channels, at sampleRate
    double sampleRate = 48000.0;
    float decaySeconds = 0.0f; // T60 of the mono mix
    float onsetSeconds = 0.0f;
    float earlyEndSeconds = 0.0f; // boundary between early and late sound
    float lengthSeconds = 0.0f;
    std::vector<float> envelopeDb; // 256 slices of the mono mix, dB below the loudest, >= -90

    /** How the room is cut at a rate: partitions [0, headCount) make the head, [headCount, total)
        the tail (none when the room fits the head). */
    struct PartitionSplit
    {
        int headCount = 0;
        int total = 0;
        bool hasTail() const noexcept { return headCount < total; }
    };
    PartitionSplit partitionSplit (double rate) const;

    /** Fills the state's head (the first partitions up to the convolver's head length at this
        rate) and tail (the rest, none when the room fits the head), made for this state alone.
        Render thread. */
    void makePartitions (double rate, RoomState& state) const;
};

/** Shapes a room (one or more channels at irRate) for targetRate: rate and Size, per-band decay,
    early/late balance, attack, length, reverse, normalisation to a mean channel energy of 0.25
    relative to the resampled room, and the measurements. A pure function: equal inputs give
    equal samples, bit for bit. Render thread only. */
ShapedIr shapeRoomIr (const juce::AudioBuffer<float>& roomIr, double irRate, double targetRate, const RoomShape& shape);

/** Every channel resampled by ratio (output rate / input rate) with a windowed-sinc kernel of 16
    zero crossings, widened when the rate goes down. Deterministic. */
juce::AudioBuffer<float> resampleIr (const juce::AudioBuffer<float>& in, double ratio);

/** The first sample where some channel exceeds 5 % of the buffer's peak; 0 for silence. */
int irOnset (const juce::AudioBuffer<float>& buffer);

/** Decay time (T60) in seconds of mono[start, end) by backward integration, 0 when it has fewer
    than 9 samples or no energy. */
float decayTimeSeconds (const float* mono, int end, double sampleRate, int start);
} // namespace rev
