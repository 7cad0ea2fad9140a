#pragma once

#include "ara/AraOwner.h"
#include "ara/Session.h"
#include "core/OutputStage.h"
#include "core/PartControls.h"
#include "core/PartTable.h"
#include "core/Scene.h"
#include "core/UndoHistory.h"
#include "live/RealtimeDereverb.h"
#include "platform/ara/AudioProcessorARAExtension.h"
#include "rooms/SharedServices.h"
#include "rooms/StemMixer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

/** The audio processor of every deliverable: one in the standalone application, one per plug-in
    instance. It owns the instance's scene and undo history, session, stem mixer, parameter tree,
    live de-reverb, output stage and block buffers, binds itself to ARA when the host uses it, and
    imports the audio file named on the standalone application's command line.

    Threads: construction, destruction, ARA binding, the room operations and the timer run on the
    message thread; parameter listeners on whatever thread changed a parameter, touching only the
    scene's atomic values; processBlock on the audio thread, which never waits or allocates. */
class CorvaneProcessor : public juce::AudioProcessor,
                         public rev::ara::AudioProcessorARAExtension,
                         public rev::AraOwner,
                         private juce::Timer
{
public:
    CorvaneProcessor();
    ~CorvaneProcessor() override;

    const juce::String getName() const override { return "Corvane"; }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void*, int) override;
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

    /** The buses of the wrapper type that the plug-in client is creating. */
    static BusesProperties makeBuses();

    // AraOwner
    rev::Scene* scene() override { return &partScene; }
    std::vector<rev::ara::PlaybackRegion*> editorRegions() override { return {}; }
    std::vector<rev::ara::AudioSource*> editorTracks() override { return {}; }
    void applyRoom (int part, const juce::String& roomId, float mix) override;

    /** The part's default room and mix (none and 0 when it has no room), original room 0. */
    void applyDefaultRoom (int part);

    /** In a plug-in, gives the session's part a default room when it has none. */
    void ensurePartRoom();

    /** The session's result callback: rooms for the parts of a new processed result. */
    void applyResultRooms();

    /** Imports the first argument that is an absolute path of an existing audio file. */
    void importCommandLineFiles (const juce::StringArray& arguments);

    /** Copies "roomsmix" and "roomson" into the scene. */
    void syncGlobalParams();

    void seekTo (double seconds);
    void setTransportPlaying (bool shouldPlay);

    bool isLimiterOn() const noexcept;
    float originalTrimDb() const noexcept;

    /** Recomputes the latency and reports it to the host when it changed. */
    void updateLatency();

    // Reached directly by the editor's model.
    rev::Scene& getScene() noexcept { return partScene; }
    rev::UndoHistory& getHistory() noexcept { return history; }
    rev::Session& getSession() noexcept { return session; }
    rev::StemMixer& getMixer() noexcept { return mixer; }
    juce::AudioProcessorValueTreeState& getParameters() noexcept { return parameters; }
    juce::RangedAudioParameter* partParam (int part, int row) const noexcept;

    /** Lowest limiter gain since the editor last exchanged it with 2.0. */
    std::atomic<float> limiterMeter{ 2.0f };
    std::atomic<bool> transportPlaying{ false };
    std::atomic<bool> hostPlaying{ false };
    std::atomic<bool> playingProcessed{ false };
    std::atomic<double> playhead{ 0.0 };
    std::atomic<double> hostPosition{ 0.0 };
    std::atomic<double> pendingSeek{ -1.0 };
    std::atomic<bool> liveRequested{ false };
    std::atomic<bool> liveActiveShared{ false };

protected:
    void didBindToARA() override;

private:
    struct ParamListener : juce::AudioProcessorValueTreeState::Listener
    {
        ParamListener (CorvaneProcessor& p, int partIndex, int rowIndex)
            : processor (p)
            , part (partIndex)
            , row (rowIndex)
        {
        }
        void parameterChanged (const juce::String&, float newValue) override;

        CorvaneProcessor& processor;
        const int part, row;
    };

    struct GlobalListener : juce::AudioProcessorValueTreeState::Listener
    {
        explicit GlobalListener (CorvaneProcessor& p)
            : processor (p)
        {
        }
        void parameterChanged (const juce::String&, float) override { processor.syncGlobalParams(); }

        CorvaneProcessor& processor;
    };

    /** Holds the telemetry service's pointer without this header naming a later layer. */
    struct TelemetryHold;

    void timerCallback() override;
    void renderBlock (juce::AudioBuffer<float>& buffer);
    void passThrough (juce::AudioBuffer<float>& buffer) const noexcept;
    void copyMonoInput (juce::AudioBuffer<float>& buffer) const noexcept;
    void lowerMeter (float gain) noexcept;
    static void setThroughHost (juce::RangedAudioParameter* parameter, float value, bool withGesture);

    // Built in this order and destroyed in the reverse one.
    rev::SharedServices::Handle services;
    std::unique_ptr<TelemetryHold> telemetry;
    rev::Scene partScene;
    rev::UndoHistory history;
    rev::Session session;
    rev::StemMixer mixer;
    juce::AudioProcessorValueTreeState parameters;
    std::array<std::array<juce::RangedAudioParameter*, rev::kStemParamCount>, rev::kPartCount> partParams{};
    juce::RangedAudioParameter* outputParam = nullptr;
    juce::RangedAudioParameter* compareParam = nullptr;
    juce::RangedAudioParameter* origTrimParam = nullptr;
    juce::RangedAudioParameter* roomsMixParam = nullptr;
    juce::RangedAudioParameter* roomsOnParam = nullptr;
    std::vector<std::unique_ptr<GlobalListener>> globalListeners;
    std::vector<std::unique_ptr<ParamListener>> paramListeners;
    double sampleRate = 44100.0;
    int blockSize = 512;
    bool prepared = false;
    juce::AudioBuffer<float> capture;
    rev::RealtimeDereverb dereverb;
    bool liveActive = false;
    int switchState = 0;
    float switchGain = 1.0f;
    std::int64_t switchCountdown = 0;
    bool countedLive = false;
    juce::RangedAudioParameter* limiterParam = nullptr;
    rev::OutputStage output;
    std::atomic<bool> outputStageActive{ true };
    const bool* limiterOverride = nullptr;
    std::atomic<float>* meterOverride = nullptr;
    std::atomic<bool> renderAheadMode{ false };
    std::atomic<bool> araStreamMode{ false };
    std::int64_t expectedNextAraPosition = -1;
    juce::AudioBuffer<float> preRoll;
    juce::AudioBuffer<float> liveOriginal, liveDry, liveRoom;
    juce::AudioBuffer<float> tailBuffer;
    std::int64_t tailCountdown = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CorvaneProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneProcessor)
};
