/*
 * Turns mouse, wheel and file-drop input into zoom, loops, selections and seeks. viewRange(),
 * timeToX() and xToTime() tie pixels to seconds, and setView() keeps the zoom inside the track. A
 * press picks a drag mode in mouseDown(), mouseDrag() updates a draft or the view, and mouseUp()
 * commits the outcome and returns the mode to none. The anchor is in pixels for pan and scroll bar
 * but in seconds for the other modes, so the mode has to be known before it is read.
 */
#include "ui/views/timeline/Timeline.h"

#include <cmath>

namespace rev::ui
{
namespace
{
using State = SourceState::State;

// In seconds. A shorter loop or selection is treated as a slip of the hand and not kept.
constexpr double shortestRange = 0.05;

bool isAudioFile (const juce::String& path)
{
    static const juce::StringArray extensions{ "wav", "aif", "aiff", "flac", "mp3", "m4a", "caf", "ogg" };
    // Goes by the name alone and ignores case, so "Song.WAV" passes; the file isn't opened.
    return extensions.contains (juce::File (path).getFileExtension().trimCharactersAtStart ("."), true);
}

juce::Rectangle<float> grown (juce::Rectangle<int> b, float dx, float dy)
{
    return b.toFloat().expanded (dx, dy);
}
} // namespace

Model::Range Timeline::viewRange() const
{
    // Equal ends, both 0 after setView(), stand for the whole track, so an unzoomed view follows a
    // change of duration by itself.
    if (viewStart < viewEnd)
        return { viewStart, viewEnd };
    return { 0.0, juce::jmax (duration, 0.0) };
}

float Timeline::timeToX (double seconds)
{
    const auto b = waveArea();
    const auto shown = viewRange();
    const double span = shown.getLength();
    // Not clamped: a time outside the view gives an x outside the wave area, and the painters rely
    // on that to cut ranges. With a view of 10 to 20 s, a left edge of 100 and 500 px, 12 s lands
    // on 200. An empty view maps to the left edge.
    return static_cast<float> ((span > 0.0 ? (seconds - shown.getStart()) / span : 0.0) * b.getWidth() + b.getX());
}

double Timeline::xToTime (float x)
{
    const auto b = waveArea();
    const auto shown = viewRange();
    const double width = b.getWidth() >= 2 ? b.getWidth() : 1.0;
    const double t = (x - b.getX()) / width * shown.getLength() + shown.getStart();
    // Limited to the track but not to the view, so a drag can reach past the visible part. In the
    // view of 10 to 20 s over 500 px from x = 100, x = 50 gives 9 s.
    return t < 0.0 ? 0.0 : juce::jmin (t, duration);
}

void Timeline::setView (double start, double end)
{
    const double d = duration;
    viewStart = viewEnd = 0.0;
    if (d > 0.0 && start < end)
    {
        // The span is at least 1 s, or the whole track if that is shorter. The start then shifts
        // so the span fits: 95 to 105 s in a track of 100 s becomes 90 to 100 s.
        const double span = juce::jlimit (juce::jmin (d, 1.0), d, end - start);
        const double from = start < 0.0 ? 0.0 : juce::jmin (d - span, start);
        // A span as long as the track, give or take rounding, leaves both ends at 0 and so means
        // unzoomed.
        if (span < d - 1.0e-9)
        {
            viewStart = from;
            viewEnd = from + span;
        }
    }
    viewMoved = true;
    repaint();
}

bool Timeline::isZoomed() const
{
    return viewStart < viewEnd && (viewStart > 0.0 || viewEnd < duration);
}

// Returns 0 for the start, 1 for the end and -1 for neither. In a loop so narrow that both are in
// reach, the nearer one wins, and a tie goes to the start.
int Timeline::loopHandleAt (float x)
{
    if (!model.hasTransport())
        return -1;
    const auto loop = model.loopRange();
    if (loop.getStart() == loop.getEnd() || duration <= 0.0)
        return -1;
    const float ds = std::abs (x - timeToX (loop.getStart()));
    const float de = std::abs (x - timeToX (loop.getEnd()));
    if (juce::jmin (ds, de) > 8.0f)
        return -1;
    return ds <= de ? 0 : 1;
}

double Timeline::playheadTime()
{
    const double p = model.playheadSeconds();
    if (pendingSeek < 0.0)
        return p;
    // After a seek the target stands in for the model's time until the model comes within 0.3 s of
    // it or the deadline passes. Without this the playhead could jump back to the old place for a
    // moment. A negative pendingSeek means none is waiting.
    if (!isAfter (pendingSeekDeadline, clock()) || (p >= 0.0 && std::abs (p - pendingSeek) < 0.3))
    {
        pendingSeek = -1.0;
        return p;
    }
    return pendingSeek;
}

bool Timeline::isAfter (juce::uint32 a, juce::uint32 b)
{
    // The signed difference still works when the 32-bit clock wraps: a = 5 and b = 4294967291 give
    // 10, so a is later. It holds for times less than half the counter's range apart.
    return static_cast<juce::int32> (a - b) > 0;
}

//==================================================================================================
void Timeline::mouseMove (const juce::MouseEvent& e)
{
    if (grown (waveArea(), 4.0f, 8.0f).contains (e.position) && duration > 0.0 && hasResult())
    {
        hoverX = e.position.x;
        setMouseCursor (loopHandleAt (e.position.x) >= 0          ? juce::MouseCursor::LeftRightResizeCursor
                        : (model.hasTransport() || model.isAra()) ? juce::MouseCursor::IBeamCursor
                                                                  : juce::MouseCursor::NormalCursor);
    }
    else
    {
        hoverX = -1.0f;
        setMouseCursor (juce::MouseCursor::NormalCursor);
    }
    repaint();
}

void Timeline::mouseExit (const juce::MouseEvent&)
{
    hoverX = -1.0f;
    repaint();
}

void Timeline::mouseDown (const juce::MouseEvent& e)
{
    drag = DragMode::none;
    const auto b = waveArea();
    const auto pressArea = grown (b, 4.0f, 10.0f);
    // Comes before the check for a result, so a failure that left no result can be cleared too.
    // The click is used up and starts no drag.
    if (model.isAra() && source.state == State::failed && pressArea.contains (e.position))
    {
        model.clearFailure();
        return;
    }
    if (duration <= 0.0 || !hasResult())
        return;
    // Keeps the view and the pointer as they were at the press. mouseDrag() works from these and
    // not from the last event, so rounding and stops at the track's ends don't add up.
    const auto startGesture = [this, &e] (DragMode mode)
    {
        drag = mode;
        const auto shown = viewRange();
        panStart = shown.getStart();
        panEnd = shown.getEnd();
        anchor = e.position.x;
    };
    // Tested before the press area, which overlaps this strip and would take the press. Scroll bar
    // and pan also come before the state check below, so the view can be moved during processing.
    if (isZoomed() && juce::Rectangle<float> (static_cast<float> (b.getX()), static_cast<float> (b.getBottom() - 3), static_cast<float> (b.getWidth()), 12.0f).contains (e.position))
        return startGesture (DragMode::scrollBar);
    if (!pressArea.contains (e.position))
        return;
    if (e.mods.isRightButtonDown() || e.mods.isMiddleButtonDown())
        return startGesture (DragMode::pan);
    if (source.state == State::processing || source.state == State::reading)
        return;
    anchor = xToTime (e.position.x);
    if (const int handle = loopHandleAt (e.position.x); handle >= 0)
    {
        drag = DragMode::loopHandle;
        loopHandle = handle;
        loopDraft = model.loopRange();
    }
    else
    {
        // Not yet known whether this is a click or a drag; mouseDrag() or mouseUp() decides.
        drag = DragMode::pending;
    }
}

void Timeline::mouseDrag (const juce::MouseEvent& e)
{
    const auto b = waveArea();
    if (drag == DragMode::pan || drag == DragMode::scrollBar)
    {
        const double dx = e.position.x - anchor;
        // Pan moves the content with the pointer: 100 px to the right over 500 px of a 10 s view
        // goes 2 s back. On the scroll bar the width stands for the whole track, so the same move
        // in a track of 200 s goes 40 s forward.
        const double d = drag == DragMode::pan ? -dx * (panEnd - panStart) / (b.getWidth() < 2 ? 1.0 : b.getWidth())
                                               : dx * duration / juce::jmax (b.getWidth(), 1);
        setView (panStart + d, panEnd + d);
        return;
    }
    const double t = xToTime (e.position.x);
    if (drag == DragMode::loopHandle)
    {
        // The end not held stays fixed, and the handle changes sides on crossing it: pulling the
        // start of a loop from 10 to 20 s over to 25 gives 20 to 25 s, now held by its end.
        const double fixed = loopHandle == 1 ? loopDraft.getStart() : loopDraft.getEnd();
        loopDraft = { juce::jmin (fixed, t), juce::jmax (fixed, t) };
        loopHandle = t < fixed ? 0 : 1;
    }
    if (drag == DragMode::pending && std::abs (juce::roundToInt (e.position.x - e.mouseDownPosition.x)) > 2)
        drag = model.hasTransport() ? DragMode::loopSelect : model.isAra() ? DragMode::processSelect
                                                                           : DragMode::pending;
    double lo = juce::jmin (t, anchor), hi = juce::jmax (t, anchor);
    if (drag == DragMode::loopSelect)
        loopDraft = { lo, hi };
    if (drag == DragMode::processSelect)
    {
        if (const auto focus = model.focusRange(); !focus.isEmpty())
        {
            // Keeps the selection inside the focus. A drag wholly beyond it, 12 to 15 s against a
            // focus of 5 to 10 s, collapses to 12 to 12 and is dropped in mouseUp().
            lo = juce::jmax (lo, focus.getStart());
            hi = juce::jmax (juce::jmin (hi, focus.getEnd()), lo);
        }
        selection = { lo, hi };
    }
    repaint();
}

void Timeline::mouseUp (const juce::MouseEvent& e)
{
    const double t = xToTime (e.position.x);
    switch (drag)
    {
        // The pointer hardly moved, so this was a click. In ARA it drops the selection even when
        // the host can't seek.
        case DragMode::pending:
            if (model.hasTransport())
            {
                model.setPlayhead (t);
            }
            else if (model.isAra())
            {
                selection = {};
                if (model.canSeek())
                {
                    model.seek (t);
                    pendingSeek = t;
                    pendingSeekDeadline = clock() + 1200;
                }
            }
            break;
        case DragMode::loopSelect:
            // A loop drawn too short leaves the present loop alone, whereas a handle dragged until
            // the loop is too short removes it.
            if (loopDraft.getLength() >= shortestRange)
            {
                model.setLoopRange (loopDraft);
                model.setPlayhead (loopDraft.getStart());
            }
            break;
        case DragMode::loopHandle:
            model.setLoopRange (loopDraft.getLength() >= shortestRange ? loopDraft : Model::Range());
            break;
        case DragMode::processSelect:
            if (selection.getLength() < shortestRange)
                selection = {};
            break;
        case DragMode::none:
        case DragMode::pan:
        case DragMode::scrollBar:
            break;
    }
    drag = DragMode::none;
    repaint();
}

void Timeline::mouseDoubleClick (const juce::MouseEvent&)
{
    if (model.hasTransport())
        model.setLoopRange ({});
    else
        setView (0.0, duration);
    repaint();
}

void Timeline::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (duration <= 0.0 || !hasResult() || !grown (waveArea(), 4.0f, 16.0f).contains (e.position))
        return;
    const auto shown = viewRange();
    const double h = shown.getStart(), l = shown.getEnd();
    const double dx = wheel.deltaX, dy = wheel.deltaY;
    if (!e.mods.isShiftDown() && std::abs (dx) <= std::abs (dy))
    {
        if (dy == 0.0)
            return;
        const double t = xToTime (e.position.x);
        // One wheel step scales the span by 0.9 or 1.1, whatever the size of the delta.
        const double span = juce::jlimit (juce::jmin (duration, 1.0), duration, (l - h) * (dy > 0.0 ? 0.9 : 1.1));
        // Holds the time under the pointer in place. Zooming in at 12 s in a view of 10 to 20 s
        // gives a span of 9 s from 10.2, and 12 s is still a fifth of the way in.
        const double start = t - span * (l > h ? (t - h) / (l - h) : 0.5);
        setView (start, start + span);
        return;
    }
    // Uses the larger delta, so Shift with an ordinary wheel scrolls sideways too. setView() stops
    // the move at the ends of the track.
    const double d = -(l - h) * (std::abs (dx) > std::abs (dy) ? dx : dy) * 0.9;
    setView (h + d, l + d);
}

//==================================================================================================
bool Timeline::isInterestedInFileDrag (const juce::StringArray& files)
{
    if (!model.acceptsFiles())
        return false;
    // One audio file among those dragged is enough; filesDropped() then loads the first one and
    // ignores the rest.
    for (const auto& file : files)
        if (isAudioFile (file))
            return true;
    return false;
}

void Timeline::fileDragEnter (const juce::StringArray&, int, int)
{
    dragOver = true;
    repaint();
}

void Timeline::fileDragExit (const juce::StringArray&)
{
    dragOver = false;
    repaint();
}

void Timeline::filesDropped (const juce::StringArray& files, int, int)
{
    dragOver = false;
    for (const auto& file : files)
        if (isAudioFile (file))
        {
            model.loadFile (juce::File (file));
            break;
        }
    repaint();
}
} // namespace rev::ui
