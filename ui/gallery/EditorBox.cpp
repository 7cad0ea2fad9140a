/*
 * Opens a complete editor inside a component and brings it to the state of one shot, without a
 * running message loop. The constructor keeps a strict order: script the model, build the editor
 * over it, size it, run the shot's action, then call the timers' ticks by hand. A playing shot
 * advances the song before every round of ticks. The editor takes ownership of the model, and the
 * box keeps a plain pointer to it for scripting and playback.
 */
#include "ui/gallery/EditorBox.h"

#include "testing/ScopedEnvironmentVariable.h"
#include "ui/gallery/GalleryPage.h"
#include "ui/panels/export/ExportPanel.h"
#include "ui/panels/header/Header.h"
#include "ui/panels/header/ModeSwitch.h"
#include "ui/panels/process/ProcessPanel.h"
#include "ui/panels/room/SpacePanel.h"
#include "ui/panels/settings/SettingsPage.h"
#include "ui/shell/testing/PlayingSong.h"
#include "ui/shell/testing/SixPartSong.h"

namespace rev::ui::gallery
{
namespace
{
constexpr double lookMs = 33.0;
// 30 looks of 33 ms make 990 ms, about one second of playing.
constexpr int playedLooks = 30;

/** Whether the component and every parent below the editor's content are visible. */
bool isShown (const juce::Component& component)
{
    // The walk reads the visible flags itself because JUCE's isShowing also needs a window on the
    // desktop. It stops at the content, whose own flag is not tested.
    for (auto* c = &component; c != nullptr && dynamic_cast<const EditorContent*> (c) == nullptr; c = c->getParentComponent())
        if (!c->isVisible())
            return false;
    return true;
}

// Gives null both for a hidden component and for one of another type, so a caller skips its tick
// in either case.
template <typename Panel>
Panel* shownPanel (juce::Component& component)
{
    return isShown (component) ? dynamic_cast<Panel*> (&component) : nullptr;
}
} // namespace

EditorHost araHost()
{
    EditorHost host;
    host.wrapper = juce::AudioProcessor::wrapperType_VST3;
    host.isBoundToAra = true;
    host.hasAraEditorView = true;
    return host;
}

// Sets only the model's values, so a script can call this first and then override what differs in
// its shot.
void standaloneSong (FakeModel& model)
{
    model.values.usesProcessPanel = true;
    model.values.hasTransport = true;
    model.values.hasRoomsMaster = true;
    model.values.acceptsFiles = true;
    model.values.source.state = SourceState::State::processed;
    model.values.source.name = "Night Drive.wav";
    model.values.source.result = testing::sixPartSong (40.0);
}

EditorBox::EditorBox (const EditorShot& shot)
{
    installGalleryRooms();
    // The layouts follow the window, not whatever host rooms or host the person's shell names.
    const rev::testing::ScopedEnvironmentVariable noRooms ("CORVANE_HOST_ROOM", nullptr);
    // Both guards are locals of the constructor and so cover the building, the sizing, the action
    // and the looks.
    const rev::testing::ScopedEnvironmentVariable noReaper ("CORVANE_HOST_IS_REAPER", nullptr);

    auto model = std::make_unique<FakeModel> (FakeModel::Backing::sceneAndHistory);
    if (shot.script)
        shot.script (*model);
    // The pointer is taken before the model is moved into the editor and is good only as long as
    // the editor lives.
    scripted = model.get();
    EditorServices services;
    services.pageAddress = {}; // no update check from the gallery
    shown = std::make_unique<CorvaneEditor> (processor, std::move (model), shot.host, std::move (services));
    addAndMakeVisible (*shown);
    // Sizing calls resized, which uses the editor, so the editor has to exist by now. The action
    // comes after it and finds a laid-out editor.
    setSize (shot.size.x, shot.size.y);
    if (shot.action)
        shot.action (*shown);

    std::unique_ptr<testing::PlayingSong> song;
    if (shot.playing)
        song = std::make_unique<testing::PlayingSong> (*scripted);
    // A still shot gets one look, so that its components take up the scripted state. In a playing
    // shot the song moves first, and the ticks then see the new position.
    for (int look = 0; look < (shot.playing ? playedLooks : 1); ++look)
    {
        if (song != nullptr)
            song->advance (lookMs / 1000.0);
        lookOnce();
    }
}

EditorBox::~EditorBox()
{
    // The editor goes while the processor it was built on and this parent are still whole. The
    // model was handed to it, so the scripted pointer must not be used afterwards.
    shown.reset();
}

void EditorBox::resized()
{
    shown->setBounds (getLocalBounds());
}

void EditorBox::lookOnce()
{
    // The timers are the components' own (most of them private): their ticks, in the content's
    // stacking order, for every component that shows.
    shown->tick();
    auto& c = shown->content();
    // Visibility is asked just before each tick, so a panel that an earlier tick has shown or
    // hidden is treated by its state at that moment.
    if (auto* header = shownPanel<Header> (c.header()))
        header->tick();
    if (isShown (c.timeline()))
        c.timeline().tick();
    if (isShown (c.partsList()))
        c.partsList().tick();
    if (auto* room = shownPanel<SpacePanel> (c.roomPanel()))
    {
        room->timerCallback();
        if (isShown (room->getTailCanvas()))
            room->getTailCanvas().timerCallback();
        // The two EQ views are asked one by one, since a visible room panel can have either of
        // them hidden.
        for (const int which : { 0, 1 })
            if (isShown (room->getEqView (which)))
                room->getEqView (which).tick();
        if (isShown (room->getTransientView()))
            room->getTransientView().timerCallback();
    }
    if (auto* modeSwitch = shownPanel<ModeSwitch> (c.modeSwitch()))
        modeSwitch->tick();
    if (isShown (c.roomBrowser()))
        c.roomBrowser().timerCallback();
    if (auto* exporter = shownPanel<ExportPanel> (c.exportPanel()))
        exporter->tick();
    if (auto* process = shownPanel<ProcessPanel> (c.processPanel()))
        process->tick();
    if (auto* settings = shownPanel<SettingsPage> (c.settingsPage()))
        settings->tick();
}
} // namespace rev::ui::gallery
