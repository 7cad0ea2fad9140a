#include "ui/gallery/GalleryPage.h"

#include "ui/editor/window/CorvaneEditor.h"
#include "ui/shell/testing/SixPartSong.h"
#include "ui/shell/testing/StubProcessor.h"

namespace rev::ui::gallery
{
namespace
{
/** The whole editor over a model of its own, at the size of its box. */
class EditorBox : public juce::Component
{
public:
    explicit EditorBox (const std::function<void (FakeModel&)>& script)
    {
        auto model = std::make_unique<FakeModel> (FakeModel::Backing::sceneAndHistory);
        model->values.source.state = SourceState::State::processed;
        model->values.source.name = "Night Drive.wav";
        model->values.source.result = testing::sixPartSong (40.0);
        script (*model);
        EditorServices services;
        services.pageAddress = {}; // no update check from the gallery
        editor = std::make_unique<CorvaneEditor> (processor, std::move (model), EditorHost{}, std::move (services));
        addAndMakeVisible (*editor);
    }

    ~EditorBox() override { editor.reset(); }

    void resized() override
    {
        editor->setBounds (getLocalBounds());
        // One look of the views' timers, as the open editor would have had by now.
        editor->content().timeline().tick();
        editor->content().partsList().tick();
    }

private:
    testing::StubProcessor processor;
    std::unique_ptr<CorvaneEditor> editor;
};
} // namespace

std::unique_ptr<juce::Component> editorPage (GalleryContext&)
{
    auto board = std::make_unique<Board> (1240 + 32);
    board->heading ("Editor, standalone application, 1240 x 818");
    board->add (std::make_unique<EditorBox> ([] (FakeModel& m)
                                             {
                                                 m.values.usesProcessPanel = true;
                                                 m.values.hasTransport = true;
                                                 m.values.hasRoomsMaster = true; }),
                1240, 818, "a processed song of six parts, the vocals selected");
    board->heading ("Editor, a plug-in in Studio mode");
    board->add (std::make_unique<EditorBox> ([] (FakeModel& m)
                                             { m.values.analysisOptions.stem = 1; }),
                1240, 818, "the track's part (drums) and the Studio/Live switch");
    return board;
}
} // namespace rev::ui::gallery
