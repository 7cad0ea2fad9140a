#pragma once

#include "core/scene/Scene.h"
#include "core/scene/UndoHistory.h"
#include "core/settings/EditorSettings.h"
#include "ui/editor/window/CorvaneEditor.h"
#include "ui/shell/testing/FakeModel.h"
#include "ui/shell/testing/StubProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace rev::testing
{
/** An editor over a FakeModel with a real scene and history, on the test's clock, with the file
    chooser replaced by a record of its requests and no update check. */
struct EditorFixture : ::testing::Test
{
    struct Request
    {
        EditorServices::FileRequest request;
        std::function<void (const juce::File&)> done;
    };

    ui::testing::StubProcessor processor;
    ui::FakeModel* model = nullptr; // the editor owns it
    double now = 100000.0;
    bool mouseDown = false;
    std::vector<Request> requests;
    std::unique_ptr<CorvaneEditor> editor;

    EditorFixture() { setWindowScale (1.0); } // every test opens at the design size unless it says
    ~EditorFixture() override { editor.reset(); }

    /** Opens the editor; script prepares the model first. */
    CorvaneEditor& open (EditorHost host = {}, const std::function<void (ui::FakeModel&)>& script = {})
    {
        editor.reset();
        auto made = std::make_unique<ui::FakeModel> (ui::FakeModel::Backing::sceneAndHistory);
        made->history()->setClock ([this]
                                   { return now; });
        if (script)
            script (*made);
        model = made.get();
        EditorServices services;
        services.clockMs = [this]
        { return now; };
        services.isMouseButtonDown = [this]
        { return mouseDown; };
        services.chooseFile = [this] (const EditorServices::FileRequest& request, std::function<void (const juce::File&)> done)
        { requests.push_back ({ request, std::move (done) }); };
        services.pageAddress = {};
        editor = std::make_unique<CorvaneEditor> (processor, std::move (made), host, std::move (services));
        return *editor;
    }

    static EditorHost araHost (juce::AudioProcessor::WrapperType wrapper)
    {
        EditorHost host;
        host.wrapper = wrapper;
        host.isBoundToAra = true;
        host.hasAraEditorView = true;
        return host;
    }

    template <typename Panel>
    static Panel& panel (juce::Component& shown)
    {
        return dynamic_cast<Panel&> (shown);
    }
    ui::EditorContent& content() { return editor->content(); }
};
} // namespace rev::testing
