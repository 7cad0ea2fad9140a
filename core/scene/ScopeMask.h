#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace rev
{
/** The stretches of a source's time line (seconds, 0 = its first sample) that have been processed
    and are heard processed. Built and normalised on the message thread, then published read-only
    (a published mask is never changed); any number of audio threads may render it at once. */
class ScopeMask
{
public:
    static constexpr double shortestRangeSeconds = 0.001;
    static constexpr double mergeGapSeconds = 0.024;
    static constexpr double fadeSeconds = 0.012;

    /** Drops ranges shorter than 1 ms (and reversed ones), sorts by start and merges ranges whose
        gap is at most 24 ms; the result replaces the mask's ranges. Message thread; allocates. */
    void normalise (std::vector<juce::Range<double>> newRanges);

    /** Writes one gain 0..1 per sample, sample i standing for source time
        i * secondsPerSample + startSeconds: 0 outside the source, 1 inside every range (everywhere
        inside the source when the mask is empty), raised-cosine fades of 12 ms outside each range.
        Audio thread; allocation-free. */
    void render (float* gains, int count, double startSeconds, double secondsPerSample,
                 double lengthSeconds) const;

    const std::vector<juce::Range<double>>& ranges() const noexcept { return heardRanges; }

private:
    std::vector<juce::Range<double>> heardRanges;
};
} // namespace rev
