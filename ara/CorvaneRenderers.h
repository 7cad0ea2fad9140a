#pragma once

#include "ara/RenderCore.h"
#include "platform/ara/AraRenderers.h"

#include <atomic>
#include <memory>
#include <vector>

namespace rev
{
class AraOwner;
class CorvaneDocumentController;

/** The playback renderer the host makes for each bound instance. As made it plays its clips' own
    audio (original kind); the processor's binding may switch it for good to whole-track rendering
    (useTrackRender), where every clip is played processed on its track's scene and the
    controller's timer keeps its mixers in step.

    Host calls: prepareToPlay, releaseResources and the region hooks on the message thread (the
    hooks may come from the host's editing thread: the rebuild is then posted); processBlock on
    the audio thread or the host's offline thread. Posted calls hold `alive`, made false first in
    the destructor, so a call delivered after the renderer died does nothing. */
class CorvanePlaybackRenderer : public ara::PlaybackRenderer
{
public:
    explicit CorvanePlaybackRenderer (CorvaneDocumentController& controller);
    ~CorvanePlaybackRenderer() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize, int channels, bool alwaysNonRealtime) override;
    void releaseResources() override;
    bool processBlock (juce::AudioBuffer<float>& buffer, bool isNonRealtime, const ara::PlayHeadPosition& position) noexcept override;

    /** Switches to whole-track rendering (hostFed: originals from the host's block); the first
        time it registers with the controller. Message thread. */
    void useTrackRender (bool hostFed);
    bool isTrackRendering() const noexcept { return trackRendering.load(); }

    /** Whole-track rendering: rebuilds the mixers from a copy of the regions. Message thread. */
    void rebuild();

    RenderCore& renderCore() noexcept { return core; }
    /** The controller that made the renderer. */
    CorvaneDocumentController& getDocumentController() const noexcept { return controller; }

protected:
    void willAddPlaybackRegion (ara::PlaybackRegion* region) override;
    void didAddPlaybackRegion (ara::PlaybackRegion* region) override;
    void willRemovePlaybackRegion (ara::PlaybackRegion* region) override;
    void didRemovePlaybackRegion (ara::PlaybackRegion* region) override;

private:
    void regionsChanged();

    CorvaneDocumentController& controller;
    RenderCore core;
    std::atomic<bool> trackRendering{ false }; // set on the message thread, read by the region hooks on the host's editing thread
    double sampleRate = 0.0;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
};

/** The editor renderer the host makes for each bound instance: it follows the regions and region
    sequences the host shows for editing. In the insert shape the processor gives it its owner,
    and it then mixes the processed parts of its regions, on the owner's scene, over the audio
    that passes the insert; without an owner every block passes unchanged.

    Host calls as for CorvanePlaybackRenderer; the refresh after a change is always posted. The
    owner is set and cleared on the message thread; clearing it first drops the mixers, which
    follow the owner's scene. */
class CorvaneEditorRenderer : public ara::EditorRenderer
{
public:
    explicit CorvaneEditorRenderer (CorvaneDocumentController& controller);
    ~CorvaneEditorRenderer() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize, int channels, bool alwaysNonRealtime) override;
    void releaseResources() override;
    bool processBlock (juce::AudioBuffer<float>& buffer, bool isNonRealtime, const ara::PlayHeadPosition& position) noexcept override;

    /** The bound processor (null to unbind; the mixers go before the owner's scene can). */
    void setOwner (AraOwner* newOwner);
    AraOwner* owner() const noexcept { return boundOwner.load (std::memory_order_relaxed); }

    /** Its own regions in the host's order, then each sequence's regions, each region once. */
    std::vector<ara::PlaybackRegion*> regions() const;
    /** With an owner: rebuilds one mixer per region on the owner's scene. Message thread. */
    void refreshSelection();
    /** The document's sources, in its order, that the renderer has met among its regions. */
    std::vector<ara::AudioSource*> selectedSources() const;

    RenderCore& renderCore() noexcept { return core; }
    /** The controller that made the renderer. */
    CorvaneDocumentController& getDocumentController() const noexcept { return controller; }

protected:
    void willAddPlaybackRegion (ara::PlaybackRegion* region) override;
    void didAddPlaybackRegion (ara::PlaybackRegion* region) override;
    void willRemovePlaybackRegion (ara::PlaybackRegion* region) override;
    void didRemovePlaybackRegion (ara::PlaybackRegion* region) override;
    void willAddRegionSequence (ara::RegionSequence* sequence) override;
    void didAddRegionSequence (ara::RegionSequence* sequence) override;
    void willRemoveRegionSequence (ara::RegionSequence* sequence) override;
    void didRemoveRegionSequence (ara::RegionSequence* sequence) override;

private:
    friend struct RendererTestAccess;

    void scopeChanged();

    CorvaneDocumentController& controller;
    RenderCore core;
    std::atomic<AraOwner*> boundOwner{ nullptr };
    double sampleRate = 0.0;
    std::vector<ara::PlaybackRegion*> scratchRegions; // filled by the audio thread within its reserved capacity
    std::vector<ara::AudioSource*> knownSources;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
};
} // namespace rev
