/*
 * Draws a horizontal strip with a caption, a value and a bar, and edits the value by drag, wheel,
 * typed text or a toggle press. A press only records where it started; the first sufficient
 * movement opens the undo step, and a release without one may open the text entry instead. Writes
 * go to the model's scene and refresh() copies the result into the cached value that painting and
 * handle hit tests use. The text entry is owned by editor while in use and moves to
 * finishedEditors once done, because it cannot be deleted inside its own callback.
 */
#include "ui/shell/controls/ValueStrip.h"

#include "core/scene/Scene.h"
#include "core/words/Parameters.h"
#include "ui/shell/controls/StemParamNormalised.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/model/Model.h"
#include "ui/shell/widgets/TextButtonWidth.h"

#include <cmath>
#include <utility>

namespace rev::ui
{
namespace
{
juce::Font valueFont()
{
    return font (archivoSemiBold, 13.0f, 0.0f);
}
} // namespace

ValueStrip::ValueStrip (Model* modelToUse, int paramToEdit, juce::Colour accentColour)
    : model (modelToUse)
    , param (partParamSpec (paramToEdit).index)
    , accent (accentColour)
{
    jassert (paramToEdit >= 0 && paramToEdit < kStemParamCount);
    setRepaintsOnMouseActivity (true);
    value = currentValue();
}

ValueStrip::~ValueStrip()
{
    // An entry still open is dropped, not committed; an open drag step closes with `edit`.
    forgetEditor();
}

bool ValueStrip::hasScene() const
{
    return model != nullptr && model->scene() != nullptr;
}

bool ValueStrip::isToggle() const noexcept
{
    return isToggleParam (param);
}

float ValueStrip::currentValue() const
{
    if (hasScene())
        return model->scene()->param (stem, param);
    return partParamSpec (param).defaultValue;
}

void ValueStrip::refresh()
{
    const auto now = currentValue();
    if (now == value)
        return;
    value = now;
    repaint();
}

// The handle's centre runs from 8 px inside the left edge to 8 px inside the right. At width 216
// and travel 0.25 it is at 8 + 0.25 * 200 = 58, so x from 46 to 70 hits, within the lowest 16 px
// and 2 px below the strip.
bool ValueStrip::hitsHandle (juce::Point<float> point) const
{
    if (isToggle() || editorOpen)
        return false;
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const float handleX = 8.0f + stemParamToNormalised (param, value) * (w - 16.0f);
    return std::abs (point.x - handleX) <= 12.0f && h - 16.0f <= point.y && point.y <= h + 2.0f;
}

void ValueStrip::mouseMove (const juce::MouseEvent& e)
{
    const bool over = hitsHandle (e.position);
    // Acts only when the pointer crosses the handle's border, which avoids a repaint for every
    // movement.
    if (over == handleHover)
        return;
    handleHover = over;
    setMouseCursor (over ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void ValueStrip::mouseExit (const juce::MouseEvent&)
{
    handleHover = false;
    repaint();
}

void ValueStrip::mouseDown (const juce::MouseEvent& e)
{
    // A step still open here lost its mouse-up: it ends before the new press begins.
    edit.close();
    // Cleared before the early returns, so a grab from an earlier press cannot carry over into
    // this one.
    grabbedHandle = false;
    if (!hasScene())
        return;
    if (isToggle())
    {
        flipToggle();
        return;
    }
    dragStart = stemParamToNormalised (param, currentValue());
    grabbedHandle = hitsHandle (e.position);
    referenceX = e.position.x;
    // A handle drag measures from these references, while a drag on the rest of the strip uses
    // dragStart and the total offset.
    referenceNormalised = currentNormalised = dragStart;
    referenceFine = e.mods.isShiftDown();
}

// Needs a scene, checked by the caller. The switch counts as on above 0.5 and is written back as
// exactly 0 or 1, with each press as an undo step of its own.
void ValueStrip::flipToggle()
{
    model->beginParamEdit (stem, param);
    model->setParam (stem, param, currentValue() > 0.5f ? 0.0f : 1.0f);
    model->endParamEdit (stem, param);
    refresh();
}

void ValueStrip::mouseDrag (const juce::MouseEvent& e)
{
    if (isToggle() || !hasScene())
        return;
    float n = 0.0f;
    if (grabbedHandle)
    {
        // The half-pixel threshold holds only until the step is open; after that, a return to the
        // starting point must still write the starting value.
        if (!edit.isOpen() && std::abs (e.position.x - referenceX) < 0.5f)
            return;
        edit.open (*model, stem, param);
        n = handleDragPosition (e);
    }
    else
    {
        if (!edit.isOpen())
        {
            // Small movements during a click stay below 3 px and leave the value and the undo
            // history alone.
            if (e.getDistanceFromDragStart() < 3)
                return;
            edit.open (*model, stem, param);
            setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
        }
        const auto offset = e.getOffsetFromDragStart();
        // Full travel takes 300 px, or 1200 with shift: 30 px right and 30 px up add 60 / 300 =
        // 0.2.
        n = dragStart + static_cast<float> (offset.x - offset.y) / (e.mods.isShiftDown() ? 1200.0f : 300.0f);
    }
    model->setParam (stem, param, stemParamFromNormalised (param, n));
    refresh();
}

// The handle follows the pointer one to one, or at a quarter of the speed with shift. At width 216
// the travel is 200 px, so 40 px from 0.5 gives 0.7; if shift goes down there, the next 40 px add
// 0.05 and give 0.75. The result may leave 0..1, and the conversion in mouseDrag() clamps what is
// written.
float ValueStrip::handleDragPosition (const juce::MouseEvent& e)
{
    const bool fine = e.mods.isShiftDown();
    if (fine != referenceFine)
    {
        // Switching fine mode continues from where the handle is, so it never jumps.
        referenceNormalised = currentNormalised;
        referenceX = e.position.x;
        referenceFine = fine;
    }
    // At least 1, so that a strip 16 px wide or narrower does not divide by zero or reverse the
    // direction.
    const float travel = juce::jmax (static_cast<float> (getWidth()) - 16.0f, 1.0f);
    currentNormalised = (e.position.x - referenceX) / travel * (fine ? 0.25f : 1.0f) + referenceNormalised;
    return currentNormalised;
}

void ValueStrip::mouseUp (const juce::MouseEvent& e)
{
    // An open step means that this release ends a drag, so it returns before the click test and
    // never opens the text entry. Hover is tested anew because the handle has moved with the
    // value.
    if (edit.isOpen())
    {
        edit.close();
        grabbedHandle = false;
        handleHover = hitsHandle (e.position);
        setMouseCursor (handleHover ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor);
        repaint();
        return;
    }
    const bool pressedHandle = std::exchange (grabbedHandle, false);
    // The second release of a double-click has a click count of 2 and so does not open an entry.
    const bool plainClick = e.getNumberOfClicks() == 1 && !e.mouseWasDraggedSinceMouseDown() && !pressedHandle;
    // Only the right half reacts, where the value is drawn and the entry will lie.
    if (plainClick && hasScene() && !isToggle() && e.x > getWidth() / 2)
        showEditor();
}

void ValueStrip::mouseDoubleClick (const juce::MouseEvent&)
{
    if (!hasScene() || isToggle())
        return;
    // Discarding the entry first keeps its text from being committed over the reset, and closing
    // the drag step keeps the two steps apart.
    forgetEditor();
    edit.close();
    model->beginParamEdit (stem, param);
    model->setParam (stem, param, partParamSpec (param).defaultValue);
    model->endParamEdit (stem, param);
    refresh();
}

void ValueStrip::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (!hasScene() || isToggle())
        return;
    // Works from the scene's value so that successive events add up; a total delta of 0.5 moves
    // 0.04 of the travel, or 0.01 with shift.
    const float n = stemParamToNormalised (param, currentValue()) + (wheel.deltaX + wheel.deltaY) * (e.mods.isShiftDown() ? 0.02f : 0.08f);
    model->editParamMerged (stem, param, stemParamFromNormalised (param, n));
    refresh();
}

void ValueStrip::showEditor()
{
    forgetEditor();
    editor = std::make_unique<juce::TextEditor>();
    auto* entry = editor.get();
    const int w = getWidth();
    const int h = getHeight();
    const int half = w / 2;
    addAndMakeVisible (*entry);
    // Covers the right half with 2 px free on either side: at width 200 it spans 102 to 198. The
    // lower limits keep a tiny strip from giving negative sizes.
    entry->setBounds (w - half + 2, 3, juce::jmax (half - 4, 0), juce::jmax (h - 6, 0));
    entry->setFont (valueFont());
    entry->setJustification (juce::Justification::centredRight);
    entry->setIndents (6, 2);
    entry->setText (formatPartParamValue (param, value), false);
    entry->applyFontToAllText (valueFont());
    // With all text selected, the first key typed replaces the old value.
    entry->selectAll();
    // While this is set, paint() leaves out the value text under the entry and hitsHandle()
    // reports no hit.
    editorOpen = true;
    repaint();

    // Each callback acts only for the entry it belongs to: a replaced entry commits nothing.
    auto finish = [this, entry] (bool commit)
    {
        if (editor.get() == entry)
            finishEditor (commit);
    };
    entry->onReturnKey = [finish]
    { finish (true); };
    entry->onEscapeKey = [finish]
    { finish (false); };
    entry->onFocusLost = [finish]
    { finish (true); };
    // JUCE expects a component to be on screen before it takes the keyboard focus.
    if (entry->isShowing())
        entry->grabKeyboardFocus();
}

// Runs at most once per entry: moving editor away makes it null, so the focus loss that follows
// Return or Escape no longer matches in finish and cannot commit again. Without a scene the typed
// text is dropped.
void ValueStrip::finishEditor (bool commit)
{
    if (editor == nullptr)
        return;
    if (commit && hasScene())
    {
        // Ends a drag step that is still open, so the typed value becomes a separate undo step.
        edit.close();
        model->beginParamEdit (stem, param);
        model->setParam (stem, param, parsePartParamText (param, editor->getText()));
        model->endParamEdit (stem, param);
    }
    editorOpen = false;
    // This runs inside the entry's own key or focus handler, so the entry goes later.
    finishedEditors.push_back (std::move (editor));
    // The strip may be deleted before the message arrives; the SafePointer is then null and the
    // callback leaves.
    juce::MessageManager::callAsync ([strip = juce::Component::SafePointer<ValueStrip> (this)]
                                     {
                                         if (strip == nullptr)
                                             return;
                                         strip->finishedEditors.clear();
                                         strip->refresh();
                                         // refresh() repaints only on a changed value, but the
                                         // value text has to return after a cancelled or unchanged
                                         // entry too.
                                         strip->repaint(); });
}

// Deletes the entry at once, so it must not be called from one of the entry's own callbacks;
// finishEditor() is the way out there.
void ValueStrip::forgetEditor()
{
    // Forgotten before it goes, so that the focus loss its deletion causes commits nothing.
    auto closing = std::move (editor);
    editorOpen = false;
    if (closing == nullptr)
        return;
    closing->onReturnKey = nullptr;
    closing->onEscapeKey = nullptr;
    closing->onFocusLost = nullptr;
    closing.reset();
    repaint();
}

void ValueStrip::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const bool hovered = isMouseOverOrDragging();
    if (hovered)
    {
        g.setColour (colour (Palette::text, 0x09));
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);
    }

    const juce::Rectangle<float> captionBox (8.0f, 0.0f, juce::jmax (w - 16.0f, 0.0f), juce::jmax (h - 5.0f, 0.0f));
    g.setColour (hovered ? colour (Palette::text) : colour (Palette::textSoft));
    g.setFont (buttonFont());
    g.drawText (label.isNotEmpty() ? label : juce::String (partParamSpec (param).name), captionBox, juce::Justification::centredLeft, true);

    if (isToggle())
    {
        // A switch has neither value text nor bar, so painting ends after it.
        paintToggle (g, captionBox);
        return;
    }
    if (!editorOpen)
    {
        g.setColour (edit.isOpen() ? accent : colour (Palette::text));
        g.setFont (valueFont());
        g.drawText (formatPartParamValue (param, value), captionBox, juce::Justification::centredRight, true);
    }
    paintBar (g);
}

// The 26 x 14 px pill ends 8 px from the right edge, in line with the caption box. Its 10 px knob
// keeps 2 px of margin at either end: x0 + 2 when off, x0 + 14 when on.
void ValueStrip::paintToggle (juce::Graphics& g, juce::Rectangle<float> captionBox)
{
    const bool on = value > 0.5f;
    const float x0 = static_cast<float> (getWidth()) - 34.0f;
    const float y0 = captionBox.getHeight() / 2.0f - 7.0f;
    g.setColour (on ? accent.withAlpha (static_cast<juce::uint8> (0xe6)) : colour (Palette::well));
    g.fillRoundedRectangle (x0, y0, 26.0f, 14.0f, 7.0f);
    g.setColour (on ? accent : colour (Palette::text, 0x2b));
    g.drawRoundedRectangle (x0 + 0.5f, y0 + 0.5f, 25.0f, 13.0f, 7.0f, 1.0f);
    g.setColour (on ? colour (Palette::background) : colour (Palette::textMuted));
    g.fillEllipse (on ? x0 + 14.0f : x0 + 2.0f, y0 + 2.0f, 10.0f, 10.0f);
}

void ValueStrip::paintBar (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    g.setColour (colour (Palette::text, 0x2b));
    g.fillRect (8.0f, h - 3.0f, w - 16.0f, 1.0f);

    const float travel = w - 16.0f;
    const float right = 8.0f + travel * stemParamToNormalised (param, value);
    // A bipolar bar starts at the travel position of the value 0. At width 216, with zero at 0.5
    // and the value at 0.25, left is 108 and right is 58, so the fill needs the smaller edge and
    // the absolute width.
    const float left = isBipolarParam (param) ? 8.0f + travel * stemParamToNormalised (param, 0.0f) : 8.0f;
    const bool handleActive = handleHover || (edit.isOpen() && grabbedHandle);
    // The tolerance absorbs rounding from the travel conversion, so a value brought back to its
    // default still gets the muted colour.
    const bool atDefault = std::abs (value - partParamSpec (param).defaultValue) <= 0.0001f;
    const auto barColour = atDefault && !handleActive ? colour (Palette::textMuted) : accent;
    g.setColour (barColour);
    g.fillRect (juce::jmin (left, right), h - 3.5f, std::abs (right - left), 2.0f);

    if (handleActive)
    {
        g.setColour (accent.withAlpha (static_cast<juce::uint8> (0x33)));
        g.fillRoundedRectangle (right - 7.0f, h - 12.0f, 14.0f, 12.0f, 5.0f);
        g.setColour (accent);
        g.fillRoundedRectangle (right - 1.5f, h - 10.0f, 3.0f, 10.0f, 1.0f);
        // The enlarged handle takes the place of the small tick drawn below.
        return;
    }
    g.setColour (barColour);
    g.fillRect (right - 1.0f, h - 6.0f, 2.0f, 7.0f);
}
} // namespace rev::ui
