/*
 * Records host playback into a take: the message thread arms it, the audio thread writes blocks to
 * source.wav, and the message thread finishes it. The atomic capture state ties the threads
 * together, moving idle, armed, recording, stopping and back to idle, and compare-and-swap moves
 * out of armed, recording and stopping let one thread win each race. Arming opens the folder and
 * writer before the audio thread can see the armed state. captureBlock stops by marking the state
 * and leaves file work to finishTake, which closes the writer, then keeps or drops the take and in
 * Studio mode queues it for processing.
 */
#include "ara/Session.h"

#include "ara/detail/SessionPaths.h"
#include "core/ErrorCode.h"
#include "core/logging/Logger.h"
#include "jobs/AnalysisFolder.h"

#include <cmath>

namespace rev
{
namespace
{
constexpr int streamBufferBytes = 32768;
// With a sleep of 1 ms per retry, a block that may wait holds on for about two seconds or longer
// before it gives up.
constexpr int writerRetriesWhileRendering = 2000;

/** The message thread's way into the writer lock: 19 quick tries, then a yield between tries. */
void lockFromMessageThread (SpinLock& lock)
{
    for (int attempt = 0; !lock.tryLock(); ++attempt)
        if (attempt >= 19)
            juce::Thread::sleep (0);
}

// For the message thread only, as it waits until the lock is free. The audio thread makes a single
// try in writeBlock instead.
struct WriterLockHold
{
    explicit WriterLockHold (SpinLock& l)
        : lock (l)
    {
        lockFromMessageThread (lock);
    }
    ~WriterLockHold() { lock.unlock(); }
    WriterLockHold (const WriterLockHold&) = delete;
    WriterLockHold& operator= (const WriterLockHold&) = delete;

    SpinLock& lock;
};

// The largest absolute sample: a minimum of -0.8 and a maximum of 0.5 give 0.8.
float peakOf (const float* samples, int count)
{
    const auto range = juce::FloatVectorOperations::findMinAndMax (samples, count);
    return juce::jmax (std::abs (range.getStart()), std::abs (range.getEnd()));
}
} // namespace

double Session::captureSeconds() const noexcept
{
    // The floor of 1.0 keeps a zero rate from dividing by zero.
    return static_cast<double> (capturedSamples.load()) / juce::jmax (captureRate.load(), 1.0);
}

void Session::stopCaptureFrom (CaptureState from, StopReason reason) noexcept
{
    // Whichever thread makes the move to stopping names the reason, so a reason is never overwritten.
    if (capture.compare_exchange_strong (from, CaptureState::stopping))
        stopCause.store (reason);
}

void Session::stopRecording (StopReason reason) noexcept
{
    stopCaptureFrom (CaptureState::recording, reason);
}

void Session::setHostRate (double rate) noexcept
{
    const double previous = hostRate.exchange (rate);
    if (std::abs (previous - rate) <= rateToleranceHz)
        return;
    // A failed exchange puts the actual state into expected, which the armed test below relies on.
    // An armed take already has a file opened at the earlier rate, so it is flagged for arming
    // again rather than stopped.
    auto expected = CaptureState::recording;
    if (capture.compare_exchange_strong (expected, CaptureState::stopping))
        stopCause.store (StopReason::sampleRateChanged);
    else if (expected == CaptureState::armed)
        rearm.store (true);
}

void Session::deleteTakeWriter()
{
    std::unique_ptr<detail::TakeWriter> old;
    {
        const WriterLockHold hold (writerLock);
        // Only the pointer moves under the lock, so the audio thread's single try is blocked as
        // briefly as possible.
        old = std::move (takeWriter);
    }
    // Outside the lock: the writer writes out what it still buffers and closes the file.
    old.reset();
}

bool Session::openTakeWriter()
{
    auto stream = std::make_unique<juce::FileOutputStream> (folder.getChildFile ("source.wav"), streamBufferBytes);
    if (!stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), captureRate.load(), 2, 32, {}, 0));
    if (writer == nullptr)
        return false;
    // Until this point a failed return still frees the stream through its unique_ptr; keeping both
    // owners would delete it twice.
    stream.release(); // the writer owns it now
    // The buffer holds ten seconds, 441000 samples at 44100 Hz.
    auto threaded = std::make_unique<detail::TakeWriter> (std::move (writer), captureThread, static_cast<int> (captureRate.load() * 10.0));
    std::unique_ptr<detail::TakeWriter> old;
    {
        const WriterLockHold hold (writerLock);
        old = std::exchange (takeWriter, std::move (threaded));
    }
    return true;
}

bool Session::armTake()
{
    error = {};
    if (name.isEmpty())
        name = "Recorded track";
    original = juce::File();
    folder = makeAnalysisFolder ("Take", instanceFolder());
    holdInstanceFolder();
    // Fixes the rate for this take, so its file, length and start time agree even if the host rate
    // changes later.
    captureRate.store (hostRate.load());
    if (!openTakeWriter())
    {
        logEvent (LogCode::captureArming, LogFields (1, 0));
        detail::deleteFolderTree (folder);
        folder = juce::File();
        error = Failure (ErrorCode::cacheFolderUnwritable, "Corvane can't write to its cache folder.");
        setState (State::failed);
        bumpRevision();
        return false;
    }
    capturedSamples.store (0);
    stopCause.store (StopReason::none);
    setState (State::armed);
    bumpRevision();
    // Stored after the writer and counters are set, because the next playing block may start
    // recording as soon as it sees this state.
    capture.store (CaptureState::armed);
    logEvent (LogCode::captureArming, LogFields (1, 1));
    return true;
}

// Expects capture to have left armed already, so no block can begin a take while its writer and
// folder go. The writer is deleted first because it holds a file open in that folder.
void Session::disarmTake()
{
    logEvent (LogCode::captureArming, LogFields (0, 1));
    deleteTakeWriter();
    detail::deleteFolderTree (folder);
    folder = juce::File();
    setState (restingState());
    bumpRevision();
}

void Session::setRecording (bool shouldRecord)
{
    if (shouldRecord)
    {
        if ((job != nullptr && job->isThreadRunning()) || capture.load() != CaptureState::idle)
            return;
        armTake();
        return;
    }
    auto expected = CaptureState::armed;
    // Fails if the audio thread has just started recording; the request then stops and finishes
    // that take instead.
    if (capture.compare_exchange_strong (expected, CaptureState::idle))
    {
        disarmTake();
        return;
    }
    stopCaptureFrom (CaptureState::recording, StopReason::userStopped);
    finishTake();
}

void Session::finishTake()
{
    // Only one call can move stopping to idle, so a take is finished once, and calls in other
    // states do nothing.
    auto expected = CaptureState::stopping;
    if (!capture.compare_exchange_strong (expected, CaptureState::idle))
        return;
    // Taking the writer lock waits for a block still being written, so the sample count read next
    // includes it. It also closes the file before the take is used.
    deleteTakeWriter();
    const double seconds = captureSeconds();
    LogFields stopped;
    stopped.add (static_cast<int> (stopCause.load())).addFloat (seconds);
    logEvent (LogCode::takeStopped, stopped);
    const bool hadProcessed = publishedIsProcessed();

    if (seconds < 1.0)
    {
        LogFields dropped;
        dropped.addFloat (seconds).add (0).add (static_cast<std::int64_t> (takes.size()));
        logEvent (LogCode::takeFinished, dropped);
        detail::deleteFolderTree (folder);
        folder = juce::File();
        error = Failure (ErrorCode::recordingTooShort, "The recording was too short. Play at least a second of the track.");
        setState (hadProcessed ? State::ready : State::failed);
        bumpRevision();
        return;
    }

    const double rate = captureRate.load();
    // The start becomes host seconds: sample 441000 at 44100 Hz lies at 10.0.
    takes.push_back ({ folder, static_cast<double> (takeStartSample.load()) / rate, rate, capturedSamples.load(), {}, nullptr });
    LogFields kept;
    kept.addFloat (seconds).add (1).add (static_cast<std::int64_t> (takes.size()));
    logEvent (LogCode::takeFinished, kept);
    if (!hadProcessed)
        rebuildSource();
    setState (State::readyToProcess);
    bumpRevision();

    if (mode.load() == WorkingMode::studio)
    {
        options.single = true;
        options.stems = 63;
        queue = { static_cast<int> (takes.size()) - 1 };
        queueTotal = 1;
        queueDone = 0;
        runNext();
    }
}

bool Session::writeBlock (const juce::AudioBuffer<float>& buffer, int count, bool mayWait) noexcept
{
    // A mono buffer supplies its one channel twice, since the file has two.
    const float* channels[2] = { buffer.getReadPointer (0), buffer.getReadPointer (buffer.getNumChannels() > 1 ? 1 : 0) };
    if (!writerLock.tryLock())
        return false;
    bool written = takeWriter != nullptr && takeWriter->write (channels, count);
    // The lock stays held while waiting, so the writer can't be replaced between tries.
    for (int retry = 0; !written && mayWait && takeWriter != nullptr && retry < writerRetriesWhileRendering; ++retry)
    {
        juce::Thread::sleep (1);
        written = takeWriter->write (channels, count);
    }
    if (written)
    {
        capturedSamples.fetch_add (count);
        const float peak = juce::jmax (peakOf (channels[0], count), peakOf (channels[1], count));
        if (peak > inputPeak.load())
            inputPeak.store (peak);
    }
    writerLock.unlock();
    return written;
}

void Session::captureBlock (const juce::AudioBuffer<float>& buffer, int numSamples, bool playing, std::int64_t hostPosition,
                            int validSamples, bool mayWait) noexcept
{
    const auto now = capture.load();
    if (now == CaptureState::armed)
    {
        if (!playing)
            return;
        // The start position is stored before the move to recording, so a thread that sees
        // recording finds it set.
        takeStartSample.store (hostPosition);
        lastPosition = expectedPosition = hostPosition;
        lastAudioMs.store (clock());
        auto expected = CaptureState::armed;
        if (!capture.compare_exchange_strong (expected, CaptureState::recording))
            return;
        setState (State::recording);
        bumpRevision();
    }
    else if (now == CaptureState::recording)
    {
        lastAudioMs.store (clock());
        // Blocks of 512 samples allow a jump of 8192, blocks of 2048 allow 16384.
        const auto limit = juce::jmax<std::int64_t> (8192, 8 * static_cast<std::int64_t> (numSamples));
        // Backward moves are measured from the start of the last block, not its end: after 512
        // samples at 1000, position 1200 continues but 999 stops the take.
        const auto reason = !playing                                  ? StopReason::hostStopped
                            : hostPosition < lastPosition             ? StopReason::positionWentBack
                            : hostPosition - expectedPosition > limit ? StopReason::positionJumpedAhead
                                                                      : StopReason::none;
        if (reason != StopReason::none)
        {
            stopCaptureFrom (CaptureState::recording, reason);
            return;
        }
    }
    else
    {
        return;
    }

    const int usable = juce::jmin (numSamples, buffer.getNumSamples());
    // A negative validSamples means the whole block counts. With 300 valid of 1024, the 300 are
    // written first and the take then stops at the loop end.
    const bool partial = validSamples >= 0 && validSamples < numSamples;
    const int count = juce::jmin (partial ? validSamples : numSamples, usable);
    if (count > 0 && buffer.getNumChannels() > 0 && !writeBlock (buffer, count, mayWait))
    {
        stopCaptureFrom (CaptureState::recording, StopReason::writerUnavailable);
        return;
    }
    lastPosition = hostPosition;
    expectedPosition = hostPosition + numSamples;
    if (partial)
        stopCaptureFrom (CaptureState::recording, StopReason::loopEndInBlock);
}
} // namespace rev
