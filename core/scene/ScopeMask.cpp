/*
 * Turns a list of time ranges into per-sample gains. normalise leaves the ranges sorted and more
 * than the merge gap apart; render depends on that order for its binary search and early stop.
 * Since the merge gap is twice the fade length, the fades of neighbouring ranges do not run into
 * each other.
 */
#include "core/scene/ScopeMask.h"

#include <algorithm>
#include <cmath>

namespace rev
{
void ScopeMask::normalise (std::vector<juce::Range<double>> newRanges)
{
    // Written as "not long enough" so a range with a NaN end goes too: it could not be sorted.
    std::erase_if (newRanges, [] (const juce::Range<double>& r)
                   { return !(r.getEnd() - r.getStart() >= shortestRangeSeconds); });

    std::sort (newRanges.begin(), newRanges.end(),
               [] (const juce::Range<double>& a, const juce::Range<double>& b)
               { return a.getStart() < b.getStart(); });

    std::vector<juce::Range<double>> merged;
    merged.reserve (newRanges.size());

    for (const auto& r : newRanges)
    {
        // After 0..1 s, a range from 1.02 s is joined and one from 1.03 s stays separate. Taking
        // the larger end matters when a range lies inside the previous one: 0..5 and 1..2 give
        // 0..5.
        if (!merged.empty() && r.getStart() <= merged.back().getEnd() + mergeGapSeconds)
            merged.back().setEnd (std::max (merged.back().getEnd(), r.getEnd()));
        else
            merged.push_back (r);
    }

    heardRanges = std::move (merged);
}

void ScopeMask::render (float* gains, int count, double startSeconds, double secondsPerSample,
                        double lengthSeconds) const
{
    for (int i = 0; i < count; ++i)
    {
        // Computed from the index, not summed up, so rounding errors do not build up over a block.
        const double t = static_cast<double> (i) * secondsPerSample + startSeconds;

        if (t < 0.0 || t >= lengthSeconds)
        {
            gains[i] = 0.0f;
            continue;
        }

        if (heardRanges.empty())
        {
            gains[i] = 1.0f;
            continue;
        }

        // Ranges that ended more than one fade before t cannot reach it.
        auto it = std::partition_point (heardRanges.begin(), heardRanges.end(),
                                        [t] (const juce::Range<double>& r)
                                        { return r.getEnd() + fadeSeconds < t; });

        double gain = 0.0;

        // The ranges are sorted by start, so the first one whose fade-in begins after t ends the
        // search.
        for (; it != heardRanges.end() && t >= it->getStart() - fadeSeconds; ++it)
        {
            double g = 1.0;

            if (t < it->getStart() || t > it->getEnd())
            {
                // x runs from 0 to 1 towards the range. For a start at 1.0 s and t = 0.994 s it is
                // 0.006 / 0.012 = 0.5, a gain of 0.5; 3 ms after an end it is 0.75, a gain of
                // about 0.85.
                const double x = t < it->getStart()
                                     ? (t - (it->getStart() - fadeSeconds)) / fadeSeconds
                                     : 1.0 - (t - it->getEnd()) / fadeSeconds;
                g = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * std::clamp (x, 0.0, 1.0));
            }

            gain = std::max (gain, g);
        }

        gains[i] = static_cast<float> (gain);
    }
}
} // namespace rev
