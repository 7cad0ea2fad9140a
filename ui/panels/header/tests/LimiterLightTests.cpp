#include "ui/panels/header/LimiterLight.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/testing/FakeModel.h"
#include "ui/shell/tests/Ink.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using rev::ui::colour;
using rev::ui::FakeModel;
using rev::ui::LimiterLight;
namespace Palette = rev::ui::Palette;

/** A light 54 x 24 as the header places it, on a clock the test moves: its lamp is (46, 4, 4, 16). */
struct LimiterLightTest : ::testing::Test
{
    FakeModel model;
    LimiterLight light{ model };
    double now = 1000.0;

    LimiterLightTest()
    {
        light.clock = [this]
        { return now; };
        light.setSize (54, 24);
    }

    /** One refresh at `atMs`, after the audio side left `gain` (2: nothing new). */
    void refreshAt (double atMs, float gain = 2.0f)
    {
        now = atMs;
        model.values.limiterGain = gain;
        light.refresh();
    }

    juce::Image painted() { return light.createComponentSnapshot (light.getLocalBounds(), true, 1.0f); }

    /** Rows of the lamp's middle column lit warm (red well above blue, unlike the well, the outline
        and the highlight). */
    static int litRows (const juce::Image& image)
    {
        int rows = 0;
        for (int y = 4; y < 20; ++y)
        {
            const auto pixel = image.getPixelAt (48, y);
            if (pixel.getAlpha() > 0x80 && pixel.getRed() - pixel.getBlue() > 50)
                ++rows;
        }
        return rows;
    }
};

TEST_F (LimiterLightTest, HoldsTheLowestGainForAQuarterSecondThenReleasesItByTheLaw)
{
    // 12.04 dB (gain 0.25) arrives at t = 0, refreshes every 50 ms after it. The hold ends after 250 ms;
    // each later refresh shrinks the distance to unity by 0.109 per 0.6 s of its own step, so at
    // t > 250 the distance is 0.75 x 0.109^((t - 250) / 600).
    struct Case
    {
        const char* label;
        double atMs;
        float reductionDb;
        int lit;        // lamp rows lit: 16 x reduction / 12, at least 2
        float strength; // the lamp's alpha: 0.65 + 0.35 x clamp ((dB - 1) / 5)
    };
    const Case cases[] = {
        { "the peak", 0, 12.041f, 16, 1.0f },
        { "held at 100 ms", 100, 12.041f, 16, 1.0f },
        { "held at 250 ms", 250, 12.041f, 16, 1.0f },
        { "first release step", 300, 8.485f, 11, 1.0f },
        { "0.15 s of release", 400, 4.897f, 7, 0.923f },
        { "0.25 s of release", 500, 3.071f, 4, 0.795f },
        { "0.3 s of release", 550, 2.471f, 3, 0.753f },
        { "0.6 s of release", 850, 0.741f, 2, 0.65f },
        { "1.2 s of release", 1450, 0.078f, 2, 0.65f },
        { "gone at 3 s", 3250, 0.0f, 0, 0.0f },
    };
    refreshAt (now);
    const double start = now;
    for (double t = 0; t <= 3250; t += 50)
    {
        refreshAt (start + t, t == 0 ? 0.25f : 2.0f);
        for (const auto& c : cases)
        {
            if (!juce::exactlyEqual (c.atMs, t))
                continue;
            SCOPED_TRACE (c.label);
            EXPECT_NEAR (light.shownReductionDb(), c.reductionDb, 0.01f);
            EXPECT_EQ (light.shownTenthsOfDb(), juce::roundToInt (juce::jmin (12.0f, c.reductionDb) * 10.0f));
            const auto image = painted();
            EXPECT_NEAR (litRows (image), c.lit, 1);
            if (c.lit >= 3)
            {
                const auto expected = colour (Palette::well).overlaidWith (colour (Palette::warm).withAlpha (c.strength));
                EXPECT_TRUE (rev::ui::testing::near (image.getPixelAt (48, 6), expected, 3))
                    << image.getPixelAt (48, 6).toDisplayString (true) << " for " << expected.toDisplayString (true);
            }
        }
    }
}

TEST_F (LimiterLightTest, ANewLowerGainRestartsTheHold)
{
    refreshAt (0.0);
    refreshAt (50.0, 0.5f);
    refreshAt (250.0, 0.8f); // a new value, though smaller in reduction: held from here
    for (double t = 300.0; t <= 500.0; t += 50.0)
        refreshAt (t);
    EXPECT_NEAR (light.shownReductionDb(), -20.0f * std::log10 (0.8f), 0.01f) << "still held 250 ms after the last value";
    refreshAt (550.0);
    EXPECT_LT (light.shownReductionDb(), -20.0f * std::log10 (0.8f) - 0.1f);
}

TEST_F (LimiterLightTest, TellsItsStateInTheTooltipAndFillsTheLampUpToTwelveDecibels)
{
    struct Case
    {
        const char* label;
        bool on;
        float gain;
        const char* tooltip;
        int tenths;
        int lit;
    };
    const Case cases[] = {
        { "on, nothing taken", true, 2.0f, "Output limiter: on. Prevents clipping. Click to turn it off.", 0, 0 },
        { "6 dB fills half", true, 0.50119f, "Output limiter: -6.0 dB. Click to turn it off.", 60, 8 },
        { "12 dB fills it", true, 0.25119f, "Output limiter: -12.0 dB. Click to turn it off.", 120, 16 },
        { "20 dB: full, true value", true, 0.1f, "Output limiter: -20.0 dB. Click to turn it off.", 120, 16 },
        { "below 0.05 dB is none", true, 0.9955f, "Output limiter: on. Prevents clipping. Click to turn it off.", 0, 0 },
        { "off clears the lamp", false, 0.1f, "Output limiter: off. Click to turn it on.", -2, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        model.values.limiterOn = c.on;
        refreshAt (now + 50.0, c.gain);
        EXPECT_EQ (light.getTooltip(), c.tooltip);
        EXPECT_EQ (light.shownTenthsOfDb(), c.tenths);
        EXPECT_EQ (light.showsOn(), c.on);
        EXPECT_NEAR (litRows (painted()), c.lit, 1);
    }
}

TEST_F (LimiterLightTest, AClickTurnsTheLimiterOffAndClearsTheLampAtOnce)
{
    refreshAt (now, 0.25f);
    ASSERT_EQ (light.shownTenthsOfDb(), 120);
    light.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (model.calls, std::vector<juce::String>{ "setLimiterOn 0" });
    EXPECT_EQ (light.shownTenthsOfDb(), -2);
    EXPECT_EQ (litRows (painted()), 0);
    EXPECT_EQ (light.getTooltip(), "Output limiter: off. Click to turn it on.");
}
} // namespace
