/*
 * Builds a board of settings pages: first the card grid at several sizes, then the cache rows in
 * several states. The constructor of ShownPage scripts the model before it makes the page, and
 * resized() lays the page out and refreshes it when the cell gets its size. The cache states come
 * from handing reports straight to a page that is already on the board.
 */
#include "ui/gallery/GalleryPage.h"

#include "ui/panels/settings/SettingsPage.h"

namespace rev::ui::gallery
{
namespace
{
/** A settings page over a model of its own (with a host track), shown without opening it, so no
    worker measures the gallery's cache: its cache rows are put into their states directly. */
class ShownPage : public juce::Component
{
public:
    explicit ShownPage (bool standalone)
    {
        model.values.hasTrack = !standalone;
        model.values.usesProcessPanel = standalone;
        model.values.mode = 0;
        model.values.strength = 3;
        page = std::make_unique<SettingsPage> (model);
        addAndMakeVisible (*page);
    }

    void resized() override
    {
        page->setBounds (getLocalBounds());
        page->refresh();
    }

    FakeModel model;
    // Made in the constructor body, so that the model holds its values first; declared after the
    // model, so that it is destroyed before it.
    std::unique_ptr<SettingsPage> page;
};

ShownPage& addPage (Board& board, int width, int height, const juce::String& caption, bool standalone = false)
{
    return board.add (std::make_unique<ShownPage> (standalone), width, height, caption);
}

SettingsPage::CacheReport someAudio()
{
    return { 3435973837, 412090368, 14, 3, false };
}
} // namespace

std::unique_ptr<juce::Component> settingsPage (GalleryContext&)
{
    auto board = std::make_unique<Board> (2048);

    board->heading ("SettingsPage: the card grid at its break points");
    auto& first = *addPage (*board, 1240, 818, "1240 x 818: two columns, before the first measurement, with an update notice").page;
    // The notice changes inside a page whose size stays the same, so the layout is run again by
    // hand when setText() returns true.
    if (first.updateNotice.setText ("Corvane 1.02 is available"))
        first.resized();
    addPage (*board, 700, 818, "700 wide: one column; standalone (no removal card, no track row)", true);
    addPage (*board, 1990, 420, "1990 x 420: three columns, each card in the shortest");
    addPage (*board, 1240, 419, "1240 x 419: the compact header, no footer");

    board->heading ("SettingsPage: the cache rows");
    addPage (*board, 960, 560, "sizes shown").page->cacheMeasured (someAudio());
    auto& confirming = *addPage (*board, 960, 560, "Clear all...: the confirmation").page;
    confirming.cacheMeasured (someAudio());
    // Calls the button's handler directly, without a mouse. The report comes first, as the
    // button's state depends on it: an empty cache disables it.
    confirming.clearAllButton.onClick();
    auto& refused = *addPage (*board, 960, 560, "after a move the Trash refused in part").page;
    refused.noteNotMoved (3, 2);
    refused.cacheMeasured ({ 1073741824, 0, 4, 0, false });
    auto& empty = *addPage (*board, 960, 560, "an empty cache: Clear all... disabled").page;
    empty.cacheMeasured ({ 0, 0, 0, 0, false });
    return board;
}
} // namespace rev::ui::gallery
