#pragma once

#include "core/realtime/SharedService.h"
#include "platform/ara/AraModel.h"
#include "platform/ara/AraRenderers.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace rev
{
class CorvaneDocumentController;
class Scene;
class StemMixer;
class StemSource;

/** One render core's counters for the controller's once-a-second report. The core's audio thread
    writes them (counters by atomic increment, the rest by single stores); the controller's timer
    takes each field with one exchange against its reset value, so an update that falls between
    two exchanges is reported in the next period. */
struct RenderStats
{
    static constexpr std::int32_t noBlockYet = 1073741824;

    explicit RenderStats (std::int32_t processNumber) noexcept
        : number (processNumber)
    {
    }

    const std::int32_t number; // 1 for the first core made in the process, then 2, 3, ...
    std::atomic<std::int32_t> blocks{ 0 };
    std::atomic<std::int32_t> minBlock{ noBlockYet };
    std::atomic<std::int32_t> maxBlock{ 0 };
    std::atomic<std::int32_t> oversizeBlocks{ 0 };
    std::atomic<std::int32_t> lockMisses{ 0 };
    std::atomic<std::int32_t> positionJumps{ 0 };
    std::atomic<std::int32_t> resultRegions{ 0 };
    std::atomic<std::int32_t> hostRegions{ 0 };
    std::atomic<std::int32_t> hostReadFailures{ 0 };
    std::atomic<std::int32_t> stoppedBlocks{ 0 };
    std::atomic<std::int32_t> playingBlocks{ 0 };
    std::atomic<float> peakIn{ 0.0f };
    std::atomic<float> peakOut{ 0.0f };
    std::atomic<float> maxLoad{ 0.0f };
    std::atomic<double> firstSeconds{ -1.0 };
    std::atomic<double> lastSeconds{ -1.0 };
    std::atomic<std::int64_t> lastPosition{ -1 };
    std::atomic<std::int64_t> lastLength{ 0 };
};

/** The shared thread ("Corvane ARA reader") that fills the buffering host readers of every
    render core. It lives while any core holds it (SharedServiceHandle<AraReadThread>); holding
    from any thread but the audio thread. */
class AraReadThread : public juce::TimeSliceThread
{
public:
    AraReadThread();
    ~AraReadThread() override;

    /** The thread, started at high priority: what the first holder makes. */
    static std::unique_ptr<AraReadThread> createShared();
};

/** The audio engine of one ARA renderer. On the audio thread it turns the renderer's playback
    regions into sound: each region's original and its processed parts through a stem mixer of its
    own, weighted by the source's scope mask, then the document's compare crossfade, original trim
    and output gain. On the message thread it keeps one mixer per region (with the region's head
    and tail, asked of the controller there, so the audio thread never asks) and one host-audio
    reader per source, and swaps them in under the controller's render lock.

    Threads: prepare, release, the rebuilds, dropMixers, dropReaders and refreshHeadsAndTails on
    the message thread; the host calls prepare and release only while it does not render.
    processBlock on the audio thread (or the host's offline thread): it takes the render lock with
    one read attempt, never waits and never allocates. kind and hostFed are set by the renderer on
    the message thread and read by the audio thread. */
class RenderCore
{
public:
    enum class Kind : std::int32_t
    {
        original = 0, // clears the block; writes the regions' originals while the host plays
        preview = 1,  // mixes the processed parts over the host's block
        track = 2     // clears the block; originals and processed parts, each region on its track's scene
    };

    RenderCore (CorvaneDocumentController& controller, Kind kind);
    ~RenderCore();

    RenderCore (const RenderCore&) = delete;
    RenderCore& operator= (const RenderCore&) = delete;

    Kind kind() const noexcept { return currentKind.load (std::memory_order_relaxed); }
    void setKind (Kind newKind) noexcept { currentKind.store (newKind, std::memory_order_relaxed); }
    /** With track: each region's original comes from the host's block, and the core renders
        while the host is stopped. */
    bool isHostFed() const noexcept { return hostFed.load (std::memory_order_relaxed); }
    void setHostFed (bool fed) noexcept { hostFed.store (fed, std::memory_order_relaxed); }

    const std::shared_ptr<RenderStats>& statistics() const noexcept { return stats; }

    /** buffered: read the host ahead on the shared reader thread (false when the host promised to
        render only offline). Leaves the core with no mixers until the next rebuild. */
    void prepare (const std::vector<ara::PlaybackRegion*>& regions, double sampleRate, int maxBlock, bool buffered);
    void release();

    /** Always true. readHeld: the caller already holds a read of the render lock for the block
        (a second attempt could fail once a writer is waiting). */
    bool processBlock (const std::vector<ara::PlaybackRegion*>& regions, juce::AudioBuffer<float>& buffer, bool isNonRealtime,
                       const ara::PlayHeadPosition& position, bool readHeld = false) noexcept;

    /** Track kind, once prepared: one mixer per region on its track's scene. */
    void rebuildTrackMixers (const std::vector<ara::PlaybackRegion*>& regions);
    /** Preview kind, once prepared: one mixer per region on the scene (none when it is null). */
    void rebuildSceneMixers (const std::vector<ara::PlaybackRegion*>& regions, Scene* scene);

    /** Swaps in an empty mixer map and destroys the old mixers: called before the scene the mixers
        follow goes away. */
    void dropMixers();
    /** Drops the host reader of the source. The caller holds the render lock for writing. */
    void dropReaders (ara::AudioSource* source);
    /** Asks the controller for each mixed region's head and tail and stores them with its mixer. */
    void refreshHeadsAndTails();

private:
    friend struct RenderCoreTestAccess;

    /** One region's mixer with the scene it follows and the head and tail the audio thread
        reads (written on the message thread). */
    struct RegionMixer
    {
        std::unique_ptr<StemMixer> mixer;
        Scene* scene = nullptr;
        std::atomic<double> headSeconds{ 0.0 };
        std::atomic<double> tailSeconds{ 0.0 };
        bool isInSpan = false; // audio thread: the last chunk mixed fell in the region's span
    };
    using MixerMap = std::map<ara::PlaybackRegion*, std::unique_ptr<RegionMixer>>;
    using ReaderMap = std::map<ara::AudioSource*, std::unique_ptr<juce::AudioFormatReader>>;

    CorvaneDocumentController& controller;
    std::atomic<Kind> currentKind;
    std::atomic<bool> hostFed{ false };
    std::shared_ptr<RenderStats> stats;
    MixerMap mixers;
    ReaderMap readers;
    SharedServiceHandle<AraReadThread> readThread;

    /** Two channels of a chunk of the host's block. */
    struct View
    {
        float* channels[2] = { nullptr, nullptr };
        int numChannels = 0;
        int length = 0;
    };

    /** What the audio thread needs of one region for a chunk, in output samples. */
    struct RegionSpan
    {
        int offset = 0;
        int count = 0;
        double sourcePos = 0.0;
        double speed = 1.0;
    };

    std::unique_ptr<juce::AudioFormatReader> makeReader (ara::AudioSource& source);
    std::unique_ptr<RegionMixer> makeMixer (ara::PlaybackRegion* region, Scene& scene);
    void storeHeadAndTail (ara::PlaybackRegion* region, RegionMixer& entry);

    void noteBlock (int numSamples) noexcept;
    void notePosition (bool playing, std::int64_t pos, int numSamples) noexcept;
    void renderBlock (const std::vector<ara::PlaybackRegion*>& regions, juce::AudioBuffer<float>& buffer, bool isNonRealtime,
                      bool playing, std::int64_t pos) noexcept;
    void renderChunk (const std::vector<ara::PlaybackRegion*>& regions, View& view, bool isNonRealtime, std::int64_t chunkPos,
                      bool playing) noexcept;
    void renderTailChunk (View& view) noexcept;
    void renderOriginal (const std::vector<ara::PlaybackRegion*>& regions, View& view, bool isNonRealtime, std::int64_t chunkPos) noexcept;
    void renderResultOriginal (const StemSource& result, View& view, const RegionSpan& span) noexcept;
    void addHostInput (View& view, const RegionSpan& span) noexcept;
    void renderHostOriginal (ara::AudioSource& source, View& view, bool isNonRealtime, const RegionSpan& span) noexcept;
    void mixProcessed (const std::vector<ara::PlaybackRegion*>& regions, View& view, std::int64_t chunkPos) noexcept;
    bool mixRegion (ara::PlaybackRegion* region, std::int64_t chunkPos, int length) noexcept;
    void applyMix (View& view, bool mixedAny) noexcept;
    void setSmootherTargets (bool immediately) noexcept;

    double sampleRate = 44100.0; // message thread, while the host does not render
    int maxBlock = 512;          // likewise; at least 1 once prepared
    /** Written by prepare and release under the render lock, read by the audio thread under it. */
    std::atomic<bool> prepared{ false };
    bool buffered = true;                                // message thread
    Scene* mixerScene = nullptr;                         // message thread
    std::map<ara::PlaybackRegion*, Scene*> regionScenes; // message thread
    /** The millisecond counter at the last rendered block (at least 1; 0 before any): written by
        the audio thread, read by the message thread's rebuild. */
    std::atomic<std::uint32_t> lastBlockMs{ 0 };

    // Audio thread only (sized in prepare).
    Kind blockKind = Kind::original;
    bool blockFed = false;     // track kind with hostFed, for the current block
    bool blockMayWait = false; // the current block is rendered offline by the host
    juce::AudioBuffer<float> hostInput, scratch, processed, silence, originalScratch;
    std::vector<float> coverage, maskSum, regionMask;
    juce::LinearSmoothedValue<float> compareFade, outputGain, originalTrim;
    std::int64_t tailSamples = 0;
    std::int64_t expectedPosition = -1;
};
} // namespace rev
