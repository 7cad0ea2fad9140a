#pragma once

#include "media/M4aGapless.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace rev
{
/** Opens a file that the basic formats can't read: CAF files and M4A files. Linear PCM in a CAF
    file is read in place; AAC and ALAC in a CAF file and MPEG-4 audio are decoded once into a
    temporary float WAV file, trimmed to their gapless length, that the returned reader plays and
    deletes when it ends. Returns a reader owned by the caller, or null when the file is neither
    or can't be decoded; a failed attempt leaves no temporary file. The file is only read. Blocks
    while it decodes. Any thread. */
std::unique_ptr<juce::AudioFormatReader> openCompressedAudio (const juce::File& file);

/** Decodes a media file into a new temporary WAV file with the trimming applied, and returns a
    reader ("Decoded audio") that deletes the file when it ends; null when the decode fails or
    leaves no frames. Any thread. */
std::unique_ptr<juce::AudioFormatReader> decodeToWav (const juce::File& file, const GaplessInfo& trimming);

/** A new name "corvane-decode-" + 32 hexadecimal digits + extension in the user's temporary
    folder (the file is not created; writers create it exclusively). First removes the regular
    files of ours there whose names begin with "corvane-decode-" and that are more than a day
    old; links are never followed or removed. Any thread. */
juce::File makeDecodeTempFile (const juce::String& extension);
} // namespace rev
