/*
 * Drives the EQ graph with a synthetic mouse, keys and picker callbacks, and checks the bands that
 * arrive in the scene, the undo steps they cost and the curves and handles that are drawn.
 * Expected positions come from this file's own copy of the axis formulas, so the graph is measured
 * against them and not against itself. Bands are set up in the scene behind the history's back,
 * then taken over by the view through setStem or tick. Each gesture is compared with the step
 * count taken after that setup. The editing tests run on the room EQ, and the drawing tests run
 * once for each of the two EQs.
 */
#include "ui/views/eq/EqView.h"

#include "core/scene/Scene.h"
#include "core/scene/UndoHistory.h"
#include "rooms/EqDesign.h"
#include "ui/shell/look/LookAndFeel.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/testing/FakeModel.h"
#include "ui/shell/testing/SyntheticMouse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace rev::ui
{
namespace
{
using testing::SyntheticMouse;

// A graph of 1054 x 301: its plot is 1000 units wide (one column per unit) from x = 14, and 245 high
// from y = 32, so 0 dB lies in the middle of pixel row 154.
constexpr int viewWidth = 1054, viewHeight = 301;
// The margins take 54 units of the width and 56 of the height. They stay fixed when the view is
// resized, which is how a width of 760 comes to 706 columns.
constexpr float plotX = 14.0f, plotY = 32.0f, plotW = 1000.0f, plotH = 245.0f;

// The axis is logarithmic from 20 Hz to 20 kHz, a factor of 1000. 1 kHz lies at ln 50 / ln 1000 =
// 0.566 of the width, so x is about 580.3.
float xAt (float hz)
{
    return plotX + plotW * std::log (hz / 20.0f) / std::log (1000.0f);
}

// 24 dB take 0.46 of the height, 112.7 units, so 12 dB lie at 154.5 - 56.35 = 98.15. The clamp at
// 1.08 x 24 = 25.92 dB keeps extreme gains inside the plot.
float yAt (float dB)
{
    return plotY + plotH / 2.0f - plotH * 0.46f * juce::jlimit (-1.08f, 1.08f, dB / 24.0f);
}

/** A graph of part 2's EQ over a fake model with a real scene and history whose clock the test
    moves; both EQs of the part start flat. Every test ends with no edit open. */
class EqViewTest : public ::testing::TestWithParam<int>
{
protected:
    // The default lets the plain TEST_F tests build the fixture. They have no parameter, so
    // GetParam() must not be called for them.
    explicit EqViewTest (int whichEq = 0)
        : which (whichEq)
    {
        for (const auto set : { EqSet::room, EqSet::part })
            model.scene()->setEqBands (stem, flatEqBands(), set);
        // The history reads nowMs through this object, so a test decides by moving it whether two
        // wheel steps are close enough to merge.
        model.history()->setClock ([this]
                                   { return nowMs; });
        view = std::make_unique<EqView> (model, which);
        view->setSize (viewWidth, viewHeight);
        // Has to follow the flat bands set above, since this is where the view takes the part's
        // bands.
        view->setStem (stem);
        view->onChange = [this]
        { ++changes; };
    }

    ~EqViewTest() override { EXPECT_EQ (model.history()->depth(), 0) << "an edit stayed open"; }

    EqBands sceneBands() { return model.scene()->eqBands (stem, which == 0 ? EqSet::room : EqSet::part); }
    int steps() { return model.history()->position(); }
    juce::String label() { return model.undoLabel(); }

    // Writes past the history, so it adds no undo step. The call to setStem makes the view take
    // the new bands at once, without waiting for a tick.
    void setBands (const EqBands& bands)
    {
        model.scene()->setEqBands (stem, bands, which == 0 ? EqSet::room : EqSet::part);
        view->setStem (stem);
    }

    static constexpr int stem = 2;
    const int which;
    // Declared before the view, which is built on it, so the view is destroyed first.
    FakeModel model{ FakeModel::Backing::sceneAndHistory };
    double nowMs = 100000.0;
    std::unique_ptr<EqView> view;
    int changes = 0;
};

class EqViewEdits : public EqViewTest
{
};

TEST_F (EqViewEdits, AClickInFreeSpaceAddsOneBandAsOneStepByWhereItLands)
{
    struct Case
    {
        float hz, dB;
        EqType type;
        float freq, gain;
    };
    // The ends of the axis make cuts at fixed frequencies whatever the exact spot: 30 Hz gives a
    // low cut at 60 and 16 kHz a high cut at 12000, with the pointer's 5 dB dropped. In between, a
    // bell takes both the frequency and the gain of the click.
    for (const auto& c : { Case{ 30.0f, 0.0f, EqType::lowCut, 60.0f, 0.0f }, Case{ 16000.0f, 5.0f, EqType::highCut, 12000.0f, 0.0f },
                           Case{ 1000.0f, 6.0f, EqType::bell, 1000.0f, 6.0f } })
    {
        // Starting flat each time keeps slot 0 the first free one, which the checks below read.
        setBands (flatEqBands());
        const int before = steps();
        SyntheticMouse mouse (*view);
        mouse.click ({ xAt (c.hz), yAt (c.dB) });

        const auto band = sceneBands()[0];
        EXPECT_TRUE (band.used) << c.hz;
        EXPECT_EQ (band.type, c.type) << c.hz;
        // One unit of width is about 0.7 % in frequency, so a tolerance of 0.2 % catches an error
        // of a third of a unit.
        EXPECT_NEAR (band.freq, c.freq, c.freq * 0.002f) << c.hz;
        EXPECT_NEAR (band.gain, c.gain, 0.01f) << c.hz;
        EXPECT_EQ (band.slope, 24) << c.hz;
        EXPECT_FLOAT_EQ (band.q, 1.0f) << c.hz;
        EXPECT_EQ (view->selectedBand(), 0) << c.hz;
        EXPECT_EQ (steps(), before + 1) << c.hz;
        EXPECT_EQ (label(), "EQ change") << c.hz;
    }
}

TEST_F (EqViewEdits, ADragIsOneStepAndKeepsEachTypeInItsRange)
{
    struct Case
    {
        EqType type;
        float gain;
        bool shift;
        float dx, dB; // pointer movement right in units, up in dB
        float freq, expectedGain;
    };
    // The axis spans three decades, so a third of its width multiplies the frequency by 10.
    const float decade = plotW / 3.0f;
    // Shift takes a fifth of the movement: 5 dB become 1, and a decade becomes a factor of 10^0.2,
    // about 1585 Hz. A bell stops at +24 dB and a band cut at 0 and -60. The low cut follows the
    // pointer sideways but ignores its 10 dB.
    for (const auto& c : { Case{ EqType::bell, 0.0f, false, decade, 6.0f, 10000.0f, 6.0f },
                           Case{ EqType::bell, 0.0f, true, decade, 5.0f, 1000.0f * std::pow (10.0f, 0.2f), 1.0f },
                           Case{ EqType::bell, 20.0f, false, 0.0f, 10.0f, 1000.0f, 24.0f },
                           Case{ EqType::bandCut, -10.0f, false, 0.0f, 20.0f, 1000.0f, 0.0f },
                           Case{ EqType::bandCut, -50.0f, false, 0.0f, -30.0f, 1000.0f, -60.0f },
                           Case{ EqType::lowCut, 0.0f, false, -decade, 10.0f, 100.0f, 0.0f } })
    {
        auto bands = flatEqBands();
        bands[3] = usedEqBand (c.type, 1000.0f, c.gain, 1.0f, 24);
        setBands (bands);
        const int before = steps();

        SyntheticMouse mouse (*view);
        mouse.mods = c.shift ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys();
        // The band cut at -50 dB has its handle drawn at -24. Its drag has to count from the
        // stored gain: -50 - 30 is held at -60, while counting from the handle would give -54.
        const auto start = view->bandHandle (3);
        mouse.press (start);
        // About 4.7 units to a dB, so a 6 dB drag covers some 28 units.
        const auto pixelsPerDb = plotH * 0.46f / 24.0f;
        // Each point is measured from the press and not from the move before it, so handling a
        // move twice would show up in the final value.
        for (const float share : { 0.3f, 0.7f, 1.0f })
            mouse.drag (start + juce::Point<float> (c.dx * share, -c.dB * pixelsPerDb * share));
        EXPECT_EQ (steps(), before) << "the step is committed at mouse-up";
        mouse.release (start + juce::Point<float> (c.dx, -c.dB * pixelsPerDb));

        const auto band = sceneBands()[3];
        EXPECT_NEAR (band.freq, c.freq, c.freq * 0.002f) << static_cast<int> (c.type) << " " << c.gain;
        EXPECT_NEAR (band.gain, c.expectedGain, 0.01f) << static_cast<int> (c.type) << " " << c.gain;
        EXPECT_EQ (steps(), before + 1);
        EXPECT_EQ (label(), "EQ change");
        EXPECT_EQ (view->selectedBand(), 3);
    }
}

TEST_F (EqViewEdits, AddBandPicksTheFreeCandidateFarthestFromTheBandsAsOneStep)
{
    view->addBand();
    EXPECT_EQ (sceneBands()[0].type, EqType::bell);
    EXPECT_EQ (sceneBands()[0].freq, 1000.0f);
    EXPECT_EQ (sceneBands()[0].gain, 0.0f);
    EXPECT_EQ (steps(), 1);

    auto bands = flatEqBands();
    bands[0] = usedEqBand (EqType::bell, 1000.0f, 3.0f, 1.0f, 24);
    bands[1] = usedEqBand (EqType::bell, 250.0f, 3.0f, 1.0f, 24);
    setBands (bands);
    view->addBand();
    // A candidate is judged by its distance to the nearest band, so every band added changes the
    // next choice. That is why 4 kHz comes last: it is 2 octaves from 1 kHz, but just 1.3 from the
    // 10 kHz band added before.
    EXPECT_EQ (sceneBands()[2].freq, 10000.0f) << "3.3 octaves from 1 kHz, the farthest candidate";
    view->addBand();
    EXPECT_EQ (sceneBands()[3].freq, 60.0f) << "2.1 octaves from 250 Hz";
    view->addBand();
    EXPECT_EQ (sceneBands()[4].freq, 4000.0f) << "1.3 octaves from 10 kHz";
    EXPECT_EQ (steps(), 4) << "one step each";

    // With no free slot, adding has to leave both the bands and the history untouched. The click
    // in free space further down must obey the same rule.
    for (auto& band : bands)
        band = usedEqBand (EqType::bell, 500.0f, 1.0f, 1.0f, 24);
    setBands (bands);
    view->addBand();
    EXPECT_TRUE (sameEqBands (sceneBands(), bands)) << "eight bands are the most an EQ holds";
    EXPECT_EQ (steps(), 4);

    SyntheticMouse mouse (*view);
    mouse.click ({ xAt (3000.0f), yAt (3.0f) });
    EXPECT_TRUE (sameEqBands (sceneBands(), bands));
    EXPECT_EQ (steps(), 4);
}

TEST_F (EqViewEdits, ADoubleClickOrDeleteRemovesABandAsOneStep)
{
    auto bands = flatEqBands();
    bands[1] = usedEqBand (EqType::bell, 2000.0f, 6.0f, 1.0f, 24);
    bands[4] = usedEqBand (EqType::highShelf, 6000.0f, -3.0f, 0.7f, 24);
    setBands (bands);

    SyntheticMouse mouse (*view);
    // A double-click also delivers ordinary clicks first. On a handle they select the band, which
    // must not cost a step of its own.
    mouse.doubleClick (view->bandHandle (1));
    EXPECT_FALSE (sceneBands()[1].used);
    EXPECT_TRUE (sceneBands()[4].used);
    EXPECT_EQ (steps(), 1) << "the clicks before the double-click change nothing";
    EXPECT_EQ (label(), "EQ change");
    EXPECT_EQ (view->selectedBand(), -1);

    mouse.click (view->bandHandle (4));
    // Delete with a modifier is left unhandled and returns false, so the band survives until the
    // plain Backspace.
    EXPECT_FALSE (view->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (view->keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey)));
    EXPECT_FALSE (sceneBands()[4].used);
    EXPECT_EQ (steps(), 2);
    EXPECT_FALSE (view->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey))) << "nothing selected";
}

TEST_F (EqViewEdits, WheelStepsMergeIntoOneStepAndStepTheCutSlopes)
{
    auto bands = flatEqBands();
    bands[0] = usedEqBand (EqType::bell, 1000.0f, 6.0f, 1.0f, 24);
    setBands (bands);
    SyntheticMouse mouse (*view);
    mouse.move (view->bandHandle (0));
    // A press and release without movement selects the band, and it adds no step: the count after
    // the wheel is still 1.
    mouse.press (view->bandHandle (0));
    mouse.release();
    for (int i = 0; i < 3; ++i)
    {
        nowMs += 100.0;
        mouse.wheel (0.0f, 0.25f);
    }
    // Q is multiplied by 2^(-2 x delta). Three turns of 0.25 add up to 0.75, so Q falls from 1 to
    // 2^-1.5, about 0.354.
    EXPECT_NEAR (sceneBands()[0].q, std::pow (2.0f, -1.5f), 1e-4f);
    EXPECT_EQ (steps(), 1) << "consecutive wheel steps are one undo step";
    EXPECT_EQ (label(), "EQ change");
    // Steps 100 ms apart merged above, but a gap of 2000 ms starts a new one.
    nowMs += 2000.0;
    mouse.wheel (0.0f, -0.25f);
    EXPECT_EQ (steps(), 2) << "a later wheel step is a step of its own";

    struct Case
    {
        int slope;
        float delta;
        int expected;
    };
    // One event moves a cut by one place along 12, 24, 48 and stops at the ends, whatever its
    // size. A tiny movement such as 0.005 does not move it at all.
    for (const auto& c : { Case{ 12, 1.0f, 24 }, Case{ 24, 1.0f, 48 }, Case{ 48, 1.0f, 48 }, Case{ 48, -1.0f, 24 }, Case{ 24, -1.0f, 12 },
                           Case{ 12, -1.0f, 12 }, Case{ 24, 0.005f, 24 } })
    {
        bands[0] = usedEqBand (EqType::highCut, 8000.0f, 0.0f, 0.7071f, c.slope);
        setBands (bands);
        mouse.press (view->bandHandle (0));
        mouse.release();
        // The movement goes in as the first argument here and not the second as above, so the
        // other wheel axis has to work too.
        mouse.wheel (c.delta, 0.0f);
        EXPECT_EQ (sceneBands()[0].slope, c.expected) << c.slope << " " << c.delta;
    }
}

TEST_F (EqViewEdits, ThePickersEditThroughTheirHooksAndOutliveTheViewHarmlessly)
{
    std::optional<EqTypePickerRequest> typeRequest;
    // Keeps the request in place of opening a picker and returns no component. The test can then
    // call the callbacks itself, as a picker would.
    view->makeTypePicker = [&] (const EqTypePickerRequest& request)
    {
        typeRequest = request;
        return std::unique_ptr<juce::Component>();
    };

    auto bands = flatEqBands();
    // A gain of -30 dB and a Q of 3 lie outside what a shelf may have, but within the band cut's
    // bounds. Band 1 carries a tone role to show that retyping drops it.
    bands[0] = usedEqBand (EqType::bell, 1000.0f, -30.0f, 3.0f, 24);
    bands[1] = usedEqBand (EqType::lowShelf, 300.0f, 4.0f, 0.5f, 12, EqRole::low);
    setBands (bands);

    struct Case
    {
        int band;
        EqType type;
        float gain, q;
        EqRole role;
    };
    for (const auto& c : { Case{ 0, EqType::lowShelf, -12.0f, 2.0f, EqRole::none }, Case{ 0, EqType::bandCut, -30.0f, 3.0f, EqRole::none },
                           Case{ 1, EqType::bell, 4.0f, 0.5f, EqRole::none } })
    {
        // Each case needs the original bands again, as the one before has retyped one of them.
        setBands (bands);
        SyntheticMouse mouse (*view);
        mouse.mods = juce::ModifierKeys::rightButtonModifier;
        mouse.click (view->bandHandle (c.band));
        ASSERT_TRUE (typeRequest.has_value());
        EXPECT_TRUE (typeRequest->hasBand);
        EXPECT_EQ (view->selectedBand(), c.band);
        typeRequest->onType (static_cast<int> (c.type));
        const auto band = sceneBands()[static_cast<size_t> (c.band)];
        EXPECT_EQ (band.type, c.type);
        EXPECT_FLOAT_EQ (band.gain, c.gain);
        EXPECT_FLOAT_EQ (band.q, c.q);
        EXPECT_EQ (band.role, c.role) << "a retyped band stops belonging to its tone";
        typeRequest.reset();
    }

    const int before = steps();
    SyntheticMouse mouse (*view);
    mouse.mods = juce::ModifierKeys::rightButtonModifier;
    // A right-click in free space asks for a type first and adds nothing by itself. The band comes
    // with onType, at the place of the click and in slot 2, the first free one.
    mouse.click ({ xAt (5000.0f), yAt (-6.0f) });
    ASSERT_TRUE (typeRequest.has_value());
    EXPECT_FALSE (typeRequest->hasBand);
    typeRequest->onType (static_cast<int> (EqType::highShelf));
    EXPECT_EQ (sceneBands()[2].type, EqType::highShelf);
    EXPECT_NEAR (sceneBands()[2].freq, 5000.0f, 10.0f);
    EXPECT_NEAR (sceneBands()[2].gain, -6.0f, 0.1f);
    EXPECT_EQ (steps(), before + 1);

    std::optional<EqPresetPickerRequest> presetRequest;
    view->makePresetPicker = [&] (const EqPresetPickerRequest& request)
    {
        presetRequest = request;
        return std::unique_ptr<juce::Component>();
    };
    view->openPresets ({ 0, 0, 1, 1 });
    ASSERT_TRUE (presetRequest.has_value());
    auto preset = flatEqBands();
    preset[5] = usedEqBand (EqType::bell, 600.0f, -4.0f, 1.4f, 24);
    // A preset replaces the whole set, so the three bands made above are gone and the selection,
    // which may point at one of them, is cleared.
    presetRequest->onChoose (preset);
    EXPECT_TRUE (sameEqBands (sceneBands(), preset));
    EXPECT_EQ (label(), "EQ preset");
    EXPECT_EQ (view->selectedBand(), -1);

    const int last = steps();
    // The requests still hold callbacks made by the view. Once it is gone they must do nothing: no
    // step, and no change to the scene.
    view.reset();
    typeRequest->onDelete();
    typeRequest->onToggleOn();
    presetRequest->onChoose (flatEqBands());
    EXPECT_EQ (model.history()->position(), last);
    EXPECT_TRUE (sameEqBands (sceneBands(), preset));
}

TEST_F (EqViewEdits, RetypingABandKeepsOrBoundsItsGainAndQByTheNewType)
{
    std::optional<EqTypePickerRequest> request;
    view->makeTypePicker = [&] (const EqTypePickerRequest& r)
    {
        request = r;
        return std::unique_ptr<juce::Component>();
    };
    struct Case
    {
        const char* label;
        EqBand from;
        EqType to;
        float gain, q;
    };
    // The bounds depend on the new type. A shelf or bell keeps its gain down to -24 dB, but a
    // deeper one becomes -12 dB and not the nearest limit. A band cut is the reverse: it needs at
    // least 24 dB of cut, so -10 becomes -24 while -30 stays. Q is held in 0.3..2 for shelves and
    // 0.3..4 for band cuts, and kept for bells and cuts.
    const Case cases[] = {
        { "bell to low shelf: Q into 0.3..2", usedEqBand (EqType::bell, 800.0f, 5.0f, 3.0f, 24), EqType::lowShelf, 5.0f, 2.0f },
        { "bell to high shelf: Q up to 0.3", usedEqBand (EqType::bell, 800.0f, 5.0f, 0.2f, 24), EqType::highShelf, 5.0f, 0.3f },
        { "a bell under -24 dB to a shelf: -12 dB", usedEqBand (EqType::bell, 800.0f, -30.0f, 1.0f, 24), EqType::highShelf, -12.0f, 1.0f },
        { "bell to band cut: at most -24 dB", usedEqBand (EqType::bell, 800.0f, -10.0f, 1.0f, 24), EqType::bandCut, -24.0f, 1.0f },
        { "band cut keeps a deeper gain, Q into 0.3..4", usedEqBand (EqType::bell, 800.0f, -30.0f, 6.0f, 24), EqType::bandCut, -30.0f, 4.0f },
        { "band cut Q up to 0.3", usedEqBand (EqType::highShelf, 800.0f, 3.0f, 0.1f, 24), EqType::bandCut, -24.0f, 0.3f },
        { "band cut at -50 dB to bell: -12 dB, Q kept", usedEqBand (EqType::bandCut, 800.0f, -50.0f, 0.2f, 24), EqType::bell, -12.0f, 0.2f },
        { "band cut at -20 dB to bell keeps -20 dB", usedEqBand (EqType::bandCut, 800.0f, -20.0f, 5.0f, 24), EqType::bell, -20.0f, 5.0f },
        { "to low cut: gain and Q kept", usedEqBand (EqType::bandCut, 800.0f, -50.0f, 6.0f, 24), EqType::lowCut, -50.0f, 6.0f },
        { "to high cut: gain and Q kept", usedEqBand (EqType::bell, 800.0f, 9.0f, 0.1f, 24), EqType::highCut, 9.0f, 0.1f },
    };
    for (const auto& c : cases)
    {
        auto bands = flatEqBands();
        bands[4] = c.from;
        setBands (bands);
        const int before = steps();
        SyntheticMouse mouse (*view);
        mouse.mods = juce::ModifierKeys::rightButtonModifier;
        mouse.click (view->bandHandle (4));
        ASSERT_TRUE (request.has_value()) << c.label;
        request->onType (static_cast<int> (c.to));
        const auto band = sceneBands()[4];
        EXPECT_EQ (band.type, c.to) << c.label;
        EXPECT_FLOAT_EQ (band.gain, c.gain) << c.label;
        EXPECT_FLOAT_EQ (band.q, c.q) << c.label;
        // Frequency and slope pass through every change of type, even where the new type has no
        // use for the slope.
        EXPECT_FLOAT_EQ (band.freq, c.from.freq) << c.label;
        EXPECT_EQ (band.slope, c.from.slope) << c.label;
        EXPECT_EQ (steps(), before + 1) << c.label;
        // Cleared so that a right-click that opens nothing fails the next case's ASSERT and does
        // not run on an old request.
        request.reset();
    }
}

TEST_F (EqViewEdits, TheSimpleModeEditsTheTonesByTheirRules)
{
    auto bands = flatEqBands();
    bands[0] = usedEqBand (EqType::bell, 1000.0f, 6.0f, 1.0f, 24);
    setBands (bands);
    // Selected while still in the advanced mode, so it is the switch below that has to drop the
    // selection.
    view->setSelectedBand (0);
    view->setAdvanced (false);
    EXPECT_EQ (view->selectedBand(), -1) << "a band without a role is not selectable in the simple mode";

    // Near 2 kHz in free space: the room EQ's high shelf (resting at 4 kHz) is nearest in octaves.
    SyntheticMouse mouse (*view);
    // 2 kHz is one octave below 4 kHz but 2.7 above the low shelf's resting 300 Hz. The click sets
    // the tone's gain alone: its frequency stays at 4 kHz.
    mouse.click ({ xAt (2000.0f), yAt (5.0f) });
    const int high = findRoleBand (sceneBands(), static_cast<int> (EqRole::high));
    ASSERT_GE (high, 0);
    EXPECT_EQ (sceneBands()[static_cast<size_t> (high)].type, EqType::highShelf);
    EXPECT_FLOAT_EQ (sceneBands()[static_cast<size_t> (high)].freq, 4000.0f);
    EXPECT_NEAR (sceneBands()[static_cast<size_t> (high)].gain, 5.0f, 0.05f);
    EXPECT_EQ (steps(), 1);

    // The low cut dragged far left and right stays in 20..1000 Hz; far left frees it.
    mouse.press (view->roleHandle (static_cast<int> (EqRole::lowCut)));
    // 1 kHz is about 566 units from the left edge, so 900 units run well past it and the value is
    // held there.
    mouse.drag (view->roleHandle (static_cast<int> (EqRole::lowCut)) + juce::Point<float> (900.0f, 0.0f));
    EXPECT_FLOAT_EQ (roleValue (sceneBands(), static_cast<int> (EqRole::lowCut)), 1000.0f);
    mouse.release();
    EXPECT_EQ (steps(), 2);
    mouse.doubleClick (view->roleHandle (static_cast<int> (EqRole::lowCut)));
    EXPECT_LT (findRoleBand (sceneBands(), static_cast<int> (EqRole::lowCut)), 0);
    EXPECT_EQ (steps(), 3);

    // The right button, the wheel and Delete do nothing here.
    const auto before = sceneBands();
    // Selects a band that does have a role, so the refusal of Delete below comes from the mode and
    // not from an empty selection.
    view->setSelectedBand (high);
    mouse.mods = juce::ModifierKeys::rightButtonModifier;
    mouse.click (view->roleHandle (static_cast<int> (EqRole::high)));
    mouse.mods = {};
    mouse.wheel (0.0f, 1.0f);
    EXPECT_FALSE (view->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_TRUE (sameEqBands (sceneBands(), before));
    EXPECT_EQ (steps(), 3);

    // With all eight slots used a tone has no band to make.
    EqBands full;
    for (auto& band : full)
        band = usedEqBand (EqType::bell, 500.0f, 1.0f, 1.0f, 24);
    setBands (full);
    // The false tells the caller that nothing was set. No bell is taken over to make room for the
    // tone.
    EXPECT_FALSE (view->setRoleValue (static_cast<int> (EqRole::low), 3.0f));
    EXPECT_TRUE (sameEqBands (sceneBands(), full));
}

TEST_F (EqViewEdits, TheTimerTakesTheModelsBandsExceptDuringADrag)
{
    // The first tick may still bring in state from the setup, so it is spent before the count of
    // changes starts.
    view->tick();
    changes = 0;
    auto bands = flatEqBands();
    bands[2] = usedEqBand (EqType::bell, 400.0f, 3.0f, 1.0f, 24);
    // Written straight into the scene without setStem, as a change from elsewhere would be, so a
    // tick is the view's one chance to notice it.
    model.scene()->setEqBands (stem, bands, EqSet::room);
    EXPECT_TRUE (view->tick());
    EXPECT_TRUE (sameEqBands (view->bands(), bands));
    EXPECT_EQ (changes, 1);

    SyntheticMouse mouse (*view);
    // A press alone already counts as a drag, so the bands under the pointer cannot be swapped
    // from here on.
    mouse.press (view->bandHandle (2));
    bands[2].gain = -3.0f;
    bands[5] = usedEqBand (EqType::bell, 4000.0f, 3.0f, 1.0f, 24);
    model.scene()->setEqBands (stem, bands, EqSet::room);
    view->tick();
    EXPECT_FALSE (view->bands()[5].used) << "not while a band is dragged";
    // The release without movement must not write the view's older bands back over the scene. The
    // tick after it catches up with both changes.
    mouse.release();
    view->tick();
    EXPECT_TRUE (sameEqBands (view->bands(), bands));
}

//==================================================================================================
// Both EQs: which set each edits and reads, the colour each draws in, and the curve it draws.

class EqViewBoth : public EqViewTest
{
protected:
    // 0 is the room EQ and 1 the part EQ.
    EqViewBoth()
        : EqViewTest (GetParam())
    {
    }

    // The app's look is the default just for the snapshot, so none is left pointing at laf once
    // the fixture is gone.
    juce::Image paint()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&laf);
        auto image = view->createComponentSnapshot (view->getLocalBounds(), true, 1.0f);
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        return image;
    }

    LookAndFeel laf;
};

TEST_P (EqViewBoth, EditsItsOwnSetAndDrawsTheFiltersResponseInItsColour)
{
    const auto ink = juce::Colour (which == 0 ? 0xfff0a65eu : 0xffe9e3d8u);
    EXPECT_EQ (view->eqColour(), ink);

    auto image = paint();
    // Away from any handle, the flat line has to cover pixel row 154 completely, as the colour is
    // compared exactly and not within a tolerance.
    for (const float hz : { 40.0f, 1000.0f, 15000.0f })
        EXPECT_EQ (image.getPixelAt (static_cast<int> (xAt (hz)), 154), ink) << "the flat EQ's line at 0 dB, " << hz;

    SyntheticMouse mouse (*view);
    mouse.click ({ xAt (1000.0f), yAt (12.0f) });
    auto bands = sceneBands();
    ASSERT_TRUE (bands[0].used);
    EXPECT_FALSE (model.scene()->eqBands (stem, which == 0 ? EqSet::part : EqSet::room)[0].used) << "the other EQ is untouched";
    bands[1] = usedEqBand (EqType::lowCut, 80.0f, 0.0f, 0.7071f, 24);
    bands[2] = usedEqBand (EqType::highShelf, 6000.0f, -6.0f, 0.7071f, 24);
    setBands (bands);
    // The view asks for the signal to analyse at its first tick and not while being set up, so the
    // fake model still holds -1 here.
    EXPECT_EQ (model.scopeStem, -1);
    view->tick();
    EXPECT_EQ (model.scopeStem, stem);
    EXPECT_EQ (model.scopePartSignal, which == 1) << "the tap after this EQ";

    // Where the whole-EQ curve crosses a column, the nearest row to its colour is the response.
    image = paint();
    for (const float hz : { 50.0f, 150.0f, 400.0f, 2500.0f, 9000.0f }) // away from the handles
    {
        const int column = static_cast<int> (xAt (hz));
        float expected = 0.0f;
        // A pixel column shows the curve from its left to its right edge, so the expected height
        // is the mean of the response at both.
        for (const int edge : { column, column + 1 })
        {
            const double f = 20.0 * std::pow (1000.0, (edge - plotX) / plotW);
            // The floor of 1e-6 is -120 dB, which keeps the logarithm finite deep in a cut. Band
            // -1 asks for the response of the whole EQ.
            const double dB = 20.0 * std::log10 (std::max (1.0e-6, std::abs (eqResponseAt (bands, f, 48000.0, -1))));
            expected += yAt (static_cast<float> (dB)) / 2.0f;
        }
        int nearestRow = -1;
        float nearest = 1.0e9f;
        // Searches the plot's rows for the pixel closest to the EQ's colour. A smoothed line need
        // not hold that colour exactly, and other things are drawn in the same column.
        for (int row = static_cast<int> (plotY); row < static_cast<int> (plotY + plotH); ++row)
        {
            const auto pixel = image.getPixelAt (column, row);
            const float distance = std::abs (pixel.getFloatRed() - ink.getFloatRed()) + std::abs (pixel.getFloatGreen() - ink.getFloatGreen())
                                   + std::abs (pixel.getFloatBlue() - ink.getFloatBlue());
            if (distance < nearest)
            {
                nearest = distance;
                nearestRow = row;
            }
        }
        EXPECT_NEAR (static_cast<float> (nearestRow) + 0.5f, expected, 1.0f) << hz << " Hz";
    }
}

TEST_P (EqViewBoth, EveryPointOfEachCurveIsTheFiltersResponseAtItsColumnAndFollowsTheBandsAndWidth)
{
    auto bands = flatEqBands();
    bands[0] = usedEqBand (EqType::lowCut, 70.0f, 0.0f, 0.7071f, 48);
    bands[2] = usedEqBand (EqType::bell, 900.0f, 7.0f, 2.0f, 24);
    bands[3] = usedEqBand (EqType::bandCut, 5000.0f, -40.0f, 1.5f, 24);
    bands[5] = usedEqBand (EqType::lowShelf, 200.0f, -30.0f, 0.7f, 24); // drawn clamped at -25.92 dB
    // Walks the path point by point and works out each response anew from the bands passed in, so
    // a curve kept from earlier bands would fail.
    const auto expectCurves = [this] (const EqBands& set, const char* what)
    {
        const int columns = view->analyser().columnCount();
        // -1 is the curve of the whole EQ, and the others are the slots in use in this test.
        for (const int band : { -1, 0, 2, 3, 5 })
        {
            const auto curve = view->curvePath (band);
            juce::Path::Iterator point (curve);
            int i = 0;
            while (point.next())
            {
                // Inverts the frequency axis: x = 514 is half the width and gives 20 x 1000^0.5,
                // about 632 Hz.
                const double f = 20.0 * std::pow (1000.0, static_cast<double> (point.x1 - plotX) / plotW);
                const double dB = 20.0 * std::log10 (std::max (1.0e-6, std::abs (eqResponseAt (set, f, 48000.0, band))));
                ASSERT_FLOAT_EQ (point.x1, plotX + static_cast<float> (i)) << what << ", band " << band;
                ASSERT_NEAR (point.y1, yAt (static_cast<float> (dB)), 1.0e-3f) << what << ", band " << band << ", column " << i;
                ++i;
            }
            // A curve has a point at both edges of every column, hence one more than there are
            // columns.
            EXPECT_EQ (i, columns + 1) << what << ", band " << band;
        }
    };
    setBands (bands);
    expectCurves (bands, "first set");
    // One band changes its gain and another is bypassed. The curves of all the bands are compared
    // again, the bypassed one included.
    bands[2].gain = -9.0f;
    bands[3].on = false;
    setBands (bands);
    expectCurves (bands, "after an edit");
    view->setSize (760, viewHeight);
    EXPECT_EQ (view->analyser().columnCount(), 706);
    const auto narrower = view->curvePath (-1);
    juce::Path::Iterator last (narrower);
    float lastX = 0.0f;
    while (last.next())
        lastX = last.x1;
    EXPECT_FLOAT_EQ (lastX, plotX + 706.0f) << "a narrower graph draws as many points as columns";
}

TEST_P (EqViewBoth, EachHandleSitsAtItsFrequencyAndDrawnGain)
{
    struct Case
    {
        const char* label;
        EqBand band;
        float dB;
    };
    // Cuts have no gain to show, so their handles ignore the stored 5 and -5 dB. A band cut deeper
    // than 24 dB is held at y = 267.2, where its handle can still be reached. The last two rows
    // test the ends of the axis, x = 14 and x = 1014.
    const Case cases[] = {
        { "bell at its gain", usedEqBand (EqType::bell, 1000.0f, 6.0f, 1.0f, 24), 6.0f },
        { "low shelf at its gain", usedEqBand (EqType::lowShelf, 120.0f, -24.0f, 0.7f, 24), -24.0f },
        { "high shelf at its gain", usedEqBand (EqType::highShelf, 9000.0f, 12.0f, 0.7f, 24), 12.0f },
        { "low cut on the 0 dB line", usedEqBand (EqType::lowCut, 40.0f, 5.0f, 0.7071f, 12), 0.0f },
        { "high cut on the 0 dB line", usedEqBand (EqType::highCut, 15000.0f, -5.0f, 0.7071f, 48), 0.0f },
        { "band cut at its depth", usedEqBand (EqType::bandCut, 3000.0f, -12.0f, 0.7f, 24), -12.0f },
        { "deep band cut held at -24 dB", usedEqBand (EqType::bandCut, 3000.0f, -50.0f, 0.7f, 24), -24.0f },
        { "bypassed bell keeps its place", usedEqBand (EqType::bell, 20.0f, -3.0f, 1.0f, 24, EqRole::none, false), -3.0f },
        { "bell at the right edge", usedEqBand (EqType::bell, 20000.0f, 24.0f, 1.0f, 24), 24.0f },
    };
    for (const auto& c : cases)
    {
        auto bands = flatEqBands();
        bands[6] = c.band;
        setBands (bands);
        const auto handle = view->bandHandle (6);
        EXPECT_NEAR (handle.x, xAt (c.band.freq), 1.0e-3f) << c.label;
        EXPECT_NEAR (handle.y, yAt (c.dB), 1.0e-3f) << c.label;
    }
}

// Runs each TEST_P above twice, for the room EQ and for the part EQ.
INSTANTIATE_TEST_SUITE_P (RoomAndPartEq, EqViewBoth, ::testing::Values (0, 1));
} // namespace
} // namespace rev::ui
