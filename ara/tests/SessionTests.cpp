/*
 * Drives whole sessions through recording, importing, processing, cancelling and shutting down,
 * and checks the state, texts, progress and published audio after each step. A take is captured
 * block by block, finished by a timer tick and handed to an engine job, whose result reaches the
 * reader through the source slot. Most tests run the fake engine and choose its behaviour before
 * processing starts; two run the real engine on tiny models. Live mode is set where a test needs
 * takes that wait, because Studio mode processes a new take at once.
 */
#include "ara/tests/SessionTestSupport.h"
#include "core/logging/Logger.h"
#include "jobs/AnalysisJob.h"
#include "testing/TestSupport.h"
#include "testing/Waits.h"

#include <cmath>

using namespace rev;
using rev::testing::pumpUntil;
using rev::testing::SessionTest;
using rev::testing::TempFolder;
using State = Session::State;

namespace
{
/** Reads the left channel of the original (part -1) or of a part's dry signal through the slot,
    as the audio thread would. */
float readThroughSlot (Session& s, int part, std::int64_t at)
{
    // The position counts from the start of the source, not from the host's zero: a take recorded
    // from 1 s on is read at sample 1000, not at 45100.
    auto* playing = s.sourceSlot().readForAudio();
    // The value -100 lies far outside the range of the recorded samples, so a missing source can't
    // be mistaken for silence.
    if (playing == nullptr)
        return -100.0f;
    float left = 0.0f, right = 0.0f;
    if (part < 0)
        playing->readOriginal (at, 1, &left, &right);
    else
        playing->readPart (part, StemSource::PartSignal::dry, at, 1, &left, &right);
    return left;
}

juce::MemoryBlock binaryOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    tree.writeToStream (out);
    return block;
}

// These options differ from the defaults in part and strength, so a process call that wrongly
// stored them would show.
AnalysisOptions drumsLow()
{
    AnalysisOptions o;
    o.single = true;
    o.stem = 1;
    o.strength = 0;
    return o;
}
} // namespace

TEST_F (SessionTest, ARecordedTakeIsProcessedAtOnceInStudioModeAndPlaysThroughTheSlot)
{
    Session s (false);
    int processedCalls = 0;
    s.setResultCallback ([&processedCalls]
                         { ++processedCalls; });
    // At 44100 Hz, sample 44100 is 1.0 s and 66150 samples last 1.5 s. These are the start and
    // length checked below.
    recordTake (s, 44100, 66150, 512, 0.25f);
    ASSERT_EQ (s.takeList().size(), 1u);
    EXPECT_EQ (s.state(), State::processing) << "Studio mode queues the new take at once";
    ASSERT_TRUE (waitWhileProcessing (s));
    ASSERT_EQ (s.state(), State::ready) << s.errorText();
    EXPECT_EQ (s.statusText(), "Recorded track");
    EXPECT_EQ (s.progress(), 1.0f);
    EXPECT_EQ (processedCalls, 1);

    const auto& take = s.takeList().front();
    ASSERT_EQ (take.results.size(), 1u);
    EXPECT_EQ (take.results.begin()->first, s.trackOptions().toText());
    EXPECT_TRUE (take.results.begin()->second.getFileName().startsWith ("Take "));
    EXPECT_NE (take.results.begin()->second, take.recording) << "the job runs on a copy in a folder of its own";
    EXPECT_TRUE (take.recording.getChildFile ("source.wav").existsAsFile());

    EXPECT_DOUBLE_EQ (s.sourceStartSeconds(), 1.0);
    EXPECT_NEAR (s.sourceSeconds(), 1.5, 1e-9);
    EXPECT_FLOAT_EQ (readThroughSlot (s, 0, 1000), 0.25f);
    EXPECT_FLOAT_EQ (readThroughSlot (s, -1, 1000), 0.25f);
    const auto ranges = s.scopeRanges();
    ASSERT_EQ (ranges.size(), 1u);
    // The range leaves out 530 samples at either end, so it runs from sample 530 to sample 65620
    // of 66150. Its seconds count from the start of the source, which is why the take's 1.0 s
    // doesn't appear in them.
    EXPECT_NEAR (ranges[0].getStart(), 530.0 / 44100.0, 1e-9);
    EXPECT_NEAR (ranges[0].getEnd(), (66150.0 - 530.0) / 44100.0, 1e-9);
}

TEST_F (SessionTest, OverlappingTakesPlayTheLaterOneInsideTheOverlapAndTakesAtAnotherRateAreLeftOut)
{
    Session s (false);
    // In Live mode the takes only collect, so all three can be recorded before a single process
    // call handles them.
    s.setWorkingMode (Session::WorkingMode::live);
    recordTake (s, 0, 132300, 441, 0.25f);    // 0 .. 3 s
    recordTake (s, 44100, 44100, 441, 0.75f); // 1 .. 2 s
    // The host changes its rate between takes. The next start is counted at the new rate, so 48000
    // * 4 means 4 s.
    s.setHostRate (48000.0);
    recordTake (s, 48000 * 4, 48000, 480, 0.5f); // 4 .. 5 s at 48 kHz
    ASSERT_EQ (s.takeList().size(), 3u);
    EXPECT_EQ (s.state(), State::readyToProcess);

    s.process (s.trackOptions());
    ASSERT_TRUE (waitWhileProcessing (s));
    ASSERT_EQ (s.state(), State::ready) << s.errorText();
    // The 48 kHz take is processed like the others and gets a source of its own. It is left out
    // only when the takes are joined into one playable source.
    for (const auto& take : s.takeList())
        EXPECT_NE (take.source, nullptr);

    const auto published = s.sourceSlot().load();
    ASSERT_NE (published, nullptr);
    EXPECT_EQ (published->sampleRate(), 44100.0);
    // The later take cuts the earlier one in two. The pieces are 0 to 44100 from the first take,
    // 44100 to 88200 from the second and 88200 to 132300 from the first again, so the length ends
    // at 3 s and not at 5 s.
    EXPECT_EQ (published->pieces().size(), 3u) << "the 48 kHz take is left out";
    EXPECT_EQ (published->lengthInSamples(), 132300);
    // The three reads, at 0.5, 1.5 and 2.5 s, fall in the middle of their pieces, away from the
    // joins.
    EXPECT_FLOAT_EQ (readThroughSlot (s, 0, 22050), 0.25f);
    EXPECT_FLOAT_EQ (readThroughSlot (s, 0, 66150), 0.75f);
    EXPECT_FLOAT_EQ (readThroughSlot (s, 0, 110250), 0.25f);
}

TEST_F (SessionTest, EveryStateHasItsStatusTextAndProgressAcrossAQueueOfThreeTakes)
{
    Session s (false);
    s.setWorkingMode (Session::WorkingMode::live);
    // The takes start at 0, 2 and 4 s and last 1 s each, so none overlaps another.
    for (int i = 0; i < 3; ++i)
        recordTake (s, 44100 * 2 * i, 44100, 441);
    EXPECT_EQ (s.statusText(), "Ready to process");
    EXPECT_EQ (s.progress(), 0.0f);

    behave ("late");
    s.process (s.trackOptions());
    std::vector<juce::String> texts;
    std::vector<float> figures;
    // The texts and figures are collected inside the wait itself, because they can be seen only
    // while the queue runs.
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                if (s.state() == State::processing)
                                {
                                    texts.push_back (s.statusText());
                                    figures.push_back (s.progress());
                                }
                                return s.state() != State::processing; },
                            30000));
    ASSERT_EQ (s.state(), State::ready) << s.errorText();
    for (const int k : { 1, 2, 3 })
        EXPECT_TRUE (std::any_of (texts.begin(), texts.end(), [k] (const juce::String& t)
                                  { return t.endsWith (" (take " + juce::String (k) + " of 3)"); }))
            << k;
    // Progress covers the whole queue and must not fall back when the next take begins. The small
    // tolerance allows for rounding in float.
    for (size_t i = 1; i < figures.size(); ++i)
        EXPECT_GE (figures[i], figures[i - 1] - 1e-6f) << i;
    // Each of the three takes fills a third of the bar. The first figure must therefore lie in the
    // first third and the last one in the final third, or the middle of the queue was all that was
    // seen.
    EXPECT_LT (figures.front(), 0.34f);
    EXPECT_GT (figures.back(), 0.66f);
    EXPECT_EQ (s.progress(), 1.0f);

    // A failed job keeps what was processed playable and shows the engine's text.
    behave ("error");
    s.setWorkingMode (Session::WorkingMode::studio);
    // The strength was 2 until now, so 0 is a real change. The stored results are filed under the
    // old options text and can't serve for the new one, so a job has to run.
    s.setStrength (0);
    EXPECT_EQ (s.state(), State::processing) << "a strength change in Studio mode processes again";
    ASSERT_TRUE (waitWhileProcessing (s));
    EXPECT_EQ (s.state(), State::failed);
    EXPECT_EQ (s.statusText(), "Processing stopped. (error 103)");
    EXPECT_EQ (s.progress(), 0.0f);
}

TEST_F (SessionTest, TheOptionOperationsClampAndChangeOnlyWhatDiffers)
{
    // The revision number is how this test sees change: a call that sets the value already in
    // force must leave it alone.
    Session s (false);
    const int start = s.revision();
    s.setStrength (2);
    EXPECT_EQ (s.revision(), start) << "the current strength";
    // Strength is held to 0 to 3, so 7 becomes 3 and -1 becomes 0.
    s.setStrength (7);
    EXPECT_EQ (s.analysisOptions().strength, 3);
    s.setStrength (-1);
    EXPECT_EQ (s.analysisOptions().strength, 0);
    // Parts are held to 0 to 5, so 9 becomes 5. Choosing a part also switches to a single stem.
    s.setPart (9);
    EXPECT_TRUE (s.analysisOptions().single);
    EXPECT_EQ (s.partKind(), 5);
    const int before = s.revision();
    s.setPart (5);
    EXPECT_EQ (s.revision(), before);
    s.setWorkingMode (Session::WorkingMode::studio);
    EXPECT_EQ (s.revision(), before) << "the current mode";
    s.setWorkingMode (Session::WorkingMode::live);
    EXPECT_EQ (s.workingMode(), Session::WorkingMode::live);
    EXPECT_GT (s.revision(), before);

    Session app (true);
    app.setWorkingMode (Session::WorkingMode::live);
    EXPECT_EQ (app.workingMode(), Session::WorkingMode::studio) << "the standalone is always in Studio mode";

    // Processing without audio changes nothing, not even the options.
    const auto kept = s.analysisOptions();
    // The session now has part 5 selected, so options for drums would be noticed if the call
    // stored them before finding that there is no audio.
    s.process (drumsLow());
    EXPECT_EQ (s.analysisOptions(), kept);
    EXPECT_EQ (s.state(), State::empty);
    app.process (drumsLow());
    EXPECT_EQ (app.analysisOptions(), AnalysisOptions{});
    EXPECT_EQ (app.state(), State::empty);
    EXPECT_EQ (app.statusText(), "Drop a song or a stem here");
}

TEST_F (SessionTest, TheWatchdogStopsASilentEngineButNeverOneThatKeepsTalking)
{
    // Both behaviours run under the same short limit. Output from the engine decides which one is
    // stopped, not the mere length of the run.
    for (const auto* behaviour : { "hang", "chatty" })
    {
        SCOPED_TRACE (behaviour);
        Session s (false);
        s.setWorkingMode (Session::WorkingMode::live);
        recordTake (s, 0, 44100, 441);
        // The limit is lowered to half a second so that the silent engine is caught well within
        // the time the wait allows.
        SessionTestAccess::setStallSeconds (s, 0.5);
        // The engine's behaviour comes from the environment, so it has to be set before process
        // starts a run.
        behave (behaviour);
        s.process (s.trackOptions());
        // The session's own 100 ms timer runs the watchdog while the loop runs.
        ASSERT_TRUE (waitWhileProcessing (s));
        if (juce::String (behaviour) == "hang")
        {
            EXPECT_EQ (s.state(), State::failed);
            EXPECT_EQ (s.errorText(), "Processing stopped responding. (error 110)");
            // The log entry carries the limit that was in force, here 0.5.
            EXPECT_TRUE (rev::recentLogText().contains ("D 0x020B 0.5\n"));
        }
        else
        {
            EXPECT_EQ (s.state(), State::ready) << s.errorText();
        }
    }
}

TEST_F (SessionTest, CancellingAJobReturnsToTheRestingStateAndALateCompletionChangesNothing)
{
    Session s (false);
    s.setWorkingMode (Session::WorkingMode::live);
    recordTake (s, 0, 44100, 441);
    behave ("hang");
    s.process (s.trackOptions());
    ASSERT_EQ (s.state(), State::processing);
    // Either text is correct, depending on how far the job has come by the time it is asked.
    EXPECT_TRUE (s.statusText() == "Starting" || s.statusText() == "Loading") << s.statusText();
    s.cancel();
    EXPECT_EQ (s.state(), State::readyToProcess);
    const int revision = s.revision();
    // The condition never holds, so this runs the event loop for the full 300 ms and gives
    // messages left over from the cancelled job a chance to arrive.
    pumpUntil ([]
               { return false; },
               300);
    EXPECT_EQ (s.state(), State::readyToProcess);
    // The revision may rise while the events run. What must not change is the resting state and
    // the empty result list.
    EXPECT_GE (s.revision(), revision);
    EXPECT_TRUE (s.takeList().front().results.empty());

    // Cancelling kept the recorded take. A reset also drops the takes and empties the slot, so the
    // audio thread finds no source.
    s.reset();
    EXPECT_EQ (s.state(), State::empty);
    EXPECT_TRUE (s.takeList().empty());
    EXPECT_EQ (s.sourceSlot().load(), nullptr);
}

TEST_F (SessionTest, ARealSongIsImportedProcessedByTheRealEngineAndPlaysThroughTheSlot)
{
    useRealEngine();
    TempFolder songs;
    const auto song = songs / "Song.flac";
    // The song is 2.5 s long, which gives the 110250 frames expected below at 44100 Hz. Its
    // channels carry different tones, 440 Hz on the left and 1250 Hz on the right.
    rev::testing::runTool ({ "sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", song.getFullPathName(), "synth", "2.5", "sine",
                             "440", "sine", "1250", "gain", "-6" });
    Session s (true);
    int processedCalls = 0;
    s.setResultCallback ([&processedCalls]
                         { ++processedCalls; });
    s.importFile (song);
    ASSERT_TRUE (pumpUntil ([&s]
                            { return s.state() != State::reading; }));
    ASSERT_EQ (s.state(), State::readyToProcess) << s.errorText();
    // The import asks for processing but doesn't start it: the state is still readyToProcess, and
    // the caller has to act on the request.
    ASSERT_TRUE (s.takeAutoProcess());
    s.process (s.analysisOptions());
    ASSERT_TRUE (waitWhileProcessing (s));
    ASSERT_EQ (s.state(), State::ready) << s.errorText() << s.analysisFolder().getChildFile ("engine.log").loadFileAsString();
    EXPECT_EQ (processedCalls, 1);
    EXPECT_EQ (s.statusText(), "Song");

    auto* playing = s.sourceSlot().readForAudio();
    ASSERT_NE (playing, nullptr);
    EXPECT_TRUE (playing->isProcessed());
    EXPECT_EQ (playing->partCount(), 6);
    EXPECT_EQ (playing->lengthInSamples(), 110250);
    // Pass-through separation gives each part a sixth of the song.
    std::vector<float> original (4096), left (4096), right (4096), sum (4096, 0.0f);
    // Only the left channel is compared, so the right buffer is scratch space that each read
    // overwrites.
    playing->readOriginal (44100, 4096, original.data(), right.data());
    for (int part = 0; part < 6; ++part)
    {
        // The dry signals of all six parts are added sample by sample. Their sum has to give the
        // song back, whatever share each part holds.
        playing->readPart (part, StemSource::PartSignal::dry, 44100, 4096, left.data(), right.data());
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += left[i];
    }
    double error = 0.0, energy = 0.0;
    for (size_t i = 0; i < sum.size(); ++i)
    {
        error += (sum[i] - original[i]) * (sum[i] - original[i]);
        energy += original[i] * original[i];
    }
    // A nearly silent source would make the ratio below meaningless, so the signal must have real
    // energy first. The error may then reach 5 percent of that energy, about 13 dB below the song.
    EXPECT_GT (energy, 1.0);
    EXPECT_LT (error, 0.05 * energy);
}

TEST_F (SessionTest, ARecordedTakeProcessedByTheRealEngineSurvivesASaveAndRestore)
{
    useRealEngine();
    // The tree outlives the block, but the session that wrote it doesn't. Its id is free again by
    // the time of the restore, so the second session can adopt it; otherwise the final comparison
    // of bytes would fail on the instance property.
    juce::ValueTree saved;
    {
        Session s (false);
        s.setHostRate (44100.0);
        s.setRecording (true);
        juce::AudioBuffer<float> block (2, 512);
        std::int64_t position = 44100;
        // 200 blocks of 512 make 102400 samples, about 2.3 s, which is the length checked after
        // the restore.
        for (int n = 0; n < 200; ++n, position += 512)
        {
            // The phase follows the absolute position, so the tone runs on without a jump from
            // block to block. A step of 0.0627 radians per sample is about 440 Hz at 44100 Hz.
            for (int i = 0; i < 512; ++i)
                for (int c = 0; c < 2; ++c)
                    block.setSample (c, i, 0.3f * static_cast<float> (std::sin (0.0627 * static_cast<double> (position + i))));
            s.captureBlock (block, 512, true, position, -1, false);
        }
        // The position already stands after the last block, so this stopped block ends the take
        // without a gap. The tick then finishes it and starts the job.
        s.captureBlock (block, 512, false, position, -1, false);
        SessionTestAccess::tick (s);
        ASSERT_EQ (s.state(), State::processing);
        ASSERT_TRUE (waitWhileProcessing (s));
        ASSERT_EQ (s.state(), State::ready) << s.errorText();
        saved = s.storeState();
    }
    Session restored (false);
    restored.restoreState (saved);
    EXPECT_EQ (restored.state(), State::ready);
    ASSERT_EQ (restored.takeList().size(), 1u);
    EXPECT_EQ (restored.takeList().front().length, 200 * 512);
    EXPECT_DOUBLE_EQ (restored.sourceStartSeconds(), 1.0);
    auto* playing = restored.sourceSlot().readForAudio();
    ASSERT_NE (playing, nullptr);
    EXPECT_TRUE (playing->isProcessed());
    EXPECT_EQ (binaryOf (restored.storeState()), binaryOf (saved));
}

TEST_F (SessionTest, TheStateMachineMovesAsItsTableSays)
{
    TempFolder songs;
    const auto song = songs / "song.wav";
    rev::testing::writeToneWav (song, 44100.0, 44100 * 2);
    // The lambda records a take of one second and waits for its result. An ASSERT that fails in it
    // leaves the lambda only, after which the row's own checks still run.
    const auto studioTake = [] (Session& s)
    {
        recordTake (s, 0, 44100, 441);
        ASSERT_TRUE (waitWhileProcessing (s));
    };
    struct Row
    {
        const char* what;
        bool appMode;
        std::function<void (Session&)> drive;
        State state;
        juce::String text; // empty: not checked
        // A negative figure means that progress isn't checked, since 0 is a value that many rows
        // expect.
        float progress;
    };
    const std::vector<Row> rows = {
        { "nothing yet", false, [] (Session&) {}, State::empty, "Press record, then play the track in your DAW", 0.0f },
        { "armed, then disarmed without takes", false, [] (Session& s)
          {
              s.setRecording (true);
              s.setRecording (false); },
          State::empty,
          {},
          0.0f },
        { "a kept take in Live mode", false, [] (Session& s)
          {
              s.setWorkingMode (Session::WorkingMode::live);
              recordTake (s, 0, 44100, 441); },
          State::readyToProcess, "Ready to process", 0.0f },
        { "armed, then disarmed with a take", false, [] (Session& s)
          {
              s.setWorkingMode (Session::WorkingMode::live);
              recordTake (s, 0, 44100, 441);
              s.setRecording (true);
              s.setRecording (false); },
          State::readyToProcess,
          {},
          0.0f },
        { "a kept take in Studio mode is processed", false, studioTake, State::ready, "Recorded track", 1.0f },
        { "a too-short take after a processed one", false, [&studioTake] (Session& s)
          {
              studioTake (s);
              // 4410 samples are a tenth of a second, too short to keep. With a processed take
              // already there the session goes back to ready; the next row shows that the same
              // recording alone ends in an error.
              recordTake (s, 88200, 4410, 441); },
          State::ready,
          {},
          1.0f },
        { "a too-short take alone", false, [] (Session& s)
          { recordTake (s, 0, 4410, 441); },
          State::failed, "The recording was too short. Play at least a second of the track. (error 205)", 0.0f },
        { "a stored result is used again without a job", false, [&studioTake] (Session& s)
          {
              studioTake (s);
              // The job pointer is remembered because the final state would be ready in either
              // case. Only an unchanged pointer shows that the stored result was used.
              const auto before = s.analysisJob();
              s.process (s.trackOptions());
              EXPECT_EQ (s.analysisJob(), before) << "no new job"; },
          State::ready,
          {},
          1.0f },
        { "cancelled while processing", false, [this] (Session& s)
          {
              s.setWorkingMode (Session::WorkingMode::live);
              recordTake (s, 0, 44100, 441);
              behave ("hang");
              s.process (s.trackOptions());
              // The request to arm is ignored while the job runs, so the capture stays idle and
              // cancelling finds no half-open recording.
              s.setRecording (true);
              EXPECT_EQ (s.captureState(), Session::CaptureState::idle) << "no arming while a job runs";
              s.cancel(); },
          State::readyToProcess,
          {},
          0.0f },
        { "reset", false, [&studioTake] (Session& s)
          {
              studioTake (s);
              s.reset(); },
          State::empty,
          {},
          0.0f },
        { "the standalone at first", true, [] (Session&) {}, State::empty, "Drop a song or a stem here", 0.0f },
        { "an import being read", true, [&song] (Session& s)
          {
              s.importFile (song);
              // The fraction depends on how far the reading has come, so it is compared here on
              // the spot and the row itself leaves progress unchecked.
              EXPECT_EQ (s.progress(), s.importFraction()); },
          State::reading, "Reading song", -1.0f },
        { "an import that was read", true, [&song] (Session& s)
          {
              s.importFile (song);
              // The return value is ignored, because a wait that runs out leaves the session
              // reading and the row's state check reports it.
              pumpUntil ([&s]
                         { return s.state() != State::reading; }); },
          State::readyToProcess, "Ready to process", 0.0f },
        { "the cancel button while the standalone processes", true, [this, &song] (Session& s)
          {
              s.importFile (song);
              pumpUntil ([&s]
                         { return s.state() != State::reading; });
              behave ("hang");
              s.process (s.analysisOptions());
              EXPECT_EQ (s.state(), State::processing);
              // This drops the import and ends in the empty state, unlike cancel in the plug-in
              // row above, which keeps the take ready to process.
              s.cancelProcessing(); },
          State::empty,
          {},
          0.0f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Some rows leave the engine set to hang, so each one starts from the normal behaviour
        // again, with a new session.
        behave ("ok");
        Session s (row.appMode);
        row.drive (s);
        // The states are compared by name, so a failure prints words instead of numbers.
        EXPECT_EQ (sessionStateName (s.state()), juce::String (sessionStateName (row.state))) << s.errorText();
        if (row.text.isNotEmpty())
        {
            EXPECT_EQ (s.statusText(), row.text);
        }
        if (row.progress >= 0.0f)
        {
            EXPECT_EQ (s.progress(), row.progress);
        }
    }
}

TEST_F (SessionTest, WorkersStopWithinTheirLimitsWhenTheSessionGoes)
{
    TempFolder songs;
    const auto longSong = songs / "long.wav";
    // Two minutes of audio make it likely that the import is still being read when the session is
    // destroyed.
    rev::testing::writeToneWav (longSong, 44100.0, 44100 * 120);
    juce::File instance;
    // The clock starts after the long file has been written, so the limit covers only the
    // sessions' work and their destructors.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    {
        Session s (true);
        s.importFile (longSong);
        instance = s.instanceFolder();
        Session plugin (false);
        plugin.setRecording (true);
        // No stopped block follows, so the plug-in session is destroyed in the middle of a take.
        // It is declared last and therefore goes first, before the standalone with its import.
        plugin.captureBlock (rev::testing::constantBlock (2, 512, 0.1f), 512, true, 0, -1, false);
        EXPECT_EQ (plugin.captureState(), Session::CaptureState::recording);
    }
    // Both sessions together have three seconds, including the time to start their work.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 3000.0);
    EXPECT_FALSE (instance.exists()) << "the standalone's folder goes with its session";
}

TEST_F (SessionTest, ATakeWhoseCopyCannotBeMadeFailsAtOnceWithTheCacheError)
{
    // The recording lies directly in the cache and not under the session's instance folder,
    // because that path is about to be blocked by a file.
    const auto recording = cache().getChildFile ("Take abcd0000");
    rev::testing::writeToneWav (recording.getChildFile ("source.wav"), 44100.0, 44100);
    juce::ValueTree tree ("SESSION");
    juce::ValueTree take ("TAKE");
    take.setProperty ("recording", recording.getFullPathName(), nullptr);
    take.setProperty ("length", 44100, nullptr);
    tree.appendChild (take, nullptr);
    Session s (false);
    s.restoreState (tree);
    ASSERT_EQ (s.state(), State::readyToProcess);

    // A file where the instance folder should be: the job's folder can't be made.
    ASSERT_TRUE (s.instanceFolder().getParentDirectory().createDirectory());
    ASSERT_TRUE (s.instanceFolder().replaceWithText ("in the way"));
    s.process (s.trackOptions());
    // There is no wait before this check, so the failure has to be reported by the process call
    // itself.
    EXPECT_EQ (s.state(), State::failed);
    EXPECT_EQ (s.errorText(), "Corvane can't write to its cache folder. (error 203)");
    EXPECT_EQ (s.analysisJob(), nullptr) << "no job runs on a folder without source.wav";
    EXPECT_NE (s.sourceSlot().load(), nullptr) << "the take's original stays playable";
    // The blocking file belongs to the test, which removes it while the session still knows the
    // path.
    s.instanceFolder().deleteFile();
}
