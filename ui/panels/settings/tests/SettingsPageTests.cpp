/*
 * Checks the settings page's layout, its switches, its handling of Escape and its text helpers
 * without touching cached audio. Each test fills in the fake model first and then builds its own
 * page, because the cards depend on the model at construction. Layout is checked through card
 * bounds, the viewport and a snapshot's pixels; controls are checked by calling their callbacks
 * and reading the calls the fake model recorded.
 */
#include "core/settings/EditorSettings.h"
#include "ui/panels/settings/SettingsPage.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/LookAndFeel.h"
#include "ui/shell/testing/FakeModel.h"

#include <gtest/gtest.h>

namespace rev::ui
{
namespace
{
struct PageFixture : ::testing::Test
{
    PageFixture()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&laf);
        model.values.hasTrack = true;
    }
    // Clears the default look before `laf` is destroyed, so that no later component uses a dead
    // object.
    ~PageFixture() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    LookAndFeel laf;
    FakeModel model;
};

using SettingsPageGrid = PageFixture;
using SettingsPageControls = PageFixture;
} // namespace

TEST_F (SettingsPageGrid, CardsTakeTheirColumnsAndPlacesAtEachBreakPoint)
{
    SettingsPage page (model);
    // Cards in order: Reverb removal, Rooms, Output (column 0; 110 high) and Cache (column 1; 234 high).
    struct Case
    {
        int width;
        int cardWidth;
        std::array<juce::Point<int>, 4> tops;
        int canvasHeight;
    };
    // The widths sit on both sides of each break point. One column: 320 less two margins of 24
    // gives 272, and at 899 the card stops at 620 and is centred, (899 - 620) / 2 = 139 rounded
    // down. Two columns at 900: (900 - 48 - 20) / 2 = 416, the second starting at 24 + 416 + 20 =
    // 460. Three at 1960: 3 * 620 + 2 * 20 = 1900, which leaves 30 on each side.
    const Case cases[] = {
        { 200, 272, { { { 24, 16 }, { 24, 142 }, { 24, 268 }, { 24, 394 } } }, 652 },     // laid out 320 wide
        { 899, 620, { { { 139, 16 }, { 139, 142 }, { 139, 268 }, { 139, 394 } } }, 652 }, // one column
        { 900, 416, { { { 24, 16 }, { 24, 142 }, { 24, 268 }, { 460, 16 } } }, 402 },     // two
        { 1959, 620, { { { 349, 16 }, { 349, 142 }, { 349, 268 }, { 989, 16 } } }, 402 },
        { 1960, 620, { { { 30, 16 }, { 670, 16 }, { 1310, 16 }, { 30, 142 } } }, 400 }, // three: the shortest column
    };
    for (const auto& c : cases)
    {
        page.layoutCards (c.width);
        ASSERT_EQ (page.getCards().size(), 4u);
        for (size_t i = 0; i < 4; ++i)
        {
            // Cards stack with gaps of 16, so the second top is 16 + 110 + 16 = 142. The canvas
            // ends 24 below the lowest card: 394 + 234 + 24 = 652 in one column, 268 + 110 + 24 =
            // 402 in two.
            const auto& b = page.getCards()[i].bounds;
            EXPECT_EQ (b.getPosition(), c.tops[i]) << "width " << c.width << ", card " << i;
            EXPECT_EQ (b.getWidth(), c.cardWidth) << "width " << c.width;
        }
        // The canvas never gets narrower than 320, so a narrower width still gets the full layout.
        EXPECT_EQ (page.getCanvas().getWidth(), std::max (c.width, 320));
        EXPECT_EQ (page.getCanvas().getHeight(), c.canvasHeight) << "width " << c.width;
    }

    // Controls right to left from 18 inside the card, and a hidden "Clear all..." keeps its place.
    page.layoutCards (900);
    EXPECT_EQ (page.clearAllButton.getRight(), 460 + 416 - 18);
    EXPECT_EQ (page.clearAllButton.getWidth(), page.clearAllButton.idealWidth() + 8);
    EXPECT_EQ (page.changeButton.getRight(), 858);
    EXPECT_EQ (page.showButton.getRight(), page.changeButton.getX() - 8);
    // The switch's right edge is 18 inside the first card, which starts at 24 and is 416 wide; its
    // left edge is therefore at 154 and its top at 68.
    EXPECT_EQ (page.removalSwitch.getBounds(), juce::Rectangle<int> (24 + 416 - 18 - 268, 16 + 40 + 12, 268, 28));
    EXPECT_EQ (page.limiterSwitch.getWidth(), 140);
    // The page hides this button while everything is moving to the Trash, and a layout during that
    // time must not shift it.
    page.clearAllButton.setVisible (false);
    page.layoutCards (900);
    EXPECT_EQ (page.clearAllButton.getRight(), 858);
}

TEST_F (SettingsPageGrid, TheStandaloneHasNoRemovalCardAndNoTrackRow)
{
    model.values.usesProcessPanel = true;
    model.values.hasTrack = false;
    SettingsPage page (model);
    // Without the removal card the order is Rooms, Output, Cache, so index 2 is the cache card;
    // its second row is the one for all audio.
    ASSERT_EQ (page.getCards().size(), 3u);
    EXPECT_EQ (page.getCards()[0].title, "Rooms");
    EXPECT_EQ (page.getCards()[2].rows.size(), 2u);
    EXPECT_EQ (page.getCards()[2].rows[1].label, "All Corvane audio");
}

TEST_F (SettingsPageGrid, ABelow420HighPageUsesTheCompactHeaderWithoutFooter)
{
    SettingsPage page (model);
    // At 419 the viewport takes all below the header of 44: 419 - 44 = 375. At 420 the header is
    // 56 and a footer of 34 appears: 420 - 56 - 34 = 330.
    for (const auto& [height, viewportTop, viewportHeight] : { std::tuple{ 419, 44, 375 }, std::tuple{ 420, 56, 330 } })
    {
        page.setBounds (0, 0, 1240, height);
        EXPECT_EQ (page.getViewport().getY(), viewportTop) << height;
        EXPECT_EQ (page.getViewport().getHeight(), viewportHeight) << height;
    }
    page.setBounds (0, 0, 1240, 818);
    const auto image = page.createComponentSnapshot (page.getLocalBounds(), false, 1.0f);
    // At scale 1 image pixels match page coordinates. Row 55 is the last of the 56-high header and
    // row 784 the first of the footer; each is compared with a row a few pixels above it.
    EXPECT_NE (image.getPixelAt (600, 55), image.getPixelAt (600, 50)) << "the rule under the header";
    EXPECT_NE (image.getPixelAt (600, 818 - 34), image.getPixelAt (600, 818 - 40)) << "the rule over the footer";
}

TEST_F (SettingsPageControls, SwitchesFollowTheModelAndSettingsAndWriteThemBack)
{
    model.values.mode = 0;
    model.values.strength = 3;
    // X-High, item 3, is chosen but not available live, so the switch must show it as selected and
    // disabled at once.
    model.values.liveHasXHigh = false;
    model.values.limiterOn = false;
    setKeepsReverbSettings (true);
    SettingsPage page (model);
    page.tick();
    EXPECT_EQ (page.removalSwitch.getSelected(), 3);
    EXPECT_FALSE (page.removalSwitch.isItemEnabled (3));
    EXPECT_EQ (page.roomsSwitch.getSelected(), 1);
    EXPECT_EQ (page.limiterSwitch.getSelected(), 1);
    EXPECT_TRUE (page.getCards()[0].rows[0].detailProvider().endsWith ("In Live, X-High plays as High."));
    // The timer refreshes the switches four times a second, so setting them from the model must
    // not write back to it.
    EXPECT_EQ (model.callsText(), "") << "a refresh calls no change action";

    model.values.mode = 1;
    page.tick();
    EXPECT_TRUE (page.removalSwitch.isItemEnabled (3));
    EXPECT_TRUE (page.getCards()[0].rows[0].detailProvider().endsWith ("Changes take effect when you process again."));

    // Callbacks receive the item's index: 0 is "Reset" for rooms and "On" for the limiter, hence
    // the recorded "setLimiterOn 1", while the removal index is passed on unchanged.
    page.roomsSwitch.onChange (0);
    EXPECT_FALSE (keepsReverbSettings());
    page.limiterSwitch.onChange (0);
    page.removalSwitch.onChange (1);
    EXPECT_EQ (model.countCalls ("setLimiterOn 1"), 1) << model.callsText();
    EXPECT_EQ (model.countCalls ("setStrength 1"), 1) << model.callsText();
}

TEST_F (SettingsPageControls, EscapeClosesTheConfirmationFirstAndThenThePage)
{
    SettingsPage page (model);
    page.setBounds (0, 0, 1240, 818);
    int closed = 0;
    page.onClose = [&closed]
    { ++closed; };
    page.setVisible (true);
    // Calling onClick directly opens the question without a measurement, although the button is
    // enabled only once the cache is known to hold something.
    page.clearAllButton.onClick();
    EXPECT_EQ (page.getConfirmKind(), 2);
    const juce::KeyPress escape (juce::KeyPress::escapeKey);
    EXPECT_TRUE (page.keyPressed (escape));
    EXPECT_EQ (page.getConfirmKind(), 0);
    EXPECT_TRUE (page.isVisible());
    // Escape with Shift is not taken: the page returns false and stays open, which the next press
    // relies on.
    EXPECT_FALSE (page.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (page.keyPressed (escape));
    EXPECT_FALSE (page.isVisible());
    // Closing only the confirmation did not call onClose; the one call comes from closing the
    // page.
    EXPECT_EQ (closed, 1);
}

TEST (SettingsPageTexts, SizesAndShortenedPathsReadAsTheRowsShowThem)
{
    // 1073217536 bytes is 1023.5 MB and stays in MB, one half step under the change to GB. The
    // last two are 1.5 and 2.5 MB, and both read "2 MB" because halves round to the even number.
    const std::pair<juce::int64, const char*> sizes[] = {
        { -1, "?" },
        { 0, "0 MB" },
        { 1073741824, "1.0 GB" },
        { 1073217536, "1024 MB" },
        { 1572864, "2 MB" },
        { 2621440, "2 MB" },
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ (SettingsPage::sizeText (bytes), text) << bytes;

    const auto detail = font (archivoRegular, 11.5f, 0.01f);
    const juce::String path = "/home/someone/Music/Projects/Corvane analyses/Cache";
    const auto shortened = SettingsPage::shortenedInMiddle (path, detail, 150.0f);
    ASSERT_TRUE (shortened.containsChar (0x2026));
    // What stands before the ellipsis must open the path and what follows must end it, so
    // characters are lost only in the middle.
    EXPECT_TRUE (path.startsWith (shortened.upToFirstOccurrenceOf (juce::String::charToString (0x2026), false, false)));
    EXPECT_TRUE (path.endsWith (shortened.fromFirstOccurrenceOf (juce::String::charToString (0x2026), false, false)));
    // No text fits a width of 1, so shortening runs down to its limit instead of going on to
    // nothing.
    EXPECT_EQ (SettingsPage::shortenedInMiddle (path, detail, 1.0f).length(), 9) << "8 characters and the ellipsis";
    EXPECT_EQ (SettingsPage::shortenedInMiddle ("short", detail, 1000.0f), "short");
}
} // namespace rev::ui
