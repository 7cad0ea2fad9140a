#include "media/AudioReaderFactory.h"

#include "media/AudioFileKind.h"
#include "media/CompressedAudio.h"

namespace rev
{
namespace
{
std::unique_ptr<juce::AudioFormatReader> readAs (juce::AudioFormatManager& formats, const juce::File& file, const juce::String& extension)
{
    auto* format = formats.findFormatForFileExtension (extension);
    if (format == nullptr)
        return nullptr;
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return nullptr;
    // The format deletes the stream when it can't read it.
    return std::unique_ptr<juce::AudioFormatReader> (format->createReaderFor (stream.release(), true));
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> createAudioReader (juce::AudioFormatManager& formats, const juce::File& file)
{
    if (!isRegularFile (file))
        return nullptr;
    // Where the content names a kind, only that kind's reader sees the file: the bytes of one kind
    // under another's name never reach the other's decoder (JUCE's MP3 decoder asserts on them).
    const auto sniffed = sniffAudioExtension (file);
    auto reader = sniffed.isEmpty() ? std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file))
                                    : readAs (formats, file, sniffed);
    return reader != nullptr ? std::move (reader) : openCompressedAudio (file);
}
} // namespace rev
