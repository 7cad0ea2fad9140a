#pragma once

#include "ara/AraOwner.h"
#include "ara/Session.h"
#include "core/output/OutputStage.h"
#include "core/realtime/SharedService.h"
#include "core/roomchoice/RoomChoice.h"
#include "core/scene/Scene.h"
#include "core/scene/UndoHistory.h"
#include "core/words/PartControls.h"
#include "core/words/PartTable.h"
#include "jobs/StemSource.h"
#include "live/RealtimeDereverb.h"
#include "platform/ara/AudioProcessorARAExtension.h"
#include "processor/ModeSwitchFade.h"
#include "processor/ProcessorHealth.h"
#include "rooms/SharedServices.h"
#include "rooms/StemMixer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace rev
{
class CorvaneDocumentController;
class LibraryRoomChoices;
class CorvanePlaybackRenderer;
class CorvaneEditorRenderer;

/** Whether the live model file is installed ("rt.cvm" in the machine-wide models folder, a file
    and not a folder). Found once per process, at the first call; any thread. The model is loaded
    only by the live de-reverb. */
bool realtimeModelPresent();

/** How many of a block's n samples lie before the host's loop end, or -1 when the host does not
    loop, gives no loop points, quarter position or tempo, or the loop ends at or after the block. */
int hostLoopEndOffset (const juce::AudioPlayHead::PositionInfo& info, double rate, int n) noexcept;

/** The audio processor of every deliverable: one in the standalone application, one per plug-in
    instance. It owns the instance's scene and undo history, session, stem mixer, parameter tree,
    live de-reverb, output stage and block buffers, binds itself to ARA when the host uses it, and
    imports the audio file named on the standalone application's command line.

    Threads: construction, destruction, ARA binding, the room operations and the timer run on the
    message thread; parameter listeners on whatever thread changed a parameter, touching only the
    scene's atomic values; processBlock on the audio thread, which never waits or allocates. The
    transport and meter values are atomics that the audio thread and the editor share; each
    field's comment names its threads. */
class CorvaneProcessor : public juce::AudioProcessor,
                         public ara::AudioProcessorARAExtension,
                         public AraOwner,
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
    Scene* scene() override { return &partScene; }
    std::vector<ara::PlaybackRegion*> editorRegions() override;
    std::vector<ara::AudioSource*> editorTracks() override;
    void applyRoom (int part, const juce::String& roomId, float mix) override;

    /** The part's default room and mix (none and mix 0 when an open room pack lacks it), original
        room 0, set through the host without a gesture. */
    void applyDefaultRoom (int part);

    /** In a plug-in, gives the session's part a default room when it has none. */
    void ensurePartRoom();

    /** The session's result callback: rooms for the parts of the processed result it publishes. */
    void applyResultRooms();

    /** Gives each part present in a processed result the room chosen for its measured room, with
        its mix (0 without a room) and original room 0, through the host without gestures. */
    void applyResultRooms (const StemSource& result);

    /** Room choices are made against this library from now on (tests use their own); it must
        outlive the processor. Message thread. */
    void useRoomChoiceLibrary (RoomChoiceLibrary& library) noexcept { roomChoices = &library; }

    /** Imports the first argument that is an absolute path of an existing audio file. */
    void importCommandLineFiles (const juce::StringArray& arguments);

    /** Copies "roomsmix" and "roomson" into the scene. */
    void syncGlobalParams();

    /** Asks the standalone transport to move to the position (negative reads as 0); the playhead
        shows it at once. Message thread. */
    void requestSeek (double seconds) noexcept;

    /** The position that requestSeek asked for, once; none when nothing is pending. */
    std::optional<double> takeSeekRequest() noexcept;

    /** Whether the standalone transport plays. Set on the message thread. */
    void setTransportPlaying (bool shouldPlay) noexcept { transportPlaying.store (shouldPlay); }
    bool isTransportPlaying() const noexcept { return transportPlaying.load(); }

    /** Whether the host's transport played at the last block. */
    bool isHostPlaying() const noexcept { return hostPlaying.load(); }

    /** Whether the last block played processed audio rather than the input. */
    bool isPlayingProcessed() const noexcept { return playingProcessed.load(); }

    /** The standalone transport's position. */
    double playheadSeconds() const noexcept { return playhead.load(); }

    /** The host's position at the last block. */
    double hostPositionSeconds() const noexcept { return hostPosition.load(); }

    /** Whether Live processing is wanted and its model loaded; the audio thread crosses over with
        the mode-switch fade at its next block. Written by updateLiveMode (message thread). */
    bool isLiveRequested() const noexcept { return liveRequested.load(); }

    /** Decides whether Live processing runs (loading the live model on demand) and reports the
        latency. Message thread. */
    void updateLiveMode();

    /** Where the Studio/Live crossfade stands (audio thread; tests read it between blocks). */
    ModeSwitchFade::State modeSwitchState() const noexcept { return modeFade.currentState(); }

    /** The standalone transport's loop range in seconds; equal ends play no loop. Message thread. */
    void setLoopRange (double startSeconds, double endSeconds) noexcept
    {
        loopStart.store (startSeconds);
        loopEnd.store (endSeconds);
    }

    /** That loop range, an end before the start read as the start (no loop). */
    juce::Range<double> loopRange() const noexcept
    {
        const auto start = loopStart.load();
        return { start, juce::jmax (start, loopEnd.load()) };
    }

    /** Whether the Live health check finds that the computer can't keep up (message thread). */
    bool isLiveOverloaded() const noexcept { return overloadShown.load(); }

    /** In the insert shape, the document controller this instance attached itself to, while it
        lives; null otherwise. Message thread. */
    CorvaneDocumentController* insertController() const noexcept { return araController.get(); }

    /** Whether the instance, bound in the insert shape, streams the host's audio through Live. */
    bool isAraStreaming() const noexcept { return araStreamMode.load(); }

    /** Milliseconds since start-up at the last ARA-bound block (0 before one). */
    juce::uint32 lastAraAudioMs() const noexcept { return lastAudioMs.load(); }

    /** Whether the audio thread runs the Live path. */
    bool isLiveActive() const noexcept { return liveActiveShared.load(); }

    /** Whether this instance may run Live: a plug-in, not bound to ARA unless its host streams the
        insert's audio. */
    bool hostAllowsLive() const noexcept { return !runsStandalone() && (!isBoundToARA() || araStreamMode.load()); }

    /** Whether this is the standalone application's processor (JUCE's wrapper type 6). */
    bool runsStandalone() const noexcept { return wrapperType == wrapperType_Standalone; }

    /** The live de-reverb, for its loaded, strength and tuning flags. */
    const RealtimeDereverb& liveDereverb() const noexcept { return dereverb; }

    /** The lowest limiter gain since the last call (2.0 when nothing was measured), and starts
        measuring again. */
    float takeLowestLimiterGain() noexcept { return limiterMeter.exchange (2.0f); }

    bool isLimiterOn() const noexcept;
    float originalTrimDb() const noexcept;

    /** Recomputes the latency and reports it to the host when it changed. */
    void updateLatency();

    // Reached directly by the editor's model.
    UndoHistory& history() noexcept { return undoHistory; }
    Session& session() noexcept { return workSession; }
    StemMixer& mixer() noexcept { return stemMixer; }
    /** The host parameters' tree (named apart from juce::AudioProcessor::getParameters, which
        lists the same parameters as JUCE's objects). */
    juce::AudioProcessorValueTreeState& parameterTree() noexcept { return hostParameters; }
    juce::RangedAudioParameter* partParam (int part, int row) const noexcept;

    /** A parameter's value in its own units: its normalised value clamped to 0..1, converted by its
        range and snapped to a legal value. Any thread. */
    static float plainValue (const juce::RangedAudioParameter& parameter) noexcept;

    /** Sets a parameter from a value in its own units (snapped to a legal value) with host
        notification, inside one host gesture when asked; nothing for a null parameter. */
    static void setThroughHost (juce::RangedAudioParameter* parameter, float value, bool withGesture);

    /** Tells the host that state outside the parameters changed (no latency, parameter-info or
        program change). Message thread. */
    void markStateChanged() { updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true)); }

protected:
    void didBindToARA() override;

private:
    friend struct CorvaneProcessorTestAccess;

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

    void announceInstance();
    void bindRenderersShape (CorvanePlaybackRenderer* playback);
    void bindInsertShape (CorvaneEditorRenderer* editor);
    void unbindFromAra();
    void bindParameters();
    void importCommandLineFilesLater();
    void resizeBlockBuffers();
    void logPrepared (double rate, int maxBlock) const;
    void timerCallback() override;
    void reprepareLiveWhenAsked();
    void addLiveUsage (const LiveHealth::Tick& tick, const RealtimeDereverb::Health& figures);

    /** The host's transport for one block (plug-in paths). */
    struct HostTransport
    {
        bool isPlaying = false;
        std::int64_t positionSamples = 0;
        int loopEndOffset = -1;
        bool hasTime = false; // the host gave a time in samples or seconds
    };

    void renderBlock (juce::AudioBuffer<float>& buffer);
    void renderChunk (juce::AudioBuffer<float>& buffer, const HostTransport& transport);
    bool renderBoundToAra (juce::AudioBuffer<float>& buffer);
    void renderForAra (juce::AudioBuffer<float>& buffer, const ara::PlayHeadPosition& position);
    void renderAhead (juce::AudioBuffer<float>& buffer, ara::PlayHeadPosition position);
    void findPartOutputs (juce::AudioBuffer<float>& buffer);
    StemMixer::RenderContext startContext (const ScopeMask* scopeMask) const noexcept;
    void captureHostInput (const juce::AudioBuffer<float>& buffer) noexcept;
    HostTransport readHostTransport (int n) noexcept;
    void renderStandalone (juce::AudioBuffer<float>& buffer, StemMixer::RenderContext& context, const StemSource* source);
    void renderStudio (juce::AudioBuffer<float>& buffer, int n, const HostTransport& transport, StemMixer::RenderContext& context,
                       const StemSource* source);
    void renderTails (juce::AudioBuffer<float>& buffer, int n, bool replace) noexcept;
    void renderTailChunk (juce::AudioBuffer<float>& buffer, int start, int count, bool replace) noexcept;
    void renderLive (juce::AudioBuffer<float>& buffer, int n, StemMixer::RenderContext& context) noexcept;
    void renderLiveChunk (juce::AudioBuffer<float>& buffer, int start, int count, StemMixer::RenderContext& context) noexcept;
    void applyModeSwitchFade (juce::AudioBuffer<float>& buffer, int n) noexcept;
    /** Bypass while Live runs or is being switched: the input delayed by Live's latency. */
    void delayBypassForLive (juce::AudioBuffer<float>& buffer) noexcept;
    float liveStrengthAmount() const noexcept;
    std::int64_t tailSamples() const noexcept;
    float outputDb() const noexcept;
    void passThrough (juce::AudioBuffer<float>& buffer) const noexcept;
    void copyMonoInput (juce::AudioBuffer<float>& buffer) const noexcept;
    void lowerMeter (float gain) noexcept;

    void restoreRoomEqs (const juce::ValueTree& state);
    void restorePartEqs (const juce::ValueTree& state);
    void restoreRooms (const juce::ValueTree& state);
    void restoreParameters (const juce::ValueTree& state);
    juce::ValueTree storeRooms() const;
    juce::ValueTree storeEqs (bool partEqs) const;
    void applyRoomChoice (int part, const RoomChoice& choice);

    // Built in this order and destroyed in the reverse one.
    SharedServices::Handle services;
    SharedServiceHandle<LibraryRoomChoices> processRoomChoices; // held for the processor's life
    std::unique_ptr<TelemetryHold> telemetry;
    Scene partScene;
    UndoHistory undoHistory;
    Session workSession;
    StemMixer stemMixer;
    juce::AudioProcessorValueTreeState hostParameters;
    std::array<std::array<juce::RangedAudioParameter*, kStemParamCount>, kPartCount> partParams{};
    juce::RangedAudioParameter* outputParam = nullptr;
    juce::RangedAudioParameter* compareParam = nullptr;
    juce::RangedAudioParameter* origTrimParam = nullptr;
    juce::RangedAudioParameter* roomsMixParam = nullptr;
    juce::RangedAudioParameter* roomsOnParam = nullptr;
    std::vector<std::unique_ptr<GlobalListener>> globalListeners;
    std::vector<std::unique_ptr<ParamListener>> paramListeners;

    // The host's preparation thread writes these while the audio thread is stopped; the audio
    // thread and the message thread (updateLiveMode, the timer) read them.
    std::atomic<double> sampleRate{ 44100.0 };
    std::atomic<int> blockSize{ 512 };
    std::atomic<bool> prepared{ false };
    // The output stage's delay, written by the preparation; read by updateLatency on whichever
    // thread calls it (the message thread after ARA binding).
    std::atomic<int> stageDelaySamples{ 0 };
    juce::AudioBuffer<float> capture;
    RealtimeDereverb dereverb;

    // Audio thread (and the preparation that resets them).
    bool liveActive = false;
    ModeSwitchFade modeFade;

    // Message thread.
    bool countedLive = false;
    LiveHealth health;
    std::atomic<bool> overloadShown{ false }; // written by the timer, read by the editor's model
    RoomChoiceLibrary* roomChoices;
    juce::RangedAudioParameter* limiterParam = nullptr;

    OutputStage output;
    // Written by the ARA binding on the message thread; read by the audio thread. The limiter's
    // controller, when set, holds the limiter switch and meter in place of this instance's own;
    // the host destroys it only after the instances bound to it.
    std::atomic<bool> outputStageActive{ true };
    std::atomic<CorvaneDocumentController*> limiterController{ nullptr };
    std::atomic<bool> renderAheadMode{ false };
    std::atomic<bool> araStreamMode{ false };

    // Audio thread.
    std::int64_t expectedNextAraPosition = -1;
    juce::AudioBuffer<float> preRoll;
    juce::AudioBuffer<float> preRollView;
    juce::AudioBuffer<float> liveOriginal, liveDry, liveRoom;
    juce::AudioBuffer<float> tailBuffer;
    std::int64_t tailCountdown = 0;
    StemMixer::Taps partOutputs{};
    juce::AudioBuffer<float> chunkView;
    std::array<juce::AudioBuffer<float>, StemMixer::partCount> partViews;
    ScopeMask* audioScopeMask = nullptr;
    double standalonePosition = 0.0; // source samples

    // Lowest limiter gain: lowered by the audio thread, exchanged with 2.0 by the editor's model.
    std::atomic<float> limiterMeter{ 2.0f };
    // Standalone transport: set on the message thread, read by the audio thread.
    std::atomic<bool> transportPlaying{ false };
    // Host transport at the last block: written by the audio thread, read by the message thread.
    std::atomic<bool> hostPlaying{ false };
    std::atomic<double> hostPosition{ 0.0 };
    // Written by the audio thread (and cleared by preparation); read by the message thread.
    std::atomic<bool> playingProcessed{ false };
    // Written by the audio thread and by requestSeek on the message thread; read by the editor.
    std::atomic<double> playhead{ 0.0 };
    // Set by requestSeek on the message thread; taken (and cleared to -1) by the standalone
    // transport.
    std::atomic<double> pendingSeek{ -1.0 };
    // The standalone loop range in seconds: set on the message thread, read by the audio thread.
    std::atomic<double> loopStart{ 0.0 }, loopEnd{ 0.0 };
    // Written by the audio thread at each ARA-bound block; read by the editor's model.
    std::atomic<juce::uint32> lastAudioMs{ 0 };
    // Set by updateLiveMode on the message thread; read by the audio thread and the preparation.
    std::atomic<bool> liveRequested{ false };
    // The audio thread's Live state as the message thread may read it.
    std::atomic<bool> liveActiveShared{ false };

    // Message thread: in the insert shape, the document controller that this instance attached
    // itself to and the editor renderer it owns (which the host keeps while the instance lives).
    juce::WeakReference<CorvaneDocumentController> araController;
    CorvaneEditorRenderer* ownedEditor = nullptr;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CorvaneProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneProcessor)
};
} // namespace rev
