#pragma once

#include "rooms/RoomShape.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace rev
{
/** Changes how long a room rings, per frequency: the decay of nine octave bands is measured from
    a short-time spectrum, each bin is given the decay that Decay, Damping and Bass decay ask for,
    and the result is resynthesised. A tail asked to ring longer than its recording is continued
    with random-phase spectra seeded by the room values, so equal inputs give equal samples.

    ir: 2 channels; onset: the room's onset sample. Returns 2 channels, possibly of another
    length. Render thread only (allocates, takes tens of milliseconds). */
juce::AudioBuffer<float> reshapeDecay (const juce::AudioBuffer<float>& ir, double sampleRate,
                                       const RoomShape& shape, int onset);

/** Decay time (T60) in seconds from per-frame energies, counted from startFrame, by backward
    integration; -1 when it cannot be measured. */
float bandDecayTime (const std::vector<double>& frameEnergy, int startFrame, double hopSeconds);
} // namespace rev
