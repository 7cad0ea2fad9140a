/*
 * Builds a board of three room browsers over one shared model: one just opened, one with a
 * category and a search, and one searching for an unlikely name. The rooms are installed and part
 * 1's room is named first, because each browser is opened on that part as it is added. The
 * searches are then typed into browsers that are already open.
 */
#include "ui/gallery/GalleryPage.h"

#include "core/scene/Scene.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/views/browser/RoomBrowser.h"

namespace rev::ui::gallery
{
namespace
{
RoomBrowser& addBrowser (Board& board, Model& model, int width, int height, const juce::String& caption)
{
    auto& browser = board.add (std::make_unique<RoomBrowser> (model), width, height, caption);
    browser.open (1);
    // The page shows the browser open; the edit it began is not left open for the pages after it.
    model.endAllEdits();
    return browser;
}
} // namespace

std::unique_ptr<juce::Component> browserPage (GalleryContext& context)
{
    installGalleryRooms();
    auto& model = context.model;
    // Without a scene the naming is skipped and the browsers are still built.
    if (auto* scene = model.scene())
        scene->setRoomName (1, "Rooms/Drum Room");

    auto board = std::make_unique<Board> (1272);
    board->heading ("RoomBrowser: open on the drums' room, at the design size");
    addBrowser (*board, model, 1240, 818, "rows of Rooms, the part's room current and selected");

    board->heading ("RoomBrowser: short, with the category grid");
    auto& searching = addBrowser (*board, model, 1240, 500, "search \"plate\" in All rooms");
    testing::SyntheticMouse (searching).click (searching.categoryBounds (0).getCentre().toFloat());
    // Setting the text with false sends no change message, so refresh is called by hand to apply
    // the search.
    searching.searchField().setText ("plate", false);
    searching.refresh (false);

    auto& empty = addBrowser (*board, model, 1240, 500, "a search that finds nothing");
    empty.searchField().setText ("cathedral underwater", false);
    empty.refresh (false);
    return board;
}
} // namespace rev::ui::gallery
