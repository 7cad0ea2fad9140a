/*
 * Checks that clicks, drags and keys sent through the X server arrive in a JUCE window at the
 * expected local positions. The target component records what it receives, and the test pumps the
 * message loop after each input until the record shows it, since events are delivered only while
 * the loop runs.
 */
#include "testing/DesktopInput.h"
#include "testing/TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
struct Target : juce::Component
{
    void mouseDown (const juce::MouseEvent& e) override { downs.push_back (e.getPosition()); }
    void mouseDrag (const juce::MouseEvent& e) override { last = e.getPosition(); }
    bool keyPressed (const juce::KeyPress& k) override
    {
        keys.push_back (k);
        return true;
    }
    std::vector<juce::Point<int>> downs;
    juce::Point<int> last;
    std::vector<juce::KeyPress> keys;
};
} // namespace

// The end-to-end tests rely on this: real X input lands where a person's would.
TEST (DesktopInput, ClicksDragsAndKeysReachAJuceWindow)
{
    rev::testing::DesktopInput input;
    if (!input.isOpen())
        GTEST_SKIP() << "needs a display with XTEST (tools/test.sh runs the tests under Xvfb)";
    Target target;
    // Without this, grabKeyboardFocus() below would have no effect and the key would not arrive.
    target.setWantsKeyboardFocus (true);
    target.setBounds (50, 60, 300, 200);
    target.setName ("desktop input probe");
    target.setVisible (true);
    target.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    ASSERT_TRUE (rev::testing::pumpUntil ([&]
                                          { return input.findWindow ("desktop input probe").has_value(); }));
    const auto box = *input.findWindow ("desktop input probe");
    EXPECT_EQ (box.width, 300);

    input.click (box.x + 20, box.y + 30);
    ASSERT_TRUE (rev::testing::pumpUntil ([&]
                                          { return !target.downs.empty(); }));
    // The title bar is not part of the found box, so an offset of (20, 30) from its corner is the
    // same point inside the component.
    EXPECT_EQ (target.downs.front(), juce::Point<int> (20, 30));

    input.drag (box.x + 10, box.y + 10, box.x + 110, box.y + 60);
    // Drag events may come in several steps, so this waits for the last one, at (110, 60).
    EXPECT_TRUE (rev::testing::pumpUntil ([&]
                                          { return target.last == juce::Point<int> (110, 60); },
                                          5000))
        << target.last.toString();
    target.grabKeyboardFocus();
    input.key ("z", true);
    EXPECT_TRUE (rev::testing::pumpUntil ([&]
                                          { return !target.keys.empty(); },
                                          5000));
    ASSERT_EQ (target.keys.size(), 1u);
    // A text character of 0 matches any in JUCE's comparison, so only the key code and Ctrl count.
    EXPECT_TRUE (target.keys[0] == juce::KeyPress ('z', juce::ModifierKeys::ctrlModifier, 0)) << target.keys[0].getTextDescription();
}
