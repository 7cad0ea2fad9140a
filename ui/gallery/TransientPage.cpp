#include "ui/gallery/GalleryPage.h"

#include "core/scene/Scene.h"
#include "core/words/PartControls.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/views/transient/TransientView.h"

namespace rev::ui::gallery
{
namespace
{
constexpr int viewWidth = 560;
constexpr int viewHeight = 200;

/** A transient view over a model of its own that has no scene: nothing loaded to edit. */
class WithoutScene : public juce::Component
{
public:
    WithoutScene()
    {
        view.setStem (0);
        addAndMakeVisible (view);
    }

    void resized() override { view.setBounds (getLocalBounds()); }

private:
    FakeModel model;
    TransientView view{ model };
};

/** A transient view over a model and scene of its own, for amounts that no part of the gallery's
    shared scene is free to hold. */
class OwnScene : public juce::Component
{
public:
    OwnScene (float attack, float sustain)
    {
        model.scene()->setParam (0, StemRow::tattack, attack);
        model.scene()->setParam (0, StemRow::tsustain, sustain);
        view.setStem (0);
        addAndMakeVisible (view);
    }

    void resized() override { view.setBounds (getLocalBounds()); }

private:
    FakeModel model{ FakeModel::Backing::sceneAndHistory };
    TransientView view{ model };
};

/** A view of the part, whose amounts are set first: the gallery's scene is shared by every page. */
TransientView& addView (Board& board, Model& model, int stem, float attack, float sustain, const juce::String& caption)
{
    model.scene()->setParam (stem, StemRow::tattack, attack);
    model.scene()->setParam (stem, StemRow::tsustain, sustain);
    auto& view = board.add (std::make_unique<TransientView> (model), viewWidth, viewHeight, caption);
    view.setStem (stem);
    return view;
}
} // namespace

std::unique_ptr<juce::Component> transientPage (GalleryContext& context)
{
    auto& model = context.model;
    auto board = std::make_unique<Board> (2 * viewWidth + 48);

    board->heading ("TransientView: amounts");
    addView (*board, model, 0, 0.0f, 0.0f, "untouched: Reset disabled");
    addView (*board, model, 1, 60.0f, -40.0f, "attack +60, sustain -40");
    addView (*board, model, 2, -70.0f, 80.0f, "attack -70, sustain +80");
    board->add (std::make_unique<WithoutScene>(), viewWidth, viewHeight, "no scene");

    board->heading ("TransientView: amounts at their ends");
    addView (*board, model, 5, 100.0f, -100.0f, "attack +100, sustain -100");
    board->add (std::make_unique<OwnScene> (-100.0f, 100.0f), viewWidth, viewHeight, "attack -100, sustain +100");

    board->heading ("TransientView: pointer");
    auto& hovered = addView (*board, model, 3, 0.0f, 25.0f, "Sustain handle hovered");
    testing::SyntheticMouse (hovered).move (hovered.handlePoint (TransientView::sustainHandle));

    auto& dragged = addView (*board, model, 4, 0.0f, 0.0f, "Attack handle dragged 45 up");
    testing::SyntheticMouse drag (dragged);
    const auto attack = dragged.handlePoint (TransientView::attackHandle);
    drag.press (attack);
    drag.drag (attack.translated (0.0f, -45.0f));
    return board;
}
} // namespace rev::ui::gallery
