/*
 * Turns host blocks into sound for two renderers, each handing the mixing to a RenderCore of its
 * own. The playback renderer passes its region list straight to the core; the editor renderer
 * first gathers its regions into a preallocated list, and only while it has an owner. Region lists
 * change between a will hook, which takes the controller's render lock for writing, and its did
 * hook, which releases it, so the two must come in pairs. Mixers are then rebuilt from a copied
 * list, at once or by a posted call that a shared flag switches off when the renderer dies.
 */
#include "ara/CorvaneRenderers.h"

#include "ara/CorvaneDocumentController.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace rev
{
namespace
{
/** How long the playback renderer's rebuild tries to read the render lock before it leaves the
    rebuild to the timer's next tick. */
constexpr auto rebuildReadWait = std::chrono::milliseconds (100);
constexpr auto rebuildReadRetry = std::chrono::milliseconds (1);

/** A read of the render lock taken by repeated attempts with short sleeps, for up to a wait. */
class TimedRead
{
public:
    TimedRead (RenderLock& renderLock, std::chrono::milliseconds wait)
        : lock (renderLock)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        // The attempt comes before the clock check, so even a wait of zero tries once. With a wait
        // of 100 ms and sleeps of at least 1 ms, that makes about a hundred tries at most.
        while (!(held = lock.tryEnterRead()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (rebuildReadRetry);
    }
    ~TimedRead()
    {
        if (held)
            lock.exitRead();
    }
    // A copy would release the same read a second time.
    TimedRead (const TimedRead&) = delete;
    TimedRead& operator= (const TimedRead&) = delete;

    bool isLocked() const noexcept { return held; }

private:
    RenderLock& lock;
    bool held = false;
};

bool isMessageThread()
{
    // Does not create the manager as a side effect; without one, no thread counts as the message
    // thread.
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->isThisTheMessageThread();
}

/** Runs fn on the message thread later, unless the flag is false by then. */
void postWhileAlive (const std::shared_ptr<std::atomic<bool>>& alive, std::function<void()> fn)
{
    // The call owns a share of the flag, so it can still read it after the renderer is destroyed;
    // fn holds only a bare pointer to the renderer and must not run then.
    juce::MessageManager::callAsync ([flag = alive, call = std::move (fn)]
                                     {
                                         if (flag->load())
                                             call(); });
}

void storeHostPosition (CorvaneDocumentController& controller, PositionReporter reporter, double sampleRate, const ara::PlayHeadPosition& position) noexcept
{
    // The rate is 0 until prepareToPlay, so nothing is reported before that and the division is
    // never by zero. Sample 96000 at 48000 Hz is reported as 2.0 seconds.
    if (position.hasTime && sampleRate > 0.0)
        controller.noteHostPosition (reporter, static_cast<double> (position.timeInSamples) / sampleRate, position.isPlaying);
}

bool contains (const std::vector<ara::PlaybackRegion*>& list, const ara::PlaybackRegion* region) noexcept
{
    return std::find (list.begin(), list.end(), region) != list.end();
}

/** Adds the region unless it is listed or the list is full; never allocates. */
void appendWithinCapacity (std::vector<ara::PlaybackRegion*>& list, ara::PlaybackRegion* region) noexcept
{
    // Checking size against capacity first keeps push_back from reallocating on the audio thread.
    // A region that does not fit is left out of this block.
    if (list.size() < list.capacity() && !contains (list, region))
        list.push_back (region);
}
} // namespace

//==============================================================================
CorvanePlaybackRenderer::CorvanePlaybackRenderer (CorvaneDocumentController& owner)
    : controller (owner)
    , core (owner, RenderCore::Kind::original)
{
}

CorvanePlaybackRenderer::~CorvanePlaybackRenderer()
{
    alive->store (false);
    if (trackRendering)
        controller.forgetRenderer (this);
}

void CorvanePlaybackRenderer::prepareToPlay (double rate, int maximumBlockSize, int, bool alwaysNonRealtime)
{
    core.prepare (getPlaybackRegions(), rate, maximumBlockSize, !alwaysNonRealtime);
    sampleRate = rate;
    // Returns at once unless whole-track rendering is on; comes after core.prepare so that the
    // mixers are built on a prepared core.
    rebuild();
}

void CorvanePlaybackRenderer::releaseResources()
{
    core.release();
}

bool CorvanePlaybackRenderer::processBlock (juce::AudioBuffer<float>& buffer, bool isNonRealtime, const ara::PlayHeadPosition& position) noexcept
{
    storeHostPosition (controller, PositionReporter::playbackRenderer, sampleRate, position);
    // The core reads the region list only once it holds the render lock for reading.
    return core.processBlock (getPlaybackRegions(), buffer, isNonRealtime, position);
}

// Kind and host feed are applied on every call, so a later call may still change hostFed; the
// controller is told only on the first.
void CorvanePlaybackRenderer::useTrackRender (bool hostFed)
{
    core.setKind (RenderCore::Kind::track);
    core.setHostFed (hostFed);
    if (trackRendering)
        return;
    // Set before the controller hears of it, because rebuild() and regionsChanged() do nothing
    // while it is false. It is never cleared, and the destructor uses it to decide whether to
    // deregister.
    trackRendering = true;
    if (isMessageThread())
    {
        controller.restartRenderer (this);
        return;
    }
    postWhileAlive (alive, [this]
                    { controller.restartRenderer (this); });
}

void CorvanePlaybackRenderer::rebuild()
{
    if (!trackRendering)
        return;
    std::vector<ara::PlaybackRegion*> copy;
    {
        // The host may edit the document on another thread; then the timer's next tick tries again.
        const TimedRead read (controller.renderLock(), rebuildReadWait);
        // The mixers stay as they were.
        if (!read.isLocked())
            return;
        // Copied under the read because the host changes the list under the write lock. The scope
        // ends here, so this read is not held while the mixers are rebuilt.
        copy = getPlaybackRegions();
    }
    core.rebuildTrackMixers (copy);
}

void CorvanePlaybackRenderer::willAddPlaybackRegion (ara::PlaybackRegion*)
{
    // Held until didAddPlaybackRegion, across the host's change of the list, so no reader sees it
    // half changed.
    controller.renderLock().enterWrite();
}

void CorvanePlaybackRenderer::didAddPlaybackRegion (ara::PlaybackRegion*)
{
    controller.renderLock().exitWrite();
    // Comes after the write is released, since rebuild() takes the same lock for reading.
    regionsChanged();
}

void CorvanePlaybackRenderer::willRemovePlaybackRegion (ara::PlaybackRegion* region)
{
    controller.renderLock().enterWrite();
    // Done before the removal, while the region still leads to its source, and under the write
    // lock, which keeps the core from reading regions meanwhile.
    core.dropReaders (&region->getAudioModification().getAudioSource());
}

void CorvanePlaybackRenderer::didRemovePlaybackRegion (ara::PlaybackRegion*)
{
    controller.renderLock().exitWrite();
    regionsChanged();
}

void CorvanePlaybackRenderer::regionsChanged()
{
    if (!trackRendering)
        return;
    if (isMessageThread())
    {
        rebuild();
        return;
    }
    postWhileAlive (alive, [this]
                    { rebuild(); });
}

//==============================================================================
CorvaneEditorRenderer::CorvaneEditorRenderer (CorvaneDocumentController& owningController)
    : controller (owningController)
    , core (owningController, RenderCore::Kind::preview)
{
    controller.addEditorRenderer (this);
}

CorvaneEditorRenderer::~CorvaneEditorRenderer()
{
    alive->store (false);
    controller.forgetEditorRenderer (this);
}

void CorvaneEditorRenderer::prepareToPlay (double rate, int maximumBlockSize, int, bool alwaysNonRealtime)
{
    core.prepare (regions(), rate, maximumBlockSize, !alwaysNonRealtime);
    sampleRate = rate;
    refreshSelection();
}

void CorvaneEditorRenderer::releaseResources()
{
    core.release();
}

bool CorvaneEditorRenderer::processBlock (juce::AudioBuffer<float>& buffer, bool isNonRealtime, const ara::PlayHeadPosition& position) noexcept
{
    storeHostPosition (controller, PositionReporter::editorRenderer, sampleRate, position);
    // The acquire pairs with the release store in setOwner. Returning true without touching the
    // buffer passes the audio through.
    if (boundOwner.load (std::memory_order_acquire) == nullptr)
        return true;
    controller.setHostPlaying (position.isPlaying);
    const RenderLock::ScopedTryRead read (controller.renderLock());
    // The audio thread never waits here: a block that meets an edit in progress passes unchanged.
    if (!read.isLocked())
        return true;
    // Clearing keeps the capacity that refreshSelection reserved. The list is touched only under
    // the lock, as refreshSelection may swap it.
    scratchRegions.clear();
    for (auto* region : getPlaybackRegions())
        appendWithinCapacity (scratchRegions, region);
    for (auto* sequence : getRegionSequences())
        for (auto* region : sequence->getPlaybackRegions())
            appendWithinCapacity (scratchRegions, region);
    return core.processBlock (scratchRegions, buffer, isNonRealtime, position, true);
}

void CorvaneEditorRenderer::setOwner (AraOwner* newOwner)
{
    // The mixers follow the old owner's scene, which may go as soon as it is no longer the owner.
    core.dropMixers();
    // Stored before the refresh, which reads the owner back through owner() and would return early
    // on null.
    boundOwner.store (newOwner, std::memory_order_release);
    if (newOwner != nullptr)
        refreshSelection();
}

std::vector<ara::PlaybackRegion*> CorvaneEditorRenderer::regions() const
{
    std::vector<ara::PlaybackRegion*> list;
    // Own regions A, B and a sequence with B, C give A, B, C. This list may allocate, so
    // processBlock fills scratchRegions instead.
    for (auto* region : getPlaybackRegions())
        if (!contains (list, region))
            list.push_back (region);
    for (auto* sequence : getRegionSequences())
        for (auto* region : sequence->getPlaybackRegions())
            if (!contains (list, region))
                list.push_back (region);
    return list;
}

void CorvaneEditorRenderer::refreshSelection()
{
    auto* bound = owner();
    if (bound == nullptr)
        return;
    const auto list = regions();
    for (auto* region : list)
    {
        auto* source = &region->getAudioModification().getAudioSource();
        // Sources are only added, so one stays known after its last region leaves the renderer.
        if (std::find (knownSources.begin(), knownSources.end(), source) == knownSources.end())
            knownSources.push_back (source);
    }
    // Leaves room for regions that arrive before the next refresh: 10 regions ask for 52 places,
    // none for 32.
    const auto wanted = 2 * list.size() + 32;
    if (scratchRegions.capacity() < wanted)
    {
        // The audio thread fills the list while it holds the lock for reading.
        std::vector<ara::PlaybackRegion*> grown;
        // Allocated before the lock is taken. The lock is released before grown is destroyed, so
        // the old storage is also freed outside it and the audio thread is shut out only for the
        // swap.
        grown.reserve (wanted);
        const RenderLock::ScopedWrite write (controller.renderLock());
        std::swap (grown, scratchRegions);
    }
    core.rebuildSceneMixers (list, bound->scene());
}

std::vector<ara::AudioSource*> CorvaneEditorRenderer::selectedSources() const
{
    std::vector<ara::AudioSource*> selected;
    // Walking the document's list gives its order and leaves out sources it no longer has; the
    // known pointers are only compared, never followed.
    for (auto* source : controller.getDocument().getAudioSources())
        if (std::find (knownSources.begin(), knownSources.end(), source) != knownSources.end())
            selected.push_back (source);
    return selected;
}

void CorvaneEditorRenderer::willAddPlaybackRegion (ara::PlaybackRegion*)
{
    controller.renderLock().enterWrite();
}

void CorvaneEditorRenderer::didAddPlaybackRegion (ara::PlaybackRegion*)
{
    scopeChanged();
}

void CorvaneEditorRenderer::willRemovePlaybackRegion (ara::PlaybackRegion*)
{
    controller.renderLock().enterWrite();
}

void CorvaneEditorRenderer::didRemovePlaybackRegion (ara::PlaybackRegion*)
{
    scopeChanged();
}

void CorvaneEditorRenderer::willAddRegionSequence (ara::RegionSequence*)
{
    controller.renderLock().enterWrite();
}

void CorvaneEditorRenderer::didAddRegionSequence (ara::RegionSequence*)
{
    scopeChanged();
}

void CorvaneEditorRenderer::willRemoveRegionSequence (ara::RegionSequence*)
{
    controller.renderLock().enterWrite();
}

void CorvaneEditorRenderer::didRemoveRegionSequence (ara::RegionSequence*)
{
    scopeChanged();
}

void CorvaneEditorRenderer::scopeChanged()
{
    // Releases the write taken by the matching will hook, so each did hook must call this exactly
    // once.
    controller.renderLock().exitWrite();
    // Posted even from the message thread, so the host's hook returns before any mixer is rebuilt.
    postWhileAlive (alive, [this]
                    { refreshSelection(); });
}
} // namespace rev
