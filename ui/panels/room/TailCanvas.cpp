/*
 * Lets the mouse grab a shaped room's level envelope and turns each drag into changes of one
 * part's reverb controls. The timer fetches the shape from the model, handlePosition places five
 * handles from that shape and the control values, and handleAt finds the one under the pointer.
 * Pixels and seconds meet in timeToX and xToTime, which share the span chosen during painting and
 * so mean little before a first paint. A press records the starting value and time, drag events
 * reckon from those, and the release closes the undo step.
 */
#include "ui/panels/room/TailCanvas.h"

#include "core/scene/Scene.h"
#include "core/words/Parameters.h"
#include "core/words/PartControls.h"
#include "jobs/StemSource.h"
#include "rooms/ShapedIr.h"
#include "ui/panels/room/RoomControls.h"
#include "ui/shell/model/Model.h"
#include "ui/shell/model/ScopedEdit.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace rev::ui
{
namespace
{
// About 30 ticks a second. The outline's smoothing in timerCallback is counted in ticks, so
// changing this also changes its speed.
constexpr int timerMs = 33;
constexpr float plotLeft = 14.0f;
// The strip above the plot holds the read-outs and the Reset pill.
constexpr float plotTop = 30.0f;

const juce::String resetTooltip ("Reset the reverb to its defaults (the room, Mix and EQ stay)");
const juce::String atDefaultsTooltip ("The reverb is at its defaults");
} // namespace

// The button is added hidden, and the first tick that finds a scene, a shape and a room for the
// part shows it. It starts enabled with the matching tooltip, which refreshResetButton relies on
// when it skips an unchanged state.
TailCanvas::TailCanvas (Model& modelToShow)
    : model (modelToShow)
{
    resetButton.setTooltip (resetTooltip);
    resetButton.onClick = [this]
    { resetReverb(); };
    addChildComponent (resetButton);
    startTimer (timerMs);
}

TailCanvas::~TailCanvas() = default;

void TailCanvas::setStem (int stemToShow)
{
    // An open step belongs to the old part, so it ends before the part changes. The zero span
    // below keeps chooseSpan from holding on to the old part's scale.
    edit.close();
    dragHandle = none;
    stem = juce::jlimit (0, Scene::kParts - 1, stemToShow);
    span = 0.0;
    repaint();
}

void TailCanvas::setReadoutLimit (float limit)
{
    readoutLimit = limit;
}

//==================================================================================================
double TailCanvas::spanFor (double want)
{
    // 1.8 s asks for 1.944 s and gets 2 s, but 1.9 s asks for 2.052 s and gets 3 s. Neighbouring
    // steps differ by a factor of 1.5 at most, so a fresh choice lands inside the band that
    // chooseSpan tolerates.
    constexpr std::array<double, 14> spans{ 0.5, 0.75, 1.0, 1.5, 2.0, 3.0, 4.0, 6.0, 8.0, 12.0, 16.0, 24.0, 32.0, 48.0 };
    for (const auto candidate : spans)
        if (candidate >= want * 1.08)
            return candidate;
    return 48.0;
}

juce::String TailCanvas::timeText (double seconds)
{
    if (seconds < 1.0)
        return juce::String (juce::roundToInt (seconds * 1000.0)) + " ms";
    return juce::String (seconds, seconds < 10.0 ? 2 : 1) + " s";
}

int TailCanvas::controlOf (int handle) noexcept
{
    switch (handle)
    {
        case predelayHandle:
            return StemRow::predelay;
        case attackHandle:
            return StemRow::attack;
        case earlyLateHandle:
            return StemRow::earlylate;
        case decayHandle:
            return StemRow::decay;
        case lengthHandle:
            return StemRow::length;
        default:
            return -1;
    }
}

bool TailCanvas::hasScene() const
{
    return model.scene() != nullptr;
}

// Without a scene the control's default stands in, so the geometry and the pre-delay still have a
// usable number.
float TailCanvas::value (int control) const
{
    if (const auto* scene = model.scene())
        return scene->param (stem, control);
    return partParamSpec (control).defaultValue;
}

juce::Rectangle<float> TailCanvas::plotArea() const noexcept
{
    // 28 is 14 pixels on each side; 74 is 30 above the plot and 44 below it for time labels and
    // legend. A canvas smaller than that gives an empty plot, not a negative one.
    const auto w = static_cast<float> (std::max (0, getWidth() - 28));
    const auto h = static_cast<float> (std::max (0, getHeight() - 74));
    return { plotLeft, plotTop, w, h };
}

// The floor of 0.05 s prevents a division by zero while the span is still 0. With a plot 400 wide
// and a span of 2 s, 1 s lies at 200 + 14 = 214.
float TailCanvas::timeToX (double seconds) const noexcept
{
    return static_cast<float> (seconds / std::max (span, 0.05) * plotArea().getWidth()) + plotLeft;
}

// The result is not clamped: a pointer left of the plot gives a negative time, which lets a drag
// continue outside it.
double TailCanvas::xToTime (float x) const noexcept
{
    return static_cast<double> (x - plotLeft) / std::max (static_cast<double> (plotArea().getWidth()), 1.0) * span;
}

double TailCanvas::tailEnd() const noexcept
{
    if (shape == nullptr)
        return 0.0;
    const auto& levels = shape->envelopeDb;
    const auto duration = static_cast<double> (shape->lengthSeconds);
    const auto n = static_cast<double> (levels.size());
    // Each level covers duration / n seconds, and the end is the far edge of the last audible one:
    // with 100 levels over 2 s and index 74 the last, 75 * 2 / 100 = 1.5 s. If no level passes the
    // threshold, or there are none, the whole duration counts.
    for (auto i = static_cast<int> (levels.size()) - 1; i >= 0; --i)
        if (levels[static_cast<size_t> (i)] > -59.5f)
            return std::min ((i + 1) * duration / n, duration);
    return duration;
}

double TailCanvas::originalNow()
{
    if (model.mode() == 0)
        return 0.0;
    const auto result = model.sourceState().result;
    if (result == nullptr || !result->isPresent (stem))
        return 0.0;
    return result->originalDecayAt (stem, model.playheadSeconds());
}

// Measures from the same values that the painting uses, so a handle stays on the line or curve it
// belongs to. Times taken from the shape start at its own zero, so the pre-delay is added to each.
juce::Point<float> TailCanvas::handlePosition (int handle) const
{
    const auto plot = plotArea();
    const auto half = plot.getHeight() / 2.0f;
    const auto centre = plotTop + half;
    const auto bottom = plot.getBottom();
    const auto p = predelaySeconds();
    const auto onset = shape != nullptr ? static_cast<double> (shape->onsetSeconds) : 0.0;

    switch (handle)
    {
        case predelayHandle:
            return { timeToX (p), bottom - 8.0f };
        case attackHandle:
            return { timeToX (onset + p + value (StemRow::attack) / 1000.0), centre - 0.92f * half };
        case earlyLateHandle:
        {
            const auto split = shape != nullptr ? static_cast<double> (shape->earlyEndSeconds) : 0.0;
            // At 100 the diamond lies 62 % of the half height below the centre line, at 0 on it
            // and at negative values above. mouseDrag uses the same scale in reverse.
            return { timeToX (split + p), centre + value (StemRow::earlylate) / 100.0f * 0.62f * half };
        }
        case decayHandle:
        {
            if (shape == nullptr || shape->envelopeDb.empty())
                return { timeToX (p), centre };
            // 40 % of the way from the onset to the tail's end, on the loudest nearby level.
            const auto& levels = shape->envelopeDb;
            const auto n = static_cast<int> (levels.size());
            const auto duration = static_cast<double> (shape->lengthSeconds);
            // With the onset at 0, the tail's end and duration at 2 s and 100 levels, this gives
            // 0.8 / 2 * 100 = 40. Levels 37 to 43 are searched and the handle stands at the middle
            // of level 40, 0.81 s plus the pre-delay. Taking the loudest of seven keeps a single
            // dip from pulling the handle down.
            const auto at = ((tailEnd() - onset) * 0.4 + onset) / std::max (duration, 0.001) * n;
            const auto m = juce::jlimit (0, n - 1, static_cast<int> (at));
            float loudest = -90.0f;
            for (int i = std::max (0, m - 3); i <= std::min (n - 1, m + 3); ++i)
                loudest = std::max (loudest, levels[static_cast<size_t> (i)]);
            const auto distance = juce::jlimit (0.0f, 1.0f, (loudest + 60.0f) / 60.0f) * half;
            return { timeToX ((m + 0.5) * duration / std::max (n, 1) + p), centre - distance };
        }
        case lengthHandle:
            return { timeToX (tailEnd() + p), bottom - 8.0f };
        default:
            return {};
    }
}

int TailCanvas::handleAt (juce::Point<float> point) const
{
    if (shape == nullptr)
        return none;
    const auto plot = plotArea();
    // The first hit wins where handles overlap. The pre-delay comes last because its target is a
    // full-height strip, which would otherwise cover an attack handle standing close to it.
    for (const int handle : { decayHandle, lengthHandle, attackHandle, earlyLateHandle, predelayHandle })
    {
        const auto at = handlePosition (handle);
        const bool isPill = handle == predelayHandle || handle == lengthHandle;
        // A pill can be grabbed anywhere along its vertical line, from 6 pixels above the plot to
        // 6 below it, and 7 pixels to either side. The other handles take a circle of radius 11.
        const bool hit = isPill ? std::abs (point.x - at.x) < 7.0f && point.x >= plotLeft && point.x < plot.getRight()
                                      && point.y >= 24.0f && point.y < plot.getHeight() + 36.0f
                                : point.getDistanceFrom (at) < 11.0f;
        if (hit)
            return handle;
    }
    return none;
}

juce::String TailCanvas::bubbleText (int handle) const
{
    const auto text = [this] (int control)
    { return formatPartParamValue (control, value (control)); };
    switch (handle)
    {
        case predelayHandle:
            return "Pre-delay " + text (StemRow::predelay);
        case attackHandle:
            return "Attack " + text (StemRow::attack);
        case earlyLateHandle:
            return text (StemRow::earlylate) + "  (drag up or down)";
        case decayHandle:
            return "Decay " + text (StemRow::decay) + " of the original";
        case lengthHandle:
            return "Length " + text (StemRow::length);
        default:
            return {};
    }
}

//==================================================================================================
void TailCanvas::mouseMove (const juce::MouseEvent& e)
{
    const auto handle = handleAt (e.position);
    // Repaints on a change of handle only, since the pointer sends many moves over the same one.
    if (handle != hoverHandle)
    {
        hoverHandle = handle;
        repaint();
    }
    setMouseCursor (handle == earlyLateHandle ? juce::MouseCursor::UpDownResizeCursor
                    : handle != none          ? juce::MouseCursor::LeftRightResizeCursor
                                              : juce::MouseCursor::NormalCursor);
}

void TailCanvas::mouseExit (const juce::MouseEvent&)
{
    hoverHandle = none;
    repaint();
}

void TailCanvas::mouseDown (const juce::MouseEvent& e)
{
    // A step still open here lost its mouse-up: it ends before the new press begins.
    edit.close();
    dragHandle = handleAt (e.position);
    if (dragHandle == none || !hasScene() || shape == nullptr)
    {
        dragHandle = none;
        return;
    }

    const auto control = controlOf (dragHandle);
    // The starting figures are taken before the step opens, and a press that hits no handle opens
    // none.
    dragStartValue = value (control);
    dragStartTime = 0.0f;
    // The decay handle's time is measured from the onset without the pre-delay, because the decay
    // scales only what follows the onset.
    if (dragHandle == decayHandle)
        dragStartTime = static_cast<float> (xToTime (handlePosition (decayHandle).x) - predelaySeconds() - shape->onsetSeconds);
    else if (dragHandle == lengthHandle)
        dragStartTime = static_cast<float> (tailEnd());
    // The length at 100 %, worked back from the current one: 2 s at 50 % means 4 s. The 0.05 floor
    // limits the result when the control is near 0.
    dragFullLength = shape->lengthSeconds / std::max (dragStartValue / 100.0f, 0.05f);
    dragStart = e.position;
    edit.open (model, stem, control);
}

// Each value is computed from the press, not from the previous event, so rounding does not build
// up and returning to the start restores the starting value for the relative handles. Shift
// quarters the movement.
void TailCanvas::mouseDrag (const juce::MouseEvent& e)
{
    if (dragHandle == none || !hasScene() || shape == nullptr)
        return;
    const auto dt = static_cast<float> (xToTime (e.position.x) - xToTime (dragStart.x));
    const auto fine = e.mods.isShiftDown() ? 0.25f : 1.0f;

    float newValue = dragStartValue;
    switch (dragHandle)
    {
        case predelayHandle:
        case attackHandle:
            newValue = dragStartValue + dt * 1000.0f * fine;
            break;
        case earlyLateHandle:
            // 0.31 of the full height is the 0.62 of the half height in handlePosition, so without
            // Shift the diamond keeps pace with the pointer.
            newValue = dragStartValue + (e.position.y - dragStart.y) / (plotArea().getHeight() * 0.31f) * 100.0f * fine;
            break;
        case decayHandle:
        {
            // Decay scales with the handle's distance from the onset: from 100 at 1 s, a drag of
            // 0.5 s gives 150, or 112.5 with Shift. The floors keep the divisor and the new value
            // above zero.
            const auto s0 = std::max (dragStartTime, 0.01f);
            newValue = dragStartValue * std::max (s0 + fine * dt, 0.005f) / s0;
            break;
        }
        case lengthHandle:
            // With a full length of 4 s and a tail ending at 2 s, a drag of 1 s gives 3 / 4 * 100
            // = 75.
            newValue = (dragStartTime + fine * dt) / std::max (dragFullLength, 0.01f) * 100.0f;
            break;
        default:
            return;
    }
    model.setParam (stem, controlOf (dragHandle), newValue);
    repaint();
}

void TailCanvas::mouseUp (const juce::MouseEvent&)
{
    edit.close();
    dragHandle = none;
    repaint();
}

// JUCE calls this after the second release, so mouseUp has already closed the press's own step and
// the reset stands as a separate one.
void TailCanvas::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto handle = handleAt (e.position);
    if (handle == none || !hasScene())
        return;
    const auto control = controlOf (handle);
    model.editParam (stem, control, partParamSpec (control).defaultValue);
    repaint();
}

void TailCanvas::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const auto* scene = model.scene();
    if (scene == nullptr || !scene->hasRoom (stem))
        return;
    const auto k = e.mods.isShiftDown() ? 0.15f : 0.6f;
    // The factor is a power of two, so equal turns up and down cancel out: a delta of 1 takes 100
    // to about 152, or about 111 with Shift. Both axes are summed because some platforms report a
    // wheel turned with Shift as horizontal.
    const auto decay = scene->param (stem, StemRow::decay) * std::pow (2.0f, (wheel.deltaX + wheel.deltaY) * k);
    model.editParamMerged (stem, StemRow::decay, decay);
    repaint();
}

void TailCanvas::resetReverb()
{
    if (!hasScene())
        return;
    {
        // The inner block ends the step before the repaint is asked for.
        const ScopedEdit step (model, "reset");
        model.resetReverbControls (stem);
    }
    repaint();
}

//==================================================================================================
void TailCanvas::timerCallback()
{
    bool isDue = false;
    auto ir = model.roomIr (stem);
    const auto r = model.revision();
    // Shapes are compared by pointer, which suffices because a shape is not altered once handed
    // out. The revision catches control changes that move handles before a new shape arrives.
    if (ir != shape || r != lastRevision)
    {
        shape = std::move (ir);
        lastRevision = r;
        isDue = true;
    }

    // The outline follows the playhead smoothly and snaps to its target at the end.
    const auto target = static_cast<float> (std::max (originalNow(), 0.0));
    // Each tick covers 30 % of the remaining gap: from 0 towards 1 s it goes 0.3, 0.51, 0.657 and
    // snaps after 16 ticks, about half a second. Without the snap tiny changes would keep asking
    // for repaints.
    auto followed = originalDecay + (target - originalDecay) * 0.3f;
    if (std::abs (followed - target) < 0.004f)
        followed = target;
    if (!juce::exactlyEqual (followed, originalDecay))
    {
        originalDecay = followed;
        isDue = true;
    }
    // Below 0.02 s the outline is dropped, which also keeps paintOriginal from dividing by a decay
    // near zero.
    const auto shown = originalDecay > 0.02f ? 1.0f : 0.0f;
    if (!juce::exactlyEqual (shown, originalShown))
    {
        originalShown = shown;
        isDue = true;
    }

    refreshResetButton();
    if (isDue)
        repaint();
}

void TailCanvas::refreshResetButton()
{
    const auto* scene = model.scene();
    const bool isShown = scene != nullptr && shape != nullptr && scene->hasRoom (stem);
    resetButton.setVisible (isShown);
    if (!isShown)
        return;

    // One control away from its default is enough to enable the button.
    const bool changed = std::any_of (roomStripControls.begin(), roomStripControls.end(),
                                      [this] (const RoomControl& control)
                                      { return partParamDiffers (control.param, value (control.param), partParamSpec (control.param).defaultValue); });
    // This runs on every tick, so the tooltip and cursor are set only when the state flips.
    if (changed == resetButton.isEnabled())
        return;
    resetButton.setEnabled (changed);
    resetButton.setTooltip (changed ? resetTooltip : atDefaultsTooltip);
    resetButton.setMouseCursor (changed ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void TailCanvas::resized()
{
    const auto pw = resetButton.idealWidth();
    // Right-aligned to the plot's margin and 22 high from y 4, so it ends above the plot's top at
    // 30.
    resetButton.setBounds (getWidth() - pw - 14, 4, pw, 22);
}
} // namespace rev::ui
