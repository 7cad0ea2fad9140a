/*
 * Shows how one stem's Attack and Sustain amounts reshape an example hit, and lets the user drag,
 * scroll or double-click two handles on the curve to change them. The model holds the amounts:
 * mouse actions write there and then call refresh(), which reads them back and, if they differ
 * from the last rendering, runs the shaper and hands new paths to the curves child. A timer calls
 * the same refresh() while the view is visible, to pick up changes made elsewhere. The background
 * and grid are painted below that child, the handles and readout above it.
 */
#include "ui/views/transient/TransientView.h"

#include "core/scene/Scene.h"
#include "core/words/Parameters.h"
#include "core/words/PartControls.h"
#include "ui/shell/controls/StemParamNormalised.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/model/Model.h"
#include "ui/shell/widgets/TextButtonWidth.h"
#include "ui/views/transient/TransientExample.h"

#include <algorithm>
#include <cmath>

namespace rev::ui
{
namespace
{
// Lies outside the -100 to 100 that a drag can set, so the comparison in refresh() fails and a
// rendering follows.
constexpr float notRendered = -1000.0f;
// Envelope values are 0.5 ms apart, so the example's 600 values end at 299.5 ms and just fill the
// plot.
constexpr float plotSeconds = 0.3f;
constexpr float bottomDb = -48.0f;
// From -48 dB up, so the plot's top is +6 dB.
constexpr float spanDb = 54.0f;
constexpr float handleReach = 13.0f;
// In envelope values: the attack peak is sought in the first 40 ms, and the sustain handle below
// sits at 150 ms.
constexpr int attackSearch = 80;
constexpr int sustainIndex = 300;
// Amounts this close to 0 count as already reset, which keeps the button disabled.
constexpr float enabledAbove = 0.02f;
constexpr int timerMs = 50;

int paramOf (int handle)
{
    return handle == TransientView::sustainHandle ? StemRow::tsustain : StemRow::tattack;
}

juce::Font smallFont()
{
    return font (archivoRegular, 11.5f, 0.01f);
}

/** Draws text in a box as wide as the text plus 2 from x, and returns that width. */
float drawFitted (juce::Graphics& g, const juce::String& text, const juce::Font& face, float x)
{
    const float width = textWidth (face, text) + 2.0f;
    g.setFont (face);
    g.drawText (text, juce::Rectangle<float> (x, 4.0f, width, 22.0f), juce::Justification::centredLeft, false);
    return width;
}
} // namespace

TransientView::TransientView (Model& modelToUse)
    : model (modelToUse)
    , untouchedEnvelope (levelEnvelope (transientExampleSignal()))
{
    resetButton.setTooltip ("Puts Attack and Sustain back to 0");
    resetButton.onClick = [this]
    { resetTransients(); };
    addAndMakeVisible (curves);
    addAndMakeVisible (resetButton);
}

TransientView::~TransientView()
{
    stopTimer();
}

// Closes the open edit before `stem` changes, so a drag in progress ends on the stem it began
// with. The stem is clamped to the scene's parts, and the envelope is rendered again even if both
// stems have equal amounts.
void TransientView::setStem (int stemToShow)
{
    edit.close();
    dragHandle = none;
    stem = juce::jlimit (0, Scene::kParts - 1, stemToShow);
    invalidateRendering();
    refresh();
}

void TransientView::invalidateRendering()
{
    shownAttack = notRendered;
    shownSustain = notRendered;
}

TransientView::Amounts TransientView::currentAmounts() const
{
    if (const auto* scene = model.scene())
        return { scene->param (stem, StemRow::tattack), scene->param (stem, StemRow::tsustain) };
    return {};
}

float TransientView::amountOf (int handle) const
{
    const auto amounts = currentAmounts();
    return handle == sustainHandle ? amounts.sustain : amounts.attack;
}

// Cheap to call often: the exact comparison returns early unless an amount differs from the one
// last rendered. The button is updated before that return, so its state doesn't depend on a new
// rendering.
void TransientView::refresh()
{
    const auto amounts = currentAmounts();
    resetButton.setEnabled (std::abs (amounts.attack) > enabledAbove || std::abs (amounts.sustain) > enabledAbove);
    if (amounts.attack == shownAttack && amounts.sustain == shownSustain)
        return;
    shownAttack = amounts.attack;
    shownSustain = amounts.sustain;
    shapedEnvelope = shapedExampleEnvelope (amounts.attack, amounts.sustain);
    ++renders;
    // The child takes the new paths, while the repaint is for what this view draws from the same
    // values: header, handles and readout.
    updateCurves();
    repaint();
}

// Writes both zeros between one beginEdit and endEdit, after closing any drag edit so that the two
// don't overlap. The closing refresh() shows the result without waiting for the timer.
void TransientView::resetTransients()
{
    if (model.scene() == nullptr)
        return;
    edit.close();
    model.beginEdit ("Reset transients", false);
    model.editParam (stem, StemRow::tattack, 0.0f);
    model.editParam (stem, StemRow::tsustain, 0.0f);
    model.endEdit();
    refresh();
}

void TransientView::timerCallback()
{
    refresh();
}

// Refreshes before starting the timer, so amounts changed while the view was hidden show at once
// and not up to 50 ms later.
void TransientView::visibilityChanged()
{
    if (isVisible())
    {
        refresh();
        startTimer (timerMs);
    }
    else
    {
        stopTimer();
    }
}

void TransientView::resized()
{
    const int w = resetButton.idealWidth();
    resetButton.setBounds (getWidth() - w - 14, 4, w, 22);
    updateCurves();
}

//==================================================================================================
juce::Rectangle<float> TransientView::plotBounds() const
{
    const float width = static_cast<float> (getWidth());
    const float height = static_cast<float> (getHeight());
    // Leaves 16 units at each side, 34 above for the header and 40 below for the time labels and
    // legend. A view of 400 by 200 gets a plot of 368 by 126; a very small one gets zero size, not
    // a negative one.
    return { 16.0f, 34.0f, std::max (width - 32.0f, 0.0f), std::max (std::max (height - 34.0f, 0.0f) - 40.0f, 0.0f) };
}

// Maps an envelope value to the plot. Index 300 is 300 * 24 / 48000 = 0.15 s, half of the width,
// and -21 dB is 27 / 54, half of the height. Levels outside the plot's range are held at its
// edges. The 24 must equal the hop of levelEnvelope, or the curve no longer fits the time grid.
juce::Point<float> TransientView::levelPoint (int index, float levelDb) const
{
    const auto plot = plotBounds();
    const float t = static_cast<float> (24 * index) / static_cast<float> (transientExampleRate);
    const float share = std::clamp ((levelDb - bottomDb) / spanDb, 0.0f, 1.0f);
    return { plot.getX() + t / plotSeconds * plot.getWidth(), plot.getBottom() - plot.getHeight() * share };
}

// Places a handle on the shaped curve, so it moves as the amount changes. Attack takes the loudest
// early value, the first one if several are equal; Sustain takes its fixed index, or the last
// value when the envelope is too short. Without an envelope the result is the origin, so callers
// check for that first.
juce::Point<float> TransientView::handlePoint (int handle) const
{
    const int count = static_cast<int> (shapedEnvelope.size());
    if (count == 0 || (handle != attackHandle && handle != sustainHandle))
        return {};

    int index = count - 1;
    if (handle == attackHandle)
    {
        const auto first = shapedEnvelope.begin();
        index = count < 2 ? 0 : static_cast<int> (std::max_element (first, first + std::min (count, attackSearch)) - first);
    }
    else if (count >= sustainIndex + 2)
    {
        index = sustainIndex;
    }
    return levelPoint (index, shapedEnvelope[static_cast<size_t> (index)]);
}

// Starting from the reach and comparing strictly, a point exactly 13 units away misses, and at
// equal distances Attack wins because it is tried first.
int TransientView::handleAt (juce::Point<float> point) const
{
    if (shapedEnvelope.empty())
        return none;
    int nearest = none;
    float nearestDistance = handleReach;
    for (const int handle : { attackHandle, sustainHandle })
        if (const float distance = handlePoint (handle).getDistanceFrom (point); distance < nearestDistance)
        {
            nearest = handle;
            nearestDistance = distance;
        }
    return nearest;
}

// Builds the line through the envelope's points. The closed form starts on the plot's bottom below
// the first point and returns there below the last, so the area under the curve can be filled.
juce::Path TransientView::envelopePath (const std::vector<float>& envelope, bool closed) const
{
    juce::Path path;
    if (envelope.empty())
        return path;
    const float bottom = plotBounds().getBottom();
    const int count = static_cast<int> (envelope.size());
    for (int k = 0; k < count; ++k)
    {
        const auto point = levelPoint (k, envelope[static_cast<size_t> (k)]);
        if (k == 0)
        {
            if (closed)
            {
                path.startNewSubPath (point.x, bottom);
                path.lineTo (point);
            }
            else
            {
                path.startNewSubPath (point);
            }
        }
        else
        {
            path.lineTo (point);
        }
    }
    if (closed)
    {
        // The level passed here has no effect, as only x is used.
        path.lineTo (levelPoint (count - 1, 0.0f).x, bottom);
        path.closeSubPath();
    }
    return path;
}

//==================================================================================================
void TransientView::paint (juce::Graphics& g)
{
    g.setColour (colour (Palette::well));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 10.0f);

    paintHeader (g, currentAmounts());
    paintGrid (g, plotBounds());
}

void TransientView::paintOverChildren (juce::Graphics& g)
{
    const auto plot = plotBounds();
    paintHandles (g);
    paintReadout (g, plot, currentAmounts());
    paintLegend (g, plot);
}

void TransientView::paintHeader (juce::Graphics& g, Amounts amounts) const
{
    float x = 16.0f;
    const std::pair<const char*, float> items[] = { { "Attack", amounts.attack }, { "Sustain", amounts.sustain } };
    for (size_t i = 0; i < 2; ++i)
    {
        g.setColour (colour (Palette::textMuted));
        // Each item starts where the measured width of the one before ends, so longer values push
        // the rest to the right.
        x += drawFitted (g, items[i].first, smallFont(), x) + 6.0f;
        g.setColour (colour (Palette::text));
        const int param = i == 0 ? StemRow::tattack : StemRow::tsustain;
        x += drawFitted (g, formatPartParamValue (param, items[i].second), font (archivoSemiBold, 12.0f, 0.0f), x) + 18.0f;
    }
}

void TransientView::paintGrid (juce::Graphics& g, juce::Rectangle<float> plot) const
{
    const auto line = colour (Palette::text, 0x0f);
    g.setFont (smallFont());
    // The first label is aligned left and the last right, so neither sticks out of the plot; those
    // between are centred on their lines.
    const float labelTop = plot.getBottom() + 5.0f;
    for (int ms = 0; ms <= 300; ms += 50)
    {
        const float x = plot.getX() + static_cast<float> (ms) / 300.0f * plot.getWidth();
        g.setColour (line);
        g.fillRect (juce::Rectangle<float> (x, plot.getY(), 1.0f, plot.getHeight()));

        g.setColour (colour (Palette::textDim));
        if (ms == 0)
            g.drawText ("0", juce::Rectangle<float> (x, labelTop, 60.0f, 14.0f), juce::Justification::centredLeft, false);
        else if (ms >= 290)
            g.drawText (juce::String (ms) + " ms", juce::Rectangle<float> (x - 60.0f, labelTop, 60.0f, 14.0f), juce::Justification::centredRight, false);
        else
            g.drawText (juce::String (ms) + " ms", juce::Rectangle<float> (x - 30.0f, labelTop, 60.0f, 14.0f), juce::Justification::centred, false);
    }

    g.setColour (line);
    for (const float level : { 0.0f, -24.0f })
        g.fillRect (juce::Rectangle<float> (plot.getX(), levelPoint (0, level).y, plot.getWidth(), 1.0f));
}

void TransientView::updateCurves()
{
    // The curves are clipped to the plot with two units to spare above and below.
    const auto plot = plotBounds();
    // The bounds come first because setCurves reads the child's position to convert the paths.
    curves.setBounds (juce::roundToInt (plot.getX()), juce::roundToInt (plot.getY() - 2.0f), juce::roundToInt (plot.getWidth()),
                      juce::roundToInt (plot.getHeight() + 4.0f));
    curves.setCurves (envelopePath (shapedEnvelope, true), envelopePath (shapedEnvelope, false), envelopePath (untouchedEnvelope, false));
}

void TransientView::paintHandles (juce::Graphics& g) const
{
    if (shapedEnvelope.empty())
        return;
    for (const int handle : { attackHandle, sustainHandle })
    {
        const auto point = handlePoint (handle);
        float diameter = 11.0f;
        if (handle == hoverHandle || handle == dragHandle)
        {
            g.setColour (colour (Palette::textBright, 0x29));
            g.fillEllipse (juce::Rectangle<float> (21.0f, 21.0f).withCentre (point));
            diameter = 13.0f;
        }
        const auto circle = juce::Rectangle<float> (diameter, diameter).withCentre (point);
        g.setColour (colour (Palette::background));
        g.fillEllipse (circle);
        g.setColour (colour (Palette::textBright));
        g.drawEllipse (circle, 1.5f);
    }
}

void TransientView::paintReadout (juce::Graphics& g, juce::Rectangle<float> plot, Amounts amounts) const
{
    // A drag outranks the hover, so the readout stays with the dragged handle even when the
    // pointer has moved off it.
    const int handle = dragHandle != none ? dragHandle : hoverHandle;
    if (handle == none || shapedEnvelope.empty())
        return;

    const auto point = handlePoint (handle);
    const float amount = handle == sustainHandle ? amounts.sustain : amounts.attack;
    const auto text = juce::String (handle == sustainHandle ? "Sustain  " : "Attack  ") + formatPartParamValue (paramOf (handle), amount);
    const auto face = smallFont();
    const float width = textWidth (face, text) + 16.0f;
    // Wants to sit 30 units above the handle but is held inside the plot: with the plot's top at
    // 34 and the handle at 40, it moves from 10 to 34. In a plot smaller than the box, the top and
    // left edges win.
    const float top = std::max (plot.getY(), std::min (point.y - 30.0f, plot.getBottom() - 20.0f));
    const float left = std::max (plot.getX(), std::min (point.x + 12.0f, plot.getRight() - width));
    const juce::Rectangle<float> box (left, top, width, 20.0f);

    g.setColour (colour (Palette::raised));
    g.fillRoundedRectangle (box, 3.0f);
    g.setColour (colour (Palette::text));
    g.setFont (face);
    g.drawText (text, box, juce::Justification::centred, false);
}

void TransientView::paintLegend (juce::Graphics& g, juce::Rectangle<float> plot)
{
    // Clears the time labels, which end 19 units below the plot, and itself ends at 38 of the 40
    // units reserved there.
    const float top = plot.getBottom() + 24.0f;
    g.setColour (colour (Palette::textBright));
    g.fillRect (juce::Rectangle<float> (16.0f, top + 6.0f, 14.0f, 1.6f));

    g.setColour (colour (Palette::textMuted));
    g.setFont (smallFont());
    g.drawText ("Shaped", juce::Rectangle<float> (36.0f, top, 60.0f, 14.0f), juce::Justification::centredLeft, false);
    for (int i = 0; i < 3; ++i)
        g.fillRect (juce::Rectangle<float> (100.0f + 6.0f * static_cast<float> (i), top + 6.0f, 4.0f, 1.0f));
    g.drawText ("Untouched", juce::Rectangle<float> (124.0f, top, 80.0f, 14.0f), juce::Justification::centredLeft, false);
}

//==================================================================================================
void TransientView::mouseMove (const juce::MouseEvent& e)
{
    const int handle = handleAt (e.position);
    setMouseCursor (handle != none ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
    if (handle == hoverHandle)
        return;
    hoverHandle = handle;
    repaint();
}

void TransientView::mouseExit (const juce::MouseEvent&)
{
    if (hoverHandle == none)
        return;
    hoverHandle = none;
    repaint();
}

void TransientView::mouseDown (const juce::MouseEvent& e)
{
    // A step still open here lost its mouse-up: it ends before the new press begins.
    edit.close();
    dragHandle = model.scene() != nullptr ? handleAt (e.position) : none;
    if (dragHandle == none)
        return;
    // Later moves are measured from this value and the press position, so rounding doesn't add up
    // over a long drag.
    dragStartValue = amountOf (dragHandle);
    repaint();
}

void TransientView::mouseDrag (const juce::MouseEvent& e)
{
    if (dragHandle == none || model.scene() == nullptr)
        return;
    // Up is positive, hence the minus. From 20, a drag of 12 units up gives 32, or 23 with Shift.
    // Pressing Shift halfway rescales the whole distance, not just the rest.
    const float steps = -std::round (e.position.y - e.mouseDownPosition.y);
    // The step opens at the first movement that counts, so a press alone leaves no gesture.
    if (!edit.isOpen() && steps == 0.0f)
        return;
    // Once the edit is open, zero steps are written too, so dragging back to the start restores
    // the starting value.
    const int param = paramOf (dragHandle);
    edit.open (model, stem, param);
    const float perUnit = e.mods.isShiftDown() ? 0.25f : 1.0f;
    model.setParam (stem, param, std::clamp (dragStartValue + steps * perUnit, -100.0f, 100.0f));
    refresh();
}

void TransientView::mouseUp (const juce::MouseEvent&)
{
    edit.close();
    if (dragHandle == none)
        return;
    dragHandle = none;
    repaint();
}

void TransientView::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int handle = handleAt (e.position);
    if (handle == none || model.scene() == nullptr)
        return;
    // Ends a drag edit before the reset is written as an edit of its own.
    edit.close();
    model.editParam (stem, paramOf (handle), 0.0f);
    refresh();
}

void TransientView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const int handle = handleAt (e.position);
    if (handle == none || model.scene() == nullptr)
    {
        // Away from the handles the base class passes the scroll on to the parent, so the view
        // doesn't swallow it.
        Component::mouseWheelMove (e, wheel);
        return;
    }
    const int param = paramOf (handle);
    // Adds both wheel axes, so sideways scrolling counts too, and works on the normalised value: a
    // delta of 0.5 moves it by 0.04, or by 0.01 with Shift.
    const float n = stemParamToNormalised (param, amountOf (handle)) + (wheel.deltaX + wheel.deltaY) * (e.mods.isShiftDown() ? 0.02f : 0.08f);
    model.editParamMerged (stem, param, stemParamFromNormalised (param, n));
    refresh();
}
} // namespace rev::ui
