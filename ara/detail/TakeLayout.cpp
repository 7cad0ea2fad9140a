/*
 * Stacks the takes in the order given, so that each new one cuts away what lies under it, then
 * sorts the remains by time and shifts them to start at zero. Positions are whole samples at the
 * first take's rate, and just the ranges go back to seconds. placeOnTop keeps the segments free of
 * overlap, and the sorting after it lets pulledInRange judge a gap by the direct neighbours.
 */
#include "ara/detail/TakeLayout.h"

#include <algorithm>
#include <cmath>

namespace rev::detail
{
namespace
{
struct Segment
{
    int take;
    std::int64_t begin, end;
};

/** Cuts [begin, end) out of every segment and appends the new one on top. */
void placeOnTop (std::vector<Segment>& segments, Segment added)
{
    std::vector<Segment> kept;
    kept.reserve (segments.size() + 2);
    for (const auto& s : segments)
    {
        // Ends are exclusive, so a segment that merely touches the new one stays whole.
        if (s.end <= added.begin || s.begin >= added.end)
        {
            kept.push_back (s);
            continue;
        }
        // A take may fall in two: [0, 100) under [40, 60) leaves [0, 40) and [60, 100).
        if (s.begin < added.begin)
            kept.push_back ({ s.take, s.begin, added.begin });
        if (s.end > added.end)
            kept.push_back ({ s.take, added.end, s.end });
    }
    kept.push_back (added);
    segments = std::move (kept);
}

std::int64_t samplesAt (double rate, double seconds)
{
    return static_cast<std::int64_t> (std::llrint (rate * seconds));
}

juce::Range<double> pulledInRange (const std::vector<Segment>& segments, size_t i, std::int64_t origin, std::int64_t edge,
                                   double rate)
{
    const auto& s = segments[i];
    auto begin = s.begin - origin;
    auto end = s.end - origin;
    // A piece of up to four edges keeps its full length; at 44.1 kHz an edge is 530 samples, so
    // the limit is 2120.
    if (s.end - s.begin > 4 * edge)
    {
        if (i == 0 || segments[i - 1].end < s.begin)
            begin += edge;
        if (i + 1 == segments.size() || segments[i + 1].begin > s.end)
            end -= edge;
    }
    return { static_cast<double> (begin) / rate, static_cast<double> (end) / rate };
}
} // namespace

TakeLayout layOutTakes (const std::vector<TakePlacement>& processed)
{
    TakeLayout layout;
    if (processed.empty())
        return layout;
    layout.rate = processed.front().rate;
    const double r = layout.rate;

    std::vector<Segment> segments;
    for (const auto& t : processed)
    {
        if (std::abs (t.rate - r) > 0.5 || t.length <= 0)
            continue;
        const auto begin = samplesAt (r, t.start);
        placeOnTop (segments, { t.take, begin, begin + t.length });
    }
    if (segments.empty())
        return layout;
    std::sort (segments.begin(), segments.end(), [] (const Segment& a, const Segment& b)
               { return a.begin < b.begin; });

    const auto startOf = [&processed, r] (int take)
    {
        for (const auto& t : processed)
            if (t.take == take)
                return samplesAt (r, t.start);
        return std::int64_t{ 0 };
    };
    layout.origin = startOf (segments.front().take);
    for (const auto& s : segments)
        layout.origin = std::min (layout.origin, startOf (s.take));

    const auto edge = static_cast<std::int64_t> (std::ceil (0.012 * r));
    for (size_t i = 0; i < segments.size(); ++i)
    {
        const auto& s = segments[i];
        // Take 0 at [100, 200) under take 1 at [50, 120) gives origin 50, and take 0 gets offset
        // 50, begin 70 and end 150.
        layout.pieces.push_back ({ s.take, startOf (s.take) - layout.origin, s.begin - layout.origin, s.end - layout.origin });
        layout.ranges.push_back (pulledInRange (segments, i, layout.origin, edge, r));
    }
    return layout;
}
} // namespace rev::detail
