#pragma once

#include "native/src/audio/Stereo.h"
#include "platform/files/FileStatus.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace rvb
{
/** The path of a name inside a folder (the name alone when the folder text is empty). Paths are
    UTF-8. */
std::string joinPath (const std::string& folder, const std::string& name);

/** The sample rates a WAV file may have for the engine to read it. */
inline constexpr int32_t kMinWavRate = 1000;
inline constexpr int32_t kMaxWavRate = 768000;

/** Reads a PCM (8, 16, 24, 32 bits) or float (32, 64 bits) WAV file of any channel count into two
    channels: a mono file gives two equal channels, channels after the second are dropped. A
    sample that is not finite is read as 0; `replacedSamples` receives how many were (a mono
    sample counts once). A rate outside kMinWavRate..kMaxWavRate is an unsupported layout.
    Throws std::runtime_error with the path in its text. Any thread. */
Stereo readWav (const std::string& path, int32_t& sampleRate, int* channelCount = nullptr, int64_t* replacedSamples = nullptr);

/** Writes two-channel 32-bit float WAV: first under path + ".part.wav", renamed onto the path
    once complete; on failure the temporary goes and an old file at the path stays. Throws
    `writeFailureText` of the path. Any thread, each call on its own file. */
void writeWav (const std::string& path, const Stereo& audio, int32_t sampleRate);
void writeWav (const std::string& path, const float* left, const float* right, size_t frames, int32_t sampleRate);

/** Makes and removes writeWav's temporary file for the path, so that a folder that can't take the
    outputs fails before the work that would fill them. Throws `writeFailureText` of the path. */
void checkCanWrite (const std::string& path);

/** "can't write " + the final name, followed by ": " and the system's reason when one is known
    ("can't write out/rest.wav: No space left on device"). */
std::string writeFailureText (const std::string& name, const rev::platform::FileStatus& status);

/** The most frames an output file can hold: its 32-bit size fields must not wrap. */
inline constexpr uint64_t kMaxWavFrames = (0xFFFFFFFFull - 36) / 8;
} // namespace rvb
