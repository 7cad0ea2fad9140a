#pragma once

#include "ui/shell/model/Model.h"

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace rev
{
class Scene;
class UndoHistory;
} // namespace rev

namespace rev::ui
{
/** A rev::ui::Model for the editor's tests, the gallery and the benchmarks: it serves whatever a
    test scripts in `values`, and records every operation that changes something or asks for work
    as one readable line in `calls` ("setParam 0 6 120", "setRoom 1 Halls/Studio Hall",
    "beginParamGesture 0 6"); queries and the take… reads are not recorded, so a view's timer does
    not fill the record.

    It may own a real Scene and UndoHistory (or borrow them), and then behaves like a real model
    towards them: setParam, setRoom, setEqBands and setPreset store into the scene through its own
    setters (so values are clamped and counters move), and revision() is the scene's change counter
    plus `values.revisionOffset`. Without a scene, scene() and history() are null and the setters
    only record. The take… operations hand out their value once and reset it as the audio side
    would (peaks and meters to 0, the limiter gain to 2, the auto-process request to false).

    Message thread only, like every model. */
class FakeModel : public Model
{
public:
    /** What scene() and history() give to begin with. */
    enum class Backing
    {
        none,
        scene,
        sceneAndHistory
    };

    /** What the operations return; each default is the base model's answer. A std::optional left
        empty falls back to the base model's derived default (durationSeconds from the source's
        result, strength from the analysis options, ...). */
    struct Values
    {
        SourceState source;
        bool acceptsFiles = false;
        bool canRecord = false;
        bool liveOverloaded = false;
        bool liveTuning = false;
        AnalysisOptions analysisOptions;
        std::optional<double> durationSeconds;
        std::optional<double> sampleRate;
        bool autoProcess = false; // takeAutoProcess hands it out once
        bool usesProcessPanel = false;
        std::optional<AnalysisOptions> trackOptions;
        std::optional<int> strength;
        std::optional<juce::String> processRangeMessage; // empty: the base model's processRange runs
        std::vector<Model::Range> processedRanges;
        bool canSeek = false;
        bool hasTrack = false;
        std::vector<juce::File> trackCacheFolders;
        float inputPeak = 0.0f; // takeInputPeak hands it out once
        std::optional<int> partKind;
        int mode = 1;
        bool liveAvailable = false;
        bool liveHasXHigh = false;
        double playheadSeconds = 0.0;
        bool isPlaying = false;
        bool hasTransport = false;
        Model::Range loopRange;
        double hostStartSeconds = 0.0;
        std::vector<Model::Range> clipRanges;
        Model::Range focusRange;
        juce::String title;
        bool isComparing = false;
        float outputGainDb = 0.0f;
        float originalTrimDb = 0.0f;
        bool canExport = true;
        bool limiterOn = true;
        float limiterGain = 2.0f;        // takeLimiterGain hands it out once
        std::vector<float> scopeSamples; // oldest first; readScope copies the newest
        double scopeSampleRate = 48000.0;
        int scopeGeneration = 0;
        bool hasRoomsMaster = false;
        float roomsMix = 1.0f;
        bool roomsOn = true;
        std::array<std::array<float, 3>, 6> stemMeters{}; // takeStemMeter hands each out once
        std::array<std::shared_ptr<const ShapedIr>, 6> roomIrs;
        int revisionOffset = 0;
        bool isAra = false;
        std::vector<juce::File> cacheKeepFolders;
    };

    explicit FakeModel (Backing backing = Backing::none);
    ~FakeModel() override;

    /** Serves a scene and history owned elsewhere (either may be null); the owned ones stay. */
    void useScene (Scene* sceneToUse) { shownScene = sceneToUse; }
    void useHistory (UndoHistory* historyToUse) { shownHistory = historyToUse; }

    /** Moves revision() on without a scene change. */
    void bumpRevision() { ++values.revisionOffset; }

    /** The recorded calls, one per line, for a failure message. */
    juce::String callsText() const;
    /** How many recorded calls begin with this text ("setParam 0 " counts part 0's). */
    int countCalls (const juce::String& prefix) const;
    bool wasCalled (const juce::String& prefix) const { return countCalls (prefix) > 0; }
    void clearCalls() { calls.clear(); }

    /** The tap the last readScope selected. */
    int scopeStem = -1;
    bool scopePartSignal = false;

    Values values;
    std::vector<juce::String> calls;

    //==============================================================================================
    Scene* scene() override { return shownScene; }
    UndoHistory* history() override { return shownHistory; }
    std::shared_ptr<const ShapedIr> roomIr (int stem) override;

    SourceState sourceState() override { return values.source; }
    bool acceptsFiles() override { return values.acceptsFiles; }
    bool canRecord() override { return values.canRecord; }
    bool liveOverloaded() override { return values.liveOverloaded; }
    bool liveTuning() override { return values.liveTuning; }
    void loadFile (const juce::File& file) override;
    void discardUnprocessed() override;
    void setRecording (bool armed) override;
    void cancelProcessing() override;
    void clearFailure() override;
    AnalysisOptions analysisOptions() override { return values.analysisOptions; }
    void startProcessing (const AnalysisOptions& options) override;
    double durationSeconds() override { return values.durationSeconds ? *values.durationSeconds : Model::durationSeconds(); }
    double sampleRate() override { return values.sampleRate ? *values.sampleRate : Model::sampleRate(); }
    bool takeAutoProcess() override { return std::exchange (values.autoProcess, false); }
    bool usesProcessPanel() override { return values.usesProcessPanel; }
    AnalysisOptions trackOptions() override { return values.trackOptions ? *values.trackOptions : Model::trackOptions(); }
    int strength() override { return values.strength ? *values.strength : Model::strength(); }
    void setStrength (int strengthToUse) override;
    juce::String processRange (const Range& seconds) override;
    std::vector<Range> processedRanges() override { return values.processedRanges; }
    bool canSeek() override { return values.canSeek; }
    void seek (double seconds) override;
    bool hasTrack() override { return values.hasTrack; }
    std::vector<juce::File> trackCacheFolders() override { return values.trackCacheFolders; }
    std::vector<juce::File> releaseTrackCache() override;
    float takeInputPeak() override { return std::exchange (values.inputPeak, 0.0f); }
    int partKind() override { return values.partKind ? *values.partKind : Model::partKind(); }
    void setPartKind (int part) override;

    int mode() override { return values.mode; }
    void setMode (int modeToUse) override;
    bool liveAvailable() override { return values.liveAvailable; }
    bool liveHasXHigh() override { return values.liveHasXHigh; }

    double playheadSeconds() override { return values.playheadSeconds; }
    bool isPlaying() override { return values.isPlaying; }
    bool hasTransport() override { return values.hasTransport; }
    void setPlaying (bool shouldPlay) override;
    void setPlayhead (double seconds) override;
    Range loopRange() override { return values.loopRange; }
    void setLoopRange (Range range) override;
    double hostStartSeconds() override { return values.hostStartSeconds; }
    std::vector<Range> clipRanges() override { return values.clipRanges; }
    Range focusRange() override { return values.focusRange; }
    juce::String title() override { return values.title; }

    bool isComparing() override { return values.isComparing; }
    void setComparing (bool on) override;
    float outputGainDb() override { return values.outputGainDb; }
    void setOutputGainDb (float dB) override;
    float originalTrimDb() override { return values.originalTrimDb; }
    void setOriginalTrimDb (float dB) override;
    bool canExport() override { return values.canExport; }
    bool limiterOn() override { return values.limiterOn; }
    void setLimiterOn (bool on) override;
    float takeLimiterGain() override { return std::exchange (values.limiterGain, 2.0f); }

    int readScope (int stem, float* dst, int count, double* rate, bool partSignal) override;
    bool hasRoomsMaster() override { return values.hasRoomsMaster; }
    float roomsMix() override { return values.roomsMix; }
    void setRoomsMix (float factor) override;
    void beginRoomsMixGesture() override;
    void endRoomsMixGesture() override;
    bool roomsOn() override { return values.roomsOn; }
    void setRoomsOn (bool on) override;
    int scopeGeneration() override { return values.scopeGeneration; }
    float takeStemMeter (int stem, int which) override;
    int revision() override;
    bool isAra() override { return values.isAra; }
    void beginParamGesture (int stem, int param) override;
    void setParam (int stem, int param, float value) override;
    void endParamGesture (int stem, int param) override;
    void setRoom (int stem, const juce::String& roomId) override;
    void setEqBands (int stem, const EqBands& bands, int which) override;
    std::vector<juce::File> cacheKeepFolders() override { return values.cacheKeepFolders; }
    void setPreset (int stem, const juce::String& name) override;
    void markStateChanged() override;

private:
    void record (const juce::String& line) { calls.push_back (line); }

    std::unique_ptr<Scene> ownedScene;
    std::unique_ptr<UndoHistory> ownedHistory;
    Scene* shownScene = nullptr;
    UndoHistory* shownHistory = nullptr;
};

/** A number as the call record writes it: whole numbers without a point, others with up to six
    significant digits ("120", "0.5", "100.03"). */
juce::String callNumber (double value);
} // namespace rev::ui
