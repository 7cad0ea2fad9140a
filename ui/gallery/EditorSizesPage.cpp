/*
 * Shows the editor at window sizes that make it scale or change its layout. The host decides which
 * song is scripted: a host bound to ARA gets a track with clips, any other gets the standalone
 * song. Each editor is built before its caption, because the caption reports the scale and content
 * size that the editor chose for itself. Some shots also open the browser or the settings, to show
 * overlays in these layouts.
 */
#include "ui/gallery/GalleryPage.h"

#include "ui/gallery/EditorBox.h"
#include "ui/shell/testing/SixPartSong.h"

namespace rev::ui::gallery
{
namespace
{
/** A track's vocals in an ARA host, processed: the clips of the track and the Studio/Live switch. */
void araSong (FakeModel& model)
{
    model.values.isAra = true;
    model.values.title = "Lead vocal";
    // The clips leave gaps at 0 to 2 s, 20 to 22 s and 38 to 40 s of the 40 s song.
    model.values.clipRanges = { { 2.0, 20.0 }, { 22.0, 38.0 } };
    model.values.analysisOptions.stem = 0;
    model.values.source.state = SourceState::State::processed;
    model.values.source.name = "Lead vocal";
    model.values.source.result = testing::sixPartSong (40.0);
}

void addShot (Board& board, juce::Point<int> size, EditorHost host, std::function<void (CorvaneEditor&)> action,
              const juce::String& caption)
{
    EditorShot shot;
    shot.size = size;
    shot.host = host;
    // An empty host is not bound to ARA and takes the standalone script. An empty action is
    // allowed too, as EditorBox tests it before calling.
    shot.script = host.isBoundToAra ? araSong : standaloneSong;
    shot.action = std::move (action);
    auto box = std::make_unique<EditorBox> (shot);
    // What the editor made of the size, read back from it.
    auto& content = box->editor().content();
    // The first matrix entry is the horizontal scale, while the content's width and height are its
    // own, before scaling. At 930 px wide, a scale of 0.75 gives 930 / 0.75 = 1240.
    const auto scale = content.getTransform().mat00;
    const auto what = juce::String (size.x) + " x " + juce::String (size.y) + ": scale " + juce::String (scale, 2) + ", content "
                      + juce::String (content.getWidth()) + " x " + juce::String (content.getHeight());
    board.add (std::move (box), size.x, size.y, what + (caption.isEmpty() ? juce::String() : ", " + caption));
}

void openBrowser (CorvaneEditor& editor)
{
    editor.content().roomBrowser().open (editor.selectedPart());
}

void openSettings (CorvaneEditor& editor)
{
    editor.showSettings();
}
} // namespace

std::unique_ptr<juce::Component> editorSizesPage (GalleryContext&)
{
    // The widest shot is 2000 px, and 32 px are left around it.
    auto board = std::make_unique<Board> (2000 + 32);
    board->heading ("Editor at the user's size limits (scale 0.75 and 1.6)");
    addShot (*board, { 930, 613 }, {}, {}, "the smallest");
    addShot (*board, { 930, 613 }, {}, openBrowser, "the room browser open");
    addShot (*board, { 1984, 1308 }, {}, {}, "the largest");

    board->heading ("Editor in an ARA host: the strip layout (a wide, low window)");
    addShot (*board, { 2000, 600 }, araHost(), {}, {});
    addShot (*board, { 2000, 600 }, araHost(), openBrowser, "the room browser over the room panel's column");
    addShot (*board, { 2000, 600 }, araHost(), openSettings, "the settings page");
    addShot (*board, { 1400, 380 }, araHost(), {}, "a low window");

    board->heading ("Editor in an ARA host: the letterbox layout");
    // Against the 1240 x 818 design, a ratio of about 1.52, 1000 x 800 is narrower at 1.25 and has
    // height to spare. 1600 x 700 is wider at about 2.29 and has width to spare.
    addShot (*board, { 1000, 800 }, araHost(), {}, "bands above and below");
    addShot (*board, { 1600, 700 }, araHost(), {}, "the header's and timeline's band runs on beside");
    return board;
}
} // namespace rev::ui::gallery
