#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace rev
{
/** The trimming of one decode: frames to drop at the start and frames to keep after them, both in
    units of the time scale (frames per second). Not valid: nothing is trimmed. */
struct GaplessInfo
{
    bool valid = false;
    std::int64_t delay = 0;
    std::int64_t length = -1; // -1: unknown, keep everything after the delay
    double timescale = 0.0;
};

/** The trimming of an MPEG-4 audio file, found without decoding in the sound track's edit list or,
    without one, in the iTunSMPB text. Not valid when nothing usable is found, including a 'moov'
    box larger than 64 MiB. The input is outside input: every read is bounded by the bytes there.
    Any thread. */
GaplessInfo readM4aGapless (juce::InputStream& input);
GaplessInfo readM4aGapless (const juce::File& file);
} // namespace rev
