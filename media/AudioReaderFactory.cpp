#include "media/AudioReaderFactory.h"

#include "media/AudioChunks.h"
#include "media/AudioFileKind.h"
#include "media/CompressedAudio.h"

#include <algorithm>

namespace rev
{
namespace
{
std::unique_ptr<juce::AudioFormatReader> readWithFormat (juce::AudioFormatManager& formats, const juce::String& extension,
                                                         std::unique_ptr<juce::InputStream> stream)
{
    auto* format = formats.findFormatForFileExtension (extension);
    if (format == nullptr || stream == nullptr)
        return nullptr;
    // The format deletes the stream when it can't read it.
    return std::unique_ptr<juce::AudioFormatReader> (format->createReaderFor (stream.release(), true));
}

/** The smallest marker of an AIFF "MARK" chunk (id, position, an empty padded name) and the
    smallest comment of a "COMT" chunk (time stamp, marker, text length, no text), in bytes. */
constexpr std::uint64_t smallestMarkerBytes = 8;
constexpr std::uint64_t smallestCommentBytes = 8;

/** Whether a chunk's count of markers or comments fits in its bytes: JUCE's reader takes the count
    as it stands, reading on past the chunk, with work that grows faster than the count. */
bool holdsItsCount (juce::InputStream& stream, const AudioChunk& chunk)
{
    const bool isMarkers = chunk.is ("MARK");
    if (!isMarkers && !chunk.is ("COMT"))
        return true;
    unsigned char count[2];
    if (chunk.size < 2 || !stream.setPosition (static_cast<juce::int64> (chunk.body)) || stream.read (count, 2) != 2)
        return false;
    const auto declared = (static_cast<std::uint64_t> (count[0]) << 8) | count[1];
    return 2 + declared * (isMarkers ? smallestMarkerBytes : smallestCommentBytes) <= chunk.size;
}

/** Whether the reader declares more frames than the bytes of its file can hold, at one byte a
    sample at least. */
bool declaresMoreThanItHolds (const juce::AudioFormatReader& reader, std::uint64_t bytes)
{
    const auto bytesPerFrame = static_cast<std::uint64_t> (reader.numChannels) * std::max (1u, reader.bitsPerSample / 8);
    const auto frames = static_cast<std::uint64_t> (std::max<juce::int64> (reader.lengthInSamples, 0));
    return bytesPerFrame > 0 && frames > bytes / bytesPerFrame;
}

/** Cuts the reader's length to the frames a cut-short sound chunk holds (an AIFF "SSND" chunk
    starts with 8 bytes of offset and block size), so nothing past the file's end reads as silence. */
void keepFramesItHolds (juce::AudioFormatReader& reader, const AudioChunk& sound)
{
    const auto bytesPerFrame = static_cast<std::uint64_t> (reader.numChannels) * std::max (1u, reader.bitsPerSample / 8);
    const auto soundBytes = sound.is ("SSND") ? (sound.size > 8 ? sound.size - 8 : 0) : sound.size;
    const auto held = static_cast<juce::int64> (bytesPerFrame > 0 ? soundBytes / bytesPerFrame : 0);
    reader.lengthInSamples = std::clamp<juce::int64> (reader.lengthInSamples, 0, held);
}

/** A WAV or AIFF file, once its chunks are checked: JUCE's readers allocate what a chunk declares
    and read counts past their chunk, so a chunk that goes past the end of the file or a count its
    chunk can't hold refuses the file. The reader sees the file only up to its last whole chunk, so
    bytes after the container's end can't complete a chunk that was never checked. */
std::unique_ptr<juce::AudioFormatReader> readChunkedAudio (juce::AudioFormatManager& formats, const juce::File& file,
                                                           const juce::String& extension)
{
    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (!stream->openedOk())
        return nullptr;
    const auto walk = walkAudioChunks (*stream, [&stream] (const AudioChunk& chunk)
                                       { return holdsItsCount (*stream, chunk); });
    // A recording cut short (a crashed recorder, a streamed WAV whose sizes were never written)
    // keeps the frames its sound chunk holds; any other chunk past the end refuses the file.
    const bool isCutShort = !walk.isWhole && walk.cutShort.has_value();
    if (walk.kind == ChunkedAudioKind::none || (!walk.isWhole && !isCutShort))
        return nullptr;

    auto* format = formats.findFormatForFileExtension (extension);
    auto reader = readWithFormat (formats, extension,
                                  std::make_unique<juce::SubregionStream> (stream.release(), 0, static_cast<juce::int64> (walk.end), true));
    // A WAV file that holds another codec comes back as that codec's reader, which decodes more
    // than its bytes.
    if (reader == nullptr || format == nullptr || reader->getFormatName() != format->getFormatName())
        return reader;
    // JUCE's readers divide by the bytes of a frame, which a header of under 8 bits or no
    // channels makes 0.
    if (reader->numChannels == 0 || reader->bitsPerSample < 8)
        return nullptr;
    if (isCutShort)
        keepFramesItHolds (*reader, *walk.cutShort);
    else if (declaresMoreThanItHolds (*reader, walk.end))
        return nullptr;
    return reader;
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> createAudioReader (juce::AudioFormatManager& formats, const juce::File& file)
{
    if (!isRegularFile (file))
        return nullptr;
    // Where the content names a kind, only that kind's reader sees the file: the bytes of one kind
    // under another's name never reach the other's decoder (JUCE's MP3 decoder asserts on them).
    const auto extension = sniffAudioExtension (file);
    if (extension == ".wav" || extension == ".aiff")
        return readChunkedAudio (formats, file, extension);
    auto reader = extension.isEmpty() ? std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file))
                                      : readWithFormat (formats, extension, file.createInputStream());
    return reader != nullptr ? std::move (reader) : openCompressedAudio (file);
}
} // namespace rev
