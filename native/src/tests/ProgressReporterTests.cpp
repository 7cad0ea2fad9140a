/*
 * Checks the progress lines a reporter writes as JSON, their rate limit and the stage weights of
 * an analysis. A capture collects the lines through an event sink and a fake clock supplies the
 * time, so the tests can state exact text and move time by hand. Both must be in place before the
 * first report.
 */
#include "native/src/events/EventStream.h"
#include "native/src/events/ProgressReporter.h"
#include "native/src/tests/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rvb
{
namespace
{
// The sink's callback holds this, so a capture must stay where it was built. lines comes before
// sink so that it exists before the first event and is destroyed after the sink.
struct Capture
{
    std::vector<std::string> lines;
    ScopedEventSink sink{ [this] (std::string_view line)
                          { lines.emplace_back (line); } };
};

struct FakeClock
{
    double now = 100.0;
    // The returned function reads now through this, so the clock must outlive the reporter, and a
    // change to now takes effect at the next report.
    ProgressReporter::Clock function()
    {
        return [this]
        { return now; };
    }
};

TEST (ProgressReporter, FirstLineOfARunIsTheShortReadLine)
{
    Capture capture;
    ProgressReporter reporter ({ { "read", 1.0 } });
    reporter.report ("read", 0.0, true);
    ASSERT_EQ (capture.lines.size(), 1u);
    EXPECT_EQ (capture.lines[0], "{\"event\": \"progress\", \"stage\": \"read\", \"fraction\": 0.0000, \"overall\": 0.0000}");
}

TEST (ProgressReporter, MapsStagesToTheirShareAndNeverGoesBack)
{
    Capture capture;
    FakeClock clock;
    ProgressReporter reporter ({ { "a", 1.0 }, { "b", 3.0 } }, clock.function());

    // A stage outside the plan writes nothing, even when forced, and leaves the overall value at
    // 0.
    reporter.report ("unknown", 0.5, true);
    EXPECT_TRUE (capture.lines.empty());
    EXPECT_EQ (reporter.overall(), 0.0);

    reporter.report ("b", 0.5, true);  // 0.25 + 0.5 * 0.75
    reporter.report ("a", 0.5, true);  // lower: held at the last overall
    reporter.report ("b", 7.0, true);  // limited to 1
    reporter.report ("b", -2.0, true); // limited to 0, overall held
    // Not a number is written as a full fraction of 1, so the line remains valid JSON.
    reporter.report ("b", std::nan (""), true);

    const std::vector<std::string> expected{
        "{\"event\": \"progress\", \"stage\": \"b\", \"fraction\": 0.5000, \"overall\": 0.6250}",
        "{\"event\": \"progress\", \"stage\": \"a\", \"fraction\": 0.5000, \"overall\": 0.6250}",
        "{\"event\": \"progress\", \"stage\": \"b\", \"fraction\": 1.0000, \"overall\": 1.0000}",
        "{\"event\": \"progress\", \"stage\": \"b\", \"fraction\": 0.0000, \"overall\": 1.0000}",
        "{\"event\": \"progress\", \"stage\": \"b\", \"fraction\": 1.0000, \"overall\": 1.0000}",
    };
    EXPECT_EQ (capture.lines, expected);
}

TEST (ProgressReporter, LimitsUnforcedLinesByGrowthAndTime)
{
    Capture capture;
    FakeClock clock;
    ProgressReporter reporter ({ { "x", 1.0 } }, clock.function());

    reporter.report ("x", 0.1); // first line: long after time 0
    clock.now += 0.1;
    reporter.report ("x", 0.1004); // +0.0004 after 0.1 s: nothing
    clock.now += 0.05;
    // Growth counts from the last line written, 0.1, and not from the dropped 0.1004, from which
    // it would be just 0.0002.
    reporter.report ("x", 0.1006); // +0.0006: due
    clock.now += 0.01;
    reporter.report ("x", 0.1007, true); // forced
    clock.now += 0.25;
    reporter.report ("x", 0.1007); // no growth but 0.25 s: due
    EXPECT_EQ (capture.lines.size(), 4u);
    // The second line holds 0.1006, which proves that 0.1004 was dropped and not merely delayed.
    EXPECT_NE (capture.lines[1].find ("\"fraction\": 0.1006"), std::string::npos);
}

TEST (ProgressReporter, FullFormCarriesElapsedAndRemaining)
{
    Capture capture;
    FakeClock clock;
    ProgressReporter reporter ({ { "read", 0.2 }, { "load", 1.5 } }, clock.function());
    reporter.setEstimate ([] (double now)
                          { return now - 90.0; });
    // Elapsed time counts from the reporter's construction at 100, so this gives 1.5. The estimate
    // receives the same time and returns 101.5 - 90 = 11.5. Overall is (0.2 + 0.5 * 1.5) / 1.7 =
    // 0.5588.
    clock.now = 101.5;
    reporter.report ("load", 0.5, true);
    ASSERT_EQ (capture.lines.size(), 1u);

    const auto parsed = testing::pythonJsonMembers (capture.lines);
    const std::vector<std::string> expected{ "event:str:progress", "stage:str:load", "fraction:float:0.5", "overall:float:0.5588",
                                             "elapsed:float:1.5", "remaining:float:11.5" };
    EXPECT_EQ (parsed[0], expected);
    EXPECT_NE (capture.lines[0].find ("\"elapsed\": 1.500, \"remaining\": 11.500}"), std::string::npos);
}

TEST (AnalysisStagePlan, WeighsStagesByTheirWork)
{
    const auto mix = analysisStagePlan (true, 10, 4, 2, true);
    const ProgressReporter::Stages expectedMix{ { "read", 0.2 }, { "load", 1.5 }, { "separate", 28.0 }, { "dereverb", 12.0 }, { "write", 10.0 } };
    EXPECT_EQ (mix, expectedMix);

    // Without a separation the stage is absent from the plan instead of having weight 0; reading
    // and loading keep their weights.
    const auto single = analysisStagePlan (false, 0, 3, 1, false);
    const ProgressReporter::Stages expectedSingle{ { "read", 0.2 }, { "load", 1.5 }, { "dereverb", 5.0 }, { "write", 4.0 } };
    EXPECT_EQ (single, expectedSingle);
}
} // namespace
} // namespace rvb
