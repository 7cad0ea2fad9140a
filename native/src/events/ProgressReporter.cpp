/*
 * Places a stage's own fraction inside the slice of the run that its weight earns, and writes the
 * result as a JSON line. The constructor turns weights into slices once; report() then looks the
 * stage up by key, maps the fraction, drops lines that come too soon and hands the others to
 * emitLine. analysisStagePlan supplies the weights, of which only the ratios matter.
 */
#include "native/src/events/ProgressReporter.h"

#include "native/src/events/EventStream.h"
#include "native/src/events/JsonFormat.h"

#include <algorithm>
#include <cmath>

namespace rvb
{
ProgressReporter::ProgressReporter (const Stages& stagesAndWeights, Clock clockToUse)
    : clock (std::move (clockToUse))
{
    double sum = 0.0;
    for (const auto& [key, weight] : stagesAndWeights)
        sum += weight;

    double before = 0.0;
    for (const auto& [key, weight] : stagesAndWeights)
    {
        // Weights 1 and 3 give starts 0 and 0.25 with shares 0.25 and 0.75. A sum of 0 leaves each
        // slice empty, without a division by zero.
        stages.push_back ({ key, sum > 0.0 ? before / sum : 0.0, sum > 0.0 ? weight / sum : 0.0 });
        before += weight;
    }
    start = clock();
}

void ProgressReporter::setEstimate (std::function<double (double)> estimateToUse)
{
    estimate = std::move (estimateToUse);
}

void ProgressReporter::report (std::string_view stageKey, double fraction, bool force)
{
    const auto stage = std::find_if (stages.begin(), stages.end(), [&] (const Stage& s)
                                     { return s.key == stageKey; });
    if (stage == stages.end())
        return;

    fraction = std::isnan (fraction) ? 1.0 : std::clamp (fraction, 0.0, 1.0);
    // lastOverall is the lower bound, so a late report from an earlier stage repeats the old
    // figure and doesn't step back.
    const double overall = std::max (std::min (stage->start + fraction * stage->share, 1.0), lastOverall);
    const double now = clock();

    if (!force && overall - lastOverall <= 0.0005 && now - lastLineSeconds <= 0.2)
        return;

    lastOverall = overall;
    lastLineSeconds = now;

    JsonLine line;
    line.word ("event", "progress").word ("stage", stage->key).fixed ("fraction", fraction, 4).fixed ("overall", overall, 4);
    if (estimate)
        line.fixed ("elapsed", now - start, 3).fixed ("remaining", estimate (now), 3);
    emitLine (line.str());
}

ProgressReporter::Stages analysisStagePlan (bool mix, long long separatorWindows, long long dereverbWindowsPerPart, int parts, bool writesRest)
{
    ProgressReporter::Stages plan;
    plan.emplace_back ("read", 0.2);
    plan.emplace_back ("load", 1.5);
    if (mix)
        plan.emplace_back ("separate", 2.8 * static_cast<double> (separatorWindows));
    plan.emplace_back ("dereverb", static_cast<double> (dereverbWindowsPerPart + 2) * parts);
    plan.emplace_back ("write", 3.0 * parts + (writesRest ? 3.0 : 0.0) + 1.0);
    return plan;
}
} // namespace rvb
