/*
 * Estimates the seconds left in a run by pricing the work still open in each phase. The updates
 * move the phase from 0 (separator loading) through 1 (separating) and 2 (de-reverb) to 3
 * (writing), and remaining() charges only what the current phase has not yet passed. Prior figures
 * carry the early estimate; measured rates take over as windows complete. Callers pass in the
 * time, so all readings must come from the same clock.
 */
#include "native/src/events/EtaEstimator.h"

#include <algorithm>
#include <cmath>

namespace rvb
{
void EtaEstimator::applyPrior (const std::map<std::string, double>& given)
{
    const std::pair<const char*, double*> positives[] = {
        { "sep", &prior.sep }, { "der", &prior.der }, { "silent", &prior.silent }, { "sepload", &prior.sepload }, { "derload", &prior.derload }, { "measure", &prior.measure }, { "write", &prior.write }
    };
    for (const auto& [key, field] : positives)
        if (const auto found = given.find (key); found != given.end() && found->second > 0.0)
            *field = found->second;

    // Zero is a valid share here, unlike the figures above. NaN needs its own test because
    // std::clamp would let it through.
    if (const auto found = given.find ("silentfrac"); found != given.end())
        prior.silentfrac = std::isnan (found->second) ? 0.0 : std::clamp (found->second, 0.0, 0.9);
}

void EtaEstimator::setUp (bool isMix, long long separatorWindowCount, const std::vector<long long>& partWindows, double now)
{
    mix = isMix;
    separatorWindows = mix ? separatorWindowCount : 0;
    windows = partWindows;
    // -1 marks a part whose silence plan isn't known yet; computedWindows() then falls back to the
    // prior share.
    silentWindows.assign (windows.size(), -1);
    separatorSetUp = !mix;
    phase = 0;
    phaseStart = now;
}

void EtaEstimator::separatorReady (double now)
{
    separatorSetUp = true;
    phase = 1;
    phaseStart = now;
}

void EtaEstimator::separatorProgress (double fraction, double now)
{
    const double done = static_cast<double> (separatorWindows) * fraction;
    // The first reading is measured from the start of the phase, with no windows done.
    if (!rateStarted)
    {
        rateStarted = true;
        rateLastTime = phaseStart;
        rateLastCount = 0.0;
    }
    // Smaller steps are left to add up until a whole window has passed, so frequent reports don't
    // produce noisy rates. The first rate is taken as it is; later ones weigh 15%: an average of
    // 0.40 and a new rate of 0.60 give 0.43.
    if (done - rateLastCount >= 1.0)
    {
        const double rate = (now - rateLastTime) / (done - rateLastCount);
        rateAverage = rateAverage == 0.0 ? rate : 0.85 * rateAverage + 0.15 * rate;
        rateLastTime = now;
        rateLastCount = done;
    }
    separationFraction = fraction;
}

void EtaEstimator::separationFinished (double separateSeconds)
{
    // Without a smoothed rate, the stage's total time is spread over its windows. A result of 0
    // means that nothing was measured, and remaining() ignores it.
    if (rateAverage > 0.0)
        measuredRate = rateAverage;
    else
        measuredRate = separatorWindows >= 1 ? separateSeconds / static_cast<double> (separatorWindows) : 0.0;
}

void EtaEstimator::setPartWindows (int part, long long partWindows, long long partSilentWindows)
{
    // The negative test must come before the cast, which would turn -1 into a huge index.
    if (part < 0 || static_cast<size_t> (part) >= windows.size())
        return;
    windows[static_cast<size_t> (part)] = partWindows;
    silentWindows[static_cast<size_t> (part)] = partSilentWindows;
}

void EtaEstimator::dereverbStarted (double now)
{
    phase = 2;
    currentPart = 0;
    partStart = now;
}

void EtaEstimator::dereverbReady (double now)
{
    dereverbSetUp = true;
    // Restarts the part's clock so that loading time doesn't count as time spent on windows.
    partStart = now;
}

void EtaEstimator::partStarted (int part, double now)
{
    currentPart = part;
    partFraction = 0.0;
    partStart = now;
}

double EtaEstimator::partProgress (double fraction)
{
    partFraction = fraction;
    const auto parts = static_cast<double> (std::max<size_t> (windows.size(), 1));
    // Parts weigh equally whatever their length: part 1 of 4, counted from 0, at 0.5 reports 1.5 /
    // 4 = 0.375.
    return (currentPart + fraction) / parts;
}

void EtaEstimator::partFinished (int part, double seconds, double now)
{
    if (part >= 0 && static_cast<size_t> (part) < windows.size())
    {
        const auto index = static_cast<size_t> (part);
        const auto computed = computedWindows (index);
        // Silent windows are taken out at their prior cost, leaving the time of the computed ones:
        // 40 windows with 10 silent in 6.03 s count as 6.0 s over 30 windows at the default prior.
        measuredSeconds += seconds - static_cast<double> (windows[index] - computed) * prior.silent;
        measuredWindows += static_cast<double> (computed);
    }
    partFraction = 0.0;
    currentPart = part + 1;
    partStart = now;
}

void EtaEstimator::setWriteFraction (double fraction)
{
    phase = 3;
    writeFraction = fraction;
}

long long EtaEstimator::computedWindows (size_t part) const
{
    if (silentWindows[part] >= 0)
        return windows[part] - silentWindows[part];
    // With the default share of 0.1, 40 windows count as 36 computed ones.
    return std::llround (static_cast<double> (windows[part]) * (1.0 - prior.silentfrac));
}

double EtaEstimator::remaining (double now) const
{
    double total = 0.0;
    const auto partCount = static_cast<int> (windows.size());

    if (mix && phase <= 1)
    {
        const double fraction = phase == 1 ? separationFraction : 0.0;
        double rate = prior.sep;
        const double done = static_cast<double> (separatorWindows) * separationFraction;
        if (phase == 1 && done >= 2.0 && rateAverage > 0.0)
        {
            // Trust in the measured rate grows with the windows done and is full at 20: after 10,
            // a prior of 0.4 and an average of 0.2 give 0.3.
            const double blend = std::min (done / 20.0, 1.0);
            rate = (1.0 - blend) * prior.sep + blend * rateAverage;
        }
        total += (separatorSetUp ? 0.0 : prior.sepload) + (1.0 - fraction) * static_cast<double> (separatorWindows) * rate;
    }

    if (phase <= 2)
    {
        double speedRatio = 1.0;
        double observed = 0.0;
        if (measuredRate > 0.0)
            observed = measuredRate;
        else if (phase == 1 && static_cast<double> (separatorWindows) * separationFraction >= 3.0 && rateAverage > 0.0)
            observed = rateAverage;
        // The separator's speed against its prior also scales the de-reverb prior, as a first
        // guess of this machine's speed. The clamp limits how far one odd measurement can move it.
        if (observed > 0.0 && prior.sep > 0.0)
            speedRatio = std::clamp (observed / prior.sep, 0.5, 4.0);

        double seconds = measuredSeconds, covered = measuredWindows;
        if (phase == 2 && currentPart >= 0 && currentPart < partCount)
        {
            // The running part joins the finished ones, so the rate adapts before the part ends.
            seconds += now - partStart;
            covered += static_cast<double> (computedWindows (static_cast<size_t> (currentPart))) * partFraction;
        }
        double perWindow = speedRatio * prior.der;
        if (covered >= 3.0)
        {
            // Below 3 covered windows the scaled prior stands alone; from 24 on the measurement
            // does. At 12 each counts half, so 0.20 measured and 0.15 prior give 0.175.
            const double trust = std::min (covered / 24.0, 1.0);
            perWindow = trust * seconds / covered + (1.0 - trust) * speedRatio * prior.der;
        }

        total += (dereverbSetUp ? 0.0 : prior.derload) + prior.measure;
        // Parts before the current one are finished and cost nothing more; before phase 2 every
        // part is still ahead.
        for (int i = phase == 2 ? std::max (currentPart, 0) : 0; i < partCount; ++i)
        {
            const auto index = static_cast<size_t> (i);
            const auto computed = computedWindows (index);
            const auto silent = windows[index] - computed;
            const double left = (phase == 2 && i == currentPart) ? 1.0 - partFraction : 1.0;
            total += left * (static_cast<double> (silent) * prior.silent + static_cast<double> (computed) * perWindow);
        }
    }

    const double writingLeft = phase == 3 ? 1.0 - writeFraction : 1.0;
    // A mix with fewer than 6 parts is charged twice the writing prior.
    total += prior.write * writingLeft * ((mix && partCount < 6) ? 2.0 : 1.0);

    return std::max (total, 0.0);
}
} // namespace rvb
