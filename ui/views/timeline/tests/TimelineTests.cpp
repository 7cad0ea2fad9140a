/*
 * Drives a timeline through a scripted fake model and checks what it shows, what it reports and
 * what it asks of the model; the time text is checked by itself first. A timeline test sets the
 * model's values, calls make(), which builds the view and runs one tick, and then goes on changing
 * values and ticking. The timeline's clock reads `now`, so blinking, holds and expiring messages
 * are stepped to the millisecond without waiting. A redraw shows as new pixel data in the wave
 * image.
 */
#include "ui/views/timeline/TimeText.h"
#include "ui/views/timeline/tests/TimelineTestSupport.h"

namespace rev::ui::testing
{
namespace
{
using State = SourceState::State;
using Child = Timeline::Child;

/** The image's pixel data, which a render replaces. */
const void* imageIdentity (const juce::Image& image)
{
    // The caller still holds the old Image, which keeps its shared pixel data alive, so a fresh
    // render can't be given the same address and unequal pointers reliably mean a new image.
    return image.getPixelData().get();
}
} // namespace

TEST (TimeText, WritesMinutesSecondsAndTenths)
{
    // Tenths are cut, not rounded: 62.99 stays at 1:02.9, where rounding would give 1:03.0.
    // Negative times read as zero.
    const struct
    {
        double seconds;
        const char* plain;
        const char* tenths;
    } cases[] = {
        { 0.0, "0:00", "0:00.0" },
        { -3.0, "0:00", "0:00.0" },
        { 5.25, "0:05", "0:05.2" },
        { 62.99, "1:02", "1:02.9" },
        { 600.0, "10:00", "10:00.0" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (formatTime (c.seconds), c.plain) << c.seconds;
        EXPECT_EQ (formatTimeTenths (c.seconds), c.tenths) << c.seconds;
    }
}

TEST_F (TimelineTest, ANewRoomOfTheSameLengthRedrawsTheWaveEvenWhenTheRevisionStays)
{
    // Both rooms of this test are 4800 samples, 0.1 s at 48 kHz, and differ in level alone (0.01
    // against 0.02), so the length can't tell the timeline that the room changed.
    showResult (10.0, true);
    model.scene()->setRoomName (0, "Rooms/Drum Room");
    model.values.roomIrs[0] = makeRoom (4800, 0.01f);
    make();
    const auto before = timeline->waveImage();
    ASSERT_TRUE (before.isValid());
    const int revision = model.revision();

    timeline->tick();
    EXPECT_EQ (imageIdentity (timeline->waveImage()), imageIdentity (before)) << "nothing changed: the image stays";

    // The old room goes before the new one of the same size is made, as a mixer frees and shapes
    // anew: the allocator may well hand the new room the old one's address.
    model.values.roomIrs[0].reset();
    model.values.roomIrs[0] = makeRoom (4800, 0.02f);
    timeline->tick();
    EXPECT_EQ (model.revision(), revision);
    EXPECT_NE (imageIdentity (timeline->waveImage()), imageIdentity (before)) << "the new room is drawn";
}

TEST_F (TimelineTest, TheTickRedrawsTheWaveForANewRevisionOrComparingAndClampsTheZoomToANewLength)
{
    showResult (30.0, true);
    make();
    auto last = timeline->waveImage();
    // Ticks once and moves `last` on, so each call reports a change since the call before it, not
    // since the start.
    const auto redrawn = [&]
    {
        timeline->tick();
        const bool changed = imageIdentity (timeline->waveImage()) != imageIdentity (last);
        last = timeline->waveImage();
        return changed;
    };
    EXPECT_FALSE (redrawn());
    model.bumpRevision();
    EXPECT_TRUE (redrawn()) << "a new revision";
    model.values.isComparing = true;
    EXPECT_TRUE (redrawn()) << "comparing";
    EXPECT_FALSE (redrawn());

    // A 5 s window from 20 to 25 s would end 3 s past the new 22 s length, so it slides back by 3
    // s to 17.
    timeline->setView (20.0, 25.0);
    model.values.source.result = makeResult (22.0, true);
    timeline->tick();
    EXPECT_DOUBLE_EQ (timeline->durationSeconds(), 22.0);
    EXPECT_DOUBLE_EQ (timeline->viewRange().getStart(), 17.0) << "the window keeps its span inside the shorter length";
    EXPECT_DOUBLE_EQ (timeline->viewRange().getEnd(), 22.0);
}

TEST_F (TimelineTest, TheRecordButtonArmsBlinksRecordsAndRestsForTwoSecondsAfterProcessing)
{
    model.values.canRecord = true;
    make();
    auto& record = dynamic_cast<RecordButton&> (timeline->child (Child::record));
    EXPECT_TRUE (record.isVisible());
    EXPECT_TRUE (record.isEnabled());

    // triggerClick() posts the click as a message, so the message loop must run briefly before the
    // model can have been called.
    record.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (model.wasCalled ("setRecording 1")) << model.callsText();

    model.values.source.state = State::armed;
    timeline->tick();
    EXPECT_TRUE (record.active) << "lit for the first half second after arming";
    EXPECT_EQ (record.getTooltip(), "Cancel: don't record");
    // 600 ms after the tick that first saw the armed state, past the half-second change.
    now += 600;
    timeline->tick();
    EXPECT_FALSE (record.active) << "dark in the second half";
    record.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (model.wasCalled ("setRecording 0")) << "a click while armed cancels the take";

    model.values.source.state = State::recording;
    timeline->tick();
    EXPECT_TRUE (record.active);
    EXPECT_EQ (record.getTooltip(), "Stop recording and process the take");

    model.values.source.state = State::processing;
    timeline->tick();
    EXPECT_FALSE (record.isEnabled());
    model.values.source.state = State::processed;
    model.values.source.result = makeResult (5.0, true);
    timeline->tick();
    EXPECT_FALSE (record.isEnabled()) << "held after processing ends";
    // The clock has stood still since the tick that saw processing end: 1990 ms later the hold
    // still lasts, and at 2010 ms it is over.
    now += 1990;
    timeline->tick();
    EXPECT_FALSE (record.isEnabled());
    now += 20;
    timeline->tick();
    EXPECT_TRUE (record.isEnabled());
    EXPECT_EQ (record.getTooltip(), "Record the track: press record, then play in your DAW. When you stop, Corvane processes it.");
}

TEST_F (TimelineTest, RecordingKeepsTheNewestInputPeaksAndDrawsThem)
{
    model.values.canRecord = true;
    model.values.source.state = State::recording;
    model.values.source.recordedSeconds = 65.0;
    make();
    for (int i = 0; i < 500; ++i)
    {
        model.values.inputPeak = i < 100 ? 0.0f : 1.0f;
        timeline->tick();
    }
    const auto b = box();
    const auto image = snapshot();
    // Bars stand three units apart, so width / 3 - 1 is the index of the last whole bar. It starts
    // at 3 * newest, and two units further on lies its gap.
    const int newest = b.getWidth() / 3 - 1;
    EXPECT_GT (image.getPixelAt (b.getX() + 3 * newest, static_cast<int> (cy()) - 20).getBrightness(), 0.6f) << "the newest peaks stand full";
    EXPECT_LT (image.getPixelAt (b.getX() + 3 * newest + 2, static_cast<int> (cy()) - 20).getBrightness(), 0.2f) << "the gap between bars";

    // A box narrower than 24 units (20 here, beside the record button's column) keeps eight peaks.
    timeline->setBounds (0, 0, 100, 180);
    for (int i = 0; i < 20; ++i)
    {
        model.values.inputPeak = 1.0f;
        timeline->tick();
    }
    // The area is measured again because `b` holds the wide layout. Index 7 is the eighth bar, at
    // 21 units and so just past the 20-unit box; index 8 would start at 24.
    const auto narrow = snapshot();
    ASSERT_EQ (timeline->waveArea().getWidth(), 20);
    EXPECT_GT (narrow.getPixelAt (timeline->waveArea().getX() + 3 * 7, static_cast<int> (cy()) - 20).getBrightness(), 0.6f);
    EXPECT_LT (narrow.getPixelAt (timeline->waveArea().getX() + 3 * 8, static_cast<int> (cy()) - 20).getBrightness(), 0.2f) << "no ninth";
}

TEST_F (TimelineTest, AFailureIsReportedOncePerFailureWithItsCode)
{
    // Made before the timeline, because the tick inside make() already reports the failure and the
    // capture begins by clearing its list.
    CapturedNotices notices;
    model.values.source.state = State::failed;
    model.values.source.setFailure (Failure (ErrorCode::audioUnreadable, "Corvane can't read a.wav."));
    make();
    timeline->tick();
    timeline->tick();
    ASSERT_EQ (notices.lines().size(), 1) << notices.lines().joinIntoString ("\n");
    EXPECT_EQ (notices.lines()[0], "201 1") << "its code, as Processing";

    // One tick outside the failed state is enough for the unchanged failure to count as new.
    model.values.source.state = State::empty;
    timeline->tick();
    model.values.source.state = State::failed;
    timeline->tick();
    EXPECT_EQ (notices.lines().size(), 2) << "the same text again after the state left the failure";

    // The state stays failed and the text alone changes, which is enough for another notice. Its
    // code becomes 0 because the text no longer matches the one given to setFailure.
    model.values.source.error = "Something else went wrong.";
    timeline->tick();
    ASSERT_EQ (notices.lines().size(), 3);
    EXPECT_EQ (notices.lines()[2], "0 1") << "a text that is not the failure's is reported uncoded";
}

TEST_F (TimelineTest, TheButtonsFollowTheStateAndTheWayTheEditorRuns)
{
    // One row: the model's values first, then the visibility expected of each button. Rows are
    // filled by position, so the field order matters.
    struct Case
    {
        const char* name;
        bool acceptsFiles, canRecord, ara, hasResult;
        int mode;
        State state;
        bool chooseFile, cancel, chooseAnother, process, record;
    };
    // The live row allows files and recording and still shows no button, so mode 0 outweighs both.
    // The ARA row shows Process while reading and without a result, whereas standalone shows it
    // for the unprocessed state alone.
    const Case cases[] = {
        { "standalone empty", true, false, false, false, 1, State::empty, true, false, false, false, false },
        { "standalone reading", true, false, false, false, 1, State::reading, false, true, false, false, false },
        { "standalone unprocessed", true, false, false, true, 1, State::unprocessed, false, false, true, true, false },
        { "standalone processing", true, false, false, true, 1, State::processing, false, true, false, false, false },
        { "plug-in studio", false, true, false, false, 1, State::empty, false, false, false, false, true },
        { "plug-in live", true, true, false, false, 0, State::empty, false, false, false, false, false },
        { "ARA reading", false, false, true, false, 1, State::reading, false, false, false, true, false },
    };
    for (const auto& c : cases)
    {
        // The model lives on through the loop, so each row writes all six values again; make()
        // replaces the timeline, so nothing the previous view remembered carries over.
        model.values.acceptsFiles = c.acceptsFiles;
        model.values.canRecord = c.canRecord;
        model.values.isAra = c.ara;
        model.values.mode = c.mode;
        model.values.source.state = c.state;
        model.values.source.result = c.hasResult ? makeResult (5.0, false) : nullptr;
        make();
        EXPECT_EQ (timeline->child (Child::chooseFile).isVisible(), c.chooseFile) << c.name;
        EXPECT_EQ (timeline->child (Child::cancel).isVisible(), c.cancel) << c.name;
        EXPECT_EQ (timeline->child (Child::chooseAnotherFile).isVisible(), c.chooseAnother) << c.name;
        EXPECT_EQ (timeline->child (Child::process).isVisible(), c.process) << c.name;
        EXPECT_EQ (timeline->child (Child::record).isVisible(), c.record) << c.name;
    }
}

TEST_F (TimelineTest, ProcessInAraSendsTheSelectionAndShowsTheAnswerForSixSeconds)
{
    CapturedNotices notices;
    model.values.isAra = true;
    model.values.canSeek = true;
    showResult (20.0, true);
    // The model's answer to processRange: a text is a refusal, and the empty string set further
    // down means that processing started.
    model.values.processRangeMessage = juce::String ("Select a stretch inside the clip.");
    make();
    SyntheticMouse mouse (*timeline);
    mouse.press (at (4.0));
    mouse.drag (at (6.0));
    mouse.drag (at (9.0));
    mouse.release (at (9.0));
    EXPECT_NEAR (timeline->selectionRange().getStart(), 4.0, 0.02);
    EXPECT_NEAR (timeline->selectionRange().getEnd(), 9.0, 0.02);
    timeline->tick();
    EXPECT_EQ (timeline->child (Child::process).getTooltip(), "Process the selected stretch");

    timeline->processClicked();
    EXPECT_TRUE (model.wasCalled ("clearFailure"));
    EXPECT_TRUE (model.wasCalled ("processRange 4")) << model.callsText();
    EXPECT_EQ (timeline->shownMessage(), "Select a stretch inside the clip.");
    EXPECT_FALSE (timeline->selectionRange().isEmpty()) << "a refusal keeps the selection";
    ASSERT_EQ (notices.lines().size(), 1);
    EXPECT_EQ (notices.lines()[0], "0 0") << "reported as a Notice";
    // Checked 5990 ms and then 6010 ms after the click, on either side of six seconds.
    now += 5990;
    timeline->tick();
    EXPECT_TRUE (timeline->shownMessage().isNotEmpty());
    now += 20;
    timeline->tick();
    EXPECT_TRUE (timeline->shownMessage().isEmpty());

    model.values.processRangeMessage = juce::String();
    timeline->processClicked();
    EXPECT_TRUE (timeline->selectionRange().isEmpty()) << "processing started";
    EXPECT_TRUE (timeline->shownMessage().isEmpty());
}
} // namespace rev::ui::testing
