/*
 * Splits the browser's area into rectangles when it is resized, then paints from those rectangles.
 * The resize handler picks one of two layouts by height; both finish by placing the list block,
 * and the column headers are then cut from the list's width. The paint handler draws the
 * background, categories, header row, column headers, empty-list text and footer, while the list
 * box asks separately for each row. The rows repeat the arithmetic of the column headers, so a
 * change to a width or gap in one must be made in the other. The rectangle of the similar button
 * is the exception: it is worked out during painting, because it depends on the current room's
 * name.
 */
#include "ui/views/browser/RoomBrowser.h"

#include "core/ErrorCode.h"
#include "core/Failure.h"
#include "core/scene/Scene.h"
#include "core/status/Diagnostics.h"
#include "rooms/library/RoomLibrary.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Icons.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/model/Model.h"
#include "ui/shell/widgets/TextButtonWidth.h"

#include <utility>

// The browser's layout and its painting: the categories, the header row, the columns, the empty
// and unavailable states, the footer and the rows.
namespace rev::ui
{
namespace
{
// Marks the ids of user preset rows; what follows the prefix is the preset's name, so
// "preset:Small" stands for the preset "Small". Ids without it are compared with the part's room
// name.
const juce::String presetPrefix ("preset:");
constexpr int searchIcon = 4;
const juce::String unavailableSentence ("Reinstall Corvane to put its rooms back.");

// Alpha bytes of the text colour.
constexpr juce::uint8 lineAlpha = 0x18;
// When a list row is both selected and current this alpha wins over currentAlpha, and the accent
// bar still shows that the row is current.
constexpr juce::uint8 selectedAlpha = 0x13;
constexpr juce::uint8 hoverAlpha = 0x0a;
constexpr juce::uint8 currentAlpha = 0x09;
constexpr juce::uint8 activeFillAlpha = 0x1c;
constexpr juce::uint8 hoverFillAlpha = 0x0d;
constexpr juce::uint8 activeOutlineAlpha = 0x2b;
// Unlike the other values here, this one is applied to the accent colour: 0xb2 is 178 of 255,
// about 70 percent, for the favorites icon when that category has rooms but is not selected.
constexpr juce::uint8 favoriteIconAlpha = 0xb2;

// The column labels are both drawn and measured with this font. The sort arrow is placed from the
// measured width, so the two uses must keep the same font.
juce::Font smallFont()
{
    return font (archivoRegular, 11.5f, 0.01f);
}

// The label of the similar button is measured in this font to size the button, then drawn in it; a
// different font in either place would clip the label or leave uneven margins.
juce::Font mediumFont()
{
    return font (archivoMedium, 12.5f, 0.01f);
}

// Text too long for its area is cut with an ellipsis, which the final true asks for. The call
// leaves its own font and colour set on the graphics context, so callers set their colour again
// before they fill anything afterwards.
void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, const juce::Font& textFont,
               juce::uint32 argb, juce::Justification justification)
{
    g.setFont (textFont);
    g.setColour (colour (argb));
    g.drawText (text, area, justification, true);
}
} // namespace

//==================================================================================================
void RoomBrowser::resized()
{
    const auto width = getWidth();
    const auto height = getHeight();
    // Clearing first matters: the short layout never sets a footer, and a footer left over from a
    // tall layout would still be painted. It also empties the similar button until the next paint
    // places it again.
    areas = {};
    // Compact mode arranges the categories in three columns and covers heights 114 to 545. Below
    // 114 the short layout still applies, but the categories stay in a single column.
    areas.isCompact = height >= 114 && height < 546;
    if (height >= 546)
        layoutTall (width, height);
    else
        layoutShort (width, height);
    // Has to come last, since it reads the list and column header rectangles that the chosen
    // layout has just set.
    layoutColumns();
}

// Margins are 24 at the sides and 16 at the top and bottom. At 1000 by 700 the content is 952
// wide, the top row 38 high, and the body starts at y 70. The footer takes y 662 to 684, the
// sidebar is 212 wide and 586 high, and the list block gets the remaining 740.
void RoomBrowser::layoutTall (int width, int height)
{
    const int f = width > 48 ? width - 48 : 0;
    const int t = juce::jmin (height < 33 ? 0 : height - 32, 38);
    const int g = juce::jmin (f, 34);
    closeIcon.setBounds (24 + f - g + (g - 32) / 2, 16 + (t - 32) / 2, 32, 32);

    // The pill keeps its full width p even when only s is free; (s - p) / 2 is then negative and
    // the overhang is shared by both sides. With 952 of content and p = 120, r is 908, the pill
    // starts at 812 and ends at 932, and the search field runs from 24 to 800, which leaves a gap
    // of 12.
    const int p = importPill.idealWidth() + 6;
    const int r = f - g - juce::jmin (f - g, 10);
    const int s = juce::jmin (r, p);
    importPill.setBounds (24 + r - s + (s - p) / 2, 16 + (t - 34) / 2, p, 34);
    search.setBounds (24, 16, (r - s) - juce::jmin (r - s, 12), t);

    const int gap = juce::jmin (height - 32 - t, 16);
    const int y0 = 16 + t + gap;
    int o = height - 32 - t - gap;
    const int footerHeight = juce::jmin (o, 22);
    areas.footer = { 24, y0 + o - footerHeight, f, footerHeight };
    // Takes off the footer and 6 pixels of space above it, so the sidebar and list end before the
    // footer begins; the result never goes below zero.
    o = juce::jmax (0, o - footerHeight - 6);

    const int sideWidth = juce::jmin (f, 212);
    areas.sidebar = { 24, y0, sideWidth, o };
    layoutList (24 + sideWidth, y0, f - sideWidth, o);
}

// Same top row as the tall layout, with margins of 28 and 24 to 22 and no footer. The sidebar is
// up to 548 wide to hold three category columns: at 1000 by 500 the body starts at y 74, is 404
// high, and leaves 400 for the list.
void RoomBrowser::layoutShort (int width, int height)
{
    const int f = juce::jmax (0, width >= 29 ? width - 52 : 0);
    const int b = juce::jmax (0, height >= 25 ? height - 46 : 0);
    const int t = juce::jmin (b, 38);
    const int g = juce::jmin (f, 34);
    closeIcon.setBounds (28 + f - g + (g - 32) / 2, 24 + (t - 32) / 2, 32, 32);

    const int p = importPill.idealWidth() + 6;
    const int r = f - g - juce::jmin (f - g, 10);
    const int s = juce::jmin (r, p);
    importPill.setBounds (28 + r - s + (s - p) / 2, 24 + (t - 34) / 2, p, 34);
    search.setBounds (28, 24, (r - s) - juce::jmin (r - s, 12), t);

    const int gap = juce::jmin (b - t, 12);
    const int y0 = 24 + t + gap;
    const int o = b - t - gap;
    const int sideWidth = juce::jmin (f, 548);
    areas.sidebar = { 28, y0, sideWidth, o };
    layoutList (28 + sideWidth, y0, f - sideWidth, o);
}

void RoomBrowser::layoutList (int x, int y, int width, int height)
{
    // Both layouts stack the list's header, its column header and the list right of the sidebar.
    const int h1 = juce::jmin (height, 28);
    // Each band takes only what the one above it left over, so in a very low area the list shrinks
    // to nothing first, then the column header, then the header. A height of 586 gives 28, 26, a
    // gap of 2 and a list of 530.
    const int h2 = juce::jmin (height - h1, 26);
    areas.header = { x, y, width, h1 };
    areas.columnHeader = { x, y + h1, width, h2 };
    const int listHeight = height - h1 - h2 - 2;
    areas.list = { x, y + h1 + h2 + 2, width, listHeight < 1 ? 0 : listHeight };
    list.setBounds (areas.list);
}

// Needs at least four entries in columns before the first resize, in the order name, type, decay,
// tone. For a list 800 wide, f is 750, the name starts 140 from the list's left edge, o is 594, t
// is 446 and k is 132. The type then starts at 454, the decay ends at 662 and the tone starts at
// 674. paintListBoxItem reaches the same positions for a row 790 wide, so headers and cells line
// up when rows are 10 narrower than the list.
void RoomBrowser::layoutColumns()
{
    const auto& row = areas.columnHeader;
    const int f = areas.list.getWidth() > 50 ? areas.list.getWidth() - 50 : 0;
    const int m = juce::jmin (f, 120);
    const int c = areas.list.getX() + m + 20;
    const int o = f - m - juce::jmin (f - m, 36);
    const int a = juce::jmin (o, 72);
    const int b = juce::jmin (o - a, 76);
    const int t = o - a - b;
    const int k = juce::jmin (t, 132);
    columns[0].bounds = { c, row.getY(), juce::jmax (0, juce::jmin (t - k, 120)), row.getHeight() };
    columns[1].bounds = { c + t - k, row.getY(), juce::jlimit (0, 90, k), row.getHeight() };
    columns[2].bounds = { c + t + b - 64, row.getY(), 64, row.getHeight() };
    columns[3].bounds = { c + o - a + 12, row.getY(), 60, row.getHeight() };
}

// Works from the current layout, so it is valid only after a resize. The index follows the
// category order: three fixed entries, the families, then imported files and user presets.
juce::Rectangle<int> RoomBrowser::categoryBounds (int index) const
{
    const auto& side = areas.sidebar;
    const int familyCount = families.size();
    if (areas.isCompact)
    {
        // Column 0 holds the five fixed categories, with imported files and presets moved up to
        // rows 3 and 4. The families fill columns 1 and 2, rounded up: with seven families
        // perColumn is 4, so index 6 is column 1, row 3 and index 7 is column 2, row 0. The 28
        // pixels on top leave room for the "Types" heading.
        int column = 0, row = index;
        if (index == importedCategory())
            row = 3;
        else if (index == presetsCategory())
            row = 4;
        else if (index >= 3)
        {
            const int perColumn = juce::jmax (1, (familyCount + 1) / 2);
            column = 1 + (index - 3) / perColumn;
            row = (index - 3) % perColumn;
        }
        return { side.getX() + 180 * column, side.getY() + 28 + 32 * row, 172, 30 };
    }

    // Walks down the single column, adding 34 before the first family for the heading and 14
    // before imported files. Index 3 lies at 3 * 32 + 34 = 130 below the top; with seven families,
    // index 10 lies at 130 + 7 * 32 + 14 = 368. The gaps are added before the break so that they
    // count for the entry asked for.
    int y = side.getY();
    for (int i = 0; i <= index; ++i)
    {
        if (i == 3)
            y += 34;
        if (i == familyCount + 3)
            y += 14;
        if (i == index)
            break;
        y += 32;
    }
    return { side.getX(), y, side.getWidth() - 16, 30 };
}

//==================================================================================================
void RoomBrowser::paint (juce::Graphics& g)
{
    g.fillAll (colour (Palette::background));
    g.setColour (colour (Palette::text, lineAlpha));
    g.fillRect (areas.sidebar.getRight() - 1, areas.sidebar.getY(), 1, areas.sidebar.getHeight());

    // The heading hangs 26 above the first family, so it follows that entry in both arrangements:
    // 104 below the sidebar's top in the single column, 2 below it in compact mode.
    const auto firstFamily = categoryBounds (3);
    drawText (g, "Types", juce::Rectangle<int> (firstFamily.getX() + 12, firstFamily.getY() - 26, firstFamily.getWidth(), 18).toFloat(),
              labelFont(), Palette::textDim, juce::Justification::centredLeft);

    paintCategories (g);
    // Also sets areas.similarButton through similarLabel, so that rectangle is up to date only
    // after a paint.
    paintHeaderRow (g);
    paintColumnHeaders (g);
    g.setColour (colour (Palette::text, lineAlpha));
    // Draws the rule inside the two-pixel gap that layoutList leaves between the column header and
    // the list, where the list box does not cover it.
    g.fillRect (areas.list.getX() + 4, areas.columnHeader.getBottom(), areas.list.getWidth() - 14, 1);
    if (shownRows.empty())
        paintEmptyList (g);
    paintFooter (g);
}

// The search icon lies inside the text editor, which is a child component and is painted after
// paint(); drawn there, the icon would end up beneath the field.
void RoomBrowser::paintOverChildren (juce::Graphics& g)
{
    const auto field = search.getBounds().toFloat();
    const juce::Rectangle<float> box (field.getX() + 11.0f, field.getY() + field.getHeight() / 2.0f - 8.0f, 16.0f, 16.0f);
    drawIcon (g, searchIcon, box, colour (search.hasKeyboardFocus (true) ? Palette::textSoft : Palette::textMuted), 1.6f);
}

void RoomBrowser::paintCategories (juce::Graphics& g)
{
    // While a search is active, categories without a match get a dimmer name. Without a search an
    // empty category keeps its normal colour.
    const bool isSearching = search.getText().trim().isNotEmpty();
    for (int i = 0; i < categoryCount(); ++i)
    {
        const auto bounds = categoryBounds (i).toFloat();
        const bool isSelected = i == shownCategory;
        const auto n = count (i);
        if (isSelected)
        {
            g.setColour (colour (Palette::text, selectedAlpha));
            g.fillRoundedRectangle (bounds, 6.0f);
            g.setColour (colour (Palette::accent));
            g.fillRoundedRectangle (bounds.getX() + 1.75f, bounds.getY() + 6.0f, 2.5f, bounds.getHeight() - 12.0f, 1.25f);
        }
        else if (i == hoveredCategory)
        {
            g.setColour (colour (Palette::text, hoverAlpha));
            g.fillRoundedRectangle (bounds, 6.0f);
        }

        auto area = juce::Rectangle<float> (bounds.getX() + 12.0f, bounds.getY(), juce::jmax (bounds.getWidth() - 24.0f, 0.0f), bounds.getHeight());
        if (const auto icon = categoryIcon (i); icon >= 0)
        {
            juce::Colour iconColour = colour (Palette::textMuted);
            // The favorites icon has three states: full accent when selected, weaker accent when
            // it has rooms, and muted when it is empty. Other icons only tell selected from not
            // selected.
            if (i == 1)
                iconColour = isSelected ? colour (Palette::accent) : n > 0 ? colour (Palette::accent, favoriteIconAlpha)
                                                                           : colour (Palette::textMuted);
            else if (isSelected)
                iconColour = colour (Palette::textSoft);
            drawIcon (g, icon, { area.getX(), bounds.getCentreY() - 6.5f, 13.0f, 13.0f }, iconColour, 1.3f);
            // Moves the name past the 13-pixel icon and a gap of 8, and takes no more than the
            // area has left.
            area.removeFromLeft (juce::jmin (21.0f, area.getWidth()));
        }

        const auto nameColour = isSelected ? Palette::text : (n > 0 || !isSearching) ? Palette::textSoft
                                                                                     : Palette::textDim;
        drawText (g, categoryName (i), area, mediumFont(), nameColour, juce::Justification::centredLeft);
        drawText (g, juce::String (n), area, smallFont(), isSelected ? Palette::textSoft : Palette::textDim, juce::Justification::centredRight);
    }
}

juce::String RoomBrowser::similarLabel()
{
    // Emptied before the early return, so no stale button remains once there is no current room or
    // imported files are shown.
    areas.similarButton = {};
    const auto id = currentRoomId();
    if (id.isEmpty() || shownCategory == importedCategory())
        return {};

    const auto* entry = library->entryFor (id);
    // Falls back to the id when the library has no entry for the current room.
    const auto label = "Similar to " + (entry != nullptr ? entry->name : id);
    const auto& header = areas.header;
    const int v = juce::roundToInt (textWidth (mediumFont(), label)) + 28;
    const int m = juce::jmin (header.getWidth(), v);
    // Right-aligned in the header: a label 122 wide gives v = 150, ending at the header's right
    // edge. In a header only 100 wide the button stays 150 wide and hangs over by 25 on each side.
    areas.similarButton = { header.getX() + header.getWidth() - m + (m - v) / 2, header.getY() + (header.getHeight() - 26) / 2, v, 26 };
    return label;
}

void RoomBrowser::paintHeaderRow (juce::Graphics& g)
{
    const auto label = similarLabel();
    const auto& button = areas.similarButton;
    int m = 0;
    if (label.isNotEmpty())
    {
        m = juce::jmin (areas.header.getWidth(), button.getWidth());
        // Active only while the list is sorted by similarity to the room the part has now. After
        // moving to another room the old order can remain, but the button no longer shows as
        // active because the reference differs.
        const bool isActive = sort == sortBySimilarity && reference == currentRoomId();
        const auto bounds = button.toFloat();
        if (isActive || isSimilarHovered)
        {
            g.setColour (colour (Palette::text, isActive ? activeFillAlpha : hoverFillAlpha));
            g.fillRoundedRectangle (bounds, 13.0f);
        }
        g.setColour (colour (Palette::text, isActive ? activeOutlineAlpha : lineAlpha));
        g.drawRoundedRectangle (bounds.getX() + 0.5f, bounds.getY() + 0.5f, bounds.getWidth() - 1.0f, 25.0f, 13.0f, 1.0f);
        drawText (g, label, bounds, mediumFont(), isActive ? Palette::text : Palette::textSoft, juce::Justification::centred);
    }

    // A status message replaces the room count and is drawn in the warm colour. Otherwise the
    // sentence is built from parts: one hit reads "1 room matches", three read "3 rooms match",
    // and the category is added unless all rooms are shown.
    auto summary = status;
    if (summary.isEmpty())
    {
        const auto n = static_cast<int> (shownRows.size());
        summary = juce::String (n) + (n == 1 ? " room" : " rooms");
        if (search.getText().trim().isNotEmpty())
            summary << (n == 1 ? " matches" : " match");
        if (shownCategory != 0)
            summary << " in " << categoryName (shownCategory);
    }
    const auto& header = areas.header;
    // Leaves out the width m taken by the similar button, so a long summary is cut short instead
    // of running beneath it.
    const juce::Rectangle<int> area (header.getX() + 24, header.getY(), juce::jmax (header.getWidth() - m - 24, 0), header.getHeight());
    drawText (g, summary, area.toFloat(), smallFont(), status.isNotEmpty() ? Palette::warm : Palette::textMuted, juce::Justification::centredLeft);
}

void RoomBrowser::paintColumnHeaders (juce::Graphics& g)
{
    for (size_t i = 0; i < columns.size(); ++i)
    {
        const auto& column = columns[i];
        const bool isDecay = column.sortKey == sortByDecay;
        const bool isCurrent = column.sortKey == sort;
        const auto argb = isCurrent ? Palette::text : static_cast<int> (i) == hoveredColumn ? Palette::textSoft
                                                                                            : Palette::textMuted;
        const auto bounds = column.bounds.toFloat();
        drawText (g, column.label, bounds, smallFont(), argb, isDecay ? juce::Justification::centredRight : juce::Justification::centredLeft);
        // Sorting by type highlights the label but draws no arrow.
        if (!isCurrent || sort == sortByType)
            continue;

        const auto w = textWidth (smallFont(), column.label);
        const auto u = bounds.getCentreY();
        // The decay label is right-aligned, so its arrow goes to the left of the text; the others
        // have it on the right. Both leave 6 pixels between text and arrow: with a label 30 wide
        // ending at 64, the arrow covers 22 to 28 and the text starts at 34.
        const auto x = isDecay ? bounds.getRight() - w - 12.0f : bounds.getX() + w + 6.0f;
        // For name and decay the arrow points down when descending is true. For other keys the
        // comparison flips, so tone points down when descending is false.
        const bool pointsDown = (sort == sortByName || sort == sortByDecay) == descending;
        juce::Path arrow;
        if (pointsDown)
            arrow.addTriangle (x, u - 2.0f, x + 6.0f, u - 2.0f, x + 3.0f, u + 2.5f);
        else
            arrow.addTriangle (x, u + 2.0f, x + 6.0f, u + 2.0f, x + 3.0f, u - 2.5f);
        g.setColour (colour (argb));
        g.fillPath (arrow);
    }
}

void RoomBrowser::paintEmptyList (juce::Graphics& g)
{
    const auto query = search.getText().trim();
    juce::String title, subtitle;
    // Tested first, and only without a search text, so that an empty catalogue is not presented as
    // having no favorites or no recent rooms. Imported files are excluded because that category
    // has a message of its own.
    if (query.isEmpty() && shownCategory != importedCategory() && library->catalogue().isEmpty())
    {
        title = "The rooms aren't available";
        const Failure unavailable (ErrorCode::roomsUnavailable, unavailableSentence);
        subtitle = unavailable.text();
        // Painting can happen many times while this state lasts; the exchange sets the flag on the
        // first pass so that later paints show the text without reporting it again.
        if (!std::exchange (isUnavailableReported, true))
            diag::reportErrorDialog (unavailable, diag::Where::roomBrowser);
    }
    else if (query.isNotEmpty())
    {
        title = "No rooms match \"" + query + "\"";
        // When another category is shown and all rooms has a count, the subtitle points there with
        // that number; otherwise it suggests other search words.
        subtitle = shownCategory != 0 && count (0) > 0 ? juce::String (count (0)) + " in All rooms"
                                                       : "Try fewer words, or words like short, long, bright, dark, wide.";
    }
    else if (shownCategory == 1)
    {
        title = "No favorites yet";
        subtitle = "Click the star next to a room to keep it here.";
    }
    else if (shownCategory == 2)
    {
        title = "Nothing here yet";
        subtitle = "The rooms you choose show up here.";
    }
    else if (shownCategory == importedCategory())
    {
        title = "No imported IRs yet";
        subtitle = "Load IR file... adds an impulse response of your own (WAV, AIFF or FLAC).";
    }
    // Reached without a title when, for example, a family or the user presets are empty and there
    // is no search text; the list area then stays blank.
    if (title.isEmpty())
        return;

    const auto& area = areas.list;
    // Title and subtitle form a block 48 high, 22 plus 26, centred in the list. In a list 530 high
    // the title starts 241 below the top and the subtitle 263.
    const juce::Rectangle<int> titleArea (area.getX(), area.getY() + (area.getHeight() - 48) / 2, area.getWidth(), 22);
    drawText (g, title, titleArea.toFloat(), mediumFont(), Palette::textSoft, juce::Justification::centred);
    drawText (g, subtitle, titleArea.translated (0, 22).withHeight (26).toFloat(), smallFont(), Palette::textMuted,
              juce::Justification::centred);
}

void RoomBrowser::paintFooter (juce::Graphics& g)
{
    if (areas.footer.isEmpty())
        return;
    // Names the room that Escape would bring back, taken from the remembered state rather than
    // from the room playing now. An unknown or empty id reads "no room".
    const auto* entry = remembered.room.isNotEmpty() ? library->entryFor (remembered.room) : nullptr;
    // The dot and the arrows are UTF-8 bytes, so they go through CharPointer_UTF8; the plain
    // juce::String constructor expects ASCII characters.
    const juce::String separator (juce::CharPointer_UTF8 ("  \xc2\xb7  "));
    const auto text = juce::String (juce::CharPointer_UTF8 ("\xe2\x86\x91 \xe2\x86\x93 try rooms while the song plays")) + separator
                      + "Return keeps the room" + separator + "Escape goes back to " + (entry != nullptr ? entry->name : juce::String ("no room"))
                      + separator + "Double-click keeps it too";
    drawText (g, text, areas.footer.toFloat(), smallFont(), Palette::textDim, juce::Justification::centredLeft);
}

//==================================================================================================
bool RoomBrowser::isCurrentRow (const RoomEntry& entry)
{
    auto* scene = model.scene();
    if (scene == nullptr)
        return false;
    // A part with a preset name matches only that preset's row. The room of the same part is then
    // not marked, because the last test requires the preset name to be empty.
    if (entry.id.startsWith (presetPrefix))
        return entry.id.substring (presetPrefix.length()) == scene->presetName (editedPart);
    return scene->presetName (editedPart).isEmpty() && entry.id == scene->roomName (editedPart);
}

void RoomBrowser::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool isSelected)
{
    // A ListBox may ask for rows beyond the end of the list, and shownRows must not be indexed
    // with those.
    if (!juce::isPositiveAndBelow (row, static_cast<int> (shownRows.size())))
        return;
    const auto& entry = *shownRows[static_cast<size_t> (row)];
    const bool isCurrent = isCurrentRow (entry);
    const auto w = static_cast<float> (width);
    const auto h = static_cast<float> (height);

    if (isSelected || isCurrent)
    {
        g.setColour (colour (Palette::text, isSelected ? selectedAlpha : currentAlpha));
        g.fillRoundedRectangle (4.0f, 2.0f, w - 8.0f, h - 4.0f, 6.0f);
    }
    if (isCurrent)
    {
        g.setColour (colour (Palette::accent));
        g.fillRoundedRectangle (6.75f, 9.0f, 2.5f, h - 18.0f, 1.25f);
    }

    // The columns, from the left: thumbnail, name, type, decay, tone, star.
    const int K = juce::jmax (width - 40, 0);
    // Each column takes its width from what is left, and the name gets the remainder, so it
    // shrinks first. A row 790 wide gives a thumbnail of 104, P = 140 and a star column at 734;
    // tone is then 72, decay 76, type 132 and name 314. Q has to come off O before the other
    // columns are cut, or they would run into the star.
    const int L = juce::jmin (K, 104);
    const int N = juce::jmin (K - L, 16);
    int O = K - L - N;
    const int P = L + 20 + N;
    const int Q = juce::jmin (O, 36);
    const int starX = P + O - Q;
    O -= Q;
    const int a = juce::jmin (O, 72);
    const int d = juce::jmin (O - a, 76);
    const int y = juce::jmin (O - a - d, 132);
    const int n = O - a - d - y;

    if (entry.isEnvelopeValid)
    {
        const bool isFocused = isSelected || isCurrent;
        drawLevelShape (g, entry.envelope.data(), entry.length, { 20.0f, 9.0f, static_cast<float> (L), juce::jmax (h - 18.0f, 0.0f) },
                        colour (isFocused ? Palette::accent : Palette::textSoft), isFocused ? 1.1f : 0.6f, isFocused ? 1.0f : 0.0f);
    }
    // User preset rows have no star, since favorites are looked up in the library by room id.
    if (!entry.id.startsWith (presetPrefix))
    {
        const bool isFavorite = library->isFavorite (entry.id);
        const auto centre = juce::Point<float> (static_cast<float> (starX) + static_cast<float> (Q) / 2.0f, h / 2.0f);
        drawIcon (g, isFavorite ? 6 : 5, juce::Rectangle<float> (14.0f, 14.0f).withCentre (centre),
                  colour (isFavorite ? Palette::accent : Palette::textDim), 1.3f);
    }

    // Turns a negative width into an empty area: in a narrow row n can be 0, and the name's n - 12
    // would otherwise be -12.
    const auto textArea = [h] (int x, int textWidth)
    { return juce::Rectangle<float> (static_cast<float> (x), 2.0f, static_cast<float> (juce::jmax (textWidth, 0)), h - 4.0f); };
    drawText (g, entry.name, textArea (P, n - 12), font (archivoRegular, 14.0f, 0.0f), Palette::text, juce::Justification::centredLeft);
    // Imported files carry "Imported" as their family, which is shown as it is instead of going
    // through roomTypeName.
    const auto type = entry.family == "Imported" ? juce::String ("Imported") : roomTypeName (entry.family);
    drawText (g, type, textArea (P + n, y), smallFont(), Palette::textMuted, juce::Justification::centredLeft);
    // Starts 12 pixels into its column because the decay time is right-aligned against the edge
    // just before it; without the inset the two texts would touch.
    drawText (g, toneWord (entry.brightness), textArea (P + O - a + 12, a - 12), smallFont(), Palette::textMuted,
              juce::Justification::centredLeft);
    drawText (g, formatDecayTime (entry.rt60), textArea (P + n + y, d), font (archivoSemiBold, 12.0f, 0.0f), Palette::textSoft,
              juce::Justification::centredRight);
}
} // namespace rev::ui
