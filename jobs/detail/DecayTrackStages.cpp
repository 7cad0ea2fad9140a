/*
 * Turns a dry signal and decay estimates per frame into one decay value per block.
 * dryBlockLevels() measures the blocks, pauseBlocks() marks the quiet gaps, and splitRegions()
 * cuts the stretches between them where the estimates shift. Its segments carry a value of 0 and
 * no frames, so both must be set before fillWeakSegments() and mergeAlikeSegments() even them out
 * and blockValues() spreads them over the blocks. Decays are compared as logarithms, so ratios
 * count and not differences.
 */
#include "jobs/detail/DecayTrackStages.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rvb::detail
{
namespace
{
// Times here are sums of tenths and halves of seconds: a split point or segment end that lands on
// a limit must count as on it.
constexpr double timeTolerance = 1e-9;
constexpr double weakValueSeconds = 0.05;
// Matches blendedSegmentValue(), where a local value reaches full weight at 8 frames (0.125 * 8 =
// 1).
constexpr int strongFrames = 8;

std::int64_t blocksFromSeconds (double seconds)
{
    return std::llround (seconds / decayBlockSeconds);
}

/** The element at n / 2 after sorting: the upper median. */
double upperMedian (std::vector<double>& values)
{
    const auto middle = values.begin() + static_cast<std::ptrdiff_t> (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

std::vector<double> logEstimatesWithin (double from, double to, const std::vector<double>& centres, const std::vector<double>& estimates)
{
    std::vector<double> logs;
    // The range is half open, so an estimate centred on a split point counts for the right side
    // alone.
    for (size_t j = 0; j < centres.size() && j < estimates.size(); ++j)
        if (centres[j] >= from && centres[j] < to && estimates[j] > weakValueSeconds)
            logs.push_back (std::log (estimates[j]));
    return logs;
}

struct SplitContext
{
    const std::vector<double>& centres;
    const std::vector<double>& estimates;
    const DecayTrackOptions& options;
    const std::atomic<bool>* cancel;
    std::vector<Segment>& out;
};

/** The split point of [a, b) whose two sides' median estimates lie furthest apart, or NaN when
    no point has five estimates on each side. */
double furthestSplit (double a, double b, const SplitContext& context, double& distance)
{
    distance = -1.0;
    double best = std::numeric_limits<double>::quiet_NaN();
    const double minSegment = context.options.minSegmentSeconds;
    for (int i = 0;; ++i)
    {
        // Both sides keep the minimum length: from 0 to 5 s with a minimum of 2 s, the points are
        // 2, 2.5 and 3 s. Working from i keeps rounding errors from adding up.
        const double t = a + minSegment + 0.5 * i;
        if (t > b - minSegment + timeTolerance || isCancelled (context.cancel))
            break;
        auto left = logEstimatesWithin (a, t, context.centres, context.estimates);
        auto right = logEstimatesWithin (t, b, context.centres, context.estimates);
        if (left.size() < 5 || right.size() < 5)
            continue;
        const double d = std::abs (upperMedian (left) - upperMedian (right));
        if (d > distance)
        {
            distance = d;
            best = t;
        }
    }
    return best;
}

// Cuts [a, b) where the medians differ by more than splitRatio and treats both sides alike. The
// left side goes first, which keeps the segments in time order, as merging neighbours needs.
void splitRegion (double a, double b, const SplitContext& context)
{
    if (b - a + timeTolerance >= 2.0 * context.options.minSegmentSeconds)
    {
        double distance = 0.0;
        const double t = furthestSplit (a, b, context, distance);
        if (!std::isnan (t) && distance > std::log (context.options.splitRatio))
        {
            splitRegion (a, t, context);
            splitRegion (t, b, context);
            return;
        }
    }
    context.out.push_back ({ a, b, 0.0f, 0 });
}

bool isStrong (const Segment& s)
{
    return s.value > weakValueSeconds && s.frames >= strongFrames;
}

// The space between two separate segments: 0 to 2 s and 5 to 6 s give the smaller of 6 and 3.
// Touching ones give 0.
double gapBetween (const Segment& a, const Segment& b)
{
    return std::min (std::abs (a.start - b.end), std::abs (b.start - a.end));
}

/** The index of the nearest segment that passes the test (the first on ties), or -1. */
template <typename Test>
int nearestSegment (const std::vector<Segment>& segments, size_t self, Test&& passes)
{
    int best = -1;
    double bestGap = 0.0;
    for (size_t j = 0; j < segments.size(); ++j)
    {
        if (j == self || !passes (segments[j]))
            continue;
        const double gap = gapBetween (segments[self], segments[j]);
        if (best < 0 || gap < bestGap)
        {
            best = static_cast<int> (j);
            bestGap = gap;
        }
    }
    return best;
}

struct Group
{
    size_t first = 0;
    size_t last = 0; // inclusive
};

// The geometric mean of the usable decays, weighted by frames, or 0 without one: 0.5 s with 3
// frames and 2 s with 1 frame give about 0.71 s.
double groupDecay (const std::vector<Segment>& segments, const Group& g)
{
    double weightedLogs = 0.0, weights = 0.0;
    for (size_t i = g.first; i <= g.last; ++i)
    {
        if (segments[i].value <= weakValueSeconds)
            continue;
        const double w = std::max (segments[i].frames, 1);
        weightedLogs += w * static_cast<double> (std::log (segments[i].value));
        weights += w;
    }
    return weights > 0.0 ? std::exp (weightedLogs / weights) : 0.0;
}

double groupDistance (double d1, double d2)
{
    if (d1 > 0.0 && d2 > 0.0)
        return std::abs (std::log (d1 / d2));
    if (!(d1 > 0.0) && !(d2 > 0.0))
        return 0.0;
    // Only one side has a decay. This exceeds the logarithm of any finite ratio, so such groups
    // don't merge.
    return 1e9;
}
} // namespace

bool isCancelled (const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load (std::memory_order_relaxed);
}

int decayBlockSamples (double sampleRate)
{
    return static_cast<int> (std::max<long long> (1, std::llround (decayBlockSeconds * sampleRate)));
}

std::optional<std::vector<double>> dryBlockLevels (const BlockReader& dry, std::int64_t length, int blockSamples,
                                                   const std::atomic<bool>* cancel)
{
    // Rounded up: 10 samples in blocks of 4 make 3 blocks, and the last one asks dry for samples
    // past length.
    const auto blocks = length > 0 ? (length + blockSamples - 1) / blockSamples : 0;
    std::vector<double> levels (static_cast<size_t> (blocks), 0.0);
    std::vector<float> left (static_cast<size_t> (blockSamples)), right (static_cast<size_t> (blockSamples));
    for (std::int64_t i = 0; i < blocks; ++i)
    {
        if (isCancelled (cancel))
            return std::nullopt;
        dry (i * blockSamples, blockSamples, left.data(), right.data());
        double sum = 0.0;
        for (size_t k = 0; k < left.size(); ++k)
            sum += static_cast<double> (left[k]) * left[k] + static_cast<double> (right[k]) * right[k];
        // The small addition keeps the logarithm finite; digital silence comes out at -200 dB.
        levels[static_cast<size_t> (i)] = 10.0 * std::log10 (sum / (2.0 * blockSamples) + 1e-20);
    }
    return levels;
}

std::optional<std::vector<bool>> pauseBlocks (const std::vector<double>& levels, const DecayTrackOptions& options)
{
    std::vector<double> heard;
    for (const auto level : levels)
        if (std::isfinite (level) && level > -100.0)
            heard.push_back (level);
    if (heard.empty())
        return std::nullopt;
    std::sort (heard.begin(), heard.end());
    const double p95 = heard[static_cast<size_t> (0.95 * static_cast<double> (heard.size() - 1))];
    // The limit follows the loud blocks but stays at -70 dB or above: with a quietRangeDb of 40, a
    // p95 of -20 gives -60 and one of -40 gives -70.
    const double threshold = std::max (p95 - options.quietRangeDb, -70.0);

    const auto minRun = static_cast<size_t> (std::max<std::int64_t> (blocksFromSeconds (options.minGapSeconds), 0));
    const auto lead = static_cast<size_t> (std::max<std::int64_t> (blocksFromSeconds (options.gapLeadSeconds), 0));
    // Written so that every level is either active or quiet: a NaN is neither above nor at the
    // threshold, and the walk must still move on.
    const auto isActive = [threshold] (double level)
    { return std::isfinite (level) && level > threshold; };
    std::vector<bool> pause (levels.size(), false);
    for (size_t i = 0; i < levels.size();)
    {
        if (isActive (levels[i]))
        {
            ++i;
            continue;
        }
        const size_t runStart = i;
        while (i < levels.size() && !isActive (levels[i]))
            ++i;
        // The first blocks of a gap stay unmarked: with a lead of 3, quiet blocks 10 to 19 mark 13
        // to 19. A gap at the very start follows no sound and is marked whole.
        if (i - runStart >= minRun)
            for (size_t k = runStart == 0 ? 0 : runStart + lead; k < i; ++k)
                pause[k] = true;
    }
    return pause;
}

FrameLayout decayFrameLayout (std::int64_t length, double sampleRate)
{
    FrameLayout layout;
    std::int64_t n = 32768;
    while (2.5 * sampleRate > static_cast<double> (n))
        n *= 2;
    // At 44100 Hz n is 131072, the first doubling to span 2.5 s, so signals under 360448 samples
    // count as short and use half the size.
    layout.isShort = length < 11 * n / 4;
    layout.half = layout.isShort ? n / 2 : n;
    layout.hop = layout.half / 4;
    // A long signal takes only starts with half samples left. A short one needs more than a hop:
    // 100000 samples with a hop of 16384 give 6 starts, the last at 81920.
    for (std::int64_t start = 0; layout.isShort ? start + layout.hop < length : start + layout.half <= length; start += layout.hop)
        layout.starts.push_back (start);
    return layout;
}

std::optional<std::vector<Segment>> splitRegions (const std::vector<bool>& pause, const std::vector<double>& frameCentres,
                                                  const std::vector<double>& estimates, const DecayTrackOptions& options,
                                                  const std::atomic<bool>* cancel)
{
    std::vector<Segment> segments;
    const SplitContext context{ frameCentres, estimates, options, cancel, segments };
    for (size_t i = 0; i < pause.size();)
    {
        if (pause[i])
        {
            ++i;
            continue;
        }
        const size_t first = i;
        while (i < pause.size() && !pause[i])
            ++i;
        splitRegion (decayBlockSeconds * static_cast<double> (first), decayBlockSeconds * static_cast<double> (i), context);
        // A cancelled search may have added regions it hadn't fully examined, so the whole list is
        // dropped.
        if (isCancelled (cancel))
            return std::nullopt;
    }
    return segments;
}

float blendedSegmentValue (double local, double overall, int frames)
{
    if (!(overall > weakValueSeconds))
        return static_cast<float> (local);
    // Few frames lean on the overall value: 1 s overall and 0.25 s local with 4 frames give 0.5 s.
    // With 8 frames the local value counts alone, and the clamp raises it to 0.33 s.
    const double weight = std::min (1.0, 0.125 * frames);
    const double blended = local > weakValueSeconds ? std::exp ((1.0 - weight) * std::log (overall) + weight * std::log (local)) : overall;
    return static_cast<float> (std::clamp (blended, overall / 3.0, 3.0 * overall));
}

void fillWeakSegments (std::vector<Segment>& segments)
{
    // Sources are looked up in a copy, so a value just filled in doesn't spread to the next
    // segment.
    const auto before = segments;
    for (size_t i = 0; i < before.size(); ++i)
    {
        if (isStrong (before[i]))
            continue;
        // A strong segment wins even over a usable value of the segment's own. Without one, that
        // value stays, and a segment that has none borrows the nearest usable value.
        auto source = nearestSegment (before, i, isStrong);
        if (source < 0 && before[i].value <= weakValueSeconds)
            source = nearestSegment (before, i, [] (const Segment& s)
                                     { return s.value > weakValueSeconds; });
        if (source >= 0)
            segments[i].value = before[static_cast<size_t> (source)].value;
        else
            segments[i].value = before[i].value > weakValueSeconds ? before[i].value : 0.0f;
    }
}

bool mergeAlikeSegments (std::vector<Segment>& segments, double mergeRatio, const std::atomic<bool>* cancel)
{
    std::vector<Group> groups;
    for (size_t i = 0; i < segments.size(); ++i)
        groups.push_back ({ i, i });

    const double limit = std::log (mergeRatio);
    // Merges the closest neighbours and measures again, since each merge can shift a group's
    // decay. With a mergeRatio of 1.25, 1 s and 1.2 s merge: 0.18 is below 0.22.
    while (groups.size() >= 2)
    {
        // Values are written only after this loop, so a cancel leaves the segments as they were.
        if (isCancelled (cancel))
            return false;
        size_t closest = 0;
        double closestDistance = std::numeric_limits<double>::infinity();
        for (size_t g = 0; g + 1 < groups.size(); ++g)
        {
            const double d = groupDistance (groupDecay (segments, groups[g]), groupDecay (segments, groups[g + 1]));
            if (d < closestDistance)
            {
                closest = g;
                closestDistance = d;
            }
        }
        if (!(closestDistance < limit))
            break;
        groups[closest].last = groups[closest + 1].last;
        groups.erase (groups.begin() + static_cast<std::ptrdiff_t> (closest + 1));
    }

    for (const auto& g : groups)
    {
        const auto decay = static_cast<float> (groupDecay (segments, g));
        for (size_t i = g.first; i <= g.last; ++i)
            segments[i].value = decay;
    }
    return true;
}

std::vector<float> blockValues (const std::vector<Segment>& segments, const std::vector<bool>& pause)
{
    const auto blocks = static_cast<std::int64_t> (pause.size());
    std::vector<float> values (pause.size(), 0.0f);
    for (const auto& s : segments)
    {
        // The tolerance keeps a border a hair off a block edge from taking in one more block. A
        // block shared by two segments gets the value of the later one in the list; paused blocks
        // stay 0.
        const auto from = std::max<std::int64_t> (0, static_cast<std::int64_t> (std::floor (s.start / decayBlockSeconds + timeTolerance)));
        const auto to = std::min<std::int64_t> (static_cast<std::int64_t> (std::ceil (s.end / decayBlockSeconds - timeTolerance)), blocks);
        for (auto b = from; b < to; ++b)
            if (!pause[static_cast<size_t> (b)])
                values[static_cast<size_t> (b)] = s.value;
    }
    return values;
}
} // namespace rvb::detail
