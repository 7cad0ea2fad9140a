/*
 * Copies a clip's audio from the host into a WAV file, then cuts the requested stretches out of
 * it, one at a time. ensureRead picks a source, readHostAudio starts the worker that runs
 * writeSourceWav, and readFinished takes the outcome back on the message thread. While stretches
 * are queued, runNext starts a worker for prepareStretch, and stretchPrepared hands the finished
 * folder to startJob. With the queue empty, runNext settles the source instead. The workers deal
 * in files, copied values and shared flags, and leave changes of source state to the
 * message-thread callbacks.
 */
#include "ara/CorvaneDocumentController.h"

#include "core/ErrorCode.h"
#include "core/logging/Logger.h"
#include "core/settings/OutsideFiles.h"
#include "jobs/AnalysisFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace rev
{
namespace
{
// Frames per block. The workers look for a cancel once per block, so a larger block means a slower
// stop.
constexpr int readBlockFrames = 32768;
constexpr int stretchBlockFrames = 65536;
// A byte count, unlike the two frame counts above: the buffer size of the stretch's output stream.
constexpr int stretchStreamBytes = 32768;

// A missing name and an empty one both give "Clip", so the folder name always has some text to
// start from.
juce::String sourceName (const CorvaneAudioSource& source)
{
    const auto name = source.getName();
    return name.has_value() && name->isNotEmpty() ? *name : juce::String ("Clip");
}

/** A 2-channel 32-bit float WAV writer that takes the stream over when it can be made. */
std::unique_ptr<juce::AudioFormatWriter> makeWavWriter (std::unique_ptr<juce::FileOutputStream>& stream, double sampleRate)
{
    if (stream == nullptr || !stream->openedOk())
        return {};
    juce::WavAudioFormat wav;
    // On success the writer owns the stream and will delete it, so the caller's pointer has to let
    // go below. On failure the stream still belongs to the caller.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 32, {}, 0));
    if (writer != nullptr)
        stream.release();
    return writer;
}

// The failure has meaning when succeeded is false; a success carries an empty one.
struct ReadOutcome
{
    bool succeeded = false;
    Failure failure;
};

/** The read worker's body: copies the host audio block by block into a 2-channel float WAV. */
ReadOutcome writeSourceWav (const OwnedJob::State& job, const std::atomic<bool>& alive, ReadTask& task,
                            ara::ARAAudioSourceReader& reader, const juce::File& target, double rate,
                            std::int64_t sampleCount, int channels)
{
    auto stream = std::make_unique<juce::FileOutputStream> (target);
    auto writer = makeWavWriter (stream, rate);
    if (writer == nullptr)
        return { false, { ErrorCode::cacheFolderUnwritable, "Corvane can't write to its cache folder." } };

    // At least two channels, because the writer takes two even from a mono source. A six-channel
    // source gets a buffer of six, of which the first two are written.
    juce::AudioBuffer<float> buffer (std::max (2, channels), readBlockFrames);
    for (std::int64_t position = 0; position < sampleCount; position += readBlockFrames)
    {
        // Three separate stops: the job itself, a task that was cancelled or replaced, and the
        // controller going away. The partly written file is left in place.
        if (job.isCancelled() || task.cancelled.load() || !alive.load())
            return { false, Failure::uncoded ("Canceled") };
        // A source of 100000 frames makes three blocks of 32768 and a last one of 1696.
        const auto count = static_cast<int> (std::min<std::int64_t> (readBlockFrames, sampleCount - position));
        // Cleared first, so a channel the reader leaves untouched is silent and does not repeat
        // the previous block.
        buffer.clear();
        if (!reader.read (&buffer, 0, count, position, true, true))
            return { false, { ErrorCode::hostAudioWithdrawn, "The DAW stopped sharing this audio while Corvane was reading it." } };
        // Mono goes to both sides of the two-channel file.
        if (channels == 1)
            buffer.copyFrom (1, 0, buffer, 0, 0, count);
        writer->writeFromFloatArrays (buffer.getArrayOfReadPointers(), 2, count);
        // Progress is the start of the block just handled, so a source of 100000 frames ends at
        // 98304 / 100000, about 0.98.
        task.progress.store (static_cast<float> (static_cast<double> (position) / static_cast<double> (std::max<std::int64_t> (1, sampleCount))));
    }
    return { true, {} };
}

/** The stretch worker's body: copies [from, to) of source.wav into the stretch folder. */
bool prepareStretch (const OwnedJob::State& job, const std::atomic<bool>& alive, const ReadTask& task, const juce::File& sourceWav,
                     const juce::File& stretchFolder, std::int64_t from, std::int64_t to)
{
    juce::WavAudioFormat wav;
    auto input = std::make_unique<RegularFileInputStream> (sourceWav, platform::anyFileSize);
    // createReaderFor deletes the stream itself when it can't make a reader, so releasing it here
    // leaks nothing. A stream that did not open stays with input.
    std::unique_ptr<juce::AudioFormatReader> reader (input->openedOk() ? wav.createReaderFor (input.release(), true) : nullptr);
    auto stream = std::make_unique<juce::FileOutputStream> (stretchFolder.getChildFile ("source.wav"), stretchStreamBytes);
    if (reader == nullptr)
        return false;
    // The rate comes from the file being copied, so the stretch plays at the same speed and frame
    // positions need no conversion.
    auto writer = makeWavWriter (stream, reader->sampleRate);
    if (writer == nullptr)
        return false;
    juce::AudioBuffer<float> buffer (2, stretchBlockFrames);
    for (auto offset = from; offset < to; offset += stretchBlockFrames)
    {
        if (job.isCancelled() || task.cancelled.load() || !alive.load())
            return false;
        const auto n = static_cast<int> (std::min<std::int64_t> (stretchBlockFrames, to - offset));
        // A read or write that fails ends the copy at once, and the false makes stretchPrepared
        // fail the source.
        if (!reader->read (&buffer, 0, n, offset, true, true) || !writer->writeFromFloatArrays (buffer.getArrayOfReadPointers(), 2, n))
            return false;
    }
    return true;
}
} // namespace

std::shared_ptr<ReadTask> CorvaneDocumentController::newReadTask (CorvaneAudioSource& source)
{
    // A replaced task counts as cancelled: its late completion must change nothing.
    cancelReadTask (&source);
    auto task = std::make_shared<ReadTask>();
    // The map holds one task per source, keyed by its address. Workers hold their own reference,
    // so a replaced task outlives its entry.
    readTasks()[&source] = task;
    return task;
}

void CorvaneDocumentController::postWhileAlive (const std::shared_ptr<ReadTask>& task, std::function<void()> fn)
{
    // The flags are tested when the message thread runs the call, not when it is posted, so a
    // cancel in between still keeps fn from running. The flag is captured as its own shared copy,
    // so the test does not go through this.
    juce::MessageManager::callAsync ([flag = alive, task, fn = std::move (fn)]
                                     {
                                         if (flag->load() && ! task->cancelled.load())
                                             fn(); });
}

// Starts at most one read per call, and none while a source is still being read. Sources with
// queued stretches go first, even during playback; the others wait until the host stops, unless
// force is set.
void CorvaneDocumentController::ensureRead (bool force)
{
    JUCE_ASSERT_MESSAGE_THREAD
    std::vector<CorvaneAudioSource*> sources;
    for (auto* s : getDocument().getAudioSources())
        if (auto* source = dynamic_cast<CorvaneAudioSource*> (s))
            sources.push_back (source);
    for (auto* source : sources)
        if (source->state() == CorvaneAudioSource::State::reading)
            return;
    // A source must be empty as well as accessible, so one that was already read is not read again
    // from here.
    auto readable = [] (CorvaneAudioSource* s)
    { return s->state() == CorvaneAudioSource::State::empty && s->isSampleAccessEnabled(); };
    for (auto* source : sources)
        if (readable (source) && !source->queuedStretches().empty())
            return readHostAudio (source);
    // A fresh position decides when there is one; otherwise the stored hostPlaying flag does.
    const auto position = freshHostPosition();
    const bool playing = position.has_value() ? position->playing : hostPlaying.load();
    if (playing && !force)
        return;
    for (auto* source : sources)
        if (readable (source))
            return readHostAudio (source);
}

void CorvaneDocumentController::readHostAudio (CorvaneAudioSource* source)
{
    if (source == nullptr)
        return;
    // A read keeps the requested stretches, which run after it.
    auto pending = source->pendingStretches();
    // The cancel sits between taking the stretches and giving them back, so the order of these
    // calls matters.
    cancelSource (source);
    source->resumeStretches (std::move (pending));
    // Without access the source goes back to empty with its stretches returned to it, and
    // ensureRead can choose it again once access is enabled.
    if (!source->isSampleAccessEnabled())
    {
        source->exchangeState (CorvaneAudioSource::State::empty);
        noteChange();
        return;
    }
    // beginRead gets the new folder before sourceWav is asked for below. The worker receives that
    // file, the rate, the length and the channel count as values fetched on this thread.
    auto reader = source->beginRead (makeAnalysisFolder (sourceName (*source), {}));
    noteChange();
    auto task = newReadTask (*source);
    // The worker shares the reader: a worker detached by a stop that gave up waiting keeps it.
    source->runWorker (std::make_unique<OwnedJob> ("Corvane ARA read",
                                                   [this, flag = alive, task, reader, target = source->sourceWav(), rate = source->getSampleRate(),
                                                    count = source->getSampleCount(), channels = source->getChannelCount(), source] (OwnedJob::State& job)
                                                   {
                                                       const auto outcome = writeSourceWav (job, *flag, *task, *reader, target, rate, count, channels);
                                                       // A job cancelled by now posts nothing;
                                                       // postWhileAlive handles a task cancelled after this
                                                       // point.
                                                       if (!job.isCancelled())
                                                           postWhileAlive (task, [this, source, outcome]
                                                                           { readFinished (*source, outcome.succeeded, outcome.failure); });
                                                   }));
}

// The stage tells the log where the work failed: 0 for the read, 1 for the preparation of a
// stretch.
void CorvaneDocumentController::failSource (CorvaneAudioSource& source, int stage, const Failure& failure)
{
    logEvent (LogCode::araJobFailed, LogFields (source.serial(), stage, failure.codeNumber()));
    source.fail (failure);
    noteChange();
}

void CorvaneDocumentController::readFinished (CorvaneAudioSource& source, bool succeeded, const Failure& failure)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // A cancel that came after the worker posted this has already settled the source.
    if (source.state() != CorvaneAudioSource::State::reading)
        return;
    source.stopWork();
    source.endRead();
    if (!succeeded)
        return failSource (source, 0, failure);
    // A source that already has pieces is not given the plain recording as its result.
    if (source.pieces().empty())
        if (auto original = StemSource::openOriginal (source.sourceWav()))
            source.publishResult (original.value());
    // The state is ready before runNext is called, which moves it on to processing for a waiting
    // stretch.
    source.exchangeState (CorvaneAudioSource::State::ready);
    noteChange();
    if (!source.queuedStretches().empty())
        runNext (&source);
}

// Takes one stretch per call, so it has to be called again for the next; source must not be null.
// An empty queue ends the request, and the value from endRequest decides whether sourceSettled
// applies rooms or stops after logging.
void CorvaneDocumentController::runNext (CorvaneAudioSource* source)
{
    if (source->queuedStretches().empty())
    {
        const bool wasFresh = source->endRequest();
        source->exchangeState (CorvaneAudioSource::State::ready);
        sourceSettled (*source, wasFresh);
        return;
    }
    const auto stretch = source->takeNextStretch();
    // Two seconds of context on each side, cut off at the ends of the source. At 44100 Hz that is
    // 88200 frames: the stretch 50000 to 200000 of a 250000-frame source would start at -38200,
    // raised to 0, and end at 288200, lowered to 250000.
    const auto context = static_cast<std::int64_t> (std::nearbyint (2.0 * source->getSampleRate()));
    const auto start = stretch.getStart() - context;
    const auto from = start < 1 ? std::int64_t{ 0 } : start;
    const auto to = std::min (stretch.getEnd() + context, source->getSampleCount());
    const auto stretchFolder = makeAnalysisFolder (sourceName (*source), {});
    // The path also identifies this run: stretchPrepared drops a result whose folder is no longer
    // the source's job folder.
    source->setJobFolder (stretchFolder.getFullPathName());
    source->exchangeState (CorvaneAudioSource::State::processing);
    noteChange();
    // The new task cancels the one before it, and the old worker is stopped before its replacement
    // starts.
    auto task = newReadTask (*source);
    source->stopWorker();
    source->runWorker (std::make_unique<OwnedJob> ("Corvane ARA stretch",
                                                   [this, flag = alive, task, wav = source->sourceWav(), stretchFolder, from, to, stretch,
                                                    source] (OwnedJob::State& job)
                                                   {
                                                       const bool ok = prepareStretch (job, *flag, *task, wav, stretchFolder, from, to);
                                                       if (!job.isCancelled())
                                                           postWhileAlive (task, [this, source, ok, folder = stretchFolder.getFullPathName(), from, stretch]
                                                                           { stretchPrepared (*source, ok, folder, from, stretch); });
                                                   }));
}

// The offset is the first frame that was copied, up to two seconds before the stretch, so startJob
// gets both where the file begins and the range that was asked for.
void CorvaneDocumentController::stretchPrepared (CorvaneAudioSource& source, bool ok, const juce::String& folder, std::int64_t offset,
                                                 juce::Range<std::int64_t> stretch)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (folder != source.jobFolder())
        return;
    // The job of the stretch is kept: only the worker, its reader and its task go.
    cancelReadTask (&source);
    source.stopWorker();
    if (ok)
        return startJob (source, folder, offset, stretch);
    failSource (source, 1, { ErrorCode::clipStretchFailed, "Corvane couldn't prepare this stretch of the clip." });
}
} // namespace rev
