#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace rev
{
/** The one way an audio file becomes a reader. A file whose content is WAV or AIFF opens by that
    format (so a WAV file called .aif still opens), and only when its chunks lie inside it
    (rev::walkAudioChunks), the markers and comments an AIFF chunk counts fit in that chunk and the
    frames it declares fit in its bytes; its reader sees the file up to its last whole chunk. Any
    other kind its first bytes name opens by that kind's format alone (a FLAC file without
    extension; no decoder sees another kind's bytes); a file whose bytes name no kind opens by the
    formats that claim its extension; then comes the CAF and M4A opener. Only regular files are
    opened (a FIFO or a device gives null without blocking) and they are only read. The reader
    owns its stream and belongs to the caller; null when nothing can read the file. The format
    manager is only read: callers that share one serialise their calls. */
std::unique_ptr<juce::AudioFormatReader> createAudioReader (juce::AudioFormatManager& formats, const juce::File& file);
} // namespace rev
