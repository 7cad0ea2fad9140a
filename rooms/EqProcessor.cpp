/*
 * Filters a stereo signal in place, one sub-block of at most 32 samples at a time. For each
 * sub-block, process first brings every slot up to date: takeBand passes a changed or still moving
 * band to updateBand, which moves the slot's values and has designBand write new coefficients. The
 * active bands are then filtered in band order, neighbouring bells, shelves and cuts together in
 * filterCascade, a band cut by itself in filterBand. The slots carry coefficients and filter
 * states from one sub-block and call to the next. Coefficients depend on the sample rate, so
 * setSampleRate resets the slots and thereby forces a new design.
 */
#include "rooms/EqProcessor.h"

#include "rooms/EqDesign.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace rev
{
using namespace eqdetail;

namespace
{
// Section Qs of a 4th-order Butterworth. Their product is 0.7071, so one pass through both is 3 dB
// down at the cutoff, and the squared filter 6 dB down.
constexpr double linkwitzQs[2] = { 0.5412, 1.3066 };

// The band-cut crossover's filters: L1 and H1 at the low edge, L2 and H2 at the high edge, the
// second pair once on each branch.
enum CrossoverGroup
{
    // Indices into Slot::sections, starting at 1 because group 0 belongs to the other types. The
    // suffixes Mid and Low of the high-edge filters name the branch they run on: Mid takes the
    // output of highPassLow, Low that of lowPassLow.
    lowPassLow = 1,
    highPassLow = 2,
    lowPassHighMid = 3,
    highPassHighMid = 4,
    lowPassHighLow = 5,
    highPassHighLow = 6
};

// Bilinear-transform section with k = tan(pi * cutoff / rate), everything divided by d so that a0
// is 1. The passband gain is exactly 1. Example: a cutoff at a quarter of the rate gives k = 1;
// with q = 0.7071, d is 3.4142 and the low pass gets b0 = 0.2929, b1 = 0.5858, a1 = 0, a2 =
// 0.1716. The states are left alone, so a redesign during a glide does not interrupt the signal.
void setButterworth (EqProcessor::Section& s, double k, double q, bool highPass) noexcept
{
    const double d = 1.0 + k / q + k * k;
    if (highPass)
    {
        s.b0 = 1.0 / d;
        s.b1 = -2.0 / d;
        s.b2 = 1.0 / d;
    }
    else
    {
        s.b0 = k * k / d;
        s.b1 = 2.0 * k * k / d;
        s.b2 = k * k / d;
    }
    s.a1 = 2.0 * (k * k - 1.0) / d;
    s.a2 = (1.0 - k / q + k * k) / d;
}

// JUCE delivers b0, b1, b2, a0, a1, a2. Dividing by a0 at index 3 gives the form runSection
// expects, which has no a0 of its own.
void setNormalised (EqProcessor::Section& s, const std::array<double, 6>& c) noexcept
{
    s.b0 = c[0] / c[3];
    s.b1 = c[1] / c[3];
    s.b2 = c[2] / c[3];
    s.a1 = c[4] / c[3];
    s.a2 = c[5] / c[3];
}

// A squared 4th-order Butterworth: the Linkwitz-Riley crossover filter of 48 dB/oct.
void setLinkwitzRiley (std::array<EqProcessor::Section, 4>& group, double k, bool highPass) noexcept
{
    for (int i = 0; i < 4; ++i)
        setButterworth (group[static_cast<size_t> (i)], k, linkwitzQs[i % 2], highPass);
}

// Transposed direct form II. The order matters: s1 needs the new y and the old s2, so s2 is
// overwritten last.
inline double runSection (EqProcessor::Section& s, int channel, double x) noexcept
{
    const double y = s.b0 * x + s.s1[channel];
    s.s1[channel] = s.b1 * x - s.a1 * y + s.s2[channel];
    s.s2[channel] = s.b2 * x - s.a2 * y;
    return y;
}

inline double runGroup (std::array<EqProcessor::Section, 4>& group, int count, int channel, double x) noexcept
{
    for (int i = 0; i < count; ++i)
        x = runSection (group[static_cast<size_t> (i)], channel, x);
    return x;
}

// Types that need one section and are flat at 0 dB, which is why updateBand may leave them out at
// that gain.
bool isShapeType (int type) noexcept
{
    return type == bell || type == lowShelf || type == highShelf;
}

// Values the glide can work with: finite, and inside the ranges the design uses anyway.
float targetFrequency (float f, double rate) noexcept
{
    // std::clamp lets NaN through, and a NaN in the slot would survive every later glide step,
    // hence the check before clamping.
    return std::isfinite (f) ? clampEqFrequency (f, rate) : 1000.0f;
}

float targetGain (float g) noexcept
{
    // The range covers all types. The lower end serves the band cut; designBand narrows the gain
    // again to -24..24 dB for bells and shelves and to -60..0 dB for the band cut.
    return std::isfinite (g) ? std::clamp (g, -60.0f, 24.0f) : 0.0f;
}

float targetQ (float q) noexcept
{
    return std::isfinite (q) ? std::clamp (q, 0.1f, 18.0f) : 1.0f;
}

using Pair = double __attribute__ ((vector_size (16)));
using FloatPair = float __attribute__ ((vector_size (8)));

/** Both channels rounded to float, as a band's output is. Converted as whole vectors: GCC 12 folds
    the element-wise round trip through float away at -O2. */
inline Pair roundedToFloat (Pair x) noexcept
{
    return __builtin_convertvector(__builtin_convertvector(x, FloatPair), Pair);
}

// One section of a cascade for both channels: coefficients and states.
struct Stage
{
    // Lane 0 is the left channel, lane 1 the right. Coefficients hold the same number in both
    // lanes, states differ.
    Pair b0, b1, b2, a1, a2, s1, s2;
};

// Most sections in one pass. The switch in filterCascade has a case for each width up to this, and
// its default runs four, so the two must change together.
constexpr int passStages = 4;

/** Runs M consecutive sections over the signal in place, their states in locals for the pass;
    lastOut receives each section's output of the last sample. */
template <int M>
void runStages (Stage* stages, const bool* endsBand, Pair* signal, int n, Pair* lastOut) noexcept
{
    const Stage* c = stages;
    Pair s1[M], s2[M];
    for (int k = 0; k < M; ++k)
    {
        s1[k] = stages[k].s1;
        s2[k] = stages[k].s2;
    }
    bool rounds[M];
    for (int k = 0; k < M; ++k)
        rounds[k] = endsBand[k];
    Pair out[M];
    for (int i = 0; i < n; ++i)
    {
        Pair x = signal[i];
        // Unrolled, so that the states are registers rather than memory.
#pragma GCC unroll 4
        for (int k = 0; k < M; ++k)
        {
            // The same recursion and update order as runSection, for two channels at once.
            const Pair y = c[k].b0 * x + s1[k];
            s1[k] = c[k].b1 * x - c[k].a1 * y + s2[k];
            s2[k] = c[k].b2 * x - c[k].a2 * y;
            x = y;
            // Only the value handed on is rounded; the states above were computed from the
            // unrounded y, as when a band runs alone and stores its output as float.
            if (rounds[k])
                x = roundedToFloat (x);
            out[k] = x;
        }
        signal[i] = x;
    }
    for (int k = 0; k < M; ++k)
    {
        stages[k].s1 = s1[k];
        stages[k].s2 = s2[k];
        // With no samples, out was never written.
        if (n > 0)
            lastOut[k] = out[k];
    }
}

// Moves the share a of the way in log terms, current * (target / current)^a: from 1000 to 4000
// with a = 0.5 gives 2000. Both values must be above zero.
float logGlide (float current, float target, double a) noexcept
{
    const double lc = std::log (static_cast<double> (current));
    return static_cast<float> (std::exp (lc + (std::log (static_cast<double> (target)) - lc) * a));
}
} // namespace

void EqProcessor::setSampleRate (double rate) noexcept
{
    sampleRate = rate;
    reset();
}

void EqProcessor::reset() noexcept
{
    // With isSettled false the next takeBand cannot skip the update, and with gliding false
    // updateBand jumps to the band's values and designs anew instead of gliding from the old ones.
    for (int i = 0; i < numBands; ++i)
    {
        clearBand (i);
        slots[static_cast<size_t> (i)].gliding = false;
        slots[static_cast<size_t> (i)].isSettled = false;
    }
}

void EqProcessor::clearBand (int slot) noexcept
{
    // Covers all groups whatever the current type, so a slot that changes type finds no old state.
    // Coefficients stay.
    for (auto& group : slots[static_cast<size_t> (slot)].sections)
        for (auto& s : group)
            s.s1[0] = s.s1[1] = s.s2[0] = s.s2[1] = 0.0;
}

void EqProcessor::designBand (int index) noexcept
{
    auto& slot = slots[static_cast<size_t> (index)];
    const double fc = clampEqFrequency (slot.freq, sampleRate);
    const double q1 = std::clamp (static_cast<double> (slot.q), 0.1, 18.0);
    // Decibels to a linear factor, as the JUCE designs take it: +6 dB becomes about 1.995.
    const double gainFactor = std::pow (10.0, std::clamp (static_cast<double> (slot.gain), -24.0, 24.0) / 20.0);
    auto& main = slot.sections[0];

    using Design = juce::dsp::IIR::ArrayCoefficients<double>;

    switch (slot.type)
    {
        case bell:
            setNormalised (main[0], Design::makePeakFilter (sampleRate, fc, q1, gainFactor));
            break;
        case lowShelf:
            setNormalised (main[0], Design::makeLowShelf (sampleRate, fc, std::clamp (q1, 0.3, 2.0), gainFactor));
            break;
        case highShelf:
            setNormalised (main[0], Design::makeHighShelf (sampleRate, fc, std::clamp (q1, 0.3, 2.0), gainFactor));
            break;
        case lowCut:
        case highCut:
        {
            // Butterworth Qs for one, two and four sections. The product in each row is about
            // 0.7071, so the cut is 3 dB down at fc whatever its slope.
            static constexpr double qs12[] = { 0.7071 };
            static constexpr double qs24[] = { 0.5412, 1.3066 };
            static constexpr double qs48[] = { 0.5098, 0.6013, 0.9, 2.5629 };
            // Must not exceed four, the size of the largest table and of the section group.
            const int count = cutSectionCount (slot.slope);
            const double* qs = count == 1 ? qs12 : (count == 2 ? qs24 : qs48);
            // The tangent compensates for the frequency warping of the bilinear transform, so the
            // cutoff lands on fc itself: 12 kHz at a rate of 48 kHz gives k = 1.
            const double k = std::tan (juce::MathConstants<double>::pi * fc / sampleRate);
            for (int i = 0; i < count; ++i)
                setButterworth (main[static_cast<size_t> (i)], k, qs[i], slot.type == lowCut);
            break;
        }
        case bandCut:
        {
            // Built from the slot's values rather than the caller's band, so the edges follow the
            // glide.
            EqBand edges;
            edges.freq = slot.freq;
            edges.q = slot.q;
            float lo = 0.0f, hi = 0.0f;
            bandCutEdges (edges, sampleRate, lo, hi);
            const double kLo = std::tan (juce::MathConstants<double>::pi * lo / sampleRate);
            const double kHi = std::tan (juce::MathConstants<double>::pi * hi / sampleRate);
            setLinkwitzRiley (slot.sections[lowPassLow], kLo, false);
            setLinkwitzRiley (slot.sections[highPassLow], kLo, true);
            setLinkwitzRiley (slot.sections[lowPassHighMid], kHi, false);
            setLinkwitzRiley (slot.sections[highPassHighMid], kHi, true);
            // Same coefficients as the pair above but separate states, because the two branches
            // carry different signals.
            setLinkwitzRiley (slot.sections[lowPassHighLow], kHi, false);
            setLinkwitzRiley (slot.sections[highPassHighLow], kHi, true);
            // Capped at 0 dB, so a band cut can only attenuate: -60 dB gives 0.001, 0 dB gives 1.
            slot.bandCutGain = std::pow (10.0, std::clamp (static_cast<double> (slot.gain), -60.0, 0.0) / 20.0);
            break;
        }
        default:
            break;
    }
}

// Moves the slot one step towards the band and returns whether the band is to be filtered in this
// sub-block.
bool EqProcessor::updateBand (int index, const EqBand& band) noexcept
{
    auto& slot = slots[static_cast<size_t> (index)];
    const int type = static_cast<int> (band.type);
    const float freq = targetFrequency (band.freq, sampleRate);
    const float gain = targetGain (band.gain);
    const float q = targetQ (band.q);

    // A slot that is not running has no current values worth keeping the band alive for.
    const float currentGain = slot.initialised ? slot.gain : gain;

    // The target and the current gain both count: a band set to 0 dB while its slot is still at 6
    // dB stays active, so that it can fade instead of dropping out. Cuts have no gain test, and an
    // unknown type is inactive.
    bool active = band.used && band.on;
    if (active && type == bandCut)
        active = gain <= -0.05f || currentGain <= -0.05f;
    else if (active && isShapeType (type))
        active = std::abs (gain) >= 0.01f || std::abs (currentGain) >= 0.01f;
    else if (active)
        active = type == lowCut || type == highCut;

    if (!active)
    {
        // Clearing here lets a band that is switched on again start from silence and at its new
        // values.
        if (slot.initialised)
        {
            clearBand (index);
            slot.initialised = false;
        }
        return false;
    }

    // A new slope takes the jump below even for a type that does not use it.
    if (slot.initialised && slot.gliding && slot.type == type && slot.slope == band.slope)
    {
        // At the target the existing coefficients still hold, so the costly redesign is skipped.
        if (slot.freq == freq && slot.gain == gain && slot.q == q)
            return true;

        slot.freq = logGlide (slot.freq, freq, glide);
        slot.q = logGlide (slot.q, q, glide);
        slot.gain = static_cast<float> (static_cast<double> (slot.gain) + (static_cast<double> (gain) - static_cast<double> (slot.gain)) * glide);

        // Each step covers only a share of the distance left, so float rounding could stall the
        // value just short of its target. Snapping (within 0.1 Hz at 1000 Hz) makes the exact
        // comparisons above and in takeBand come true.
        if (std::abs (slot.freq - freq) < freq * 0.0001f)
            slot.freq = freq;
        if (std::abs (slot.gain - gain) < 0.005f)
            slot.gain = gain;
        if (std::abs (slot.q - q) < 0.0005f)
            slot.q = q;
    }
    else
    {
        slot.type = type;
        slot.slope = band.slope;
        slot.freq = freq;
        slot.gain = gain;
        slot.q = q;
        // The old states belong to another filter and would ring through the new one.
        clearBand (index);
        slot.initialised = true;
        slot.gliding = true;
    }

    designBand (index);
    return true;
}

// Compares the caller's fields exactly and before any clamping, so a NaN field matches nothing and
// sends the band through updateBand each time.
bool EqProcessor::takeBand (int index, const EqBand& band) noexcept
{
    auto& slot = slots[static_cast<size_t> (index)];
    const auto same = [] (const EqBand& a, const EqBand& b)
    { return a.used == b.used && a.on == b.on && a.type == b.type && a.freq == b.freq && a.gain == b.gain && a.q == b.q && a.slope == b.slope; };
    if (slot.isSettled && same (slot.settledBand, band))
        return slot.settledActive;

    const bool active = updateBand (index, band);
    // Settled: updateBand would return at once with the same answer for the same band.
    slot.isSettled = active ? slot.freq == targetFrequency (band.freq, sampleRate) && slot.gain == targetGain (band.gain) && slot.q == targetQ (band.q)
                            : !slot.initialised;
    slot.settledActive = active;
    slot.settledBand = band;
    return active;
}

void EqProcessor::filterBand (Slot& slot, float* left, float* right, int n) noexcept
{
    // Both channels in one loop: their recursions are independent and overlap in the pipeline.
    if (slot.type == bandCut)
    {
        auto& g = slot.sections;
        const double middleGain = slot.bandCutGain;
        const auto crossover = [&g, middleGain] (int c, double x)
        {
            // Each group must run once per sample, since every call advances its states; low and
            // high are therefore kept and reused.
            const double low = runGroup (g[lowPassLow], 4, c, x);
            const double high = runGroup (g[highPassLow], 4, c, x);
            // Low pass and high pass at the same edge add up to an all-pass. It gives the low
            // branch the phase shift the other branch gets from its split at the high edge;
            // without it the parts would not add up flat at a middle gain of 1.
            const double below = runGroup (g[lowPassHighLow], 4, c, low) + runGroup (g[highPassHighLow], 4, c, low);
            return below + middleGain * runGroup (g[lowPassHighMid], 4, c, high) + runGroup (g[highPassHighMid], 4, c, high);
        };

        for (int i = 0; i < n; ++i)
        {
            const double l = crossover (0, left[i]);
            const double r = crossover (1, right[i]);
            left[i] = static_cast<float> (l);
            right[i] = static_cast<float> (r);
        }
        return;
    }

    auto& group = slot.sections[0];
    const int count = isShapeType (slot.type) ? 1 : cutSectionCount (slot.slope);
    for (int i = 0; i < n; ++i)
    {
        double l = left[i], r = right[i];
        for (int k = 0; k < count; ++k)
        {
            l = runSection (group[static_cast<size_t> (k)], 0, l);
            r = runSection (group[static_cast<size_t> (k)], 1, r);
        }
        left[i] = static_cast<float> (l);
        right[i] = static_cast<float> (r);
    }
}

void EqProcessor::filterCascade (const int* run, int bandCount, float* left, float* right, int n) noexcept
{
    // The bands' sections in passes of up to four sections over the sub-block, both channels side
    // by side in one pair of doubles, each band's output rounded to float as a pass of its own
    // would store it: the same arithmetic, but within a pass the recursions overlap instead of
    // waiting for one another sample by sample, and their states stay in registers.
    std::array<Stage, numBands * sectionsPerGroup> stages;
    std::array<Section*, numBands * sectionsPerGroup> sections;
    std::array<bool, numBands * sectionsPerGroup> endsBand{};
    // One past the last section of each band. A bell, a cut of four sections and a shelf give ends
    // 1, 5, 6 and endsBand set at 0, 4 and 5; the passes then take four and two sections, so a
    // band may be split between passes.
    std::array<int, numBands> ends{};
    int total = 0;
    for (int j = 0; j < bandCount; ++j)
    {
        auto& slot = slots[static_cast<size_t> (run[j])];
        const int count = isShapeType (slot.type) ? 1 : cutSectionCount (slot.slope);
        for (int k = 0; k < count; ++k)
        {
            Section& section = slot.sections[0][static_cast<size_t> (k)];
            sections[static_cast<size_t> (total)] = &section;
            stages[static_cast<size_t> (total)] = { Pair{ section.b0, section.b0 }, Pair{ section.b1, section.b1 }, Pair{ section.b2, section.b2 },
                                                    Pair{ section.a1, section.a1 }, Pair{ section.a2, section.a2 }, Pair{ section.s1[0], section.s1[1] },
                                                    Pair{ section.s2[0], section.s2[1] } };
            ++total;
        }
        ends[static_cast<size_t> (j)] = total;
        // Relies on every band having at least one section.
        endsBand[static_cast<size_t> (total - 1)] = true;
    }

    std::array<Pair, subBlock> signal;
    std::array<Pair, numBands * sectionsPerGroup> lastOut; // read only after a pass wrote it
    for (int start = 0; start < n; start += subBlock)
    {
        const int count = std::min (subBlock, n - start);
        for (int i = 0; i < count; ++i)
            signal[static_cast<size_t> (i)] = Pair{ left[start + i], right[start + i] };
        // Each pass reads what the one before left in signal, so the sections run strictly in band
        // order.
        for (int k = 0; k < total; k += passStages)
        {
            const auto at = static_cast<size_t> (k);
            switch (std::min (passStages, total - k))
            {
                case 1:
                    runStages<1> (stages.data() + at, endsBand.data() + at, signal.data(), count, lastOut.data() + at);
                    break;
                case 2:
                    runStages<2> (stages.data() + at, endsBand.data() + at, signal.data(), count, lastOut.data() + at);
                    break;
                case 3:
                    runStages<3> (stages.data() + at, endsBand.data() + at, signal.data(), count, lastOut.data() + at);
                    break;
                default:
                    runStages<4> (stages.data() + at, endsBand.data() + at, signal.data(), count, lastOut.data() + at);
                    break;
            }
        }
        for (int i = 0; i < count; ++i)
        {
            // Loses nothing: the last section ends a band, so its output is already rounded to
            // float.
            left[start + i] = static_cast<float> (signal[static_cast<size_t> (i)][0]);
            right[start + i] = static_cast<float> (signal[static_cast<size_t> (i)][1]);
        }
    }
    // Only states go back; the coefficients were not changed. This must come before the check
    // below, or it would overwrite the cleared states.
    for (int k = 0; k < total; ++k)
    {
        const Stage& stage = stages[static_cast<size_t> (k)];
        Section& section = *sections[static_cast<size_t> (k)];
        section.s1[0] = stage.s1[0];
        section.s1[1] = stage.s1[1];
        section.s2[0] = stage.s2[0];
        section.s2[1] = stage.s2[1];
    }

    // A sample that is not finite would stay in the recursion for good: start afresh.
    for (int j = 0; j < bandCount && n > 0; ++j)
    {
        // The last sample is enough, as a bad value persists in the recursion until then. It also
        // runs on into the later bands, which are then cleared as well.
        const Pair& last = lastOut[static_cast<size_t> (ends[static_cast<size_t> (j)] - 1)];
        if (!std::isfinite (last[0]) || !std::isfinite (last[1]))
            clearBand (run[j]);
    }
}

void EqProcessor::process (const EqBand* bands, float* left, float* right, int n) noexcept
{
    // Share of the remaining distance covered per sub-block: at 48 kHz, 1 - exp(-32 / 1200), about
    // 0.026, so a gain going from 0 to 12 dB first moves to about 0.32 dB.
    glide = 1.0 - std::exp (-static_cast<double> (subBlock) / (0.025 * sampleRate));

    for (int start = 0; start < n; start += subBlock)
    {
        const int count = std::min (subBlock, n - start);
        // A band's update reads only its own slot, so every band is brought up to date first.
        std::array<int, numBands> active{};
        int activeCount = 0;
        // Inactive bands are visited too, since updateBand is what clears their slots. Indices are
        // collected in rising order, which keeps the band order.
        for (int b = 0; b < numBands; ++b)
            if (takeBand (b, bands[b]))
                active[static_cast<size_t> (activeCount++)] = b;

        // Runs of bells, shelves and cuts go through filterCascade; a band cut's crossover alone.
        for (int j = 0; j < activeCount;)
        {
            const int b = active[static_cast<size_t> (j)];
            if (slots[static_cast<size_t> (b)].type == bandCut)
            {
                filterBand (slots[static_cast<size_t> (b)], left + start, right + start, count);
                if (!std::isfinite (left[start + count - 1]) || !std::isfinite (right[start + count - 1]))
                    clearBand (b);
                ++j;
                continue;
            }
            // Extends the run up to the next band cut. With bands 0, 1, 3 and 5 active and 3 a
            // band cut, the calls are a cascade of 0 and 1, the crossover of 3, then a cascade of
            // 5.
            int end = j + 1;
            while (end < activeCount && slots[static_cast<size_t> (active[static_cast<size_t> (end)])].type != bandCut)
                ++end;
            filterCascade (active.data() + j, end - j, left + start, right + start, count);
            j = end;
        }
    }
}
} // namespace rev
