/*
 * Runs a table of mouse gestures against a dial and two strips, each broken off before its normal
 * end, and checks that the undo history is left with no open step. Each case gets a fresh model
 * with a real scene and history, then builds the controls, runs its gesture, lets the message loop
 * turn and destroys the controls. The checks come after that destruction, so a step that is closed
 * by a control's destructor counts as closed. The model must outlive the controls, because they
 * hold a pointer to it.
 */
#include "core/words/PartControls.h"
#include "ui/shell/controls/Dial.h"
#include "ui/shell/controls/ValueStrip.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/shell/tests/ControlsTestSupport.h"

#include <functional>
#include <memory>

namespace
{
using namespace rev::ui::testing;
using rev::StemRow;

/** A dial and two strips (Size, Mute) 300 x 40, each of which a case may drop mid-gesture. */
struct Controls
{
    explicit Controls (rev::ui::Model& model)
        : dial (std::make_unique<rev::ui::Dial> (&model, StemRow::size, "Size", juce::Colours::orange))
        , strip (std::make_unique<rev::ui::ValueStrip> (&model, StemRow::size, juce::Colours::orange))
        , toggle (std::make_unique<rev::ui::ValueStrip> (&model, StemRow::mute, juce::Colours::orange))
    {
        dial->setSize (90, 110);
        strip->setSize (300, 40);
        toggle->setSize (300, 40);
    }

    std::unique_ptr<rev::ui::Dial> dial;
    std::unique_ptr<rev::ui::ValueStrip> strip;
    std::unique_ptr<rev::ui::ValueStrip> toggle;
};

/** Each gesture is cut off the way a host or a panel can cut it off: its mouse-up lost (the next
    thing that arrives is a new press), the control deleted mid-gesture, the entry abandoned. */
TEST_F (ControlsTest, EveryGestureClosesTheStepItOpenedHoweverItEnds)
{
    using Labels = std::vector<juce::String>;
    // One row of the table: the gesture receives the controls and may delete them, and steps lists
    // the labels the history must hold afterwards, oldest first. An empty list means that the
    // gesture must leave no step.
    struct Case
    {
        const char* name;
        std::function<void (Controls&)> gesture;
        Labels steps;
        float startSize = 100.0f; // a reset needs a value to reset; a handle sits at 150 at 100
    };
    const Labels one{ "Size change" };
    const Case cases[] = {
        { "dial drag, mouse-up lost",
          [] (Controls& c)
          {
              SyntheticMouse mouse (*c.dial);
              mouse.press ({ 50, 50 });
              mouse.drag ({ 80, 50 });
              // The second press arrives with no release before it. It doesn't move, so it must
              // close the drag's step without adding one of its own.
              mouse.press ({ 50, 50 });
          },
          one },
        { "dial drag, dial deleted",
          [] (Controls& c)
          {
              SyntheticMouse mouse (*c.dial);
              mouse.press ({ 50, 50 });
              mouse.drag ({ 80, 50 });
              // The mouse was built on this dial, so nothing may be sent through it after the
              // reset.
              c.dial.reset();
          },
          one },
        { "dial drag, then a double-click",
          [] (Controls& c)
          {
              SyntheticMouse mouse (*c.dial);
              mouse.press ({ 50, 50 });
              mouse.drag ({ 80, 50 });
              // The drag is still open when the double-click arrives. Two steps are expected: the
              // drag's own, and the reset to the default of 100 as a separate one.
              c.dial->mouseDoubleClick (mouse.at ({ 80, 50 }));
          },
          { "Size change", "Size change" },
          160.0f },
        { "strip handle drag, mouse-up lost",
          [] (Controls& c)
          {
              SyntheticMouse mouse (*c.strip);
              mouse.press ({ 150, 36 });
              mouse.drag ({ 190, 36 });
              // This press lands away from the handle and doesn't move, so the history must hold
              // the handle drag's step alone.
              mouse.press ({ 40, 10 });
          },
          one },
        { "strip handle drag, strip deleted",
          [] (Controls& c)
          {
              SyntheticMouse mouse (*c.strip);
              mouse.press ({ 150, 36 });
              mouse.drag ({ 190, 36 });
              c.strip.reset();
          },
          one },
        { "strip free drag, mouse-up lost",
          [] (Controls& c)
          {
              SyntheticMouse mouse (*c.strip);
              mouse.press ({ 40, 10 });
              mouse.drag ({ 80, 10 });
              // A press and release on the same spot follow the lost mouse-up. They must end the
              // first drag without leaving a second step.
              mouse.press ({ 40, 10 });
              mouse.release();
          },
          one },
        { "strip free drag, strip deleted",
          [] (Controls& c)
          {
              SyntheticMouse mouse (*c.strip);
              mouse.press ({ 40, 10 });
              mouse.drag ({ 80, 10 });
              c.strip.reset();
          },
          one },
        { "strip entry open, strip deleted",
          [] (Controls& c)
          {
              SyntheticMouse (*c.strip).click ({ 200, 10 });
              // The text is typed but never confirmed. Deleting the strip must discard it, so the
              // expected list of steps is empty.
              c.strip->getEditor()->setText ("150");
              c.strip.reset();
          },
          {} },
        { "strip entry open, then a drag",
          [] (Controls& c)
          {
              SyntheticMouse mouse (*c.strip);
              mouse.click ({ 200, 10 });
              mouse.press ({ 40, 10 });
              mouse.drag ({ 80, 10 });
              mouse.release ({ 80, 10 });
              // The drag has ended by now, and closing the entry must not add a step to the one
              // the drag made.
              c.strip->finishEditor (false);
          },
          one },
        { "toggle press, mouse-up lost",
          [] (Controls& c)
          {
              // The step is expected from the press alone, as no release is ever sent before the
              // strip goes.
              SyntheticMouse (*c.toggle).press ({ 280, 10 });
              c.toggle.reset();
          },
          { "Mute on" } },
        { "double-click, last mouse-up lost",
          [] (Controls& c)
          {
              SyntheticMouse mouse (*c.strip);
              mouse.click ({ 60, 10 });
              // The next press is sent as the second of a double-click, after a complete first
              // click at the same point. The press that follows the double-click stands for the
              // one arriving after a lost mouse-up.
              mouse.clicks = 2;
              mouse.press ({ 60, 10 });
              c.strip->mouseDoubleClick (mouse.at ({ 60, 10 }));
              mouse.press ({ 60, 10 });
          },
          one,
          160.0f },
        { "wheel, dial deleted",
          [] (Controls& c)
          {
              // A wheel turn has no release to end it, so its step must be closed even though the
              // dial is deleted at once.
              SyntheticMouse (*c.dial).wheel (0.0f, 1.0f);
              c.dial.reset();
          },
          one },
    };
    for (const auto& c : cases)
    {
        // A new model for each case keeps the recorded calls and the history steps of one gesture
        // out of the next one's counts.
        rev::ui::FakeModel fresh{ rev::ui::FakeModel::Backing::sceneAndHistory };
        // Set directly on the scene, before the controls exist, so it adds neither a recorded call
        // nor a step to what is compared below.
        fresh.scene()->setParam (0, StemRow::size, c.startSize);
        {
            Controls controls (fresh);
            c.gesture (controls);
            // Gives messages posted during the gesture 10 ms to arrive before the block ends and
            // destroys the remaining controls.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
        // A depth of 0 means that no step is still open.
        EXPECT_EQ (fresh.history()->depth(), 0) << c.name << "\n"
                                                << fresh.callsText();
        EXPECT_EQ (stepLabels (*fresh.history()), c.steps) << c.name << "\n"
                                                           << fresh.callsText();
        // Compares the calls the controls made, where the depth above shows the history's side.
        // Both counts may be zero, as when a gesture never starts a change.
        EXPECT_EQ (fresh.countCalls ("beginParamGesture"), fresh.countCalls ("endParamGesture")) << c.name << "\n"
                                                                                                 << fresh.callsText();
    }
}
} // namespace
