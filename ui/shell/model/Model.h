#pragma once

#include "core/Failure.h"
#include "core/words/AnalysisOptions.h"
#include "core/words/EqBand.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace rev
{
class Scene;
class UndoHistory;
class StemSource;
struct SceneSnapshot;
struct ShapedIr;
struct RoomPreset;
struct UndoChange;
} // namespace rev

namespace rev::ui
{
/** What the audio being worked on is doing, as the header shows it. A plain value that owns its
    strings and one shared reference; each model starts from these defaults and fills what it
    knows. A failure is filled by setFailure, so that error (what views show) and failure (the
    same text with its code, for reports) never disagree. */
struct SourceState
{
    enum class State : std::int32_t
    {
        empty = 0,
        reading = 1,
        armed = 2,
        recording = 3,
        processing = 4,
        processed = 5,
        unprocessed = 6,
        failed = 7
    };

    State state = State::empty;
    juce::String name;
    juce::String status;
    juce::String error;
    Failure failure;
    float progress = 0.0f;
    double elapsedSeconds = 0.0;
    double expectedSeconds = -1.0;
    double remainingSeconds = -1.0;
    std::shared_ptr<const StemSource> result; // the processed result that plays, or null
    double recordedSeconds = 0.0;

    void setFailure (const Failure& why)
    {
        failure = why;
        error = why.text();
    }
};

/** The editor's only view of the processing side: every view and panel holds a reference to the
    one model that the editor window owns, and reads and changes the system through it alone.

    Two implementations exist: one over the processor's own scene and session (it lives with the
    processor, above this layer, so nothing here includes it) and one over the ARA document. The
    virtual operations that are not pure hold the defaults an implementation inherits. The edit
    operations below them are written once, on top of scene(), history() and the setters, so that
    every change the user makes is one named undo step over either model.

    Values cross in their own units (dB, percent, ms, 0/1 for switches); parts are 0..5, per-part
    parameters 0..18 in the parameter table's order, and `which` picks the room EQ (0) or the part
    EQ (1). The take… operations read a value that the audio thread accumulates and reset it in one
    atomic exchange. Abstract, with no data of its own. Message thread only. */
class Model
{
public:
    using Range = juce::Range<double>;

    virtual ~Model() = default;

    // What the panels edit.
    virtual Scene* scene() = 0;
    virtual UndoHistory* history() { return nullptr; }
    virtual std::shared_ptr<const ShapedIr> roomIr (int stem) = 0;

    // The audio and the work on it.
    virtual SourceState sourceState() = 0;
    virtual bool acceptsFiles() { return false; }
    virtual bool canRecord() { return false; }
    virtual bool liveOverloaded() { return false; }
    virtual bool liveTuning() { return false; }
    virtual void loadFile (const juce::File&) {}
    virtual void discardUnprocessed() {}
    virtual void setRecording (bool /*armed*/) {}
    virtual void cancelProcessing() = 0;
    virtual void clearFailure() {}
    virtual AnalysisOptions analysisOptions() { return {}; }
    virtual void startProcessing (const AnalysisOptions& options) = 0;
    virtual double durationSeconds();
    virtual double sampleRate();
    virtual bool takeAutoProcess() { return false; }
    virtual bool usesProcessPanel() { return false; }
    virtual AnalysisOptions trackOptions();
    virtual int strength() { return analysisOptions().strength; }
    virtual void setStrength (int) {}
    virtual juce::String processRange (const Range& seconds);
    virtual std::vector<Range> processedRanges() { return {}; }
    virtual bool canSeek() { return false; }
    virtual void seek (double /*seconds*/) {}
    virtual bool hasTrack() { return false; }
    virtual std::vector<juce::File> trackCacheFolders() { return {}; }
    virtual std::vector<juce::File> releaseTrackCache() { return {}; }
    virtual float takeInputPeak() { return 0.0f; }
    virtual int partKind() { return analysisOptions().stem; }
    virtual void setPartKind (int /*part*/) {}

    // Working mode: 0 Live, 1 Studio.
    virtual int mode() { return 1; }
    virtual void setMode (int) {}
    virtual bool liveAvailable() { return false; }
    virtual bool liveHasXHigh() { return false; }

    // Time and transport.
    virtual double playheadSeconds() = 0;
    virtual bool isPlaying() = 0;
    virtual bool hasTransport() { return false; }
    virtual void setPlaying (bool) {}
    virtual void setPlayhead (double /*seconds*/) {}
    virtual Range loopRange() { return {}; }
    virtual void setLoopRange (Range) {}
    virtual double hostStartSeconds() { return 0.0; }
    virtual std::vector<Range> clipRanges() { return {}; }
    virtual Range focusRange() { return {}; }
    virtual juce::String title() { return {}; }

    // The output stage.
    virtual bool isComparing() = 0;
    virtual void setComparing (bool on) = 0;
    virtual float outputGainDb() = 0;
    virtual void setOutputGainDb (float dB) = 0;
    virtual float originalTrimDb() = 0;
    virtual void setOriginalTrimDb (float dB) = 0;
    virtual bool canExport() { return true; }
    virtual bool limiterOn() { return true; }
    virtual void setLimiterOn (bool) {}
    virtual float takeLimiterGain() { return 2.0f; }

    // The parts.
    virtual EqBands eqBands (int stem, int which);
    virtual int readScope (int /*stem*/, float* /*dst*/, int /*count*/, double* /*sampleRate*/, bool /*partSignal*/) { return 0; }
    virtual bool hasRoomsMaster() { return false; }
    virtual float roomsMix() { return 1.0f; }
    virtual void setRoomsMix (float /*factor*/) {}
    virtual void beginRoomsMixGesture() {}
    virtual void endRoomsMixGesture() {}
    virtual bool roomsOn() { return true; }
    virtual void setRoomsOn (bool) {}
    virtual int scopeGeneration() { return 0; }
    virtual float takeStemMeter (int stem, int which) = 0;
    virtual int revision() = 0;
    virtual bool isAra() { return false; }
    virtual void beginParamGesture (int stem, int param) = 0;
    virtual void setParam (int stem, int param, float value) = 0;
    virtual void endParamGesture (int stem, int param) = 0;
    virtual void setRoom (int stem, const juce::String& roomId) = 0;
    virtual void setEqBands (int stem, const EqBands& bands, int which) = 0;
    virtual void setPreset (int stem, const juce::String& name);
    virtual void markStateChanged() {}

    // The settings page.
    /** The folders that every session of this process uses, which clearing the cache keeps. */
    virtual std::vector<juce::File> cacheKeepFolders() { return {}; }

    //==============================================================================================
    // Edits: each opens and closes a possibly nested step on history(); only the outermost one
    // records. An empty label lets the history name the step from what changed.
    void beginEdit (const juce::String& label, bool mergeable);
    void endEdit();
    void beginParamEdit (int stem, int param);
    void endParamEdit (int stem, int param);
    void editParam (int stem, int param, float value);
    void editParamMerged (int stem, int param, float value);
    void editEqBands (int stem, const EqBands& bands, int which);
    void editPreset (int stem, const juce::String& name);
    void endAllEdits();

    /** Puts a step's values back through the setters, one change at a time: how the editor's undo
        and redo apply what the history hands them. */
    void applyChanges (const SceneSnapshot& values, const std::vector<UndoChange>& changes);

    // Rooms and room presets, each one step.
    void chooseRoom (int stem, const juce::String& id);
    void applyRoomPreset (int stem, const RoomPreset& preset);
    juce::String saveRoomPreset (int stem);
    bool renameRoomPreset (int stem, const juce::String& newName);
    bool roomEdited (int stem);
    void resetReverbControls (int stem);

    // Queries.
    bool isSingleTrack();
    juce::String partName (int stem);
    bool isSectionOn (int stem, int which);
    juce::String undoLabel();
    juce::String redoLabel();
};
} // namespace rev::ui
