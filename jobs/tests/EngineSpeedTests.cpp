/*
 * Tests the estimate of how long an analysis will take: the stored speed record, the past runs
 * that correct it, and the measurement that fills it. A record is loaded from the engineSpeed
 * setting, turned into seconds by estimateSeconds() and into an argument text by priorFor(), and
 * refined by learnFromRun() from a finished job's meta.json. The later tests run a fake engine:
 * measureIfStale() starts a thread that probes the device and, if that looks fast enough,
 * benchmarks it. Settings and compute information are shared by the whole process, so the fixtures
 * clear them around each test.
 */
#include "core/settings/SettingsFile.h"
#include "core/status/Diagnostics.h"
#include "jobs/AnalysisJob.h"
#include "jobs/EngineSpeed.h"
#include "jobs/tests/JobsTestSupport.h"
#include "testing/Waits.h"

#include <gtest/gtest.h>

#include <thread>

using namespace rev;
using rev::testing::TempFolder;

namespace
{
/** Each test gets an empty cache folder and starts without a stored speed record. */
class EngineSpeedTest : public ::testing::Test
{
protected:
    // The settings object is one for the process, so values left by another test would otherwise
    // be loaded here. The cache folder points at an empty one because a valid record without runs
    // is seeded from whatever analyses lie there.
    void SetUp() override
    {
        settings().setValue ("cacheFolder", cache.get().getFullPathName());
        settings().removeValue ("engineSpeed");
    }

    void TearDown() override
    {
        settings().removeValue ("cacheFolder");
        settings().removeValue ("engineSpeed");
    }

    static SettingsFile& settings() { return SettingsFile::instance(); }

    /** The figures a CUDA probe with productSeconds 0.002 leaves. */
    static EngineSpeedRecord probedCuda()
    {
        // For this kind of device the probe's product time is multiplied by 705 for a separator
        // window and by 229 for a de-reverb window: 0.002 * 705 = 1.41 and 0.002 * 229 = 0.458.
        // Members not set here, such as launch 0.4 and silentMix 0.12, keep their defaults.
        EngineSpeedRecord r;
        r.device = "CUDA0 fp16";
        r.sepPerWindow = 1.41;
        r.derPerWindow = 0.458;
        r.sepLoad = 3.0;
        r.derLoad = 1.0;
        r.resamplePerMinute = 0.3;
        r.writePerPartMinute = 0.05;
        r.measurePerPart = 0.6;
        // Set by hand because the stored text has no such member; loading derives it from the
        // figures.
        r.valid = true;
        r.provisional = true;
        return r;
    }

    /** An analysis folder in the cache whose meta.json has the given text and time. */
    juce::File cachedAnalysis (const juce::String& name, const juce::String& metaText, juce::int64 timeMs)
    {
        // The time is set after the text, since writing would replace it. Seeding takes the newest
        // analyses first and goes by this time, so tests control the order through it.
        auto folder = cache / name;
        folder.createDirectory();
        auto meta = folder.getChildFile ("meta.json");
        meta.replaceWithText (metaText);
        meta.setLastModificationTime (juce::Time (timeMs));
        return folder;
    }

    TempFolder cache;
};

// Default options ask for the whole mix, which counts as six parts.
AnalysisOptions mixAll()
{
    return {};
}

AnalysisOptions singleTrack (int stem = 0)
{
    AnalysisOptions o;
    o.single = true;
    o.stem = stem;
    return o;
}

// The members are audio seconds, sample rate, part count, single flag and actual seconds, in that
// order.
EngineSpeedRun mixRun (double audio, double actual = 10.0)
{
    return { audio, 44100.0, 6, false, actual };
}
} // namespace

TEST_F (EngineSpeedTest, AMissingOrBrokenValueLoadsTheDefaultsAndGivesNoEstimate)
{
    for (const char* stored : { "", "not json", "[1,2]", "{\"sepPerWindow\": " })
    {
        SCOPED_TRACE (stored);
        settings().setValue ("engineSpeed", stored);
        // Made after the setting is changed, because the service takes its record from there.
        EngineSpeed speed;
        const auto r = speed.currentRecord();
        EXPECT_FALSE (r.valid);
        EXPECT_EQ (r.sepChunk, 588800);
        EXPECT_EQ (r.derChunk, 261120);
        EXPECT_EQ (r.sepHop, 441728);
        EXPECT_EQ (r.derHop, 195968);
        EXPECT_DOUBLE_EQ (r.launch, 0.4);
        EXPECT_DOUBLE_EQ (r.silentMix, 0.12);
        EXPECT_DOUBLE_EQ (r.silentSingle, 0.08);
        EXPECT_DOUBLE_EQ (r.sepPerWindow, 0.0);
        EXPECT_TRUE (speed.currentRuns().empty());
        // -1 is the sign for no estimate, and the prior text is empty in the same cases.
        EXPECT_EQ (speed.estimateSeconds (60.0, 44100.0, mixAll()), -1.0);
        EXPECT_TRUE (speed.priorFor (60.0, 44100.0, mixAll()).isEmpty());
    }
}

TEST_F (EngineSpeedTest, MissingMembersTakeTheirLoadDefaults)
{
    // An object that parses is treated differently from broken text: sepChunk is absent here and
    // reads 0 instead of 588800, while the hops, the launch and the silent shares still get their
    // defaults. With a chunk of 0 the record is not valid, although both window times are
    // positive.
    const auto parsed = parseEngineSpeed (R"({"derChunk": 261120, "sepPerWindow": 1.0, "derPerWindow": 0.5,
        "runs": [{"audio": 10, "actual": 3}, {"audio": 0, "actual": 3}, {"audio": 5, "actual": -1}, {"audio": 7, "actual": 2, "parts": 2, "rate": 48000, "single": true}]})");
    EXPECT_EQ (parsed.record.sepChunk, 0) << "a stored object without sepChunk reads 0";
    EXPECT_FALSE (parsed.record.valid);
    EXPECT_EQ (parsed.record.sepHop, 441728);
    EXPECT_EQ (parsed.record.derHop, 195968);
    EXPECT_DOUBLE_EQ (parsed.record.launch, 0.4);
    EXPECT_DOUBLE_EQ (parsed.record.silentMix, 0.12);
    EXPECT_DOUBLE_EQ (parsed.record.silentSingle, 0.08);
    ASSERT_EQ (parsed.runs.size(), 2u) << "runs without a positive audio and actual are dropped";
    EXPECT_EQ (parsed.runs[0].parts, 6);
    EXPECT_DOUBLE_EQ (parsed.runs[0].rate, 44100.0);
    EXPECT_FALSE (parsed.runs[0].single);
    EXPECT_EQ (parsed.runs[1].parts, 2);
    EXPECT_DOUBLE_EQ (parsed.runs[1].rate, 48000.0);
    EXPECT_TRUE (parsed.runs[1].single);

    // Values are not converted between types: the text "588800" and the value true both read as 0,
    // null gives the launch default, and a number is no device name. Only size is adjusted, with
    // 1e300 limited to the largest int.
    const auto wrongTypes = parseEngineSpeed (R"({"sepChunk": "588800", "derChunk": 1e300, "sepPerWindow": true, "launch": null, "device": 5})");
    EXPECT_EQ (wrongTypes.record.sepChunk, 0);
    EXPECT_EQ (wrongTypes.record.derChunk, 2147483647);
    EXPECT_DOUBLE_EQ (wrongTypes.record.sepPerWindow, 0.0);
    EXPECT_DOUBLE_EQ (wrongTypes.record.launch, 0.4);
    EXPECT_TRUE (wrongTypes.record.device.isEmpty());
}

TEST_F (EngineSpeedTest, LongNumbersDeepNestingAndBrokenTextReadSafely)
{
    const std::string fortyDigits = "1234567890123456789012345678901234567890";
    const auto longNumbers = parseEngineSpeed ("{\"sepChunk\": " + fortyDigits + ", \"derChunk\": -" + fortyDigits
                                               + ", \"sepPerWindow\": " + fortyDigits + ", \"derPerWindow\": 0.5, \"launch\": 1e-400, \"silentMix\": 1e400"
                                               + ", \"runs\": [{\"audio\": 10, \"actual\": " + fortyDigits + ", \"parts\": " + fortyDigits + "}]}");
    EXPECT_EQ (longNumbers.record.sepChunk, 2147483647) << "an integer beyond 64 bits is limited like any large number";
    // Written as a difference because 2147483648 doesn't fit an int, so negating it would give a
    // wider type.
    EXPECT_EQ (longNumbers.record.derChunk, -2147483647 - 1);
    EXPECT_DOUBLE_EQ (longNumbers.record.sepPerWindow, 1.2345678901234568e39);
    EXPECT_DOUBLE_EQ (longNumbers.record.launch, 0.0) << "a value below a double's range reads as 0";
    EXPECT_DOUBLE_EQ (longNumbers.record.silentMix, 0.12) << "a value beyond a double's range takes the default";
    ASSERT_EQ (longNumbers.runs.size(), 1u);
    EXPECT_EQ (longNumbers.runs[0].parts, 2147483647);

    // 100000 nested arrays would exhaust the stack of a parser that calls itself for each level
    // without a limit.
    const auto deep = std::string (100000, '[') + std::string (100000, ']');
    // Each text has usable window times ahead of, or around, its error. A parser that kept what it
    // had read so far would give 1 for sepPerWindow, so the 0 expected below shows that the whole
    // text is refused.
    const std::string broken[] = { "{\"sepPerWindow\": 1, \"derPerWindow\": 1, \"deep\": " + deep + "}",
                                   "{\"sepPerWindow\": 1, \"derPerWindow\": 1,}",
                                   "{\"sepPerWindow\": 1, \"derPerWindow\": 1, \"device\": \"unterminated}",
                                   "{\"sepPerWindow\": 1 \"derPerWindow\": 1}",
                                   "{\"sepPerWindow\": 1, \"derPerWindow\": 1, \"launch\": 1..5}",
                                   "\xc3\xbf\xc3\xbe{\"sepPerWindow\": 1, \"derPerWindow\": 1}" };
    for (const auto& text : broken)
    {
        // Cut to 80 characters because the first text holds 200000 brackets.
        SCOPED_TRACE (text.substr (0, 80));
        const auto parsed = parseEngineSpeed (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
        EXPECT_FALSE (parsed.record.valid);
        EXPECT_DOUBLE_EQ (parsed.record.sepPerWindow, 0.0) << "broken text gives the default record";
        EXPECT_EQ (parsed.record.sepChunk, 588800);
        EXPECT_TRUE (parsed.runs.empty());
    }

    // A key given twice reads as its last value.
    EXPECT_DOUBLE_EQ (parseEngineSpeed (R"({"launch": 1.5, "launch": 2.5})").record.launch, 2.5);

    // A finished job's meta.json: a deep one teaches nothing, a 40-digit part count is limited.
    TempFolder job;
    EngineSpeed speed;
    speed.setState (probedCuda(), {});
    // If this text were read, its silent share of 50 / 100 would move silentMix from 0.12 to 0.4 *
    // 0.5 + 0.6 * 0.12 = 0.272, and a run of 30 s would be added. Neither happens.
    job.get().getChildFile ("meta.json").replaceWithText (R"({"timing": {"audioSeconds": 30, "dereverbWindows": 100, "silentWindows": 50, "x": )" + deep + "}}");
    speed.learnFromRun (job.get(), 20.0);
    EXPECT_TRUE (speed.currentRuns().empty());
    EXPECT_DOUBLE_EQ (speed.currentRecord().silentMix, 0.12);
    // Without window counts this job teaches no share, but its audio length and the 20 s passed in
    // are enough for a run.
    job.get().getChildFile ("meta.json").replaceWithText ("{\"timing\": {\"audioSeconds\": 30, \"parts\": " + fortyDigits + "}}");
    speed.learnFromRun (job.get(), 20.0);
    const auto runs = speed.currentRuns();
    ASSERT_EQ (runs.size(), 1u);
    EXPECT_EQ (runs[0].parts, 2147483647);
}

TEST_F (EngineSpeedTest, FiguresInScientificNotationSurviveSaveAndLoad)
{
    // Very small and very large figures are likely to be written with an exponent, which the
    // reader must accept. The tolerances are about 1e-14 of each value or finer, so a loss of
    // digits would show; 0 has to come back exactly.
    EngineSpeedRecord r = probedCuda();
    r.sepWarmup = 1.5e-7;
    r.derLoad = 3.25e8;
    r.resamplePerMinute = 0.0;
    settings().setValue ("engineSpeed", engineSpeedText (r, { { 1.0e-6, 44100.0, 1, true, 2.0e7 } }));
    const auto back = parseEngineSpeed (settings().getValue ("engineSpeed"));
    EXPECT_NEAR (back.record.sepWarmup, 1.5e-7, 1e-21);
    EXPECT_NEAR (back.record.derLoad, 3.25e8, 1e-6);
    EXPECT_EQ (back.record.resamplePerMinute, 0.0);
    ASSERT_EQ (back.runs.size(), 1u);
    EXPECT_NEAR (back.runs[0].audio, 1.0e-6, 1e-20);
    EXPECT_NEAR (back.runs[0].actual, 2.0e7, 1e-7);
}

TEST_F (EngineSpeedTest, SaveThenLoadGivesTheSameFiguresAndRunsAndTheCensusCanReadIt)
{
    EngineSpeedRecord r = probedCuda();
    r.stamp = "/opt/engine/corvane_engine|1700000000123";
    // Quotes and a letter outside ASCII must be escaped on saving and come back unchanged, both
    // here and in the Python check below.
    r.adapter = juce::String::fromUTF8 ("GeForce \"RTX\" 4090 \xc3\xa9");
    r.sepWarmup = 0.123456789012345;
    r.derWarmup = 1.0 / 3.0;
    r.sepSustain = 1.25;
    r.derSustain = 0.75;
    r.silentMix = 0.2;
    r.launch = 2.5;
    std::vector<EngineSpeedRun> runs{ { 12.5, 48000.0, 3, true, 9.75 }, { 200.0, 44100.0, 6, false, 130.0 } };
    {
        EngineSpeed speed;
        speed.setState (r, runs);
        speed.save();
    }
    const auto text = settings().getValue ("engineSpeed");
    // The value stays on one line, and valid is left out because loading works it out again.
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_FALSE (text.contains ("valid"));

    EngineSpeed loaded;
    const auto back = loaded.currentRecord();
    EXPECT_EQ (back.stamp, r.stamp);
    EXPECT_EQ (back.device, r.device);
    EXPECT_EQ (back.adapter, r.adapter);
    EXPECT_EQ (back.sepChunk, r.sepChunk);
    EXPECT_EQ (back.derHop, r.derHop);
    EXPECT_NEAR (back.sepWarmup, r.sepWarmup, 1e-15);
    EXPECT_NEAR (back.derWarmup, r.derWarmup, 1e-15);
    EXPECT_DOUBLE_EQ (back.sepPerWindow, 1.41);
    EXPECT_DOUBLE_EQ (back.derPerWindow, 0.458);
    EXPECT_DOUBLE_EQ (back.sepSustain, 1.25);
    EXPECT_DOUBLE_EQ (back.launch, 2.5);
    EXPECT_DOUBLE_EQ (back.silentMix, 0.2);
    EXPECT_TRUE (back.provisional);
    EXPECT_TRUE (back.valid) << "valid is derived at load";
    const auto backRuns = loaded.currentRuns();
    ASSERT_EQ (backRuns.size(), 2u);
    EXPECT_DOUBLE_EQ (backRuns[0].audio, 12.5);
    EXPECT_DOUBLE_EQ (backRuns[0].rate, 48000.0);
    EXPECT_EQ (backRuns[0].parts, 3);
    EXPECT_TRUE (backRuns[0].single);
    EXPECT_DOUBLE_EQ (backRuns[1].actual, 130.0);

    // Another program (the census, a support script) reads the same value with an ordinary parser.
    TempFolder scratch;
    const auto file = scratch / "speed.json";
    ASSERT_TRUE (file.replaceWithText (text));
    juce::ChildProcess python;
    // The script prints the member names in the order of the text, then the adapter, then the
    // second run's part count. The exact list below means that a renamed, added or moved member
    // fails this test.
    ASSERT_TRUE (python.start (juce::StringArray{ "python3", "-c",
                                                  "import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8'));"
                                                  "print(','.join(d.keys())); print(d['adapter']); print(d['runs'][1]['parts'])",
                                                  file.getFullPathName() }));
    const auto out = juce::StringArray::fromLines (python.readAllProcessOutput().trim());
    ASSERT_EQ (out.size(), 3) << out.joinIntoString ("\n");
    EXPECT_EQ (out[0], "stamp,device,adapter,sepChunk,sepHop,derChunk,derHop,sepLoad,sepWarmup,derWarmup,sepPerWindow,derLoad,"
                       "derPerWindow,resamplePerMinute,writePerPartMinute,measurePerPart,launch,silentMix,silentSingle,"
                       "sepSustain,derSustain,provisional,runs");
    EXPECT_EQ (out[1], r.adapter);
    EXPECT_EQ (out[2], "6");
}

TEST_F (EngineSpeedTest, PruningKeepsTheNewestSixRunsOfEachClass)
{
    // The eight mix runs have actual times 10 to 17, oldest first. With the single run put in at
    // index 3 and the long mix at the end there are ten, and two have to go.
    std::vector<EngineSpeedRun> runs;
    for (int i = 0; i < 8; ++i)
        runs.push_back (mixRun (60.0, 10.0 + i));                    // class 4
    runs.insert (runs.begin() + 3, { 10.0, 44100.0, 1, true, 1.0 }); // class 0
    runs.push_back ({ 200.0, 44100.0, 6, false, 99.0 });             // class 5

    // The class comes from the length, below 30 s, from 30 s and from 120 s, with 3 added for a
    // mix. Thus 10 s single is 0, 60 s mix is 4 and 200 s mix is 5; the two checks after these
    // show that 30 and 120 belong to the longer class.
    EXPECT_EQ (EngineSpeed::runClass (runs[3]), 0);
    EXPECT_EQ (EngineSpeed::runClass (runs.back()), 5);
    EXPECT_EQ (EngineSpeed::runClass ({ 30.0, 44100.0, 1, true, 1.0 }), 1);
    EXPECT_EQ (EngineSpeed::runClass ({ 120.0, 44100.0, 1, true, 1.0 }), 2);

    EngineSpeed speed;
    speed.setState (probedCuda(), runs);
    speed.pruneRuns();
    const auto kept = speed.currentRuns();
    // What remains is 12, 1, 13, 14, 15, 16, 17, 99: the single run moves from index 3 to 1
    // because two runs ahead of it are gone, and 17 lands at index 6.
    ASSERT_EQ (kept.size(), 8u);
    EXPECT_DOUBLE_EQ (kept[0].actual, 12.0) << "the two oldest 60 s mix runs went";
    EXPECT_DOUBLE_EQ (kept[1].actual, 1.0) << "other classes are untouched and keep their place";
    EXPECT_DOUBLE_EQ (kept[6].actual, 17.0);
    EXPECT_DOUBLE_EQ (kept[7].actual, 99.0);
}

TEST_F (EngineSpeedTest, AValidRecordSeedsItsRunsFromTheNewestAnalysesInTheCache)
{
    // 50 analyses, one minute apart; the folder names run against their times.
    for (int i = 0; i < 50; ++i)
    {
        // Two lengths and two modes give four of the six classes: 0 and 2 for the single tracks, 3
        // and 5 for the mixes. Classes 1 and 4 stay empty.
        const double audio = i % 2 == 0 ? 20.0 : 200.0;
        const juce::String mode = i % 3 == 0 ? "single" : "mix";
        juce::String timing = "{\"seconds\": " + juce::String (5 + i) + ", \"audioSeconds\": " + juce::String (audio) + ", \"parts\": 2}";
        // The newest analysis has more parts than an engine run can have, and its own seconds, so
        // that it can be told apart at the end of the list.
        if (i == 49)
            timing = R"({"seconds": 12.5, "audioSeconds": 20, "parts": 9})";
        cachedAnalysis ("A" + juce::String (99 - i), "{\"sampleRate\": 48000, \"mode\": \"" + mode + "\", \"timing\": " + timing + "}",
                        1700000000000 + i * 60000);
    }
    // These three are newer than the fifty but unusable, and must not use up places among the
    // newest 36. If they did, analyses 17 to 49 would remain, with only five runs of class 2, and
    // the sum below would be 23 and not 24.
    cachedAnalysis ("no timing", R"({"mode": "mix"})", 1800000000000);
    cachedAnalysis ("zero seconds", R"({"timing": {"seconds": 0, "audioSeconds": 20}})", 1800000000000);
    cachedAnalysis ("broken", "{", 1800000000000);
    (cache / "not a folder.json").replaceWithText (R"({"timing": {"seconds": 3, "audioSeconds": 3}})");

    // A valid record with no runs is what triggers the seeding when the service loads it.
    settings().setValue ("engineSpeed", engineSpeedText (probedCuda(), {}));
    EngineSpeed speed;
    const auto runs = speed.currentRuns();
    ASSERT_FALSE (runs.empty());
    std::array<int, 6> perClass{};
    for (const auto& run : runs)
        ++perClass[static_cast<size_t> (EngineSpeed::runClass (run))];
    for (int c : perClass)
        EXPECT_LE (c, 6);
    EXPECT_EQ (perClass[0] + perClass[2] + perClass[3] + perClass[5], 24) << "each of the four classes holds its newest six";

    // Runs are kept oldest first, so the last one comes from analysis 49.
    const auto& newest = runs.back();
    EXPECT_EQ (newest.parts, 6) << "parts above 6 seed 6";
    EXPECT_DOUBLE_EQ (newest.actual, 12.8) << "the engine's seconds plus the launch";
    EXPECT_DOUBLE_EQ (newest.rate, 48000.0);
    // Analysis i took 5 + i seconds, and 0.3 is added as in the step from 12.5 to 12.8. Analysis
    // 14 therefore gives 19.3, the lowest value allowed, and an older one would fall below it.
    for (const auto& run : runs)
        EXPECT_TRUE (run.actual >= 5.3 + 14.0 || run.actual == 12.8) << "only the newest 36 analyses (times 14 to 49) are seeded";

    // A list that holds a run is never seeded.
    speed.setState (probedCuda(), { mixRun (60.0) });
    speed.seedRunsFromCache();
    EXPECT_EQ (speed.currentRuns().size(), 1u);
}

TEST_F (EngineSpeedTest, EstimatesFollowTheWorkedExamples)
{
    EngineSpeed speed;
    speed.setState (probedCuda(), {});

    // One window covers the chunk and each further one a hop. 180 s are 7938000 samples: less the
    // chunk of 588800 that leaves 7349200, or 16.6 hops, rounded up to 17, plus the first window
    // makes 18. Windows are counted at 44100 samples per second even for a file at 48000.
    EXPECT_EQ (EngineSpeed::windows (180 * 44100, 588800, 441728), 18);
    EXPECT_EQ (EngineSpeed::windows (180 * 44100, 261120, 195968), 41);
    EXPECT_EQ (EngineSpeed::windows (30 * 44100, 261120, 195968), 7);
    // Exactly one chunk is one window. No samples, or a chunk of 0, give 0 and no division
    // problem.
    EXPECT_EQ (EngineSpeed::windows (261120, 261120, 195968), 1);
    EXPECT_EQ (EngineSpeed::windows (0, 261120, 195968), 0);
    EXPECT_EQ (EngineSpeed::windows (100, 0, 195968), 0);

    // The parts of this sum are 18 * 1.41 = 25.38 for separation, (0.458 * 0.88 + 0.12 * 0.003) *
    // 41 * 6 = 99.2364 for the de-reverb, where 12 % of the windows count as silent at 0.003 s,
    // and 8.3 for loading, launching, writing and other fixed costs. Together they make 132.9164.
    EXPECT_NEAR (speed.estimateSeconds (180.0, 48000.0, mixAll()), 132.9164, 1e-9);
    // Here write joins resampling and writing for 3 minutes: 0.3 * 3 + 0.05 * 3 = 1.05. The 44100
    // file further down needs no resampling, so its half minute gives 0.05 * 0.5 = 0.025.
    EXPECT_EQ (speed.priorFor (180.0, 48000.0, mixAll()),
               "sep=1.4100,der=0.4580,silent=0.003,sepload=3.0000,derload=1.0000,measure=0.6000,write=1.0500,silentfrac=0.1200");
    // A single track skips the separator, so the estimate has no separation time: (0.458 * 0.92 +
    // 0.08 * 0.003) * 7 = 2.9512 for the de-reverb and 2.04 for the rest. The prior text still
    // states the separator's figures.
    EXPECT_NEAR (speed.estimateSeconds (30.0, 44100.0, singleTrack()), 4.9912, 1e-9);
    EXPECT_EQ (speed.priorFor (30.0, 44100.0, singleTrack()),
               "sep=1.4100,der=0.4580,silent=0.003,sepload=3.0000,derload=1.0000,measure=0.6000,write=0.0250,silentfrac=0.0800");

    EXPECT_EQ (speed.estimateSeconds (0.0, 44100.0, mixAll()), -1.0);
    EXPECT_TRUE (speed.priorFor (0.0, 44100.0, mixAll()).isEmpty());

    // A CPU device pays writing and measuring once per part; a Metal device's unlearned windows are slower.
    auto cpu = probedCuda();
    cpu.device = "CPU fp32";
    speed.setState (cpu, {});
    // One part costs 0.05 * 3 + 0.6 = 0.75 s to write and measure. The first estimate holds that
    // once, and the CPU adds it for the five other parts.
    EXPECT_NEAR (speed.estimateSeconds (180.0, 48000.0, mixAll()), 132.9164 + 0.75 * 5, 1e-9);

    auto metal = probedCuda();
    metal.device = "MTL0 fp16";
    speed.setState (metal, {});
    // Separator windows count 1.2 times and de-reverb windows 2.1 times while no factor has been
    // learned; the silent windows' 0.003 s are not raised.
    const double metalExpected = 3.55 + 3.0 + 18 * 1.41 * 1.2 + 1.0 + (0.458 * 2.1 * 0.88 + 0.12 * 0.003) * 41 * 6 + 0.75;
    EXPECT_NEAR (speed.estimateSeconds (180.0, 48000.0, mixAll()), metalExpected, 1e-9);

    // Learned sustain factors replace the Metal allowance.
    metal.sepSustain = 2.0;
    metal.derSustain = 1.5;
    speed.setState (metal, {});
    EXPECT_TRUE (speed.priorFor (180.0, 48000.0, mixAll()).startsWith ("sep=2.8200,der=0.6870,"));
}

TEST_F (EngineSpeedTest, PastRunsCorrectTheEstimateByTheirWeightedRatio)
{
    EngineSpeed speed;
    speed.setState (probedCuda(), {});
    // The estimate without runs serves as the unit, so the runs below can be stated as multiples
    // of it.
    const double raw = speed.estimateSeconds (180.0, 48000.0, mixAll());

    // A run of the same size that took twice as long doubles the estimate. The prior's window
    // times double with it, from 1.41 to 2.82 and from 0.458 to 0.916.
    speed.setState (probedCuda(), { { 180.0, 48000.0, 6, false, 2.0 * raw } });
    EXPECT_NEAR (speed.estimateSeconds (180.0, 48000.0, mixAll()), 2.0 * raw, 1e-9);
    EXPECT_TRUE (speed.priorFor (180.0, 48000.0, mixAll()).startsWith ("sep=2.8200,der=0.9160,"));

    // A run whose raw estimate is not positive is skipped but still counts in the position weights.
    const EngineSpeedRun twice{ 180.0, 48000.0, 6, false, 2.0 * raw };
    const EngineSpeedRun skipped{ 0.0, 48000.0, 6, false, 5.0 };
    const EngineSpeedRun fourTimes{ 180.0, 48000.0, 6, false, 4.0 * raw };
    speed.setState (probedCuda(), { twice, skipped, fourTimes });
    // A run's weight grows with its place, 0.6 + 0.4 * place / count, up to 1 for the newest. The
    // ratios are averaged as logarithms: 2 with weight 0.733 and 4 with weight 1 give about 2.98
    // times the raw estimate. Without counting the skipped run the first weight would be 0.8 and
    // the factor about 2.94.
    const double w1 = 0.6 + 0.4 / 3.0, w3 = 1.0;
    const double expected = raw * std::exp ((w1 * std::log (2.0) + w3 * std::log (4.0)) / (w1 + w3));
    EXPECT_NEAR (speed.estimateSeconds (180.0, 48000.0, mixAll()), expected, 1e-9);

    // A run far from the new job's size hardly moves it.
    speed.setState (probedCuda(), { { 3600.0, 44100.0, 6, false, 10000.0 } });
    EXPECT_NEAR (speed.estimateSeconds (180.0, 48000.0, mixAll()), raw, 1e-6 * raw);
}

TEST_F (EngineSpeedTest, LearningFromAJobUpdatesSharesMeasureTimeAndRuns)
{
    TempFolder job;
    EngineSpeed speed;
    speed.setState (probedCuda(), {});

    // This job's silent share is 20 / 100 = 0.2, and a new sample counts 0.4 against 0.6 for the
    // old value, giving 0.152. Measuring took 3.0 / 6 = 0.5 s per part, averaged with 0.6 to 0.55.
    job.get().getChildFile ("meta.json").replaceWithText (R"({"sampleRate": 48000, "mode": "mix", "timing": {"seconds": 50, "device": "other device",
            "measure": 3.0, "audioSeconds": 120.5, "parts": 6, "separatorWindows": 20, "separate": 100,
            "dereverbWindows": 100, "silentWindows": 20, "dereverb": 80}})");
    speed.learnFromRun (job.get(), 55.0);
    auto r = speed.currentRecord();
    EXPECT_NEAR (r.silentMix, 0.4 * 0.2 + 0.6 * 0.12, 1e-12);
    EXPECT_DOUBLE_EQ (r.silentSingle, 0.08);
    EXPECT_NEAR (r.measurePerPart, 0.5 * 0.5 + 0.5 * 0.6, 1e-12);
    EXPECT_DOUBLE_EQ (r.sepSustain, 0.0) << "another device teaches no sustain";
    auto runs = speed.currentRuns();
    ASSERT_EQ (runs.size(), 1u);
    EXPECT_DOUBLE_EQ (runs[0].audio, 120.5);
    EXPECT_DOUBLE_EQ (runs[0].rate, 48000.0);
    EXPECT_EQ (runs[0].parts, 6);
    EXPECT_FALSE (runs[0].single);
    // The run keeps the time passed to learnFromRun(), not the 50 s that the engine reports about
    // itself.
    EXPECT_DOUBLE_EQ (runs[0].actual, 55.0);
    EXPECT_TRUE (settings().getValue ("engineSpeed").contains ("120.5")) << "learning saves";

    // The same device teaches sustain factors, limited to 0.5 .. 5.
    job.get().getChildFile ("meta.json").replaceWithText (R"({"mode": "single", "timing": {"device": "CUDA0 fp16", "audioSeconds": 10,
            "separatorWindows": 16, "separate": 1000, "dereverbWindows": 30, "silentWindows": 6, "dereverb": 2.0}})");
    speed.learnFromRun (job.get(), 4.0);
    r = speed.currentRecord();
    EXPECT_DOUBLE_EQ (r.sepSustain, 5.0);
    EXPECT_DOUBLE_EQ (r.derSustain, 0.5);
    EXPECT_NEAR (r.silentSingle, 0.4 * 0.2 + 0.6 * 0.08, 1e-12) << "a single job teaches the single share";
    runs = speed.currentRuns();
    ASSERT_EQ (runs.size(), 2u);
    EXPECT_EQ (runs[1].parts, 1) << "a missing part count reads 1";
    EXPECT_TRUE (runs[1].single);
    EXPECT_DOUBLE_EQ (runs[1].rate, 44100.0);

    // A second sustain sample averages with the first.
    job.get().getChildFile ("meta.json").replaceWithText (R"({"timing": {"device": "CUDA0 fp16", "separatorWindows": 20, "separate": 28.2}})");
    speed.learnFromRun (job.get(), 0.5);
    EXPECT_DOUBLE_EQ (speed.currentRecord().sepSustain, 0.5 * 1.0 + 0.5 * 5.0);
    EXPECT_EQ (speed.currentRuns().size(), 2u) << "0.5 s or less, or no audio, adds no run";

    // Seven de-reverb windows, or no timing at all, leave the shares as they were.
    const auto before = speed.currentRecord();
    // Too few windows to learn a share from, yet 3 s of audio and a time of 2 s still add a run.
    // The text without timing adds nothing, so the count goes from 2 to 3.
    job.get().getChildFile ("meta.json").replaceWithText (R"({"timing": {"dereverbWindows": 7, "silentWindows": 7, "audioSeconds": 3}})");
    speed.learnFromRun (job.get(), 2.0);
    job.get().getChildFile ("meta.json").replaceWithText (R"({"mode": "mix"})");
    speed.learnFromRun (job.get(), 2.0);
    EXPECT_DOUBLE_EQ (speed.currentRecord().silentMix, before.silentMix);
    EXPECT_EQ (speed.currentRuns().size(), 3u);
}

TEST_F (EngineSpeedTest, SustainFactorsAreSeededFromTheNewestSixUsableAnalyses)
{
    auto record = probedCuda();
    // Eight analyses on this device; only the newest six count, each pulling the factor halfway.
    for (int i = 0; i < 8; ++i)
    {
        // The two oldest take 100 times the expected 28.2 s, so counting either would spoil the
        // result. The others have factors 1.2 to 1.7.
        const double seconds = i < 2 ? 100.0 * 1.41 * 20 : 1.41 * 20 * (1.0 + 0.1 * i);
        cachedAnalysis ("S" + juce::String (i),
                        "{\"timing\": {\"device\": \"CUDA0 fp16\", \"separatorWindows\": 20, \"separate\": " + juce::String (seconds, 6) + "}}",
                        1700000000000 + i * 1000);
    }
    // This one is the newest but has too few separator windows. It must neither pull the factor up
    // with its 1000 s nor take one of the six places, which would push out the analysis with
    // factor 1.2.
    cachedAnalysis ("few windows", R"({"timing": {"device": "CUDA0 fp16", "separatorWindows": 15, "dereverbWindows": 31, "separate": 1000}})",
                    1800000000000);
    settings().setValue ("engineSpeed", engineSpeedText (record, {}));

    EngineSpeed speed;
    // Goes from old to new: the first sample is taken whole and each later one averaged with the
    // result so far, 1.2, 1.25, 1.325 and on to 1.603125. The order matters, since the newest has
    // half the weight.
    double expected = 0.0;
    for (int i = 2; i < 8; ++i)
        expected = expected > 0.0 ? 0.5 * (1.0 + 0.1 * i) + 0.5 * expected : 1.0 + 0.1 * i;
    EXPECT_NEAR (speed.currentRecord().sepSustain, expected, 1e-9);
    EXPECT_DOUBLE_EQ (speed.currentRecord().derSustain, 0.0);
}

TEST (FormatDuration, GivesTheWordsForAnEstimate)
{
    // The steps grow with the length: 12 s becomes 10, 64 s falls back to a minute while 65 s
    // rises to 1 minute 10, and 3570 s, 59.5 minutes, becomes an hour. Rounding may carry into the
    // next unit, as 57.5 s and 599 s show. The least text is 5 seconds, also for negative values
    // and for no number at all.
    const std::pair<double, const char*> cases[] = {
        { 0.0, "5 seconds" },
        { 12.0, "10 seconds" },
        { 57.5, "1 minute" },
        { 64.0, "1 minute" },
        { 65.0, "1 minute, 10 seconds" },
        { 115.0, "2 minutes" },
        { 599.0, "10 minutes" },
        { 3570.0, "1 hour" },
        { 5400.0, "1 hour, 30 minutes" },
        { 7200.0, "2 hours" },
        { 660.0, "11 minutes" },
        { 3660.0, "1 hour, 1 minute" },
        { -3.0, "5 seconds" },
        { std::nan (""), "5 seconds" },
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ (formatDuration (seconds), text) << seconds;
}

TEST (AnalysisOptionsParts, CountsThePartsOfARequest)
{
    AnalysisOptions mix;
    EXPECT_EQ (mix.partCount(), 6);
    // The mask sets bits 0, 2 and 5, which count, and bits 6 and 7, which don't.
    mix.stems = 0b100101 | 0b11000000;
    EXPECT_EQ (mix.partCount(), 3) << "bits above 5 don't count";
    AnalysisOptions single;
    single.single = true;
    single.stem = 5;
    EXPECT_EQ (single.partCount(), 1);
    // A stem index just past the last part selects nothing.
    single.stem = 6;
    EXPECT_EQ (single.partCount(), 0);
}

namespace
{
/** The speed service against the fake engine, whose speed runs are logged to a calls file. */
class EngineSpeedServiceTest : public EngineSpeedTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes first here and last in TearDown(), so the settings it manages are
        // in place around this one's.
        EngineSpeedTest::SetUp();
        settings().removeValue ("engineCpuOnly");
        env.set ("CORVANE_ENGINE", CORVANE_FAKE_ENGINE_PATH);
        env.set ("CORVANE_FAKE_CALLS", calls.getFullPathName().toStdString());
        // Unset, these leave the fake engine with its built-in answers; a test sets them to choose
        // what a probe or benchmark prints, or to make it hang.
        env.unset ("CORVANE_FAKE_PROBE");
        env.unset ("CORVANE_FAKE_BENCHMARK");
        // Measurements write these values from their own thread, so they are read and cleared
        // under the lock. Clearing them shows that a later value comes from the test itself.
        const juce::ScopedLock hold (diag::computeInfo().lock);
        diag::computeInfo().device = {};
        diag::computeInfo().adapter = {};
    }

    void TearDown() override
    {
        settings().removeValue ("engineCpuOnly");
        EngineSpeedTest::TearDown();
    }

    /** measureIfStale() and the measurement it starts, if any; true when a thread ran. */
    static bool measure (EngineSpeed& speed)
    {
        // Whether a thread was started has to be asked before the wait, since afterwards none is
        // running in either case.
        speed.measureIfStale();
        const bool started = speed.isMeasuring();
        EXPECT_TRUE (speed.waitForMeasurement (rev::testing::realWorkTimeoutMs));
        return started;
    }

    juce::StringArray takeCalls()
    {
        // Each line is one start of the fake engine with its arguments joined by bars. Deleting
        // the file after reading lets the next call see just the newer starts.
        auto lines = juce::StringArray::fromLines (calls.loadFileAsString().trimEnd());
        lines.removeEmptyStrings();
        calls.deleteFile();
        return lines;
    }

    static EngineSpeedRecord measuredRecord (const juce::String& stamp)
    {
        auto r = probedCuda();
        // A benchmarked record with learned sustain factors, the opposite of the provisional one
        // it is built from. Its stamp decides whether the service regards it as current.
        r.stamp = stamp;
        r.provisional = false;
        r.sepSustain = 1.5;
        r.derSustain = 1.25;
        return r;
    }

    rev::testing::ScopedEnvironment env;
    TempFolder scratch;
    // Initialised from scratch, which therefore must be declared before it.
    juce::File calls = scratch / "calls.txt";
};
} // namespace

TEST_F (EngineSpeedServiceTest, WithoutAnEngineNothingIsMeasuredAndThereIsNoEstimate)
{
    env.unset ("CORVANE_ENGINE");
    EngineSpeed speed;
    EXPECT_TRUE (EngineSpeed::engineKey().isEmpty());
    EXPECT_FALSE (measure (speed));
    EXPECT_EQ (speed.estimateSeconds (60.0, 44100.0, mixAll()), -1.0);
}

TEST_F (EngineSpeedServiceTest, AFreshEngineIsProbedThenBenchmarkedAndThenLeftAlone)
{
    EngineSpeed speed;
    const auto key = EngineSpeed::engineKey();
    const juce::File engine (CORVANE_FAKE_ENGINE_PATH);
    // The key joins the path and the modification time in milliseconds, so replacing the program
    // with a newer one makes the stored record stale.
    EXPECT_EQ (key, engine.getFullPathName() + "|" + juce::String (engine.getLastModificationTime().toMilliseconds()));

    ASSERT_TRUE (measure (speed));
    // The probe comes first and leaves a provisional record; the benchmark then replaces it with
    // measured figures.
    EXPECT_EQ (takeCalls(), juce::StringArray ({ "--benchmark|--probe", "--benchmark" }));

    const auto r = speed.currentRecord();
    EXPECT_TRUE (r.valid);
    EXPECT_FALSE (r.provisional);
    EXPECT_EQ (r.stamp, key);
    EXPECT_EQ (r.device, "CPU");
    EXPECT_EQ (r.adapter, "fake cpu");
    EXPECT_EQ (r.sepChunk, 588800);
    EXPECT_EQ (r.derHop, 195968);
    EXPECT_DOUBLE_EQ (r.sepLoad, 1.5);
    EXPECT_DOUBLE_EQ (r.sepWarmup, 0.25);
    EXPECT_DOUBLE_EQ (r.sepPerWindow, 1.2);
    EXPECT_DOUBLE_EQ (r.derLoad, 0.5);
    EXPECT_DOUBLE_EQ (r.derWarmup, 0.125);
    EXPECT_DOUBLE_EQ (r.derPerWindow, 0.4);
    EXPECT_DOUBLE_EQ (r.resamplePerMinute, 0.2);
    EXPECT_DOUBLE_EQ (r.writePerPartMinute, 0.04);
    EXPECT_DOUBLE_EQ (r.measurePerPart, 0.5);
    // The launch is the elapsed time less the seconds the engine reports, kept within 0.1 and 3.
    // The fake reports 100 s, the difference is negative, and 0.1 remains.
    EXPECT_DOUBLE_EQ (r.launch, 0.1) << "the engine's own 100 s exceed the elapsed time";
    EXPECT_DOUBLE_EQ (r.sepSustain, 0.0) << "a benchmark after a probe learns its sustain afresh";
    {
        const juce::ScopedLock hold (diag::computeInfo().lock);
        EXPECT_EQ (diag::computeInfo().device, "CPU");
        EXPECT_EQ (diag::computeInfo().adapter, "fake cpu");
    }
    EXPECT_TRUE (parseEngineSpeed (settings().getValue ("engineSpeed")).record.valid) << "the measurement was saved";
    EXPECT_GT (speed.estimateSeconds (60.0, 44100.0, mixAll()), 0.0);

    EXPECT_FALSE (measure (speed)) << "a measured record with this key is not stale";
    EXPECT_TRUE (takeCalls().isEmpty());

    // The CPU-only state changes the key, and the new measurement runs on the CPU.
    setEngineCpuOnly();
    EXPECT_EQ (EngineSpeed::engineKey(), key + "|cpu");
    ASSERT_TRUE (measure (speed));
    EXPECT_EQ (takeCalls(), juce::StringArray ({ "--benchmark|--probe|--device|cpu", "--benchmark|--device|cpu" }));
    EXPECT_EQ (speed.currentRecord().stamp, key + "|cpu");
}

TEST_F (EngineSpeedServiceTest, AProvisionalRecordIsBenchmarkedOnlyWhileItsDeviceIsFast)
{
    EngineSpeed speed;
    const auto key = EngineSpeed::engineKey();
    auto provisional = probedCuda();
    provisional.stamp = key;
    // A provisional record is benchmarked up to 2.0 s per separator window: 1.5 here qualifies,
    // the 2.5 below doesn't. A matching stamp makes the probe needless in both cases.
    provisional.sepPerWindow = 1.5;
    speed.setState (provisional, {});
    ASSERT_TRUE (measure (speed));
    EXPECT_EQ (takeCalls(), juce::StringArray ({ "--benchmark" })) << "no probe for a matching stamp";
    EXPECT_FALSE (speed.currentRecord().provisional);

    provisional.sepPerWindow = 2.5;
    speed.setState (provisional, {});
    EXPECT_FALSE (measure (speed));
    EXPECT_TRUE (takeCalls().isEmpty());
}

TEST_F (EngineSpeedServiceTest, TheProbeUsesTheFirstLineWithATimedProductAndItsKindsFactors)
{
    // The first line doesn't parse and the second has a product time of 0, so the third is the one
    // to use. The last is good as well, but must be ignored, and the line ending with a carriage
    // return must not disturb the reading.
    env.set ("CORVANE_FAKE_PROBE", "not json\n"
                                   R"({"event": "probe", "device": "Vulkan0", "kind": "vulkan", "productSeconds": 0})"
                                   "\n"
                                   R"({"event": "probe", "device": "Vulkan0", "adapter": "Mesa", "kind": "vulkan", "productSeconds": 0.001})"
                                   "\r\n"
                                   R"({"event": "probe", "device": "Later", "kind": "cuda", "productSeconds": 0.5})");
    env.set ("CORVANE_FAKE_BENCHMARK", "[1, 2]\n{\"event\": \"log\"}"); // no benchmark event: nothing stored
    EngineSpeed speed;
    speed.setState (measuredRecord ("old key"), {});
    speed.save();
    ASSERT_TRUE (measure (speed));
    EXPECT_EQ (takeCalls().size(), 2) << "1.28 s per window is fast enough to benchmark";

    const auto r = speed.currentRecord();
    EXPECT_TRUE (r.valid);
    EXPECT_TRUE (r.provisional);
    EXPECT_EQ (r.stamp, EngineSpeed::engineKey());
    EXPECT_EQ (r.device, "Vulkan0 fp16");
    EXPECT_EQ (r.adapter, "Mesa");
    // The factors for this kind are 1280 and 390: 0.001 * 1280 = 1.28 and 0.001 * 390 = 0.39. They
    // differ from those of the cuda line, so a mix-up of lines or kinds would show.
    EXPECT_NEAR (r.sepPerWindow, 1.28, 1e-12);
    EXPECT_NEAR (r.derPerWindow, 0.39, 1e-12);
    EXPECT_DOUBLE_EQ (r.sepLoad, 3.0);
    EXPECT_DOUBLE_EQ (r.derLoad, 1.0);
    EXPECT_DOUBLE_EQ (r.resamplePerMinute, 0.3);
    EXPECT_DOUBLE_EQ (r.writePerPartMinute, 0.05);
    EXPECT_DOUBLE_EQ (r.measurePerPart, 0.6);
    EXPECT_DOUBLE_EQ (r.launch, 0.4);
    EXPECT_DOUBLE_EQ (r.sepSustain, 0.0) << "another device: no sustain carried over";
    EXPECT_EQ (parseEngineSpeed (settings().getValue ("engineSpeed")).record.device, "Vulkan0 fp16");

    // A CPU probe has the CPU's suffix and factors; a slow device is not benchmarked.
    env.set ("CORVANE_FAKE_PROBE", R"({"event": "probe", "device": "CPU", "adapter": "", "kind": "cpu", "productSeconds": 0.01})");
    speed.setState (measuredRecord ("old key"), {});
    ASSERT_TRUE (measure (speed));
    EXPECT_EQ (takeCalls(), juce::StringArray ({ "--benchmark|--probe" }));
    EXPECT_EQ (speed.currentRecord().device, "CPU fp32");
    // 0.01 * 850 = 8.5 and 0.01 * 280 = 2.8. At 8.5 s per window the device is above the limit of
    // 2.0, which is why the probe was the single call.
    EXPECT_NEAR (speed.currentRecord().sepPerWindow, 8.5, 1e-12);
    EXPECT_NEAR (speed.currentRecord().derPerWindow, 2.8, 1e-12);

    // No qualifying line: the record stays as it was.
    env.set ("CORVANE_FAKE_PROBE", R"({"event": "probe", "kind": "cpu", "productSeconds": -1})");
    speed.setState (measuredRecord ("old key"), {});
    // A thread did run, yet neither the stamp nor the learned factors changed.
    ASSERT_TRUE (measure (speed));
    EXPECT_EQ (speed.currentRecord().stamp, "old key");
    EXPECT_DOUBLE_EQ (speed.currentRecord().sepSustain, 1.5);
}

TEST_F (EngineSpeedServiceTest, BenchmarkFiguresDecideValidityLaunchAndSustain)
{
    const auto key = EngineSpeed::engineKey();
    EngineSpeed speed;

    // The engine's own time above the elapsed one gives the longest launch, 3 s.
    env.set ("CORVANE_FAKE_BENCHMARK", R"({"event": "benchmark", "device": "CPU", "separator": {"secondsPerWindow": 0.9}, "dereverb": {"secondsPerWindow": 0.3}, "seconds": -10})");
    // A matching stamp, the provisional flag and 1.0 s per window lead straight to the benchmark,
    // so the figures checked below are the benchmark's alone.
    auto stale = measuredRecord (key);
    stale.provisional = true;
    stale.sepPerWindow = 1.0;
    speed.setState (stale, {});
    ASSERT_TRUE (measure (speed));
    EXPECT_EQ (takeCalls(), juce::StringArray ({ "--benchmark" }));
    auto r = speed.currentRecord();
    EXPECT_TRUE (r.valid);
    EXPECT_FALSE (r.provisional);
    // Taking away -10 makes the difference more than 10 s, and 3 is the upper limit.
    EXPECT_DOUBLE_EQ (r.launch, 3.0);
    EXPECT_EQ (r.sepChunk, 588800) << "missing figures take their defaults";
    EXPECT_EQ (r.derChunk, 261120);
    EXPECT_TRUE (r.adapter.isEmpty());
    EXPECT_DOUBLE_EQ (r.sepSustain, 0.0) << "a provisional record hands on no sustain";

    env.set ("CORVANE_FAKE_BENCHMARK", R"({"event": "benchmark", "device": "CPU", "separator": {"secondsPerWindow": 0}, "dereverb": {"secondsPerWindow": 0.3}})");
    speed.setState (stale, {});
    ASSERT_TRUE (measure (speed));
    // The benchmark still replaces the record although it can't be used, so the earlier valid
    // figures are gone as well.
    EXPECT_FALSE (speed.currentRecord().valid) << "a separator figure of 0 gives no estimates";
    EXPECT_EQ (speed.estimateSeconds (60.0, 44100.0, mixAll()), -1.0);
    EXPECT_DOUBLE_EQ (speed.currentRecord().launch, 0.1) << "without \"seconds\" the launch is the least";
}

TEST_F (EngineSpeedServiceTest, AMeasurementWithLearnedSustainHandsItOn)
{
    const auto key = EngineSpeed::engineKey();
    EngineSpeed speed;
    auto measured = measuredRecord (key);
    // The stamp no longer matches, which forces a probe, while the device name stays the one the
    // probe will report, CUDA0 fp16. Sustain factors are carried over on the condition that the
    // device is the same and the old record was not provisional.
    measured.stamp = "an older engine";
    speed.setState (measured, {});
    env.set ("CORVANE_FAKE_PROBE", R"({"event": "probe", "device": "CUDA0", "kind": "cuda", "productSeconds": 0.01})");
    ASSERT_TRUE (measure (speed)); // 7.05 s per window: provisional and left at that
    EXPECT_DOUBLE_EQ (speed.currentRecord().sepSustain, 1.5) << "same device, measured before: sustain kept";
    EXPECT_DOUBLE_EQ (speed.currentRecord().derSustain, 1.25);

    // A record that is not valid goes to the probe even with a matching stamp; the benchmark
    // that follows replaces the now provisional record and so starts without sustain.
    measured.stamp = key;
    auto stale = measured;
    stale.valid = false;
    speed.setState (stale, {});
    // 0.001 * 172 = 0.172 s per window is well within the limit, so the fake's built-in benchmark
    // follows and supplies the 1.2.
    env.set ("CORVANE_FAKE_PROBE", R"({"event": "probe", "device": "X", "kind": "metal", "productSeconds": 0.001})");
    ASSERT_TRUE (measure (speed));
    EXPECT_DOUBLE_EQ (speed.currentRecord().sepPerWindow, 1.2) << "probe 0.172, then the benchmark";
    EXPECT_DOUBLE_EQ (speed.currentRecord().sepSustain, 0.0) << "after a probe the benchmark starts without sustain";
}

TEST_F (EngineSpeedServiceTest, StopAndDestructionEndAHangingEngineAndStoreNothing)
{
    for (const char* hangs : { "CORVANE_FAKE_PROBE", "CORVANE_FAKE_BENCHMARK" })
    {
        SCOPED_TRACE (hangs);
        // Both are cleared first so that just the run named by this round hangs; in the second
        // round the probe answers normally and the benchmark is the one that hangs.
        env.unset ("CORVANE_FAKE_PROBE");
        env.unset ("CORVANE_FAKE_BENCHMARK");
        env.set (hangs, "hang");
        settings().removeValue ("engineSpeed");
        EngineSpeed speed;
        speed.measureIfStale();
        ASSERT_TRUE (speed.isMeasuring());
        // Wait until the hanging run has started: the probe's call, or the benchmark's after it.
        const int expectedCalls = juce::String (hangs).contains ("PROBE") ? 1 : 2;
        // Stopping before the engine had started would test nothing, so the calls file is polled,
        // for at most 10 s.
        const auto until = juce::Time::getMillisecondCounter() + 10000;
        while (juce::StringArray::fromLines (calls.loadFileAsString().trim()).size() < expectedCalls
               && juce::Time::getMillisecondCounter() < until)
            juce::Thread::sleep (5);
        calls.deleteFile();

        // The hanging engine would not end by itself, so a short stop() means that it was
        // terminated rather than waited for.
        const auto before = juce::Time::getMillisecondCounter();
        speed.stop();
        EXPECT_FALSE (speed.isMeasuring()) << "the thread ends once its engine is terminated";
        EXPECT_LT (juce::Time::getMillisecondCounter() - before, 3000u);
        if (juce::String (hangs).contains ("PROBE"))
            EXPECT_FALSE (speed.currentRecord().valid);
        else
            EXPECT_TRUE (speed.currentRecord().provisional) << "the probe's figures stay, the benchmark stores nothing";
    }

    // Destroying the service while it measures ends the engine too.
    env.set ("CORVANE_FAKE_PROBE", "hang");
    settings().removeValue ("engineSpeed");
    auto speed = std::make_unique<EngineSpeed>();
    speed->measureIfStale();
    // Gives the thread time to get its engine going before the service is destroyed.
    juce::Thread::sleep (100);
    speed.reset();
    // Nothing was stored, neither by the interrupted probe nor on destruction.
    EXPECT_TRUE (settings().getValue ("engineSpeed").isEmpty());
}

TEST_F (EngineSpeedServiceTest, AProbeThatOutlastsItsLimitIsEndedAndKeepsWhatItSaid)
{
    // 7.05 s per window: no benchmark follows, so the measurement is the probe alone.
    env.set ("CORVANE_FAKE_PROBE", R"(hang after {"event": "probe", "device": "CUDA0", "kind": "cuda", "productSeconds": 0.01})");
    // The limit is 300 ms. The engine prints a complete line before it hangs, and that line is
    // used even though the process had to be ended.
    EngineSpeed speed (300);
    speed.measureIfStale();
    ASSERT_TRUE (speed.waitForMeasurement (rev::testing::realWorkTimeoutMs)) << "the limit ends the probe without a stop";
    EXPECT_TRUE (speed.currentRecord().valid);
    EXPECT_EQ (speed.currentRecord().device, "CUDA0 fp16");

    // An engine that says nothing at all is ended by the limit just the same.
    env.set ("CORVANE_FAKE_PROBE", "hang");
    settings().removeValue ("engineSpeed");
    EngineSpeed silent (300);
    silent.measureIfStale();
    ASSERT_TRUE (silent.waitForMeasurement (rev::testing::realWorkTimeoutMs));
    EXPECT_FALSE (silent.currentRecord().valid);
}

TEST_F (EngineSpeedServiceTest, TheSharedInstanceIsOneForItsHoldersAndIsNotStartedByThem)
{
    // Held through the whole test, so the instance can't be destroyed between two short-lived
    // holders and made again at another address.
    const SharedServiceHandle<EngineSpeed> first;
    // Sized before the threads start, so that each can write its own slot without the vector
    // moving or a lock being needed.
    std::vector<EngineSpeed*> seen (8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([&seen, i]
                              {
                                  const SharedServiceHandle<EngineSpeed> holder;
                                  seen[i] = holder.get(); });
    for (auto& t : threads)
        t.join();
    for (auto* p : seen)
        EXPECT_EQ (p, first.get());
    EXPECT_FALSE (first->isMeasuring()) << "holding does not start the thread";
}

TEST_F (EngineSpeedServiceTest, TheRealEnginesProbeOnTheCpuLeavesAProvisionalRecord)
{
    // No models are installed, so a benchmark after the probe could store nothing: the record is
    // the probe's whatever this computer's speed.
    env.set ("CORVANE_ENGINE", CORVANE_REAL_ENGINE_PATH);
    // Set before the key is read, because the key gets its cpu ending from this state and is
    // compared with the record's stamp.
    setEngineCpuOnly();
    const auto key = EngineSpeed::engineKey();
    ASSERT_TRUE (key.endsWith ("|cpu"));

    EngineSpeed speed;
    ASSERT_TRUE (measure (speed));
    const auto r = speed.currentRecord();
    EXPECT_TRUE (r.valid);
    EXPECT_TRUE (r.provisional);
    EXPECT_EQ (r.stamp, key);
    EXPECT_EQ (r.device, "CPU fp32");
    EXPECT_TRUE (r.adapter.isNotEmpty());
    EXPECT_GT (r.sepPerWindow, 0.0);
    // The product time differs between computers but cancels out in the ratio, so this holds at
    // any speed.
    EXPECT_NEAR (r.derPerWindow / r.sepPerWindow, 280.0 / 850.0, 1e-9) << "the CPU's factors";
    {
        const juce::ScopedLock hold (diag::computeInfo().lock);
        EXPECT_EQ (diag::computeInfo().device, "CPU fp32");
    }
    EXPECT_EQ (parseEngineSpeed (settings().getValue ("engineSpeed")).record.stamp, key) << "the probe was saved";
    EXPECT_GT (speed.estimateSeconds (60.0, 44100.0, mixAll()), 0.0);
    // The second measurement depends on this computer: a provisional record with a matching key is
    // benchmarked up to 2.0 s per window and left alone above that. Either outcome is right if it
    // follows the rule.
    EXPECT_EQ (measure (speed), r.sepPerWindow <= 2.0) << "measured again only while the device seems fast";
}
