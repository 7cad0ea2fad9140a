/*
 * Turns the engine's sparse reports into a steady countdown and a bar that doesn't move back.
 * noteProgressAt stores the latest remaining time and fraction and averages how fast and in what
 * steps the fraction grows; displayProgressAt and remainingSecondsAt turn that state into shown
 * values for the time they are given. Both advance the same smoothing in smoothedRemaining, which
 * takes no lock itself and needs its caller to hold progressLock.
 */
#include "jobs/JobProgress.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace rev
{
namespace
{
/** The start is on the 32-bit millisecond counter, which wraps every 49.7 days of uptime while the
    high-resolution counter doesn't; the difference is taken in 32-bit arithmetic. */
double msSinceStart (double nowMs, juce::uint32 started)
{
    // With started at 4294967290 and nowMs at 4294967300.5, the cast wraps the whole part to 4,
    // the 32-bit difference is 10 and the result 10.5.
    const double whole = std::floor (nowMs);
    return static_cast<double> (static_cast<std::int32_t> (static_cast<juce::uint32> (static_cast<juce::int64> (whole)) - started)) + (nowMs - whole);
}
} // namespace

void JobProgress::noteProgressAt (float overallFraction, double remaining, double nowMs)
{
    SpinLock::ScopedLock hold (progressLock);
    // A negative value leaves the previous estimate in place, and it goes on counting down from
    // its own report time.
    if (remaining >= 0.0)
    {
        remainingReported = remaining;
        remainingReportedAt = nowMs;
    }

    // The engine reports 1 at the end of writing, before the job knows whether it succeeded.
    const float o = std::isfinite (overallFraction) ? std::min (overallFraction, highestEngineFraction) : 0.0f;
    const float p = overall.load();
    // The first report only sets the time baseline. Later ones count only when the fraction grew,
    // so the averages hold no zero or negative rates, in fraction per millisecond.
    if (lastProgressAt > 0.0 && o > p && nowMs > lastProgressAt)
    {
        const double d = static_cast<double> (o) - static_cast<double> (p);
        const double rate = d / (nowMs - lastProgressAt);
        progressRate = progressRate > 0.0 ? 0.75 * progressRate + 0.25 * rate : rate;
        progressStep = progressStep > 0.0 ? 0.75 * progressStep + 0.25 * d : d;
    }
    overall.store (std::max (o, p));
    lastProgressAt = nowMs;
}

double JobProgress::smoothedRemaining (double nowMs)
{
    if (remainingReported < 0.0)
        return -1.0;
    const double counted = std::max (remainingReported - (nowMs - remainingReportedAt) / 1000.0, 0.0);
    double dt = 0.0;
    if (remainingShownAt > 0.0)
        dt = std::clamp (nowMs - remainingShownAt, 0.0, 2000.0) / 1000.0;
    remainingShownAt = nowMs;

    double result = counted;
    if (remainingShown >= 0.0)
    {
        // Shown 50 s, counted 40 s and dt 1 s: base is 49, the factor 0.39, and the result about
        // 45.5, so a new estimate is approached without a jump.
        const double base = std::max (remainingShown - dt, 0.0);
        result = base + (1.0 - std::exp (-0.5 * dt)) * (counted - base);
    }
    remainingShown = result;
    return result;
}

double JobProgress::remainingSecondsAt (double nowMs)
{
    SpinLock::ScopedLock hold (progressLock);
    return smoothedRemaining (nowMs);
}

float JobProgress::displayProgressAt (double nowMs)
{
    SpinLock::ScopedLock hold (progressLock);
    if (overall.load() >= 1.0f)
    {
        displayed = 1.0f;
        return 1.0f;
    }

    const auto started = startMs.load();
    const double e = started != 0 ? msSinceStart (nowMs, started) / 1000.0 : 0.0;
    double dt = 0.0;
    if (displayedAt > 0.0 && nowMs >= displayedAt)
        dt = std::min (nowMs - displayedAt, 1000.0);
    displayedAt = nowMs;

    const double expectedTotal = expected.load();
    double h = -1.0;
    if (remainingReported >= 0.0)
        h = smoothedRemaining (nowMs);
    else if (expectedTotal > 0.0)
        h = std::max (expectedTotal - e, 0.5);

    if (h >= 0.0)
    {
        // With 30 s elapsed and 90 s left the target is 0.25. The bar moves there at no more than
        // three times the real pace, and waits when the target falls below it.
        const double total = std::max (h + e, 0.5);
        const float target = static_cast<float> (std::min (e / total, static_cast<double> (highestEngineFraction)));
        if (target > displayed)
            displayed = static_cast<float> (std::min (static_cast<double> (displayed) + 3.0 * dt / 1000.0 / total,
                                                      static_cast<double> (displayed) + (1.0 - std::exp (-dt / 500.0)) * static_cast<double> (target - displayed)));
    }
    else
    {
        // Without any time estimate the bar runs on at the average rate, but at most 1.5 average
        // steps past the last report, so a stalled engine stops it.
        const double cap = std::max (1.5 * progressStep, 0.004);
        const double sinceMs = lastProgressAt > 0.0 ? nowMs - lastProgressAt : msSinceStart (nowMs, started);
        const double extra = progressRate > 0.0 ? std::min (sinceMs * progressRate, cap) : 0.0;
        const float target = static_cast<float> (std::min (static_cast<double> (overall.load()) + extra, static_cast<double> (highestEngineFraction)));
        if (target > displayed)
            displayed = static_cast<float> (static_cast<double> (displayed) + (1.0 - std::exp (-dt / 250.0)) * static_cast<double> (target - displayed));
    }
    return displayed;
}
} // namespace rev
