/*
 * Drives the live capture of a Session by hand and checks what becomes of the take. Blocks go in
 * through captureBlock as an audio thread would send them, ManualClock stands in for real time,
 * and SessionTestAccess::tick runs the work that is left for later, such as finishing a stopped
 * take or reopening an armed one. A take therefore goes through arming, playing blocks, a stop and
 * a tick before its entry and its source.wav are looked at. Each test or table case builds a fresh
 * session, so no recording state carries over.
 */
#include "ara/tests/SessionTestSupport.h"
#include "core/logging/Logger.h"
#include "testing/AllocationGuard.h"
#include "testing/LockCounter.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace rev;
using rev::testing::constantBlock;
using rev::testing::ManualClock;
using rev::testing::SessionTest;
using Reason = Session::StopReason;
using Capture = Session::CaptureState;

namespace
{
// The arguments of one captureBlock call, so that a case can spell out a short playback as a list.
struct Block
{
    int samples;
    bool playing;
    std::int64_t position;
    // A negative value sets no limit: -1 and -7 both let the take go on. Zero stops it with
    // nothing captured, and 100 in a block of 512 keeps the first 100 samples.
    int valid = -1;
};

/** A plug-in session in Live mode, so finished takes are stored but not processed. */
std::unique_ptr<Session> liveSession()
{
    auto s = std::make_unique<Session> (false);
    s->setWorkingMode (Session::WorkingMode::live);
    // Installed before any block is fed, so the stall rule sees time pass only when a test moves
    // ManualClock::now.
    SessionTestAccess::useClock (*s, &ManualClock::read);
    return s;
}

// Sends the blocks in order without a tick between them, so only captureBlock itself can have
// changed the state when it returns.
void feed (Session& s, const std::vector<Block>& blocks)
{
    for (const auto& b : blocks)
    {
        // The buffer has at least one sample even for an empty block; the true length travels
        // separately as b.samples.
        const auto buffer = constantBlock (2, juce::jmax (b.samples, 1), 0.5f);
        s.captureBlock (buffer, b.samples, b.playing, b.position, b.valid, false);
    }
}

// Opens the WAV a take left in its folder. release() hands the stream to the format, and the final
// true has it deleted if no reader can be made, so the result may be null and has to be checked
// before use.
std::unique_ptr<juce::AudioFormatReader> readTake (const juce::File& folder)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (folder.getChildFile ("source.wav").createInputStream().release(), true));
}
} // namespace

TEST_F (SessionTest, EachStopRuleStopsTheTakeForItsReasonAndOnlyThen)
{
    // One row: play the blocks, run the optional extra step, then compare the reason and the
    // number of samples kept.
    struct Case
    {
        const char* what;
        std::vector<Block> blocks;
        std::function<void (Session&)> then; // after the blocks, before the check
        Reason reason;                       // none: still recording
        // Counted in samples at 44100 Hz, without the block that caused the stop, except for the
        // valid part of a block with a loop end.
        std::int64_t captured;
    };
    // The pairs of rows pin each limit from both sides. A jump is measured from the end of the
    // last block: after 512 samples at 0 the next is due at 512, so 8704 is 8192 ahead and passes,
    // while 8705 stops. Blocks of 2048 get twice that room. Going back is measured from the start
    // of the last block, so 1000 after 1000 passes although 1512 was due, and 999 stops.
    const Case cases[] = {
        { "the host stops", { { 512, true, 0 }, { 512, false, 512 } }, nullptr, Reason::hostStopped, 512 },
        { "the same position again is accepted", { { 512, true, 1000 }, { 512, true, 1000 } }, nullptr, Reason::none, 1024 },
        { "one sample before the last block stops", { { 512, true, 1000 }, { 512, true, 999 } }, nullptr, Reason::positionWentBack, 512 },
        { "a jump of exactly 8192 is accepted", { { 512, true, 0 }, { 512, true, 512 + 8192 } }, nullptr, Reason::none, 1024 },
        { "one sample more stops", { { 512, true, 0 }, { 512, true, 512 + 8193 } }, nullptr, Reason::positionJumpedAhead, 512 },
        { "2048-sample blocks may jump 16384", { { 2048, true, 0 }, { 2048, true, 2048 + 16384 } }, nullptr, Reason::none, 4096 },
        { "and not 16385", { { 2048, true, 0 }, { 2048, true, 2048 + 16385 } }, nullptr, Reason::positionJumpedAhead, 2048 },
        { "no valid samples", { { 512, true, 0, 0 } }, nullptr, Reason::loopEndInBlock, 0 },
        { "a loop end inside the block", { { 512, true, 0, 100 } }, nullptr, Reason::loopEndInBlock, 100 },
        { "valid equal to the length goes on", { { 512, true, 0, 512 }, { 512, true, 512, -7 } }, nullptr, Reason::none, 1024 },
        { "the user stops", { { 512, true, 0 } }, [] (Session& s)
          { s.stopRecording (Reason::userStopped); },
          Reason::userStopped,
          512 },
        { "the host releases its resources", { { 512, true, 0 } }, [] (Session& s)
          { s.stopRecording (Reason::resourcesReleased); },
          Reason::resourcesReleased,
          512 },
        { "the rate changes while recording", { { 512, true, 0 } }, [] (Session& s)
          { s.setHostRate (48000.0); },
          Reason::sampleRateChanged,
          512 },
        { "a rate change within half a hertz", { { 512, true, 0 } }, [] (Session& s)
          { s.setHostRate (44100.5); },
          Reason::none,
          512 },
        { "exactly 2000 ms without audio", { { 512, true, 0 } }, [] (Session& s)
          {
              // The stall is noticed by the tick and not by the clock, so the time has to move
              // first. Exactly 2000 ms is still within the limit.
              ManualClock::now += 2000;
              SessionTestAccess::tick (s); },
          Reason::none,
          512 },
        { "more than 2000 ms without audio", { { 512, true, 0 } }, [] (Session& s)
          {
              ManualClock::now += 2001;
              SessionTestAccess::tick (s); },
          Reason::audioStalled,
          512 },
        { "the writer is busy", { { 512, true, 0 } }, [] (Session& s)
          {
              // This same thread holds the lock while it feeds a block, so captureBlock has to
              // give up at once; waiting would hang the test. The second block is lost and the
              // count stays at 512.
              SpinLock& lock = SessionTestAccess::writerLock (s);
              lock.lock();
              feed (s, { { 512, true, 512 } });
              lock.unlock(); },
          Reason::writerUnavailable,
          512 },
        { "a second stop keeps the first reason", { { 512, true, 0 }, { 512, false, 512 } }, [] (Session& s)
          { s.stopRecording (Reason::resourcesReleased); },
          Reason::hostStopped,
          512 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto s = liveSession();
        // Set before arming, so the take opens at the rate that the later rate changes and the
        // sample count are measured against.
        s->setHostRate (44100.0);
        s->setRecording (true);
        ASSERT_EQ (s->captureState(), Capture::armed);
        feed (*s, c.blocks);
        if (c.then)
            c.then (*s);
        EXPECT_EQ (s->stopReason(), c.reason);
        // A stopped take may already be finished and idle here. If it is not, it has to be waiting
        // for that in the stopping state.
        if (s->captureState() != Capture::idle)
        {
            EXPECT_EQ (s->captureState(), c.reason == Reason::none ? Capture::recording : Capture::stopping);
        }
        // Seconds times rate can land a hair beside a whole number, so it is rounded: 100 samples
        // come back as 100 and not 99.
        EXPECT_EQ (static_cast<std::int64_t> (std::llrint (s->captureSeconds() * 44100.0)), c.captured);
    }
}

// Follows one session from idle through armed to recording, with a repeated setRecording (true) at
// each stage, and a second one that is disarmed before playback.
TEST_F (SessionTest, AnArmedTakeWaitsForPlaybackAndArmingTwiceDoesNothing)
{
    auto s = liveSession();
    EXPECT_EQ (s->statusText(), "Press record, then play the track in your DAW");
    s->setRecording (true);
    EXPECT_EQ (s->state(), Session::State::armed);
    EXPECT_EQ (s->statusText(), "Ready to record. Start playback in your DAW");
    // The folder is made on arming, before any audio. A second arming that started a new take
    // would show up as a different folder.
    const auto armedFolder = s->analysisFolder();
    EXPECT_TRUE (armedFolder.getFileName().startsWith ("Take "));
    EXPECT_TRUE (armedFolder.isAChildOf (s->instanceFolder()));

    // A block that is not playing ends a running take, but leaves an armed one waiting.
    feed (*s, { { 512, false, 0 } });
    EXPECT_EQ (s->captureState(), Capture::armed) << "a block with the host stopped";
    s->setRecording (true);
    EXPECT_EQ (s->analysisFolder(), armedFolder) << "arming an armed take";

    // Recording starts wherever the host is; the first playing block need not be at position 0.
    feed (*s, { { 512, true, 4410 } });
    EXPECT_EQ (s->state(), Session::State::recording);
    EXPECT_EQ (s->statusText(), "Recording the track");
    s->setRecording (true);
    EXPECT_EQ (s->captureState(), Capture::recording) << "arming a recording take";

    // Disarming before anything was recorded removes the take's folder.
    auto other = liveSession();
    other->setRecording (true);
    // Read while still armed, to have the path for the check after disarming.
    const auto unused = other->analysisFolder();
    other->setRecording (false);
    EXPECT_EQ (other->captureState(), Capture::idle);
    EXPECT_EQ (other->state(), Session::State::empty);
    EXPECT_FALSE (unused.exists());
}

TEST_F (SessionTest, ATakeShorterThanASecondIsDroppedAndOneOfASecondIsKept)
{
    struct Case
    {
        std::int64_t samples;
        bool kept;
    };
    // With blocks of 441 samples, 43659 is 99 blocks, one short of a second, and 44100 is exactly
    // 100.
    for (const auto& c : { Case{ 43659, false }, Case{ 44100, true } })
    {
        SCOPED_TRACE (c.samples);
        auto s = liveSession();
        s->setRecording (true);
        const auto takeFolder = s->analysisFolder();
        recordTake (*s, 88200, c.samples, 441);
        EXPECT_EQ (s->captureState(), Capture::idle);
        ASSERT_EQ (s->takeList().size(), c.kept ? 1u : 0u);
        if (!c.kept)
        {
            EXPECT_EQ (s->state(), Session::State::failed);
            EXPECT_EQ (s->errorText(), "The recording was too short. Play at least a second of the track. (error 205)");
            EXPECT_FALSE (takeFolder.exists());
            // The dropped take has no list entry and no file, so front() and the reader below
            // would have nothing to work on.
            continue;
        }
        const auto& take = s->takeList().front();
        EXPECT_EQ (take.recording, takeFolder);
        // The take began at sample 88200, which at 44100 Hz is 2.0 seconds.
        EXPECT_DOUBLE_EQ (take.start, 2.0);
        EXPECT_EQ (take.rate, 44100.0);
        EXPECT_EQ (take.length, 44100);
        EXPECT_EQ (s->state(), Session::State::readyToProcess);
        EXPECT_EQ (s->audioName(), "Recorded track");
        // The take's original is published at its place on the host's time line.
        const auto published = s->sourceSlot().load();
        ASSERT_NE (published, nullptr);
        EXPECT_FALSE (published->isProcessed());
        EXPECT_EQ (published->lengthInSamples(), 44100);
        EXPECT_DOUBLE_EQ (s->sourceStartSeconds(), 2.0);
        const auto reader = readTake (takeFolder);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->bitsPerSample, 32u);
        EXPECT_TRUE (reader->usesFloatingPointData);
        EXPECT_EQ (reader->lengthInSamples, 44100);
    }
}

// Feeds uneven mono blocks straight to captureBlock, counts allocations and locks around every
// call, then compares the stored file with the input sample by sample.
TEST_F (SessionTest, OddAndZeroLengthMonoBlocksAreRecordedWholeOnBothChannelsWithoutAllocatingOrLocking)
{
    auto s = liveSession();
    s->setRecording (true);
    const auto takeFolder = s->analysisFolder();
    // One round is 4502 samples. The loop runs until two seconds are reached, which takes 20
    // rounds or 90040 samples.
    const int sizes[] = { 0, 1, 7, 333, 0, 4097, 64 };
    juce::AudioBuffer<float> mono (1, 4097);
    // A ramp that repeats every 97 samples, from -0.5 to just under 0.49. Lost or shifted samples
    // would show, which a constant signal would hide.
    for (int i = 0; i < mono.getNumSamples(); ++i)
        mono.setSample (0, i, static_cast<float> (i % 97) / 97.0f - 0.5f);

    std::int64_t position = 1000;
    std::int64_t allocations = 0, locks = 0;
    while (position - 1000 < 44100 * 2)
    {
        for (const int n : sizes)
        {
            // Both counters live for a single call, so only what happens around captureBlock is
            // counted.
            const rev::testing::AllocationGuard guard;
            const rev::testing::LockCounter counter;
            s->captureBlock (mono, n, true, position, -1, false);
            allocations += guard.allocations();
            locks += counter.locks() + counter.wakes();
            // Keeps the position continuous, so no stop rule ends the take. An empty block leaves
            // it where it is, which is accepted too.
            position += n;
        }
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0) << "the audio thread hands the take over without a lock";
    // The largest magnitude is the -0.5 at the start of the ramp.
    EXPECT_NEAR (s->takeInputPeak(), 0.5f, 0.02f);
    EXPECT_EQ (s->takeInputPeak(), 0.0f) << "reading the peak starts it again";
    // The stopped block ends the take and adds no samples; the tick then stores it in the list.
    s->captureBlock (mono, 64, false, position, -1, false);
    SessionTestAccess::tick (*s);
    ASSERT_EQ (s->takeList().size(), 1u);
    EXPECT_EQ (s->takeList().front().length, position - 1000);

    const auto reader = readTake (takeFolder);
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, position - 1000);
    juce::AudioBuffer<float> back (2, 4097 + 1 + 7 + 333 + 64);
    reader->read (&back, 0, back.getNumSamples(), 0, true, true);
    // The first round: 1 sample, 7, 333, 4097 and 64, each from the start of the block.
    int at = 0;
    for (const int n : sizes)
    {
        for (int i = 0; i < n; ++i)
        {
            // Compared exactly: the take is stored as 32-bit float, so no rounding comes between
            // input and file.
            ASSERT_EQ (back.getSample (0, at + i), mono.getSample (0, i)) << at + i;
            ASSERT_EQ (back.getSample (1, at + i), mono.getSample (0, i)) << at + i;
        }
        at += n;
    }
}

TEST_F (SessionTest, ARateChangeReopensAnArmedTakeAtTheNewRateInANewFolder)
{
    auto s = liveSession();
    s->setHostRate (44100.0);
    s->setRecording (true);
    const auto first = s->analysisFolder();
    s->setHostRate (44100.4);
    EXPECT_FALSE (s->isReArmRequested()) << "within half a hertz";
    // The change only leaves a request here; the folder and the file are replaced on the next
    // tick.
    s->setHostRate (48000.0);
    EXPECT_TRUE (s->isReArmRequested());
    SessionTestAccess::tick (*s);
    EXPECT_FALSE (s->isReArmRequested());
    EXPECT_EQ (s->captureState(), Capture::armed);
    EXPECT_NE (s->analysisFolder(), first);
    EXPECT_FALSE (first.exists());

    // One second at the new rate, in 100 blocks of 480, so the take is long enough to be kept.
    recordTake (*s, 0, 48000, 480);
    ASSERT_EQ (s->takeList().size(), 1u);
    EXPECT_EQ (s->takeList().front().rate, 48000.0);
    const auto reader = readTake (s->takeList().front().recording);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
}

TEST_F (SessionTest, ATakeThatCannotBeWrittenFailsWithTheCacheError)
{
    const auto tracks = cache().getChildFile ("Tracks");
    // The parent has to exist, or the blocking file below could not be written.
    ASSERT_TRUE (tracks.createDirectory());
    auto s = liveSession();
    // A file where the instance folder should be: no take folder can be made.
    ASSERT_TRUE (s->instanceFolder().replaceWithText ("in the way"));
    // Arming itself fails, with no block or tick needed to bring the error out.
    s->setRecording (true);
    EXPECT_EQ (s->captureState(), Capture::idle);
    EXPECT_EQ (s->state(), Session::State::failed);
    EXPECT_EQ (s->errorText(), "Corvane can't write to its cache folder. (error 203)");
    s->instanceFolder().deleteFile();
}

TEST_F (SessionTest, ArmingStoppingAndFinishingATakeAreLoggedWithTheirFields)
{
    auto s = liveSession();
    s->setRecording (true);
    s->setRecording (false);
    // 4410 samples are 0.1 s, too short to keep, and 44100 are 1 s. These are the lengths in the
    // expected lines.
    recordTake (*s, 0, 4410, 441);
    recordTake (*s, 0, 44100, 441);
    const auto log = rev::recentLogText();
    // The line end is part of the search, so a line with more digits or a further field does not
    // match. The order of the lines is not checked.
    for (const char* line : { "D 0x0207 0 1", "D 0x0207 1 1", "D 0x020A 1 0.1", "D 0x0208 0.1 0 0", "D 0x020A 1 1", "D 0x0208 1 1 1" })
        EXPECT_TRUE (log.contains (juce::String (line) + "\n")) << line;
}
