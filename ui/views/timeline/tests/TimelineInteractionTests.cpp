/*
 * Drives the timeline with synthetic wheel, button and drag events and with file drops, then
 * checks the shown window, the drag mode, the selection and loop ranges, and the calls the model
 * recorded. The same gesture means different things under different model flags, such as isAra,
 * canSeek and hasTransport, so each test sets its flags before make(). Points come from at(),
 * which depends on the current window, so they are taken after any setView. Deadlines run on the
 * test's own clock, now, in milliseconds.
 */
#include "ui/views/timeline/tests/TimelineTestSupport.h"

namespace rev::ui::testing
{
namespace
{
using DragMode = Timeline::DragMode;
using Range = Model::Range;

juce::MouseWheelDetails wheelOf (float dx, float dy)
{
    // The empty braces clear the remaining fields too, so no reversed, smooth or inertial flag is
    // left undefined.
    juce::MouseWheelDetails details{};
    details.deltaX = dx;
    details.deltaY = dy;
    return details;
}
} // namespace

TEST_F (TimelineTest, TheWheelZoomsAboutThePointerStopsAtOneSecondAndScrollsWithShift)
{
    showResult (100.0);
    make();
    SyntheticMouse mouse (*timeline);
    const auto pointer = at (25.0);
    mouse.move (pointer);
    timeline->mouseWheelMove (mouse.at (pointer), wheelOf (0.0f, 1.0f));
    EXPECT_TRUE (timeline->isZoomed());
    // One notch multiplies the length by 0.9, taking 100 s to 90 s. With 25 s held in place, the
    // window becomes 2.5 to 92.5 s.
    EXPECT_NEAR (timeline->viewRange().getLength(), 90.0, 1.0e-9);
    EXPECT_NEAR (timeline->xToTime (pointer.x), 25.0, 0.01) << "the time under the pointer stays put";

    // From 90 s, about 43 notches of 0.9 reach one second; the rest push against the limit and
    // must not shorten the window further.
    for (int i = 0; i < 100; ++i)
        timeline->mouseWheelMove (mouse.at (pointer), wheelOf (0.0f, 1.0f));
    EXPECT_NEAR (timeline->viewRange().getLength(), 1.0, 1.0e-9) << "no window shorter than a second";

    const auto before = timeline->viewRange();
    mouse.mods = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    timeline->mouseWheelMove (mouse.at (pointer), wheelOf (0.0f, 1.0f));
    EXPECT_NEAR (timeline->viewRange().getStart(), before.getStart() - 0.9, 1.0e-9) << "Shift scrolls by 0.9 of the window";
    mouse.mods = {};
    // The sideways movement is the larger, so it scrolls and the 0.5 of vertical movement is
    // ignored. Two units of 0.9 s move the start by 1.8 s, from 0.9 before the earlier position to
    // 0.9 after it.
    timeline->mouseWheelMove (mouse.at (pointer), wheelOf (-2.0f, 0.5f));
    EXPECT_NEAR (timeline->viewRange().getStart(), before.getStart() + 0.9, 1.0e-9) << "a sideways swipe scrolls too";

    // Zooming out to the whole length clears the window; the left edge stays fixed while it does.
    const auto left = juce::Point<float> (static_cast<float> (box().getX()), cy());
    // With the pointer on the left edge, the time held in place is the window's start, so the
    // first notch outwards must leave it at 10 s.
    timeline->setView (10.0, 20.0);
    timeline->mouseWheelMove (mouse.at (left), wheelOf (0.0f, -1.0f));
    EXPECT_NEAR (timeline->viewRange().getStart(), 10.0, 1.0e-9);
    for (int i = 0; i < 40; ++i)
        timeline->mouseWheelMove (mouse.at (left), wheelOf (0.0f, -1.0f));
    EXPECT_FALSE (timeline->isZoomed());
}

TEST_F (TimelineTest, AudioShorterThanASecondCannotBeZoomed)
{
    showResult (0.6);
    make();
    // The whole 0.6 s is already below the shortest window of one second, so the request is
    // dropped rather than widened.
    timeline->setView (0.1, 0.2);
    EXPECT_FALSE (timeline->isZoomed());
}

TEST_F (TimelineTest, PanningAndTheScrollBarMoveTheWindowEvenWhileProcessing)
{
    showResult (100.0, true, SourceState::State::processing);
    make();
    timeline->setView (40.0, 50.0);
    SyntheticMouse mouse (*timeline);
    const auto b = box();
    const float x = static_cast<float> (b.getCentreX());

    mouse.mods = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    mouse.press ({ x, cy() });
    EXPECT_EQ (timeline->dragMode(), DragMode::pan);
    // The box shows 10 s, so a tenth of its width is 1 s; dragging the audio to the right brings
    // earlier time into view, from 40 to 39 s.
    mouse.drag ({ x + static_cast<float> (b.getWidth()) / 10.0f, cy() });
    EXPECT_NEAR (timeline->viewRange().getStart(), 39.0, 1.0e-6) << "the audio follows the pointer";
    mouse.release ({ x + static_cast<float> (b.getWidth()) / 10.0f, cy() });
    // With the right button still set, the next press would pan instead of taking hold of the
    // scroll bar.
    mouse.mods = {};

    const float grip = static_cast<float> (b.getBottom() + 2);
    mouse.press ({ x, grip });
    EXPECT_EQ (timeline->dragMode(), DragMode::scrollBar);
    // On the bar the box's width stands for the whole 100 s, so the same tenth is now 10 s and the
    // start goes from 39 to 49 s. The press itself must not move the window, or the sum would not
    // come out.
    mouse.drag ({ x + static_cast<float> (b.getWidth()) / 10.0f, grip });
    EXPECT_NEAR (timeline->viewRange().getStart(), 49.0, 1.0e-6) << "the window follows the thumb";
    mouse.release ({ x, grip });

    mouse.press ({ x, cy() });
    EXPECT_EQ (timeline->dragMode(), DragMode::none) << "a press on the waveform does nothing while processing";
}

TEST_F (TimelineTest, WhilePlayingZoomedTheWindowKeepsThePlayheadAtItsRightEdgeUnlessTheUserPans)
{
    showResult (100.0);
    model.values.isPlaying = true;
    make();
    timeline->setView (10.0, 20.0);
    // The playhead is half a second past the window's end, so the window moves by just that half
    // second and keeps its length of 10 s.
    model.values.playheadSeconds = 20.5;
    timeline->tick();
    EXPECT_NEAR (timeline->viewRange().getStart(), 10.5, 1.0e-9);
    EXPECT_NEAR (timeline->viewRange().getEnd(), 20.5, 1.0e-9);

    SyntheticMouse mouse (*timeline);
    mouse.mods = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    // The button is not released before the tick, so the pan is still under way when the playhead
    // jumps to 30 s.
    mouse.press (at (15.0));
    model.values.playheadSeconds = 30.0;
    timeline->tick();
    EXPECT_NEAR (timeline->viewRange().getEnd(), 20.5, 1.0e-9) << "not while panning";
}

TEST_F (TimelineTest, InAraAClickSeeksTheHostAndShowsTheClickedTimeUntilTheHostCatchesUp)
{
    model.values.isAra = true;
    model.values.canSeek = true;
    showResult (60.0, true);
    make();
    SyntheticMouse mouse (*timeline);
    const auto point = at (30.0);
    mouse.press (point);
    mouse.drag (point.translated (2.0f, 0.0f));
    mouse.release (point.translated (2.0f, 0.0f));
    ASSERT_EQ (model.countCalls ("seek "), 1) << "a wobble of two units is still a click: " << model.callsText();
    // The seek goes to where the button was released, two units right of the press, and not to
    // where it went down.
    const double clicked = timeline->xToTime (point.x + 2.0f);
    EXPECT_NEAR (timeline->playheadTime(), clicked, 1.0e-9) << "the host has not moved yet";
    // The clicked time still stands in for the host's at 1000 ms, and 201 ms later the host's own
    // time, still 0, is shown again.
    now += 1000;
    EXPECT_NEAR (timeline->playheadTime(), clicked, 1.0e-9);
    now += 201;
    EXPECT_DOUBLE_EQ (timeline->playheadTime(), 0.0) << "the deadline passed";

    mouse.click (at (40.0));
    // Going through timeToX and back gives the click the same rounding as the mouse position had.
    // The clock has not moved since this click, so only the closeness of 0.2 s can end the wait,
    // not the deadline.
    model.values.playheadSeconds = timeline->xToTime (timeline->timeToX (40.0)) - 0.2;
    EXPECT_DOUBLE_EQ (timeline->playheadTime(), model.values.playheadSeconds) << "the host is within 0.3 s";
}

TEST_F (TimelineTest, AnAraDragSelectsWithinTheFocusAndAShortOneIsDropped)
{
    model.values.isAra = true;
    model.values.focusRange = Range (10.0, 20.0);
    showResult (60.0, true);
    make();
    SyntheticMouse mouse (*timeline);
    // The press at 5 s lies outside the focus of 10 to 20 s, so the drag still starts a selection
    // but its start is held at 10 s.
    mouse.press (at (5.0));
    mouse.drag (at (15.0));
    EXPECT_EQ (timeline->dragMode(), DragMode::processSelect);
    EXPECT_NEAR (timeline->selectionRange().getStart(), 10.0, 1.0e-9) << "held inside the focus";
    EXPECT_NEAR (timeline->selectionRange().getEnd(), 15.0, 0.05);
    mouse.release (at (15.0));
    EXPECT_FALSE (timeline->selectionRange().isEmpty());
    EXPECT_FALSE (model.wasCalled ("seek")) << "no seek without canSeek, nor for a drag";

    // In the full view of 60 s the same three units would stand for sixty times as long, and the
    // drag might no longer be too short.
    timeline->setView (11.5, 12.5); // three units are then a few milliseconds
    mouse.press (at (12.0));
    mouse.drag (at (12.0).translated (3.0f, 0.0f));
    mouse.release (at (12.0).translated (3.0f, 0.0f));
    // The short drag also removes the earlier selection of 10 to 15 s instead of leaving it in
    // place.
    EXPECT_TRUE (timeline->selectionRange().isEmpty()) << "shorter than 0.05 s";
}

TEST_F (TimelineTest, StandaloneLoopsAreDrawnByDraggingMovedByTheirHandlesAndClearedByDoubleClick)
{
    model.values.hasTransport = true;
    showResult (100.0);
    make();
    SyntheticMouse mouse (*timeline);

    mouse.click (at (12.0));
    EXPECT_TRUE (model.wasCalled ("setPlayhead ")) << "a click moves the playhead";
    EXPECT_NEAR (model.values.playheadSeconds, 12.0, 0.1);

    mouse.press (at (20.0));
    mouse.drag (at (30.0));
    EXPECT_EQ (timeline->dragMode(), DragMode::loopSelect);
    mouse.release (at (30.0));
    EXPECT_NEAR (model.values.loopRange.getStart(), 20.0, 0.1);
    EXPECT_NEAR (model.values.loopRange.getEnd(), 30.0, 0.1);
    EXPECT_NEAR (model.values.playheadSeconds, model.values.loopRange.getStart(), 1.0e-9) << "the playhead goes to the loop's start";

    // The end handle dragged past the start becomes the start; the loop keeps its orientation.
    const auto loop = model.values.loopRange;
    // Three units beside the handle is still close enough to take hold of it; otherwise this press
    // would begin a new loop.
    mouse.press (at (loop.getEnd()).translated (3.0f, 0.0f));
    EXPECT_EQ (timeline->dragMode(), DragMode::loopHandle);
    // Dragging the end from 30 to 10 s passes the fixed start at 20 s, so the draft runs from 10
    // to 20 s with the old start as its end.
    mouse.drag (at (10.0));
    EXPECT_NEAR (timeline->loopDraftRange().getStart(), 10.0, 0.1);
    EXPECT_NEAR (timeline->loopDraftRange().getEnd(), loop.getStart(), 1.0e-9);
    mouse.release (at (10.0));
    EXPECT_NEAR (model.values.loopRange.getStart(), 10.0, 0.1);
    EXPECT_NEAR (model.values.loopRange.getEnd(), loop.getStart(), 1.0e-9);

    const auto kept = model.values.loopRange;
    // The loop of 10 to 20 s is outside this window, so no handle is within reach and the drag
    // counts as drawing a new loop.
    timeline->setView (49.5, 50.5); // four units are then a few milliseconds
    mouse.press (at (50.0));
    mouse.drag (at (50.0).translated (4.0f, 0.0f));
    mouse.release (at (50.0).translated (4.0f, 0.0f));
    EXPECT_EQ (model.values.loopRange, kept) << "a loop drag under 0.05 s changes nothing";
    timeline->setView (0.0, 100.0);
    EXPECT_FALSE (timeline->isZoomed());

    // The end handle is dropped on the start, leaving no length. Unlike a new loop drawn too
    // short, which keeps the old one, this clears it.
    mouse.press (at (kept.getEnd()));
    mouse.drag (at (kept.getStart()));
    mouse.release (at (kept.getStart()));
    EXPECT_TRUE (model.values.loopRange.isEmpty()) << "a handle drag below 0.05 s clears the loop";

    model.values.loopRange = kept;
    // The double click falls at 70 s, well outside the loop, which shows that it need not hit the
    // loop to clear it.
    mouse.doubleClick (at (70.0));
    EXPECT_TRUE (model.values.loopRange.isEmpty());
}

TEST_F (TimelineTest, ADoubleClickWithoutATransportClearsTheZoom)
{
    showResult (100.0);
    make();
    timeline->setView (10.0, 20.0);
    SyntheticMouse (*timeline).doubleClick (at (15.0));
    EXPECT_FALSE (timeline->isZoomed());
    // The single clicks that make up a double click must not seek or move the playhead either, as
    // nothing at all may be recorded.
    EXPECT_TRUE (model.calls.empty()) << "a plug-in without ARA asks nothing of the model: " << model.callsText();
}

TEST_F (TimelineTest, DroppedFilesLoadTheFirstAudioFile)
{
    model.values.acceptsFiles = true;
    make();
    EXPECT_FALSE (timeline->isInterestedInFileDrag ({ "/tmp/notes.txt" }));
    // One audio file in the list is enough, and its extension is matched whatever its case.
    EXPECT_TRUE (timeline->isInterestedInFileDrag ({ "/tmp/notes.txt", "/tmp/Song.WAV" }));
    // The text file is skipped, the first audio file is loaded and the second is ignored, so
    // exactly one load is recorded.
    timeline->filesDropped ({ "/tmp/notes.txt", "/tmp/Song.WAV", "/tmp/b.flac" }, 10, 10);
    EXPECT_EQ (model.callsText().trim(), "loadFile /tmp/Song.WAV");

    // The flag is changed after make() and no tick follows, so the timeline must ask the model at
    // each drag rather than remember the answer.
    model.values.acceptsFiles = false;
    EXPECT_FALSE (timeline->isInterestedInFileDrag ({ "/tmp/Song.wav" }));
}
} // namespace rev::ui::testing
