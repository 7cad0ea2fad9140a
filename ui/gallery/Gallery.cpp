/*
 * Lists the pages, links the room pack into place and lays out boards. A board keeps a cursor: y
 * is the top of the current row, x the offset from the left padding, and x is 0 only while the row
 * is empty. Headings and items move the cursor and grow the board's height, so its size is final
 * once the last item is in. Captions are only recorded then and drawn by paint().
 */
#include "ui/gallery/GalleryPage.h"

#include "rooms/library/RoomPack.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"

namespace rev::ui::gallery
{
namespace
{
constexpr int padding = 16;
constexpr int captionHeight = 18;
constexpr int headingHeight = 28;
} // namespace

std::vector<GalleryPage> galleryPages()
{
    return {
        { "widgets", widgetsPage },
        { "controls", controlsPage },
        { "icons", iconsPage },
        { "palette", palettePage },
        { "transient", transientPage },
        { "eq-graph", eqGraphPage },
        { "parts", partsPage },
        { "timeline", timelinePage },
        { "browser", browserPage },
        { "eq-pickers", eqPickersPage },
        { "header", headerPage },
        { "settings", settingsPage },
        { "room-panel", roomPanelPage },
        { "editor", editorPage },
        { "editor-sizes", editorSizesPage },
        { "process-panel", processPanelPage },
        { "export-panel", exportPanelPage },
    };
}

void installGalleryRooms()
{
    // Links only when nothing is at the folder yet and its parent exists or can be made, so a
    // second call changes nothing.
    const auto folder = RoomPack::defaultFolder();
    if (!folder.exists() && folder.getParentDirectory().createDirectory())
        juce::File (CORVANE_GALLERY_ROOM_PACK).createSymbolicLink (folder, false);
}

Board::Board (int width)
{
    setSize (width, padding);
    y = padding;
}

void Board::heading (const juce::String& text)
{
    // An open row must be closed first, or the heading would be drawn over its items.
    if (x > 0)
        y += rowHeight + padding;
    x = 0;
    rowHeight = 0;
    captions.push_back ({ { padding, y, getWidth() - 2 * padding, headingHeight }, text, true });
    y += headingHeight;
    setSize (getWidth(), y + padding);
}

void Board::place (std::unique_ptr<juce::Component> item, int width, int height, const juce::String& caption)
{
    // The test on x lets an item wider than the board keep a row to itself without first leaving
    // an empty one.
    if (x > 0 && padding + x + width > getWidth() - padding)
    {
        y += rowHeight + padding;
        x = 0;
        rowHeight = 0;
    }
    item->setBounds (padding + x, y, width, height);
    addAndMakeVisible (*item);
    // Captions get at least 60 pixels, so a 26-wide icon takes up 76 with its padding.
    captions.push_back ({ { padding + x, y + height + 2, juce::jmax (width, 60), captionHeight }, caption, false });
    x += juce::jmax (width, 60) + padding;
    rowHeight = juce::jmax (rowHeight, height + 2 + captionHeight);
    // Moving the pointer leaves the component where it is, so the reference that add() returns
    // stays valid.
    items.push_back (std::move (item));
    setSize (getWidth(), y + rowHeight + padding);
}

void Board::paint (juce::Graphics& g)
{
    g.fillAll (colour (Palette::background));
    for (const auto& caption : captions)
    {
        g.setColour (caption.isHeading ? colour (Palette::textSoft) : colour (Palette::textDim));
        g.setFont (caption.isHeading ? labelFont() : font (archivoRegular, 11.0f));
        g.drawText (caption.text, caption.area, juce::Justification::centredLeft, true);
    }
}
} // namespace rev::ui::gallery
