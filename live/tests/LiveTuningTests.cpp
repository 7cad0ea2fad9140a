/*
 * Tests how the live network's thread count is picked, stored and reused: first the plain choice
 * from measured medians, then the text file that holds it, then a de-reverb that measures or
 * applies it after prepare. The tests that touch the profile file or the model share one path for
 * each, so they put both into the state they need before they start. Tuning can go on after
 * prepare returns, so the outcome is polled from health().
 */
#include "core/settings/DataFolders.h"
#include "live/RealtimeDereverb.h"
#include "live/RealtimeProfile.h"
#include "live/RealtimeRuntime.h"
#include "live/tests/LiveTestModels.h"
#include "native/src/model/ModelContainer.h"
#include "native/src/model/ModelLocation.h"
#include "platform/files/InterProcessFileLock.h"
#include "testing/Waits.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace rev
{
namespace
{
// Returns without failing when the time runs out; the caller's check of the outcome then reports
// it. A wait after a second prepare means something only if that prepare has put the outcome back
// to 0 before it returns.
void waitForTuning (const RealtimeDereverb& dereverb)
{
    for (int i = 0; i < rev::testing::realWorkTimeoutMs && dereverb.health().tuningOutcome == 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

// Must equal the fingerprint the de-reverb works out for a model of the default framing: the tests
// store profiles under it and expect them to be applied, and a different one leads to a new
// measurement.
juce::String defaultFingerprint()
{
    return realtimeFingerprint (realtimeTuningKey (1024, 4, 4096), 1024);
}
} // namespace

TEST (LiveTuning, ChoosesTheSmallestCountUnlessALargerOneIsClearlyFaster)
{
    struct Case
    {
        std::vector<double> medians;
        int chosen;
    };
    const std::vector<int> candidates{ 2, 3, 4, 6 };
    // The medians may cover just the first candidates. A larger count has to win by a margin: 0.97
    // against 1.00 keeps 2 threads, 0.95 moves to 3, and 1.09 against 1.12 is too little to go
    // from 4 to 6. No medians give 0.
    const Case cases[] = { { { 2.00, 1.95, 1.20 }, 4 }, { { 1.00, 0.97 }, 2 }, { { 1.00, 0.95 }, 3 }, { { 1.84, 1.31, 1.12, 1.09 }, 4 }, { { 3.0 }, 2 }, { {}, 0 } };
    for (const auto& c : cases)
        EXPECT_EQ (chooseThreadCount (candidates, c.medians), c.chosen);

    // An even number of values gives the upper of the two middle ones, not their mean: 1, 2, 3, 4
    // gives 3.
    EXPECT_DOUBLE_EQ (medianHopMs ({ 3.0, 1.0, 2.0, 4.0 }), 3.0);
    EXPECT_DOUBLE_EQ (medianHopMs ({ 5.0, 1.0, 2.0 }), 2.0);
    EXPECT_EQ (measuredEntry (3, 1.305), "3:1.31");
    EXPECT_EQ (measuredEntry (2, 1.8), "2:1.80");

    // From 4 cores on, the largest candidate is two below the core count, up to 6: 7 cores end at
    // 5, while 8 and 32 both end at 6 and leave 5 out.
    const std::pair<int, std::vector<int>> table[] = { { 1, { 1 } }, { 2, { 2 } }, { 4, { 2 } }, { 5, { 2, 3 } }, { 6, { 2, 3, 4 } }, { 7, { 2, 3, 4, 5 } }, { 8, { 2, 3, 4, 6 } }, { 32, { 2, 3, 4, 6 } } };
    for (const auto& [cores, wanted] : table)
        EXPECT_EQ (candidateThreadCountsFor (cores), wanted) << cores << " cores";
}

TEST (LiveTuning, TheProfileRoundTripsAndADamagedOneIsNotUsed)
{
    RealtimeProfile profile;
    profile.fingerprint = defaultFingerprint();
    profile.threads = 4;
    profile.measured = "2:1.84,3:1.31,4:1.12,6:1.09";
    ASSERT_TRUE (profile.write());
    const auto bytes = RealtimeProfile::file().loadFileAsString();
    // Compares the exact text, so the order of the keys and the CRLF line ends are part of the
    // format.
    EXPECT_EQ (bytes, "corvane-rt-profile 1\r\nfingerprint=" + defaultFingerprint() + "\r\nthreads=4\r\nmeasured=2:1.84,3:1.31,4:1.12,6:1.09\r\n");
    RealtimeProfile back;
    ASSERT_TRUE (back.read());
    EXPECT_EQ (back.fingerprint, profile.fingerprint);
    EXPECT_EQ (back.threads, 4);
    EXPECT_EQ (back.measured, profile.measured);
    EXPECT_EQ (defaultFingerprint().upToFirstOccurrenceOf ("|", false, false), "corvane-rt-profile 1");
    EXPECT_EQ (juce::StringArray::fromTokens (defaultFingerprint(), "|", {}).size(), 8);
    EXPECT_TRUE (defaultFingerprint().contains ("|rt 1024/8192|1024|"));

    struct Case
    {
        const char* label;
        juce::String text;
        bool isUsable;
    };
    // A usable text needs the right first line, a fingerprint that isn't empty and a thread count
    // in range, where 0 and 17 are both outside. Unix and old Mac line ends, and a count written
    // as " +3", are accepted.
    const Case cases[] = {
        { "LF line ends", "corvane-rt-profile 1\nfingerprint=x\nthreads=3\n", true },
        { "CR line ends", "corvane-rt-profile 1\rfingerprint=x\rthreads= +3\r", true },
        { "a later key wins", "corvane-rt-profile 1\nthreads=9\nfingerprint=x\nthreads=2\n", true },
        { "another format", "corvane-rt-profile 2\nfingerprint=x\nthreads=3\n", false },
        { "two lines", "corvane-rt-profile 1\nfingerprint=x=y\n", false },
        { "no threads", "corvane-rt-profile 1\nfingerprint=x\nthreads=none\n", false },
        { "threads 0", "corvane-rt-profile 1\nfingerprint=x\nthreads=0\n", false },
        { "threads 17", "corvane-rt-profile 1\nfingerprint=x\nthreads=17\n", false },
        { "no fingerprint", "corvane-rt-profile 1\nfingerprint=\nthreads=3\n", false },
        { "binary junk", juce::String ("\x01\x02garbage"), false },
    };
    for (const auto& c : cases)
    {
        RealtimeProfile parsed;
        EXPECT_EQ (parsed.parse (c.text), c.isUsable) << c.label;
    }

    // The first three lines are the ones accepted above, so it is the 5000 extra characters that
    // make read refuse the file.
    ASSERT_TRUE (RealtimeProfile::file().replaceWithText ("corvane-rt-profile 1\nfingerprint=x\nthreads=3\n" + juce::String::repeatedString ("z", 5000)));
    EXPECT_FALSE (RealtimeProfile().read()) << "oversized";
    RealtimeProfile::file().deleteFile();
    EXPECT_FALSE (RealtimeProfile().read()) << "missing";
    ASSERT_TRUE (RealtimeProfile::file().createDirectory());
    EXPECT_FALSE (RealtimeProfile().read()) << "a folder";
    EXPECT_FALSE (profile.write()) << "a folder can't be replaced by the profile";
    // A folder left at this path would keep the later tests from writing a profile.
    RealtimeProfile::file().deleteRecursively();
}

// Outcomes met here: 1, a stored profile was applied; 2, a measurement was written; 3, another
// holder of the lock was measuring; 4, no profile is expected, as with a single candidate. 0 means
// that tuning has not ended.
TEST (LiveTuning, AStoredProfileIsAppliedAndAMeasuredOneIsWrittenForTheNextStart)
{
    rvb::LiveModelShape shape;
    shape.layers = 2;
    std::filesystem::create_directories (rvb::modelsFolder());
    rvb::writeModelFile (rvb::liveModelPath(), rvb::makeLiveRandomModel (shape, 3));
    // With no stored profile, the first prepare has to measure.
    RealtimeProfile::file().deleteFile();

    RealtimeDereverb dereverb;
    ASSERT_TRUE (dereverb.loadModel().wasOk());
    dereverb.prepare (44100.0, 512);
    waitForTuning (dereverb);
    const auto measured = dereverb.health();
    const auto candidates = candidateThreadCounts();
    if (candidates.size() < 2)
    {
        EXPECT_EQ (measured.tuningOutcome, 4);
        GTEST_SKIP() << "one candidate thread count on this computer: nothing to measure";
    }
    ASSERT_TRUE (measured.tuningOutcome == 2 || measured.tuningOutcome == 4) << measured.tuningOutcome;
    if (measured.tuningOutcome == 2)
    {
        RealtimeProfile written;
        ASSERT_TRUE (written.read());
        EXPECT_EQ (written.fingerprint, defaultFingerprint());
        EXPECT_EQ (written.threads, measured.threadCount);
        EXPECT_EQ (juce::StringArray::fromTokens (written.measured, ",", {}).size(), static_cast<int> (candidates.size()));
    }

    RealtimeProfile stored;
    stored.fingerprint = defaultFingerprint();
    // In the table above 5 is a candidate on seven cores alone, so on other computers a count of 5
    // shows that the file was applied and not a new measurement.
    stored.threads = 5;
    ASSERT_TRUE (stored.write());
    dereverb.prepare (44100.0, 512);
    waitForTuning (dereverb);
    EXPECT_EQ (dereverb.health().tuningOutcome, 1);
    EXPECT_EQ (dereverb.health().threadCount, 5);

    // Another process (or instance) measuring: this one keeps its count and says so.
    stored.fingerprint = "another computer";
    ASSERT_TRUE (stored.write());
    platform::InterProcessFileLock theirs (appDataFolder().getChildFile ("CorvaneLiveTuning.lock").getFullPathName().toStdString());
    ASSERT_TRUE (theirs.tryEnter());
    dereverb.prepare (44100.0, 512);
    waitForTuning (dereverb);
    EXPECT_EQ (dereverb.health().tuningOutcome, 3);
    EXPECT_EQ (dereverb.health().threadCount, 5);
    theirs.exit();
    dereverb.release();
}

TEST (LiveTuning, StoppingDuringMeasuringEndsWithinTheLimitAndStoresNothing)
{
    rvb::LiveModelShape shape;
    shape.layers = 3;
    std::filesystem::create_directories (rvb::modelsFolder());
    rvb::writeModelFile (rvb::liveModelPath(), rvb::makeLiveRandomModel (shape, 4));
    RealtimeProfile::file().deleteFile();
    RealtimeDereverb dereverb;
    ASSERT_TRUE (dereverb.loadModel().wasOk());
    dereverb.prepare (44100.0, 512);
    // Waits until measuring has begun, or has already ended, so that release meets a running
    // measurement when there is one to interrupt.
    for (int i = 0; i < 2000 && !dereverb.health().isTuning && dereverb.health().tuningOutcome == 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    const auto start = std::chrono::steady_clock::now();
    dereverb.release();
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (4000));
    // A measurement that finished before release may rightly have stored its profile. With another
    // outcome the file deleted at the start must still be missing.
    if (dereverb.health().tuningOutcome != 2)
    {
        EXPECT_FALSE (RealtimeProfile().read());
    }
}
} // namespace rev
