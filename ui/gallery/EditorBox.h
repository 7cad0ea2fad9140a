#pragma once

#include "ui/editor/window/CorvaneEditor.h"
#include "ui/shell/testing/FakeModel.h"
#include "ui/shell/testing/StubProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace rev::ui::gallery
{
/** What one picture of the whole editor shows. */
struct EditorShot
{
    /** The editor's size in pixels. */
    juce::Point<int> size{ CorvaneEditor::contentWidth, CorvaneEditor::contentHeight };
    /** Where it opens: the default is user-sized; an ARA host other than AAX sizes it itself and
        gets the strip or the letterbox layout. */
    EditorHost host;
    /** Scripts the model before the editor is built. */
    std::function<void (FakeModel&)> script;
    /** Puts the open editor into its state (opens an overlay, picks a section). */
    std::function<void (CorvaneEditor&)> action;
    /** Plays the song for a second before the picture, so the meters, the playhead and the EQ's
        analyser move. */
    bool playing = false;
};

/** An ARA host other than AAX, which sizes the editor itself. */
EditorHost araHost();

/** The whole editor over a model and a processor of its own, at the shot's size: the model
    scripted, the editor opened and put into its state, then every running timer of the editor and
    its visible components called as the open editor would have had them by now. Message thread
    only. */
class EditorBox : public juce::Component
{
public:
    explicit EditorBox (const EditorShot& shot);
    ~EditorBox() override;

    CorvaneEditor& editor() noexcept { return *shown; }
    FakeModel& model() noexcept { return *scripted; }

    void resized() override;

private:
    /** One look of every running timer, as the message loop would have called them. */
    void lookOnce();

    testing::StubProcessor processor;
    FakeModel* scripted = nullptr;
    std::unique_ptr<CorvaneEditor> shown;
};

/** A processed six-part song of 40 s, "Night Drive.wav", in the standalone application: the
    process panel's workflow, a transport, the rooms master. */
void standaloneSong (FakeModel& model);
} // namespace rev::ui::gallery
