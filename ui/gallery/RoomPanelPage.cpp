#include "ui/gallery/GalleryPage.h"

#include "core/realtime/SharedService.h"
#include "core/scene/Scene.h"
#include "core/settings/EditorSettings.h"
#include "core/words/PartControls.h"
#include "rooms/IrRenderThread.h"
#include "rooms/ShapedIr.h"
#include "rooms/library/RoomLibrary.h"
#include "ui/panels/room/SpacePanel.h"
#include "ui/shell/testing/SyntheticMouse.h"

namespace rev::ui::gallery
{
namespace
{
constexpr int panelWidth = 888;
constexpr int panelHeight = 580;

/** The part's room from the pack, shaped by the part's controls as the render thread does. */
void shapeRoom (FakeModel& model, RoomLibrary& library, int part, const juce::String& room)
{
    auto& scene = *model.scene();
    scene.setRoomName (part, room);
    double rate = 48000.0;
    if (const auto ir = library.roomIr (room, rate))
        model.values.roomIrs[static_cast<size_t> (part)] = std::make_shared<const ShapedIr> (shapeRoomIr (*ir, rate, 48000.0, roomShapeOf (scene, part)));
}

EqBands bandsOf (std::initializer_list<std::tuple<EqType, float, float>> bands)
{
    EqBands set;
    defaultEqBands (set);
    size_t slot = 0;
    for (const auto& [type, frequency, gain] : bands)
    {
        auto& band = set[slot++];
        band.used = true;
        band.on = true;
        band.type = type;
        band.freq = frequency;
        band.gain = gain;
    }
    return set;
}

SpacePanel& addPanel (Board& board, Model& model, int part, int section, const juce::String& caption)
{
    auto& panel = board.add (std::make_unique<SpacePanel> (model), panelWidth, panelHeight, caption);
    panel.setStem (part);
    panel.showSection (section);
    panel.timerCallback();
    panel.getTailCanvas().timerCallback();
    return panel;
}
} // namespace

std::unique_ptr<juce::Component> roomPanelPage (GalleryContext& context)
{
    installGalleryRooms();
    auto& model = context.model;
    auto& scene = *model.scene();
    const SharedServiceHandle<RoomLibrary> library;

    // The scene is the gallery's: the parts shown start from their defaults.
    for (int part = 0; part < 4; ++part)
        scene.resetStem (part, false);
    // The first part: a plate with a longer decay and some pre-delay, a favourite, as the saved preset.
    scene.setParam (0, StemRow::predelay, 40.0f);
    scene.setParam (0, StemRow::decay, 140.0f);
    scene.setParam (0, StemRow::mix, 18.0f);
    shapeRoom (model, *library, 0, "Plates/Vocal Plate");
    scene.setPresetName (0, "Vocal Plate (User)");
    library->setFavorite ("Plates/Vocal Plate", true);
    // The second: a drum room, switched off.
    shapeRoom (model, *library, 1, "Rooms/Drum Room");
    scene.setParam (1, StemRow::roomon, 0.0f);
    // The third has no room; the fourth has EQs of both kinds and shaped transients.
    scene.setRoomName (2, {});
    shapeRoom (model, *library, 3, "Rooms/Guitar Room");
    scene.setEqBands (3, bandsOf ({ { EqType::lowCut, 90.0f, 0.0f }, { EqType::bell, 2500.0f, 3.5f }, { EqType::highShelf, 9000.0f, -4.0f } }), EqSet::part);
    scene.setEqBands (3, bandsOf ({ { EqType::bell, 400.0f, -5.0f }, { EqType::highCut, 7000.0f, 0.0f } }), EqSet::room);
    scene.setParam (3, StemRow::tattack, 45.0f);
    scene.setParam (3, StemRow::tsustain, -30.0f);

    auto board = std::make_unique<Board> (2 * panelWidth + 48);
    board->heading ("SpacePanel: Reverb, the tail canvas and its handles");
    auto& hovered = addPanel (*board, model, 0, SpacePanel::reverbSection, "a favourite room saved as a preset; decay handle hovered");
    auto& canvas = hovered.getTailCanvas();
    testing::SyntheticMouse (canvas).move (canvas.handlePosition (TailCanvas::decayHandle));
    addPanel (*board, model, 1, SpacePanel::reverbSection, "the new room off");

    board->heading ("SpacePanel: a part without a room, and the transients");
    addPanel (*board, model, 2, SpacePanel::reverbSection, "no room chosen");
    addPanel (*board, model, 3, SpacePanel::transientSection, "Transients: attack +45, sustain -30");

    board->heading ("SpacePanel: the EQs in the simple form (part EQ in textBright, room EQ in the accent)");
    addPanel (*board, model, 3, SpacePanel::eqSection, "EQ, Simple");
    addPanel (*board, model, 3, SpacePanel::roomEqSection, "Reverb EQ, Simple");

    board->heading ("SpacePanel: the EQs in the advanced form");
    auto& partAdvanced = addPanel (*board, model, 3, SpacePanel::eqSection, "EQ, Advanced");
    partAdvanced.setEqAdvanced (1, true);
    auto& roomAdvanced = addPanel (*board, model, 3, SpacePanel::roomEqSection, "Reverb EQ, Advanced, bypassed");
    roomAdvanced.setEqAdvanced (0, true);
    scene.setRoomEqOn (3, false);
    roomAdvanced.timerCallback();
    // The forms are settings of the gallery's home: the pages after this one start simple again.
    rev::setEqAdvanced (0, false);
    rev::setEqAdvanced (1, false);
    return board;
}
} // namespace rev::ui::gallery
