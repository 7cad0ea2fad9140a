/*
 * Drives a stem row with synthetic mouse events and meter ticks, then checks the scene's
 * parameters, the undo history, the calls the model received and the painted pixels. The fixture
 * builds a vocals row 300 wide and 90 high, and the coordinates in the tests hold for that size
 * alone. Its click callback collects part numbers, so a test can tell selection from editing. The
 * meter mapping is tested as a plain function, without the fixture.
 */
#include "ui/views/parts/StemRow.h"

#include "rooms/ShapedIr.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/views/parts/tests/PartsTestSupport.h"

namespace rev::ui
{
namespace
{
using Row = rev::StemRow;

struct StemRowFixture : testing::PartsFixture
{
    StemRow row{ model, vocals };
    testing::SyntheticMouse mouse{ row };
    std::vector<int> clicked;

    StemRowFixture()
    {
        row.setBounds (0, 0, 300, 90);
        row.onClick = [this] (int part)
        { clicked.push_back (part); };
    }

    juce::Point<float> centreOf (juce::Rectangle<int> box) const { return box.toFloat().getCentre(); }
};

TEST_F (StemRowFixture, LaysItsBoxesOutFromTheRight)
{
    // Solo and level share a right edge 24 units in from the row's: 252 + 24 and 212 + 64 both
    // give 276. Mute ends at 246, six units before solo, and the waveform ends at 202, ten before
    // the level.
    EXPECT_EQ (row.soloBounds(), juce::Rectangle<int> (252, 12, 24, 20));
    EXPECT_EQ (row.muteBounds(), juce::Rectangle<int> (222, 12, 24, 20));
    EXPECT_EQ (row.levelBounds(), juce::Rectangle<int> (212, 62, 64, 16));
    EXPECT_EQ (row.waveformBounds(), juce::Rectangle<int> (18, 62, 184, 16));

    struct Case
    {
        juce::Point<int> point;
        int zone;
    };
    // The first three points lie just outside the drawn boxes and must still hit, so the zones are
    // larger than what is painted. Mute starts at x 222, for example, yet 221 counts as mute.
    for (const auto& c : { Case{ { 221, 12 }, StemRow::muteZone }, Case{ { 277, 33 }, StemRow::soloZone },
                           Case{ { 211, 59 }, StemRow::levelZone }, Case{ { 100, 40 }, StemRow::noZone } })
        EXPECT_EQ (row.hitZone (c.point), c.zone) << c.point.toString();
}

TEST_F (StemRowFixture, AClickOnMuteIsOneNamedStepAndAltMutesEveryPartAsOne)
{
    mouse.click (centreOf (row.muteBounds()));
    EXPECT_EQ (scene.param (vocals, Row::mute), 1.0f);
    EXPECT_EQ (scene.param (drums, Row::mute), 0.0f);
    EXPECT_EQ (history.numSteps(), 1);
    EXPECT_EQ (history.step (0).label, "Mute on");

    // The modifier stays set on the mouse, so the click further down is an alt-click too.
    mouse.mods = juce::ModifierKeys::altModifier;
    mouse.click (centreOf (row.muteBounds())); // the row's own part is muted: every part is unmuted
    for (int p = 0; p < kPartCount; ++p)
        EXPECT_EQ (scene.param (p, Row::mute), 0.0f) << p;
    EXPECT_EQ (history.numSteps(), 2);
    EXPECT_EQ (history.step (1).label, "Mute all");

    // Leaves the parts mixed, with the drums muted and the vocals not. The row's own part decides
    // the direction, so the next alt-click mutes.
    scene.setParam (drums, Row::mute, 1.0f);
    mouse.click (centreOf (row.muteBounds())); // mutes all six, the drums included
    for (int p = 0; p < kPartCount; ++p)
        EXPECT_EQ (scene.param (p, Row::mute), 1.0f) << p;
    EXPECT_EQ (clicked, (std::vector<int>{ vocals, vocals, vocals }));
}

TEST_F (StemRowFixture, AltClickOnTheSoloOfASoloedPartUnsolosEveryPartWithoutAnUndoStep)
{
    mouse.mods = juce::ModifierKeys::altModifier;
    mouse.click (centreOf (row.soloBounds()));
    for (int p = 0; p < kPartCount; ++p)
        EXPECT_EQ (scene.param (p, Row::solo), 1.0f) << p;
    // Alt is still held and the vocals are now soloed, so this click clears the solo everywhere.
    mouse.click (centreOf (row.soloBounds()));
    for (int p = 0; p < kPartCount; ++p)
        EXPECT_EQ (scene.param (p, Row::solo), 0.0f) << p;
    EXPECT_EQ (history.numSteps(), 0); // solo is a listening aid, never an edit
    EXPECT_EQ (history.depth(), 0);
}

TEST_F (StemRowFixture, ALevelDragIsOneStepOfTwelveHundredthsOfADecibelAUnit)
{
    struct Case
    {
        juce::ModifierKeys mods;
        juce::Point<float> by;
        float expectedDb;
    };
    // Up and right raise the level, down and left lower it. Ten units up give 10 * 0.12 = 1.2 dB,
    // or 0.2 dB with shift; 5 right and 5 down cancel out; 3.4 left counts as three whole units,
    // -0.36 dB.
    for (const auto& c : { Case{ {}, { 0.0f, -10.0f }, 1.2f }, Case{ juce::ModifierKeys::shiftModifier, { 0.0f, -10.0f }, 0.2f },
                           Case{ {}, { 5.0f, 5.0f }, 0.0f }, Case{ {}, { -3.4f, 0.0f }, -0.36f } })
    {
        // Each case starts from 0 dB, so the expected values don't add up from one case to the
        // next.
        scene.setParam (vocals, Row::level, 0.0f);
        const int before = history.numSteps();
        mouse.mods = c.mods;
        const auto start = centreOf (row.levelBounds());
        mouse.press (start);
        // Two moves within one press must still end in a single step, with the total measured over
        // the whole drag.
        mouse.drag (start + c.by * 0.5f);
        mouse.drag (start + c.by);
        mouse.release (start + c.by);
        EXPECT_NEAR (scene.param (vocals, Row::level), c.expectedDb, 1e-5f) << c.by.toString();
        EXPECT_EQ (history.depth(), 0);
        if (c.expectedDb != 0.0f)
        {
            ASSERT_EQ (history.numSteps(), before + 1) << c.by.toString();
            EXPECT_EQ (history.step (before).label, "Level change");
        }
    }
    // One gesture for each of the four cases, including the one whose level ends where it began.
    EXPECT_EQ (model.countCalls ("beginParamGesture 0 0"), 4);
    EXPECT_EQ (model.countCalls ("endParamGesture 0 0"), 4);
}

TEST_F (StemRowFixture, ADoubleClickOnTheLevelReturnsItToZeroInOneStep)
{
    scene.setParam (vocals, Row::level, -7.5f);
    mouse.doubleClick (centreOf (row.levelBounds()));
    EXPECT_EQ (scene.param (vocals, Row::level), 0.0f);
    ASSERT_EQ (history.numSteps(), 1);
    EXPECT_EQ (history.step (0).label, "Level change");
}

TEST_F (StemRowFixture, ClicksWithoutASceneOnlySelect)
{
    FakeModel bare;
    // The row gets a source to draw but no scene to edit.
    bare.values.source = model.values.source;
    StemRow lone (bare, drums);
    lone.setBounds (0, 0, 300, 90);
    int selected = -1;
    lone.onClick = [&] (int part)
    { selected = part; };
    testing::SyntheticMouse click (lone);
    // The click lands on mute, which would be an edit if there were a scene; here it must reach
    // the callback and leave the model uncalled.
    click.click (centreOf (lone.muteBounds()));
    EXPECT_EQ (selected, drums);
    EXPECT_TRUE (bare.calls.empty()) << bare.callsText();
    snapshot (lone); // paints without a scene
}

TEST (StemRowMeter, MapsSixtyDecibelsOntoTheBar)
{
    struct Case
    {
        float peak, fraction;
    };
    // A peak of 0.1 is -20 dB, and (60 - 20) / 60 gives two thirds. 0.001 is -60 dB, the bar's
    // foot; zero and negative peaks, which have no logarithm, read as empty too, and 4.0 is held
    // at full.
    for (const auto& c : { Case{ 0.0f, 0.0f }, Case{ -1.0f, 0.0f }, Case{ 0.001f, 0.0f }, Case{ 0.1f, 2.0f / 3.0f }, Case{ 1.0f, 1.0f },
                           Case{ 4.0f, 1.0f } })
        EXPECT_NEAR (meterFraction (c.peak), c.fraction, 1e-5f) << c.peak;
}

TEST_F (StemRowFixture, DrawsThePartsWaveformOnlyWhenTheResultHoldsThePart)
{
    const auto image = snapshot (row);
    EXPECT_TRUE (row.hasWaveformImage());
    EXPECT_FALSE (row.isImageStale());
    const auto box = row.waveformBounds();
    const auto middle = image.getPixelAt (box.getX() + box.getWidth() / 2, box.getCentreY());
    // A margin in brightness shows that the wave was drawn here without tying the test to its
    // exact colour.
    EXPECT_GT (middle.getBrightness(), colour (Palette::well).getBrightness() + 0.3f) << middle.toDisplayString (true);
    // Above the waveform's band: the well, untouched.
    EXPECT_EQ (image.getPixelAt (box.getX() + 4, box.getY() - 1), colour (Palette::well));

    StemRow absent (model, guitar);
    absent.setBounds (0, 0, 300, 90);
    snapshot (absent);
    EXPECT_FALSE (absent.hasWaveformImage());
}

TEST_F (StemRowFixture, ShowsTheMeterOnlyWhileAShownPeakIsAudible)
{
    // A point low on the bar, at (287, 74), which even a short bar would cover.
    const juce::Point<int> barFoot (300 - 13, 90 - 16);
    const auto without = snapshot (row).getPixelAt (barFoot.x, barFoot.y);

    model.values.stemMeters[vocals][0] = 0.5f;
    row.updateMeters();
    EXPECT_EQ (row.shownMeter (0), 0.5f);
    EXPECT_NE (snapshot (row).getPixelAt (barFoot.x, barFoot.y), without);

    // No new peak is set during these ticks, so the shown value has to fall below 0.001, where the
    // bar's length reaches zero.
    for (int tick = 0; tick < 60; ++tick)
        row.updateMeters();
    EXPECT_LT (row.shownMeter (0), 0.001f);
    EXPECT_EQ (snapshot (row).getPixelAt (barFoot.x, barFoot.y), without);
}
} // namespace
} // namespace rev::ui
