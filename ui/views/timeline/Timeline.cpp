/*
 * Keeps the timeline in step with the model. Each tick copies the model's source state, marks the
 * waveform image stale where something it shows has changed, applies the rules for the buttons,
 * renders if needed and repaints as little as it can. Clicks send requests to the model or to the
 * owner's callbacks, and their effect shows when a later tick reads the state. The stages share
 * the stored source state and one reading of the clock, so their order in the tick matters.
 */
#include "ui/views/timeline/Timeline.h"

#include "core/status/Diagnostics.h"
#include "jobs/StemSource.h"
#include "ui/shell/widgets/TextButtonWidth.h"
#include "ui/views/timeline/TimeText.h"

#include <cmath>
#include <cstring>

namespace rev::ui
{
namespace
{
using State = SourceState::State;

const char* const recordTooltip = "Record the track: press record, then play in your DAW. When you stop, Corvane processes it.";

// Gives 0 without a result or a usable sample rate, which also guards the division; 480000 samples
// at 48000 Hz give 10 seconds.
double durationOf (const SourceState& state)
{
    const auto& result = state.result;
    if (result == nullptr || result->sampleRate() <= 0.0)
        return 0.0;
    return static_cast<double> (result->lengthInSamples()) / result->sampleRate();
}

/** Every failure the timeline shows goes through the one error report. The model hands over the
    text alone, so no code travels beside it. */
void reportNotice (const juce::String& text, diag::Where where)
{
    if (text.isNotEmpty())
        diag::reportErrorDialog (Failure::uncoded (text), where);
}

/** An FNV-1a style digest of what paint shows. */
struct Digest
{
    juce::uint64 value = 0xcbf29ce484222325ull;

    // Multiplying after each XOR makes the digest depend on the order of the values as well as on
    // the values themselves.
    void add (juce::uint64 x)
    {
        value ^= x;
        value *= 0x100000001b3ull;
    }
    void add (double x)
    {
        // Hashes the exact bit pattern, so even 0.0 and -0.0 differ; that costs at most a spare
        // repaint.
        juce::uint64 bits = 0;
        static_assert (sizeof (bits) == sizeof (x));
        std::memcpy (&bits, &x, sizeof (bits));
        add (bits);
    }
    void add (Model::Range r)
    {
        add (r.getStart());
        add (r.getEnd());
    }
    void add (const juce::String& s) { add (static_cast<juce::uint64> (s.hashCode64())); }
    void addFlag (bool b) { add (static_cast<juce::uint64> (b ? 1 : 0)); }
    void addInt (juce::int64 i) { add (static_cast<juce::uint64> (i)); }
};
} // namespace

Timeline::Timeline (Model& modelToShow)
    : model (modelToShow)
{
    // Without a transport the play button never becomes a child, so no later rule has to hide it.
    if (model.hasTransport())
        addAndMakeVisible (playButton);
    recordButton.setTooltip (recordTooltip);
    // These are added hidden; applyButtonRules shows the workflow's buttons from the first tick
    // on.
    for (juce::Component* c : { static_cast<juce::Component*> (&recordButton), static_cast<juce::Component*> (&chooseFile),
                                static_cast<juce::Component*> (&cancel), static_cast<juce::Component*> (&chooseAnotherFile),
                                static_cast<juce::Component*> (&processAgain), static_cast<juce::Component*> (&notice),
                                static_cast<juce::Component*> (&process) })
        addChildComponent (*c);
    processAgain.setTooltip ("Process this file again with other choices");

    playButton.onClick = [this]
    { model.setPlaying (!model.isPlaying()); };
    recordButton.onClick = [this]
    { toggleRecording(); };
    chooseFile.onClick = [this]
    {
        if (onChooseFile)
            onChooseFile();
    };
    // Copies the function, so it has to follow the assignment to chooseFile. The callback inside
    // is looked up at click time, so the owner may set it later.
    chooseAnotherFile.onClick = chooseFile.onClick;
    cancel.onClick = [this]
    { model.cancelProcessing(); };
    processAgain.onClick = [this]
    {
        if (onProcess)
            onProcess();
    };
    process.onClick = [this]
    { processClicked(); };
    notice.onClick = [this]
    {
        if (onUpdateClicked)
            onUpdateClicked();
    };
    startTimer (33);
}

Timeline::~Timeline()
{
    // No tick may run once the members it uses are being destroyed.
    stopTimer();
}

juce::Button& Timeline::child (Child which)
{
    switch (which)
    {
        case Child::play:
            return playButton;
        case Child::record:
            return recordButton;
        case Child::chooseFile:
            return chooseFile;
        case Child::cancel:
            return cancel;
        case Child::chooseAnotherFile:
            return chooseAnotherFile;
        case Child::processAgain:
            return processAgain;
        case Child::updateNotice:
            return notice;
        // Leaves the switch for the shared return, so every path yields a button.
        case Child::process:
            break;
    }
    return process;
}

bool Timeline::isLiveView()
{
    return model.mode() == 0 && (model.canRecord() || model.isAra());
}

// The left column makes room for the buttons beside the wave. A round button spans 16 to 50 and
// the wave then starts at 64; the 112 wide process button ends at 128 and the wave starts at 142.
// Both leave a gap of 14. The limits keep a very small component from giving a negative size.
juce::Rectangle<int> Timeline::waveArea()
{
    juce::Rectangle<int> b (16, top, juce::jmax (0, getWidth() - 32), juce::jmax (0, getHeight() - top - 28));
    int column = 0;
    if ((model.canRecord() && !isLiveView()) || model.hasTransport())
        column = 48;
    else if (model.isAra() && model.mode() == 1)
        column = 126;
    return b.withTrimmedLeft (juce::jmin (b.getWidth(), column));
}

juce::Rectangle<float> Timeline::well()
{
    const auto b = waveArea();
    return juce::Rectangle<int> (b.getX(), b.getY() - 6, b.getWidth(), b.getHeight() + 12).toFloat();
}

void Timeline::resized()
{
    const auto b = waveArea();
    const int cx = b.getX() + b.getWidth() / 2, cy = b.getY() + b.getHeight() / 2;
    const int w = chooseFile.idealWidth();
    chooseFile.setBounds (cx - w / 2, cy + 18, w, 32);
    recordButton.setBounds (16, cy - 17, 34, 34);
    cancel.setBounds (cx - 42, cy + 13, 84, 26);

    // With a top of 36 the buttons are 24 high at y 4; with 30 they are 22 high at y 2.
    const int h = juce::jmin (top - 8, 24);
    const int y = (top - h - 6) / 2 + 1;
    const int anotherWidth = chooseAnotherFile.idealWidth();
    // Placed from the right inwards: processAgain is measured from this button, and the update
    // notice from whichever of the two is visible, so the order matters.
    chooseAnotherFile.setBounds (b.getRight() - anotherWidth, y, anotherWidth, h);
    const int againWidth = processAgain.idealWidth();
    processAgain.setBounds (chooseAnotherFile.getX() - againWidth - 8, y, againWidth, h);
    layoutUpdateNotice();

    if (model.hasTransport())
    {
        playButton.setBounds (16, cy - 17, 34, 34);
        timeArea = { 16, 0, 122, top - 6 };
    }
    if (model.isAra() && model.mode() == 1)
        process.setBounds (16, cy - 16, 112, 32);
    else
        process.setBounds (cx - 60, cy + 12, 120, 32);
    // The image is made for the size of the box, so the next tick renders it whole.
    imageDirty = true;
}

void Timeline::setTopHeight (int height)
{
    // Returning early matters because resized marks the image for a full render.
    if (height == top)
        return;
    top = height;
    resized();
    repaint();
}

// Puts the notice 10 units left of the leftmost visible header button, or at the wave's right edge
// when neither shows. It relies on the bounds set in resized, and runs on each tick because the
// buttons' visibility can change without a resize.
void Timeline::layoutUpdateNotice()
{
    if (!notice.isVisible())
        return;
    int right = waveArea().getRight();
    if (processAgain.isVisible())
        right = processAgain.getX() - 10;
    else if (chooseAnotherFile.isVisible())
        right = chooseAnotherFile.getX() - 10;
    const int h = juce::jmin (top - 8, 22);
    const int width = textButtonWidth (notice);
    notice.setBounds (right - width, (top - h - 6) / 2 + 1, width, h);
}

void Timeline::toggleRecording()
{
    // Asks the model directly, since the stored source may be a tick old. An armed take counts as
    // on, so a click then cancels it.
    const auto state = model.sourceState().state;
    if (state != State::armed && state != State::recording)
    {
        recordedPeaks.clear();
        // The blink is counted from here, so the button starts lit.
        armedTime = clock();
        model.setRecording (true);
    }
    else
    {
        model.setRecording (false);
    }
}

void Timeline::processClicked()
{
    if (!model.isAra())
    {
        if (onProcess)
            onProcess();
        return;
    }
    model.clearFailure();
    const auto answer = model.processRange (selection);
    // Text in the answer means the request was refused; the selection is then kept so the user can
    // try again.
    if (answer.isNotEmpty())
        showMessage (answer);
    else
        selection = {};
    repaint();
}

void Timeline::showMessage (const juce::String& text)
{
    reportNotice (text, diag::Where::notice);
    message = text;
    // The message stays for six seconds. The sum may wrap round, so it is compared through
    // isAfter.
    messageExpiry = clock() + 6000;
    repaint();
}

//==================================================================================================
void Timeline::tick()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (model.hasTransport())
        followTransport();

    const int revision = model.revision();
    auto next = model.sourceState();
    // The comparisons and the failure report need the old and the new state side by side, so they
    // come before the move.
    const bool resultChanged = next.result != source.result;
    const bool sourceChanged = next.state != source.state || resultChanged;
    reportFailure (next);
    source = std::move (next);

    const double newDuration = durationOf (source);
    const bool lengthChanged = std::abs (newDuration - duration) > 1.0e-6;
    duration = newDuration;
    // A zoom window is in use; it goes through setView again to be fitted to the new length.
    if (lengthChanged && viewStart < viewEnd)
        setView (viewStart, viewEnd);
    if (resultChanged)
        wave.envelopeStale = true;
    if (revision != lastRevision || sourceChanged)
    {
        lastRevision = revision;
        processed = model.processedRanges();
        imageDirty = true;
        wave.envelopeStale = true;
    }

    // While playing, the zoom window follows a playhead that leaves it, placing it at the right
    // edge: a window of 10 to 20 s with the playhead at 20.1 becomes 10.1 to 20.1. A hand that is
    // panning or scrolling takes precedence.
    if (isZoomed() && model.isPlaying() && drag != DragMode::pan && drag != DragMode::scrollBar)
    {
        const double p = playheadTime();
        if (p >= 0.0 && p <= duration && (p < viewStart || p > viewEnd))
            setView (p - (viewEnd - viewStart), p);
    }
    if (rooms.update (model))
    {
        imageDirty = true;
        wave.envelopeStale = true;
    }
    if (const bool comparing = model.isComparing(); comparing != lastComparing)
    {
        lastComparing = comparing;
        // Comparing changes how the wave is drawn but not its envelope, so the envelope isn't
        // marked stale.
        imageDirty = true;
    }

    const auto now = clock();
    // Must run before the peak is stored, because entering the recording state clears the list,
    // and before the button rules, which read the times it sets.
    noteStateChange (now);
    if (source.state == State::recording)
    {
        recordedPeaks.push_back (model.takeInputPeak());
        // Keeps one peak for every three units of width, at least eight: a wave 600 wide holds the
        // latest 200.
        const auto keep = static_cast<size_t> (juce::jmax (8, waveArea().getWidth() / 3));
        if (recordedPeaks.size() > keep)
            recordedPeaks.erase (recordedPeaks.begin(), recordedPeaks.end() - static_cast<std::ptrdiff_t> (keep));
    }
    applyButtonRules (now);
    layoutUpdateNotice();
    if (message.isNotEmpty() && !isAfter (messageExpiry, now))
        message.clear();

    // Remembered here because renderWave clears both flags.
    const bool rendered = imageDirty || viewMoved;
    if (imageDirty || viewMoved)
        renderWave (imageDirty);
    // Taken after an expired message is cleared, so that its disappearance changes the digest and
    // repaints.
    const auto digest = paintDigest();
    const auto mark = playheadMark();
    const int state = stateNumber();
    // States 1 to 4 repaint on every tick, whatever the digest says.
    if (rendered || (state >= 1 && state <= 4) || digest != repaintDigest)
    {
        repaint();
    }
    else if (mark != shownPlayhead)
    {
        // Only the playhead moved: its old and new strips are painted again.
        repaintPlayhead (shownPlayhead);
        repaintPlayhead (mark);
    }
    repaintDigest = digest;
    shownPlayhead = mark;
}

// Quarter units let the tick skip moves too small to see: x 100.3 gives 401. -1 stands for no
// playhead.
juce::int64 Timeline::playheadMark()
{
    const double p = playheadTime();
    return duration <= 0.0 || p < 0.0 ? -1 : static_cast<juce::int64> (std::lround (4.0 * timeToX (p)));
}

void Timeline::repaintPlayhead (juce::int64 mark)
{
    if (mark < 0)
        return;
    // The bar and its head span 4.5 units either side of x, from the well's top edge down.
    const auto b = waveArea();
    // A mark of 401 gives x 100 and a strip from 94 to 107, wide enough for the fraction dropped
    // here.
    const int x = static_cast<int> (mark / 4);
    repaint (x - 6, b.getY() - 9, 13, b.getHeight() + 16);
}

void Timeline::followTransport()
{
    const bool playing = model.isPlaying();
    if (const int icon = playing ? 2 : 0; icon != playButton.icon || playing != playButton.getToggleState())
    {
        playButton.icon = icon;
        playButton.setToggleState (playing, juce::dontSendNotification);
        playButton.repaint();
    }
    // The key changes with the tenth or the play state, so the time area isn't repainted on every
    // tick.
    const auto key = formatTimeTenths (model.playheadSeconds()) + (playing ? ">" : "|");
    if (key != timeKey)
    {
        timeKey = key;
        repaint (timeArea);
    }
}

void Timeline::reportFailure (const SourceState& next)
{
    if (next.state != State::failed)
    {
        // Forgetting the error once the state leaves failed lets the same text be reported again
        // after another attempt. While the failure lasts, it is reported once.
        lastReportedError.clear();
        return;
    }
    // A model that set only the text reports it uncoded.
    if (next.error.isNotEmpty() && next.error != lastReportedError)
        diag::reportErrorDialog (next.failure.text() == next.error ? next.failure : Failure::uncoded (next.error), diag::Where::processing);
    lastReportedError = next.error;
}

void Timeline::noteStateChange (juce::uint32 now)
{
    const int state = stateNumber();
    if (state == previousState)
        return;
    // Keeps the record button disabled for two seconds after processing ends.
    if (previousState == static_cast<int> (State::processing))
        recordHoldUntil = now + 2000;
    if (source.state == State::armed)
        armedTime = now;
    if (source.state == State::recording)
        recordedPeaks.clear();
    previousState = state;
    // Lays out again for the new state, which also marks the image for a whole render.
    resized();
}

void Timeline::applyButtonRules (juce::uint32 now)
{
    const auto state = source.state;
    const bool busy = state == State::processing || state == State::reading;
    const bool live = isLiveView();
    const bool files = model.acceptsFiles();

    recordButton.setVisible (model.canRecord() && !live);
    recordButton.setEnabled (!busy && !isAfter (recordHoldUntil, now));
    // An armed take blinks, half a second lit and half a second dark: 1300 ms after arming leaves
    // 300, so it is lit. The unsigned subtraction holds when the counter wraps.
    const bool active = state == State::recording || (state == State::armed && (now - armedTime) % 1000 < 500);
    if (active != recordButton.active)
    {
        recordButton.active = active;
        recordButton.repaint();
    }
    recordButton.setTooltip (state == State::recording ? "Stop recording and process the take"
                             : state == State::armed   ? "Cancel: don't record"
                                                       : recordTooltip);

    // The empty state is enough by itself; other states need no result, no work under way and no
    // take.
    chooseFile.setVisible (!live && files && (state == State::empty || (!hasResult() && !busy && state != State::armed && state != State::recording)));
    cancel.setVisible (state == State::processing || (state == State::reading && !model.isAra()));
    chooseAnotherFile.setVisible (files && hasResult() && !busy);
    // The button tested first is visible only with a result, so the pointer isn't null when it is
    // read.
    processAgain.setVisible (chooseAnotherFile.isVisible() && model.usesProcessPanel() && source.result->isProcessed());

    if (model.isAra() && model.mode() == 1)
    {
        process.setVisible (true);
        process.setEnabled (hasResult() && !busy);
        process.setTooltip (selection.isEmpty() ? "Process the clip (drag across the waveform first to process only that stretch)"
                                                : "Process the selected stretch");
    }
    else
    {
        // The other branch may have left the button disabled.
        process.setEnabled (true);
        process.setVisible ((state == State::unprocessed || state == State::failed) && model.durationSeconds() > 0.0 && model.mode() == 1
                            && !model.canRecord());
    }
}

juce::uint64 Timeline::paintDigest()
{
    // The playhead's place is followed apart (playheadMark), so that it alone repaints its strips.
    Digest d;
    d.addFlag (model.isPlaying());
    d.addInt (stateNumber());
    if (isLiveView())
    {
        d.addFlag (model.liveTuning());
        d.addFlag (model.liveOverloaded());
    }
    d.addFlag (model.isComparing());
    d.addFlag (dragOver);
    d.add (static_cast<double> (hoverX));
    d.addInt (static_cast<int> (drag));
    d.add (selection);
    d.add (loopDraft);
    d.add (model.loopRange());
    d.add (model.focusRange());
    d.add (viewRange());
    for (const auto& clip : model.clipRanges())
        d.add (clip);
    d.add (model.hostStartSeconds());
    d.add (message);
    d.add (model.title());
    d.add (source.status);
    d.add (source.error);
    // The count is enough here, because the ranges are read again only on a tick that also renders
    // the image.
    d.addInt (static_cast<juce::int64> (processed.size()));
    return d.value;
}

void Timeline::renderWave (bool afresh)
{
    imageDirty = false;
    viewMoved = false;
    TimelineWave::Request request;
    // A borrowed pointer: source keeps the result alive during the call.
    request.result = source.result.get();
    request.box = waveArea();
    request.scale = juce::jmax (1.0f, static_cast<float> (juce::Component::getApproximateScaleFactorForComponent (this)));
    request.shown = viewRange();
    request.duration = duration;
    request.zoomed = isZoomed();
    request.comparing = model.isComparing();
    request.busy = source.state == State::processing || source.state == State::reading;
    // A moved zoom window alone takes the scrolling path; any other change renders the whole
    // image.
    if (afresh)
        wave.render (request, model);
    else
        wave.scrollTo (request, model);
}
} // namespace rev::ui
