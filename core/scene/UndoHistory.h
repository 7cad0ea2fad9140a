#pragma once

#include "core/scene/SceneSnapshot.h"

#include <atomic>
#include <deque>
#include <functional>
#include <vector>

namespace rev
{
/** One difference between two snapshots: a part and what changed in it. Codes 0..18 are value
    rows (never solo), then the room name, room EQ, part EQ and preset name. */
struct UndoChange
{
    static constexpr std::int32_t roomName = 19;
    static constexpr std::int32_t roomEq = 20;
    static constexpr std::int32_t partEq = 21;
    static constexpr std::int32_t presetName = 22;

    std::int32_t part = 0;
    std::int32_t code = 0;

    bool operator== (const UndoChange&) const = default;
};

/** Undo and redo of a scene's edits. The editor brackets every user edit (beginEdit … endEdit);
    at the end of the outermost edit the difference between the snapshots taken at both ends
    becomes one named step, and quick repeats of the same change (a drag, wheel turns) merge into
    it. Undo and redo hand a step's snapshot and change list to the caller, which puts the values
    back through its own setters.

    Message thread only, except noteSceneReplaced and generation, which any thread may call: an
    owner that replaces the whole scene says so from wherever it restores, and the next operation
    on the message thread then drops every step. */
class UndoHistory
{
public:
    using Changes = std::vector<UndoChange>;
    using Apply = std::function<void (const SceneSnapshot&, const Changes&)>;

    static constexpr int maxSteps = 500;
    static constexpr double mergeWindowMs = 800.0;

    struct Step
    {
        juce::String label;
        SceneSnapshot before;
        SceneSnapshot after;
        Changes changes;
        bool mergeable = false;
        double timeMs = 0.0;
    };

    UndoHistory();

    static Changes diff (const SceneSnapshot& a, const SceneSnapshot& b);

    void syncGeneration();

    /** The only place where an edit begins; only the outermost begin takes the base snapshot,
        label and merge flag. An empty label lets the step name itself from its changes. */
    void beginEdit (const Scene& scene, const juce::String& label, bool mergeable);

    /** Ends one level; the outermost end commits. True when a step was pushed or merged. */
    bool endEdit (const Scene& scene);

    /** Commits an open edit once, however deep its nesting. */
    void endAllEdits (const Scene& scene);

    bool commit (const SceneSnapshot& after);

    /** Only with no edit open: hands steps[position() - 1].before (undo) or steps[position()].after
        (redo) with the step's changes to apply. False when there was nothing to do. */
    bool undo (const Apply& apply);
    bool redo (const Apply& apply);

    juce::String undoLabel();
    juce::String redoLabel();

    int numSteps() const noexcept { return static_cast<int> (steps.size()); }
    const Step& step (int index) const { return steps[static_cast<size_t> (index)]; }
    /** How many steps lie before the next redo. */
    int position() const noexcept { return stepPosition; }
    /** How many edits are open (nested begins not yet committed). */
    int depth() const noexcept { return editDepth; }
    /** When the outermost open edit began, on the history's clock. */
    double editStartMs() const noexcept { return openedAtMs; }

    /** Milliseconds from the high-resolution counter unless a test supplies its own clock. */
    void setClock (std::function<double()> clockToUse) { clock = std::move (clockToUse); }

    /** The owner replaced the whole scene (state restore, archive restore): the next operation
        drops every step. Any thread. */
    void noteSceneReplaced() noexcept { replacedGeneration.fetch_add (1); }
    /** How many times the scene was replaced. Any thread. */
    std::int32_t generation() const noexcept { return replacedGeneration.load(); }

private:
    juce::String deriveLabel (const Changes& changes, const SceneSnapshot& after) const;

    std::deque<Step> steps;
    int stepPosition = 0;
    int editDepth = 0;
    SceneSnapshot base;
    juce::String pendingLabel;
    bool pendingMergeable = false;
    double openedAtMs = 0.0;
    bool lastWasCommit = false;
    std::atomic<std::int32_t> replacedGeneration{ 0 };
    std::int32_t seenGeneration = 0;
    std::function<double()> clock;
};
} // namespace rev
