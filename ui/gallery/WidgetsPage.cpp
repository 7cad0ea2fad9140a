/*
 * Builds a board of the small shell widgets, one cell for a state, in four groups added in turn. A
 * state is brought about in two ways: the segmented controls and tab bars get a synthetic mouse
 * move for their hover, while the buttons are wrapped in ForcedButton, which is given over and
 * down, and take their toggle and enabled states through their own setters. Nothing here touches
 * the gallery's shared context.
 */
#include "ui/gallery/GalleryPage.h"

#include "ui/shell/look/Palette.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/shell/widgets/IconButton.h"
#include "ui/shell/widgets/Pill.h"
#include "ui/shell/widgets/Segmented.h"
#include "ui/shell/widgets/TabBar.h"
#include "ui/shell/widgets/UpdateNotice.h"

namespace rev::ui::gallery
{
namespace
{
void addSegmented (Board& board)
{
    board.heading ("Segmented");
    const juce::StringArray strengths{ "Low", "Medium", "High", "Extra high" };

    board.add (std::make_unique<Segmented> (strengths), 320, 30, "selected 0");
    auto& hovered = board.add (std::make_unique<Segmented> (strengths), 320, 30, "hover on 2");
    // With four equal items in 320, item 2 spans 160 to 240, so x = 200 is its middle.
    testing::SyntheticMouse (hovered).move ({ 200, 15 });
    auto& disabled = board.add (std::make_unique<Segmented> (strengths), 320, 30, "item 3 disabled");
    disabled.setItemEnabled (3, false, "Needs the extra-high model");
    disabled.setSelected (1);

    auto& dots = board.add (std::make_unique<Segmented> (juce::StringArray{ "Vocals", "Drums", "Bass" }), 320, 30, "dots");
    dots.setItemColours ({ juce::Colour (Palette::accent), juce::Colour (Palette::cool), juce::Colour (Palette::warm) });
    auto& subtitles = board.add (std::make_unique<Segmented> (juce::StringArray{ "Live", "Studio" }), 320, 52, "subtitles");
    subtitles.subtitles = { "Real time", "Best quality" };
    subtitles.setSelected (1);
    auto& bars = board.add (std::make_unique<Segmented> (juce::StringArray{ "Room", "Part" }), 320, 34, "colour bars");
    bars.barColours = { juce::Colour (Palette::accent), juce::Colour (Palette::textBright) };
    // An empty list shows the control with nothing to select.
    board.add (std::make_unique<Segmented> (juce::StringArray{}), 160, 30, "no items");
}

void addTabs (Board& board)
{
    board.heading ("TabBar");
    const juce::StringArray tabs{ "Room", "EQ", "Transients" };
    board.add (std::make_unique<TabBar> (tabs), 320, 30, "selected 0");
    auto& hovered = board.add (std::make_unique<TabBar> (tabs), 320, 30, "hover on 1, mark on 2");
    // Asks the bar where tab 1 lies, so the hover lands on it whatever widths the bar gives its
    // tabs.
    testing::SyntheticMouse (hovered).move ({ static_cast<float> (hovered.tabBounds (1).getCentreX()), 15.0f });
    hovered.setTabFlag (2, true);
    auto& chevrons = board.add (std::make_unique<TabBar> (tabs), 320, 30, "chevrons");
    chevrons.chevrons = true;
    chevrons.setSelected (1);
}

void addPills (Board& board)
{
    // The index here is also the style number handed to Pill, so the order must match Pill's
    // styles, and the loop below must run for as many entries as there are names.
    const char* styles[] = { "primary", "secondary", "quiet", "danger" };
    struct State
    {
        const char* name;
        bool over, down, on, enabled;
    };
    // The names follow the style name in the caption, hence the leading spaces: "primary" + "
    // hover". The pressed state has over set too, as a pointer that presses a button is also over
    // it.
    const State states[] = {
        { "", false, false, false, true },
        { " hover", true, false, false, true },
        { " down", true, true, false, true },
        { " on", false, false, true, true },
        { " disabled", false, false, false, false },
    };
    for (int style = 0; style < 4; ++style)
    {
        board.heading (juce::String ("Pill ") + styles[style]);
        for (const auto& state : states)
        {
            auto& pill = board.add (std::make_unique<ForcedButton<Pill>> (state.over, state.down, "Export", style), 110, 30,
                                    juce::String (styles[style]) + state.name);
            // Toggled without notification, so that no click or state handler runs.
            pill.button.setToggleState (state.on, juce::dontSendNotification);
            pill.button.setEnabled (state.enabled);
        }
        board.add (std::make_unique<ForcedButton<Pill>> (false, false, "Reset", style, 3), 110, 30, "icon before");
        board.add (std::make_unique<ForcedButton<Pill>> (false, false, "Presets", style, 14, true), 110, 30, "icon after");
    }
}

void addIconButtons (Board& board)
{
    board.heading ("IconButton and UpdateNotice");
    struct State
    {
        const char* name;
        bool over, down, on, outline, enabled;
    };
    // One row sets outline, next to a plain "on" row to compare it with.
    const State states[] = {
        { "off", false, false, false, false, true },
        { "hover", true, false, false, false, true },
        { "down", true, true, false, false, true },
        { "on", false, false, true, false, true },
        { "on, outlined", false, false, true, true, true },
        { "disabled", false, false, false, false, false },
    };
    for (const auto& state : states)
    {
        auto& button = board.add (std::make_unique<ForcedButton<IconButton>> (state.over, state.down, 13, "Settings"), 32, 32, state.name);
        button.button.setToggleState (state.on, juce::dontSendNotification);
        button.button.outlineWhenOn = state.outline;
        button.button.setEnabled (state.enabled);
    }
    const char* noticeStates[] = { "notice", "notice hover", "notice down" };
    for (int i = 0; i < 3; ++i)
    {
        // The index unrolls the states: 0 gives neither flag, 1 gives over, 2 gives over and down.
        auto& notice = board.add (std::make_unique<ForcedButton<UpdateNotice>> (i > 0, i > 1), 190, 28, noticeStates[i]);
        notice.button.setText ("Corvane 1.02 is out");
    }
}
} // namespace

std::unique_ptr<juce::Component> widgetsPage (GalleryContext&)
{
    auto board = std::make_unique<Board> (1240);
    addSegmented (*board);
    addTabs (*board);
    addPills (*board);
    addIconButtons (*board);
    return board;
}
} // namespace rev::ui::gallery
