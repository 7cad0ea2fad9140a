/*
 * Drives the progress figure with made-up clock values, so that the smoothing of the bar and of
 * the remaining time is checked without waiting. A test sets the start time through the Progress
 * subclass, may feed it an expected duration or progress reports, and then polls the display
 * functions with times in milliseconds. How far the bar moves depends on the time since the
 * previous poll, so the order and spacing of the calls are part of what is tested.
 */
#include "jobs/JobProgress.h"

#include <gtest/gtest.h>

#include <random>

namespace rev
{
class JobProgressTestAccess
{
public:
    // In fraction per millisecond: a rise of 0.2 within 1000 ms gives 0.0002.
    static double rate (const JobProgress& p) { return p.progressRate; }
    static double step (const JobProgress& p) { return p.progressStep; }
    static double lastAt (const JobProgress& p) { return p.lastProgressAt; }
};
} // namespace rev

using namespace rev;

namespace
{
struct Progress : JobProgress
{
    // startMs is inherited, so it is set in the body and not in an initializer list.
    explicit Progress (juce::uint32 started) { startMs = started; }
};

constexpr double t0 = 100000.0; // ms on the counters when the job started
} // namespace

TEST (JobProgress, BeforeAnyFigureTheBarIsEmptyAndNoTimeIsKnown)
{
    Progress p (static_cast<juce::uint32> (t0));
    EXPECT_EQ (p.displayProgressAt (t0 + 500), 0.0f);
    EXPECT_EQ (p.displayProgressAt (t0 + 5000), 0.0f);
    EXPECT_EQ (p.remainingSecondsAt (t0 + 5000), -1.0);
}

TEST (JobProgress, AnExpectedDurationDrivesTheBarAtNoMoreThanThreeTimesRealTime)
{
    Progress p (static_cast<juce::uint32> (t0));
    p.setExpectedSeconds (10.0);
    float last = p.displayProgressAt (t0 + 4900);
    const float next = p.displayProgressAt (t0 + 5000);
    // 100 ms of 10 s is 0.01 of the bar, and three times that is 0.03; the 1e-6 allows for float
    // rounding.
    EXPECT_LE (next - last, 0.03f + 1e-6f);
    EXPECT_GT (next, last);
}

TEST (JobProgress, TheTargetOfAnExpectedDurationIsElapsedOverTotal)
{
    Progress p (static_cast<juce::uint32> (t0));
    p.setExpectedSeconds (10.0);
    float v = 0;
    // Polled every 10 ms around 5 s, the bar approaches 0.5 from below.
    for (double t = t0 + 4000; t <= t0 + 5000; t += 10)
        v = p.displayProgressAt (t);
    EXPECT_LT (v, 0.5f);
    EXPECT_GT (v, 0.3f);
}

TEST (JobProgress, AfterTheMillisecondCounterWrapsTheBarStillFollowsTheElapsedTime)
{
    // 50 days of uptime: the 32-bit start counter has wrapped, the high-resolution one has not.
    const double wrappedT0 = 4294967296.0 + t0;
    // The start equals the low 32 bits of wrappedT0, so the elapsed time has to come out as 5000
    // ms at the last poll, not as 2^32 + 5000 ms.
    Progress p (static_cast<juce::uint32> (t0));
    p.setExpectedSeconds (10.0);
    float v = 0;
    for (double t = wrappedT0 + 4000; t <= wrappedT0 + 5000; t += 10)
        v = p.displayProgressAt (t);
    EXPECT_LT (v, 0.5f);
    EXPECT_GT (v, 0.3f);
}

TEST (JobProgress, TheRemainingTimeCountsDownBetweenReports)
{
    {
        // One poll after 10 s and 41 polls over the same 10 s must both show 60 - 10 = 50, so the
        // countdown doesn't depend on how often it is read.
        Progress p (static_cast<juce::uint32> (t0));
        p.noteProgressAt (0.2f, 60.0, t0 + 1000);
        EXPECT_NEAR (p.remainingSecondsAt (t0 + 11000), 50.0, 1e-9);
    }
    {
        Progress p (static_cast<juce::uint32> (t0));
        p.noteProgressAt (0.2f, 60.0, t0 + 1000);
        double shown = 0;
        for (double t = t0 + 1000; t <= t0 + 11000; t += 250)
            shown = p.remainingSecondsAt (t);
        EXPECT_NEAR (shown, 50.0, 1e-6);
    }
}

TEST (JobProgress, TheShownTimeMovesTowardsANewReportWithATwoSecondTimeConstant)
{
    Progress p (static_cast<juce::uint32> (t0));
    p.noteProgressAt (0.2f, 60.0, t0);
    // The first poll takes the reported time as it is and gives the smoothing its starting point.
    EXPECT_DOUBLE_EQ (p.remainingSecondsAt (t0), 60.0);
    p.noteProgressAt (0.3f, 20.0, t0 + 1000);
    // The 60 s have counted down to 59 by now. One second against a two-second constant covers 1 -
    // exp (-0.5) = 0.393 of the way to 20, which shows about 43.65 s.
    const double shown = p.remainingSecondsAt (t0 + 1000);
    const double base = 59.0;
    EXPECT_NEAR (shown, base + (1.0 - std::exp (-0.5)) * (20.0 - base), 1e-9);
}

TEST (JobProgress, EventsWithoutARemainingTimeOrWithALowerFractionKeepWhatWasKnown)
{
    Progress p (static_cast<juce::uint32> (t0));
    p.noteProgressAt (0.4f, 30.0, t0 + 1000);
    // A rate and a step need two reports; the first one only sets the fraction.
    EXPECT_EQ (JobProgressTestAccess::rate (p), 0.0);
    EXPECT_EQ (JobProgressTestAccess::step (p), 0.0);

    // The lower fraction is ignored and -1 brings no new time, yet the event moves lastProgressAt.
    // The 30 s go on counting down to 29.
    p.noteProgressAt (0.1f, -1.0, t0 + 2000);
    EXPECT_FLOAT_EQ (p.overallFraction(), 0.4f);
    EXPECT_EQ (JobProgressTestAccess::lastAt (p), t0 + 2000);
    EXPECT_NEAR (p.remainingSecondsAt (t0 + 2000), 29.0, 1e-9);

    p.noteProgressAt (0.6f, -1.0, t0 + 3000);
    // The rise of 0.2 is divided by the 1000 ms since the previous event, although that event
    // didn't raise the fraction.
    EXPECT_NEAR (JobProgressTestAccess::rate (p), 0.2 / 1000.0, 1e-9);
    EXPECT_NEAR (JobProgressTestAccess::step (p), 0.2, 1e-6);
}

TEST (JobProgress, WithoutAnyTimeTheBarRunsAheadOfTheFractionByAtMostOneAndAHalfSteps)
{
    Progress p (static_cast<juce::uint32> (t0));
    p.noteProgressAt (0.10f, -1.0, t0 + 1000);
    p.noteProgressAt (0.20f, -1.0, t0 + 2000);
    float v = 0;
    for (double t = t0 + 2000; t < t0 + 60000; t += 100)
        v = p.displayProgressAt (t);
    // The last step was 0.1, so the limit is 0.20 + 0.15 = 0.35. At 0.1 a second, 58 s of polling
    // would go far beyond it without the limit.
    EXPECT_LE (v, 0.20f + 1.5f * 0.1f + 1e-5f);
    EXPECT_GT (v, 0.20f);
}

TEST (JobProgress, TwoCallsAtTheSameInstantLeaveTheBarUnchanged)
{
    Progress p (static_cast<juce::uint32> (t0));
    p.setExpectedSeconds (10.0);
    p.displayProgressAt (t0 + 1000);
    const float a = p.displayProgressAt (t0 + 3000);
    EXPECT_EQ (p.displayProgressAt (t0 + 3000), a);
}

TEST (JobProgress, TheBarNeverGoesBackAndFillsOnlyOnSuccess)
{
    for (unsigned seed = 1; seed <= 20; ++seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<double> unit (0.0, 1.0);
        Progress p (static_cast<juce::uint32> (t0));
        // Even seeds run with an expected duration of 5 to 35 s, odd ones from reports alone.
        if (seed % 2 == 0)
            p.setExpectedSeconds (5.0 + 30.0 * unit (random));
        double t = t0;
        float last = 0;
        float reported = 0;
        for (int i = 0; i < 2000; ++i)
        {
            t += 200.0 * unit (random);
            if (unit (random) < 0.2)
            {
                reported = std::min (1.0f, reported + static_cast<float> (0.05 * unit (random)));
                const double remaining = unit (random) < 0.5 ? -1.0 : 100.0 * unit (random);
                // About one report in ten claims 1.0 without changing reported, so later ones fall
                // back; the bar must neither follow them down nor fill before success.
                p.noteProgressAt (unit (random) < 0.1 ? 1.0f : reported, remaining, t);
            }
            const float v = p.displayProgressAt (t);
            ASSERT_GE (v, last) << "seed " << seed << " step " << i;
            ASSERT_LE (v, 0.995f) << "seed " << seed << " step " << i;
            last = v;
        }
        p.markSucceeded();
        EXPECT_EQ (p.displayProgressAt (t), 1.0f) << "seed " << seed;
    }
}
