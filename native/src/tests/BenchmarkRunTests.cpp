/*
 * Runs the benchmark on fake networks and checks its event line, the files it leaves and the
 * arithmetic of its time figures. The benchmark gets its networks from an opener passed in by the
 * test, so no installed model is needed. A sink catches the event line, and Python's json module
 * splits it into texts of the form name:type:value. The tests of the arithmetic use made-up
 * delivery times or a clock that only the fake network moves, so their results don't depend on the
 * machine's speed.
 */
#include "native/src/bench/BenchmarkRun.h"

#include "native/src/events/EventStream.h"
#include "native/src/tests/EngineTestSupport.h"
#include "native/src/tests/FakeAnalysisNetwork.h"
#include "testing/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace rvb
{
namespace
{
// The opener ignores its string argument and builds a fresh fake for each call.
NetworkOpener fakeNetworks()
{
    return [] (NetworkKind kind, const std::string&) -> std::unique_ptr<AnalysisNetwork>
    {
        // 8192 is the chunk that the event later reports. The separation fake gets six equal
        // values that add up to 1, and the dereverb fake a single one.
        return std::make_unique<testing::FakeAnalysisNetwork> (kind, 8192, kind == NetworkKind::separation ? std::vector<float> (6, 1.0f / 6.0f) : std::vector<float>{ 0.7f });
    };
}

/** The members of the one event line, as python3's json module reads them. */
std::vector<std::string> benchmarkEvent (const Args& args, bool quick)
{
    std::vector<std::string> lines;
    {
        // The inner block ends the sink before the lines are read. Each line is copied into a
        // string, because a string_view doesn't own its text.
        ScopedEventSink sink ([&] (std::string_view line)
                              { lines.emplace_back (line); });
        EXPECT_EQ (runBenchmark (args, quick, fakeNetworks()), 0);
    }
    // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value. The
    // code below must therefore cope with no line at all, and tests that index the result check
    // its size first.
    EXPECT_EQ (lines.size(), 1u);
    const auto parsed = testing::pythonJsonMembers (lines);
    return parsed.empty() ? std::vector<std::string>{} : parsed[0];
}

// Keeps the text before the first colon, so "quick:bool:true" gives "quick". The order of the
// members is kept and is part of what the tests compare.
std::vector<std::string> keysOf (const std::vector<std::string>& members)
{
    std::vector<std::string> keys;
    for (const auto& m : members)
        keys.push_back (m.substr (0, m.find (':')));
    return keys;
}

TEST (Benchmark, PinkNoiseIsTheSameOnEveryCallAndItsChannelsDiffer)
{
    const auto a = pinkNoise (20000), b = pinkNoise (20000);
    // Compared sample by sample without tolerance: a generator that carried its state from one
    // call to the next would fail here.
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
    EXPECT_NE (a.left, a.right);
    float peak = 0.0f;
    for (const float x : a.left)
        peak = std::max (peak, std::abs (x));
    // The bounds rule out near silence as well as samples at or beyond full scale.
    EXPECT_GT (peak, 0.05f);
    EXPECT_LT (peak, 1.0f);
    const auto shorter = pinkNoise (100);
    // A short signal is the beginning of a long one, so a sample can't depend on the requested
    // length, for example through scaling to the peak of the whole signal.
    EXPECT_TRUE (std::equal (shorter.left.begin(), shorter.left.end(), a.left.begin()));
}

TEST (Benchmark, TheQuickBenchmarkReportsBothNetworksAndNothingElse)
{
    Args args;
    const auto event = benchmarkEvent (args, true);
    EXPECT_EQ (keysOf (event), (std::vector<std::string>{ "event", "quick", "device", "adapter", "separator", "dereverb", "seconds" }));
    ASSERT_EQ (event.size(), 7u);
    EXPECT_EQ (event[1], "quick:bool:true");
    EXPECT_EQ (event[3], "adapter:str:test adapter");
    // rfind at position 0 tests for a prefix. The measured seconds differ from run to run, so only
    // the text before them is fixed.
    EXPECT_EQ (event[4].rfind ("separator:dict:chunk=int:8192|overlap=int:0|hop=int:4096|loadSeconds=float:", 0), 0u) << event[4];
    EXPECT_NE (event[4].find ("|warmupSeconds=float:"), std::string::npos);
    EXPECT_NE (event[4].find ("|secondsPerWindow=float:"), std::string::npos);
    EXPECT_EQ (event[5].rfind ("dereverb:dict:chunk=int:8192|overlap=int:0|hop=int:4096|", 0), 0u) << event[5];
}

TEST (Benchmark, AFixedSeparatorOverlapIsReportedWithItsHop)
{
    Args args;
    // With an overlap of 2 the hop is 4096, half the chunk, just as with 0. Only the overlap
    // member tells the two apart, and the dereverb network must keep its 0.
    args.separatorOverlap = 2;
    const auto event = benchmarkEvent (args, true);
    ASSERT_EQ (event.size(), 7u);
    EXPECT_EQ (event[4].rfind ("separator:dict:chunk=int:8192|overlap=int:2|hop=int:4096|", 0), 0u) << event[4];
    EXPECT_EQ (event[5].rfind ("dereverb:dict:chunk=int:8192|overlap=int:0|", 0), 0u) << event[5];
}

TEST (Benchmark, TheSteadyWindowTimeLeavesOutThePipelinesStart)
{
    struct Case
    {
        const char* name;
        // The time in seconds at which each window's result arrives, in order.
        std::vector<double> deliveries;
        // 0 means that there are too few deliveries for a figure.
        double secondsPerWindow;
    };
    const Case cases[] = {
        // The CPU computes as it launches: the first window comes after the second is computed,
        // the last at once after the one before.
        { "CPU, three windows", { 2.0, 3.0, 3.001 }, 1.0 },
        { "CPU, six windows", { 2.0, 3.0, 4.0, 5.0, 6.0, 6.001 }, 1.0 },
        // A GPU computes while the CPU prepares the next window: one window between deliveries.
        { "GPU, three windows", { 1.1, 2.1, 3.1 }, 1.0 },
        { "GPU, six windows", { 1.1, 2.1, 3.1, 4.1, 5.1, 6.1 }, 1.0 },
        { "too few to tell", { 2.0, 2.001 }, 0.0 },
    };
    // In the first row the last gap is only 0.001 s, so the mean of both gaps would be 0.5005
    // instead of 1. With six CPU windows, 4.001 s over five gaps would give 0.8002. The even GPU
    // rows give 1 either way.
    for (const auto& c : cases)
        EXPECT_NEAR (steadySecondsPerWindow (c.deliveries), c.secondsPerWindow, 1e-9) << c.name;
}

TEST (Benchmark, TheQuickAndTheFullFigureAgreeOnANetworkWhoseWindowTimeIsKnown)
{
    // A clock that only the fake device moves: each launched window costs 0.5 s, as on a CPU.
    double now = 0.0;
    // Both the clock and the launch hook hold a reference to the one variable, which must outlive
    // every network opened below.
    const auto clock = [&now]
    { return now; };
    const NetworkOpener opener = [&now] (NetworkKind kind, const std::string&) -> std::unique_ptr<AnalysisNetwork>
    {
        auto network = std::make_unique<testing::FakeAnalysisNetwork> (kind, 8192, kind == NetworkKind::separation ? std::vector<float> (6, 1.0f / 6.0f) : std::vector<float>{ 0.7f });
        network->windowNetwork().onLaunch = [&now]
        { now += 0.5; };
        return network;
    };
    for (const auto kind : { NetworkKind::separation, NetworkKind::dereverb })
    {
        // The runs share the clock, which isn't set back between them, so only differences of its
        // readings can give the right figures.
        const auto quick = benchmarkModel (kind, 0, 1.0f, true, "cpu", opener, clock);
        const auto full = benchmarkModel (kind, 0, 1.0f, false, "cpu", opener, clock);
        // Multiples of 0.5 are exact in binary, so adding them up brings no rounding error.
        EXPECT_DOUBLE_EQ (quick.secondsPerWindow, 0.5);
        EXPECT_DOUBLE_EQ (full.secondsPerWindow, 0.5);
        // Time passes only in a launch, so 0 means that no launch was counted as warm-up in the
        // quick run.
        EXPECT_DOUBLE_EQ (quick.warmupSeconds, 0.0);
    }
}

TEST (Benchmark, TheFullBenchmarkWritesInAPrivateFolderAndLeavesNothingBehind)
{
    testing::TempDir scratch;
    // A planted link under the old fixed name must not be followed.
    testing::writeFile (scratch / "victim", "keep");
    std::filesystem::create_symlink (scratch / "victim", scratch / "corvane_benchmark.wav");
    std::vector<std::string> event;
    {
        // Set only within this block, around the benchmark itself. The full run writes a file, and
        // this sends it to the scratch folder, where leftovers can be seen.
        const rev::testing::ScopedEnvironmentVariable tmp ("TMPDIR", scratch.path().c_str());
        Args args;
        event = benchmarkEvent (args, false);
    }
    EXPECT_EQ (keysOf (event), (std::vector<std::string>{ "event", "quick", "device", "adapter", "separator", "dereverb", "resampleSecondsPerMinute",
                                                          "writeSecondsPerPartMinute", "measureSecondsPerPart", "seconds" }));
    // Writing through the link would have replaced this text.
    EXPECT_EQ (testing::readFile (scratch / "victim"), "keep");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator (scratch.path()))
        left.push_back (entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before the comparison.
    std::sort (left.begin(), left.end());
    EXPECT_EQ (left, (std::vector<std::string>{ "corvane_benchmark.wav", "victim" }));
}

TEST (Benchmark, AMissingTemporaryFolderFailsTheFullBenchmark)
{
    testing::TempDir scratch;
    // This folder isn't created, so the full run finds no place for its file. The networks are
    // fakes, so a model that isn't installed can't be the cause of the failure.
    const rev::testing::ScopedEnvironmentVariable tmp ("TMPDIR", (scratch / "missing").c_str());
    Args args;
    ScopedEventSink sink ([] (std::string_view) {});
    EXPECT_THROW (runBenchmark (args, false, fakeNetworks()), std::exception);
}
} // namespace
} // namespace rvb
