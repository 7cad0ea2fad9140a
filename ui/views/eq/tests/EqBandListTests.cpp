/*
 * Drives the band list with synthetic mouse and key events and checks three things after each
 * gesture: the list's own geometry and entry field, the band values, and the number of undo steps.
 * A test first calls load() to put bands in chosen slots, then asks the list for a cell's centre
 * and aims the mouse there. Bands are addressed by slot, not by row, and row positions depend on
 * which slots are in use, so load() has to come before a cell is looked up. Table-driven cases
 * hold the drag arithmetic, the clamping and the text parsing.
 */
#include "ui/views/eq/EqBandList.h"

#include "rooms/presets/EqPresets.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/views/eq/EqValueText.h"
#include "ui/views/eq/tests/EqViewFixture.h"

namespace rev::ui
{
namespace
{
// The arguments after the type are frequency in Hz, gain in dB, Q and slope. The expected values
// below are worked out from these numbers, so a change here shifts many cases.
const EqBand bell1k = usedEqBand (EqType::bell, 1000.0f, 3.0f, 1.0f, 24);
const EqBand lowCut80 = usedEqBand (EqType::lowCut, 80.0f, 0.0f, 0.7071f, 12);
const EqBand bandCut = usedEqBand (EqType::bandCut, 500.0f, -20.0f, 0.7f, 24);
const EqBand highShelf = usedEqBand (EqType::highShelf, 8000.0f, 2.0f, 0.5f, 24);

// U+2212, the sign that bandGainText() writes in place of the ASCII hyphen. The entry field uses
// the plain hyphen instead, so the two must not be swapped in expectations.
const juce::String minus = juce::String::charToString (static_cast<juce::juce_wchar> (0x2212));

class EqBandListTest : public testing::EqViewFixture
{
protected:
    EqBandListTest() { list.setBounds (0, 0, 640, 260); }

    // Reads the layout at the moment of the call. The same slot can sit in another row once a
    // lower slot is filled or removed, so take the point again after such a change.
    juce::Point<float> centre (int band, int column) { return list.cellBounds (band, column).getCentre().toFloat(); }

    /** Opens the entry with a click, types, and commits with Return. */
    void typeInto (int band, int column, const juce::String& text)
    {
        // If the entry doesn't open, the ASSERT leaves only this helper and the calling test runs
        // on, so a failure here is usually followed by failures in the caller. The commit is a
        // direct call to commitEditor(), with no key event involved.
        mouse.click (centre (band, column));
        ASSERT_TRUE (list.editorForTests().isVisible());
        list.editorForTests().setText (text, false);
        list.commitEditor();
    }

    // Bound to the view of the fixture base, which is constructed earlier. The mouse comes after
    // the list because it targets it.
    EqBandList list{ view };
    ui::testing::SyntheticMouse mouse{ list };
};
} // namespace

TEST (EqBandTexts, WriteAndReadTheValuesAsTheCellsShowThem)
{
    // Kilohertz values drop zeros they don't need (2000 gives "2 kHz", 12500 gives "12.5 kHz"),
    // while gains keep one decimal and an explicit sign. A gain that rounds to zero loses the
    // sign: 0.04 reads "0.0 dB", not "+0.0 dB".
    EXPECT_EQ (bandFrequencyText (250.0f), "250 Hz");
    EXPECT_EQ (bandFrequencyText (1500.0f), "1.5 kHz");
    EXPECT_EQ (bandFrequencyText (2000.0f), "2 kHz");
    EXPECT_EQ (bandFrequencyText (12500.0f), "12.5 kHz");
    EXPECT_EQ (bandGainText (3.0f), "+3.0 dB");
    EXPECT_EQ (bandGainText (-2.5f), minus + "2.5 dB");
    EXPECT_EQ (bandGainText (0.04f), "0.0 dB");

    struct Case
    {
        const char* text;
        bool isFrequency;
        float value;
    };
    // The k suffix multiplies by 1000 only for a frequency, so "2k" is 2000 there and 2 as a gain.
    // Text without a number gives 0, and nothing is clamped at this stage: 30000 comes back as
    // typed and the list limits it later.
    const Case cases[] = { { "1.5 kHz", true, 1500.0f }, { "2k", true, 2000.0f }, { "abc", true, 0.0f }, { " 30000 ", true, 30000.0f }, { "12", false, 12.0f }, { "2k", false, 2.0f }, { "0.71q", false, 0.71f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (parseBandValueText (c.text, c.isFrequency), c.value) << c.text;
    // The typographic minus has to parse as well, or a gain copied from a cell would lose its
    // sign.
    EXPECT_FLOAT_EQ (parseBandValueText (minus + "6", false), -6.0f);
}

TEST_F (EqBandListTest, ShowsARowPerUsedBandInSlotOrderWithItsSlotNumberAndCells)
{
    // Slot 1 stays empty, so slot 2 takes the second row: the first starts at y 34 and is 24 high,
    // which puts the next at 58. An unused slot has empty bounds.
    load ({ { 0, bell1k }, { 2, lowCut80 } });
    EXPECT_EQ (list.usedBands(), (std::vector<int>{ 0, 2 }));
    EXPECT_EQ (list.rowBounds (0), juce::Rectangle<int> (0, 34, 640, 24));
    EXPECT_EQ (list.rowBounds (2), juce::Rectangle<int> (0, 58, 640, 24));
    EXPECT_TRUE (list.rowBounds (1).isEmpty());

    struct Cell
    {
        int column, x0, x1;
    };
    // The x ranges are checked on slot 2, whose row spans y 58 to 82, so y 70 is its middle. The
    // lookup is tested both ways: cellBounds() from column to rectangle, and cellAt() from a point
    // back to slot and column.
    for (const auto c : { Cell{ EqBandList::remove, 6, 34 }, Cell{ EqBandList::power, 64, 92 }, Cell{ EqBandList::type, 98, 268 },
                          Cell{ EqBandList::frequency, 280, 384 }, Cell{ EqBandList::gain, 384, 494 }, Cell{ EqBandList::shape, 494, 604 } })
    {
        const auto cell = list.cellBounds (2, c.column);
        EXPECT_EQ (cell.getX(), c.x0) << c.column;
        EXPECT_EQ (cell.getRight(), c.x1) << c.column;
        EXPECT_EQ (list.cellAt (cell.getCentreX(), 70), std::make_pair (2, c.column));
    }
    // x 50 lies between the remove cell, which ends at 34, and the power cell, which starts at 64:
    // the slot is reported with column 0. At y 120 the point is below the last row, and both parts
    // are -1.
    EXPECT_EQ (list.cellAt (50, 70), std::make_pair (2, 0)) << "the number is no cell";
    EXPECT_EQ (list.cellAt (300, 120), std::make_pair (-1, -1));
}

TEST_F (EqBandListTest, EachClickOnPowerAndRemoveIsOneUndoStep)
{
    load ({ { 1, bell1k }, { 3, highShelf } });
    // A click on power also selects the band, and the switch together with the selection still
    // counts as one step.
    mouse.click (centre (1, EqBandList::power));
    EXPECT_FALSE (band (1).on);
    EXPECT_FALSE (sceneBands()[1].on);
    EXPECT_EQ (steps(), 1);
    EXPECT_EQ (model.undoLabel(), "EQ change");
    EXPECT_EQ (view.selectedBand(), 1);

    mouse.click (centre (3, EqBandList::remove));
    EXPECT_FALSE (sceneBands()[3].used);
    EXPECT_EQ (steps(), 2);
    EXPECT_EQ (list.usedBands(), (std::vector<int>{ 1 }));
}

TEST_F (EqBandListTest, AVerticalDragIsOneUndoStepMeasuredFromTheBandAtThePress)
{
    load ({ { 0, bell1k } });
    mouse.press (centre (0, EqBandList::frequency));
    const auto at = centre (0, EqBandList::frequency);
    mouse.drag (at.translated (0.0f, -1.9f));
    EXPECT_FLOAT_EQ (band (0).freq, 1000.0f) << "under 2 units is no drag";
    // Each drag position is measured from the press, not from the previous event. 40 units up
    // double the frequency, 1000 * 2^(40/40) = 2000 Hz; adding 20 and 40 together would give about
    // 2828 Hz.
    mouse.drag (at.translated (0.0f, -20.0f));
    mouse.drag (at.translated (0.0f, -40.0f));
    EXPECT_NEAR (band (0).freq, 2000.0f, 0.5f);
    mouse.release (at.translated (0.0f, -40.0f));
    EXPECT_EQ (steps(), 1);
    // A press and release without a drag on this cell would open the entry, so the drag must
    // suppress that.
    EXPECT_FALSE (list.editorForTests().isVisible());

    // Shift scales the distance by 0.2: 40 units count as 8, and 2^(8/40) takes the 2000 Hz left
    // by the first drag to about 2297 Hz. The point is still valid because the row hasn't moved.
    mouse.mods = juce::ModifierKeys::shiftModifier;
    mouse.press (centre (0, EqBandList::frequency));
    mouse.drag (at.translated (0.0f, -40.0f));
    mouse.release (at.translated (0.0f, -40.0f));
    EXPECT_NEAR (band (0).freq, 2000.0f * std::pow (2.0f, 0.2f), 0.5f);
    EXPECT_EQ (steps(), 2);
}

TEST_F (EqBandListTest, DragsKeepEachFieldInItsRange)
{
    // The bands are loaded once and the cases run in order on them, so a later case starts where
    // an earlier one stopped.
    load ({ { 0, bell1k }, { 1, bandCut }, { 2, lowCut80 } });
    struct Case
    {
        const char* label;
        int band, column;
        float dy;
        // A pointer to member lets one loop check gain, Q and frequency. The slope is an int and
        // can't go through it, hence the separate check after the loop.
        float EqBand::*field;
        float expected;
    };
    // Each distance is long enough to overshoot where a limit is tested. The bell would reach 3 +
    // 400 * 0.1 = 43 dB and stops at 24; the band cut, already raised to 0 by the case before,
    // would fall 400 * 0.2 = 80 dB and stops at -60.
    const Case cases[] = {
        { "bell gain up stops at +24", 0, EqBandList::gain, -400.0f, &EqBand::gain, 24.0f },
        { "band cut depth never above 0", 1, EqBandList::gain, -400.0f, &EqBand::gain, 0.0f },
        { "band cut depth stops at -60", 1, EqBandList::gain, 400.0f, &EqBand::gain, -60.0f },
        { "cut's gain does not move", 2, EqBandList::gain, -100.0f, &EqBand::gain, 0.0f },
        { "Q doubles in 50 units", 0, EqBandList::shape, -50.0f, &EqBand::q, 2.0f },
        { "frequency stops at 20 kHz", 0, EqBandList::frequency, -1000.0f, &EqBand::freq, 20000.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto at = centre (c.band, c.column);
        mouse.press (at);
        mouse.drag (at.translated (0.0f, c.dy));
        mouse.release (at.translated (0.0f, c.dy));
        EXPECT_NEAR (band (c.band).*c.field, c.expected, 0.001f);
    }

    const auto slopeAt = centre (2, EqBandList::shape);
    mouse.press (slopeAt);
    mouse.drag (slopeAt.translated (0.0f, -25.0f));
    mouse.release (slopeAt.translated (0.0f, -25.0f));
    EXPECT_EQ (band (2).slope, 24) << "a cut's slope steps up past 20 units";
}

TEST_F (EqBandListTest, EachDragMapsItsDistanceFromThePressedBand)
{
    const EqBand cut24 = usedEqBand (EqType::highCut, 9000.0f, 0.0f, 0.7071f, 24);
    const EqBand cut48 = usedEqBand (EqType::lowCut, 80.0f, 0.0f, 0.7071f, 48);
    struct Case
    {
        const char* label;
        EqBand band;
        int column;
        float dy; // pointer movement down, in units
        bool shift;
        float freq, gain, q;
        int slope;
    };
    // These repeat the values of bell1k, so a case can name the fields that must stay unchanged.
    // They have to be kept equal to it.
    const float f = 1000.0f, g = 3.0f, q = 1.0f;
    // A negative dy is upwards and raises the value. With Shift, 20 units count as 4, so the
    // frequency grows by 2^(4/40) = 2^0.1, to about 1072 Hz. The band cut goes 25 * 0.2 = 5 dB
    // down from -20 to -25. Slopes move along 12, 24, 48 once the distance exceeds 20 units, and
    // stay put at either end.
    const Case cases[] = {
        { "1.9 units is no drag", bell1k, EqBandList::frequency, -1.9f, false, f, g, q, 24 },
        { "2 units is a drag", bell1k, EqBandList::frequency, -2.0f, false, f * std::pow (2.0f, 2.0f / 40.0f), g, q, 24 },
        { "frequency 2^(d/40), down halves", bell1k, EqBandList::frequency, 40.0f, false, 500.0f, g, q, 24 },
        { "frequency with Shift 2^(0.2 d/40)", bell1k, EqBandList::frequency, -20.0f, true, f * std::pow (2.0f, 0.1f), g, q, 24 },
        { "bell gain 0.1 dB per unit", bell1k, EqBandList::gain, -30.0f, false, f, 6.0f, q, 24 },
        { "bell gain down", bell1k, EqBandList::gain, 50.0f, false, f, -2.0f, q, 24 },
        { "gain with Shift", bell1k, EqBandList::gain, -50.0f, true, f, 4.0f, q, 24 },
        { "band cut depth 0.2 dB per unit", bandCut, EqBandList::gain, 25.0f, false, 500.0f, -25.0f, 0.7f, 24 },
        { "Q 2^(d/50), down halves", bell1k, EqBandList::shape, 50.0f, false, f, g, 0.5f, 24 },
        { "Q stops at 0.1", bell1k, EqBandList::shape, 500.0f, false, f, g, 0.1f, 24 },
        { "Q stops at 18", bell1k, EqBandList::shape, -500.0f, false, f, g, 18.0f, 24 },
        { "slope 12 up past 20 units", lowCut80, EqBandList::shape, -21.0f, false, 80.0f, 0.0f, 0.7071f, 24 },
        { "slope 12 up 20 units stays", lowCut80, EqBandList::shape, -20.0f, false, 80.0f, 0.0f, 0.7071f, 12 },
        { "slope 24 up", cut24, EqBandList::shape, -30.0f, false, 9000.0f, 0.0f, 0.7071f, 48 },
        { "slope 48 up stays", cut48, EqBandList::shape, -300.0f, false, 80.0f, 0.0f, 0.7071f, 48 },
        { "slope 48 down", cut48, EqBandList::shape, 30.0f, false, 80.0f, 0.0f, 0.7071f, 24 },
        { "slope 24 down", cut24, EqBandList::shape, 300.0f, false, 9000.0f, 0.0f, 0.7071f, 12 },
        { "slope 12 down stays", lowCut80, EqBandList::shape, 30.0f, false, 80.0f, 0.0f, 0.7071f, 12 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // A fresh load per case keeps the drags from building on each other. The step count is
        // read after it, so only the drag is measured.
        load ({ { 3, c.band } });
        const int before = steps();
        mouse.mods = c.shift ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys();
        const auto at = centre (3, c.column);
        mouse.press (at);
        // Two events, at half and at full distance, show that the result depends on the last
        // position alone. For 40 units down that is 500 Hz; applying 20 and then 40 would give
        // about 354 Hz.
        for (const float share : { 0.5f, 1.0f })
            mouse.drag (at.translated (0.0f, c.dy * share));
        mouse.release (at.translated (0.0f, c.dy));
        // A press that moved less than 2 units can end as a click with the entry open. Cancelling
        // closes it without a commit, so the next case starts clean.
        list.cancelEditor();
        // Frequency and Q are compared with a tolerance relative to their size, because they span
        // wide ranges. Gain uses a fixed one, since an expected gain of 0 would leave a relative
        // tolerance of nothing.
        EXPECT_NEAR (band (3).freq, c.freq, c.freq * 1.0e-4f);
        EXPECT_NEAR (band (3).gain, c.gain, 1.0e-3f);
        EXPECT_NEAR (band (3).q, c.q, c.q * 1.0e-4f);
        EXPECT_EQ (band (3).slope, c.slope);
        // The comparison is exact on purpose: a drag that ends on the same values, such as 1.9
        // units or a slope already at its end, must add no step at all.
        const bool changed = band (3).freq != c.band.freq || band (3).gain != c.band.gain || band (3).q != c.band.q || band (3).slope != c.band.slope;
        EXPECT_EQ (steps(), before + (changed ? 1 : 0)) << "a drag that changes the band is one step";
    }
    mouse.mods = {};
}

TEST_F (EqBandListTest, ACutShowsNoGainAndItsSlopeStepsOnEachClick)
{
    load ({ { 0, lowCut80 } });
    // The gain cell of a cut still shows the up-down cursor, but neither a click nor a
    // double-click on it opens the entry or records a step.
    const auto gainAt = centre (0, EqBandList::gain);
    mouse.move (gainAt);
    EXPECT_EQ (list.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::UpDownResizeCursor));
    mouse.click (gainAt);
    mouse.doubleClick (gainAt);
    EXPECT_FALSE (list.editorForTests().isVisible());
    EXPECT_EQ (steps(), 0);

    juce::StringArray slopes;
    // Clicks cycle through the slopes and wrap from 48 back to 12, unlike a drag, which stops at
    // the ends.
    for (int i = 0; i < 3; ++i)
    {
        mouse.click (centre (0, EqBandList::shape));
        slopes.add (juce::String (band (0).slope));
    }
    EXPECT_EQ (slopes.joinIntoString (" "), "24 48 12");
    EXPECT_EQ (steps(), 3);
}

TEST_F (EqBandListTest, TypedValuesAreOneStepEachClampedAndIgnoredWithoutANumber)
{
    load ({ { 0, bell1k }, { 1, bandCut } });
    struct Case
    {
        const char* label;
        int band, column;
        juce::String text;
        float EqBand::*field;
        float expected;
        int stepsAfter;
    };
    // stepsAfter is a running total, so the order of the cases matters. "loud" leaves the 2000 Hz
    // of the case before and the count at 2. A band cut's depth is negative however it is typed,
    // so "12" becomes -12. A Q of 0 is ignored just like text without a number, while 30 is
    // clamped to 18 and counts.
    const Case cases[] = {
        { "kHz", 0, EqBandList::frequency, "1.5 kHz", &EqBand::freq, 1500.0f, 1 },
        { "k", 0, EqBandList::frequency, "2k", &EqBand::freq, 2000.0f, 2 },
        { "no number", 0, EqBandList::frequency, "loud", &EqBand::freq, 2000.0f, 2 },
        { "too high", 0, EqBandList::frequency, "30000", &EqBand::freq, 20000.0f, 3 },
        { "depth typed positive", 1, EqBandList::gain, "12", &EqBand::gain, -12.0f, 4 },
        { "U+2212 minus", 0, EqBandList::gain, minus + "6", &EqBand::gain, -6.0f, 5 },
        { "Q of 0 is ignored", 0, EqBandList::shape, "0", &EqBand::q, 1.0f, 5 },
        { "Q", 0, EqBandList::shape, "30", &EqBand::q, 18.0f, 6 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        typeInto (c.band, c.column, c.text);
        EXPECT_FALSE (list.editorForTests().isVisible());
        EXPECT_NEAR (band (c.band).*c.field, c.expected, 0.01f);
        EXPECT_EQ (steps(), c.stepsAfter);
    }
}

TEST_F (EqBandListTest, TheEntryOpensWithTheValueAndEscapeLeavesTheBand)
{
    load ({ { 0, usedEqBand (EqType::bell, 1500.0f, -2.5f, 0.71f, 24) } });
    mouse.click (centre (0, EqBandList::frequency));
    // The entry starts from a shorter form than the cell: "1.50k" where the cell text would read
    // "1.5 kHz", and a gain with an ASCII minus and no unit.
    EXPECT_EQ (list.editorForTests().getText(), "1.50k");
    EXPECT_EQ (list.editingBand(), 0);
    list.cancelEditor();
    mouse.click (centre (0, EqBandList::gain));
    EXPECT_EQ (list.editorForTests().getText(), "-2.5");
    list.editorForTests().setText ("9", false);
    list.cancelEditor();
    EXPECT_FLOAT_EQ (band (0).gain, -2.5f);
    EXPECT_EQ (steps(), 0);
}

TEST_F (EqBandListTest, ADoubleClickResetsGainAndShapeAndDiscardsTheEntry)
{
    load ({ { 0, usedEqBand (EqType::bell, 1000.0f, 5.0f, 3.0f, 24) }, { 1, usedEqBand (EqType::highShelf, 8000.0f, 2.0f, 1.5f, 12) }, { 2, bandCut } });
    // The first click of the pair opens the entry and the second has to discard it. An entry left
    // open could later write the old gain back over the reset.
    mouse.doubleClick (centre (0, EqBandList::gain));
    EXPECT_FLOAT_EQ (band (0).gain, 0.0f);
    EXPECT_EQ (list.editingBand(), -1);
    EXPECT_FALSE (list.editorForTests().isVisible());
    mouse.doubleClick (centre (1, EqBandList::shape));
    // Resetting the shape of a shelf restores both Q and slope, here from 1.5 and 12, as one step.
    // The reset value of a gain depends on the type: 0 for the bell, -36 for the band cut.
    EXPECT_FLOAT_EQ (band (1).q, 0.7071f);
    EXPECT_EQ (band (1).slope, 24);
    mouse.doubleClick (centre (2, EqBandList::gain));
    EXPECT_FLOAT_EQ (band (2).gain, -36.0f);
    EXPECT_EQ (steps(), 3);
}

TEST_F (EqBandListTest, DeleteRemovesTheSelectedBandOnlyWithoutModifiers)
{
    load ({ { 0, bell1k } });
    // keyPressed() returns false for a key it doesn't use, which lets JUCE offer it to other
    // components. That covers both a missing selection and a held modifier.
    EXPECT_FALSE (list.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey))) << "no selection";
    view.setSelectedBand (0);
    EXPECT_FALSE (list.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_TRUE (band (0).used);
    EXPECT_TRUE (list.keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey)));
    EXPECT_FALSE (band (0).used);
}

TEST_F (EqBandListTest, AddBandAndPresetsFollowTheBandSet)
{
    load ({});
    list.refresh();
    EXPECT_TRUE (list.addButtonForTests().isEnabled());
    EXPECT_EQ (list.presetsButtonForTests().getButtonText(), "Presets");
    // triggerClick() only posts a message, so the loop has to run before the new band can be seen.
    list.addButtonForTests().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_EQ (list.usedBands(), (std::vector<int>{ 0 }));
    EXPECT_FLOAT_EQ (band (0).freq, 1000.0f);
    EXPECT_EQ (steps(), 1);
    // Distance counts as a ratio, not in Hz. From 1000 Hz, 60 Hz is a factor of about 16.7 away
    // and 10 kHz a factor of 10, so 60 comes first.
    for (const float expected : { 60.0f, 10000.0f })
    {
        list.addButtonForTests().triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        // Bands fill the slots from 0 without gaps here, so the count less one is the slot of the
        // newest.
        EXPECT_FLOAT_EQ (band (static_cast<int> (list.usedBands().size()) - 1).freq, expected) << "the frequency farthest from the bands";
    }
    EXPECT_EQ (steps(), 3);

    const auto& factory = factoryEqPresets()[3];
    view.applyBands (factory.bands);
    list.refresh();
    EXPECT_EQ (list.presetsButtonForTests().getButtonText(), factory.name);

    auto off = factory.bands;
    for (auto& b : off)
        b.on = false;
    view.applyBands (off);
    list.refresh();
    EXPECT_EQ (list.presetsButtonForTests().getButtonText(), "Presets") << "only switched-off bands match nothing";

    EqBands full{};
    // Fills every slot, which is the condition that disables the add button.
    for (int i = 0; i < kEqBandCount; ++i)
        full[static_cast<size_t> (i)] = usedEqBand (EqType::bell, 100.0f * static_cast<float> (i + 1), 1.0f, 1.0f, 24);
    view.applyBands (full);
    list.refresh();
    EXPECT_FALSE (list.addButtonForTests().isEnabled());
    EXPECT_EQ (list.addButtonForTests().getTooltip(), "All 8 bands are in use");
}

TEST_F (EqBandListTest, PaintsTheSelectedRowsMarkerInTheEqColour)
{
    load ({ { 0, bell1k }, { 1, highShelf } });
    view.setSelectedBand (1);
    // At scale 1 an image pixel matches a component coordinate, so row bounds can index the image
    // directly.
    const auto image = list.createComponentSnapshot (list.getLocalBounds(), true, 1.0f);
    const auto row = list.rowBounds (1);
    // x 4 lies left of the remove cell, which starts at 6. Checking the same x in the unselected
    // row shows that the colour belongs to the selection and not to the background.
    EXPECT_EQ (image.getPixelAt (row.getX() + 4, row.getCentreY()), view.eqColour());
    EXPECT_NE (image.getPixelAt (row.getX() + 4, list.rowBounds (0).getCentreY()), view.eqColour());
}
} // namespace rev::ui
