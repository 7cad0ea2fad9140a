/*
 * Checks how the editor picks its sizing mode, its size and its layout from the saved window
 * scale, the kind of host, the AAX view-size command and the rooms in CORVANE_HOST_ROOM. The saved
 * scale and the environment are shared by the whole process, so a test sets them before the step
 * that reads them: opening, resizing, a command or a tick. Closing a user-sized editor writes the
 * scale back, which is why the order of closing, setting and opening matters. Expected sizes
 * follow from the 1240 x 818 design size, with fractions cut off.
 */
#include "ui/editor/window/tests/EditorFixture.h"

#include "testing/ScopedEnvironmentVariable.h"

namespace rev::testing
{
namespace
{
using Layout = CorvaneEditor::Layout;
using Sizing = CorvaneEditor::SizingMode;
using Point = juce::Point<int>;

// Plays the AAX notice: the size travels in the editor's properties and the command only says that
// it is there, so both properties must be set before the command is handled.
void sendViewSize (CorvaneEditor& editor, double width, double height)
{
    editor.getProperties().set (CorvaneEditor::maxViewWidthProperty, width);
    editor.getProperties().set (CorvaneEditor::maxViewHeightProperty, height);
    editor.handleCommandMessage (CorvaneEditor::viewSizeCommand);
}

// JUCE's corner grip is a child component of the editor, so looking for one shows whether the user
// can drag the window.
bool hasCornerResizer (juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr)
            return true;
    return false;
}

TEST_F (EditorFixture, OpensAtTheSavedScaleWithinItsLimits)
{
    struct Case
    {
        double saved;
        int width, height;
    };
    // The scale is held between 0.75 and 1.6 and fractions are dropped: 818 x 1.2 = 981.6 gives
    // 981, a saved 3.0 becomes 1.6 and gives 1984 x 1308, and 0.5 becomes 0.75 and gives 930 x
    // 613.
    const Case cases[] = { { 1.0, 1240, 818 }, { 1.2, 1488, 981 }, { 3.0, 1984, 1308 }, { 0.5, 930, 613 } };
    for (const auto& c : cases)
    {
        editor.reset(); // closing writes its own scale
        setWindowScale (c.saved);
        auto& shown = open();
        SCOPED_TRACE (c.saved);
        EXPECT_EQ (shown.sizingMode(), Sizing::user);
        EXPECT_EQ (shown.getWidth(), c.width);
        EXPECT_EQ (shown.getHeight(), c.height);
        EXPECT_TRUE (shown.isResizable());
        ASSERT_NE (shown.getConstrainer(), nullptr);
        EXPECT_EQ (shown.getConstrainer()->getMinimumWidth(), 930);
        EXPECT_EQ (shown.getConstrainer()->getMaximumHeight(), 1308);
        EXPECT_NEAR (shown.getConstrainer()->getFixedAspectRatio(), 1240.0 / 818.0, 1e-12);
        EXPECT_TRUE (hasCornerResizer (shown));
    }
}

TEST_F (EditorFixture, AScaleMeasuredFromAWholeWidthReopensAtThatWidth)
{
    auto& shown = open();
    // Covers each whole width from the smallest to the largest scale. A float quotient times 1240
    // can land just under the whole number, and cutting that off would shrink the window by a
    // pixel at each reopening. One editor serves the whole loop because scaledDefaultSize reads
    // the saved scale at each call.
    for (int width = 930; width <= 1984; ++width)
    {
        setWindowScale (static_cast<float> (width) / 1240.0f);
        ASSERT_EQ (shown.scaledDefaultSize().x, width);
    }
}

TEST_F (EditorFixture, RemembersTheUsersScaleWhenItCloses)
{
    auto& shown = open();
    // 1488 / 1240 is 1.2 while 982 / 818 is slightly more, and the width's ratio is the one used.
    // The content keeps its design bounds and only its transform scales. Reopening works from the
    // scale and not from the old height, so 982 comes back as 981.
    shown.setSize (1488, 982);
    EXPECT_EQ (shown.content().getTransform().mat00, 1.2f);
    EXPECT_EQ (shown.content().getBounds(), juce::Rectangle<int> (0, 0, 1240, 818));
    editor.reset();
    EXPECT_NEAR (windowScale(), 1.2, 1e-6);
    EXPECT_EQ (open().getHeight(), 981);
}

TEST_F (EditorFixture, ChoosesHowItIsSizedFromTheHost)
{
    struct Case
    {
        const char* what;
        EditorHost host;
        const char* reaper;
        Sizing sizing;
    };
    EditorHost unbound;
    unbound.wrapper = juce::AudioProcessor::wrapperType_VST3;
    auto noView = araHost (juce::AudioProcessor::wrapperType_VST3);
    noView.hasAraEditorView = false;
    // Host sizing needs the ARA binding and an editor view together, and the standalone
    // application and REAPER stay user-sized even with both. REAPER is recognised by the text "1";
    // "yes" does not count.
    const Case cases[] = {
        { "not bound to ARA", unbound, nullptr, Sizing::user },
        { "bound without an editor view", noView, nullptr, Sizing::user },
        { "the standalone application", araHost (juce::AudioProcessor::wrapperType_Standalone), nullptr, Sizing::user },
        { "REAPER", araHost (juce::AudioProcessor::wrapperType_VST3), "1", Sizing::user },
        { "an ARA host", araHost (juce::AudioProcessor::wrapperType_VST3), nullptr, Sizing::araHost },
        { "another text is not REAPER", araHost (juce::AudioProcessor::wrapperType_VST3), "yes", Sizing::araHost },
        { "AAX", araHost (juce::AudioProcessor::wrapperType_AAX), nullptr, Sizing::aaxHost },
    };
    for (const auto& c : cases)
    {
        const ScopedEnvironmentVariable reaper ("CORVANE_HOST_IS_REAPER", c.reaper);
        SCOPED_TRACE (c.what);
        EXPECT_EQ (open (c.host).sizingMode(), c.sizing);
    }
}

TEST_F (EditorFixture, AnAraHostLaysTheContentOutForTheSizeItGives)
{
    struct Case
    {
        const char* what;
        const char* rooms;
        int width, height;
        Layout layout;
        float scale;
        juce::Rectangle<int> bounds;
        Point offset;
    };
    // A 2000 x 600 window has the ratio 3.33 and is a strip by shape. The room 2050 x 640 leaves
    // only 50 and 40 pixels, neither above 80, so it becomes a letterbox; 2100 leaves 100 and
    // keeps the strip. At 800 x 150, fitting 1772 units would need a scale of 0.45, so the scale
    // stops at 0.5 and the strip becomes 1600 x 300 units.
    const Case cases[] = {
        { "wide and low: strip", nullptr, 2000, 600, Layout::strip, 2000.0f / 1772.0f, { 0, 0, 1772, 532 }, {} },
        { "a room hardly bigger: letterbox", "10x10 2050x640", 2000, 600, Layout::letterbox, 1240.0f / 1240.0f * 0.0f, { 0, 0, 1240, 818 }, {} },
        { "a room with space to spare: strip", "10x10 2100x640", 2000, 600, Layout::strip, 2000.0f / 1772.0f, { 0, 0, 1772, 532 }, {} },
        { "letterbox fits the width", nullptr, 1000, 800, Layout::letterbox, 1000.0f / 1240.0f, { 0, 0, 1240, 818 }, { 0, 70 } },
        { "a very low strip scales no further than half", nullptr, 800, 150, Layout::strip, 0.5f, { 0, 0, 1600, 300 }, {} },
    };
    for (const auto& c : cases)
    {
        const ScopedEnvironmentVariable rooms ("CORVANE_HOST_ROOM", c.rooms);
        auto& shown = open (araHost (juce::AudioProcessor::wrapperType_VST3));
        EXPECT_FALSE (shown.getConstrainer()->getFixedAspectRatio() > 0.0);
        EXPECT_TRUE (shown.isResizable());
        shown.setSize (c.width, c.height);
        SCOPED_TRACE (c.what);
        EXPECT_EQ (shown.layout(), c.layout);
        EXPECT_EQ (shown.layoutSize(), Point (c.width, c.height));
        EXPECT_EQ (shown.content().isStripLayout(), c.layout == Layout::strip);
        EXPECT_EQ (shown.content().getBounds(), c.bounds);
        const auto t = shown.content().getTransform();
        // The letterbox row without an offset is the 2000 x 600 one. Its scale in the table is a
        // placeholder of 0, and the branch below works out the real values.
        if (c.layout == Layout::strip || c.offset != Point())
        {
            EXPECT_NEAR (t.mat00, c.scale, 1e-5f);
            EXPECT_EQ (Point (static_cast<int> (t.mat02), static_cast<int> (t.mat12)), c.offset);
        }
        else
        {
            // 2000 x 600 letterboxed: fw = min (2000, 909), fh = 600; centred horizontally.
            EXPECT_NEAR (t.mat00, 909.0f / 1240.0f, 1e-5f);
            EXPECT_EQ (Point (static_cast<int> (t.mat02), static_cast<int> (t.mat12)), Point ((2000 - 909) / 2, 0));
        }
        EXPECT_EQ (shown.lastNormalScale(), 0.0f) << "a host's size is never the user's scale";
    }
}

TEST_F (EditorFixture, AnAaxHostSizesTheEditorFromItsViewSizeOrItsRoom)
{
    {
        auto& shown = open (araHost (juce::AudioProcessor::wrapperType_AAX));
        EXPECT_EQ (shown.layout(), Layout::normal);
        EXPECT_EQ (shown.getWidth(), 1240);
        // 3000 x 1000 has the ratio 3, at or above 2.4, so the editor takes the whole view as a
        // strip. The constrainer must give up its fixed ratio and narrow limits, or it would
        // refuse such a size.
        sendViewSize (shown, 3000.0, 1000.0);
        EXPECT_EQ (shown.maxViewSize(), juce::Point<double> (3000.0, 1000.0));
        EXPECT_EQ (shown.layout(), Layout::strip);
        EXPECT_EQ (shown.getWidth(), 3000);
        EXPECT_EQ (shown.getHeight(), 1000);
        EXPECT_FALSE (shown.isResizable()) << "the AAX host sizes it";
        EXPECT_EQ (shown.getConstrainer()->getMinimumWidth(), 320);
        EXPECT_EQ (shown.getConstrainer()->getMaximumWidth(), 16384);
        EXPECT_EQ (shown.getConstrainer()->getFixedAspectRatio(), 0.0);
        EXPECT_FALSE (hasCornerResizer (shown));

        // At a ratio of 1.5 the editor returns to its own default width instead of filling the
        // 1500 pixels, and the user's corner and the fixed ratio come back.
        sendViewSize (shown, 1500.0, 1000.0);
        EXPECT_EQ (shown.layout(), Layout::normal) << "not a strip shape";
        EXPECT_EQ (shown.getWidth(), 1240);
        EXPECT_TRUE (shown.isResizable());
        EXPECT_NEAR (shown.getConstrainer()->getFixedAspectRatio(), 1240.0 / 818.0, 1e-12);
        EXPECT_TRUE (hasCornerResizer (shown));
    }
    {
        // A known room outranks the view size: the view alone would give a strip, but 1400 x 900
        // has the ratio 1.56, so the content is letterboxed into the room.
        const ScopedEnvironmentVariable rooms ("CORVANE_HOST_ROOM", "1400x900");
        auto& shown = open (araHost (juce::AudioProcessor::wrapperType_AAX));
        sendViewSize (shown, 3000.0, 1000.0);
        EXPECT_EQ (shown.layout(), Layout::letterbox);
        EXPECT_EQ (shown.layoutSize(), Point (1400, 900));
        EXPECT_EQ (shown.getWidth(), 1400);
        EXPECT_EQ (shown.getHeight(), 900);
    }
}

TEST_F (EditorFixture, TheViewSizeCommandWithoutAWidthKeepsTheSizeItHad)
{
    auto& shown = open (araHost (juce::AudioProcessor::wrapperType_AAX));
    sendViewSize (shown, 3000.0, 1000.0);
    // Without the width property the command keeps the last view size and does not fall back to
    // unknown. The next number up is another command and leaves the layout alone.
    shown.getProperties().clear();
    shown.handleCommandMessage (CorvaneEditor::viewSizeCommand);
    EXPECT_EQ (shown.maxViewSize(), juce::Point<double> (3000.0, 1000.0));
    shown.handleCommandMessage (CorvaneEditor::viewSizeCommand + 1);
    EXPECT_EQ (shown.layout(), Layout::strip);
}

TEST_F (EditorFixture, FollowsTheHostRoomsOnItsTimer)
{
    auto& shown = open (araHost (juce::AudioProcessor::wrapperType_AAX));
    shown.tick();
    EXPECT_EQ (shown.layout(), Layout::normal);
    // The variable changes while the editor is open and nothing announces it, so only the tick's
    // comparison of rooms can notice it.
    const ScopedEnvironmentVariable rooms ("CORVANE_HOST_ROOM", "1400x900");
    shown.tick();
    EXPECT_EQ (shown.layout(), Layout::letterbox);
    EXPECT_EQ (shown.getWidth(), 1400);
}

TEST_F (EditorFixture, ReadsTheHostRooms)
{
    struct Case
    {
        const char* text;
        bool read;
        Point first, second;
    };
    // Rooms are split at spaces and sides at the first x. A side without a number reads as 0,
    // signs are accepted and letters after the digits are ignored, so "12px9y" gives 12 and 9. A
    // leading space makes an empty first room of 0 x 0, while an absent second room is -1, -1.
    const Case cases[] = {
        { "", false, { -1, -1 }, { -1, -1 } },
        { "1400x900", true, { 1400, 900 }, { -1, -1 } },
        { "10x10 2050x640", true, { 10, 10 }, { 2050, 640 } },
        { " 2050x640", true, { 0, 0 }, { 2050, 640 } },
        { "800", true, { 800, 0 }, { -1, -1 } },
        { "-5x+7 abcxq", true, { -5, 7 }, { 0, 0 } },
        { "12px9y", true, { 12, 9 }, { -1, -1 } },
    };
    for (const auto& c : cases)
    {
        // Both points start at 0, 0, so the expected -1 values show that the parse writes its
        // outputs even when it returns false.
        Point first, second;
        SCOPED_TRACE (c.text);
        EXPECT_EQ (CorvaneEditor::parseHostRooms (c.text, first, second), c.read);
        EXPECT_EQ (first, c.first);
        EXPECT_EQ (second, c.second);
    }
    // A ratio of exactly 2.4 still counts as a strip. For the room, more than 80 spare pixels in
    // one direction are enough: 681 - 600 = 81 passes although the width has none to spare.
    EXPECT_TRUE (ui::isStripShape ({ 240, 100 }));
    EXPECT_FALSE (ui::isStripShape ({ 239, 100 }));
    EXPECT_FALSE (ui::isStripShapeInRoom ({ 2000, 600 }, { 2050, 640 }));
    EXPECT_TRUE (ui::isStripShapeInRoom ({ 2000, 600 }, { 2000, 681 }));
}

TEST_F (EditorFixture, PaintsTheHeaderBandBesideALetterboxedContent)
{
    auto& shown = open (araHost (juce::AudioProcessor::wrapperType_VST3));
    shown.setSize (2000, 600);
    const ScopedEnvironmentVariable rooms ("CORVANE_HOST_ROOM", "10x10 2050x640");
    // The room became known after the first resize. JUCE calls resized() only when the size really
    // changes, so one more pixel of height makes the editor lay out again.
    shown.setSize (2000, 601);
    ASSERT_EQ (shown.layout(), Layout::letterbox);
    juce::Image image (juce::Image::ARGB, 2000, 601, true);
    {
        // The scope ends the Graphics object before the pixels are read. Calling paint directly
        // draws the editor alone, without its children.
        juce::Graphics g (image);
        shown.paint (g);
    }
    // The content is 911 pixels wide and starts at x = 544, so column 10 lies beside it. With a
    // scale of about 0.735 the first sample is at y = 65, and the second, at y = 300, must show
    // the other background colour.
    const auto unit = shown.content().getTransform().mat11;
    const auto bandY = static_cast<int> (62.0f * unit + 20.0f);
    EXPECT_EQ (image.getPixelAt (10, bandY).getARGB(), 0xff1c1b18u);
    EXPECT_EQ (image.getPixelAt (10, 300).getARGB(), 0xff151412u);
}
} // namespace
} // namespace rev::testing
