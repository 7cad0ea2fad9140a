#pragma once

#include <juce_core/juce_core.h>

namespace rev
{
/** Whether the path names a regular file (symbolic links followed). FIFOs, devices, sockets,
    folders, missing paths and symbolic-link loops are not: opening a FIFO for reading would block
    the calling thread until some writer appears. Any thread. */
bool isRegularFile (const juce::File& file);

/** The extension that matches the file's content, read from its first 16 bytes: ".wav" (RIFF,
    RF64 or BW64 with WAVE), ".aiff" (AIFF or AIFC), ".flac", ".ogg", ".mp3" (an ID3 tag or an
    MPEG frame sync), ".m4a" (an ftyp box), ".caf", or the empty text for anything else, for a
    file that isn't a regular file and for one that can't be opened. The file is only read. Any
    thread. */
juce::String sniffAudioExtension (const juce::File& file);
} // namespace rev
