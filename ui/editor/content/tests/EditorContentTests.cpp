/*
 * Checks the editor content by itself, on a fake model and in design units, with no editor around
 * it to scale it. The tests get their content from the fixture's make, which sets the model's
 * values first because the content reads its workflow once, at construction. A test then sizes the
 * content or switches the strip layout and compares bounds, visibility, stacking order or a
 * painted pixel with fixed numbers.
 */
#include "ui/editor/content/EditorContent.h"

#include "ui/editor/content/ContentPanels.h"
#include "ui/panels/header/Header.h"
#include "ui/panels/header/ModeSwitch.h"
#include "ui/panels/room/SpacePanel.h"
#include "ui/shell/look/LookAndFeel.h"
#include "ui/shell/testing/FakeModel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rev::ui
{
namespace
{
using Rect = juce::Rectangle<int>;

// Members are destroyed from the last to the first, so the content goes before the model it refers
// to, and the look outlives both.
struct ContentFixture : ::testing::Test
{
    LookAndFeel look;
    FakeModel model{ FakeModel::Backing::sceneAndHistory };
    std::unique_ptr<EditorContent> content;

    ContentFixture() { juce::LookAndFeel::setDefaultLookAndFeel (&look); }
    ~ContentFixture() override
    {
        // The content goes while the look is still the default and alive. The default is cleared
        // next, before the look member itself is destroyed.
        content.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    // Replaces the content of an earlier call, so a reference from that call must not be used
    // afterwards. Both values have to be in the model before the content is built.
    EditorContent& make (bool applicationWorkflow, bool hasTransport = false)
    {
        model.values.usesProcessPanel = applicationWorkflow;
        model.values.hasTransport = hasTransport;
        content = std::make_unique<EditorContent> (model);
        return *content;
    }
};

TEST_F (ContentFixture, LaysOutTheDesignSizeInTheNormalLayout)
{
    struct Case
    {
        const char* what;
        bool applicationWorkflow;
        Rect room;
    };
    // The rows add up to the design height: header 62 and timeline 176 end at 238, which leaves
    // 818 - 238 = 580. The parts list takes 352 of the width and leaves 1240 - 352 = 888 for the
    // room panel.
    const Case cases[] = {
        { "with the parts list", true, { 352, 238, 888, 580 } },
        { "without it the room panel takes the row", false, { 0, 238, 1240, 580 } },
    };
    for (const auto& c : cases)
    {
        auto& shown = make (c.applicationWorkflow);
        shown.setSize (1240, 818);
        SCOPED_TRACE (c.what);
        EXPECT_EQ (shown.header().getBounds(), Rect (0, 0, 1240, 62));
        EXPECT_EQ (shown.settingsPage().getBounds(), Rect (0, 62, 1240, 756));
        EXPECT_EQ (shown.timeline().getBounds(), Rect (0, 62, 1240, 176));
        EXPECT_EQ (shown.roomBrowser().getBounds(), Rect (0, 238, 1240, 580));
        EXPECT_EQ (shown.roomPanel().getBounds(), c.room);
        EXPECT_EQ (shown.exportPanel().getBounds(), Rect (0, 0, 1240, 818));
        EXPECT_EQ (shown.processPanel().getBounds(), Rect (0, 0, 1240, 818));
        EXPECT_EQ (shown.partsList().isVisible(), c.applicationWorkflow);
        if (c.applicationWorkflow)
        {
            EXPECT_EQ (shown.partsList().getBounds(), Rect (0, 238, 352, 580));
        }
    }
}

TEST_F (ContentFixture, GivesAShortContentToTheHeaderThenTheTimeline)
{
    struct Case
    {
        int height;
        Rect header, timeline, room;
    };
    // Height is handed out from the top. At 150 the header keeps its 62, the timeline gets the
    // remaining 88 and the room panel starts at 150 with no height. At 40 even the header is cut.
    const Case cases[] = {
        { 40, { 0, 0, 1240, 40 }, { 0, 40, 1240, 0 }, { 352, 40, 888, 0 } },
        { 62, { 0, 0, 1240, 62 }, { 0, 62, 1240, 0 }, { 352, 62, 888, 0 } },
        { 150, { 0, 0, 1240, 62 }, { 0, 62, 1240, 88 }, { 352, 150, 888, 0 } },
    };
    auto& shown = make (true);
    for (const auto& c : cases)
    {
        shown.setSize (1240, c.height);
        SCOPED_TRACE (c.height);
        EXPECT_EQ (shown.header().getBounds(), c.header);
        EXPECT_EQ (shown.timeline().getBounds(), c.timeline);
        EXPECT_EQ (shown.roomPanel().getBounds(), c.room);
    }
}

TEST_F (ContentFixture, LaysTheStripLayoutOutInTwoColumns)
{
    struct Case
    {
        int width, height, left;
    };
    // The room panel gets what the left column leaves: 1772 - 420 = 1352, 2400 - 901 = 1499, and
    // nothing at a width of 300.
    const Case cases[] = {
        { 1772, 532, 420 },
        { 2400, 600, 901 },
        { 300, 200, 300 }, // never wider than the content itself
    };
    auto& shown = make (true);
    shown.setStripLayout (true);
    for (const auto& c : cases)
    {
        shown.setSize (c.width, c.height);
        SCOPED_TRACE (c.width);
        EXPECT_EQ (shown.header().getBounds(), Rect (0, 0, c.width, 52));
        EXPECT_EQ (shown.timeline().getBounds(), Rect (0, 52, c.left, c.height - 52));
        EXPECT_EQ (shown.roomPanel().getBounds(), Rect (c.left, 52, c.width - c.left, c.height - 52));
        // Here the browser covers only the room panel, so the timeline stays in view; in the
        // normal layout it spans the whole width below the timeline.
        EXPECT_EQ (shown.roomBrowser().getBounds(), shown.roomPanel().getBounds());
        EXPECT_EQ (shown.settingsPage().getBounds(), Rect (0, 52, c.width, c.height - 52));
        EXPECT_EQ (shown.processPanel().getBounds(), Rect (0, 0, c.width, c.height));
    }
}

TEST_F (ContentFixture, TheStripLayoutCompactsThePanelsAndHidesThePartsList)
{
    auto& shown = make (true);
    shown.setSize (1772, 532);
    shown.setStripLayout (true);
    EXPECT_FALSE (shown.partsList().isVisible());
    EXPECT_EQ (shown.timeline().topHeight(), 30);
    // Reads the three panels afresh at each call. The casts are to references, so a panel of
    // another type throws and fails the test instead of passing unnoticed.
    const auto compacts = [&shown]
    {
        return std::array<bool, 3>{ dynamic_cast<Header&> (shown.header()).isCompact(), dynamic_cast<SpacePanel&> (shown.roomPanel()).isCompact(),
                                    dynamic_cast<ModeSwitch&> (shown.modeSwitch()).isCompact() };
    };
    EXPECT_EQ (compacts(), (std::array<bool, 3>{ true, true, true }));

    shown.setStripLayout (false);
    EXPECT_TRUE (shown.partsList().isVisible());
    EXPECT_EQ (shown.timeline().topHeight(), 36);
    EXPECT_EQ (compacts(), (std::array<bool, 3>{ false, false, false }));

    // This destroys the content that shown refers to. Going into the strip layout and back checks
    // that the return does not reveal a list that was not wanted to begin with.
    auto& plugin = make (false);
    plugin.setStripLayout (true);
    plugin.setStripLayout (false);
    EXPECT_FALSE (plugin.partsList().isVisible()) << "outside the application workflow the list never shows";
}

TEST_F (ContentFixture, ShowsTheModeSwitchOnlyWithoutATransportLeftOfTheBrand)
{
    auto& plugin = make (false, false);
    plugin.setSize (1240, 818);
    const auto brand = headerBrandBounds (plugin.header());
    EXPECT_TRUE (plugin.modeSwitch().isVisible());
    // The switch ends 15 units left of the brand, since 204 - 189 = 15. With a brand starting at
    // 1100.6, the floor gives 1100, so the switch would run from 896 to 1085.
    EXPECT_EQ (plugin.modeSwitch().getBounds(), Rect (static_cast<int> (std::floor (brand.getX())) - 204, 0, 189, 76));
    EXPECT_NEAR (brand.getRight(), 1240.0f - 24.0f, 0.01f);

    auto& standalone = make (true, true);
    EXPECT_FALSE (standalone.modeSwitch().isVisible());
}

TEST_F (ContentFixture, StacksTheOverlaysAboveTheViewsAndStartsWithTheSettingsPageHidden)
{
    auto& shown = make (true);
    EXPECT_FALSE (shown.settingsPage().isVisible());
    // JUCE draws children in index order, so a higher index lies further in front.
    const auto index = [&shown] (juce::Component& child)
    { return shown.getIndexOfChildComponent (&child); };
    EXPECT_LT (index (shown.header()), index (shown.timeline()));
    EXPECT_LT (index (shown.roomPanel()), index (shown.modeSwitch()));
    EXPECT_LT (index (shown.modeSwitch()), index (shown.roomBrowser()));
    EXPECT_LT (index (shown.roomBrowser()), index (shown.exportPanel()));
    EXPECT_LT (index (shown.processPanel()), index (shown.settingsPage()));
    EXPECT_EQ (index (shown.settingsPage()), shown.getNumChildComponents() - 1);
}

TEST_F (ContentFixture, PaintsItsBackground)
{
    auto& shown = make (false);
    shown.setSize (1240, 818);
    // Its own paint, under the panels that cover most of it.
    juce::Image image (juce::Image::ARGB, 1240, 818, true);
    juce::Graphics g (image);
    shown.paint (g);
    // The image starts out fully transparent, so an opaque pixel here can only come from the paint
    // call above.
    EXPECT_EQ (image.getPixelAt (0, 800).getARGB(), 0xff151412u);
}
} // namespace
} // namespace rev::ui
