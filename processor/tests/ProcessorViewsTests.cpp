/*
 * Tests the views from the user's side: a mouse click, file drop or recorded take goes in, and the
 * result is read back from the processor, session, undo history or painted pixels. Imports and
 * processing finish in the background, so the fixtures pump the message loop until the session's
 * state moves on. Audio advances only when a test renders blocks, and tests tick a view before
 * reading what it derives from the transport or meters. Helpers use fatal assertions, which leave
 * only the helper itself, so callers check HasFatalFailure before going on.
 */
#include "core/scene/Scene.h"
#include "core/scene/UndoHistory.h"
#include "core/words/PartControls.h"
#include "jobs/AnalysisJob.h"
#include "jobs/tests/JobsTestSupport.h"
#include "processor/ProcessorModel.h"
#include "processor/tests/ProcessorTestSupport.h"
#include "processor/tests/XdndSource.h"
#include "ui/shell/look/LookAndFeel.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/views/parts/StemList.h"
#include "ui/views/timeline/Timeline.h"

#include <gtest/gtest.h>

#include <future>

// The parts list and the timeline over the standalone processor, with a song dropped on the
// timeline, imported by the session and processed by the real engine on tiny pass-through models.
namespace
{
using rev::CorvaneProcessor;
using rev::StemRow;
using rev::ui::ProcessorModel;
using rev::ui::StemList;
using rev::ui::Timeline;
using rev::ui::testing::SyntheticMouse;

// At this rate a block of 512 frames lasts about 11.6 ms, which is how the block counts below turn
// into seconds: 20 blocks are about 0.23 s.
constexpr double rate = 44100.0;
constexpr int block = 512;
// 2.5 s is a whole number of frames at 44100 Hz (110250), so the imported duration can be compared
// exactly.
constexpr double songSeconds = 2.5;

juce::Point<float> centreOf (juce::Rectangle<int> area)
{
    return area.getCentre().toFloat();
}

class ProcessorViewsTest : public ::testing::Test
{
protected:
    // The members are already built when this body runs. The closing tick gives both views a first
    // update with their bounds set.
    ProcessorViewsTest()
    {
        rev::testing::useRealEngine (home, CORVANE_REAL_ENGINE_PATH);
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        processor->prepareToPlay (rate, block);
        timeline.setBounds (0, 0, 1240, 180);
        list.setBounds (0, 0, 320, 640);
        tick();
    }

    ~ProcessorViewsTest() override
    {
        processor->releaseResources();
        // The default look points at a member of this fixture, so it is cleared here, before that
        // member is destroyed.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    // Stands in for the views' periodic update, so a test decides exactly when they catch up with
    // the model.
    void tick()
    {
        timeline.tick();
        list.tick();
    }

    /** A song made by sox: two sines of `songSeconds`. */
    juce::File makeSong()
    {
        // With two channels, sox gives the first sine to the left and the second to the right. -D
        // turns dithering off, so no random noise is added to the samples.
        const auto song = songs / "Song.flac";
        rev::testing::runTool ({ "sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", song.getFullPathName(), "synth",
                                 juce::String (songSeconds), "sine", "440", "sine", "1250", "gain", "-6" });
        return song;
    }

    /** Waits until the session has read the dropped song, and shows it. */
    void expectImported()
    {
        // Both states have to be ruled out: right after a drop the session may still be empty, and
        // waiting only for the end of reading would then stop too early.
        ASSERT_TRUE (rev::testing::pumpUntil ([this]
                                              { return session().state() != rev::Session::State::empty
                                                       && session().state() != rev::Session::State::reading; }));
        // Leaving the reading state can also mean a failed import, so the error text is printed
        // with the mismatch.
        ASSERT_EQ (session().state(), rev::Session::State::readyToProcess) << session().errorText();
        tick();
        EXPECT_DOUBLE_EQ (timeline.durationSeconds(), songSeconds) << "the timeline shows the imported song";
    }

    /** Drops a sox-made song on the timeline and processes it as the process panel does. */
    void dropAndProcessASong()
    {
        const auto song = makeSong();
        ASSERT_TRUE (timeline.isInterestedInFileDrag ({ song.getFullPathName() }));
        timeline.filesDropped ({ song.getFullPathName() }, 600, 90);
        expectImported();
        if (HasFatalFailure())
            return;

        // The wait below ends as soon as the state is not processing, so it relies on
        // startProcessing having entered that state before it returns.
        model.startProcessing (model.analysisOptions());
        ASSERT_TRUE (rev::testing::pumpUntil ([this]
                                              { return session().state() != rev::Session::State::processing; }));
        ASSERT_EQ (session().state(), rev::Session::State::ready) << session().errorText();
        tick();
    }

    /** Plays the processor's own transport for this many blocks. */
    void play (int blocks) { rev::testing::playBlocks (*processor, blocks, block); }

    rev::Session& session() { return processor->session(); }
    rev::Scene& scene() { return *model.scene(); }
    rev::UndoHistory& history() { return *model.history(); }
    // The parameter stores a value normalised to 0..1; this converts it back to its plain range,
    // so a switch reads as 0 or 1 and a level as its gain.
    float hostValue (int part, int row) const
    {
        auto* param = processor->partParam (part, row);
        return param->convertFrom0to1 (param->getValue());
    }

    // Declaration order matters here: members are built from top to bottom and destroyed in
    // reverse. The views refer to the model and the model to the processor, so each must come
    // after what it uses, and the isolated home outlives them all.
    rev::testing::IsolatedHome home;
    rev::testing::TempFolder songs;
    rev::ui::LookAndFeel look;
    std::unique_ptr<CorvaneProcessor> processor = rev::testing::makeProcessorFor (juce::AudioProcessor::wrapperType_Standalone);
    ProcessorModel model{ *processor };
    Timeline timeline{ model };
    StemList list{ model };
};

TEST_F (ProcessorViewsTest, ADroppedSongProcessedByTheEngineShowsSixPartsWhoseControlsReachTheProcessor)
{
    dropAndProcessASong();
    if (HasFatalFailure())
        return;
    // A default image is null and JUCE compares images by their shared pixel data, so this shows
    // that an image exists, not what is drawn in it.
    ASSERT_NE (timeline.waveImage(), juce::Image()) << "the processed waveform is drawn";

    const auto visible = list.visibleParts();
    for (int part = 0; part < rev::kPartCount; ++part)
    {
        EXPECT_TRUE (visible[static_cast<size_t> (part)]) << part;
        EXPECT_TRUE (list.row (part).isVisible()) << part;
    }

    // The meters need audio to have passed through the processor: about 0.23 s is played, then the
    // list's tick picks up the levels.
    processor->setTransportPlaying (true);
    play (20);
    list.tick();
    for (int part = 0; part < rev::kPartCount; ++part)
        EXPECT_GT (list.row (part).shownMeter (0), 0.0f) << "the meter of part " << part << " moves with the song";

    auto& vocals = list.row (0);
    // The mouse is bound to this row, so the points below are in the row's own coordinates.
    SyntheticMouse mouse (vocals);
    mouse.click (centreOf (vocals.muteBounds()));
    // The second part is checked as well, to show that a plain click changes only its own row.
    EXPECT_EQ (hostValue (0, StemRow::mute), 1.0f);
    EXPECT_EQ (hostValue (1, StemRow::mute), 0.0f);

    mouse.mods = juce::ModifierKeys::altModifier;
    mouse.click (centreOf (vocals.muteBounds())); // the row's own part is muted: every part is unmuted
    mouse.click (centreOf (vocals.muteBounds())); // and again: all six are muted
    for (int part = 0; part < rev::kPartCount; ++part)
        EXPECT_EQ (hostValue (part, StemRow::mute), 1.0f) << part;
    // One plain and two Alt clicks on mute have happened by now, hence at least three steps. Steps
    // count from 0, so the latest is at numSteps() - 1.
    ASSERT_GE (history().numSteps(), 3);
    EXPECT_EQ (history().step (history().numSteps() - 1).label, "Mute all");

    // Alt is still held from above, so these solo clicks also act on the six parts together: first
    // all on, then all off.
    mouse.click (centreOf (vocals.soloBounds()));
    for (int part = 0; part < rev::kPartCount; ++part)
        EXPECT_EQ (hostValue (part, StemRow::solo), 1.0f) << "solo all, part " << part;
    mouse.click (centreOf (vocals.soloBounds()));
    for (int part = 0; part < rev::kPartCount; ++part)
        EXPECT_EQ (hostValue (part, StemRow::solo), 0.0f) << part;

    // The modifiers stay set until changed, so Alt is released here to make the drag a plain one
    // on this row.
    mouse.mods = {};
    const int before = history().numSteps();
    const auto start = centreOf (vocals.levelBounds());
    // Y grows downwards, so the pointer goes 5 and then 10 pixels up from the press. Both moves
    // belong to one gesture and must leave a single undo step, found at index `before`.
    mouse.press (start);
    mouse.drag (start.translated (0.0f, -5.0f));
    mouse.drag (start.translated (0.0f, -10.0f));
    mouse.release (start.translated (0.0f, -10.0f));
    EXPECT_NEAR (scene().param (0, StemRow::level), 1.2f, 1e-4f);
    // The host's value has been through the parameter's 0..1 range and is compared to within 0.01,
    // against 0.0001 for the scene's own value.
    EXPECT_NEAR (hostValue (0, StemRow::level), 1.2f, 0.01f);
    ASSERT_EQ (history().numSteps(), before + 1);
    EXPECT_EQ (history().step (before).label, "Level change");
}

TEST_F (ProcessorViewsTest, ASongDraggedOntoTheTimelinesWindowIsImportedByTheSession)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (the test command runs the tests under Xvfb)";
    const auto song = makeSong();
    // The text file really exists on disk, so its refusal can't be put down to a missing file.
    const auto notes = songs / "Notes.txt";
    ASSERT_TRUE (notes.replaceWithText ("not audio"));

    // The timeline in a window of its own on the display: the drag goes through the window's peer,
    // the way the desktop's drag and drop reaches it.
    juce::Component window;
    // The window has the timeline's size and the timeline sits at its origin, so positions given
    // to the peer are also timeline positions. The window doesn't own the timeline; it is
    // destroyed first and merely lets go of it.
    window.setBounds (40, 40, 1240, 180);
    window.addAndMakeVisible (timeline);
    // The peer exists only once the component is on the desktop, so getPeer has to come after
    // this.
    window.addToDesktop (0);
    window.setVisible (true);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    // Paints the timeline afresh into an offscreen image at each call, so the colour returned
    // reflects its state at that moment. The pixel lies 6 above the wave area, in the middle of
    // its width.
    const auto wellTop = [this]
    {
        juce::Image image (juce::Image::ARGB, timeline.getWidth(), timeline.getHeight(), true);
        juce::Graphics g (image);
        timeline.paintEntireComponent (g, false);
        const auto area = timeline.waveArea();
        return image.getPixelAt (area.getCentreX(), area.getY() - 6); // the well's top edge
    };
    const auto idle = wellTop();

    juce::ComponentPeer::DragInfo drag;
    drag.position = { 600, 90 };
    drag.files = { notes.getFullPathName() };
    EXPECT_FALSE (peer->handleDragMove (drag)) << "a file that is not audio is refused";
    // JUCE's peer looks for a new drop target only when the component under the pointer changes.
    // Without this exit the song, arriving at the same position, would inherit the refusal of the
    // text file.
    peer->handleDragExit (drag);

    drag.files = { song.getFullPathName() };
    EXPECT_TRUE (peer->handleDragMove (drag));
    drag.position = { 700, 100 };
    EXPECT_TRUE (peer->handleDragMove (drag));
    tick();
    EXPECT_GT (wellTop().getRed(), idle.getRed() + 60) << "the well is outlined while the song is over it";

    // JUCE hands the dropped files to the component in a later message, so the import starts only
    // while expectImported pumps the loop.
    EXPECT_TRUE (peer->handleDragDrop (drag));
    expectImported();
    if (HasFatalFailure())
        return;
    EXPECT_EQ (wellTop(), idle) << "the outline goes with the drop";
    EXPECT_EQ (session().importedFile(), song) << "the dropped file is the one imported";
}

TEST_F (ProcessorViewsTest, ASongDroppedFromAnotherX11ClientIsImportedByTheSession)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (the test command runs the tests under Xvfb)";
    const auto song = makeSong();
    juce::Component window;
    window.setBounds (40, 40, 1240, 180);
    window.addAndMakeVisible (timeline);
    window.addToDesktop (0);
    window.setVisible (true);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    // On X11, JUCE's native handle is the window's id carried in a pointer, so it is turned back
    // into an integer for Xlib.
    const auto target = static_cast<unsigned long> (reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()));
    // XDND positions are relative to the root window. With the window at 40, 40, the point 600, 90
    // becomes 640, 130.
    const auto screen = window.localPointToGlobal (juce::Point<int> (600, 90));
    // The song's URI as a file manager offers it, one line each, CRLF ended.
    const auto uris = (juce::URL (song).toString (false) + "\r\n").toStdString();

    // The file manager's side runs on a thread of its own while the message loop here takes the
    // XDND messages, as the window would from the desktop.
    auto source = std::async (std::launch::async, [=]
                              { return rev::testing::dragFilesOverX11 (target, screen.x, screen.y, uris, rev::testing::realWorkTimeoutMs); });
    // Polls with a zero wait to keep messages flowing. Calling get() straight away would block
    // this thread, and the window could never answer the drag source.
    ASSERT_TRUE (rev::testing::pumpUntil ([&source]
                                          { return source.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }));
    EXPECT_EQ (source.get(), "");
    expectImported();
    if (HasFatalFailure())
        return;
    EXPECT_EQ (session().importedFile(), song) << "the dropped file is the one imported";
}

TEST_F (ProcessorViewsTest, ThePlayheadFollowsSeeksAndLoopsOnTheProcessorsTransport)
{
    dropAndProcessASong();
    if (HasFatalFailure())
        return;
    // Converts with the view in force at the call, so the same second gives another x after the
    // timeline is zoomed.
    const auto at = [this] (double seconds)
    {
        const auto area = timeline.waveArea();
        return juce::Point<float> (timeline.timeToX (seconds), static_cast<float> (area.getCentreY()));
    };

    // triggerClick only posts the click, so the message loop runs briefly to deliver it before the
    // transport is checked.
    timeline.child (Timeline::Child::play).triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_TRUE (processor->isTransportPlaying());
    play (43); // half a second
    tick();
    EXPECT_NEAR (processor->playheadSeconds(), 43.0 * block / rate, 1.0e-6);
    EXPECT_NEAR (timeline.playheadTime(), processor->playheadSeconds(), 1.0e-9) << "the playhead follows the transport";

    // Together with the 43 blocks before, 60 more bring the playhead to 103 * 512 / 44100, about
    // 1.196 s. That is past the end of this one-second view, which therefore has to move.
    timeline.setView (0.0, 1.0);
    play (60);
    tick();
    EXPECT_GT (processor->playheadSeconds(), 1.0);
    EXPECT_NEAR (timeline.viewRange().getEnd(), processor->playheadSeconds(), 1.0e-6) << "a zoomed window follows the playhead";
    // Shows the whole song again, so that the times clicked below lie inside the view.
    timeline.setView (0.0, songSeconds);

    SyntheticMouse mouse (timeline);
    mouse.click (at (0.4));
    // The new position is expected before another block is played. The next block then has to
    // consume the pending request, which is why none is left to take.
    EXPECT_NEAR (processor->playheadSeconds(), 0.4, 0.01) << "a click seeks the transport";
    play (1);
    EXPECT_FALSE (processor->takeSeekRequest().has_value()) << "the audio thread took the seek";

    // A press and release at different times marks a loop instead of seeking. The playhead is
    // still near 0.41 s, before the loop, so the next block must start from the loop's start and
    // end about 11.6 ms after it.
    mouse.press (at (1.0));
    mouse.drag (at (1.5));
    mouse.release (at (1.5));
    const auto loop = processor->loopRange();
    EXPECT_NEAR (loop.getStart(), 1.0, 0.01);
    EXPECT_NEAR (loop.getEnd(), 1.5, 0.01);
    play (1);
    EXPECT_NEAR (processor->playheadSeconds(), loop.getStart() + block / rate, 1.0e-3) << "the playhead goes to the loop's start";
    double latest = 0.0;
    // Half a second is about 43.07 blocks, so the wrap falls inside a block. The position is
    // checked after each one to catch an overshoot that the final position alone would hide.
    for (int n = 0; n < 120; ++n) // more than twice the loop
    {
        play (1);
        latest = processor->playheadSeconds();
        ASSERT_GE (latest, loop.getStart() - 1.0e-9);
        ASSERT_LE (latest, loop.getEnd() + 1.0e-9);
    }
    tick();
    EXPECT_NEAR (timeline.playheadTime(), latest, 1.0e-9);

    mouse.doubleClick (at (2.0));
    EXPECT_TRUE (processor->loopRange().isEmpty()) << "a double click clears the loop";
}
/** A plug-in instance not bound to ARA, recording two takes from the host with a gap between them;
    the session processes each with the real engine. */
class RecordedTakesTest : public ::testing::Test
{
protected:
    // The play head is attached before preparing, so it is in place when the first block is
    // rendered.
    RecordedTakesTest()
    {
        rev::testing::useRealEngine (home, CORVANE_REAL_ENGINE_PATH);
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        processor->setPlayHead (&head);
        processor->prepareToPlay (rate, block);
        timeline.setBounds (0, 0, 1240, 180);
    }

    ~RecordedTakesTest() override
    {
        processor->releaseResources();
        processor->setPlayHead (nullptr);
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    /** Arms, lets the host play a tone from `from` for `seconds`, stops and waits until the
        session shows this many processed takes. */
    void recordTake (double from, double seconds, size_t processedTakes)
    {
        // Recording is armed anew for each take. The play head counts in samples, so a start of
        // 3.0 s becomes 132300.
        model.setRecording (true);
        head.position = static_cast<juce::int64> (from * rate);
        head.playing = true;
        const auto frames = static_cast<int> (seconds * rate);
        rev::testing::renderThrough (*processor, head, rev::testing::testTone (frames, 220.0, 0.3f, rate), { block });
        head.playing = false;
        // A JUCE processor may query its play head only while processing a block, so it needs one
        // more block to see that the host has stopped.
        rev::testing::renderThrough (*processor, head, juce::AudioBuffer<float> (2, block), { block });
        // The state alone isn't enough: during the second take the session can still be ready from
        // the first, and the count of ranges tells the two apart.
        ASSERT_TRUE (rev::testing::pumpUntil ([this, processedTakes]
                                              { return session().state() == rev::Session::State::ready && model.processedRanges().size() == processedTakes; }))
            << static_cast<int> (session().state()) << " " << session().errorText();
    }

    rev::Session& session() { return processor->session(); }

    rev::testing::IsolatedHome home;
    rev::ui::LookAndFeel look;
    // The processor keeps a plain pointer to this, so it is declared first and destroyed after the
    // processor.
    rev::testing::TestPlayHead head;
    // Built as a VST3 instance, unlike the standalone processor of the other fixture, so the audio
    // comes from the host's timeline.
    std::unique_ptr<CorvaneProcessor> processor = rev::testing::makeProcessorFor (juce::AudioProcessor::wrapperType_VST3);
    ProcessorModel model{ *processor };
    Timeline timeline{ model };
};

TEST_F (RecordedTakesTest, TheTimelineShowsTheTakesProcessedAndTheGapBetweenThemUnprocessed)
{
    recordTake (1.0, 1.0, 1);
    if (HasFatalFailure())
        return;
    recordTake (3.0, 1.0, 2);
    if (HasFatalFailure())
        return;
    const auto ranges = model.processedRanges();
    ASSERT_EQ (ranges.size(), 2u);
    timeline.tick();
    // The takes cover 1 to 2 s and 3 to 4 s of the host's time, so the span is 4 - 1 = 3 s, gap
    // included.
    EXPECT_NEAR (timeline.durationSeconds(), 3.0, 0.05) << "from the first take's start to the second's end";

    juce::Image image (juce::Image::ARGB, timeline.getWidth(), timeline.getHeight(), true);
    {
        juce::Graphics g (image);
        timeline.paintEntireComponent (g, false);
    }
    const auto area = timeline.waveArea();
    // Pixels are read 20 above the middle, a height the wave must reach to count as drawn; a thin
    // line along the centre would not pass.
    const int above = area.getCentreY() - 20;
    const auto brightnessAt = [&] (double seconds)
    { return image.getPixelAt (juce::roundToInt (timeline.timeToX (seconds)), above).getBrightness(); };
    // The middle of the gap, about half a second from either take, so slightly imprecise take
    // edges don't affect the reading.
    const double gap = (ranges[0].getEnd() + ranges[1].getStart()) / 2.0;
    EXPECT_GT (brightnessAt ((ranges[0].getStart() + ranges[0].getEnd()) / 2.0), 0.4f) << "the first take is drawn";
    EXPECT_GT (brightnessAt ((ranges[1].getStart() + ranges[1].getEnd()) / 2.0), 0.4f) << "the second take is drawn";
    EXPECT_LT (brightnessAt (gap), 0.2f) << "the unprocessed gap shows the empty well";
}
} // namespace
