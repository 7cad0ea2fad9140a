#pragma once

#include "ui/shell/model/Model.h"

namespace juce
{
class RangedAudioParameter;
}

namespace rev
{
class CorvaneProcessor;
}

namespace rev::ui
{
/** The editor's model over one processor that is not bound to ARA (the standalone application and
    plug-in instances the host has not bound): its scene and undo history, its session, its host
    parameters, its stem mixer and its live de-reverb. Every answer is read fresh from the
    processor, so it holds nothing but the reference; the editor that owns it never outlives the
    processor.

    Message thread only. What the audio thread accumulates (meters, peaks, limiter gain, scope,
    transport) is read or taken with one atomic exchange; no lock is taken on the audio path. */
class ProcessorModel final : public Model
{
public:
    explicit ProcessorModel (CorvaneProcessor& processorToShow) noexcept;

    Scene* scene() override;
    UndoHistory* history() override;
    std::shared_ptr<const ShapedIr> roomIr (int stem) override;
    SourceState sourceState() override;
    bool acceptsFiles() override;
    bool canRecord() override;
    bool liveOverloaded() override;
    bool liveTuning() override;
    void loadFile (const juce::File& file) override;
    void discardUnprocessed() override;
    void setRecording (bool armed) override;
    void cancelProcessing() override;
    AnalysisOptions analysisOptions() override;
    void startProcessing (const AnalysisOptions& options) override;
    bool takeAutoProcess() override;
    bool usesProcessPanel() override;
    AnalysisOptions trackOptions() override;
    void setStrength (int value) override;
    std::vector<Range> processedRanges() override;
    bool hasTrack() override;
    std::vector<juce::File> trackCacheFolders() override;
    std::vector<juce::File> releaseTrackCache() override;
    std::vector<juce::File> cacheKeepFolders() override;
    float takeInputPeak() override;
    void setPartKind (int part) override;
    int mode() override;
    void setMode (int newMode) override;
    bool liveAvailable() override;
    bool liveHasXHigh() override;
    double playheadSeconds() override;
    bool isPlaying() override;
    bool hasTransport() override;
    void setPlaying (bool shouldPlay) override;
    void setPlayhead (double seconds) override;
    Range loopRange() override;
    void setLoopRange (Range seconds) override;
    double hostStartSeconds() override;
    bool isComparing() override;
    void setComparing (bool on) override;
    float outputGainDb() override;
    void setOutputGainDb (float dB) override;
    float originalTrimDb() override;
    void setOriginalTrimDb (float dB) override;
    bool limiterOn() override;
    void setLimiterOn (bool on) override;
    float takeLimiterGain() override;
    int readScope (int stem, float* dst, int count, double* sampleRate, bool partSignal) override;
    bool hasRoomsMaster() override;
    float roomsMix() override;
    void setRoomsMix (float factor) override;
    void beginRoomsMixGesture() override;
    void endRoomsMixGesture() override;
    bool roomsOn() override;
    void setRoomsOn (bool on) override;
    int scopeGeneration() override;
    float takeStemMeter (int stem, int which) override;
    int revision() override;
    void beginParamGesture (int stem, int param) override;
    void setParam (int stem, int param, float value) override;
    void endParamGesture (int stem, int param) override;
    void setRoom (int stem, const juce::String& roomId) override;
    void setEqBands (int stem, const EqBands& bands, int which) override;
    void setPreset (int stem, const juce::String& name) override;
    void markStateChanged() override;

private:
    juce::RangedAudioParameter* globalParameter (const char* id) const;

    CorvaneProcessor& processor;
};
} // namespace rev::ui
