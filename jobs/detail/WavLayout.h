#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace rev::detail
{
/** Where the samples of a WAV file lie and how they are laid out, as its RIFF chunks say. A plain
    value. */
struct WavLayout
{
    int channels = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
    double sampleRate = 0.0;
    std::int64_t dataStart = 0;
    std::int64_t frames = 0;
    int bytesPerFrame = 0;
};

/** Walks the RIFF (or RF64) chunks of a WAV file with rev::walkAudioChunks, so that no size field
    is trusted: the layout when
    the stream holds exactly one "fmt " chunk (PCM of 8, 16, 24 or 32 bits or 32-bit float, plain or
    extensible, at a rate above 0, its block align equal to channels times bytes per sample), then
    one "data" chunk with at least one frame, and every chunk lies inside the stream; empty for
    anything else or when the stream can't be read. Any thread, one stream at a time. */
std::optional<WavLayout> readWavLayout (juce::InputStream& stream);
} // namespace rev::detail
