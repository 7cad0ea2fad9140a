#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace rev
{
/** The one way an audio file becomes a reader: by the format its first bytes name (so a WAV file
    called .aif, or a FLAC file without extension, still opens, and no decoder sees another kind's
    bytes), by the formats that claim its extension when the bytes name no kind, then by the CAF
    and M4A opener. Only regular files are opened (a FIFO or a
    device gives null without blocking) and they are only read. The reader owns its stream and
    belongs to the caller; null when nothing can read the file. The format manager is only read:
    callers that share one serialise their calls. */
std::unique_ptr<juce::AudioFormatReader> createAudioReader (juce::AudioFormatManager& formats, const juce::File& file);
} // namespace rev
