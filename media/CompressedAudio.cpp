/*
 * Gives CAF and M4A files a JUCE reader, by way of a temporary float WAV file unless PcmReader
 * accepts the CAF audio as it stands. AAC or ALAC in a CAF file is first rewrapped into a
 * temporary M4A file, and from there both kinds share decodeToWav. That function lets mf::decode
 * push interleaved blocks into a WavSink, which trims them, and wraps the finished file in a
 * DecodedReader. The sink relies on begin, then the writes, then finish: begin sets up the
 * trimming and the writer, and finish completes the header before the commit.
 */
#include "media/CompressedAudio.h"

#include "core/settings/AtomicFileStream.h"
#include "media/AudioFileKind.h"
#include "media/CafFile.h"
#include "platform/files/PrivateTemporaryFolder.h"
#include "platform/mf/MediaDecoder.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rev
{
namespace
{
constexpr const char* tempPrefix = "corvane-decode-";
// The comparison below is strict: a file 86400 seconds old stays, one of 86401 goes. Younger files
// stay because a decode or reader may still be using them.
constexpr std::time_t purgeAgeSeconds = 86400;

/** Removes our own regular files of the decode prefix older than a day, never through a link. */
void purgeOldDecodeFiles (const std::string& folder)
{
    auto* dir = opendir (folder.c_str());
    if (dir == nullptr)
        return;
    const auto now = std::time (nullptr);
    while (const auto* entry = readdir (dir))
    {
        if (std::strncmp (entry->d_name, tempPrefix, std::strlen (tempPrefix)) != 0)
            continue;
        // The entry is checked and then unlinked relative to the open folder, so both calls mean
        // the same folder even if its path is renamed meanwhile. Without AT_SYMLINK_NOFOLLOW a
        // link would report its target's type and age.
        struct stat status
        {
        };
        if (fstatat (dirfd (dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG (status.st_mode)
            || status.st_uid != geteuid())
            continue;
        if (now - status.st_mtime > purgeAgeSeconds)
            unlinkat (dirfd (dir), entry->d_name, 0);
    }
    closedir (dir);
}

/** The decoder's receiver: writes the frames that the trimming keeps to a float WAV file under a
    temporary name, which finish() puts in place only for a decode that counts. Used by the
    decoder's thread, then by the caller after the decode has ended. */
class WavSink : public mf::Sink
{
public:
    WavSink (juce::File target, const GaplessInfo& gapless)
        : path (std::move (target))
        , trimming (gapless)
    {
    }

    bool begin (double rate, int channelCount) override
    {
        if (trimming.valid && trimming.timescale > 0.0)
        {
            // The trimming counts in its own time scale, the blocks in the decoder's rate. A delay
            // of 2112 at 44100 with a decoder rate of 48000 gives 2112 * 48000 / 44100 = 2298.8,
            // so 2299 frames are skipped.
            framesToSkip = std::llround (static_cast<double> (trimming.delay) * rate / trimming.timescale);
            frameLimit = trimming.length < 0 ? -1 : std::llround (static_cast<double> (trimming.length) * rate / trimming.timescale);
        }
        stream = std::make_unique<AtomicFileStream> (path, platform::FileAccess::ownerOnly);
        if (!stream->openedOk())
            return false;
        juce::WavAudioFormat wav;
        auto borrowed = stream->borrow();
        writer.reset (wav.createWriterFor (borrowed.get(), rate, static_cast<unsigned int> (channelCount), 32, {}, 0));
        // When no writer is made, JUCE leaves the stream to its caller, so borrowed must still own
        // it here. Releasing it before this check would leak it; not releasing it afterwards would
        // delete it twice.
        if (writer == nullptr)
            return false;
        borrowed.release(); // the writer owns it now
        channels = channelCount;
        return true;
    }

    bool write (const float* interleaved, int frames) override
    {
        if (writer == nullptr)
            return false;
        // The skip can span blocks. For 2299 frames in blocks of 1024, two blocks go whole, the
        // third loses 251 frames and keeps 773. The pointer moves by frames times channels because
        // the samples are interleaved.
        if (framesSkipped < framesToSkip)
        {
            const auto dropped = static_cast<int> (std::min<std::int64_t> (framesToSkip - framesSkipped, frames));
            framesSkipped += dropped;
            interleaved += static_cast<size_t> (dropped) * static_cast<size_t> (channels);
            frames -= dropped;
        }
        // With a limit of 1000 and 900 frames written, a block of 256 is cut to 100 and later
        // blocks to 0, which still count as successful writes.
        if (frameLimit >= 0)
            frames = static_cast<int> (std::min<std::int64_t> (frames, std::max<std::int64_t> (0, frameLimit - framesWritten)));
        if (frames <= 0)
            return true;
        framesWritten += frames;
        planar.setSize (channels, frames, false, false, true);
        for (int c = 0; c < channels; ++c)
        {
            auto* out = planar.getWritePointer (c);
            for (int i = 0; i < frames; ++i)
                out[i] = interleaved[static_cast<size_t> (i) * static_cast<size_t> (channels) + static_cast<size_t> (c)];
        }
        return writer->writeFromFloatArrays (planar.getArrayOfReadPointers(), channels, frames);
    }

    /** Completes the file and puts it in place when the decode counts; otherwise removes it. */
    bool finish (bool decodeCounts)
    {
        writer.reset(); // completes the header
        // The order of the conditions matters: a failed decode, or one whose frames were all
        // trimmed away, must not reach commit().
        const auto isInPlace = decodeCounts && framesWritten > 0 && stream != nullptr && stream->commit().wasOk();
        stream.reset();
        return isInPlace;
    }

private:
    juce::File path;
    GaplessInfo trimming;
    std::int64_t framesToSkip = 0;
    std::int64_t frameLimit = -1;
    std::int64_t framesSkipped = 0;
    std::int64_t framesWritten = 0;
    // Declared before the writer, so that it is destroyed after it: the writer completes its
    // header through the stream borrowed from here.
    std::unique_ptr<AtomicFileStream> stream;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    int channels = 0;
    juce::AudioBuffer<float> planar;
};

/** Plays a decoded temporary WAV file and deletes it when it ends. Thread contract: that of the
    WAV reader it forwards to, one thread at a time. */
class DecodedReader : public juce::AudioFormatReader
{
public:
    DecodedReader (std::unique_ptr<juce::AudioFormatReader> reader, juce::File file)
        : juce::AudioFormatReader (nullptr, "Decoded audio")
        , wav (std::move (reader))
        , path (std::move (file))
    {
        // Callers read these fields straight from the base class. usesFloatingPointData has to
        // match the wrapped reader, since readSamples passes float bits through int pointers and
        // this flag says how to interpret them.
        sampleRate = wav->sampleRate;
        bitsPerSample = 32;
        lengthInSamples = wav->lengthInSamples;
        numChannels = wav->numChannels;
        usesFloatingPointData = wav->usesFloatingPointData;
    }

    ~DecodedReader() override
    {
        wav.reset(); // closes the file before it goes
        path.deleteFile();
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        return wav->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
    }

private:
    std::unique_ptr<juce::AudioFormatReader> wav;
    juce::File path;
};

GaplessInfo trimmingOf (const caf::CafInfo& info)
{
    GaplessInfo trimming;
    trimming.valid = true;
    trimming.delay = info.primingFrames > 0 ? info.primingFrames : 0;
    trimming.length = info.validFrames >= 1 ? info.validFrames : -1;
    trimming.timescale = info.sampleRate;
    return trimming;
}

std::unique_ptr<juce::AudioFormatReader> openCaf (const juce::File& file)
{
    if (auto pcm = caf::PcmReader::create (file))
        return pcm;
    caf::CafInfo info;
    {
        juce::FileInputStream input (file);
        if (!input.openedOk() || !caf::parseCaf (input, info))
            return nullptr;
    }
    using caf::fourCc;
    if (info.formatId != fourCc ("aac ") && info.formatId != fourCc ("aach") && info.formatId != fourCc ("aacp")
        && info.formatId != fourCc ("alac"))
        return nullptr;
    const auto m4a = makeDecodeTempFile (".m4a");
    bool isRewrapped = false;
    {
        AtomicFileStream out (m4a, platform::FileAccess::ownerOnly);
        isRewrapped = out.openedOk() && caf::rewrapAsM4a (file, info, out) && out.commit().wasOk();
    }
    // The reader that decodeToWav returns plays the WAV file, so the M4A file can go as soon as
    // the call is over, whether it worked or not.
    auto decoded = isRewrapped ? decodeToWav (m4a, trimmingOf (info)) : nullptr;
    m4a.deleteFile();
    return decoded;
}

bool isCafHeader (const juce::File& file)
{
    // After the id comes a big-endian 16-bit version that must be 1; the last two bytes are read
    // but not judged. A file shorter than 8 bytes fails the read.
    juce::FileInputStream input (file);
    std::uint8_t header[8];
    return input.openedOk() && input.read (header, 8) == 8 && std::memcmp (header, "caff", 4) == 0 && header[4] == 0
           && header[5] == 1;
}
} // namespace

juce::File makeDecodeTempFile (const juce::String& extension)
{
    const auto folder = platform::temporaryFolderPath();
    purgeOldDecodeFiles (folder);
    const auto name = tempPrefix + juce::Uuid().toString().toLowerCase().removeCharacters ("-") + extension;
    return juce::File (juce::String (folder)).getChildFile (name);
}

std::unique_ptr<juce::AudioFormatReader> decodeToWav (const juce::File& file, const GaplessInfo& trimming)
{
    const auto target = makeDecodeTempFile (".wav");
    WavSink sink (target, trimming);
    const auto decoded = mf::decode (file.getFullPathName().toStdString(), sink);
    if (!sink.finish (decoded))
        return nullptr;
    juce::WavAudioFormat wav;
    // The true makes JUCE delete the input stream if no reader results, so the file is already
    // closed when it is deleted below.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (target), true));
    if (reader == nullptr)
    {
        target.deleteFile();
        return nullptr;
    }
    return std::make_unique<DecodedReader> (std::move (reader), target);
}

std::unique_ptr<juce::AudioFormatReader> openCompressedAudio (const juce::File& file)
{
    // Checked before the file is opened, as opening a FIFO to read would wait for a writer.
    if (!isRegularFile (file))
        return nullptr;
    if (isCafHeader (file))
        return openCaf (file);
    if (sniffAudioExtension (file) == ".m4a")
        return decodeToWav (file, readM4aGapless (file));
    return nullptr;
}
} // namespace rev
