/*
 * Splits a stereo signal into overlapping windows, has a processor separate each one, and blends
 * the results back into one signal per estimator. Three schemes share this shape: a fixed overlap
 * with optional reflected padding, a row of windows joined by short linear fades, and windows laid
 * over units made of separate pieces of the signal. In each, a fill callback cuts the input, an
 * accumulate callback adds weighted output and the weights themselves, and a final pass divides
 * one by the other. The plan and the weights must therefore outlive the processor's run, since
 * both callbacks refer to them.
 */
#include "native/src/stft/WindowPlans.h"

#include "native/src/events/Clock.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace rvb
{
namespace
{
// Makes one stereo signal of the given length per estimator for the callbacks to add into; a
// negative estimator count gives an empty list.
std::vector<Stereo> silentOutputs (int32_t estimators, size_t frames)
{
    return std::vector<Stereo> (static_cast<size_t> (std::max (estimators, 0)), Stereo (frames));
}

/** Calls the progress after each delivered window; a false answer cancels. */
class Delivery
{
public:
    Delivery (const WindowProgress& p, int64_t windows)
        : progress (p)
        , count (windows)
    {
    }

    // The fraction counts the window just added, so the third of four reports 0.75 and the last
    // reports 1. An empty progress is skipped. Cancelling throws out of the accumulate callback,
    // which ends the processor's run and discards the partial outputs.
    void windowDone()
    {
        ++delivered;
        if (progress && !progress (static_cast<double> (delivered) / static_cast<double> (count)))
            throw std::runtime_error ("cancelled");
    }

private:
    const WindowProgress& progress;
    int64_t count, delivered = 0;
};

/** The first `length` samples of a window, then a reflection of its own end when more than half
    of it is signal, else zeros. */
void fillWindowInput (float* out, const float* source, int64_t length, int32_t chunk)
{
    std::copy (source, source + length, out);
    // The end sample is not repeated: with a chunk of 8 and a length of 5, positions 5, 6 and 7
    // copy positions 3, 2 and 1. The condition on the length also keeps the lowest index read, 2 *
    // length - chunk - 1, from going below 0.
    if (length > chunk / 2 && length < chunk)
        for (int64_t j = 0; j < chunk - length; ++j)
            out[length + j] = out[length - 2 - j];
    else
        std::fill (out + length, out + chunk, 0.0f);
}

struct JoinFades
{
    std::vector<float> in, out;
};

// Builds a rise over the first `fade` samples and its mirror image over the last ones, with 1
// elsewhere. Where two windows overlap by exactly `fade` samples, the two weights at a position
// add up to 1.
JoinFades joinFades (int32_t chunk, int32_t fade)
{
    JoinFades fades{ std::vector<float> (static_cast<size_t> (chunk), 1.0f), std::vector<float> (static_cast<size_t> (chunk), 1.0f) };
    for (int32_t i = 0; i < std::min (fade, chunk); ++i)
    {
        // The half-sample offset keeps each weight above 0, so no covered sample ends up with an
        // empty weight sum. A fade of 4 gives 0.125, 0.375, 0.625 and 0.875.
        const float value = (static_cast<float> (i) + 0.5f) / static_cast<float> (fade);
        fades.in[static_cast<size_t> (i)] = value;
        fades.out[static_cast<size_t> (chunk - 1 - i)] = value;
    }
    return fades;
}

float finiteOrZero (float x)
{
    return std::isfinite (x) ? x : 0.0f;
}

void checkJoin (int32_t chunk, WindowJoin join)
{
    // Step plus fade within the chunk means that neighbouring windows overlap by at least one full
    // fade, so a window has faded in before the one before it runs out. The sum is taken in 64
    // bits because two large 32-bit values could overflow.
    if (join.step < 1 || join.fade < 1 || static_cast<int64_t> (join.step) + join.fade > chunk)
        throw std::runtime_error ("bad window join");
}

/** The signal with `pad` samples reflected (without its end samples) before and after it. */
Stereo reflectionPadded (const Stereo& signal, int64_t pad)
{
    // The pad must be smaller than the signal, or the reflected indices would leave it;
    // fixedOverlapPlan pads only when twice the pad is below the length. Samples a b c d e with a
    // pad of 2 become c b a b c d e d c.
    const auto frames = static_cast<int64_t> (signal.frames());
    Stereo padded (static_cast<size_t> (frames + 2 * pad));
    for (auto [from, to] : { std::pair{ &signal.left, &padded.left }, std::pair{ &signal.right, &padded.right } })
    {
        for (int64_t q = 0; q < pad; ++q)
            (*to)[static_cast<size_t> (q)] = (*from)[static_cast<size_t> (pad - q)];
        std::copy (from->begin(), from->end(), to->begin() + pad);
        for (int64_t j = 0; j < pad; ++j)
            (*to)[static_cast<size_t> (pad + frames + j)] = (*from)[static_cast<size_t> (frames - 2 - j)];
    }
    return padded;
}

/** A fixed-overlap output divided by its weight sums (not a number becomes 0, an infinity the
    largest float) and cut back to the signal's `frames`. */
void divideAndUnpad (Stereo& output, const std::vector<float>& sums, int64_t pad, int64_t frames)
{
    constexpr float largest = std::numeric_limits<float>::max();
    for (auto* channel : { &output.left, &output.right })
    {
        for (size_t q = 0; q < channel->size(); ++q)
        {
            // A sample whose weights are all 0 gives 0 / 0, which is not a number and so becomes
            // 0. This can happen at the outer edge of a window, where the fixed weights reach 0.
            const float value = (*channel)[q] / sums[q];
            (*channel)[q] = std::isnan (value) ? 0.0f : std::isinf (value) ? std::copysign (largest, value)
                                                                           : value;
        }
        if (pad > 0)
        {
            // Erasing the front moves the signal back to position 0, and the resize then drops the
            // reflected tail.
            channel->erase (channel->begin(), channel->begin() + pad);
            channel->resize (static_cast<size_t> (frames));
        }
    }
}

/** Calls visit (offset in the range, signal position, count) for each stretch of a unit range
    [from, from + length) that lies in one piece. */
template <typename Visit>
void forEachStretch (const WindowUnit& unit, int64_t from, int64_t length, Visit&& visit)
{
    // Unit offsets count through the pieces as if they were laid end to end. For pieces 10 to 14
    // and 20 to 26, the range of 5 samples from offset 2 gives visit (0, 12, 2) and then visit (2,
    // 20, 3).
    int64_t unitOffset = 0;
    const int64_t to = from + length;
    for (const auto& piece : unit.pieces)
    {
        const int64_t pieceLength = piece.end - piece.start;
        const int64_t first = std::max (from, unitOffset), end = std::min (to, unitOffset + pieceLength);
        if (first < end)
            visit (first - from, piece.start + (first - unitOffset), end - first);
        unitOffset += pieceLength;
        if (unitOffset >= to)
            break;
    }
}

// Has to pass before any planned window is filled or added, because those steps use the piece
// positions as indices without checking them again. Empty pieces are allowed.
void checkUnitsInside (const std::vector<WindowUnit>& units, int64_t frames)
{
    for (const auto& unit : units)
        for (const auto& piece : unit.pieces)
            if (piece.start < 0 || piece.end < piece.start || piece.end > frames)
                throw std::invalid_argument ("a unit reaches outside the signal");
}

/** A planned window's input: its unit's samples at the end of the window, zeros before them. */
void fillPlannedWindow (const Stereo& signal, const WindowUnit& unit, const PlannedWindow& window, int32_t chunk, float* left, float* right)
{
    // A unit shorter than the chunk sits at the end of the window: a length of 5 in a chunk of 8
    // leaves 3 zeros in front. addPlannedWindow uses the same lead to find the samples again.
    const int64_t lead = chunk - window.length;
    std::fill (left, left + lead, 0.0f);
    std::fill (right, right + lead, 0.0f);
    forEachStretch (unit, window.start, window.length, [&] (int64_t offset, int64_t position, int64_t count)
                    {
                        std::copy_n (signal.left.data() + position, count, left + lead + offset);
                        std::copy_n (signal.right.data() + position, count, right + lead + offset); });
}

/** Adds a planned window's outputs, cross-faded, at its unit's signal positions. */
void addPlannedWindow (const WindowUnit& unit, const PlannedWindow& window, int32_t chunk, const JoinFades& fades,
                       const std::vector<std::vector<float>>& windowOutputs, std::vector<Stereo>& outputs, std::vector<float>& sums)
{
    const int64_t lead = chunk - window.length;
    forEachStretch (unit, window.start, window.length, [&] (int64_t offset, int64_t position, int64_t count)
                    {
                        for (int64_t k = 0; k < count; ++k)
                        {
                            const auto t = static_cast<size_t> (offset + k);
                            // The fades are indexed from the start of the window's range, not from
                            // the start of the chunk. That agrees for full windows, and a shorter
                            // window is both first and last in its unit, so its weight is 1
                            // throughout.
                            const float weight = std::min (window.last ? 1.0f : fades.out[t], window.first ? 1.0f : fades.in[t]);
                            if (weight <= 0.0f)
                                continue;
                            const auto q = static_cast<size_t> (position + k);
                            const auto at = static_cast<size_t> (lead) + t;
                            for (size_t e = 0; e < outputs.size(); ++e)
                            {
                                outputs[e].left[q] += windowOutputs[e][at] * weight;
                                // The processor returns both channels in one buffer, with the
                                // right channel starting after `chunk` samples.
                                outputs[e].right[q] += windowOutputs[e][static_cast<size_t> (chunk) + at] * weight;
                            }
                            // The weight is added once per sample, not once per estimator, since
                            // the outputs share these sums. Samples covered by several windows, or
                            // by several units, become a weighted mean.
                            sums[q] += weight;
                        } });
}

/** Divides the planned outputs by their weight sums; outside every unit output 0 is the signal. */
void dividePlanned (std::vector<Stereo>& outputs, const std::vector<float>& sums, const Stereo& signal)
{
    for (size_t e = 0; e < outputs.size(); ++e)
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            auto& out = channel == 0 ? outputs[e].left : outputs[e].right;
            const auto& in = channel == 0 ? signal.left : signal.right;
            for (size_t q = 0; q < out.size(); ++q)
            {
                // A sum of exactly 0 marks a sample that no window touched. There, output 0 takes
                // the input and the other outputs keep what they had, while inside the units a sum
                // too small to divide by gives 0.
                if (sums[q] > 0.0f)
                    out[q] = sums[q] > 1.0e-6f ? finiteOrZero (out[q] / sums[q]) : 0.0f;
                else if (e == 0)
                    out[q] = in[q];
            }
        }
    }
}
} // namespace

// Makes three weight curves with linear slopes a tenth of the chunk long: base slopes at both
// ends, first stays at 1 at the start, and last stays at 1 at the end. The flat sides serve the
// signal's own edges, where there is no neighbour to blend with.
FixedWeights fixedOverlapWeights (int32_t chunk)
{
    const auto c = static_cast<size_t> (std::max (chunk, 0));
    FixedWeights w{ std::vector<float> (c, 1.0f), {}, {} };
    const int32_t fade = chunk / 10;
    // A slope of one sample would make fade - 1 zero in the division below, so chunks under 20
    // keep a weight of 1 everywhere.
    if (fade >= 2)
    {
        const int32_t half = chunk / 20;
        const float m = 1.0f / static_cast<float> (fade - 1);
        for (int32_t i = 0; i < fade; ++i)
        {
            // Each half of the slope is computed from its nearer end, which makes the end values
            // exactly 0 and 1. A chunk of 40 has a slope of 4 samples, 0, 1/3, 2/3 and 1, and the
            // tail runs the same values backwards.
            w.base[static_cast<size_t> (i)] = i < half ? static_cast<float> (i) * m : 1.0f - static_cast<float> (fade - 1 - i) * m;
            w.base[c - static_cast<size_t> (fade) + static_cast<size_t> (i)] = i < half ? 1.0f - static_cast<float> (i) * m : static_cast<float> (fade - 1 - i) * m;
        }
    }
    w.first = w.base;
    w.last = w.base;
    std::fill (w.first.begin(), w.first.begin() + std::max (fade, 0), 1.0f);
    std::fill (w.last.end() - std::max (fade, 0), w.last.end(), 1.0f);
    return w;
}

void checkFixedOverlap (int64_t chunk, int32_t overlap, int32_t group)
{
    // An overlap no larger than the chunk makes chunk / overlap at least 1. With a hop of 0, the
    // loop over the starts in fixedOverlapPlan would never end.
    if (overlap < 1 || overlap > chunk)
        throw std::runtime_error ("bad window overlap " + std::to_string (overlap) + ": it must be 1 to " + std::to_string (chunk) + " windows per window length");
    if (group < 1)
        throw std::runtime_error ("bad window group " + std::to_string (group) + ": it must be at least 1");
}

FixedPlan fixedOverlapPlan (int64_t length, int32_t chunk, int32_t overlap, int32_t group)
{
    checkFixedOverlap (chunk, overlap, group);
    FixedPlan plan;
    plan.hop = chunk / overlap;
    const int64_t pad = chunk - plan.hop;
    const int64_t n = std::max<int64_t> (length, 0);
    // Padding lets the edge samples be covered by as many windows as the middle. It is left out
    // for signals too short to reflect. With a chunk of 8 and an overlap of 4, the hop is 2 and
    // the pad 6, so 20 samples grow to 32 and get 16 starts, from 0 to 30.
    plan.pad = 2 * pad < n && pad > 0 ? pad : 0;
    plan.paddedLength = n + 2 * plan.pad;
    for (int64_t start = 0; start < plan.paddedLength; start += plan.hop)
        plan.starts.push_back (start);

    const auto K = static_cast<int64_t> (plan.starts.size());
    plan.weights.resize (plan.starts.size());
    for (int64_t i = 0; i < K; ++i)
    {
        // The windows of a group share one kind of weights, chosen by the start of the group's
        // last window; r is that window's number counted from 1, capped at K for a short final
        // group. With 16 windows in groups of 4, windows 0 to 3 look at window 3 and get base,
        // while 12 to 15 look at window 15 and get last. Window 0 gets first only when it is the
        // last of its group.
        const int64_t r = std::min ((i / group + 1) * static_cast<int64_t> (group), K);
        const int64_t start = plan.starts[static_cast<size_t> (r - 1)];
        plan.weights[static_cast<size_t> (i)] = start == 0                              ? FixedPlan::Weights::first
                                                : start + plan.hop >= plan.paddedLength ? FixedPlan::Weights::last
                                                                                        : FixedPlan::Weights::base;
    }
    return plan;
}

// Gives the number of starts fixedOverlapPlan would list, without building the list, so the
// padding rule here must match the one there. For 20 samples, a chunk of 8 and an overlap of 4,
// the padded 32 divided by the hop of 2 gives 16. An empty signal returns 0 before the overlap is
// checked.
int64_t fixedWindowCount (int64_t length, int32_t chunk, int32_t overlap)
{
    if (length < 1)
        return 0;
    checkFixedOverlap (chunk, overlap, 1);
    const int64_t hop = chunk / overlap;
    const int64_t padded = 2 * (chunk - hop) < length && hop < chunk ? length + 2 * (chunk - hop) : length;
    return (padded + hop - 1) / hop;
}

int64_t joinedWindowCount (int64_t length, int32_t chunk, int32_t step)
{
    if (length < 1 || step < 1 || chunk < 1)
        return 0;
    if (length <= chunk)
        return 1;
    // One window covers the first chunk, and each further step, rounded up, adds another. For 20
    // samples, a chunk of 8 and a step of 5 this is 16 / 5 + 1 = 4.
    return (length + step - chunk - 1) / step + 1;
}

std::vector<PlannedWindow> plannedWindows (const std::vector<WindowUnit>& units, int32_t chunk, int32_t step)
{
    std::vector<PlannedWindow> windows;
    for (size_t u = 0; u < units.size(); ++u)
    {
        int64_t total = 0;
        for (const auto& piece : units[u].pieces)
            total += piece.end - piece.start;
        if (total < 1)
            continue;
        // A unit that fits in one window needs no fades and no step, so the step is checked only
        // for longer units. Units without samples get no window.
        if (total <= chunk)
        {
            windows.push_back ({ static_cast<int32_t> (u), 0, static_cast<int32_t> (total), true, true });
            continue;
        }
        if (step < 1)
            throw std::invalid_argument ("planned windows need a step");
        // The last start is pulled back so that its window is still full and ends with the unit. A
        // total of 20, a chunk of 8 and a step of 5 give starts 0, 5, 10 and 12 instead of 15.
        const int64_t last = (total + step - chunk - 1) / step;
        for (int64_t j = 0; j <= last; ++j)
            windows.push_back ({ static_cast<int32_t> (u), std::min (j * step, total - chunk), chunk, j == 0, j == last });
    }
    return windows;
}

std::vector<Stereo> demixFixed (WindowProcessor& processor, const Stereo& signal, int32_t group, int32_t overlap, const WindowProgress& progress)
{
    const double began = monotonicSeconds();
    const int32_t c = processor.chunk();
    const auto n = static_cast<int64_t> (signal.frames());
    const auto plan = fixedOverlapPlan (n, c, overlap, group);
    const auto weights = fixedOverlapWeights (c);
    const int64_t T = plan.paddedLength;

    Stereo padded;
    const Stereo* source = &signal;
    if (plan.pad > 0)
    {
        padded = reflectionPadded (signal, plan.pad);
        source = &padded;
    }

    auto outputs = silentOutputs (processor.estimators(), static_cast<size_t> (T));
    std::vector<float> sums (static_cast<size_t> (T), 0.0f);
    const auto K = static_cast<int64_t> (plan.starts.size());
    Delivery delivery (progress, K);

    processor.runBatches (
        K,
        [&] (int64_t i, float* left, float* right)
        {
            const int64_t start = plan.starts[static_cast<size_t> (i)];
            // Windows near the end can reach past the padded signal. Only the `length` real
            // samples are used when the output is added; the rest of the window is filler for the
            // network.
            const int64_t length = std::min<int64_t> (c, T - start);
            fillWindowInput (left, source->left.data() + start, length, c);
            fillWindowInput (right, source->right.data() + start, length, c);
        },
        [&] (int64_t i, const std::vector<std::vector<float>>& windowOutputs)
        {
            const int64_t start = plan.starts[static_cast<size_t> (i)];
            const int64_t length = std::min<int64_t> (c, T - start);
            const auto kind = plan.weights[static_cast<size_t> (i)];
            const auto& w = kind == FixedPlan::Weights::first ? weights.first : kind == FixedPlan::Weights::last ? weights.last
                                                                                                                 : weights.base;
            for (size_t e = 0; e < outputs.size(); ++e)
            {
                const float* out = windowOutputs[e].data();
                float* left = outputs[e].left.data() + start;
                float* right = outputs[e].right.data() + start;
                for (int64_t t = 0; t < length; ++t)
                {
                    left[t] += out[t] * w[static_cast<size_t> (t)];
                    right[t] += out[c + t] * w[static_cast<size_t> (t)];
                }
            }
            for (int64_t t = 0; t < length; ++t)
                sums[static_cast<size_t> (start + t)] += w[static_cast<size_t> (t)];
            // Comes last, so a window is counted only after its samples and weights are both in
            // place.
            delivery.windowDone();
        });

    for (auto& output : outputs)
        divideAndUnpad (output, sums, plan.pad, n);
    // The time covers planning, padding and the final division as well as the network, and the
    // lower bound of 1 avoids dividing by zero for an empty signal.
    processor.setSecondsPerWindow ((monotonicSeconds() - began) / static_cast<double> (std::max<int64_t> (K, 1)));
    return outputs;
}

std::vector<Stereo> demixJoined (WindowProcessor& processor, const Stereo& signal, WindowJoin join, const WindowProgress& progress)
{
    const double began = monotonicSeconds();
    const int32_t c = processor.chunk();
    const auto n = static_cast<int64_t> (signal.frames());
    auto outputs = silentOutputs (processor.estimators(), static_cast<size_t> (n));
    // These cases return before checkJoin, so an empty signal or a step below 1 does not throw;
    // the processor is not run.
    if (n == 0 || join.step < 1)
        return outputs;
    checkJoin (c, join);

    const int64_t K = joinedWindowCount (n, c, join.step);
    const auto fades = joinFades (c, join.fade);
    // The last window is moved back to end with the signal, so it can overlap more than the
    // others. With 20 samples, a chunk of 8, a step of 5 and a fade of 2, sample 12 gets weights
    // 0.25, 1 and 0.25 from windows 1, 2 and 3. The sum of 1.5 is why the result is divided
    // instead of relying on fades that add up to 1.
    const auto startOf = [&] (int64_t i)
    { return n <= c ? int64_t{ 0 } : std::min<int64_t> (i * join.step, n - c); };
    std::vector<float> sums (static_cast<size_t> (n), 0.0f);
    Delivery delivery (progress, K);

    processor.runBatches (
        K,
        [&] (int64_t i, float* left, float* right)
        {
            const int64_t start = startOf (i);
            const int64_t length = std::min<int64_t> (c, n - start);
            fillWindowInput (left, signal.left.data() + start, length, c);
            fillWindowInput (right, signal.right.data() + start, length, c);
        },
        [&] (int64_t i, const std::vector<std::vector<float>>& windowOutputs)
        {
            const int64_t start = startOf (i);
            const int64_t length = std::min<int64_t> (c, n - start);
            for (int64_t t = 0; t < length; ++t)
            {
                // The first window has no fade in and the last no fade out, so the signal's edges
                // keep full weight; a single window has weight 1 throughout.
                const float w = std::min (i == K - 1 ? 1.0f : fades.out[static_cast<size_t> (t)], i == 0 ? 1.0f : fades.in[static_cast<size_t> (t)]);
                if (w <= 0.0f)
                    continue;
                for (size_t e = 0; e < outputs.size(); ++e)
                {
                    outputs[e].left[static_cast<size_t> (start + t)] += windowOutputs[e][static_cast<size_t> (t)] * w;
                    outputs[e].right[static_cast<size_t> (start + t)] += windowOutputs[e][static_cast<size_t> (c + t)] * w;
                }
                sums[static_cast<size_t> (start + t)] += w;
            }
            delivery.windowDone();
        });

    for (auto& output : outputs)
        for (auto* channel : { &output.left, &output.right })
            for (size_t q = 0; q < channel->size(); ++q)
                (*channel)[q] = sums[q] > 1.0e-6f ? finiteOrZero ((*channel)[q] / sums[q]) : 0.0f;

    processor.setSecondsPerWindow ((monotonicSeconds() - began) / static_cast<double> (std::max<int64_t> (K, 1)));
    return outputs;
}

std::vector<Stereo> demixPlanned (WindowProcessor& processor, const Stereo& signal, const std::vector<WindowUnit>& units, WindowJoin join,
                                  const WindowProgress& progress)
{
    const double began = monotonicSeconds();
    const int32_t chunk = processor.chunk();
    const auto frames = static_cast<int64_t> (signal.frames());
    checkUnitsInside (units, frames);

    auto outputs = silentOutputs (processor.estimators(), static_cast<size_t> (frames));
    const auto windows = plannedWindows (units, chunk, join.step);
    const auto windowCount = static_cast<int64_t> (windows.size());
    // With nothing to process, output 0 is the unchanged signal. The join is not checked, and the
    // processor's time per window is not updated.
    if (windowCount == 0)
    {
        if (!outputs.empty())
            outputs[0] = signal;
        return outputs;
    }
    checkJoin (chunk, join);

    const auto fades = joinFades (chunk, join.fade);
    std::vector<float> sums (static_cast<size_t> (frames), 0.0f);
    Delivery delivery (progress, windowCount);
    const auto windowAt = [&] (int64_t i) -> const PlannedWindow&
    { return windows[static_cast<size_t> (i)]; };
    const auto unitOf = [&] (const PlannedWindow& window) -> const WindowUnit&
    { return units[static_cast<size_t> (window.unit)]; };

    processor.runBatches (
        windowCount,
        [&] (int64_t i, float* left, float* right)
        { fillPlannedWindow (signal, unitOf (windowAt (i)), windowAt (i), chunk, left, right); },
        [&] (int64_t i, const std::vector<std::vector<float>>& windowOutputs)
        {
            addPlannedWindow (unitOf (windowAt (i)), windowAt (i), chunk, fades, windowOutputs, outputs, sums);
            delivery.windowDone();
        });

    // Must wait until all windows are in, because a sample's weight sum is complete only then.
    dividePlanned (outputs, sums, signal);
    processor.setSecondsPerWindow ((monotonicSeconds() - began) / static_cast<double> (std::max<int64_t> (windowCount, 1)));
    return outputs;
}
} // namespace rvb
