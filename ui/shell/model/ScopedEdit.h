#pragma once

#include <juce_core/juce_core.h>

namespace rev
{
class Scene;
class UndoHistory;
} // namespace rev

namespace rev::ui
{
class Model;

/** One level of undoable edit, open for the scope that made it. It opens only when the model has
    both a scene and a history at that moment, and closes exactly what it opened, on those same
    two, however the scope ends: an edit begun without them is never left open, and one that a
    model gained or lost meanwhile is never closed twice or on the wrong history. Message thread
    only; the model's scene and history outlive the scope. */
class ScopedEdit
{
public:
    ScopedEdit (Model& model, const juce::String& label, bool mergeable = false);
    ~ScopedEdit();

    ScopedEdit (const ScopedEdit&) = delete;
    ScopedEdit& operator= (const ScopedEdit&) = delete;

    /** Whether this scope opened an edit (the model had a scene and a history). */
    bool isOpen() const noexcept { return history != nullptr; }

private:
    Scene* scene = nullptr;
    UndoHistory* history = nullptr;
};
} // namespace rev::ui
