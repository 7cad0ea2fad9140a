/*
 * Connects the header's controls to the model in both directions. Clicks and drags write to the
 * model or run the owner's callbacks, while tick, run on the message thread, reads the model back
 * so that changes made elsewhere show up too. Visibility of the trim, the state of undo and redo
 * and the Export button are recomputed on each tick, but the header itself is repainted only when
 * the model's revision has moved or its own pointer state changes.
 */
#include "ui/panels/header/Header.h"

#include "core/scene/UndoHistory.h"
#include "jobs/StemSource.h"
#include "ui/panels/header/LevelDrag.h"
#include "ui/shell/look/Palette.h"

namespace rev::ui
{
namespace
{
// Calling an empty std::function throws, so a callback that the owner hasn't set is skipped.
void run (const std::function<void()>& callback)
{
    if (callback)
        callback();
}

void setTooltipIfChanged (juce::SettableTooltipClient& client, const juce::String& text)
{
    if (client.getTooltip() != text)
        client.setTooltip (text);
}
} // namespace

Header::Header (Model& modelToShow)
    : model (modelToShow)
{
    addAndMakeVisible (limiter);
    limiter.refresh();

    const bool comparing = model.isComparing();
    addAndMakeVisible (compare);
    compare.setItemColours ({ colour (Palette::cool), colour (Palette::accent) });
    // Index 0 is the original recording and 1 the result; onChange and followCompare use the same
    // mapping.
    compare.setSelected (comparing ? 0 : 1);
    compare.onChange = [this] (int index)
    {
        model.setComparing (index == 0);
        showTrim (index == 0);
    };

    trim.setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    addChildComponent (trim);
    // If the model is already comparing, the trim is there from the start, without the fade that
    // showTrim gives later changes.
    trim.setVisible (comparing);
    trim.refresh();

    addChildComponent (exportButton);
    exportButton.setVisible (model.hasTransport());
    enableExport();
    addAndMakeVisible (undoButton);
    addAndMakeVisible (redoButton);
    addAndMakeVisible (settingsButton);

    exportButton.onClick = [this]
    { run (onExport); };
    settingsButton.onClick = [this]
    { run (onSettings); };
    // The buttons are refreshed right after the callback, so they don't show the old state until
    // the next tick.
    undoButton.onClick = [this]
    {
        run (onUndo);
        refreshUndoRedo();
    };
    redoButton.onClick = [this]
    {
        run (onRedo);
        refreshUndoRedo();
    };
    refreshUndoRedo();

    compare.setTooltip ("Compare the original recording with Corvane's result");
    setRepaintsOnMouseActivity (true);
    startTimer (timerIntervalMs);
}

Header::~Header()
{
    // The animator belongs to the desktop and outlives this header, so a running fade of the trim
    // is dropped first; false leaves the trim where it is instead of moving it to the end state.
    juce::Desktop::getInstance().getAnimator().cancelAnimation (&trim, false);
}

juce::Component& Header::child (Child which)
{
    switch (which)
    {
        case Child::compare:
            return compare;
        case Child::trim:
            return trim;
        case Child::exportButton:
            return exportButton;
        case Child::settings:
            return settingsButton;
        case Child::undo:
            return undoButton;
        case Child::redo:
            return redoButton;
        case Child::limiter:
            break;
    }
    return limiter;
}

void Header::tick()
{
    JUCE_ASSERT_MESSAGE_THREAD
    refreshUndoRedo();
    limiter.refresh();
    followCompare();
    trim.refresh();
    enableExport();

    const int revision = model.revision();
    if (revision != lastRevision)
    {
        lastRevision = revision;
        repaint();
    }
}

void Header::followCompare()
{
    // A change made elsewhere (the host, another view) reaches the control without running onChange.
    const bool comparing = model.isComparing();
    const int index = comparing ? 0 : 1;
    if (compare.getSelected() != index)
    {
        compare.setSelected (index);
        compare.repaint();
    }
    // Called on each tick, also when nothing changed; showTrim returns early if the visibility
    // already fits, so a fade isn't restarted.
    showTrim (comparing);
}

void Header::enableExport()
{
    const auto source = model.sourceState();
    exportButton.setEnabled (source.result != nullptr && source.result->isProcessed() && model.canExport());
}

void Header::refreshUndoRedo()
{
    auto* history = model.history();
    const bool isReady = history != nullptr && model.scene() != nullptr;
    if (isReady)
        history->syncGeneration();

    // Both buttons are off while the history's depth isn't 0. Otherwise position counts the steps
    // that can be undone: of 3 steps, position 3 allows only undo, 0 only redo, and 1 or 2 both.
    const bool isIdle = isReady && history->depth() == 0;
    const bool canUndo = isIdle && history->position() >= 1;
    const bool canRedo = isIdle && history->position() < history->numSteps();

    setTooltipIfChanged (undoButton, canUndo ? "Undo " + model.undoLabel() + " (Ctrl+Z)" : juce::String ("Nothing to undo"));
    setTooltipIfChanged (redoButton, canRedo ? "Redo " + model.redoLabel() + " (Ctrl+Y)" : juce::String ("Nothing to redo"));
    undoButton.setEnabled (canUndo);
    redoButton.setEnabled (canRedo);
}

void Header::showTrim (bool show)
{
    if (show == trim.isVisible())
        return;
    auto& animator = juce::Desktop::getInstance().getAnimator();
    if (show)
    {
        trim.refresh();
        // Made transparent before it becomes visible, so it doesn't flash at full strength before
        // the fade begins.
        trim.setAlpha (0.0f);
        trim.setVisible (true);
        animator.animateComponent (&trim, trim.getBounds(), 1.0f, trimFadeMs, false, 1.0, 1.0);
        return;
    }
    // A copy of the trim fades out while the trim itself is gone at once.
    animator.fadeOut (&trim, trimFadeMs);
}

void Header::mouseMove (const juce::MouseEvent& e)
{
    const bool isOver = outputArea.contains (e.getPosition());
    setMouseCursor (isOver ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
    if (isOver == outputHover)
        return;
    outputHover = isOver;
    repaint();
}

void Header::mouseExit (const juce::MouseEvent&)
{
    outputHover = false;
    repaint();
}

void Header::mouseDown (const juce::MouseEvent& e)
{
    // The level at the press is the base from which mouseDrag works out each new level.
    if (outputArea.contains (e.getPosition()))
        dragStartDb = model.outputGainDb();
}

void Header::mouseDrag (const juce::MouseEvent& e)
{
    // Tests where the press began, not where the pointer is now: a drag may leave the output area
    // and go on, and one begun elsewhere doesn't touch the gain.
    if (!outputArea.contains (e.getMouseDownPosition()))
        return;
    outputDragging = true;
    model.setOutputGainDb (LevelDrag::levelFor (dragStartDb, e));
    repaint();
}

void Header::mouseUp (const juce::MouseEvent&)
{
    outputDragging = false;
    repaint();
}

void Header::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (outputArea.contains (e.getPosition()))
        model.setOutputGainDb (0.0f);
}

void Header::setCompact (bool isCompact)
{
    if (compact == isCompact)
        return;
    compact = isCompact;
    // The bounds stay the same, so JUCE won't call resized by itself; the layout is redone by
    // hand.
    resized();
    repaint();
}
} // namespace rev::ui
