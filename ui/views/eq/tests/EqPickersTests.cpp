/*
 * Runs the type and preset pickers in real JUCE call-out boxes over a desktop window and follows
 * each choice into the scene and the undo history. useEqPickers() connects the view to the
 * pickers, and the view's onChange refreshes the band list and the tone dials, so an edit made in
 * one shows in the other. Boxes open and close through the message queue, so a test has to pump
 * messages before it looks for a picker or expects one to be gone. A picker belongs to its box and
 * dies with it, so pointers into it must not be used after a choice that closes.
 */
#include "ui/views/eq/EqPickers.h"

#include "core/scene/UndoHistory.h"
#include "rooms/EqDesign.h"
#include "rooms/presets/EqPresets.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/views/eq/EqBandList.h"
#include "ui/views/eq/EqPresetPicker.h"
#include "ui/views/eq/EqTone.h"
#include "ui/views/eq/EqTypePicker.h"
#include "ui/views/eq/tests/EqViewFixture.h"

namespace rev::ui
{
namespace
{
// Call-out boxes and triggered clicks depend on queued messages, which are handled only while this
// loop runs.
void pump (int ms = 20)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** The EQ view with its band list and tone dials in a window on the desktop, as the room panel
    holds them, with the pickers connected. */
class EqFacesTest : public testing::EqViewFixture
{
protected:
    EqFacesTest()
    {
        window.setBounds (50, 50, 900, 300);
        window.addChildComponent (view);
        window.addAndMakeVisible (list);
        window.addChildComponent (tone);
        list.setBounds (0, 0, 640, 240);
        tone.setBounds (0, 0, 480, 160);
        window.addToDesktop (0);
        window.setVisible (true);
        view.setVisible (true);
        useEqPickers (view);
        // One callback serves both faces. Assigning another onChange in a test would replace it
        // and leave the list and the dials stale.
        view.onChange = [this]
        {
            list.refresh();
            tone.refresh();
        };
    }

    ~EqFacesTest() override
    {
        // Deleting a box takes it out of the window's children, so the loop counts down to keep
        // the remaining indices valid.
        for (int i = window.getNumChildComponents(); --i >= 0;)
            if (auto* box = dynamic_cast<juce::CallOutBox*> (window.getChildComponent (i)))
                delete box;
    }

    template <typename Picker>
    Picker* openedPicker()
    {
        // Polls for up to 20 rounds of 10 ms, because the box appears some time after the request.
        // The picker is searched for as a direct child of a box that is itself a child of the
        // window. Null means it never came, so callers assert on the result; the pointer gives no
        // ownership.
        for (int i = 0; i < 20; ++i)
        {
            pump (10);
            for (int c = 0; c < window.getNumChildComponents(); ++c)
                if (auto* box = dynamic_cast<juce::CallOutBox*> (window.getChildComponent (c)))
                    for (int k = 0; k < box->getNumChildComponents(); ++k)
                        if (auto* picker = dynamic_cast<Picker*> (box->getChildComponent (k)))
                            return picker;
        }
        return nullptr;
    }

    // The SafePointer turns null when the component is deleted, which a raw pointer couldn't show.
    // The wait is up to 50 rounds of 10 ms.
    static bool waitUntilGone (juce::Component::SafePointer<juce::Component>& picker)
    {
        for (int i = 0; i < 50 && picker != nullptr; ++i)
            pump (10);
        return picker == nullptr;
    }

    void undo()
    {
        // The history hands back the old values and the list of changes, and the model applies
        // them. The view is then given its stem again and both faces are refreshed by hand, so
        // that they show the restored bands.
        model.history()->undo ([this] (const SceneSnapshot& values, const UndoHistory::Changes& changes)
                               { model.applyChanges (values, changes); });
        view.setStem (0);
        list.refresh();
        tone.refresh();
    }

    // Declared before the list and the dials, so it is destroyed after them. The view belongs to
    // the fixture base and outlives all three.
    juce::Component window;
    EqBandList list{ view };
    EqTone tone{ view };
};
} // namespace

TEST_F (EqFacesTest, TheTypeCellOpensThePickerInACallOutBoxAndATypeChoiceIsOneStep)
{
    // A gain of -30 is below what a low shelf accepts, so changing the type must also bring it to
    // -12, within the same undo step.
    load ({ { 2, usedEqBand (EqType::bell, 1000.0f, -30.0f, 1.0f, 24) } });
    ui::testing::SyntheticMouse mouse (list);
    mouse.click (list.cellBounds (2, EqBandList::type).getCentre().toFloat());

    auto* picker = openedPicker<EqTypePicker>();
    ASSERT_NE (picker, nullptr);
    EXPECT_EQ (picker->getParentComponent()->getParentComponent(), &window) << "the box sits in the top-level component";
    EXPECT_EQ (picker->itemArea (0).getHeight(), 32) << "rows fit the window's height less 36";
    EXPECT_LE (picker->getHeight(), window.getHeight() - 36);
    EXPECT_EQ (picker->title(), "Band type");

    // Taken before the click, since the click leads to the picker's deletion and the raw pointer
    // is of no use afterwards.
    juce::Component::SafePointer<juce::Component> alive (picker);
    ui::testing::SyntheticMouse pickerMouse (*picker);
    pickerMouse.click (picker->itemArea (1).getCentre().toFloat());
    EXPECT_TRUE (waitUntilGone (alive)) << "a click closes the box, which deletes the picker";

    EXPECT_EQ (sceneBands()[2].type, EqType::lowShelf);
    EXPECT_FLOAT_EQ (sceneBands()[2].gain, -12.0f);
    EXPECT_EQ (steps(), 1);
    EXPECT_EQ (model.undoLabel(), "EQ change");
}

TEST_F (EqFacesTest, APickerThatOutlivesItsViewChangesNothing)
{
    load ({ { 0, usedEqBand (EqType::lowCut, 80.0f, 0.0f, 0.7071f, 12) } });
    // A second view on the same model, so that it can be destroyed alone while its picker is still
    // open.
    auto doomed = std::make_unique<EqView> (model, 1);
    window.addAndMakeVisible (*doomed);
    doomed->setStem (0);
    useEqPickers (*doomed);
    doomed->openPicker (0, window.getScreenBounds().withSize (1, 1));
    auto* picker = openedPicker<EqTypePicker>();
    ASSERT_NE (picker, nullptr);
    // The view goes before the click. The choice then finds no view to act on and must neither
    // crash nor reach the model.
    doomed.reset();

    ui::testing::SyntheticMouse pickerMouse (*picker);
    pickerMouse.click (picker->itemArea (148).getCentre().toFloat());
    // Gives a delayed change time to arrive; without the wait the checks below could pass too
    // early.
    pump (50);
    EXPECT_EQ (sceneBands()[0].slope, 12);
    EXPECT_EQ (steps(), 0);
}

TEST_F (EqFacesTest, EachPresetChoiceIsOneStepNamedEqPresetAndBothFacesFollowIt)
{
    ui::testing::SyntheticMouse mouse (list);
    list.presetsButtonForTests().triggerClick();
    auto* picker = openedPicker<EqPresetPicker>();
    ASSERT_NE (picker, nullptr);
    EXPECT_LE (picker->getHeight(), window.getHeight() - 36);

    // The index counts the picker's own list, where Flat is 0, so 1 is the first factory preset.
    // False leaves the box open, which lets the same picker choose again below; true closes it.
    picker->choose (1, false);
    pump();
    EXPECT_TRUE (sameEq (sceneBands(), factoryEqPresets()[0].bands));
    EXPECT_EQ (steps(), 1);
    EXPECT_EQ (model.undoLabel(), "EQ preset");
    EXPECT_EQ (list.presetsButtonForTests().getButtonText(), factoryEqPresets()[0].name);

    juce::Component::SafePointer<juce::Component> alive (picker);
    picker->choose (2, true);
    EXPECT_TRUE (waitUntilGone (alive));
    EXPECT_EQ (steps(), 2);
    EXPECT_EQ (model.undoLabel(), "EQ preset");
    // The number of rows must equal the number of used bands in the preset, whichever slots they
    // occupy.
    const auto& chosen = factoryEqPresets()[1].bands;
    EXPECT_EQ (list.usedBands().size(), static_cast<size_t> (std::count_if (chosen.begin(), chosen.end(), [] (const EqBand& b)
                                                                            { return b.used; })));
}

TEST_F (EqFacesTest, TheGraphsPickersChooseThroughTheirOwnRowsInARealBoxAsOneStepEachAndClose)
{
    load ({ { 1, usedEqBand (EqType::bell, 500.0f, 4.0f, 1.0f, 24) } });
    ASSERT_NE (view.getPeer(), nullptr) << "the graph is on the desktop";

    // A right-click on a band's handle opens the type picker; a click on Low shelf retypes it.
    ui::testing::SyntheticMouse graphMouse (view);
    graphMouse.mods = juce::ModifierKeys::rightButtonModifier;
    graphMouse.click (view.bandHandle (1));
    auto* typePicker = openedPicker<EqTypePicker>();
    ASSERT_NE (typePicker, nullptr);
    juce::Component::SafePointer<juce::Component> typeAlive (typePicker);
    ui::testing::SyntheticMouse typeMouse (*typePicker);
    typeMouse.move (typePicker->itemArea (1).getCentre().toFloat());
    typeMouse.click (typePicker->itemArea (1).getCentre().toFloat());
    EXPECT_TRUE (waitUntilGone (typeAlive)) << "the box closed";
    EXPECT_EQ (sceneBands()[1].type, EqType::lowShelf);
    EXPECT_EQ (steps(), 1);
    EXPECT_EQ (model.undoLabel(), "EQ change");

    // A double-click on a preset's row chooses it and closes the box, as one more step.
    view.openPresets (view.getScreenBounds().withSize (1, 1));
    auto* presetPicker = openedPicker<EqPresetPicker>();
    ASSERT_NE (presetPicker, nullptr);
    const int preset = 3;
    // A copy, because the presets belong to the picker and are needed after the box has closed.
    // The row below is only a reference and is last read while building the click position.
    const auto chosen = presetPicker->presets()[static_cast<size_t> (preset)];
    const auto& row = presetPicker->rows()[static_cast<size_t> (presetPicker->rowOfPreset (preset))];
    juce::Component::SafePointer<juce::Component> presetAlive (presetPicker);
    // Row positions are relative to the list inside the picker, so the mouse targets that list and
    // not the picker itself.
    ui::testing::SyntheticMouse (presetPicker->listForTests()).doubleClick ({ 200.0f, static_cast<float> (row.y + row.height / 2) });
    EXPECT_TRUE (waitUntilGone (presetAlive)) << "the box closed";
    EXPECT_TRUE (sameEq (sceneBands(), chosen.bands)) << chosen.name;
    EXPECT_EQ (steps(), 2) << "the double-click's two choices of one preset are one step";
    EXPECT_EQ (model.undoLabel(), "EQ preset");
}

TEST_F (EqFacesTest, TheToneDialsAndTheBandListEditOneBandSet)
{
    ui::testing::SyntheticMouse dialMouse (tone.dial (1));
    // No band exists for this dial yet; turning the wheel creates one. Its slot is looked up
    // instead of assumed, and a negative result would mean that none was found.
    dialMouse.wheel (0.0f, 2.0f);
    const int slot = findRoleBand (view.bands(), 1);
    ASSERT_GE (slot, 0);
    EXPECT_EQ (list.usedBands(), (std::vector<int>{ slot })) << "the tone's band is a row of the list";
    EXPECT_FLOAT_EQ (tone.dial (1).value(), sceneBands()[static_cast<size_t> (slot)].freq);

    ui::testing::SyntheticMouse listMouse (list);
    const auto at = list.cellBounds (slot, EqBandList::frequency).getCentre().toFloat();
    listMouse.press (at);
    listMouse.drag (at.translated (0.0f, -40.0f));
    listMouse.release (at.translated (0.0f, -40.0f));
    EXPECT_FLOAT_EQ (tone.dial (1).value(), sceneBands()[static_cast<size_t> (slot)].freq) << "the dial follows the list";
    EXPECT_EQ (steps(), 2);

    listMouse.click (list.cellBounds (slot, EqBandList::remove).getCentre().toFloat());
    // Without a band behind it the dial falls back to 20.
    EXPECT_FLOAT_EQ (tone.dial (1).value(), 20.0f);
    EXPECT_EQ (steps(), 3);

    // Undoing the removal must bring the band back in the same slot, since the list is compared by
    // slot number.
    undo();
    EXPECT_EQ (list.usedBands(), (std::vector<int>{ slot }));
    EXPECT_FLOAT_EQ (tone.dial (1).value(), sceneBands()[static_cast<size_t> (slot)].freq);
}
} // namespace rev::ui
