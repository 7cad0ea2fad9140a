#include "media/AudioReaderFactory.h"

#include "media/AudioFileKind.h"
#include "media/CompressedAudio.h"

namespace rev
{
namespace
{
std::unique_ptr<juce::AudioFormatReader> readBySniffedFormat (juce::AudioFormatManager& formats, const juce::File& file)
{
    const auto extension = sniffAudioExtension (file);
    if (extension.isEmpty())
        return nullptr;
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
    if (std::unique_ptr<juce::AudioFormatReader> byName (formats.createReaderFor (file)); byName != nullptr)
        return byName;
    if (auto bySniffing = readBySniffedFormat (formats, file))
        return bySniffing;
    return openCompressedAudio (file);
}
} // namespace rev
