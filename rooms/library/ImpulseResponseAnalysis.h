#pragma once

#include "rooms/library/RoomEntry.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace rev
{
/** Measures an impulse response of one or two channels (further channels are ignored): its
    length, decay time (at most 30 s), pre-delay, brightness, stereo spread, 64-point level
    envelope, swell flag and fingerprint. The id, names, path and search text stay empty and the
    pack index -1: whoever knows where the samples came from fills them. Allocates; any thread. */
std::unique_ptr<RoomEntry> analyseImpulseResponse (const juce::AudioBuffer<float>& buffer, double sampleRate);
} // namespace rev
