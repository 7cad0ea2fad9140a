#pragma once

#include "ui/shell/model/Model.h"
#include "ui/shell/widgets/IconButton.h"
#include "ui/shell/widgets/Pill.h"
#include "ui/shell/widgets/UpdateNotice.h"
#include "ui/views/envelopes/ShapedRooms.h"
#include "ui/views/timeline/RecordButton.h"
#include "ui/views/timeline/TimelineWave.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace rev::ui
{
/** The strip across the editor that shows the audio being worked on: the empty state that invites
    a file or a take, the take being recorded, the progress of processing, the processed waveform
    with its original room above and its new room below, the Live notice, and the standalone
    transport (play button, playhead, loop). It carries the buttons of that workflow and places the
    update notice.

    It knows the processing side only through the model: it asks (setRecording, processRange,
    seek, setLoopRange, ...) and sees the outcome on a later tick. Its 33 ms timer follows the
    model; the waveform is an image rendered on the tick that finds it stale, never in paint.
    Message thread only. */
class Timeline : public juce::Component,
                 public juce::FileDragAndDropTarget,
                 private juce::Timer
{
public:
    enum class DragMode
    {
        none = 0,
        pending = 1,
        loopSelect = 2,
        loopHandle = 3,
        processSelect = 4,
        pan = 5,
        scrollBar = 6
    };

    /** The children, for the editor's wiring and for tests. */
    enum class Child
    {
        play,
        record,
        chooseFile,
        cancel,
        chooseAnotherFile,
        processAgain,
        updateNotice,
        process
    };

    explicit Timeline (Model& modelToShow);
    ~Timeline() override;

    std::function<void()> onChooseFile;
    std::function<void()> onProcess;
    std::function<void()> onUpdateClicked;

    /** The millisecond counter the tick and the gestures read; tests replace it. */
    std::function<juce::uint32()> clock = []
    { return juce::Time::getMillisecondCounter(); };

    juce::Button& child (Child which);
    UpdateNotice& updateNotice() { return notice; }

    /** What the 33 ms timer runs; tests call it directly. */
    void tick();

    void layoutUpdateNotice();
    /** The height of the strip above the waveform box: 36, or 30 in the editor's strip layout;
        a change lays the timeline out again and repaints it. */
    void setTopHeight (int height);
    int topHeight() const noexcept { return top; }
    bool isLiveView();
    bool isZoomed() const;
    juce::Rectangle<int> waveArea();

    // The time mapping over the waveform box.
    Model::Range viewRange() const;
    float timeToX (double seconds);
    double xToTime (float x);
    void setView (double start, double end);
    int loopHandleAt (float x);
    double playheadTime();

    void toggleRecording();
    void processClicked();
    void showMessage (const juce::String& text);

    // What a gesture or tick left behind, for tests.
    DragMode dragMode() const { return drag; }
    Model::Range selectionRange() const { return selection; }
    Model::Range loopDraftRange() const { return loopDraft; }
    const juce::String& shownMessage() const { return message; }
    const juce::Image& waveImage() const { return wave.image; }
    double durationSeconds() const { return duration; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

private:
    void timerCallback() override { tick(); }

    // The tick's stages.
    void followTransport();
    void reportFailure (const SourceState& next);
    void noteStateChange (juce::uint32 now);
    void applyButtonRules (juce::uint32 now);
    juce::uint64 paintDigest();
    juce::int64 playheadMark();
    void repaintPlayhead (juce::int64 mark);
    void renderWave (bool afresh);
    void paintWaveImage (juce::Graphics& g);

    // The paint's stages.
    void paintTime (juce::Graphics& g);
    void paintLive (juce::Graphics& g);
    void paintProgress (juce::Graphics& g);
    void paintEmpty (juce::Graphics& g);
    void paintRecording (juce::Graphics& g);
    void paintResult (juce::Graphics& g);
    void paintMarks (juce::Graphics& g);
    void paintRuler (juce::Graphics& g);
    void paintPlayheadAndHover (juce::Graphics& g);
    void paintHeader (juce::Graphics& g);

    juce::Rectangle<float> well();
    /** Time a is later than b on the wrapping millisecond counter. */
    static bool isAfter (juce::uint32 a, juce::uint32 b);
    bool hasResult() const { return source.result != nullptr; }
    int stateNumber() const { return static_cast<int> (source.state); }

    Model& model;

    IconButton playButton{ 0, "Play or stop (Space)" };
    RecordButton recordButton;
    Pill chooseFile{ "Choose a file", Pill::primary, 11 };
    Pill cancel{ "Cancel", Pill::secondary };
    Pill chooseAnotherFile{ "Choose another file", Pill::secondary };
    Pill processAgain{ "Process again", Pill::secondary };
    UpdateNotice notice;
    Pill process{ "Process", Pill::primary };

    int top = 36;
    juce::Rectangle<int> timeArea;
    juce::String timeKey;
    SourceState source;
    double duration = 0.0;
    TimelineWave wave;
    bool imageDirty = true;
    bool viewMoved = false; // the zoom window moved: the wave follows it without a whole render
    int lastRevision = 0;
    ShapedRooms rooms; // the rooms the image was drawn with
    bool lastComparing = false;
    juce::uint64 repaintDigest = 0;
    juce::int64 shownPlayhead = -1; // the playhead's x in quarter units as last painted, -1 none
    float hoverX = -1.0f;
    bool dragOver = false;
    bool liveOverloadShown = false;

    DragMode drag = DragMode::none;
    int loopHandle = 0;
    double anchor = 0.0, panStart = 0.0, panEnd = 0.0;
    double viewStart = 0.0, viewEnd = 0.0;
    Model::Range loopDraft, selection;
    std::vector<Model::Range> processed;
    double pendingSeek = -1.0;
    juce::uint32 pendingSeekDeadline = 0;

    std::vector<float> recordedPeaks;
    juce::uint32 armedTime = 0;
    juce::uint32 recordHoldUntil = 0;
    int previousState = 0;
    juce::String message;
    juce::uint32 messageExpiry = 0;
    juce::String lastReportedError;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Timeline)
};
} // namespace rev::ui
