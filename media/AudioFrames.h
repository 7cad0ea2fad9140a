#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace rev
{
/** Reads the first frames of a reader, at most maxFrames, into a new buffer of `channels` channels
    (those beyond the reader's stay silent), block by block, so that what is held grows with what
    was read rather than with what the header declares. A header that declares more frames than a
    compressed file holds reads as silence past its end: after the first block, the read stops at
    the first block that finds the reader's stream exhausted, takes no byte from it and reads
    nothing but silence, and that block is left out.
    Non-finite samples read as 0. Null when a read fails or no frame was read. Allocates; the
    thread that reads the reader. */
std::unique_ptr<juce::AudioBuffer<float>> readAudioFrames (juce::AudioFormatReader& reader, int channels, juce::int64 maxFrames);
} // namespace rev
