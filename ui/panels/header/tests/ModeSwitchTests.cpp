/*
 * Checks the switch between Live and Studio: that it follows the model on each tick, sends a click
 * to the model once, explains why Live is disabled and fades a badge over the hovered item. Time
 * comes from a clock the fixture replaces, so fades are stepped by setting now and ticking,
 * without waiting. Layout and choice are tested on a bare component, the badges on one with a
 * window.
 */
#include "ui/panels/header/ModeSwitch.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/testing/FakeModel.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/shell/tests/Ink.h"

#include <gtest/gtest.h>

namespace
{
using rev::ui::colour;
using rev::ui::FakeModel;
using rev::ui::ModeSwitch;
using rev::ui::testing::SyntheticMouse;
namespace Palette = rev::ui::Palette;

// The tooltips are compared in full, so a change of wording in the switch has to be made here as
// well.
const juce::String araReason ("Not available in ARA mode in this DAW. Use Corvane as a regular insert for Live.");
const juce::String notInstalled ("Live isn't installed yet.");

/** A switch 189 x 76 as the content places it under a 62-high header, on a clock the test moves;
    its choice is (0, 14, 172, 34), Live on the left half, Studio on the right. */
struct ModeSwitchTest : ::testing::Test
{
    FakeModel model;
    std::unique_ptr<ModeSwitch> modeSwitch;
    double now = 5000.0;

    // Not called by this fixture's constructor: a test sets model.values first and then builds the
    // switch from them.
    void make()
    {
        modeSwitch = std::make_unique<ModeSwitch> (model);
        modeSwitch->clock = [this]
        { return now; };
        modeSwitch->setSize (189, 76);
    }

    // Each call makes a new mouse, so a hover begun by one and ended by another has to be
    // remembered by the control itself.
    SyntheticMouse mouse() { return SyntheticMouse (modeSwitch->choiceControl()); }
    // The centres of the two halves: 172 / 2 = 86 wide each, so 43 and 86 + 43 = 129, at half the
    // height of 34.
    static juce::Point<float> over (int item) { return { item == 0 ? 43.0f : 129.0f, 17.0f }; }

    void tickAt (double atMs)
    {
        now = atMs;
        modeSwitch->tick();
    }
};

TEST_F (ModeSwitchTest, OffersLiveThenStudioAndSelectsTheModelsModeOnEveryTick)
{
    model.values.mode = 0;
    model.values.liveAvailable = true;
    make();
    auto& choice = modeSwitch->choiceControl();
    EXPECT_EQ (choice.getNumItems(), 2);
    EXPECT_EQ (choice.getSelected(), 0);
    EXPECT_EQ (choice.getBounds(), juce::Rectangle<int> (0, 14, 172, 34));

    mouse().click (over (1));
    EXPECT_EQ (model.calls, std::vector<juce::String>{ "setMode 1" });
    model.clearCalls();
    mouse().click (over (1));
    EXPECT_TRUE (model.calls.empty()) << "a click on the selected item does nothing";

    model.values.mode = 0; // the host or the model changed it
    modeSwitch->tick();
    EXPECT_EQ (choice.getSelected(), 0);
    EXPECT_TRUE (model.calls.empty()) << "following the model sets no mode";
}

TEST_F (ModeSwitchTest, DisablesLiveWithItsReasonWhereItCannotBeUsed)
{
    struct Case
    {
        const char* label;
        bool liveAvailable, isAra;
        bool enabled;
        juce::String hoverTooltip; // hovering the Live item
    };
    // ARA alone does not disable Live. It only decides which reason is given once Live is
    // unavailable.
    const Case cases[] = {
        { "available", true, false, true, {} },
        { "available in ARA", true, true, true, {} },
        { "not installed", false, false, false, notInstalled },
        { "bound to ARA renderers", false, true, false, araReason },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Also puts back the default mode, which must not be Live: a click on the selected item
        // sets nothing, so the enabled rows would then record no setMode 0.
        model.values = {};
        model.values.liveAvailable = c.liveAvailable;
        model.values.isAra = c.isAra;
        model.clearCalls();
        make();
        auto& choice = modeSwitch->choiceControl();
        EXPECT_EQ (choice.isItemEnabled (ModeSwitch::liveItem), c.enabled);
        mouse().move (over (0));
        EXPECT_EQ (choice.getTooltip(), c.hoverTooltip);
        mouse().click (over (0));
        EXPECT_EQ (model.wasCalled ("setMode 0"), c.enabled);
    }

    // Availability followed on the tick.
    model.values.liveAvailable = true;
    // The last row left Live disabled in this same switch, so the tick alone has to enable it.
    modeSwitch->tick();
    EXPECT_TRUE (modeSwitch->choiceControl().isItemEnabled (ModeSwitch::liveItem));
}

TEST_F (ModeSwitchTest, CompactLayoutMakesTheChoiceThirtyHigh)
{
    make();
    modeSwitch->setSize (189, 66);
    modeSwitch->setCompact (true);
    // The choice stays centred on the header's height: 14 + 17 = 31 is half of 62, and 11 + 15 =
    // 26 is half of the compact 52.
    EXPECT_EQ (modeSwitch->choiceControl().getBounds(), juce::Rectangle<int> (0, 11, 172, 30));
}

/** The switch on a window of its own under Xvfb, as in a plug-in's editor. */
struct ShownModeSwitchTest : ModeSwitchTest
{
    ShownModeSwitchTest()
    {
        make();
        modeSwitch->addToDesktop (0);
        modeSwitch->setVisible (true);
    }
    ~ShownModeSwitchTest() override { modeSwitch->removeFromDesktop(); }

    /** The alpha of the badge's fill beside its label, as painted. */
    int badgeAlpha (int item)
    {
        const auto badge = modeSwitch->badgeBounds (item);
        const auto image = modeSwitch->createComponentSnapshot (modeSwitch->getLocalBounds(), true, 1.0f);
        const auto pixel = image.getPixelAt (badge.getX() + 4, badge.getCentreY());
        // The colour is compared with its alpha set to full, so that it holds at each stage of the
        // fade. A fully transparent pixel has no colour to compare and is let through.
        EXPECT_TRUE (pixel.getAlpha() == 0 || rev::ui::testing::near (pixel.withAlpha (juce::uint8 (255)), colour (Palette::raised), 3))
            << pixel.toDisplayString (true);
        return pixel.getAlpha();
    }
};

TEST_F (ShownModeSwitchTest, FadesTheHoveredItemsBadgeInOverNinetyAndOutOverSeventyMilliseconds)
{
    ASSERT_NE (modeSwitch->getPeer(), nullptr);
    EXPECT_EQ (modeSwitch->tickIntervalMs(), ModeSwitch::restingIntervalMs);
    mouse().move (over (1)); // Studio: "Best quality"
    EXPECT_EQ (modeSwitch->tickIntervalMs(), ModeSwitch::fadingIntervalMs) << "hovering starts the fast timer";

    struct Step
    {
        const char* label;
        double afterMs; // since the hover, or since leaving
        float glow;
        int interval;
    };
    // Each time counts from the hover, not from the row before. At 16 ms the glow is 16 / 90 =
    // 0.178, painted as an alpha of 45. The timer rests again from the tick that reaches full
    // glow.
    const Step fadeIn[] = {
        { "16 ms", 16, 16.0f / 90.0f, ModeSwitch::fadingIntervalMs },
        { "45 ms: half", 45, 0.5f, ModeSwitch::fadingIntervalMs },
        { "90 ms: full", 90, 1.0f, ModeSwitch::restingIntervalMs },
        { "stays", 300, 1.0f, ModeSwitch::restingIntervalMs },
    };
    const double hoveredAt = now;
    for (const auto& step : fadeIn)
    {
        SCOPED_TRACE (step.label);
        tickAt (hoveredAt + step.afterMs);
        EXPECT_NEAR (modeSwitch->badgeVisibility (ModeSwitch::studioItem), step.glow, 1.0e-4f);
        EXPECT_EQ (modeSwitch->badgeVisibility (ModeSwitch::liveItem), 0.0f);
        EXPECT_EQ (modeSwitch->tickIntervalMs(), step.interval);
        EXPECT_NEAR (badgeAlpha (ModeSwitch::studioItem), juce::roundToInt (step.glow * 255.0f), 2);
    }

    // Leaves at a moment of its own, 310 ms after the hover, with the badge at full glow. The fade
    // out must count from here.
    now += 10.0;
    mouse().exit();
    const Step fadeOut[] = {
        { "35 ms after leaving: half", 35, 0.5f, ModeSwitch::fadingIntervalMs },
        { "70 ms: gone", 70, 0.0f, ModeSwitch::restingIntervalMs },
    };
    const double leftAt = now;
    for (const auto& step : fadeOut)
    {
        SCOPED_TRACE (step.label);
        tickAt (leftAt + step.afterMs);
        EXPECT_NEAR (modeSwitch->badgeVisibility (ModeSwitch::studioItem), step.glow, 1.0e-4f);
        EXPECT_EQ (modeSwitch->tickIntervalMs(), step.interval);
        EXPECT_NEAR (badgeAlpha (ModeSwitch::studioItem), juce::roundToInt (step.glow * 255.0f), 2);
    }
}

TEST_F (ShownModeSwitchTest, ShowsNoBadgeOverADisabledLive)
{
    model.values.liveAvailable = false;
    // The fixture's constructor has already built the switch, so the change has to be taken over
    // before the hover.
    modeSwitch->refresh();
    mouse().move (over (0));
    EXPECT_EQ (modeSwitch->choiceControl().getTooltip(), notInstalled);
    // Here t only counts the steps while now moves on by 16 each time: 12 ticks, 192 ms in all,
    // more than twice the 90 ms a badge needs to appear.
    for (double t = 16; t <= 200; t += 16)
        tickAt (now + 16);
    EXPECT_EQ (modeSwitch->badgeVisibility (ModeSwitch::liveItem), 0.0f);
    EXPECT_EQ (badgeAlpha (ModeSwitch::liveItem), 0);
    EXPECT_EQ (modeSwitch->tickIntervalMs(), ModeSwitch::restingIntervalMs);
}
} // namespace
