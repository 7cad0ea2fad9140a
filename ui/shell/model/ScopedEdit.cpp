/*
 * The constructor takes both pointers or neither, so the destructor's test of history alone also
 * vouches for the scene, and beginEdit and endEdit stay paired.
 */
#include "ui/shell/model/ScopedEdit.h"

#include "core/scene/Scene.h"
#include "core/scene/UndoHistory.h"
#include "ui/shell/model/Model.h"

namespace rev::ui
{
ScopedEdit::ScopedEdit (Model& model, const juce::String& label, bool mergeable)
{
    auto* edited = model.scene();
    auto* steps = model.history();
    if (edited == nullptr || steps == nullptr)
        return;
    scene = edited;
    history = steps;
    history->beginEdit (*scene, label, mergeable);
}

ScopedEdit::~ScopedEdit()
{
    if (history != nullptr)
        history->endEdit (*scene);
}
} // namespace rev::ui
