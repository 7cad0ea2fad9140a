#include "jobs/AnalysisFolder.h"

#include "core/DataFolders.h"
#include "core/ErrorCode.h"
#include "core/SettingsFile.h"

#include <mutex>

namespace rev
{
namespace
{
std::mutex openerLock;
AudioReaderOpener& installedOpener()
{
    static AudioReaderOpener opener;
    return opener;
}

std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    AudioReaderOpener opener;
    {
        std::lock_guard<std::mutex> hold (openerLock);
        opener = installedOpener();
    }
    if (opener)
        return opener (file);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

/** A file stream that remembers any failed write, flush or seek, so that a writer which owns and
    closes it can't hide a full disk. */
class CheckedFileStream : public juce::OutputStream
{
public:
    CheckedFileStream (const juce::File& file, bool& failedFlag)
        : inner (file, 32768)
        , failed (failedFlag)
    {
        if (!inner.openedOk())
            failed = true;
    }

    ~CheckedFileStream() override { flush(); }

    bool openedOk() const { return inner.openedOk(); }

    void flush() override
    {
        inner.flush();
        if (inner.getStatus().failed())
            failed = true;
    }

    juce::int64 getPosition() override { return inner.getPosition(); }

    bool setPosition (juce::int64 pos) override
    {
        const bool ok = inner.setPosition (pos);
        failed = failed || !ok;
        return ok;
    }

    bool write (const void* data, size_t size) override
    {
        const bool ok = inner.write (data, size);
        failed = failed || !ok || inner.getStatus().failed();
        return ok;
    }

private:
    juce::FileOutputStream inner;
    bool& failed;
};

} // namespace

void setAudioReaderOpener (AudioReaderOpener opener)
{
    std::lock_guard<std::mutex> hold (openerLock);
    installedOpener() = std::move (opener);
}

juce::File makeAnalysisFolder (const juce::String& name, const juce::File& base)
{
    auto legal = juce::File::createLegalFileName (name).substring (0, 40).trim();
    if (legal.isEmpty())
        legal = "Audio";
    const auto root = base == juce::File() ? cacheFolder() : base;
    const auto tag = juce::Uuid().toString().toLowerCase().substring (0, 8);
    auto folder = root.getChildFile (legal + " " + tag);
    folder.createDirectory();
    return folder;
}

bool prepareSourceWav (const juce::File& audioFile, const juce::File& folder, juce::String& error,
                       std::function<bool (float)> progress, int* channelCount)
{
    const auto cantRead = withErrorCode ("Corvane can't read " + audioFile.getFileName() + ".", 201);
    const auto cantWrite = withErrorCode ("Corvane can't write to its cache folder.", 203);

    auto reader = openReader (audioFile);
    if (reader == nullptr)
    {
        error = cantRead;
        return false;
    }
    if (channelCount != nullptr)
        *channelCount = (int) reader->numChannels;

    const auto length = reader->lengthInSamples;
    if (length < (juce::int64) (reader->sampleRate * 0.5) || reader->sampleRate <= 0.0)
    {
        error = withErrorCode (audioFile.getFileName() + " is too short.", 202);
        return false;
    }

    folder.createDirectory();
    const auto target = folder.getChildFile ("source.wav");
    // Written beside the target under a unique name and moved over it only when complete.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    const auto partial = temporary.getFile();

    bool failed = false;
    {
        auto stream = std::make_unique<CheckedFileStream> (partial, failed);
        if (!stream->openedOk())
        {
            error = cantWrite;
            return false;
        }
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), reader->sampleRate, 2, 32, {}, 0));
        if (writer == nullptr)
        {
            error = cantWrite;
            return false;
        }
        stream.release(); // the writer owns it now

        constexpr int blockFrames = 65536;
        juce::AudioBuffer<float> block (2, blockFrames);
        for (juce::int64 position = 0; position < length; position += blockFrames)
        {
            const int n = (int) std::min<juce::int64> (blockFrames, length - position);
            if (!reader->read (&block, 0, n, position, true, true))
            {
                writer.reset();
                error = cantRead;
                return false;
            }
            if (!writer->writeFromAudioSampleBuffer (block, 0, n) || failed)
            {
                writer.reset();
                error = cantWrite;
                return false;
            }
            if (progress && !progress ((float) ((double) position / (double) length)))
            {
                writer.reset();
                error = "Canceled";
                return false;
            }
        }
        writer.reset(); // completes the header, flushes and closes
    }

    // The header is only written on close, so check what the close left behind.
    bool complete = !failed;
    if (complete)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> check (wav.createReaderFor (partial.createInputStream().release(), true));
        complete = check != nullptr && check->numChannels == 2 && check->lengthInSamples == length
                   && check->bitsPerSample == 32 && check->usesFloatingPointData;
    }
    if (!complete || !temporary.overwriteTargetFileWithTemporary())
    {
        error = cantWrite;
        return false;
    }
    return true;
}

juce::String analysisKey (const juce::File& audioFile, const AnalysisOptions& options)
{
    const auto text = "v8|" + audioFile.getFullPathName() + "|" + juce::String (audioFile.getSize()) + "|"
                      + juce::String (audioFile.getLastModificationTime().toMilliseconds()) + "|" + options.toText();
    juce::uint64 h = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        h = h * 101u + (juce::uint64) p.getAndAdvance();
    return "an_" + juce::String::toHexString ((juce::int64) h);
}

void rememberAnalysis (const juce::File& audioFile, const AnalysisOptions& options, const juce::String& folderPath)
{
    SettingsFile::instance().setValue (analysisKey (audioFile, options), folderPath);
}

juce::String findCachedAnalysis (const juce::File& audioFile, const AnalysisOptions& options)
{
    const auto path = SettingsFile::instance().getValue (analysisKey (audioFile, options), {});
    if (path.isEmpty() || !juce::File::isAbsolutePath (path))
        return {};
    const juce::File folder (path);
    return folder.getChildFile ("meta.json").existsAsFile() && folder.getChildFile ("source.wav").existsAsFile() ? path : juce::String();
}
} // namespace rev
