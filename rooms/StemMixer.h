#pragma once

#include "core/realtime/SharedService.h"
#include "core/realtime/SpinLock.h"
#include "rooms/detail/StemLane.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace rev
{
class Scene;
class ScopeMask;
class StemSource;
class IrRenderThread;
struct ShapedIr;

/** Plays the six processed parts of one result through their rooms: per part the dry signal with
    its level, mute, solo, part EQ and transient shaper, the original room, and the new room (the
    dry part through a pre-delay, the room EQ and a zero-latency convolution, ducked and widened),
    mixed by the part's mix law; outside the processed ranges the original recording plays, and a
    compare switch crossfades to it. It feeds a scope ring and per-part peak meters.

    The mixer registers with the process-wide render thread "Corvane rooms", which shapes each
    part's room for the mixer's rate and hands it to the part's lane by one atomic exchange.

    Threads: construction, destruction and prepare on the owner's thread while no process runs;
    process, renderTails, reset and the meters' raising on the audio thread (or the exporter's
    thread for its own mixer), where nothing allocates, frees, locks or waits: what the audio thread
    lets go goes through the retired ring to the render thread. waitForRooms on the thread that
    owns the mixer while no other thread renders with it. shapedIr, readScope, takeMeter and the
    scope selection from the user interface.

    An offline mixer (Rendering::offline, for rendering a song to files) convolves its new rooms
    with large partitions instead: each call of process gathers the lanes' room sends and adds
    their new rooms at its end, which gives the real-time mixer's output within float rounding
    at a fraction of the work. The scene it follows must not change while it renders (an
    exporter's copy): its rooms are those that waitForRooms found, later deliveries are not
    adopted, and a transient shaper at zero is not run. */
class StemMixer
{
public:
    static constexpr int partCount = 6;
    static constexpr int tapCount = 24;
    static constexpr int subBlockSize = 256;
    static constexpr int fetchSize = 1296;
    static constexpr int scopeSize = 16384;
    static constexpr int retiredSlots = 64;
    /** Each lane's tail spectra, while its part sounds, reach at least this far back, so that a
        switch to a room up to this long finds all the input it needs. */
    static constexpr double minimumHistorySeconds = 3.0;
    /** The longest a render that may wait waits, per call, for its lanes' tail spectra. */
    static constexpr std::uint32_t tailSpectraWaitMs = 2000;

    /** Entry k of a tap table receives one part's signal at the output's sample positions, two
        channels: k = p the part's total, 6 + p its dry signal (after level and scope mask), 12 + p
        its new room, 18 + p its original room. Entries may be null. */
    using Taps = std::array<juce::AudioBuffer<float>*, tapCount>;

    /** Live mode: the processor's host input and one part's de-reverbed dry signal and room. */
    struct LiveInput
    {
        int part = 0;
        juce::AudioBuffer<float>* original = nullptr;
        juce::AudioBuffer<float>* dry = nullptr;
        juce::AudioBuffer<float>* room = nullptr;
    };

    /** One block's request, built by the caller for each call of process; a field the caller
        doesn't set stays zero or empty (speed 1). */
    struct RenderContext
    {
        const StemSource* source = nullptr;
        double position = 0.0; // source samples of the block's first output sample
        double speed = 1.0;    // source samples per output sample
        const ScopeMask* scopeMask = nullptr;
        bool compare = false;
        float trimDb = 0.0f;                             // the original's level while comparing
        const juce::AudioBuffer<float>* input = nullptr; // the original from the host, at the block's own positions
        float outputDb = 0.0f;
        const LiveInput* live = nullptr;
        bool rangeOn = false; // play only [rangeStart, rangeEnd) seconds of the source
        double rangeStart = 0.0, rangeEnd = 0.0;
        /** A render that is not real time (a host's offline bounce): it runs faster than the
            render thread answers, so it waits for the tail spectra its lanes ask for. */
        bool mayWait = false;
    };

    /** How the lanes convolve: with zero latency for playback, or with large partitions for a
        render that has the whole call's input at once. */
    enum class Rendering
    {
        realTime,
        offline
    };

    explicit StemMixer (Scene& sceneToFollow, Rendering rendering = Rendering::realTime);
    ~StemMixer();

    StemMixer (const StemMixer&) = delete;
    StemMixer& operator= (const StemMixer&) = delete;

    /** Empties every lane for the rate and asks the render thread to render every part again; a
        room still pending from before is never adopted. Not while process runs. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Clears sound state (delay lines, EQ and shaper filters, convolver input) without dropping
        rooms; ramps keep their values. */
    void reset() noexcept;

    /** Writes (does not add) out[start, start + count) on channels 0 and 1 (channel 0 only for a
        mono buffer, which gets the right channel); taps may be null. Needs prepare first. Audio
        thread. */
    void process (const RenderContext& rq, juce::AudioBuffer<float>& out, int start, int count, const Taps* taps) noexcept;

    /** Lets the new rooms ring out with silent input into out[start, start + count). Audio thread. */
    void renderTails (juce::AudioBuffer<float>& out, int start, int count, bool compare, float outputDb) noexcept;

    /** True once every lane holds the room for the scene's current room settings (then reset, and
        in a real-time mixer each lane with a room is offered its tail's input spectra, to take
        when its part first sounds); false at the time-out, the mixer unchanged. */
    bool waitForRooms (int timeoutMs);

    /** The part's current shaped room (empty until rendered). Any thread. */
    std::shared_ptr<const ShapedIr> shapedIr (int part) const;

    double longestTailSeconds() const noexcept { return longestTail.load (std::memory_order_relaxed); }
    /** The ring-out time owners give the rooms after playback stops. */
    double tailSeconds() const noexcept { return longestTailSeconds() + 0.55 + 0.25; }
    double getSampleRate() const noexcept { return sampleRate.load (std::memory_order_acquire); }

    /** The newest min (count, scopeSize) scope samples, oldest first; 0 before prepare or when the
        chosen tap was not written for 1500 ms. */
    int readScope (float* dst, int count) const;
    /** The scope's tap passes: a part's room signal (after its room) or its part signal (after its
        part EQ). */
    static constexpr int scopeRoomPass = 0, scopePartPass = 1;
    void setScope (int part, int pass) noexcept;
    std::int32_t scopeWrites() const noexcept { return scopeWriteIndex.load (std::memory_order_acquire); }

    /** The three peak meters each part feeds. */
    enum class MeterTap
    {
        dry = 0,
        originalRoom = 1,
        newRoom = 2
    };
    static constexpr int meterTapCount = 3;

    /** The part's peak at the tap since the last call. User interface. */
    float takeMeter (int part, MeterTap tap) noexcept;
    /** The output's peaks since the last call. */
    std::array<float, 2> takePeaks() noexcept;

    /** The scene room counter the part's adopted room answers. Any thread. */
    std::int32_t adoptedRoomCounter (int part) const noexcept;
    bool laneHasRoom (int part) const noexcept { return lanes[static_cast<size_t> (part)].hasRoom; }
    /** How many lanes hold their tail's input spectra, which they do only while their part
        sounds (and after, until its input has been silent for as long as they reach). Any thread. */
    int lanesHoldingTailSpectra() const noexcept;
    /** How many lanes have zeroed tail spectra offered and not taken yet. Any thread. */
    int lanesWithTailSpectraOffered() const noexcept;

    /** Frees retired room states and the convolvers' retired data (partition sets are given back to
        IrPartitionShare). Render thread and destructor. */
    void collectRetired();

private:
    friend class IrRenderThread;
    friend struct StemMixerTestAccess;

    SharedServiceHandle<IrRenderThread> renderThread; // held for the mixer's whole life

    struct Block; // one sub-block's view of a request, in StemMixer.cpp

    /** Bookkeeping that only the render thread reads and writes. */
    struct RenderBook
    {
        std::array<std::int32_t, partCount> lastRoomCounter;
        std::array<double, partCount> lastRenderMs{};
        std::array<float, partCount> lastSize{};
        std::array<double, partCount> lastSizeChangeMs{};
        double lastRate = 0.0;
        std::int32_t lastLibraryGeneration = 0;
        RenderBook() { lastRoomCounter.fill (-1); }
    };

    void adoptRoom (int part) noexcept;
    bool retire (RoomState* state) noexcept;
    void alignConvolver (int part) noexcept;
    void updateMixTargets (const RenderContext& rq) noexcept;
    void readOriginal (const RenderContext& rq, const Block& b) noexcept;
    void renderMaskAndBed (const RenderContext& rq, const Block& b, bool soloed) noexcept;
    void addRest (const StemSource& source, const Block& b, bool soloed) noexcept;
    void renderPart (int part, const RenderContext& rq, const Block& b, bool soloed, juce::AudioBuffer<float>* const* taps) noexcept;
    void readPartSignals (int part, const RenderContext& rq, const Block& b) noexcept;
    void setPartTargets (int part, bool soloed) noexcept;
    void mixDryAndOriginalRoom (int part, const Block& b, juce::AudioBuffer<float>* const* taps) noexcept;
    void mixNewRoom (int part, const Block& b, juce::AudioBuffer<float>* const* taps) noexcept;
    void runRoomSend (int part, int n) noexcept;
    void wetGains (int part, const float* dL, const float* dR, const float* level, int n, float* width, float* gain) noexcept;
    void gatherNewRoom (int part, int offset, int n, const float* width, const float* gain) noexcept;
    void addGatheredRooms (juce::AudioBuffer<float>& out, int start, int count, juce::AudioBuffer<float>* const* taps) noexcept;
    void adoptOfflineRooms();
    void offerTailSpectra();
    void waitForTailSpectra() noexcept;
    bool isOffline() const noexcept { return rendering == Rendering::offline; }
    void skipNewRoom (int part, const Block& b, juce::AudioBuffer<float>* const* taps) noexcept;
    void writeOutput (juce::AudioBuffer<float>& out, const Block& b, bool originalOnly) noexcept;
    void raisePeaks() noexcept;
    void ringOut (int part, int offset, int n, bool soloed) noexcept;
    /** What readStem() reads of the source: its original, its rest, or a part's two signals. */
    enum class StemSignal
    {
        original,
        rest,
        dry,
        room
    };

    void readStem (const StemSource& source, int part, StemSignal signal, double position, double speed, int n, float* left,
                   float* right) noexcept;
    void tapScope (int part, const float* left, const float* right, int n, int pass) noexcept;
    void applyRoomEq (int part, float* left, float* right, int n) noexcept;
    void reloadEq (int part, int which) noexcept;
    void raiseMeter (int part, MeterTap tap, float value) noexcept;
    void prepareLane (int part, double rate, int maxBlock);
    int historyBlocksFor (int part, double rate) const;
    float* channel (int index) noexcept { return work.getWritePointer (index); }

    std::array<std::array<std::atomic<float>, meterTapCount>, partCount> meters{};
    std::atomic<float> peakLeft{ 0.0f }, peakRight{ 0.0f };
    Scene& scene;
    const Rendering rendering;
    std::vector<float> outputShare;       // offline: the share (1 - compare) x output gain of each sample of a call
    std::vector<float> wetWidth, wetGain; // scratch for one sub-block's new room
    std::atomic<double> sampleRate{ 0.0 };
    int maxBlockSize = 0;
    std::array<detail::StemLane, partCount> lanes;
    juce::AudioBuffer<float> work, fetch;
    std::vector<float> maskGain, maskScratch;
    juce::LinearSmoothedValue<float> compareFade, outputGain, originalTrim;
    juce::LinearSmoothedValue<float> restGain; // the rest's gain: 0 while a part is soloed, 20 ms ramp
    std::atomic<double> longestTail{ 0.0 };
    std::atomic<int> scopePart{ -1 }, scopePass{ 0 };
    std::vector<float> scopeRing;
    std::atomic<std::int32_t> scopeWriteIndex{ 0 };
    std::atomic<std::uint32_t> lastTapMs{ 0 };

    // Written by the audio thread only, read by the render thread only.
    juce::AbstractFifo retiredFifo{ retiredSlots };
    std::array<RoomState*, retiredSlots> retired{};

    mutable SpinLock shapedIrLock;
    std::array<std::shared_ptr<const ShapedIr>, partCount> shapedIrs; // under shapedIrLock

    RenderBook book; // render thread only
    /** Raised by prepare (owner's thread); a delivery made for an earlier value is never adopted. */
    std::atomic<std::uint32_t> preparation{ 0 };
    /** Set by prepare, consumed by the render thread's next pass like a rate change. */
    std::atomic<bool> renderAllRequested{ false };

    std::uint64_t clock = 0;           // samples rendered since prepare: audio thread
    std::array<float, 2> blockPeaks{}; // audio thread
};
} // namespace rev
