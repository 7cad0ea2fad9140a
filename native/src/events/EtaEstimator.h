#pragma once

#include <map>
#include <string>
#include <vector>

namespace rvb
{
/** The remaining-time estimate of an analysis run, from prior speed figures refined by what the
    run has measured so far. All times in seconds. One per run, used by the run's thread only;
    the run calls the updates below in run order. */
class EtaEstimator
{
public:
    struct Priors
    {
        double sep = 0.4, der = 0.15, silent = 0.003, sepload = 0.5, derload = 0.15, measure = 0.3, write = 0.3,
               silentfrac = 0.1;
    };

    /** Takes the figures of --prior: positive values replace the defaults; silentfrac is held
        within 0..0.9. Other keys are ignored. */
    void applyPrior (const std::map<std::string, double>& prior);
    const Priors& priors() const { return prior; }

    /** Start of the run: every part's windows, silent windows unknown. */
    void setUp (bool mix, long long separatorWindows, const std::vector<long long>& partWindows, double now);

    void separatorReady (double now);
    /** A separation progress fraction: updates the separator rate average. */
    void separatorProgress (double fraction, double now);
    void separationFinished (double separateSeconds);

    /** The silence plan of a part: its windows and the silent ones among them. */
    void setPartWindows (int part, long long windows, long long silentWindows);

    void dereverbStarted (double now);
    void dereverbReady (double now);
    void partStarted (int part, double now);
    /** A de-reverb progress fraction of the current part; returns the stage fraction to report. */
    double partProgress (double fraction);
    void partFinished (int part, double seconds, double now);

    /** Writing phase with the part of the writing done so far. */
    void setWriteFraction (double fraction);

    /** The estimate at a time, never below 0. */
    double remaining (double now) const;

    double separatorRate() const { return rateAverage; }

private:
    long long computedWindows (size_t part) const;

    Priors prior;
    bool mix = true, separatorSetUp = false, dereverbSetUp = false;
    long long separatorWindows = 0;
    std::vector<long long> windows, silentWindows;
    int phase = 0;
    double phaseStart = 0.0;
    double separationFraction = 0.0;
    int currentPart = 0;
    double partFraction = 0.0, partStart = 0.0, writeFraction = 0.0;
    double measuredSeconds = 0.0, measuredWindows = 0.0;
    double rateAverage = 0.0, rateLastTime = 0.0, rateLastCount = 0.0, measuredRate = 0.0;
    bool rateStarted = false;
};
} // namespace rvb
