#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace rev
{
/** Opens a file that the basic formats can't read: CAF files and M4A files. Returns a reader
    owned by the caller, or null when the file is neither or can't be decoded. The file is only
    read. Any thread. */
std::unique_ptr<juce::AudioFormatReader> openCompressedAudio (const juce::File& file);
} // namespace rev
