/*
 * Runs one export job from opening its files to posting the result. run() opens the writers the
 * mixer will feed, copies original rooms straight from the source, then renders the scene block by
 * block, with one buffer for the mix and one tap for each open part file. The files list owns the
 * writers until finishWritten() commits them or cancel() drops them, so the plain pointers in
 * Writers hold only until then. A file that fails doesn't stop the others: its name is collected
 * for the final message. Every route out of run() passes through finish() once.
 */
#include "export/Exporter.h"

#include "core/ErrorCode.h"
#include "core/logging/Logger.h"
#include "core/scene/ScopeMask.h"
#include "core/settings/AtomicFileStream.h"
#include "export/detail/IntegerSamples.h"
#include "jobs/StemSource.h"
#include "rooms/StemMixer.h"

namespace rev
{
/** One WAV file of the export: a JUCE WAV writer over a stream that writes a temporary file
    beside the target. The first failed write sticks; commit() puts the file in place only when
    every write, the header and the sync succeeded. Without a commit the temporary file goes. */
class Exporter::FileWriter
{
public:
    FileWriter (const juce::File& targetFile, double sampleRate, bool float32)
        : file (targetFile)
        , stream (std::make_unique<AtomicFileStream> (targetFile))
        , integers (float32 ? 0 : 2 * integerChunk)
    {
        if (!stream->openedOk())
            return;
        juce::WavAudioFormat wav;
        writer.reset (wav.createWriterFor (stream->borrow().release(), sampleRate, 2, float32 ? 32 : 24, {}, 0));
    }

    bool isOpen() const noexcept { return writer != nullptr; }
    const juce::File& target() const noexcept { return file; }

    void write (const juce::AudioBuffer<float>& buffer, int count)
    {
        if (writer == nullptr || failed || count <= 0)
            return;
        // An empty integers buffer marks a 32-bit float file, whose samples go to the writer
        // without conversion.
        if (integers.empty())
        {
            failed = !writer->writeFromAudioSampleBuffer (buffer, 0, count);
            return;
        }
        // The integers writeFromAudioSampleBuffer would make, in its chunks, made faster.
        int* channels[] = { integers.data(), integers.data() + integerChunk, nullptr };
        // A full export block of 8192 frames goes out as four chunks of 2048; a last block of 3616
        // gives 2048 and 1568. The null after the two channel pointers ends the list for the JUCE
        // writer, and a failed chunk ends the loop.
        for (int start = 0; start < count && !failed; start += integerChunk)
        {
            const int n = std::min (integerChunk, count - start);
            for (int c = 0; c < 2; ++c)
                detail::floatsToIntegerSamples (buffer.getReadPointer (c, start), channels[c], n);
            failed = !writer->write (const_cast<const int**> (channels), n);
        }
    }

    /** Ends the audio: the WAV writer completes the header. The file is not in place yet. */
    void close() { writer.reset(); }

    /** Drops the file: the temporary goes, an older file of the target's name stays whole. */
    void discard()
    {
        // The writer goes first, because closing it still writes the header through the stream.
        writer.reset();
        stream.reset();
    }

    bool isDiscarded() const noexcept { return stream == nullptr; }

    bool commit()
    {
        // The header has to be complete before the stream is committed. A discarded file has no
        // stream left, so it can't be put in place by a later commit.
        close();
        if (stream == nullptr || failed)
            return false;
        return stream->commit().wasOk();
    }

private:
    static constexpr int integerChunk = 2048; // as JUCE converts a stereo buffer

    juce::File file;
    std::unique_ptr<AtomicFileStream> stream;
    std::vector<int> integers; // 2 x integerChunk for integer files, else empty
    // Declared after stream, so it is destroyed before it and can still finish the header.
    std::unique_ptr<juce::AudioFormatWriter> writer;
    bool failed = false;
};

/** The writers the mixer feeds, by kind and part; null where none is open. */
struct Exporter::Writers
{
    // These pointers own nothing. They stay valid while the files list grows, since each writer is
    // a heap object of its own, and end when that list is cleared.
    FileWriter* mix = nullptr;
    std::array<FileWriter*, kPartCount> parts{};
    std::array<FileWriter*, kPartCount> dry{};
    std::array<FileWriter*, kPartCount> newRooms{};

    bool any() const
    {
        const auto anyOf = [] (const auto& list)
        { return std::any_of (list.begin(), list.end(), [] (const auto* w)
                              { return w != nullptr; }); };
        return mix != nullptr || anyOf (parts) || anyOf (dry) || anyOf (newRooms);
    }

    void discardAll()
    {
        if (mix != nullptr)
            mix->discard();
        for (const auto* list : { &parts, &dry, &newRooms })
            for (auto* w : *list)
                if (w != nullptr)
                    w->discard();
    }
};

namespace
{
juce::String fileCountText (int count)
{
    return juce::String (count) + (count == 1 ? " file" : " files");
}
} // namespace

Exporter::Exporter (std::shared_ptr<const StemSource> sourceToExport, const Scene& sceneToCopy, Job jobToRun, FinishedCallback callback)
    // The offline convolver's transforms take half a mebibyte of stack; Windows gives a thread
    // one mebibyte unless asked.
    : juce::Thread ("Corvane export", 8 * 1024 * 1024)
    , source (std::move (sourceToExport))
    , job (std::move (jobToRun))
    , onFinished (std::move (callback))
{
    scene.copyFrom (sceneToCopy);
}

Exporter::~Exporter()
{
    // Clearing the flag first drops a completion that is already queued on the message thread. The
    // thread is then told to exit and given up to 20 seconds, while the members that run() uses
    // still exist.
    alive->store (false);
    stopThread (20000);
}

juce::String Exporter::partLabel (int part) const
{
    return source->isSingle() ? juce::String ("Track") : juce::String (partDisplayName (part));
}

Exporter::FileWriter* Exporter::openWavFile (const juce::String& suffix)
{
    // Counted before opening, so that finishWritten() can tell an export whose files all failed
    // from one that asked for no file.
    ++attempted;
    // Characters that a file name can't hold are removed: track "A/B" with suffix "Drums dry"
    // becomes "AB Drums dry.wav".
    const auto name = juce::File::createLegalFileName (job.trackName + " " + suffix + ".wav");
    auto writer = std::make_unique<FileWriter> (job.folder.getChildFile (name), source->sampleRate(), job.float32);
    if (!writer->isOpen())
    {
        failedNames.add (name);
        return nullptr;
    }
    files.push_back (std::move (writer));
    return files.back().get();
}

void Exporter::openMixerWriters (Writers& writers)
{
    if (job.mix)
        writers.mix = openWavFile ("Corvane mix");
    for (int part = 0; part < kPartCount; ++part)
    {
        if (!source->isPresent (part))
            continue;
        const auto label = partLabel (part);
        const auto index = static_cast<size_t> (part);
        if (job.parts)
            writers.parts[index] = openWavFile (label);
        if (job.dry)
            writers.dry[index] = openWavFile (label + " dry");
        // A part without a room in the scene gets no new room file, and this isn't counted as a
        // failure.
        if (job.newRooms && scene.hasRoom (part))
            writers.newRooms[index] = openWavFile (label + " new room");
    }
}

void Exporter::run()
{
    // Taken before the first possible exit, because finish() computes the logged duration from it.
    startMs = juce::Time::getMillisecondCounterHiRes();
    logEvent (LogCode::exportStarted, LogFields (job.mix, job.parts, job.dry, job.newRooms, job.originalRooms)
                                          .add (job.float32)
                                          .add (static_cast<std::int64_t> (job.processedRanges.size())));
    // This check comes before everything that reads the source, as the methods below use the
    // pointer unchecked.
    if (source == nullptr || !source->isProcessed())
        return fail ({ ErrorCode::nothingToExport, "Nothing to export yet. Process the audio first." });

    // A folder that can't be made shows up as files that can't be opened.
    job.folder.createDirectory();
    Writers writers;
    openMixerWriters (writers);
    if (job.originalRooms && !writeOriginalRooms())
        return cancel();
    // With only original rooms chosen, or no mixer file opened, the mixer and its wait for the
    // rooms are skipped.
    if (!writers.any())
        return finishWritten (true, {});

    StemMixer mixer (scene, StemMixer::Rendering::offline);
    mixer.prepare (source->sampleRate(), blockSamples);
    if (!mixer.waitForRooms (roomsTimeoutMs))
    {
        // The original rooms are complete and stay; the files the mixer would have filled go.
        writers.discardAll();
        return finishWritten (false, { ErrorCode::exportRoomsTimedOut, "The rooms took too long to prepare." });
    }
    // False means only that the thread was told to exit; a failed write stays in its FileWriter
    // and shows up at the commit.
    if (!renderMix (writers, mixer))
        return cancel();
    finishWritten (true, {});
}

// Reads each present part's room signal for exactly the source's length, with no mixer, tail or
// output gain. Returns false only when the thread should exit.
bool Exporter::writeOriginalRooms()
{
    juce::AudioBuffer<float> block (2, blockSamples);
    for (int part = 0; part < kPartCount; ++part)
    {
        if (threadShouldExit())
            return false;
        if (!source->isPresent (part))
            continue;
        auto* file = openWavFile (partLabel (part) + " original room");
        // openWavFile() has already noted the name as failed, so the next part goes on.
        if (file == nullptr)
            continue;
        for (std::int64_t position = 0; position < source->lengthInSamples(); position += blockSamples)
        {
            if (threadShouldExit())
                return false;
            // A source of 20000 samples is read as blocks of 8192, 8192 and 3616.
            const auto count = static_cast<int> (std::min<std::int64_t> (source->lengthInSamples() - position, blockSamples));
            source->readPart (part, StemSource::PartSignal::room, position, count, block.getWritePointer (0), block.getWritePointer (1));
            file->write (block, count);
        }
        // Closed early but not committed: the file waits under its temporary name, so a later
        // cancel still removes it.
        file->close();
    }
    return true;
}

bool Exporter::renderMix (Writers& writers, StemMixer& mixer)
{
    ScopeMask mask;
    mask.normalise (job.processedRanges);
    const auto length = source->lengthInSamples();
    const auto tailSeconds = juce::jlimit (0.0, longestTailSeconds, mixer.longestTailSeconds());
    // The render runs on past the source's end so that rooms can ring out: at 48000 Hz a tail of
    // 2.5 s adds 120000 samples, and the 20 s limit caps it at 960000.
    const auto total = length + static_cast<std::int64_t> (tailSeconds * source->sampleRate());

    juce::AudioBuffer<float> mixBuffer (2, blockSamples);
    std::array<juce::AudioBuffer<float>, StemMixer::tapCount> tapBuffers;
    StemMixer::Taps taps{};
    // Gives a tap a buffer only when its file is open; the other taps stay null. setSize() leaves
    // new memory unset, hence the clear.
    const auto attach = [&] (FileWriter* writer, int tap)
    {
        if (writer == nullptr)
            return;
        tapBuffers[static_cast<size_t> (tap)].setSize (2, blockSamples);
        tapBuffers[static_cast<size_t> (tap)].clear();
        taps[static_cast<size_t> (tap)] = &tapBuffers[static_cast<size_t> (tap)];
    };
    for (int part = 0; part < kPartCount; ++part)
    {
        // Taps lie in three runs of six: 0..5 for parts, 6..11 for dry signals, 12..17 for new
        // rooms. Drums, part 1, use 1, 7 and 13. The write loop below must use the same offsets.
        const auto index = static_cast<size_t> (part);
        attach (writers.parts[index], part);
        attach (writers.dry[index], kPartCount + part);
        attach (writers.newRooms[index], 2 * kPartCount + part);
    }

    StemMixer::RenderContext context;
    context.source = source.get();
    context.speed = 1.0;
    context.scopeMask = &mask;
    context.outputDb = job.outputGainDb;
    for (std::int64_t position = 0; position < total; position += blockSamples)
    {
        if (threadShouldExit())
            return false;
        const auto count = static_cast<int> (std::min<std::int64_t> (total - position, blockSamples));
        context.position = static_cast<double> (position);
        mixer.process (context, mixBuffer, 0, count, &taps);
        if (writers.mix != nullptr)
            writers.mix->write (mixBuffer, count);
        for (int part = 0; part < kPartCount; ++part)
        {
            const auto index = static_cast<size_t> (part);
            if (writers.parts[index] != nullptr)
                writers.parts[index]->write (tapBuffers[index], count);
            // Dry files get no tail. With a length of 20000, the block at 16384 writes only 3616
            // samples, and later blocks write none.
            if (writers.dry[index] != nullptr && position < length)
                writers.dry[index]->write (tapBuffers[kPartCount + index], static_cast<int> (std::min<std::int64_t> (count, length - position)));
            if (writers.newRooms[index] != nullptr)
                writers.newRooms[index]->write (tapBuffers[2 * kPartCount + index], count);
        }
        // The fraction includes the tail but not the original rooms, which are written before this
        // loop starts.
        progressValue.exchange (static_cast<float> (static_cast<double> (position + count) / static_cast<double> (total)));
    }
    return true;
}

void Exporter::finishWritten (bool ok, const Failure& failure)
{
    // Files are committed even when ok is false, which keeps finished original rooms after a room
    // timeout. Discarded ones are skipped and not reported as failed.
    for (auto& file : files)
    {
        if (file->isDiscarded())
            continue;
        if (file->commit())
            written.add (file->target());
        else
            failedNames.add (file->target().getFileName());
    }
    // Destroying the writers removes the temporary files of those that couldn't be committed.
    files.clear();
    progressValue.exchange (1.0f);

    const auto folderName = job.folder.getFileName();
    if (!ok)
        return fail (failure);
    if (attempted > 0 && written.isEmpty())
        return fail ({ ErrorCode::exportWriteFailed, "Corvane couldn't write the files to " + folderName + "." });
    const auto saved = fileCountText (written.size()) + " saved to " + folderName;
    // A partly written export counts as failed, yet the callback still gets the files that are in
    // place: "2 files saved to" the folder, followed by the names that failed.
    if (!failedNames.isEmpty())
        return fail ({ ErrorCode::exportWriteFailed, saved + ", but Corvane couldn't write " + failedNames.joinIntoString (", ") + "." });
    finish (true, saved, ErrorCode::none);
}

void Exporter::cancel()
{
    // Only the temporary files go; every older file of these names stays whole.
    files.clear();
    written.clear();
    fail (Failure::uncoded ("Export canceled."));
}

void Exporter::fail (const Failure& failure)
{
    // Stored before finish() posts the completion, so that the callback can read it through
    // failure().
    outcome = failure;
    finish (false, failure.text(), failure.code());
}

void Exporter::finish (bool ok, const juce::String& message, ErrorCode code)
{
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
    logEvent (LogCode::exportFinished, LogFields (ok, static_cast<int> (code), written.size()).addFloat (seconds));
    // The lambda holds copies and the shared flag, not this, so it can run after the exporter is
    // gone. The flag is cleared on the same thread that runs the lambda, so it can't change
    // between the test and the call.
    juce::MessageManager::callAsync ([flag = alive, callback = onFinished, ok, message, list = written]
                                     {
                                         if (flag->load() && callback)
                                             callback (ok, message, list); });
}
} // namespace rev
