/*
 * Drives the shaper with seeded noise bursts, quiet steps and single impulses, and compares what
 * comes back with a saved copy of the input, with a second shaper or with a reference filter.
 * Processing edits the left and right buffers in place, so a test that needs the original keeps
 * its own copy. Shapers carry state from one call to the next, so each test builds its own and no
 * test depends on another's order. Comparisons are exact where the signal must pass untouched or
 * two routes must agree, and use bounds or tolerances elsewhere.
 */
#include "rooms/TransientShaper.h"
#include "testing/AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace rev
{
namespace
{
constexpr uint32_t seed = 4103;

// The same seed and length give the same samples within one build, so a failure can be repeated
// from the seed in its message. The standard does not fix the distribution's output, so tests
// should not rely on particular sample values.
std::vector<float> noise (int n, uint32_t s, float amplitude = 0.5f)
{
    std::mt19937 rng (s);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> v (static_cast<size_t> (n));
    for (auto& x : v)
        x = dist (rng);
    return v;
}

// Bursts of noise that start abruptly and decay: transients followed by sustain.
std::vector<float> bursts (int n, double rate, uint32_t s)
{
    auto v = noise (n, s, 1.0f);
    // A quarter of a second, cut to whole samples: 12000 at 48 kHz, 5512 at 22.05 kHz.
    const int period = static_cast<int> (0.25 * rate);
    for (int i = 0; i < n; ++i)
    {
        // Time restarts at zero with each period, so the gain jumps back to 1 there after falling
        // to about exp(-3), or 0.05, at the end of the burst before.
        const double t = static_cast<double> (i % period) / rate;
        v[static_cast<size_t> (i)] *= static_cast<float> (std::exp (-t * 12.0));
    }
    return v;
}

TEST (TransientShaper, NeutralSettingsLeaveEverySampleExactlyAsItWas)
{
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0 })
    {
        // One sample at a time, a size that does not divide the signal, and a common host size.
        for (const int block : { 1, 37, 512 })
        {
            TransientShaper shaper;
            shaper.prepare (rate, block);
            const auto inL = bursts (20000, rate, seed);
            const auto inR = noise (20000, seed + 1);
            auto l = inL;
            auto r = inR;
            for (int start = 0; start < static_cast<int> (l.size()); start += block)
            {
                // The last block is usually short: with 512, the final call starts at 19968 and
                // has 32 samples left.
                const int n = std::min (block, static_cast<int> (l.size()) - start);
                shaper.process (0.0f, 0.0f, l.data() + start, r.data() + start, n);
            }
            // The vectors are compared float for float, so even a gain that only rounds the last
            // bit would fail.
            EXPECT_EQ (l, inL) << "rate " << rate << " block " << block << " seed " << seed;
            EXPECT_EQ (r, inR) << "rate " << rate << " block " << block << " seed " << seed;
            EXPECT_FALSE (shaper.isPresenceOn());
        }
    }
}

TEST (TransientShaper, DoesNothingBeforePrepareOrForAnEmptyBlock)
{
    TransientShaper shaper;
    auto l = noise (64, seed);
    auto r = noise (64, seed + 1);
    const auto inL = l;
    shaper.process (100.0f, 100.0f, l.data(), r.data(), 64);
    EXPECT_EQ (l, inL);

    shaper.prepare (48000.0, 64);
    // The pointers are valid and the settings are at full strength, so only the zero count can
    // keep the samples as they were.
    shaper.process (100.0f, 100.0f, l.data(), r.data(), 0);
    EXPECT_EQ (l, inL);
}

TEST (TransientShaper, FullCutOfAnAttackSilencesTheOnsetSample)
{
    // A quiet step: the slow follower stays under the 1e-5 floor, so the transient is full (t = 1).
    TransientShaper shaper;
    // The block size covers the whole signal, so the silence and the step are handled in one
    // chunk, with the followers at rest when the step arrives.
    shaper.prepare (48000.0, 256);
    std::vector<float> l (256, 0.0f), r (256, 0.0f);
    for (size_t i = 100; i < l.size(); ++i)
        l[i] = r[i] = 0.001f;

    shaper.process (-100.0f, 0.0f, l.data(), r.data(), 256);
    // Sample 99 is still silence. Sample 100 is the first of the step, and a full transient at
    // -100 must give a gain of exactly 0 on both channels.
    EXPECT_EQ (l[99], 0.0f);
    EXPECT_EQ (l[100], 0.0f);
    EXPECT_EQ (r[100], 0.0f);
}

TEST (TransientShaper, AttackBoostsOnsetsUpToEightTimesAndLiftsPresence)
{
    TransientShaper shaper;
    shaper.prepare (48000.0, 512);
    std::vector<float> l (512, 0.0f), r (512, 0.0f);
    for (size_t i = 200; i < l.size(); ++i)
        l[i] = 0.5f;

    shaper.process (100.0f, 0.0f, l.data(), r.data(), 512);
    float peakGain = 0.0f;
    // The gain peaks just after the onset, so 60 samples (1.25 ms) are searched. Dividing by the
    // input level of 0.5 turns each output sample into a gain.
    for (size_t i = 200; i < 260; ++i)
        peakGain = std::max (peakGain, std::abs (l[i]) / 0.5f);
    EXPECT_GT (peakGain, 7.0f);
    // 4 dB is a factor of about 1.585, rounded up to 1.6 here, which puts the bound at 12.8.
    EXPECT_LE (peakGain, 8.0f * 1.6f); // the presence lift adds at most 4 dB
    EXPECT_TRUE (shaper.isPresenceOn());
    EXPECT_FLOAT_EQ (shaper.lastPresenceGain(), std::pow (10.0f, 4.0f / 20.0f));
}

// Sums over the half-open range from..to, in double so that small squares are not lost against a
// large total. The caller keeps to within the vector's size.
double energy (const std::vector<float>& v, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < to; ++i)
        e += static_cast<double> (v[i]) * v[i];
    return e;
}

TEST (TransientShaper, SustainLengthensOrShortensTheDecay)
{
    constexpr double rate = 48000.0;
    const auto in = bursts (48000, rate, seed);

    // A fresh shaper for each setting keeps one run's followers out of the next. Attack stays at
    // 0, so any change comes from sustain alone.
    const auto shapeWith = [&] (float sustain)
    {
        TransientShaper shaper;
        shaper.prepare (rate, 512);
        auto l = in;
        auto r = in;
        shaper.process (0.0f, sustain, l.data(), r.data(), static_cast<int> (l.size()));
        return l;
    };

    // The late part of each 250 ms burst, after its onset.
    const auto tail = [&] (const std::vector<float>& v)
    {
        double e = 0.0;
        // Bursts are 12000 samples long at this rate, so the windows are 6000 to 12000, 18000 to
        // 24000 and 30000 to 36000, each the second half of a burst.
        for (size_t start = 12000; start < v.size(); start += 12000)
            e += energy (v, start - 6000, start);
        return e;
    };

    const double dry = tail (in);
    // These are energy ratios: 1.5 is about 1.22 in amplitude, and 0.7 about 0.84.
    EXPECT_GT (tail (shapeWith (100.0f)), dry * 1.5) << "seed " << seed;
    EXPECT_LT (tail (shapeWith (-100.0f)), dry * 0.7) << "seed " << seed;
}

TEST (TransientShaper, OnlyTheLeftChannelDrivesDetection)
{
    TransientShaper shaper;
    shaper.prepare (48000.0, 128);
    const auto inR = bursts (9600, 48000.0, seed);
    std::vector<float> l (inR.size(), 0.0f);
    auto r = inR;
    // 9600 samples are exactly 75 blocks of 128, so no short last block is needed. The attack is
    // negative because a positive one turns on the presence filter, which alters the right channel
    // even when the left is silent.
    for (int start = 0; start < static_cast<int> (r.size()); start += 128)
        shaper.process (-100.0f, 100.0f, l.data() + start, r.data() + start, 128);
    EXPECT_EQ (r, inR) << "seed " << seed;
}

TEST (TransientShaper, ALongBlockIsShapedInChunksOfThePreparedSize)
{
    const auto inL = bursts (5000, 48000.0, seed);
    const auto inR = noise (5000, seed + 1);

    TransientShaper whole, pieces;
    whole.prepare (48000.0, 64);
    pieces.prepare (48000.0, 64);
    EXPECT_EQ (whole.chunkSize(), 64);

    auto l1 = inL, r1 = inR, l2 = inL, r2 = inR;
    whole.process (60.0f, -40.0f, l1.data(), r1.data(), static_cast<int> (l1.size()));
    // Cuts at the same places as the shaper's own chunks: 78 pieces of 64 and one of 8. Other
    // sizes would move the chunk borders and need not give identical samples.
    for (int start = 0; start < static_cast<int> (l2.size()); start += 64)
        pieces.process (60.0f, -40.0f, l2.data() + start, r2.data() + start, std::min (64, static_cast<int> (l2.size()) - start));

    EXPECT_EQ (l1, l2) << "seed " << seed;
    EXPECT_EQ (r1, r2) << "seed " << seed;
    // Without this, two shapers that both did nothing would pass.
    EXPECT_NE (l1, inL);

    TransientShaper smallest;
    // A block size of 0 is raised to 1, since chunks of no samples could never get through a
    // block.
    smallest.prepare (48000.0, 0);
    EXPECT_EQ (smallest.chunkSize(), 1);
}

// The presence filter's impulse response on the right channel (the left is silent, so the
// transient gain is 1 and only the filter acts).
std::vector<float> presenceImpulse (TransientShaper& shaper, float attack, int n = 256)
{
    std::vector<float> l (static_cast<size_t> (n), 0.0f), r (static_cast<size_t> (n), 0.0f);
    r[0] = 1.0f;
    shaper.process (attack, 0.0f, l.data(), r.data(), n);
    return r;
}

// A new filter starts with empty state, so this is the response expected from a presence filter
// just switched on. The gain is a linear factor, not decibels, and the 4500 Hz centre and 0.3 Q
// must match the shaper's own for the comparison to hold.
std::vector<float> referencePeak (double rate, float gain, int n = 256)
{
    juce::dsp::IIR::Filter<float> filter (juce::dsp::IIR::Coefficients<float>::makePeakFilter (rate, 4500.0f, 0.3f, gain));
    std::vector<float> out (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
        out[static_cast<size_t> (i)] = filter.processSample (i == 0 ? 1.0f : 0.0f);
    return out;
}

TEST (TransientShaper, PresenceSwitchesOffWithTheAttackAndComesBackClean)
{
    TransientShaper shaper;
    shaper.prepare (48000.0, 256);
    // Attack 50 gives half of the 4 dB reached at 100, a factor of about 1.26.
    const float g = std::pow (10.0f, 2.0f / 20.0f);

    const auto first = presenceImpulse (shaper, 50.0f);
    const auto expected = referencePeak (48000.0, g);
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_NEAR (first[i], expected[i], 1.0e-6f) << "sample " << i;
    EXPECT_TRUE (shaper.isPresenceOn());

    // Off: the next chunk passes unchanged and the filter forgets its ringing.
    const auto off = presenceImpulse (shaper, 0.0f);
    EXPECT_FALSE (shaper.isPresenceOn());
    EXPECT_EQ (off[0], 1.0f);
    // Ringing left from the first impulse would show up here, after the new impulse has passed.
    for (size_t i = 1; i < off.size(); ++i)
        EXPECT_EQ (off[i], 0.0f) << "sample " << i;

    // Matching the same reference a second time shows that the filter restarted from empty state.
    const auto again = presenceImpulse (shaper, 50.0f);
    EXPECT_TRUE (shaper.isPresenceOn());
    EXPECT_FLOAT_EQ (shaper.lastPresenceGain(), g);
    for (size_t i = 0; i < again.size(); ++i)
        EXPECT_NEAR (again[i], expected[i], 1.0e-6f) << "sample " << i;

    // Presence is already on here, so this covers a change of gain with no switch-off in between.
    const auto stronger = presenceImpulse (shaper, 100.0f);
    EXPECT_FLOAT_EQ (shaper.lastPresenceGain(), std::pow (10.0f, 4.0f / 20.0f));
}

TEST (TransientShaper, FastFollowersStayStableAtLowRatesAndUnchangedAtUsualOnes)
{
    const struct
    {
        double rate;
        bool limited;
    } cases[] = { { 8000.0, true }, { 11025.0, true }, { 16000.0, true }, { 22050.0, true }, { 32000.0, false }, { 44100.0, false }, { 48000.0, false }, { 96000.0, false } };

    for (const auto& c : cases)
    {
        TransientShaper shaper;
        shaper.prepare (c.rate, 512);
        const float omega = juce::MathConstants<float>::twoPi / static_cast<float> (c.rate);
        // The coefficient without its upper limit: the factor of 8 is applied after the clamp, so
        // it can exceed 1. Omega grows as the rate falls, which is why the low rates reach the
        // limit. A one-pole smoother with a coefficient above 1 overshoots its target, and above 2
        // it diverges.
        const float unlimited = 8.0f * std::clamp (omega / (TransientShaper::timeFromParameter (0.0f) + 1.0e-8f), 0.0f, 1.0f);
        const auto& fast = shaper.transientFast();
        if (c.limited)
            EXPECT_EQ (fast.smoothCoef, 1.0f) << "rate " << c.rate;
        else
            EXPECT_EQ (fast.smoothCoef, unlimited) << "rate " << c.rate;
        EXPECT_LE (shaper.transientSlow().smoothCoef, 1.0f) << "rate " << c.rate;

        // One second of signal at every rate, so each case sees four onsets.
        auto l = bursts (static_cast<int> (c.rate), c.rate, seed);
        auto r = l;
        shaper.process (100.0f, 100.0f, l.data(), r.data(), static_cast<int> (l.size()));
        for (size_t i = 0; i < l.size(); ++i)
        {
            // Assertions rather than expectations, so the first bad sample ends the test instead
            // of reporting thousands.
            ASSERT_TRUE (std::isfinite (l[i])) << "rate " << c.rate << " sample " << i;
            ASSERT_LE (std::abs (l[i]), 64.0f * 1.6f) << "rate " << c.rate << " sample " << i;
        }
        EXPECT_TRUE (std::isfinite (shaper.transientFast().smoothed));
        EXPECT_LE (shaper.transientFast().smoothed, 1.5f) << "rate " << c.rate;
    }
}

TEST (TransientShaper, ANewRatePreparesLikeAFreshShaper)
{
    TransientShaper reused, fresh;
    reused.prepare (48000.0, 256);
    // Coefficients or follower state kept from the 48 kHz setup would make the output differ from
    // the fresh shaper's.
    reused.prepare (96000.0, 256);
    fresh.prepare (96000.0, 256);

    auto l1 = bursts (4096, 96000.0, seed), r1 = l1, l2 = l1, r2 = l1;
    reused.process (80.0f, 30.0f, l1.data(), r1.data(), 4096);
    fresh.process (80.0f, 30.0f, l2.data(), r2.data(), 4096);
    EXPECT_EQ (l1, l2) << "seed " << seed;
}

TEST (TransientShaper, ANonFiniteSampleDoesNotStopTheShaping)
{
    TransientShaper shaper, clean;
    shaper.prepare (48000.0, 256);
    clean.prepare (48000.0, 256);

    std::vector<float> l (256, 0.0f), r (256, 0.0f);
    // The bad values go into the left channel because that one drives detection. A recursive
    // follower that took in a NaN would hold it for good.
    l[10] = std::numeric_limits<float>::quiet_NaN();
    l[20] = std::numeric_limits<float>::infinity();
    shaper.process (-100.0f, 0.0f, l.data(), r.data(), 256);

    for (const auto* f : { &shaper.transientFast(), &shaper.transientSlow(), &shaper.sustainPeak(), &shaper.sustainTail() })
    {
        EXPECT_TRUE (std::isfinite (f->envelope));
        EXPECT_TRUE (std::isfinite (f->smoothed));
    }

    // A quiet step after the bad samples is still cut at its onset.
    std::vector<float> step (256, 0.001f), other (256, 0.0f);
    shaper.process (-100.0f, 0.0f, step.data(), other.data(), 256);
    EXPECT_LT (step[0], 0.001f * 1.0e-3f);
}

// Lives at namespace scope so that the allocation made through it is visible outside the test and
// the compiler cannot remove it.
std::unique_ptr<std::vector<float>> escaped;

TEST (TransientShaper, ProcessingNeverTouchesTheHeap)
{
    TransientShaper shaper;
    shaper.prepare (44100.0, 128);
    auto l = bursts (2000, 44100.0, seed), r = l;

    // Starts counting only after the signals and the shaper are set up, since those steps may
    // allocate.
    testing::AllocationGuard guard;
    // The sequence turns presence on, changes its gain, turns it off and on again, and includes a
    // cut. Each call of 300 samples exceeds the prepared 128, so it needs several chunks, and six
    // calls use 1800 of the 2000 samples.
    const float attacks[] = { 0.0f, 50.0f, 100.0f, 0.0f, -100.0f, 25.0f };
    int start = 0;
    for (const float a : attacks)
    {
        shaper.process (a, -a, l.data() + start, r.data() + start, 300);
        start += 300;
    }
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.frees(), 0);

    // A control for the zeros above: they mean something only if the guard notices a real
    // allocation. It is checked only where counting is active.
    escaped = std::make_unique<std::vector<float>> (16);
    if (testing::AllocationGuard::isCounting())
    {
        EXPECT_GE (guard.allocations(), 1) << "the guard must see the heap";
    }
}
} // namespace
} // namespace rev
