/*
 * Builds a board with the EQ type picker, preset picker, band list and tone face in fixed states.
 * The two pickers are made from plain values, while the band lists and tones read the shared scene
 * through an EqView. For those, the bands go into the scene first, then the cell is added, then
 * its face is refreshed. The lists use stem 4 and the tones stem 5, so neither section overwrites
 * the other's bands.
 */
#include "ui/gallery/GalleryPage.h"

#include "core/Failure.h"
#include "core/scene/Scene.h"
#include "rooms/presets/EqPresets.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/views/eq/EqBandList.h"
#include "ui/views/eq/EqPresetPicker.h"
#include "ui/views/eq/EqTone.h"
#include "ui/views/eq/EqTypePicker.h"
#include "ui/views/eq/EqView.h"

namespace rev::ui::gallery
{
namespace
{
/** One face of an EQ with the EQ view it reads, as the room panel holds them. */
template <typename Face>
class FaceCell : public juce::Component
{
public:
    FaceCell (Model& model, int which, int stem)
        : view (model, which)
        , face (view)
    {
        // The face is already built when the view gets its stem, which is why callers refresh the
        // face after adding the cell.
        view.setStem (stem);
        addAndMakeVisible (face);
    }

    void resized() override
    {
        // Only the face is added as a child; the view is given the same bounds all the same.
        view.setBounds (getLocalBounds());
        face.setBounds (getLocalBounds());
    }

    // Declared before the face because the face is built from it and must be destroyed first.
    EqView view;
    Face face;
};

template <typename C>
C& addAtOwnSize (Board& board, std::unique_ptr<C> item, const juce::String& caption)
{
    // Read before the call below: the order in which arguments are evaluated is open, so the
    // pointer could already be moved from.
    const int w = item->getWidth(), h = item->getHeight();
    return board.add (std::move (item), w, h, caption);
}

void setBands (Scene& scene, int stem, int which, std::initializer_list<std::pair<int, EqBand>> slots)
{
    // Slots that aren't listed keep their default value, and the whole set is replaced, so an
    // empty list clears it.
    EqBands bands{};
    for (const auto& [slot, band] : slots)
        bands[static_cast<size_t> (slot)] = band;
    scene.setEqBands (stem, bands, which == 0 ? EqSet::room : EqSet::part);
}

void addTypePickers (Board& board)
{
    board.heading ("EqTypePicker");
    addAtOwnSize (board, std::make_unique<EqTypePicker> (0, 24, true, true, 0), "Bell band");
    auto& hovered = addAtOwnSize (board, std::make_unique<EqTypePicker> (3, 48, false, true, 0), "bypassed Low cut, Delete hovered");
    testing::SyntheticMouse (hovered).move (hovered.itemArea (EqTypePicker::deleteId).getCentre().toFloat());
    addAtOwnSize (board, std::make_unique<EqTypePicker> (0, 24, true, false, 250), "adding a band, 250 high");
    addAtOwnSize (board, std::make_unique<EqTypePicker> (4, 12, true, true, 200), "High cut, 200 high: rows at their least");
}

void addPresetPickers (Board& board)
{
    board.heading ("EqPresetPicker");
    addAtOwnSize (board, std::make_unique<EqPresetPicker> (flatEqBands(), 0), "a flat EQ: Flat is current");
    // Takes the tenth factory curve, so the page relies on that list holding at least ten.
    auto& chosen = addAtOwnSize (board, std::make_unique<EqPresetPicker> (factoryEqPresets()[9].bands, 420), "a built-in curve, the list scrolled to it");
    chosen.nameField().setText ("Bright vocal");
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10); // the field reports its text by a message
    auto& failed = addAtOwnSize (board, std::make_unique<EqPresetPicker> (flatEqBands(), 300), "a save that failed");
    const Failure failure (ErrorCode::eqPresetSaveFailed, "Couldn't save to " + eqPresetFolder().getFullPathName() + ".");
    // The message takes the place of the field's hint, so it shows only while the field is empty.
    failed.nameField().setTextToShowWhenEmpty (failure.text(), colour (Palette::warm));
}

void addBandLists (Board& board, Model& model, Scene& scene)
{
    board.heading ("EqBandList");
    // Slots count from 0 and leave gaps at 1 and 4; slot 2 is the caption's band 3.
    setBands (scene, 4, 0,
              { { 0, usedEqBand (EqType::lowCut, 80.0f, 0.0f, 0.7071f, 24) },
                { 2, usedEqBand (EqType::bell, 630.0f, -3.5f, 1.4f, 24) },
                { 3, usedEqBand (EqType::highShelf, 8000.0f, 2.0f, 0.7071f, 24, EqRole::none, false) },
                { 5, usedEqBand (EqType::bandCut, 3500.0f, -18.0f, 2.0f, 24) } });
    auto& room = board.add (std::make_unique<FaceCell<EqBandList>> (model, 0, 4), 640, 150, "room EQ, band 3 selected, its gain hovered");
    room.view.setSelectedBand (2);
    room.face.refresh();
    testing::SyntheticMouse (room.face).move (room.face.cellBounds (2, EqBandList::gain).getCentre().toFloat());

    // Pages share the context's model, so the part set is emptied here and not assumed to be
    // empty.
    setBands (scene, 4, 1, {});
    board.add (std::make_unique<FaceCell<EqBandList>> (model, 1, 4), 640, 110, "part EQ without bands").face.refresh();
}

void addTones (Board& board, Model& model, Scene& scene)
{
    board.heading ("EqTone");
    setBands (scene, 5, 1,
              { { 0, usedEqBand (EqType::lowCut, 120.0f, 0.0f, 0.7071f, 12, EqRole::lowCut) },
                { 1, usedEqBand (EqType::highShelf, 8000.0f, 4.5f, 0.4f, 12, EqRole::high) },
                { 4, usedEqBand (EqType::bell, 2500.0f, -3.0f, 1.0f, 24) } });
    board.add (std::make_unique<FaceCell<EqTone>> (model, 1, 5), 480, 160, "part EQ: a cut, a shelf and one more band").face.refresh();

    EqBands full{};
    // Spreads the bells 80 Hz apart: slot 0 at 80 Hz, slot 1 at 160 Hz, slot 7 at 640 Hz.
    for (int i = 0; i < kEqBandCount; ++i)
        full[static_cast<size_t> (i)] = usedEqBand (EqType::bell, 80.0f * static_cast<float> (i + 1), 2.0f, 1.0f, 24);
    // Goes to the room set, which leaves the part set that the cell above reads untouched.
    scene.setEqBands (5, full, EqSet::room);
    board.add (std::make_unique<FaceCell<EqTone>> (model, 0, 5), 480, 160, "room EQ with all 8 bands in use").face.refresh();
}
} // namespace

std::unique_ptr<juce::Component> eqPickersPage (GalleryContext& context)
{
    // Two 640-wide lists share a row: the second spans 672 to 1312, inside the limit of 1544.
    auto board = std::make_unique<Board> (1560);
    // The context's model must have a scene behind it, as the pointer is dereferenced here.
    auto& scene = *context.model.scene();
    addTypePickers (*board);
    addPresetPickers (*board);
    addBandLists (*board, context.model, scene);
    addTones (*board, context.model, scene);
    return board;
}
} // namespace rev::ui::gallery
