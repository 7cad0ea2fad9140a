#include "jobs/AnalysisFolder.h"

#include "core/ErrorCode.h"
#include "core/Outcome.h"
#include "core/settings/AtomicFileStream.h"
#include "core/settings/DataFolders.h"
#include "core/settings/OutsideFiles.h"
#include "core/settings/SettingsFile.h"
#include "media/AudioReaderFactory.h"

namespace rev
{
namespace
{
std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    // A format manager of its own: several import workers prepare files at once.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return createAudioReader (formats, file);
}

/** The texts of the failures of one preparation: they name the audio file. */
struct SourceFailures
{
    Failure cantRead;
    Failure cantWrite;
};

/** Copies every frame of the reader into the writer in blocks of 65536, calling the progress
    callback with each block's start; fails with the message to show. */
Outcome copyFrames (juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer, const AtomicFileStream& stream,
                    const std::function<bool (float)>& progress, const SourceFailures& failures)
{
    constexpr int blockFrames = 65536;
    const auto length = reader.lengthInSamples;
    juce::AudioBuffer<float> block (2, blockFrames);
    for (juce::int64 position = 0; position < length; position += blockFrames)
    {
        const int n = static_cast<int> (std::min<juce::int64> (blockFrames, length - position));
        if (!reader.read (&block, 0, n, position, true, true))
            return Outcome::fail (failures.cantRead);
        // The stream keeps the first failed write: a full disk shows here even while buffered.
        if (!writer.writeFromAudioSampleBuffer (block, 0, n) || !stream.openedOk())
            return Outcome::fail (failures.cantWrite);
        if (progress && !progress (static_cast<float> (static_cast<double> (position) / static_cast<double> (length))))
            return Outcome::fail (Failure::uncoded ("Canceled"));
    }
    return Outcome::ok();
}

/** Whether the written file reads back as 2 channels of 32-bit float with every frame: the WAV
    header is only completed when the writer closes, so this checks what the close left. */
bool isCompleteSourceWav (const juce::File& written, juce::int64 length)
{
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<RegularFileInputStream> (written, platform::anyFileSize);
    if (!stream->openedOk())
        return false;
    std::unique_ptr<juce::AudioFormatReader> check (wav.createReaderFor (stream.release(), true));
    return check != nullptr && check->numChannels == 2 && check->lengthInSamples == length && check->bitsPerSample == 32
           && check->usesFloatingPointData;
}

/** Writes the reader's frames as target (a 2-channel 32-bit float WAV) by the atomic-file rule:
    the file appears only when complete, and a failure leaves nothing behind. */
Outcome writeSourceWav (juce::AudioFormatReader& reader, const juce::File& target, const std::function<bool (float)>& progress,
                        const SourceFailures& failures)
{
    AtomicFileStream stream (target);
    if (!stream.openedOk())
        return Outcome::fail (failures.cantWrite);

    {
        juce::WavAudioFormat wav;
        auto borrowed = stream.borrow();
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (borrowed.get(), reader.sampleRate, 2, 32, {}, 0));
        if (writer == nullptr)
            return Outcome::fail (failures.cantWrite);
        borrowed.release(); // the writer owns it now
        const auto copied = copyFrames (reader, *writer, stream, progress, failures);
        if (copied.failed())
            return copied;
    } // the writer completes the header as it ends

    stream.flush();
    if (!stream.openedOk() || !isCompleteSourceWav (stream.getTemporaryFile(), reader.lengthInSamples) || stream.commit().failed())
        return Outcome::fail (failures.cantWrite);
    return Outcome::ok();
}
} // namespace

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

Expected<PreparedSource> prepareSourceWav (const juce::File& audioFile, const juce::File& folder, std::function<bool (float)> progress)
{
    const SourceFailures failures{ { ErrorCode::audioUnreadable, "Corvane can't read " + audioFile.getFileName() + "." },
                                   { ErrorCode::cacheFolderUnwritable, "Corvane can't write to its cache folder." } };

    // An older source.wav would make the folder look prepared with other audio: after any failure
    // the folder holds none.
    const auto target = folder.getChildFile ("source.wav");
    const auto fail = [&target] (const Failure& failure)
    {
        target.deleteFile();
        return Expected<PreparedSource>::failure (failure);
    };

    auto reader = openReader (audioFile);
    if (reader == nullptr)
        return fail (failures.cantRead);

    if (reader->lengthInSamples < static_cast<juce::int64> (reader->sampleRate * 0.5) || reader->sampleRate <= 0.0)
        return fail ({ ErrorCode::audioTooShort, audioFile.getFileName() + " is too short." });

    folder.createDirectory();
    const auto written = writeSourceWav (*reader, target, progress, failures);
    if (written.failed())
        return fail (written.failure());
    return PreparedSource{ static_cast<int> (reader->numChannels) };
}

bool isSessionInstanceId (const juce::String& text)
{
    constexpr int idDigits = 32;
    const auto digits = text.startsWith ("app-") ? text.substring (4) : text;
    if (digits.length() != idDigits)
        return false;
    for (auto p = digits.getCharPointer(); !p.isEmpty(); ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')))
            return false;
    return true;
}

juce::String makeSessionInstanceId (bool appMode)
{
    const auto digits = juce::Uuid().toString().toLowerCase();
    return appMode ? "app-" + digits : digits;
}

juce::String analysisKey (const juce::File& audioFile, const AnalysisOptions& options)
{
    const auto text = "v8|" + audioFile.getFullPathName() + "|" + juce::String (audioFile.getSize()) + "|"
                      + juce::String (audioFile.getLastModificationTime().toMilliseconds()) + "|" + options.toText();
    juce::uint64 h = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        h = h * 101u + static_cast<juce::uint64> (p.getAndAdvance());
    return "an_" + juce::String::toHexString (static_cast<juce::int64> (h));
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
