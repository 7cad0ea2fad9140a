#pragma once

#include "native/src/events/Clock.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rvb
{
/** Turns stage fractions into progress event lines with an overall fraction that never goes
    down, and rate-limits them. One per analysis run, used by the run's thread only. */
class ProgressReporter
{
public:
    using Stages = std::vector<std::pair<std::string, double>>; // stage key and weight, in run order
    using Clock = std::function<double()>;

    explicit ProgressReporter (const Stages& stagesAndWeights, Clock clock = monotonicSeconds);

    /** Writes a progress line when due: always when forced, else once overall has grown by more
        than 0.0005 or 0.2 s have passed since the last line. An unknown stage writes nothing. */
    void report (std::string_view stage, double fraction, bool force = false);

    /** The remaining-time estimate (a function of the current time); attaching one switches the
        lines to their full form. */
    void setEstimate (std::function<double (double)> estimate);

    double overall() const { return lastOverall; }
    double startSeconds() const { return start; }

private:
    struct Stage
    {
        std::string key;
        double start = 0.0, share = 0.0;
    };

    std::vector<Stage> stages;
    Clock clock;
    std::function<double (double)> estimate;
    double start = 0.0, lastOverall = 0.0, lastLineSeconds = 0.0;
};

/** The weighted stages of an analysis run. */
ProgressReporter::Stages analysisStagePlan (bool mix, long long separatorWindows, long long dereverbWindowsPerPart, int parts, bool writesRest);
} // namespace rvb
