/*
 * Drives AnalysisJob from start to posted result and checks what it leaves behind: the result, the
 * stage and progress, the log files, the stored CPU-only setting and the diagnostics. The fixture
 * points the job at a fake engine that is steered through environment variables, so a test calls
 * behave before it starts a job, then pumps the message loop until the callback has filled in the
 * result. Two tests swap in the real engine, and two more check the CPU-only setting and the stage
 * texts without running a job. Settings, diagnostics and log text are shared between tests, so
 * state is reset by hand.
 */
#include "core/logging/Logger.h"
#include "core/settings/SettingsFile.h"
#include "core/status/Diagnostics.h"
#include "jobs/AnalysisFolder.h"
#include "jobs/AnalysisJob.h"
#include "jobs/StemSource.h"
#include "jobs/tests/JobsTestSupport.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <sys/stat.h>

using namespace rev;
using rev::testing::IsolatedHome;
using rev::testing::pumpUntil;
using rev::testing::TempFolder;

namespace
{
// Writes silence in stereo. The file must not exist yet, because a JUCE file output stream starts
// writing at the end of an existing file. The writer owns the released stream and completes the
// WAV header when it is destroyed on return.
void writeSourceWav (const juce::File& file, double rate, int frames)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 2, 32, {}, 0));
    juce::AudioBuffer<float> buffer (2, frames);
    buffer.clear();
    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}

// Gives each test its own home, work folder and one second of silent source audio. The callback
// given to a job writes into this object, so a job must not outlive the fixture.
class AnalysisJobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home.env.set ("CORVANE_ENGINE", CORVANE_FAKE_ENGINE_PATH);
        // The setting and the last engine exit live in process-wide objects. A value left by an
        // earlier test would send the first run to the CPU or pass for this test's exit code.
        SettingsFile::instance().removeValue ("engineCpuOnly");
        diag::lastEngineExit().exitCode = 0;
        diag::lastEngineExit().timeMs = 0;
        folder = makeAnalysisFolder ("Job", work.get()); // its name has a space in it
        writeSourceWav (folder.getChildFile ("source.wav"), 44100.0, 44100);
    }

    // Sets how the fake engine acts: `run` applies to a run without a device argument, `cpu` to
    // one started with --device cpu. Both words stay in force for later jobs until behave is
    // called again.
    void behave (const char* run, const char* cpu = "ok")
    {
        home.env.set ("CORVANE_FAKE_RUN", run);
        home.env.set ("CORVANE_FAKE_CPU", cpu);
    }

    // Clears the old result first, since waiting code takes any value in `result` as the new job's
    // end. The job is returned unstarted, so a test can still cancel it or set a prior.
    std::unique_ptr<AnalysisJob> makeJob (AnalysisOptions request = {})
    {
        result.reset();
        return std::make_unique<AnalysisJob> (folder, request, [this] (const AnalysisJob::Result& r)
                                              { result = r; });
    }

    // Runs one job to its end. On a timeout it records a failure and returns a default Result, so
    // a caller that must tell the two apart looks at `result` itself. The job stays in the `job`
    // member, where its stage and progress can be read afterwards.
    AnalysisJob::Result runJob (AnalysisOptions request = {})
    {
        job = makeJob (request);
        job->start();
        EXPECT_TRUE (pumpUntil ([this]
                                { return result.has_value(); }));
        return result.value_or (AnalysisJob::Result{});
    }

    // Returns one entry per run of the fake engine, in order, with the arguments joined by "|".
    // Without a calls.txt the loaded text is empty, and so is the list.
    juce::StringArray calls() const
    {
        juce::StringArray lines;
        lines.addLines (folder.getChildFile ("calls.txt").loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    IsolatedHome home;
    TempFolder work;
    juce::File folder;
    std::optional<AnalysisJob::Result> result;
    // Declared last so that it is destroyed first, while the result its callback writes to and the
    // folder it works in still exist.
    std::unique_ptr<AnalysisJob> job;
};

// Error 103 is expected where the engine reported an error message of its own, 104 where it ended
// without a usable result or message.
const juce::String stoppedText = "Processing stopped. (error 103)";
const juce::String unexpectedText = "Processing stopped unexpectedly. (error 104)";
} // namespace

TEST_F (AnalysisJobTest, RetriesOnceOnTheCpuOnlyWhenACpuRunMayCureTheFailure)
{
    struct Case
    {
        const char* first;
        const char* cpu;
        bool succeeded;
        juce::String error;
        int runs;
    };
    // The error comes from the last run made: "device" then "silent" gives 104, though the first
    // run alone would have given 103. The "error" row has a CPU run that would succeed, so its
    // single call shows that no retry was tried.
    const Case cases[] = {
        { "ok", "ok", true, {}, 1 },
        { "device", "ok", true, {}, 2 },
        { "device", "device", false, stoppedText, 2 },
        { "device", "silent", false, unexpectedText, 2 },
        { "silent", "ok", true, {}, 2 },
        { "silent", "silent", false, unexpectedText, 2 },
        { "crash", "crash", false, unexpectedText, 2 },
        { "nometa", "nometa", false, unexpectedText, 2 },
        { "garbage", "ok", true, {}, 2 },
        { "error", "ok", false, stoppedText, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.first) + " then " + c.cpu);
        // A successful retry in the case before has stored the setting, which would put this
        // case's first run on the CPU.
        SettingsFile::instance().removeValue ("engineCpuOnly");
        // The fake engine appends to calls.txt, so old lines would be counted as runs of this
        // case. A leftover engine.first.log would likewise pass for proof of a retry.
        folder.getChildFile ("calls.txt").deleteFile();
        folder.getChildFile ("engine.first.log").deleteFile();
        behave (c.first, c.cpu);

        const auto r = runJob();
        EXPECT_EQ (r.succeeded, c.succeeded);
        EXPECT_FALSE (r.cancelled);
        EXPECT_EQ (r.error.text(), c.error);
        EXPECT_EQ (r.folder, folder);
        EXPECT_GT (r.seconds, 0.0);

        const auto made = calls();
        // Stops here on a wrong count, because the checks below index into the list.
        ASSERT_EQ (made.size(), c.runs);
        EXPECT_FALSE (made[0].contains ("--device"));
        if (c.runs == 2)
        {
            EXPECT_TRUE (made[1].endsWith ("|--device|cpu"));
            EXPECT_TRUE (folder.getChildFile ("engine.first.log").existsAsFile());
        }
        EXPECT_EQ (isEngineCpuOnly(), c.succeeded && c.runs == 2) << "only a successful retry stores the setting";
        // Full progress is reserved for success; a failed job has to stay at or below 0.995
        // whichever run it ended in.
        if (c.succeeded)
            EXPECT_EQ (job->displayProgress(), 1.0f);
        else
            EXPECT_LE (job->displayProgress(), 0.995f);
    }
}

TEST_F (AnalysisJobTest, UnderTheCpuOnlySettingTheFirstRunIsOnTheCpuAndNeverRetries)
{
    // Gets the setting stored the way a user would: the first run fails on the device and the CPU
    // retry succeeds.
    behave ("device", "ok");
    ASSERT_TRUE (runJob().succeeded);
    ASSERT_TRUE (isEngineCpuOnly());

    const std::pair<const char*, juce::String> cases[] = { { "device", stoppedText }, { "silent", unexpectedText }, { "ok", {} } };
    for (const auto& [cpu, error] : cases)
    {
        SCOPED_TRACE (cpu);
        folder.getChildFile ("calls.txt").deleteFile();
        // The word for a normal run is "ok" in each case, so a job that ignored the setting would
        // succeed and miss the two expected errors.
        behave ("ok", cpu);
        const auto r = runJob();
        EXPECT_EQ (r.error.text(), error);
        const auto made = calls();
        ASSERT_EQ (made.size(), 1);
        EXPECT_TRUE (made[0].endsWith ("|--device|cpu"));
    }
}

TEST_F (AnalysisJobTest, AnEngineThatFallsSilentIsStalledByTheWatchdogWithoutRetry)
{
    // The CPU word is "ok", so a wrong retry would turn the stall into a success and add a second
    // call.
    behave ("hang", "ok");
    job = makeJob();
    EXPECT_FALSE (job->checkStalled (0.0)) << "not running yet";
    job->start();
    // Waits for a stage the engine reports itself, so the process is known to be running before
    // the watchdog is tried.
    ASSERT_TRUE (pumpUntil ([this]
                            { return job->stage() == "load"; }));
    bool stalledOnce = false;
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                // The call stands on the left of || so that it is made on each
                                // pass. With the operands swapped, the first true would
                                // short-circuit the later calls.
                                stalledOnce = job->checkStalled (0.2) || stalledOnce;
                                return result.has_value(); }));
    EXPECT_TRUE (stalledOnce);
    EXPECT_FALSE (job->checkStalled (0.0)) << "stalls once";
    EXPECT_EQ (result->error.text(), "Processing stopped responding. (error 110)");
    EXPECT_EQ (result->error.code(), ErrorCode::engineStalled);
    EXPECT_FALSE (result->cancelled);
    EXPECT_EQ (calls().size(), 1);
    // SetUp put the code at 0, so this shows that stopping a stalled engine did not record an exit
    // of its own.
    EXPECT_EQ (diag::lastEngineExit().exitCode.load(), 0u) << "a stall is no engine fault";
}

TEST_F (AnalysisJobTest, ACancelledJobPostsCancelledWithoutError)
{
    behave ("slow", "ok");
    job = makeJob();
    job->start();
    // Cancels in the middle of the work, after the engine has reported a late stage, rather than
    // during startup.
    ASSERT_TRUE (pumpUntil ([this]
                            { return job->stage() == "dereverb"; }));
    EXPECT_EQ (stageText (job->stage()), "Removing reverb");
    job->cancel();
    ASSERT_TRUE (pumpUntil ([this]
                            { return result.has_value(); }));
    EXPECT_TRUE (result->cancelled);
    EXPECT_FALSE (result->succeeded);
    // A cancel is told apart by its flag alone: it carries no error text and no running time,
    // while an engine failure has both.
    EXPECT_TRUE (result->error.isEmpty());
    EXPECT_EQ (result->seconds, 0.0);
    EXPECT_EQ (calls().size(), 1);
}

// The cancel comes before start, yet start must still post a result or the waiting caller would
// hang. No engine run may be made, and the log must lack the entry that a failed start writes.
TEST_F (AnalysisJobTest, ACancelBeforeTheEngineStartsIsACancelNotAStartFailure)
{
    behave ("ok", "ok");
    job = makeJob();
    job->cancel();
    job->start();
    ASSERT_TRUE (pumpUntil ([this]
                            { return result.has_value(); }));
    EXPECT_TRUE (result->cancelled);
    EXPECT_TRUE (result->error.isEmpty());
    EXPECT_EQ (calls().size(), 0);
    EXPECT_FALSE (recentLogText().contains ("D 0x020F"));
}

TEST_F (AnalysisJobTest, DeletingARunningJobStopsItAndDropsItsResult)
{
    behave ("hang", "hang");
    job = makeJob();
    job->start();
    ASSERT_TRUE (pumpUntil ([this]
                            { return job->stage() == "load"; }));
    const auto before = juce::Time::getMillisecondCounter();
    // The destructor has to end a hung engine itself; the limit of 5000 ms catches one that waits
    // for the process to finish by itself.
    job.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 5000u);
    // The condition is false on purpose: the loop runs for 100 ms so that a message posted before
    // the deletion would be delivered and fill `result`.
    pumpUntil ([]
               { return false; },
               100);
    EXPECT_FALSE (result.has_value());
}

// Separates two failures: no engine found gives 101, and an engine file that is found but can't be
// launched gives 102. In both the job must still post a result.
TEST_F (AnalysisJobTest, WithoutAnEngineOrWithOneThatCantStartTheJobFails)
{
    home.env.unset ("CORVANE_ENGINE");
    auto r = runJob();
    EXPECT_EQ (r.error.text(), "Corvane's processing engine isn't installed. (error 101)");
    EXPECT_FALSE (r.succeeded);
    EXPECT_EQ (r.seconds, 0.0);

    // Executable, but no program the system can run.
    const auto broken = work / "broken engine";
    broken.replaceWithText ("not a program");
    ::chmod (broken.getFullPathName().toRawUTF8(), 0755);
    home.env.set ("CORVANE_ENGINE", broken.getFullPathName().toStdString());
    r = runJob();
    EXPECT_EQ (r.error.text(), "Corvane's processing engine couldn't start. (error 102)");
    EXPECT_FALSE (r.cancelled);
    EXPECT_TRUE (recentLogText().contains ("D 0x020F 3"));
}

// Opening a FIFO for reading blocks until something opens it for writing, and nothing here does. A
// job that opens source.wav without checking what kind of file it is would wait forever.
TEST_F (AnalysisJobTest, AFifoAsSourceWavIsNotWaitedOnAndTheEnginesFailureEndsTheJob)
{
    const auto sourceWav = folder.getChildFile ("source.wav");
    sourceWav.deleteFile();
    rev::testing::makeFifo (sourceWav.getFullPathName().toStdString());
    behave ("error", "ok");
    const auto r = runJob();
    // Looks at the member and not at `r`, which is a default Result after a timeout and can't show
    // that the job is stuck.
    if (!result.has_value())
    {
        // A job stuck opening the FIFO can't be stopped: leave it rather than hang the test run.
        static_cast<void> (job.release());
        FAIL() << "the job waits on the FIFO";
    }
    EXPECT_FALSE (r.succeeded);
    EXPECT_EQ (r.error.text(), stoppedText);
}

TEST_F (AnalysisJobTest, EngineLogHoldsEveryCompleteNonEmptyLineWithItsTime)
{
    // The garbage run fails and is retried, so its output ends up in engine.first.log while
    // engine.log holds the retry's.
    behave ("garbage", "ok");
    ASSERT_TRUE (runJob().succeeded);
    juce::StringArray lines;
    // The empty quote set keeps the quotation marks in the JSON from joining lines. Empty tokens
    // are kept, so the line feed that ends the fifth line gives a sixth, empty entry.
    lines.addTokens (folder.getChildFile ("engine.first.log").loadFileAsString(), "\n", "");
    // The fourth entry expects U+FFFD twice, the replacement character, where the engine's bytes
    // were not valid UTF-8.
    const juce::String expected[] = {
        "not json at all",
        "[1, 2, 3]",
        "{\"noevent\": 1}",
        juce::String::fromUTF8 ("\xef\xbf\xbd\xef\xbf\xbd{\"event"),
        "{\"event\": \"progress\", \"stage\": \"separate\", \"overall\": \"x\"}",
    };
    // Blank and CR-only lines are dropped, and the last line without a line feed is not logged.
    ASSERT_EQ (lines.size(), 6);
    EXPECT_TRUE (lines[5].isEmpty());
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_TRUE (lines[i].endsWith ("\r")) << i;
        const auto text = lines[i].dropLastCharacters (1);
        const auto time = text.upToFirstOccurrenceOf ("  ", false, false);
        // The time ends at the first double space and has two decimals. From "0.03  not json at
        // all" the time is "0.03", and "03" after the point has length 2. Without a double space
        // the whole line would be taken as the time and fail the character check.
        EXPECT_TRUE (time.containsOnly ("0123456789.") && time.fromFirstOccurrenceOf (".", false, false).length() == 2) << text;
        EXPECT_EQ (text.fromFirstOccurrenceOf ("  ", false, false), expected[i]);
    }
    EXPECT_TRUE (folder.getChildFile ("engine.log").loadFileAsString().contains ("\"event\": \"done\""));
}

TEST_F (AnalysisJobTest, AFailureWithoutAMessageIsKeptForDiagnosticsWithItsExitCode)
{
    const std::pair<const char*, std::uint32_t> cases[] = { { "crash", 0xC0000005u }, { "silent", 0u } };
    for (const auto& [behaviour, code] : cases)
    {
        SCOPED_TRACE (behaviour);
        behave (behaviour, behaviour);
        // Cleared for each case, so that a time left by the one before can't satisfy the check
        // below.
        diag::lastEngineExit().timeMs = 0;
        EXPECT_EQ (runJob().error.text(), unexpectedText);
        // Both runs end the same way, so the stored code is the same whichever of them is recorded
        // last.
        EXPECT_EQ (diag::lastEngineExit().exitCode.load(), code);
        EXPECT_GT (diag::lastEngineExit().timeMs.load(), 0);
        const auto firstLog = folder.getChildFile ("engine.first.log").loadFileAsString();
        if (juce::String (behaviour) == "silent")
            EXPECT_TRUE (firstLog.isEmpty());
        else
            EXPECT_TRUE (firstLog.endsWith ("  {\"event\": \"progress\", \"stage\": \"read\", \"fraction\": 0.0000, \"overall\": 0.0000}\r\n")) << firstLog;
    }
    // The log prints the exit code as a signed 32-bit number: 0xC0000005 is 3221225477, less
    // 4294967296 gives -1073741819.
    EXPECT_TRUE (recentLogText().contains ("D 0x020D -1073741819 ")) << "the crash's retry";
    EXPECT_TRUE (recentLogText().contains ("D 0x0204 1 ")) << recentLogText();
    EXPECT_TRUE (recentLogText().contains (" 104 -1073741819 0 0\n")) << recentLogText();

    behave ("error", "ok");
    diag::lastEngineExit().exitCode = 0;
    runJob();
    EXPECT_EQ (diag::lastEngineExit().exitCode.load(), 0u) << "an engine message is no fault of the process";
}

TEST_F (AnalysisJobTest, ADeviceFailureIsLoggedWithItsTextAndDeviceKind)
{
    behave ("device", "ok");
    ASSERT_TRUE (runJob().succeeded);
    {
        auto& info = diag::computeInfo();
        // Held in a block of its own, so the lock is released before the log is read.
        const juce::ScopedLock hold (info.lock);
        EXPECT_EQ (info.device, "CPU") << "the retry's device event came last";
    }
    // "out of device memory": 20 bytes, FNV-1a 0x3f9f9a32; Vulkan is kind 2.
    const auto log = recentLogText();
    // Takes the newest entry of this kind, since the log text may hold earlier ones, and cuts it
    // at the end of its line.
    const auto line = log.fromLastOccurrenceOf ("D 0x020E ", false, false).upToFirstOccurrenceOf ("\n", false, false);
    juce::StringArray fields;
    fields.addTokens (line, " ", "");
    ASSERT_EQ (fields.size(), 4) << line;
    EXPECT_EQ (fields[2], "20");
    EXPECT_EQ (fields[3], "2");
    // Works out the hash here as well, so the log is checked against the text itself. The cast to
    // an unsigned byte stops a signed char from spreading into the upper bits, and the product
    // wraps at 32 bits. The log holds the hash in decimal.
    juce::uint32 h = 0x811C9DC5u;
    for (auto ch : std::string ("out of device memory"))
        h = (h ^ static_cast<juce::uint8> (ch)) * 0x01000193u;
    EXPECT_EQ (fields[1], juce::String (h));
}

TEST_F (AnalysisJobTest, OutputsOfAnEarlierRunAreDeletedAndNothingElse)
{
    // The stale names show that the match ignores case. The kept ones are near misses: a further
    // extension after .wav, and a .json that isn't meta.json.
    const char* stale[] = { "dry_vocals.wav", "ROOM_drums.WAV", "rest.wav", "meta.json" };
    const char* kept[] = { "source.wav", "notes.txt", "dry_vocals.wav.tmp", "decaytrack.json" };
    for (auto* name : stale)
        folder.getChildFile (name).replaceWithText ("old");
    // source.wav already exists from SetUp and is skipped, so its audio isn't replaced by text.
    for (auto* name : kept)
        if (!folder.getChildFile (name).exists())
            folder.getChildFile (name).replaceWithText ("keep");
    // A name that would match in the folder itself; the clean-up must not go into subfolders.
    folder.getChildFile ("sub/dry_x.wav").create();

    behave ("silent", "silent");
    EXPECT_EQ (runJob().error.text(), unexpectedText) << "a stale meta.json must not count as success";
    for (auto* name : stale)
        EXPECT_FALSE (folder.getChildFile (name).exists()) << name;
    for (auto* name : kept)
        EXPECT_TRUE (folder.getChildFile (name).exists()) << name;
    EXPECT_TRUE (folder.getChildFile ("sub/dry_x.wav").exists());
}

TEST_F (AnalysisJobTest, TheCommandLineNamesTheFolderOptionsAndPrior)
{
    const auto source = folder.getChildFile ("source.wav").getFullPathName();
    const auto out = folder.getFullPathName();
    struct Case
    {
        AnalysisOptions request;
        juce::String prior;
        juce::StringArray tail;
    };
    // Mask 0b11 gives "vocals,drums", and 0 still passes --stems with an empty list. With all six
    // low bits set the option is left out, and the extra bit 64 changes nothing. Single mode
    // ignores the mask and pulls the part into range: 7 becomes "other", -3 "vocals". Strength is
    // limited too, so 9 gives "xhigh" and -1 "low". An empty prior adds no argument.
    const Case cases[] = {
        { {}, {}, { "--strength", "high" } },
        { { false, 0, 0b11, 1 }, {}, { "--stems", "vocals,drums", "--strength", "medium" } },
        { { false, 0, 0, 2 }, {}, { "--stems", "", "--strength", "high" } },
        { { false, 0, 63 | 64, 3 }, {}, { "--strength", "xhigh" } },
        { { true, 7, 63, 9 }, {}, { "--mode", "single", "--stem", "other", "--strength", "xhigh" } },
        { { true, -3, 1, -1 }, "sep=0.4,der=0.1", { "--mode", "single", "--stem", "vocals", "--strength", "low", "--prior", "sep=0.4,der=0.1" } },
    };
    for (const auto& c : cases)
    {
        // This job is not started; the test just asks it for the arguments it would use.
        auto j = makeJob (c.request);
        j->setPrior (c.prior);
        juce::StringArray expected{ "/engine", "--input", source, "--out", out };
        expected.addArray (c.tail);
        EXPECT_EQ (j->baseArguments ("/engine"), expected) << c.tail.joinIntoString (" ");
    }

    // The engine receives the folder with its space as one argument.
    behave ("ok");
    AnalysisOptions vocalsDrums{ false, 0, 0b11, 2 };
    ASSERT_TRUE (runJob (vocalsDrums).succeeded);
    // Compares the whole line, which also shows that a first run has no --device argument.
    EXPECT_EQ (calls()[0], "--input|" + source + "|--out|" + out + "|--stems|vocals,drums|--strength|high");
}

TEST (CpuOnlySetting, HoldsForSevenDaysWhileTheEngineFileIsUnchanged)
{
    IsolatedHome home;
    auto& settings = SettingsFile::instance();
    settings.removeValue ("engineCpuOnly");
    EXPECT_FALSE (isEngineCpuOnly());
    setEngineCpuOnly();
    EXPECT_FALSE (settings.containsKey ("engineCpuOnly")) << "no engine, nothing stored";

    const auto engine = home.root / "engine";
    engine.replaceWithText ("#!/bin/sh\n");
    ::chmod (engine.getFullPathName().toRawUTF8(), 0755);
    // A fixed time makes the first stored field predictable. It is a whole number of seconds, so
    // it reads back unchanged where file times have no finer resolution.
    engine.setLastModificationTime (juce::Time (1700000000000));
    home.env.set ("CORVANE_ENGINE", engine.getFullPathName().toStdString());

    const auto before = juce::Time::currentTimeMillis();
    setEngineCpuOnly();
    // The value is the engine file's modification time and the expiry, both in milliseconds,
    // joined by "|".
    const auto stored = settings.getValue ("engineCpuOnly");
    EXPECT_EQ (stored.upToFirstOccurrenceOf ("|", false, false), "1700000000000");
    const auto expiry = stored.fromFirstOccurrenceOf ("|", false, false).getLargeIntValue();
    // Seven days are 7 * 24 * 3600 * 1000 = 604800000 ms. The clock readings before and after the
    // call bracket the moment at which the expiry was worked out.
    EXPECT_GE (expiry, before + 604800000);
    EXPECT_LE (expiry, juce::Time::currentTimeMillis() + 604800000);
    EXPECT_TRUE (isEngineCpuOnly());

    const auto later = juce::String (juce::Time::currentTimeMillis() + 100000);
    // Numbers are read leniently, so a leading space, a plus sign or trailing letters do no harm.
    // The shape is strict: exactly two fields. A file time that is 1 ms off or an expiry 1 ms in
    // the past ends the setting.
    const std::pair<juce::String, bool> cases[] = {
        { "1700000000000|" + later, true },
        { " +1700000000000|" + later + "junk", true },
        { "1700000000000", false },
        { "1700000000000|" + later + "|1", false },
        { "1700000000001|" + later, false },
        { "1700000000000|" + juce::String (juce::Time::currentTimeMillis() - 1), false },
        { "|" + later, false },
        { "", false },
    };
    for (const auto& [value, holds] : cases)
    {
        settings.setValue ("engineCpuOnly", value);
        EXPECT_EQ (isEngineCpuOnly(), holds) << value;
    }

    // Starts from a value that holds, with its expiry still ahead, so the changed file time alone
    // must end it.
    settings.setValue ("engineCpuOnly", "1700000000000|" + later);
    engine.setLastModificationTime (juce::Time (1700000005000));
    EXPECT_FALSE (isEngineCpuOnly()) << "a new engine file ends the setting";
    settings.removeValue ("engineCpuOnly");
}

// Keys match exactly, including case: "Read" is not "read". An empty or unknown key falls back to
// "Starting", so a stage without a text here still shows something.
TEST (StageText, NamesEachEngineStageAndStartsOtherwise)
{
    const std::pair<const char*, const char*> cases[] = {
        { "read", "Reading the audio" },
        { "load", "Loading" },
        { "separate", "Separating the parts" },
        { "dereverb", "Removing reverb" },
        { "write", "Saving" },
        { "start", "Starting" },
        { "", "Starting" },
        { "Read", "Starting" },
        { "measure", "Starting" },
    };
    for (const auto& [key, text] : cases)
        EXPECT_EQ (stageText (key), juce::String (text)) << key;
}

TEST_F (AnalysisJobTest, TheRealEnginesErrorEventEndsTheJobWithoutRetry)
{
    // Each input the engine rejects ends in its own error event; an engine message never retries.
    // No models are installed in the test's own data folder.
    home.env.set ("CORVANE_ENGINE", CORVANE_REAL_ENGINE_PATH);
    // The first input is long enough and gets as far as the absent models. The last is 441 frames,
    // 10 ms at 44100 Hz. Each message is just the start of the engine's text.
    const std::pair<int, const char*> cases[] = {
        { 44100, "the model file " },
        { 0, "can't open " }, // no source.wav
        { 441, "the audio is too short" },
    };
    for (const auto& [sourceFrames, message] : cases)
    {
        SCOPED_TRACE (message);
        // Deleted first even when a new file follows, because writeSourceWav would append to the
        // old one.
        folder.getChildFile ("source.wav").deleteFile();
        if (sourceFrames > 0)
            writeSourceWav (folder.getChildFile ("source.wav"), 44100.0, sourceFrames);

        const auto r = runJob();
        EXPECT_EQ (r.error.text(), stoppedText);
        EXPECT_FALSE (r.cancelled);
        // The absence of this log is the sign that no second run was made, as calls.txt is the
        // fake engine's record.
        EXPECT_FALSE (folder.getChildFile ("engine.first.log").exists());
        EXPECT_FALSE (folder.getChildFile ("meta.json").exists());
        const auto log = folder.getChildFile ("engine.log").loadFileAsString();
        EXPECT_TRUE (log.contains ("{\"event\": \"progress\", \"stage\": \"read\", \"fraction\": 0.0000, \"overall\": 0.0000}\r\n")) << log;
        EXPECT_TRUE (log.contains ("{\"event\": \"error\", \"message\": \"" + juce::String (message))) << log;
        EXPECT_EQ (job->stage(), "read");
        EXPECT_LE (job->displayProgress(), 0.995f);
    }
}

namespace
{
/** Makes a stereo recording of `seconds` with sox: a tone on each side. */
juce::File makeRecording (const juce::File& file, double seconds)
{
    juce::ChildProcess sox;
    // -D turns dithering off and -n means no input file. Each sine fills one channel. At -6 dB the
    // peak is about 0.5 and the RMS about 0.35, well above the 0.1 the test asks for later.
    const juce::StringArray args{ "sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", file.getFullPathName(),
                                  "synth", juce::String (seconds), "sine", "440", "sine", "1250", "gain", "-6" };
    EXPECT_TRUE (sox.start (args)) << args.joinIntoString (" ");
    // Reads the output to its end before waiting; otherwise sox could block on a full pipe and not
    // finish.
    const auto output = sox.readAllProcessOutput();
    sox.waitForProcessToFinish (30000);
    EXPECT_EQ (sox.getExitCode(), 0u) << args.joinIntoString (" ") << output;
    return file;
}

// Returns 0 for an empty vector, as the divisor is at least 1.
double rms (const std::vector<float>& x)
{
    double sum = 0.0;
    for (const float v : x)
        sum += static_cast<double> (v) * v;
    return std::sqrt (sum / static_cast<double> (std::max<size_t> (x.size(), 1)));
}

// Normalised product at zero shift: 1 for signals of the same shape whatever their gain, -1 for
// inverted ones. For {1, 1} against {2, 2} it is 4 / (2 * 1 * 2) = 1. `b` must be at least as long
// as `a`. The tiny term turns silence into 0 instead of a division by zero.
double correlation (const std::vector<float>& a, const std::vector<float>& b)
{
    double ab = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        ab += static_cast<double> (a[i]) * b[i];
    return ab / (static_cast<double> (a.size()) * rms (a) * rms (b) + 1e-30);
}
} // namespace

TEST_F (AnalysisJobTest, ARealRecordingRunsTheRealEngineAndOpensAsAPlayableSource)
{
    home.env.set ("CORVANE_ENGINE", CORVANE_REAL_ENGINE_PATH);
    // Must follow the engine path, because the setting is tied to the engine file and nothing is
    // stored without one.
    setEngineCpuOnly(); // the job asks the engine for the CPU
    ASSERT_TRUE (isEngineCpuOnly());
    rev::testing::installTinyEngineModels (home.machineData());

    const auto recording = makeRecording (work / "take.wav", 2.5);
    // 2.5 s at 44100 Hz.
    const std::int64_t frames = 110250;
    // Replaces the fixture's folder, so the source.wav used here comes from the recording and not
    // from the silent file of SetUp.
    folder = makeAnalysisFolder ("Take 1", work.get());
    juce::String error;
    const auto prepared = prepareSourceWav (recording, folder, nullptr);
    ASSERT_TRUE (prepared.hasValue()) << prepared.error();

    // Vocals and drums at the lowest strength.
    const AnalysisOptions request{ false, 0, 0b11, 0 };
    job = makeJob (request);
    std::vector<float> reported, shown;
    job->start();
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                if (result.has_value())
                                    return true;
                                // Both figures are taken in the same pass, so the two lists have
                                // equal length and one index serves both below.
                                reported.push_back (job->overallFraction());
                                shown.push_back (job->displayProgress());
                                return false; },
                            60000));

    ASSERT_TRUE (result->succeeded) << result->error.text() << folder.getChildFile ("engine.log").loadFileAsString();
    EXPECT_TRUE (result->error.isEmpty());
    EXPECT_FALSE (result->cancelled);
    EXPECT_GT (result->seconds, 0.0);
    EXPECT_EQ (job->displayProgress(), 1.0f);

    // Before the result the figures only move forward and stay short of the end, except for the
    // final 1 the job sets on success just before it posts the result.
    ASSERT_FALSE (reported.empty());
    float highestBeforeEnd = 0.0f;
    for (size_t i = 0; i < reported.size(); ++i)
    {
        for (const auto* figures : { &reported, &shown })
        {
            const float v = (*figures)[i];
            EXPECT_TRUE (v <= JobProgress::highestEngineFraction || v == 1.0f) << i << ": " << v;
            if (i > 0)
            {
                EXPECT_GE (v, (*figures)[i - 1]) << i;
            }
        }
        // Skips the final 1. As the figures don't fall, the last one kept is also the highest the
        // engine reached.
        if (reported[i] < 1.0f)
            highestBeforeEnd = reported[i];
    }
    EXPECT_GT (highestBeforeEnd, 0.5f) << "the engine's progress was followed while it ran";

    EXPECT_TRUE (folder.getChildFile ("meta.json").existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("engine.first.log").exists()) << "no retry";
    const auto log = folder.getChildFile ("engine.log").loadFileAsString();
    EXPECT_TRUE (log.contains ("\"stage\": \"dereverb\"")) << log;
    EXPECT_TRUE (log.contains ("{\"event\": \"done\", \"stems\": [\"vocals\", \"drums\"]")) << log;
    EXPECT_FALSE (log.contains ("\"event\": \"error\"")) << log;

    const auto opened = StemSource::open (folder);
    ASSERT_TRUE (opened) << opened.error();
    const auto& source = opened.value();
    EXPECT_TRUE (source->isProcessed());
    EXPECT_EQ (source->sampleRate(), 44100.0);
    EXPECT_EQ (source->lengthInSamples(), frames);
    EXPECT_EQ (source->partCount(), 2);
    EXPECT_EQ (source->strength(), 0);
    ASSERT_NE (source->original(), nullptr);
    EXPECT_EQ (source->original()->lengthInSamples, frames);

    const int count = 4096;
    // Reads from the middle: frames 55125 to 59220 of 110250, far from both ends.
    const std::int64_t start = frames / 2;
    std::vector<float> originalLeft (count), originalRight (count), left (count), right (count);
    source->readOriginal (start, count, originalLeft.data(), originalRight.data());
    EXPECT_GT (rms (originalLeft), 0.1);
    EXPECT_GT (rms (originalRight), 0.1);

    for (int part = 0; part < kPartCount; ++part)
    {
        SCOPED_TRACE (part);
        // Parts 0 and 1 are the two bits set in the request's mask.
        const bool asked = part < 2;
        EXPECT_EQ (source->isPresent (part), asked);
        if (!asked)
            continue;
        const auto& dry = source->partReaders (part).dry;
        ASSERT_NE (dry, nullptr);
        EXPECT_EQ (dry->lengthInSamples, frames);
        EXPECT_EQ (dry->sampleRate, 44100.0);

        source->readPart (part, StemSource::PartSignal::dry, start, count, left.data(), right.data());
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE (std::isfinite (left[static_cast<size_t> (i)]) && std::isfinite (right[static_cast<size_t> (i)])) << i;
        EXPECT_GT (rms (left), 0.01);
        EXPECT_GT (rms (right), 0.01);
        // Pass-through models keep each part in step with the recording.
        EXPECT_GT (correlation (left, originalLeft), 0.99);
        // A shift shows up here: the 1250 Hz tone repeats every 35.28 samples, so being one sample
        // late gives about cos(2 * pi / 35.28) = 0.984, below the limit.
        EXPECT_GT (correlation (right, originalRight), 0.99);
    }
    SettingsFile::instance().removeValue ("engineCpuOnly");
}

TEST_F (AnalysisJobTest, TheWatchdogStopsTheRetryItselfOnceItFallsSilent)
{
    behave ("device", "hang");
    job = makeJob();
    job->start();
    // Needs both conditions: the second call shows that the retry has started, since the stage
    // alone could still be the first run's.
    ASSERT_TRUE (pumpUntil ([this]
                            { return calls().size() == 2 && job->stage() == "load"; }));
    ASSERT_TRUE (pumpUntil ([this]
                            {
                                job->checkStalled (0.2);
                                return result.has_value(); }));
    EXPECT_EQ (result->error.text(), "Processing stopped responding. (error 110)");
    EXPECT_EQ (result->error.code(), ErrorCode::engineStalled);
    EXPECT_EQ (calls().size(), 2);
    // The retry was made but did not succeed, so later jobs must still try the device first.
    EXPECT_FALSE (isEngineCpuOnly());
}
