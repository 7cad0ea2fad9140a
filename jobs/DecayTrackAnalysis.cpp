/*
 * Estimates a room's decay over time by comparing a dry signal with the same signal heard in the
 * room. Overlapping cross and power spectra are summed over frames, their ratio is transformed
 * back into an impulse response, and that response's decay is timed. This is done twice: over a
 * sliding window, to find where to split, then over each segment, for the value it keeps. The
 * second pass needs the overall decay from the first, as each segment is blended with it. Both
 * passes share one SpectralAnalyser, whose buffers every call overwrites, so it must stay on one
 * thread.
 */
#include "jobs/DecayTrackAnalysis.h"

#include "jobs/detail/DecayTrackStages.h"
#include "native/src/measure/RoomMeasurement.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <deque>
#include <optional>
#include <pocketfft_hdronly.hpp>

namespace rvb
{
namespace
{
// Beyond the rates that any reader of the plug-in accepts, a damaged header would only size the
// transforms without bound.
constexpr double highestRate = 768000.0;
// The least fit asked of the sliding-window estimates; the overall and per-segment ones pass 0
// instead.
constexpr double frameFitQuality = 0.985;
constexpr double lowestHz = 80.0;
constexpr double highestHz = 10000.0;

using detail::isCancelled;

/** The reader with every sample that is not a finite number read as silence, so that one damaged
    sample neither poisons the spectra sums nor stands for a level. */
BlockReader finiteSamples (const BlockReader& reader)
{
    // The lambda holds the reader by reference, so the returned reader must not outlive the one
    // passed in.
    return [&reader] (std::int64_t start, int count, float* left, float* right)
    {
        reader (start, count, left, right);
        for (auto* samples : { left, right })
            for (int i = 0; i < count; ++i)
                if (!std::isfinite (samples[i]))
                    samples[i] = 0.0f;
    };
}

/** One frame's room-by-dry cross spectrum and dry power, both channels summed. */
struct FrameSpectra
{
    std::vector<std::complex<float>> cross;
    std::vector<float> power;
};

/** Frame spectra summed in double precision. */
struct SpectraSum
{
    explicit SpectraSum (size_t bins)
        : cross (bins)
        , power (bins, 0.0)
    {
    }

    // Widening to double before summing keeps the rounding small when a frame is added and later
    // taken out again.
    void add (const FrameSpectra& f, double sign = 1.0)
    {
        for (size_t k = 0; k < power.size(); ++k)
        {
            cross[k] += sign * std::complex<double> (f.cross[k]);
            power[k] += sign * static_cast<double> (f.power[k]);
        }
        frames += sign > 0.0 ? 1 : -1;
    }

    // Takes out a frame that was added earlier. Rounding may leave a power slightly below zero, so
    // the code that reads the sums clamps it at 0.
    void subtract (const FrameSpectra& f) { add (f, -1.0); }

    void clear()
    {
        std::fill (cross.begin(), cross.end(), std::complex<double>());
        std::fill (power.begin(), power.end(), 0.0);
        frames = 0;
    }

    std::vector<std::complex<double>> cross;
    std::vector<double> power;
    int frames = 0;
};

/** Reads the frames of one part and turns spectra sums into decay times; owns the transform and
    its buffers, so one analysis allocates them once. */
class SpectralAnalyser
{
public:
    SpectralAnalyser (const BlockReader& dryReader, const BlockReader& roomReader, const detail::FrameLayout& frameLayout, double rate,
                      bool compensateTail)
        : dry (dryReader)
        , room (roomReader)
        , layout (frameLayout)
        , sampleRate (rate)
        , isTailCompensated (compensateTail)
        , size (static_cast<size_t> (2 * frameLayout.half))
        , fft (size)
        , dryLeft (size / 2)
        , dryRight (size / 2)
        , roomLeft (size)
        , roomRight (size)
        , x (size)
        , y (size)
    {
    }

    size_t bins() const { return size / 2 + 1; }

    // Reads twice as much room as dry from the same start, so that the end of the dry stretch can
    // still ring out. With a size of 8, dry samples 0 to 3 delayed by up to 4 reach index 7 at
    // most, so those delays never wrap round the transform.
    FrameSpectra frame (std::int64_t start)
    {
        FrameSpectra f{ std::vector<std::complex<float>> (bins()), std::vector<float> (bins(), 0.0f) };
        dry (start, static_cast<int> (size / 2), dryLeft.data(), dryRight.data());
        room (start, static_cast<int> (size), roomLeft.data(), roomRight.data());
        accumulate (dryLeft, roomLeft, f);
        accumulate (dryRight, roomRight, f);
        return f;
    }

    double decayOf (const SpectraSum& sum, double leastFit)
    {
        double mean = 0.0;
        for (const auto p : sum.power)
            mean += std::max (p, 0.0);
        mean /= static_cast<double> (sum.power.size());
        // Without dry power there is nothing to divide by. The negated test also catches a mean
        // that is not a number.
        if (!(mean > 0.0))
            return 0.0;

        transferFunction (sum, regularisers (sum, mean));
        // Neither direction of the transform scales by itself, so the factor 1/size belongs here,
        // once per round trip.
        fft.exec (x.data(), 1.0f / static_cast<float> (size), false);
        // Only the first half is kept: the second mixes in delays that wrapped round and negative
        // ones.
        std::vector<double> response (x.begin(), x.begin() + static_cast<std::ptrdiff_t> (size / 2));
        const auto used = layout.isShort ? quietestCut (response) : response.size();
        return decayTime (response.data(), used, sampleRate, isTailCompensated, leastFit);
    }

private:
    void accumulate (const std::vector<float>& dryChannel, const std::vector<float>& roomChannel, FrameSpectra& f)
    {
        // x still holds the last spectrum and the dry samples fill only its first half, so the
        // rest must be zeroed. The room samples fill y completely.
        std::fill (x.begin(), x.end(), 0.0f);
        std::copy (dryChannel.begin(), dryChannel.end(), x.begin());
        std::copy (roomChannel.begin(), roomChannel.end(), y.begin());
        fft.exec (x.data(), 1.0f, true);
        fft.exec (y.data(), 1.0f, true);
        for (size_t k = 0; k < f.power.size(); ++k)
        {
            const auto d = packedBin (x, k), r = packedBin (y, k);
            // Conjugating the dry side leaves the room's delay as the phase. Adding rather than
            // assigning lets the second channel join the first.
            f.cross[k] += std::conj (d) * r;
            f.power[k] += std::norm (d);
        }
    }

    /** Bin k of pocketfft's packed real spectrum (r0, r1, i1, r2, i2, ..., r_n/2). */
    std::complex<float> packedBin (const std::vector<float>& packed, size_t k) const
    {
        // The first and last bins are real and stored without an imaginary part. With a size of 8,
        // bin 1 is at indices 1 and 2, and bin 4 at index 7 alone.
        if (k == 0)
            return { packed[0], 0.0f };
        if (2 * k == size)
            return { packed[size - 1], 0.0f };
        return { packed[2 * k - 1], packed[2 * k] };
    }

    // Gives each bin a positive amount to add to its dry power, so that bins with hardly any dry
    // sound don't blow up in the division. The base is a thousandth of the mean power.
    std::vector<double> regularisers (const SpectraSum& sum, double mean) const
    {
        const size_t n = sum.power.size();
        std::vector<double> reg (n, 0.001 * mean);
        if (!layout.isShort)
            return reg;
        // Short signals have few frames: a bin's floor follows the power of the bins around it.
        std::vector<double> prefix (n + 1, 0.0);
        for (size_t k = 0; k < n; ++k)
            prefix[k + 1] = prefix[k] + std::max (sum.power[k], 0.0);
        for (size_t k = 0; k < n; ++k)
        {
            // The neighbourhood widens with frequency: bin 99 averages bins 93 to 105. The prefix
            // sums give each average in one subtraction.
            const auto lo = static_cast<size_t> (static_cast<double> (k) / 1.06);
            const auto hi = std::min (1 + static_cast<size_t> (1.06 * static_cast<double> (k)), n - 1);
            reg[k] = std::max (reg[k], 0.3 * (prefix[hi + 1] - prefix[lo]) / static_cast<double> (hi - lo + 1));
        }
        return reg;
    }

    /** The transfer function from dry to room, 80 Hz to 10 kHz, packed into x for the inverse. */
    void transferFunction (const SpectraSum& sum, const std::vector<double>& reg)
    {
        // Bins outside the band are skipped below and must therefore already be zero.
        std::fill (x.begin(), x.end(), 0.0f);
        for (size_t k = 0; k < sum.power.size(); ++k)
        {
            const double hz = static_cast<double> (k) * sampleRate / static_cast<double> (size);
            if (hz < lowestHz || hz > highestHz)
                continue;
            const auto h = sum.cross[k] / (std::max (sum.power[k], 0.0) + reg[k]);
            if (k == 0)
                x[0] = static_cast<float> (h.real());
            else if (2 * k == size)
                x[size - 1] = static_cast<float> (h.real());
            else
            {
                x[2 * k - 1] = static_cast<float> (h.real());
                x[2 * k] = static_cast<float> (h.imag());
            }
        }
    }

    /** The response's length up to the quietest 100 ms block of its second half (first on ties). */
    size_t quietestCut (const std::vector<double>& response) const
    {
        const auto w = static_cast<size_t> (detail::decayBlockSamples (sampleRate));
        size_t cut = response.size();
        double least = 0.0;
        bool found = false;
        // Starts at the block that holds the middle: a response of 25 blocks is searched from
        // block 12. The quietest block itself is kept, and a response shorter than one block stays
        // whole.
        for (size_t b = (response.size() / 2) / w; (b + 1) * w <= response.size(); ++b)
        {
            double energy = 0.0;
            for (size_t i = b * w; i < (b + 1) * w; ++i)
                energy += response[i] * response[i];
            if (!found || energy < least)
            {
                least = energy;
                cut = (b + 1) * w;
                found = true;
            }
        }
        return cut;
    }

    const BlockReader& dry;
    const BlockReader& room;
    const detail::FrameLayout& layout;
    const double sampleRate;
    const bool isTailCompensated;
    const size_t size; // the transform's length, twice the frame's dry samples
    // Must stay declared after size, as it and the buffers are built from it.
    pocketfft::detail::pocketfft_r<float> fft;
    std::vector<float> dryLeft, dryRight, roomLeft, roomRight, x, y;
};

// The first pass's result: perFrame runs parallel to layout.starts.
struct Estimates
{
    std::vector<double> perFrame;
    double overall = 0.0;
};

/** Each frame's decay over the frames within five seconds of it, and the decay of all frames;
    nothing when cancelled. */
std::optional<Estimates> runningEstimates (SpectralAnalyser& analyser, const detail::FrameLayout& layout, double sampleRate,
                                           const std::atomic<bool>* cancel)
{
    const size_t frames = layout.starts.size();
    // The window's reach in frames to either side, at least 1. At 48 kHz with a hop of 24000
    // samples it is 10, so a full window holds 21 frames.
    const auto reach = static_cast<size_t> (std::max<long long> (1, std::llround (5.0 * sampleRate / static_cast<double> (layout.hop))));
    Estimates result{ std::vector<double> (frames, 0.0), 0.0 };
    SpectraSum running (analyser.bins()), all (analyser.bins());
    std::deque<FrameSpectra> window;
    size_t windowFirst = 0, next = 0;

    const auto estimateNext = [&]
    {
        // Frames that fell behind the window are subtracted instead of summing the window afresh,
        // which is why their spectra are kept in the deque.
        for (; windowFirst + reach < next; ++windowFirst)
        {
            running.subtract (window.front());
            window.pop_front();
        }
        result.perFrame[next++] = analyser.decayOf (running, frameFitQuality);
    };

    for (size_t j = 0; j < frames; ++j)
    {
        if (isCancelled (cancel))
            return std::nullopt;
        auto f = analyser.frame (layout.starts[j]);
        running.add (f);
        all.add (f);
        window.push_back (std::move (f));
        // A frame's estimate waits until the frames ahead of it are in: with a reach of 10, frame
        // 0 is estimated once frame 10 is added.
        while (next + reach <= j)
            estimateNext();
    }
    // The last frames have no full window ahead of them; theirs only shrinks from the front.
    while (next < frames)
    {
        if (isCancelled (cancel))
            return std::nullopt;
        estimateNext();
    }
    result.overall = frames > 0 ? analyser.decayOf (all, 0.0) : 0.0;
    return result;
}

/** Gives each segment the blend of its own frames' decay with the overall one; false when cancelled. */
bool measureSegments (SpectralAnalyser& analyser, const detail::FrameLayout& layout, const std::vector<double>& centres, double overall,
                      std::vector<detail::Segment>& segments, const std::atomic<bool>* cancel)
{
    // Segments and centres must both rise in time, as one cursor walks them together. Frames are
    // read again here because the first pass kept only its window.
    SpectraSum sum (analyser.bins());
    size_t s = 0;
    const auto finish = [&] (detail::Segment& segment)
    {
        const double local = sum.frames > 0 ? analyser.decayOf (sum, 0.0) : 0.0;
        segment.frames = sum.frames;
        segment.value = detail::blendedSegmentValue (local, overall, sum.frames);
        sum.clear();
    };

    for (size_t j = 0; j < layout.starts.size() && s < segments.size(); ++j)
    {
        if (isCancelled (cancel))
            return false;
        // A segment's end is exclusive: a centre exactly on it closes the segment and may count
        // for the next. Centres between two segments count for neither.
        while (s < segments.size() && centres[j] >= segments[s].end)
            finish (segments[s++]);
        if (s < segments.size() && centres[j] >= segments[s].start)
            sum.add (analyser.frame (layout.starts[j]));
    }
    // Segments that no later frame closed, including those without frames, still need their value.
    for (; s < segments.size(); ++s)
        finish (segments[s]);
    return true;
}
} // namespace

DecayTrack decayTrack (const BlockReader& dryReader, const BlockReader& roomReader, std::int64_t length, double sampleRate,
                       const std::atomic<bool>* cancel, const DecayTrackOptions& options)
{
    // Written so that a rate that is not a number is refused too.
    if (length <= 0 || !(sampleRate > 0.0 && sampleRate <= highestRate) || isCancelled (cancel))
        return {};

    const auto dry = finiteSamples (dryReader), room = finiteSamples (roomReader);
    const auto levels = detail::dryBlockLevels (dry, length, detail::decayBlockSamples (sampleRate), cancel);
    if (!levels)
        return {};
    const auto pause = detail::pauseBlocks (*levels, options);
    if (!pause)
        return {};

    const auto layout = detail::decayFrameLayout (length, sampleRate);
    std::vector<double> centres;
    // The middle of the frame's dry stretch, not of the longer room stretch: with half at 48000
    // and 48 kHz, a frame starting at 0 is centred on 0.5 s.
    for (const auto start : layout.starts)
        centres.push_back (static_cast<double> (start + layout.half / 2) / sampleRate);

    SpectralAnalyser analyser (dry, room, layout, sampleRate, options.compensateTail);
    const auto estimates = runningEstimates (analyser, layout, sampleRate, cancel);
    if (!estimates)
        return {};

    auto segments = detail::splitRegions (*pause, centres, estimates->perFrame, options, cancel);
    if (!segments || !measureSegments (analyser, layout, centres, estimates->overall, *segments, cancel))
        return {};
    // Comes before the merge, so that neighbours are compared by their filled values.
    detail::fillWeakSegments (*segments);
    if (!detail::mergeAlikeSegments (*segments, options.mergeRatio, cancel))
        return {};
    // Each value stands at the middle of its 100 ms block, hence the start of 0.05 s: value 3
    // belongs to 0.35 s.
    return { 0.05, detail::decayBlockSeconds, detail::blockValues (*segments, *pause) };
}
} // namespace rvb
