/*
 * Builds a board of dials and value strips, each put into one state worth seeing: at rest,
 * inactive, hovered, dragged or with its text entry open. The controls share one model, so a state
 * is made by writing parameters into the scene, pointing the control at a part and, where needed,
 * sending it mouse events. Different states use different parts or parameters, which keeps a drag
 * on one control from changing the value another one shows.
 */
#include "ui/gallery/GalleryPage.h"

#include "core/scene/Scene.h"
#include "core/words/PartControls.h"
#include "ui/shell/controls/Dial.h"
#include "ui/shell/controls/StemParamNormalised.h"
#include "ui/shell/controls/ValueStrip.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/testing/SyntheticMouse.h"

namespace rev::ui::gallery
{
namespace
{
/** The room editor's eleven reverb controls, in its order. */
constexpr int reverbControls[] = { StemRow::predelay, StemRow::size, StemRow::decay, StemRow::length, StemRow::attack, StemRow::earlylate,
                                   StemRow::damping, StemRow::lowdecay, StemRow::reverse, StemRow::width, StemRow::duck };

void addDials (Board& board, Model& model, Scene& scene)
{
    board.heading ("Dial");
    scene.setParam (0, StemRow::mix, 35.0f);
    scene.setParam (0, StemRow::origroom, 0.0f);
    board.add (std::make_unique<Dial> (&model, StemRow::mix, "Mix", juce::Colour (Palette::accent)), 110, 120, "active");
    board.add (std::make_unique<Dial> (&model, StemRow::origroom, "Original room", juce::Colour (Palette::cool)), 110, 120, "at its start");
    auto& inactive = board.add (std::make_unique<Dial> (&model, StemRow::mix, "Mix", juce::Colour (Palette::accent)), 110, 120, "inactive");
    // The flag is a field of the dial, so a repaint has to be asked for after changing it.
    inactive.active = false;
    inactive.repaint();

    scene.setParam (1, StemRow::mix, 20.0f);
    auto& editing = board.add (std::make_unique<Dial> (&model, StemRow::mix, "Mix", juce::Colour (Palette::accent)), 110, 120, "editing");
    // The part is chosen before the press, so that the gesture edits part 1 and leaves part 0's
    // mix of 35 alone. The drag goes 25 px right and 10 px up, and no release is sent here,
    // because the picture shows the edit in progress.
    editing.stem = 1;
    testing::SyntheticMouse mouse (editing);
    mouse.press ({ 55, 50 });
    mouse.drag ({ 80, 40 });
    board.add (std::make_unique<Dial> (&model, StemRow::mix, "Mix", juce::Colour (Palette::accent)), 64, 80, "small");
}

// Adds a strip for one parameter of one part and returns it, so that the caller can go on to
// label, hover or drag it. The part is set after construction, and the refresh then makes the
// strip take up that part's value; a caller that changes the part again has to refresh again.
ValueStrip& addStrip (Board& board, Model& model, int stem, int param, const juce::String& caption)
{
    auto& strip = board.add (std::make_unique<ValueStrip> (&model, param, juce::Colour (Palette::accent)), 280, 36, caption);
    strip.stem = stem;
    strip.refresh();
    return strip;
}

void addStrips (Board& board, Model& model, Scene& scene)
{
    board.heading ("ValueStrip: the reverb controls (part 2 edited, at the defaults elsewhere)");
    scene.setParam (2, StemRow::predelay, 40.0f);
    scene.setParam (2, StemRow::size, 140.0f);
    scene.setParam (2, StemRow::decay, 60.0f);
    scene.setParam (2, StemRow::earlylate, -40.0f);
    scene.setParam (2, StemRow::reverse, 1.0f);
    // Six of the eleven controls were not written above and show the part's existing values.
    for (const auto param : reverbControls)
        addStrip (board, model, 2, param, partParamSpec (param).id);

    board.heading ("ValueStrip: bipolar, switches, handle, drag, entry");
    scene.setParam (3, StemRow::tattack, 45.0f);
    scene.setParam (3, StemRow::tsustain, -30.0f);
    addStrip (board, model, 3, StemRow::tattack, "bipolar +").label = "Attack";
    addStrip (board, model, 3, StemRow::tsustain, "bipolar -").label = "Sustain";
    addStrip (board, model, 3, StemRow::roomon, "switch on");
    addStrip (board, model, 3, StemRow::mute, "switch off");

    auto& hovered = addStrip (board, model, 4, StemRow::size, "handle hover");
    // The handle's x is worked out from the value: an 8 px inset at both ends leaves 264 px of the
    // 280 px strip, so a normalised value of 0.5 lies at 8 + 132 = 140. The y of 33 is near the
    // bottom of the 36 px strip. These numbers must follow the size given in addStrip.
    const float handleX = 8.0f + stemParamToNormalised (StemRow::size, hovered.currentValue()) * (280.0f - 16.0f);
    testing::SyntheticMouse (hovered).move ({ handleX, 33.0f });

    auto& dragged = addStrip (board, model, 5, StemRow::width, "handle drag");
    const float widthX = 8.0f + stemParamToNormalised (StemRow::width, dragged.currentValue()) * (280.0f - 16.0f);
    testing::SyntheticMouse handle (dragged);
    handle.press ({ widthX, 33.0f });
    // The 40 px to the right are about 15 % of the 264 px track.
    handle.drag ({ widthX + 40.0f, 33.0f });

    auto& entry = addStrip (board, model, 4, StemRow::decay, "text entry open");
    entry.showEditor();
}
} // namespace

std::unique_ptr<juce::Component> controlsPage (GalleryContext& context)
{
    auto& model = context.model;
    auto board = std::make_unique<Board> (900);
    // The model must hold a scene here, since both helpers take it by reference.
    addDials (*board, model, *model.scene());
    addStrips (*board, model, *model.scene());
    return board;
}
} // namespace rev::ui::gallery
