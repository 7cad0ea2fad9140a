/*
 * Passes the presses and double clicks on one list row to the browser, with the number held in row
 * at that moment.
 */
#include "ui/views/browser/RoomRowArea.h"

#include "ui/views/browser/RoomBrowser.h"

namespace rev::ui
{
RoomRowArea::RoomRowArea (RoomBrowser& browser)
    : owner (browser)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void RoomRowArea::mouseDown (const juce::MouseEvent& e)
{
    owner.rowPressed (row, e);
}

void RoomRowArea::mouseDoubleClick (const juce::MouseEvent& e)
{
    owner.listBoxItemDoubleClicked (row, e);
}
} // namespace rev::ui
