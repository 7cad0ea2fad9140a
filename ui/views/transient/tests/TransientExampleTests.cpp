/*
 * Checks the example hit, its level envelope and its shaped envelope against values worked out
 * here: from the C library's generator, from window arithmetic and from a separate shaper run. At
 * 48 kHz the 960 silent samples last 20 ms, the other 14400 last 300 ms, and one envelope value
 * per 24 samples is one every 0.5 ms.
 */
#include "rooms/TransientShaper.h"
#include "ui/views/transient/TransientExample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace
{
using rev::ui::levelEnvelope;
using rev::ui::transientExampleSignal;

TEST (TransientExample, IsTheDecayingToneAndClickOfDrand48sNoiseAfterItsSilentLeadIn)
{
    const auto& example = transientExampleSignal();
    ASSERT_EQ (example.size(), 15360u);
    for (int j = 0; j < 960; ++j)
        ASSERT_EQ (example[static_cast<size_t> (j)], 0.0f) << j;

    // The C library's own generator, its state set to 20261110 itself, is the reference for the noise.
    unsigned short state[3] = { 20261110 & 0xffff, 20261110 >> 16, 0 };
    // seed48 sets all 48 bits of the state, lowest word first; srand48 would put the seed in the
    // upper 32 bits and give other noise. The loop then draws once per sample, so its order
    // matters.
    seed48 (state);
    for (int j = 960; j < 15360; ++j)
    {
        const double n = std::min (std::floor (drand48() * 0x1p32) * 0x1p-32, 0.9999999);
        const double t = (j - 960) / 48000.0;
        // Both parts fade in over 1 ms: at j = 984, t is 0.5 ms and the factor 0.5.
        const double a = std::min (t / 0.001, 1.0);
        const double tone = 0.8 * std::sin (2.0 * std::numbers::pi * 220.0 * t) + 0.3 * std::sin (2.0 * std::numbers::pi * 440.0 * t);
        const double expected = tone * std::exp (-t / 0.12) * a * 0.3 + std::exp (-t / 0.014) * a * (2.0 * n - 1.0) * 0.85;
        ASSERT_NEAR (example[static_cast<size_t> (j)], expected, 1e-6) << "sample " << j;
    }
    EXPECT_EQ (&transientExampleSignal(), &example) << "built once";
}

TEST (LevelEnvelope, HasOneValueEvery24SamplesAfterTheLeadIn)
{
    struct Case
    {
        size_t samples;
        size_t values;
    };
    // The count is (samples - 960) / 24 rounded up: 985 leaves 25 samples, so 2 values. With 961
    // samples the only window, starting at 744, holds 217 of its 432.
    const Case cases[] = { { 960, 0 }, { 961, 1 }, { 984, 1 }, { 985, 2 }, { 15360, 600 } };
    for (const auto& c : cases)
    {
        const auto levels = levelEnvelope (std::vector<float> (c.samples, 0.5f));
        ASSERT_EQ (levels.size(), c.values) << c.samples << " samples";
        for (const auto level : levels)
            EXPECT_NEAR (level, 20.0 * std::log10 (0.5), 1e-4) << "a truncated last window averages what it holds";
    }
}

TEST (LevelEnvelope, ValueKAveragesThe432SamplesEndingAt1176Plus24K)
{
    std::vector<float> samples (4000, 0.0f);
    // One unit sample among zeros shows which windows contain it: 18 of them, as 432 / 24 = 18,
    // each at 10 log10 (1 / 432), about -26.4 dB.
    samples[2000] = 1.0f;
    const auto levels = levelEnvelope (samples);
    const auto alone = static_cast<float> (10.0 * std::log10 (1.0 / 432.0));
    for (int k = 0; k < static_cast<int> (levels.size()); ++k)
    {
        const bool holds = k >= 35 && k <= 52; // 744 + 24 k <= 2000 < 1176 + 24 k
        if (holds)
            EXPECT_NEAR (levels[static_cast<size_t> (k)], alone, 1e-4) << k;
        else
            EXPECT_LT (levels[static_cast<size_t> (k)], -100.0f) << k;
    }
}

TEST (ShapedExampleEnvelope, IsTheEnvelopeOfTheExampleThroughTheMixersShaper)
{
    struct Case
    {
        float attack, sustain;
    };
    const Case cases[] = { { 0, 0 }, { 100, 0 }, { -100, 0 }, { 0, 100 }, { 0, -100 }, { 60, -40 } };
    const auto untouched = levelEnvelope (transientExampleSignal());
    for (const auto& c : cases)
    {
        // The shaper works in place on two channels, so each case starts from fresh copies; only
        // the left one is measured.
        auto left = transientExampleSignal();
        auto right = left;
        rev::TransientShaper shaper;
        shaper.prepare (48000.0, 512);
        shaper.process (c.attack, c.sustain, left.data(), right.data(), static_cast<int> (left.size()));
        const auto expected = levelEnvelope (left);

        const auto shaped = rev::ui::shapedExampleEnvelope (c.attack, c.sustain);
        ASSERT_EQ (shaped.size(), expected.size());
        float largestChange = 0.0f;
        for (size_t k = 0; k < shaped.size(); ++k)
        {
            ASSERT_NEAR (shaped[k], expected[k], 1e-4f) << "attack " << c.attack << " sustain " << c.sustain << " value " << k;
            largestChange = std::max (largestChange, std::abs (shaped[k] - untouched[k]));
        }
        // Agreement alone would also hold if the amounts had no effect, so every case with an
        // amount must move some value by more than 1 dB.
        if (c.attack == 0 && c.sustain == 0)
            EXPECT_LT (largestChange, 1e-4f) << "no amounts, no change";
        else
            EXPECT_GT (largestChange, 1.0f) << "attack " << c.attack << " sustain " << c.sustain;
    }
}
} // namespace
