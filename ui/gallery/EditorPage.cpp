/*
 * Lays out pictures of the whole editor, first as a standalone application and then as a plug-in.
 * Each picture is an EditorShot whose script fills the model before the editor exists and whose
 * action, if it has one, works on the open editor. The standalone scripts start from the same
 * processed song and change only what their state needs. The plug-in scripts set their few values
 * directly on the fake model.
 */
#include "ui/gallery/GalleryPage.h"

#include "ui/gallery/EditorBox.h"
#include "ui/panels/header/Header.h"
#include "ui/panels/room/SpacePanel.h"
#include "ui/shell/testing/SixPartSong.h"

namespace rev::ui::gallery
{
namespace
{
using State = SourceState::State;

void showEqSection (CorvaneEditor& editor)
{
    // If the room panel is of another type, nothing happens and the shot keeps its opening
    // section.
    if (auto* panel = dynamic_cast<SpacePanel*> (&editor.content().roomPanel()))
        panel->showSection (SpacePanel::eqSection);
}

void addShot (Board& board, const EditorShot& shot, const juce::String& caption)
{
    // The board's cell gets the shot's own size, so the editor is not laid out again at a
    // different one.
    board.add (std::make_unique<EditorBox> (shot), shot.size.x, shot.size.y, caption);
}

void addStandalone (Board& board)
{
    board.heading ("Editor, standalone application, 1240 x 818");
    EditorShot empty;
    empty.script = [] (FakeModel& m)
    {
        standaloneSong (m);
        // Clearing the source after the shared setup removes the song but keeps the transport, the
        // rooms master and the file support.
        m.values.source = {};
    };
    addShot (board, empty, "empty: no audio yet");

    EditorShot processing;
    processing.script = [] (FakeModel& m)
    {
        standaloneSong (m);
        m.values.source.state = State::processing;
        m.values.source.status = "Separating the parts";
        // The figures agree with each other: 68 s elapsed and 42 s remaining make the expected 110
        // s, and 68 / 110 is about 0.62. Change them together.
        m.values.source.progress = 0.62f;
        m.values.source.elapsedSeconds = 68.0;
        m.values.source.expectedSeconds = 110.0;
        m.values.source.remainingSeconds = 42.0;
        m.values.source.result = testing::sixPartSong (40.0, false);
    };
    addShot (board, processing, "processing: 62 %, the song read and waiting for its parts");

    EditorShot result;
    result.script = [] (FakeModel& m)
    {
        standaloneSong (m);
        m.values.playheadSeconds = 14.0;
    };
    // The action runs before the playing looks, so the EQ view is already on show when they tick
    // it and its analyser has something to draw.
    result.action = showEqSection;
    result.playing = true;
    addShot (board, result, "result: a processed song of six parts, playing, the vocals' EQ with its analyser");

    EditorShot browser;
    browser.script = standaloneSong;
    browser.action = [] (CorvaneEditor& editor)
    { editor.content().roomBrowser().open (editor.selectedPart()); };
    addShot (board, browser, "the room browser open on the vocals (F)");

    EditorShot exporting;
    exporting.script = standaloneSong;
    exporting.action = [] (CorvaneEditor& editor)
    {
        // Calls the header's callback directly instead of clicking its button. The callback may be
        // unset, and calling an empty std::function would throw.
        if (auto* header = dynamic_cast<Header*> (&editor.content().header()); header != nullptr && header->onExport)
            header->onExport();
    };
    addShot (board, exporting, "the export panel open (the header's Export)");

    EditorShot settings;
    settings.script = standaloneSong;
    settings.action = [] (CorvaneEditor& editor)
    { editor.showSettings(); };
    addShot (board, settings, "the settings page open (the header's Settings)");
}

void addPlugIn (Board& board)
{
    board.heading ("Editor, a plug-in, 1240 x 818");
    EditorShot studio;
    studio.script = [] (FakeModel& m)
    {
        // This script does not go through standaloneSong, so the process panel, transport and
        // rooms master keep the fake model's defaults.
        m.values.canRecord = true;
        m.values.analysisOptions.stem = 1;
        m.values.source.state = State::processed;
        m.values.source.name = "Drums";
        m.values.source.result = testing::sixPartSong (40.0);
    };
    addShot (board, studio, "Studio: the track's part (drums) and the Studio/Live switch");

    EditorShot live;
    live.script = [] (FakeModel& m)
    {
        m.values.canRecord = true;
        // Mode 0 is the live one here. No source is set, as this shot shows a room in real time
        // and not a processed song.
        m.values.mode = 0;
        m.values.liveAvailable = true;
        m.values.analysisOptions.stem = 0;
    };
    live.playing = true;
    addShot (board, live, "Live: the room of the track's part (vocals) in real time");
}
} // namespace

std::unique_ptr<juce::Component> editorPage (GalleryContext&)
{
    // Wide enough for two editors side by side: at a content width of 1240 that is 2480 px, with
    // 48 px left for the space around them.
    auto board = std::make_unique<Board> (2 * CorvaneEditor::contentWidth + 48);
    addStandalone (*board);
    addPlugIn (*board);
    return board;
}
} // namespace rev::ui::gallery
