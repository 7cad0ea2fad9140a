/*
 * Checks the tone dials, first as plain conversions between dial position, value and text, then as
 * four live dials worked by a synthetic mouse. The dial tests run over the fixture's view and
 * model: a gesture on a dial changes the role's band in the view, and the tests read it back from
 * the view, the scene and the count of undo steps. Bands put in through load or straight into the
 * scene add no step, so the counts cover the gestures alone. Where a test then looks at the dials
 * after such a change, it calls refresh on the tone first.
 */
#include "ui/views/eq/EqTone.h"

#include "rooms/EqDesign.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/views/eq/EqValueText.h"
#include "ui/views/eq/tests/EqViewFixture.h"

namespace rev::ui
{
namespace
{
// Role numbers as the dial, text and band lookup functions take them. Their order is also the
// left-to-right order of the dials, which the layout test relies on when it computes x from the
// role.
constexpr int lowCut = 1, low = 2, high = 3, highCut = 4;

// Shown values carry the typographic minus U+2212, not the ASCII hyphen, so expected texts must be
// built with it. The parser has to read it back too.
const juce::String minus = juce::String::charToString (static_cast<juce::juce_wchar> (0x2212));

class EqToneTest : public testing::EqViewFixture
{
protected:
    // 1 selects the part EQ and 0 the room EQ, the same numbering the fixture uses to pick the
    // scene's set.
    explicit EqToneTest (int which = 1)
        : EqViewFixture (which)
    {
        // The expected dial bounds and the link's right edge at 480 follow from this size.
        tone.setBounds (0, 0, 480, 160);
    }

    ToneDial& dial (int role) { return tone.dial (role); }

    /** Types into the dial's entry and commits it as Return does; the entry goes at the next message. */
    void type (int role, const juce::String& text)
    {
        auto& d = dial (role);
        ui::testing::SyntheticMouse mouse (d);
        // The double-click has to land in the value box: anywhere else on the dial it resets the
        // role instead of opening the entry.
        mouse.doubleClick (d.valueBox().getCentre().toFloat());
        // A failed ASSERT returns from this helper alone, so the calling test would carry on with
        // the value unchanged.
        ASSERT_NE (d.editorForTests(), nullptr);
        d.editorForTests()->setText (text, false);
        d.finishEditor (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        EXPECT_EQ (d.editorForTests(), nullptr);
    }

    // Reads the view's bands and not the dial, so a check shows that the edit got past the dial. A
    // role without a band yields its resting value.
    float valueOf (int role) { return roleValue (view.bands(), role); }

    // Being a member of the derived class, it is built after the base's view and destroyed before
    // it.
    EqTone tone{ view };
};

class RoomEqToneTest : public EqToneTest
{
protected:
    RoomEqToneTest()
        : EqToneTest (0)
    {
    }
};
} // namespace

TEST (ToneTexts, MapAndWriteTheFourRoles)
{
    EXPECT_FLOAT_EQ (toneNormalisedToValue (lowCut, 1.0f), 1000.0f);
    EXPECT_FLOAT_EQ (toneNormalisedToValue (highCut, 0.0f), 1000.0f);
    // Position 0.505 gives 24 x 0.505 - 12 = 0.12 dB before the snap.
    EXPECT_FLOAT_EQ (toneNormalisedToValue (low, 0.505f), 0.0f) << "within 0.25 dB of 0 snaps to 0";
    // Positions past the end are held at 1, so 2.0 gives the shelf's top and not 36 dB.
    EXPECT_FLOAT_EQ (toneNormalisedToValue (high, 2.0f), 12.0f);
    // The cut scale is logarithmic: 141.42 / 20 is the square root of 50, which is half of the low
    // cut's range of 20 to 1000 Hz.
    EXPECT_NEAR (toneValueToNormalised (lowCut, 141.42f), 0.5f, 1e-4f);
    EXPECT_FLOAT_EQ (toneValueToNormalised (low, -6.0f), 0.25f);

    // A cut reads "Off" close to its open end, not just exactly on it: 20.1 Hz for the low cut and
    // 19.9 kHz for the high cut.
    EXPECT_EQ (toneValueText (lowCut, 20.1f), "Off");
    EXPECT_EQ (toneValueText (highCut, 19900.0f), "Off");
    // A gain that rounds to zero loses its sign and its decimals, so no "+0.0 dB" appears.
    EXPECT_EQ (toneValueText (low, 0.04f), "0 dB");
    EXPECT_EQ (toneValueText (high, 3.0f), "+3.0 dB");
    EXPECT_EQ (toneValueText (low, -2.5f), minus + "2.5 dB");
    EXPECT_EQ (toneValueText (highCut, 8000.0f), "8 kHz");
    EXPECT_EQ (toneValueText (lowCut, 150.0f), "150 Hz");

    struct Case
    {
        int role;
        const char* text;
        bool accepted;
        float value;
    };
    // Numbers outside the range are accepted and held at its ends: 25000 becomes 20000, 500
    // becomes the high cut's lowest 1000, and 30 dB becomes 12. Zero on the high cut is the
    // exception, since it means off (20000 Hz) and not the nearest end. A negative frequency, a
    // word other than "off" and an empty text are refused.
    const Case cases[] = { { highCut, "8k", true, 8000.0f }, { highCut, "25000", true, 20000.0f }, { highCut, "500", true, 1000.0f }, { lowCut, "off", true, 20.0f }, { highCut, "0", true, 20000.0f }, { lowCut, "-50", false, 0.0f }, { lowCut, "low", false, 0.0f }, { low, "+3.0", true, 3.0f }, { low, "30", true, 12.0f }, { high, "", false, 0.0f } };
    for (const auto& c : cases)
    {
        float value = 0.0f;
        EXPECT_EQ (parseToneText (c.role, c.text, value), c.accepted) << c.text;
        // The value of a refused row is not compared, so nothing here fixes what the parser leaves
        // in it.
        if (c.accepted)
        {
            EXPECT_FLOAT_EQ (value, c.value) << c.text;
        }
    }
    float typed = 0.0f;
    EXPECT_TRUE (parseToneText (low, minus + "4", typed));
    EXPECT_FLOAT_EQ (typed, -4.0f);
}

TEST (ToneTexts, MapTheDialPositionToEachRolesValueAndSnapTheShelvesNearZero)
{
    struct Case
    {
        const char* label;
        int role;
        float position, value;
    };
    // With the formulas worked out, position 0.25 of the low cut is about 53.2 Hz and 0.75 of the
    // high cut about 9457 Hz. The four rows around 0 dB pin the snap to between 0.24 and 0.26 dB
    // on both sides.
    const Case cases[] = {
        { "low cut starts off at 20 Hz", lowCut, 0.0f, 20.0f },
        { "low cut is 20 x 50^t", lowCut, 0.25f, 20.0f * std::pow (50.0f, 0.25f) },
        { "low cut ends at 1 kHz", lowCut, 1.0f, 1000.0f },
        { "high cut is 1 kHz x 20^t", highCut, 0.75f, 1000.0f * std::pow (20.0f, 0.75f) },
        { "high cut ends off at 20 kHz", highCut, 1.0f, 20000.0f },
        { "a shelf is 24 t - 12 dB", low, 0.0f, -12.0f },
        { "shelf at three quarters", high, 0.75f, 6.0f },
        { "0.26 dB stays", low, (12.26f) / 24.0f, 0.26f },
        { "0.24 dB snaps to 0", high, (12.24f) / 24.0f, 0.0f },
        { "-0.24 dB snaps to 0", low, (11.76f) / 24.0f, 0.0f },
        { "-0.26 dB stays", high, (11.74f) / 24.0f, -0.26f },
        { "below the dial", low, -1.0f, -12.0f },
    };
    for (const auto& c : cases)
    {
        // The tolerance grows with the value, as frequencies reach 20000: about 2 Hz there, but
        // 0.0001 dB for a shelf at 0.
        EXPECT_NEAR (toneNormalisedToValue (c.role, c.position), c.value, std::abs (c.value) * 1.0e-4f + 1.0e-4f) << c.label;
        // The way back is checked only where the position survives. A position below the dial was
        // clamped, and a snapped 0 dB maps to 0.5 and not to the 0.51 it came from.
        if (c.position >= 0.0f && c.value != 0.0f)
        {
            EXPECT_NEAR (toneValueToNormalised (c.role, c.value), c.position, 1.0e-4f) << c.label << ", back";
        }
    }
}

TEST_F (EqToneTest, LaysOutFourDialsInRoleOrder)
{
    for (int role = 1; role <= 3; ++role)
    {
        EXPECT_EQ (dial (role).role(), role);
        // Each dial is a quarter of the full width, 480 / 4 = 120, and the row starts 4 units in.
        // Below the top 44 units it takes the rest of the height, 160 - 44 = 116.
        EXPECT_EQ (dial (role).getBounds(), juce::Rectangle<int> (4 + 120 * (role - 1), 44, 120, 116));
    }
    // The last dial gives up 8 units so that it ends at 476, 4 short of the edge. At a width of
    // 300 the quarter is 75, so it starts at 4 + 3 x 75 = 229 and ends at 296.
    EXPECT_EQ (dial (4).getBounds(), juce::Rectangle<int> (364, 44, 112, 116));
    tone.setBounds (0, 0, 300, 100);
    EXPECT_EQ (dial (4).getBounds(), juce::Rectangle<int> (229, 44, 67, 56)) << "the last keeps inside width - 4";
}

TEST_F (EqToneTest, ADragIsOneUndoStepThatMakesAndThenFreesTheRoleBand)
{
    auto& d = dial (high);
    ui::testing::SyntheticMouse mouse (d);
    const juce::Point<float> at (60.0f, 40.0f);
    mouse.press (at);
    // Right and up add together, so this move counts as 110 units and the next one as 220 from the
    // press.
    mouse.drag (at.translated (55.0f, -55.0f));
    EXPECT_TRUE (d.isDragging());
    mouse.drag (at.translated (110.0f, -110.0f));
    mouse.release (at.translated (110.0f, -110.0f));
    EXPECT_FLOAT_EQ (valueOf (high), 12.0f) << "220 units right and up raise a shelf from 0 to +12 dB";
    // The role had no band before the drag. Turning the dial takes a slot and gives it the role's
    // type and resting frequency.
    const int slot = findRoleBand (view.bands(), high);
    ASSERT_GE (slot, 0);
    EXPECT_EQ (band (slot).type, EqType::highShelf);
    EXPECT_FLOAT_EQ (band (slot).freq, 8000.0f);
    // Reads the model as well, because the view holds bands of its own and could show a change the
    // scene did not get.
    EXPECT_FLOAT_EQ (sceneBands()[static_cast<size_t> (slot)].gain, 12.0f);
    EXPECT_EQ (steps(), 1);
    EXPECT_EQ (model.undoLabel(), "EQ change");

    mouse.press (at);
    // Movement counts from the new press and not from the first drag. These 110 units left and
    // down take the dial from +12 dB to within the snap around 0, and a shelf at 0 gives its slot
    // back.
    mouse.drag (at.translated (-55.0f, 55.0f));
    mouse.release (at.translated (-55.0f, 55.0f));
    EXPECT_LT (findRoleBand (view.bands(), high), 0) << "back near 0 dB the shelf band goes";
    EXPECT_EQ (toneValueText (high, d.value()), "0 dB");
    EXPECT_EQ (steps(), 2);
}

TEST_F (EqToneTest, WheelStepsMergeIntoOneUndoStep)
{
    auto& d = dial (lowCut);
    ui::testing::SyntheticMouse mouse (d);
    for (int i = 0; i < 4; ++i)
        mouse.wheel (0.0f, 0.5f);
    // Four turns of 0.5 move the dial by 0.16, so each adds 0.04 of its travel. For the low cut
    // that ends near 20 x 50^0.16 = 37 Hz.
    EXPECT_NEAR (toneValueToNormalised (lowCut, valueOf (lowCut)), 0.16f, 1e-4f);
    EXPECT_EQ (steps(), 1);
    // A wheel event without movement must not add a step.
    mouse.wheel (0.0f, 0.0f);
    EXPECT_EQ (steps(), 1);
}

TEST_F (EqToneTest, TypedValuesAndTheResetAreOneStepEach)
{
    type (highCut, "8k");
    EXPECT_FLOAT_EQ (valueOf (highCut), 8000.0f);
    EXPECT_EQ (steps(), 1);
    // Text the parser refuses closes the entry, keeps the old value and leaves the history alone.
    type (highCut, "garbage");
    EXPECT_FLOAT_EQ (valueOf (highCut), 8000.0f);
    EXPECT_EQ (steps(), 1);
    type (lowCut, "150");
    // "off" is an edit like any other and counts as step 3, but it ends with the band freed and
    // not with a low cut resting at 20 Hz.
    type (lowCut, "off");
    EXPECT_LT (findRoleBand (view.bands(), lowCut), 0);
    EXPECT_EQ (steps(), 3);

    ui::testing::SyntheticMouse mouse (dial (highCut));
    mouse.doubleClick ({ 5.0f, 5.0f });
    EXPECT_LT (findRoleBand (view.bands(), highCut), 0) << "a double-click outside the value box resets";
    EXPECT_EQ (steps(), 4);
    EXPECT_EQ (dial (highCut).editorForTests(), nullptr);
}

TEST_F (EqToneTest, TheEntryStartsFromTheValueText)
{
    load ({ { 0, usedEqBand (EqType::highCut, 8000.0f, 0.0f, 0.7071f, 12, EqRole::highCut) },
            { 1, usedEqBand (EqType::lowShelf, 150.0f, 3.0f, 0.6f, 12, EqRole::low) } });
    tone.refresh();
    struct Case
    {
        int role;
        juce::String text;
    };
    // The entry drops the unit and uses the short forms the parser takes, such as "8k" for 8 kHz.
    // A cut that is off starts with an empty entry, while a shelf without a band starts with "0".
    for (const auto& c : { Case{ highCut, "8k" }, Case{ low, "+3.0" }, Case{ lowCut, "" }, Case{ high, "0" } })
    {
        auto& d = dial (c.role);
        d.showEditor();
        ASSERT_NE (d.editorForTests(), nullptr);
        EXPECT_EQ (d.editorForTests()->getText(), c.text) << c.role;
        // False closes the entry without committing its text, which is why the count of steps
        // stays at 0.
        d.finishEditor (false);
    }
    // Closed entries go with a later message, so the loop runs once before the test ends.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_EQ (steps(), 0);
}

TEST_F (EqToneTest, ADialWithoutABandAndNoFreeSlotCannotEditButStillResets)
{
    EqBands full{};
    for (int i = 0; i < kEqBandCount; ++i)
        full[static_cast<size_t> (i)] = usedEqBand (EqType::bell, 100.0f * static_cast<float> (i + 1), 1.0f, 1.0f, 24);
    // Slot 7 turns the set into seven bells without a role and one low cut with its role, so no
    // slot is free and just one dial owns a band.
    full[7] = usedEqBand (EqType::lowCut, 60.0f, 0.0f, 0.7071f, 12, EqRole::lowCut);
    model.scene()->setEqBands (0, full, EqSet::part);
    view.setStem (0);
    tone.refresh();

    auto& d = dial (low);
    EXPECT_FALSE (d.canEdit());
    EXPECT_EQ (d.subLabel(), "All 8 bands in use");
    ui::testing::SyntheticMouse mouse (d);
    // A drag, the wheel and a double-click in the value box would each need a new band for the low
    // shelf. None of them may open an entry or add a step.
    mouse.press ({ 60.0f, 40.0f });
    mouse.drag ({ 160.0f, 0.0f });
    mouse.release ({ 160.0f, 0.0f });
    mouse.wheel (0.0f, 1.0f);
    mouse.doubleClick (d.valueBox().getCentre().toFloat());
    EXPECT_EQ (d.editorForTests(), nullptr);
    EXPECT_EQ (steps(), 0);

    EXPECT_TRUE (dial (lowCut).canEdit()) << "a dial that owns its band keeps editing";
    EXPECT_EQ (dial (lowCut).subLabel(), "12 dB/oct");
    ui::testing::SyntheticMouse cutMouse (dial (lowCut));
    // This point lies outside the value box, so the double-click resets: the low cut's band is
    // freed as one step even though the set is full.
    cutMouse.doubleClick ({ 3.0f, 3.0f });
    EXPECT_FALSE (view.bands()[7].used);
    EXPECT_EQ (steps(), 1);
}

TEST_F (EqToneTest, TheSubLabelsGiveTheShelfFrequenciesOfThePartEq)
{
    // No bands are loaded here, so the labels come from the frequencies the roles rest at and not
    // from a band.
    EXPECT_EQ (dial (low).subLabel(), "150 Hz");
    EXPECT_EQ (dial (high).subLabel(), "8 kHz");
    EXPECT_EQ (dial (lowCut).subLabel(), "12 dB/oct");
    EXPECT_TRUE (dial (low).getTooltip().endsWith ("shelf around 150 Hz."));
}

TEST_F (RoomEqToneTest, TheRoomEqsShelvesSitAt300HzAnd4kHz)
{
    EXPECT_EQ (dial (low).subLabel(), "300 Hz");
    EXPECT_EQ (dial (high).subLabel(), "4 kHz");
    EXPECT_TRUE (dial (high).getTooltip().endsWith ("shelf around 4 kHz."));
    ui::testing::SyntheticMouse mouse (dial (low));
    // One wheel turn is enough to make the band, which starts at the room EQ's resting 300 Hz with
    // a Q of 0.5.
    mouse.wheel (0.0f, 1.0f);
    const int slot = findRoleBand (view.bands(), low);
    ASSERT_GE (slot, 0);
    EXPECT_FLOAT_EQ (band (slot).freq, 300.0f);
    EXPECT_FLOAT_EQ (band (slot).q, 0.5f);
    EXPECT_FLOAT_EQ (model.eqBands (0, 0)[static_cast<size_t> (slot)].gain, band (slot).gain) << "the room EQ is the one edited";
}

TEST_F (EqToneTest, TheLinkCountsTheBandsWithoutARoleAndOpensTheBandList)
{
    const auto paintTone = [this]
    {
        // The bounds of the link are looked at after a paint into this throwaway image, so a
        // change of bands needs another paint before the mouse can aim at the link.
        juce::Image image (juce::Image::ARGB, tone.getWidth(), tone.getHeight(), true);
        juce::Graphics g (image);
        tone.paintEntireComponent (g, false);
    };
    int opened = 0;
    tone.onShowAdvanced = [&]
    { ++opened; };
    paintTone();
    EXPECT_TRUE (tone.linkBounds.isEmpty());
    ui::testing::SyntheticMouse mouse (tone);
    // Clicks near the top right, where the link ends once there is one. With no bands to count, it
    // must not open anything.
    mouse.click ({ 470.0f, 15.0f });
    EXPECT_EQ (opened, 0);

    const auto arrow = " " + juce::String::charToString (static_cast<juce::juce_wchar> (0x203a));
    // Two bands are in use but the count is 1, because the low cut belongs to a dial. The next
    // load has two bells without a role, which also brings in the plural.
    load ({ { 0, usedEqBand (EqType::bell, 500.0f, 3.0f, 1.0f, 24) }, { 1, usedEqBand (EqType::lowCut, 60.0f, 0.0f, 0.7071f, 12, EqRole::lowCut) } });
    EXPECT_EQ (tone.linkText(), "1 more band" + arrow);
    load ({ { 0, usedEqBand (EqType::bell, 500.0f, 3.0f, 1.0f, 24) }, { 3, usedEqBand (EqType::bell, 900.0f, 3.0f, 1.0f, 24) } });
    EXPECT_EQ (tone.linkText(), "2 more bands" + arrow);
    paintTone();
    ASSERT_FALSE (tone.linkBounds.isEmpty());
    EXPECT_EQ (tone.linkBounds.getRight(), 480);
    mouse.move (tone.linkBounds.getCentre().toFloat());
    EXPECT_TRUE (tone.linkHover);
    mouse.click (tone.linkBounds.getCentre().toFloat());
    EXPECT_EQ (opened, 1);
}
} // namespace rev::ui
