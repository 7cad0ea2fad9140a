/*
 * Checks the EQ processor against reference filters computed here in double precision, and against
 * other instances of itself. The helpers build band sets and repeatable noise; referenceFor turns
 * a band into filter sections, and ReferenceBand runs them sample by sample. The other tests
 * compare two processors bit for bit, or read a slot's current freq, gain and q while they move
 * towards new targets. Processing is in place and filter state carries over between calls, so
 * comparisons work on copies of the input and depend on the order of the calls.
 */
#include "rooms/EqDesign.h"
#include "rooms/EqProcessor.h"
#include "testing/AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace rev
{
namespace
{
using namespace eqdetail;
// Tests add 1 or 2 to this for further signals, so left and right differ where that matters and a
// failure can be repeated exactly.
constexpr uint32_t seed = 4102;
constexpr double pi = 3.14159265358979323846;

EqBands emptyBands()
{
    EqBands bands;
    defaultEqBands (bands);
    return bands;
}

EqBand makeBand (int type, float freq, float gain, float q, int slope = 24)
{
    return usedEqBand (static_cast<EqType> (type), freq, gain, q, slope);
}

// The same n and s give the same samples again, which lets a test regenerate an input after it was
// processed in place. Values stay within half of full scale.
std::vector<float> noise (int n, uint32_t s)
{
    std::mt19937 rng (s);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> v (static_cast<size_t> (n));
    for (auto& x : v)
        x = dist (rng);
    return v;
}

// An offline reference: each band's cookbook or Butterworth design in double, run in direct
// form I, the float result written back after each band.
struct Biquad
{
    double b0, b1, b2, a1, a2;
    // These defaults let a section be built from its five coefficients alone, starting from
    // silence. The coefficients are already divided by a0, so run has no division.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double run (double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older sample has to move before the newer one is overwritten; swapped, x2 and x1
        // would both hold x.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

Biquad normalised (double b0, double b1, double b2, double a0, double a1, double a2)
{
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}

// Bilinear transform with the frequency prewarped by the tangent, so the corner lands exactly on
// hz. At a quarter of the rate k is 1 and a1 is 0; with q = 0.7071, d = 3.414 and the low-pass b0
// = 0.293. Low and high pass share a1 and a2 and differ only in the numerator.
Biquad butterworth (double hz, double q, bool highPass, double rate)
{
    const double k = std::tan (pi * hz / rate);
    const double d = 1.0 + k / q + k * k;
    const double a1 = 2.0 * (k * k - 1.0) / d, a2 = (1.0 - k / q + k * k) / d;
    if (highPass)
        return { 1.0 / d, -2.0 / d, 1.0 / d, a1, a2 };
    return { k * k / d, 2.0 * k * k / d, k * k / d, a1, a2 };
}

// A fourth-order Butterworth filter run twice. A section's gain at hz equals its q, so the four
// give 0.5412 x 1.3066 x 0.5412 x 1.3066 = 0.5, or -6 dB. At that level the low and high outputs
// are in phase and add up to a flat magnitude.
std::vector<Biquad> linkwitzRiley (double hz, bool highPass, double rate)
{
    return { butterworth (hz, 0.5412, highPass, rate), butterworth (hz, 1.3066, highPass, rate),
             butterworth (hz, 0.5412, highPass, rate), butterworth (hz, 1.3066, highPass, rate) };
}

// Takes the chain by reference because each call advances the sections' state. A copy would forget
// the past after every sample.
double cascade (std::vector<Biquad>& chain, double x)
{
    for (auto& s : chain)
        x = s.run (x);
    return x;
}

struct ReferenceBand
{
    std::vector<Biquad> chain;
    bool isBandCut = false;
    // Two channels or two crossovers can't share these chains, as each holds its own history. The
    // second crossover therefore exists twice, once for the mid path and once for the low path.
    std::vector<Biquad> l1, h1, l2mid, h2mid, l2low, h2low;
    double g = 1.0;

    double run (double x)
    {
        if (!isBandCut)
            return cascade (chain, x);
        const double low = cascade (l1, x), high = cascade (h1, x);
        // The low part also passes the upper crossover, both halves summed. That leaves its level
        // alone but gives it the same phase shift as the mid and high parts. With g = 1 the whole
        // sum is flat in magnitude; only the part between the two edges is scaled.
        return cascade (l2low, low) + cascade (h2low, low) + g * cascade (l2mid, high) + cascade (h2mid, high);
    }
};

ReferenceBand referenceFor (const EqBand& band, double rate)
{
    ReferenceBand r;
    // Limits the frequency to 20 Hz up to 0.45 of the rate, such as 21600 Hz at 48 kHz. The upper
    // limit is worked out in float before it is widened.
    const double fc = std::min (std::max (static_cast<double> (band.freq), 20.0), static_cast<double> (0.45f * static_cast<float> (rate)));
    const double q = std::clamp (static_cast<double> (band.q), 0.1, 18.0);
    const double gain = std::clamp (static_cast<double> (band.gain), -24.0, 24.0);
    // The square root of the linear gain, since the bell and shelf formulas apply it twice: +6 dB
    // gives 1.413, whose square is 1.995.
    const double a = std::pow (10.0, gain / 40.0);
    const double w = 2.0 * pi * fc / rate, cw = std::cos (w), sw = std::sin (w);
    const int type = static_cast<int> (band.type);

    if (type == bell)
    {
        const double alpha = sw / (2.0 * q);
        r.chain = { normalised (1 + alpha * a, -2 * cw, 1 - alpha * a, 1 + alpha / a, -2 * cw, 1 - alpha / a) };
    }
    else if (type == lowShelf || type == highShelf)
    {
        // Shelves accept a narrower range of q than bells, so a q of 0.1 acts as 0.3 and a q of 18
        // as 2.
        const double beta = sw * std::sqrt (a) / std::clamp (q, 0.3, 2.0);
        if (type == lowShelf)
            r.chain = { normalised (a * ((a + 1) - (a - 1) * cw + beta), 2 * a * ((a - 1) - (a + 1) * cw),
                                    a * ((a + 1) - (a - 1) * cw - beta), (a + 1) + (a - 1) * cw + beta,
                                    -2 * ((a - 1) + (a + 1) * cw), (a + 1) + (a - 1) * cw - beta) };
        else
            r.chain = { normalised (a * ((a + 1) + (a - 1) * cw + beta), -2 * a * ((a - 1) + (a + 1) * cw),
                                    a * ((a + 1) + (a - 1) * cw - beta), (a + 1) - (a - 1) * cw + beta,
                                    2 * ((a - 1) - (a + 1) * cw), (a + 1) - (a - 1) * cw - beta) };
    }
    else if (type == lowCut || type == highCut)
    {
        // One second-order section for each Q the slope asks for, all at the same corner. The Q
        // values come from butterworthQs and are not derived again here; the same goes for the
        // edges from bandCutEdges below.
        for (const float sq : butterworthQs (band.slope))
            r.chain.push_back (butterworth (fc, sq, type == lowCut, rate));
    }
    else
    {
        float lo = 0, hi = 0;
        bandCutEdges (band, rate, lo, hi);
        r.isBandCut = true;
        r.l1 = linkwitzRiley (lo, false, rate);
        r.h1 = linkwitzRiley (lo, true, rate);
        r.l2mid = linkwitzRiley (hi, false, rate);
        r.h2mid = linkwitzRiley (hi, true, rate);
        r.l2low = linkwitzRiley (hi, false, rate);
        r.h2low = linkwitzRiley (hi, true, rate);
        // A band cut can only lower its range: -18 dB gives 0.126, and a positive gain is held at
        // 0 dB, which is a factor of 1.
        r.g = std::pow (10.0, std::clamp (static_cast<double> (band.gain), -60.0, 0.0) / 20.0);
    }
    return r;
}

// Overwrites l and r. The last block is cut to what remains: 3000 samples in blocks of 512 make
// five full blocks and one of 440.
void runInBlocks (EqProcessor& eq, const EqBands& bands, std::vector<float>& l, std::vector<float>& r, int block)
{
    for (int start = 0; start < static_cast<int> (l.size()); start += block)
        eq.process (bands.data(), l.data() + start, r.data() + start, std::min (block, static_cast<int> (l.size()) - start));
}

// Covers each of the six types that referenceFor can build and the slopes 12, 24 and 48. Slot 3
// stays unused so that a gap in the set is tested too.
EqBands mixedSet()
{
    auto bands = emptyBands();
    bands[0] = makeBand (lowCut, 60.0f, 0.0f, 1.0f, 24);
    bands[1] = makeBand (bell, 450.0f, -4.5f, 1.8f);
    bands[2] = makeBand (lowShelf, 150.0f, 3.0f, 0.6f);
    bands[4] = makeBand (bandCut, 2500.0f, -18.0f, 2.0f);
    bands[5] = makeBand (highShelf, 8000.0f, 2.5f, 0.4f);
    bands[6] = makeBand (highCut, 15000.0f, 0.0f, 1.0f, 48);
    bands[7] = makeBand (lowCut, 30.0f, 0.0f, 1.0f, 12);
    return bands;
}

TEST (EqProcessor, MatchesAnOfflineDoublePrecisionCascade)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto bands = mixedSet();
        EqProcessor eq;
        eq.setSampleRate (rate);

        const auto inL = noise (8000, seed), inR = noise (8000, seed + 1);
        auto l = inL, r = inR;
        runInBlocks (eq, bands, l, r, 512);

        // Left and right need separate references because each holds its own filter state. They
        // are gathered in slot order, the order in which the inner loop below applies them.
        std::vector<ReferenceBand> refL, refR;
        for (const auto& b : bands)
        {
            if (b.used)
            {
                refL.push_back (referenceFor (b, rate));
                refR.push_back (referenceFor (b, rate));
            }
        }

        double worst = 0.0;
        for (size_t i = 0; i < inL.size(); ++i)
        {
            float xl = inL[i], xr = inR[i];
            for (size_t k = 0; k < refL.size(); ++k)
            {
                xl = static_cast<float> (refL[k].run (xl));
                xr = static_cast<float> (refR[k].run (xr));
            }
            // Keeps the largest error of both channels, so one check at the end covers 8000
            // samples instead of reporting each one.
            worst = std::max ({ worst, std::abs (static_cast<double> (l[i]) - xl), std::abs (static_cast<double> (r[i]) - xr) });
        }
        EXPECT_LT (worst, 1.0e-5) << "rate " << rate << " seed " << seed;
    }
}

TEST (EqProcessor, ASteadyBandSetSoundsTheSameWhateverTheBlockSizes)
{
    // The set must stay constant here, since parameters glide in steps of 32 samples. The sizes
    // below fall under, on and just over that step, and exact equality shows that filter state
    // crosses a block boundary unchanged.
    const auto bands = mixedSet();
    const auto inL = noise (3000, seed), inR = noise (3000, seed + 1);

    EqProcessor whole;
    auto l0 = inL, r0 = inR;
    runInBlocks (whole, bands, l0, r0, 3000);

    for (const int block : { 1, 7, 32, 33, 512 })
    {
        EqProcessor eq;
        auto l = inL, r = inR;
        runInBlocks (eq, bands, l, r, block);
        EXPECT_EQ (l, l0) << "block " << block;
        EXPECT_EQ (r, r0) << "block " << block;
    }
}

TEST (EqProcessor, FrequencyGlidesInTheLogDomainAndLandsExactly)
{
    const double rate = 48000.0;
    EqProcessor eq;
    eq.setSampleRate (rate);
    auto bands = emptyBands();
    bands[2] = makeBand (bell, 100.0f, 6.0f, 1.0f);

    std::vector<float> l (32, 0.1f), r (32, 0.1f);
    // The first sub-block of a new slot takes its targets at once, which gives the glide below a
    // known start of 100 Hz.
    eq.process (bands.data(), l.data(), r.data(), 32);
    ASSERT_EQ (eq.getSlot (2).freq, 100.0f);

    bands[2].freq = 1000.0f;
    // The share of the remaining distance covered per sub-block for a 25 ms time constant. Here it
    // is 1 - exp (-32 / 1200) = 0.0263, so the first step goes from 100 Hz to about 106.2 Hz.
    const double a = 1.0 - std::exp (-32.0 / (0.025 * rate));
    double expected = 100.0;
    int steps = 0;
    float previous = 100.0f;
    while (eq.getSlot (2).freq != 1000.0f && steps < 1000)
    {
        eq.process (bands.data(), l.data(), r.data(), 32);
        ++steps;
        expected = std::exp (std::log (expected) + (std::log (1000.0) - std::log (expected)) * a);
        const float f = eq.getSlot (2).freq;
        // The landing step jumps the last 0.01 %, which is more than the tolerance of 0.001 % used
        // against the unsnapped prediction, so that step is left out.
        if (f != 1000.0f)
        {
            EXPECT_NEAR (f, expected, expected * 1.0e-5) << "sub-block " << steps;
        }
        EXPECT_GT (f, previous);
        EXPECT_LE (f, 1000.0f);
        previous = f;

        // 75 sub-blocks are 2400 samples. The distance in the log domain has shrunk from 2.303 to
        // 0.312 by then, which puts the band near 732 Hz.
        if (steps == 75) // 50 ms: two time constants
        {
            EXPECT_NEAR (std::log (1000.0 / f), std::log (10.0) * std::exp (-2.0), 1.0e-4);
        }
    }

    // It snaps once within 0.01 %: ln 10 x (1 - a)^k < 1e-4 after 377 sub-blocks (251 ms).
    EXPECT_EQ (steps, 377);
    EXPECT_EQ (eq.getSlot (2).freq, 1000.0f);
    eq.process (bands.data(), l.data(), r.data(), 32);
    EXPECT_EQ (eq.getSlot (2).freq, 1000.0f);
}

TEST (EqProcessor, GainGlidesLinearlyAndQInTheLogDomain)
{
    const double rate = 44100.0;
    EqProcessor eq;
    eq.setSampleRate (rate);
    auto bands = emptyBands();
    bands[0] = makeBand (bell, 1000.0f, 6.0f, 4.0f);
    std::vector<float> l (32, 0.1f), r (32, 0.1f);
    eq.process (bands.data(), l.data(), r.data(), 32);

    bands[0].gain = -6.0f;
    bands[0].q = 0.5f;
    // At 44.1 kHz the share is 0.0286. One step takes the gain from 6 to about 5.657 dB and q from
    // 4 to about 3.769.
    const double a = 1.0 - std::exp (-32.0 / (0.025 * rate));
    eq.process (bands.data(), l.data(), r.data(), 32);
    EXPECT_NEAR (eq.getSlot (0).gain, 6.0 + (-12.0) * a, 1.0e-5);
    EXPECT_NEAR (eq.getSlot (0).q, std::exp (std::log (4.0) + (std::log (0.5) - std::log (4.0)) * a), 1.0e-5);
    // A parameter whose target did not change must keep its exact value and not drift through
    // rounding in the log and exp.
    EXPECT_EQ (eq.getSlot (0).freq, 1000.0f);

    // 64000 samples, about 58 time constants, leave ample room for both values to snap to their
    // targets.
    for (int i = 0; i < 2000; ++i)
        eq.process (bands.data(), l.data(), r.data(), 32);
    EXPECT_EQ (eq.getSlot (0).gain, -6.0f);
    EXPECT_EQ (eq.getSlot (0).q, 0.5f);
}

// After the event, the processor must sound like a fresh one fed the same input.
void expectSoundsFresh (EqProcessor& eq, const EqBands& bands, double rate, const char* what)
{
    // The caller hands in a processor that has just been reset or given a new rate. Exact equality
    // over ten blocks shows that neither old filter state nor old parameter values remain.
    // Afterwards eq holds history again.
    EqProcessor fresh;
    fresh.setSampleRate (rate);
    const auto in = noise (640, seed);
    auto l1 = in, r1 = in, l2 = in, r2 = in;
    runInBlocks (eq, bands, l1, r1, 64);
    runInBlocks (fresh, bands, l2, r2, 64);
    EXPECT_EQ (l1, l2) << what;
}

TEST (EqProcessor, AChangedTypeOrSlopeJumpsWithClearedState)
{
    const double rate = 48000.0;
    const struct
    {
        const char* what;
        EqBand before, after;
    } cases[] = {
        { "bell to low shelf", makeBand (bell, 300.0f, 9.0f, 2.0f), makeBand (lowShelf, 2000.0f, -4.0f, 0.7f) },
        { "low cut 12 to 48", makeBand (lowCut, 200.0f, 0.0f, 1.0f, 12), makeBand (lowCut, 400.0f, 0.0f, 1.0f, 48) },
        { "band cut to high cut", makeBand (bandCut, 900.0f, -30.0f, 1.0f), makeBand (highCut, 5000.0f, 0.0f, 1.0f, 24) },
    };

    for (const auto& c : cases)
    {
        EqProcessor eq;
        eq.setSampleRate (rate);
        auto bands = emptyBands();
        bands[3] = c.before;
        auto l = noise (1000, seed), r = l;
        runInBlocks (eq, bands, l, r, 100);

        // The new band differs in type or slope as well as in its values. A glide from 300 Hz
        // towards 2000 Hz would reach only about 315 Hz in one sub-block, so equality with the
        // target shows a jump.
        bands[3] = c.after;
        auto one = noise (32, seed + 2), two = one;
        eq.process (bands.data(), one.data(), two.data(), 32);
        EXPECT_EQ (eq.getSlot (3).freq, c.after.freq) << c.what;
        EXPECT_EQ (eq.getSlot (3).gain, c.after.gain) << c.what;

        EqProcessor fresh;
        fresh.setSampleRate (rate);
        // The same noise as the sub-block above, made afresh because the first copy was
        // overwritten. Equal output shows that the old filter's state is gone.
        auto f1 = noise (32, seed + 2), f2 = f1;
        fresh.process (bands.data(), f1.data(), f2.data(), 32);
        EXPECT_EQ (one, f1) << c.what;
    }
}

TEST (EqProcessor, AfterResetTheNextActiveSubBlockJumpsToTheTargets)
{
    const double rate = 48000.0;
    EqProcessor eq;
    eq.setSampleRate (rate);
    auto bands = emptyBands();
    bands[0] = makeBand (bell, 200.0f, 6.0f, 1.0f);
    auto l = noise (640, seed), r = l;
    runInBlocks (eq, bands, l, r, 64);

    // New targets arrive while the slot still holds 200 Hz and 6 dB. Without the reset it would
    // glide from there.
    bands[0].freq = 5000.0f;
    bands[0].gain = -9.0f;
    eq.reset();
    EXPECT_FALSE (eq.getSlot (0).gliding);
    std::vector<float> one (32, 0.0f), two (32, 0.0f);
    eq.process (bands.data(), one.data(), two.data(), 32);
    EXPECT_EQ (eq.getSlot (0).freq, 5000.0f);
    EXPECT_EQ (eq.getSlot (0).gain, -9.0f);

    // The silent sub-block above has started the slot again, so it is reset once more before the
    // comparison with a fresh processor.
    eq.reset();
    expectSoundsFresh (eq, bands, rate, "after reset");

    // No reset follows, so the change of rate alone has to clear the slots.
    eq.setSampleRate (96000.0);
    EXPECT_EQ (eq.getSampleRate(), 96000.0);
    expectSoundsFresh (eq, bands, 96000.0, "after a new rate");
}

TEST (EqProcessor, BandsThatWouldDoNothingAreSkipped)
{
    auto off = makeBand (bell, 1000.0f, 12.0f, 1.0f);
    off.on = false;
    // A cut filter has no gain that could make it neutral, so only the used flag keeps this one
    // from changing the sound.
    auto unused = makeBand (highCut, 100.0f, 0.0f, 1.0f);
    unused.used = false;

    const struct
    {
        const char* what;
        EqBand band;
    } cases[] = {
        { "bell at +0.005 dB", makeBand (bell, 1000.0f, 0.005f, 1.0f) },
        { "high shelf at -0.009 dB", makeBand (highShelf, 1000.0f, -0.009f, 1.0f) },
        { "band cut at -0.04 dB", makeBand (bandCut, 1000.0f, -0.04f, 1.0f) },
        { "band cut at +3 dB", makeBand (bandCut, 1000.0f, 3.0f, 1.0f) },
        { "a band that is off", off },
        { "a band not in use", unused },
    };

    for (const auto& c : cases)
    {
        EqProcessor eq;
        auto bands = emptyBands();
        bands[1] = c.band;
        const auto in = noise (500, seed);
        auto l = in, r = in;
        runInBlocks (eq, bands, l, r, 100);
        // Exact equality is stricter than a flat response: samples sent through a neutral filter
        // would still pick up rounding errors. The slot must not have been started either.
        EXPECT_EQ (l, in) << c.what;
        EXPECT_FALSE (eq.getSlot (1).initialised) << c.what;
    }
}

TEST (EqProcessor, ABandThatFadesToNothingKeepsRunningUntilItsGainArrives)
{
    EqProcessor eq;
    auto bands = emptyBands();
    bands[6] = makeBand (bandCut, 1000.0f, -20.0f, 1.0f);
    std::vector<float> l (32, 0.2f), r (32, 0.2f);
    eq.process (bands.data(), l.data(), r.data(), 32);
    ASSERT_TRUE (eq.getSlot (6).initialised);

    bands[6].gain = 0.0f;
    int steps = 0;
    // The limit ends the loop if the slot stays active. The slot is released only once its gain
    // has reached 0 dB, since stopping the filter earlier would make an audible step.
    while (eq.getSlot (6).initialised && steps < 2000)
    {
        eq.process (bands.data(), l.data(), r.data(), 32);
        ++steps;
    }
    EXPECT_GT (steps, 40) << "the cut glides out rather than stopping";
    EXPECT_LT (steps, 2000);

    // The flat set the mixer passes when the EQ is off clears every band.
    bands[0] = makeBand (bell, 500.0f, 3.0f, 1.0f);
    eq.process (bands.data(), l.data(), r.data(), 32);
    ASSERT_TRUE (eq.getSlot (0).initialised);
    // Unlike a gain that fades to 0 dB, bands that are no longer in use are released within a
    // single call.
    const auto flat = emptyBands();
    eq.process (flat.data(), l.data(), r.data(), 32);
    for (int i = 0; i < EqProcessor::numBands; ++i)
        EXPECT_FALSE (eq.getSlot (i).initialised) << "slot " << i;
}

TEST (EqProcessor, FrequenciesOutsideTheBandAreDesignedAtItsLimits)
{
    const struct
    {
        int type;
        float outside, limit;
        // The limits follow from this rate: 0.45 x 48000 = 21600 and 0.45 x 44100 = 19845.
        double rate;
    } cases[] = { { bell, 8.0f, 20.0f, 48000.0 }, { lowCut, 1.0f, 20.0f, 44100.0 }, { bell, 30000.0f, 21600.0f, 48000.0 }, { highCut, 25000.0f, 19845.0f, 44100.0 }, { bandCut, 40000.0f, 21600.0f, 48000.0 } };

    for (const auto& c : cases)
    {
        auto a = emptyBands(), b = emptyBands();
        a[0] = makeBand (c.type, c.outside, -6.0f, 2.0f);
        b[0] = makeBand (c.type, c.limit, -6.0f, 2.0f);
        EqProcessor eqA, eqB;
        eqA.setSampleRate (c.rate);
        eqB.setSampleRate (c.rate);
        const auto in = noise (1000, seed);
        auto la = in, ra = in, lb = in, rb = in;
        runInBlocks (eqA, a, la, ra, 256);
        runInBlocks (eqB, b, lb, rb, 256);
        EXPECT_EQ (la, lb) << eqTypeName (c.type) << " at " << c.outside << " Hz";
        // Guards against a pass with both bands skipped, where the two outputs would match as
        // well.
        EXPECT_NE (la, in);
    }
}

TEST (EqProcessor, NonsenseBandValuesNeverReachTheOutput)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto bands = emptyBands();
    bands[0] = makeBand (bell, nan, 6.0f, 1.0f);
    bands[1] = makeBand (lowShelf, 200.0f, inf, 1.0f);
    bands[2] = makeBand (highShelf, 5000.0f, 3.0f, -2.0f);
    // Frequency and q glide in the log domain, where 0 has no finite value, and the gain is
    // infinite on top of that.
    bands[3] = makeBand (bandCut, 0.0f, -inf, 0.0f);
    bands[4] = makeBand (lowCut, -100.0f, 0.0f, nan);

    EqProcessor eq;
    auto l = noise (2000, seed), r = l;
    runInBlocks (eq, bands, l, r, 128);
    // Valid values now replace two bad ones. A NaN kept as the start of a glide would survive
    // every later step. The second run is fed the first run's output, so a bad sample from either
    // would show.
    bands[1].gain = 2.0f;
    bands[0].freq = 800.0f;
    runInBlocks (eq, bands, l, r, 128);
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i])) << "sample " << i;
}

TEST (EqProcessor, ASampleThatIsNotFiniteDoesNotSilenceTheBandsForGood)
{
    auto bands = emptyBands();
    bands[0] = makeBand (bell, 1000.0f, 6.0f, 1.0f);
    bands[1] = makeBand (lowCut, 80.0f, 0.0f, 0.7f, 48);
    bands[2] = makeBand (bandCut, 3000.0f, -20.0f, 2.0f);

    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        EqProcessor eq;
        auto l = noise (256, seed), r = l;
        // These filters feed their output back, so one such sample in the state would spoil all
        // that follow. The block containing it is not checked; the next one has to be finite
        // throughout.
        l[100] = bad;
        runInBlocks (eq, bands, l, r, 256);

        auto cleanL = noise (256, seed + 1), cleanR = cleanL;
        runInBlocks (eq, bands, cleanL, cleanR, 256);
        for (size_t i = 0; i < cleanL.size(); ++i)
            ASSERT_TRUE (std::isfinite (cleanL[i]) && std::isfinite (cleanR[i])) << "bad sample " << bad << ", sample " << i;
    }
}

TEST (EqProcessor, ProcessingNeverTouchesTheHeap)
{
    EqProcessor eq;
    eq.setSampleRate (48000.0);
    auto bands = mixedSet();
    auto l = noise (4096, seed), r = l;

    // Created after the processor, bands and buffers so that their own allocations don't count.
    // The first process call comes later, so starting the slots must do without the heap as well.
    testing::AllocationGuard guard;
    for (const int n : { 0, 1, 31, 32, 33, 4096 })
    {
        // Each round moves a frequency and a gain and flips a slope between 12 and 48, so glides
        // and redesigns happen under the guard. The lengths include an empty call and both sides
        // of the 32-sample sub-block.
        bands[1].freq *= 1.5f;
        bands[4].gain -= 1.0f;
        bands[6].slope = bands[6].slope == 48 ? 12 : 48;
        eq.process (bands.data(), l.data(), r.data(), n);
    }
    eq.reset();
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.frees(), 0);
}
} // namespace
} // namespace rev
