/*
 * Keeps the document controller's lists of renderers and bound processors and does their periodic
 * upkeep. A one-second timer rebuilds the playback renderers, sets the shared tail, refreshes the
 * editor renderers' times after it and logs the render statistics; adding a playback renderer, a
 * processor or watched statistics makes sure it runs. Host edits hold the render lock from begin
 * to end, so the audio threads' read attempts fail meanwhile. The watched statistics have a lock
 * of their own.
 */
#include "ara/CorvaneDocumentController.h"
#include "ara/CorvaneRenderers.h"
#include "ara/RenderCore.h"
#include "core/logging/Logger.h"

#include <algorithm>
#include <cmath>

namespace rev
{
namespace
{
constexpr int statisticsPeriodMs = 1000;
constexpr double tailWithoutProcessorSeconds = 4.0;
constexpr double processorTailExtraSeconds = 0.25;
constexpr double peakFloorDb = -120.0;

template <typename T>
bool contains (const std::vector<T>& list, const T& item)
{
    return std::find (list.begin(), list.end(), item) != list.end();
}

/** A peak as dB, limited below to the floor (the floor for a silent peak). */
double peakDb (float peak) noexcept
{
    // Written as a negation so that NaN gives the floor too. A peak of 0.5 comes out near -6 dB;
    // 0.0000001 would be -140 and is raised to -120.
    if (!(peak > 0.0f))
        return peakFloorDb;
    return std::max (20.0 * std::log10 (static_cast<double> (peak)), peakFloorDb);
}

/** The 0x030B line of one core's period; each field is taken with one exchange against its reset
    value. blocks is the count already taken. */
LogFields takeStatistics (RenderStats& stats, std::int32_t blocks)
{
    // The fields are not one snapshot: a block that ends between two exchanges can be split over
    // this line and the next.
    LogFields fields;
    fields.add (stats.number).add (blocks);
    fields.add (stats.playingBlocks.exchange (0)).add (stats.stoppedBlocks.exchange (0));
    fields.add (stats.minBlock.exchange (RenderStats::noBlockYet)).add (stats.maxBlock.exchange (0));
    fields.add (stats.oversizeBlocks.exchange (0));
    fields.addFloat (stats.firstSeconds.exchange (-1.0)).addFloat (stats.lastSeconds.exchange (-1.0));
    fields.add (stats.positionJumps.exchange (0)).add (stats.lockMisses.exchange (0));
    fields.add (stats.resultRegions.exchange (0)).add (stats.hostRegions.exchange (0));
    fields.add (stats.hostReadFailures.exchange (0));
    fields.addFloat (peakDb (stats.peakIn.exchange (0.0f))).addFloat (peakDb (stats.peakOut.exchange (0.0f)));
    fields.addFloat (static_cast<double> (stats.maxLoad.exchange (0.0f)) * 100.0);
    return fields;
}
} // namespace

std::unique_ptr<ara::PlaybackRenderer> CorvaneDocumentController::doCreatePlaybackRenderer()
{
    return std::make_unique<CorvanePlaybackRenderer> (*this);
}

std::unique_ptr<ara::EditorRenderer> CorvaneDocumentController::doCreateEditorRenderer()
{
    return std::make_unique<CorvaneEditorRenderer> (*this);
}

// Calling startTimer on a running timer begins its interval again, so frequent calls could keep
// putting off the tick; hence the check.
void CorvaneDocumentController::startTimerUnlessRunning()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!isTimerRunning())
        startTimer (statisticsPeriodMs);
}

// A null renderer is accepted and merely makes sure the timer runs. A listed renderer is not added
// again, or each tick would rebuild it twice.
void CorvaneDocumentController::restartRenderer (CorvanePlaybackRenderer* renderer)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (renderer != nullptr && !contains (renderers, renderer))
        renderers.push_back (renderer);
    startTimerUnlessRunning();
}

void CorvaneDocumentController::forgetRenderer (CorvanePlaybackRenderer* renderer)
{
    std::erase (renderers, renderer);
}

void CorvaneDocumentController::addEditorRenderer (CorvaneEditorRenderer* renderer)
{
    if (!contains (editorRenderers, renderer))
        editorRenderers.push_back (renderer);
}

void CorvaneDocumentController::forgetEditorRenderer (CorvaneEditorRenderer* renderer)
{
    std::erase (editorRenderers, renderer);
}

void CorvaneDocumentController::watchStats (std::shared_ptr<RenderStats> stats)
{
    {
        const juce::ScopedLock sl (statsLock);
        watchedStats.push_back (stats);
    }
    // The start is posted to the message thread, where startTimerUnlessRunning has to run. The
    // captured flag is tested before the controller is touched, as it may be gone by then.
    juce::MessageManager::callAsync ([this, flag = alive]
                                     {
                                         if (flag->load())
                                             startTimerUnlessRunning(); });
}

// The flag turns repeated begins into one hold and makes an end without a begin do nothing. The
// lock is re-entrant on this thread, so mixer rebuilds during an edit can still take it.
void CorvaneDocumentController::willBeginEditing (ara::Document*)
{
    if (editingHoldsRenderLock)
        return;
    renderingLock.enterWrite();
    editingHoldsRenderLock = true;
}

void CorvaneDocumentController::didEndEditing (ara::Document*)
{
    if (!editingHoldsRenderLock)
        return;
    editingHoldsRenderLock = false;
    renderingLock.exitWrite();
}

void CorvaneDocumentController::timerCallback()
{
    JUCE_ASSERT_MESSAGE_THREAD
    ensureRead (false);
    // The loop walks a copy, so a rebuild that changes the list cannot invalidate the iteration.
    const auto wholeTrack = renderers;
    for (auto* renderer : wholeTrack)
        renderer->rebuild();
    refreshSharedTail();
    // The whole-track cores refresh their heads and tails in their rebuilds; the editor renderers'
    // tails follow the shared tail just set.
    const auto editors = editorRenderers;
    for (auto* renderer : editors)
        renderer->renderCore().refreshHeadsAndTails();
    logRenderStatistics();
}

// With no processor the tail is a fixed 4 seconds. Otherwise it is the longest room tail plus
// 0.25: tails of 1.5 and 0.8 give 1.75, and a processor without a scene adds nothing.
void CorvaneDocumentController::refreshSharedTail()
{
    if (boundProcessors.empty())
    {
        sharedTailSeconds.store (tailWithoutProcessorSeconds);
        return;
    }
    double longest = 0.0;
    for (auto* processor : boundProcessors)
        if (auto* scene = processor->scene())
            longest = std::max (longest, longestRoomTail (*scene));
    sharedTailSeconds.store (processorTailExtraSeconds + longest);
}

void CorvaneDocumentController::logRenderStatistics()
{
    std::vector<std::shared_ptr<RenderStats>> live;
    {
        const juce::ScopedLock sl (statsLock);
        // One pass drops expired statistics and takes strong pointers to the rest, so the log
        // lines can be written after the lock is released.
        std::erase_if (watchedStats, [&live] (const std::weak_ptr<RenderStats>& weak)
                       {
                           auto stats = weak.lock();
                           if (stats == nullptr)
                               return true;
                           live.push_back (std::move (stats));
                           return false; });
    }
    for (const auto& stats : live)
    {
        const auto blocks = stats->blocks.exchange (0);
        // Without blocks no line is written, and the other fields are left to gather for a later
        // one.
        if (blocks == 0)
            continue;
        writeLogLine (formatLogLine (LogCode::renderStatistics, takeStatistics (*stats, blocks), {}));
    }
}

std::vector<CorvaneAudioSource*> CorvaneDocumentController::listedSources (AraOwner& processor)
{
    std::vector<CorvaneAudioSource*> sources;
    for (auto* listed : processor.editorTracks())
        if (auto* source = dynamic_cast<CorvaneAudioSource*> (listed); source != nullptr && !contains (sources, source))
            sources.push_back (source);
    return sources;
}

void CorvaneDocumentController::attachProcessor (AraOwner* processor)
{
    if (processor == nullptr || contains (boundProcessors, processor))
        return;
    boundProcessors.push_back (processor);
    boundCount.store (static_cast<std::int32_t> (boundProcessors.size()));
    logEvent (LogCode::processorAttached, LogFields (boundCount.load()));
    startTimerUnlessRunning();
    noteChange();
}

void CorvaneDocumentController::detachProcessor (AraOwner* processor)
{
    if (processor == nullptr || !contains (boundProcessors, processor))
        return;
    const auto mine = listedSources (*processor);
    // Its editor renderers' mixers follow its scene, which goes with it.
    const auto editors = editorRenderers;
    for (auto* renderer : editors)
        if (renderer->owner() == processor)
            renderer->setOwner (nullptr);
    std::erase (boundProcessors, processor);
    boundCount.store (static_cast<std::int32_t> (boundProcessors.size()));

    // Gathered from the processors that remain, so the detached one must be erased first;
    // otherwise its own sources would be found here and none would be reset.
    std::vector<CorvaneAudioSource*> others;
    for (auto* still : boundProcessors)
        for (auto* source : listedSources (*still))
            others.push_back (source);
    int reset = 0;
    for (auto* source : mine)
    {
        const bool hasWork = !source->pieces().empty() || source->state() == CorvaneAudioSource::State::processing;
        // Work is dropped only when no remaining processor lists the source. If the detached one
        // listed A and B, both with work, and another still lists B, just A is reset.
        if (hasWork && !contains (others, source))
        {
            resetSource (source);
            ++reset;
        }
    }
    logEvent (LogCode::processorDetached, LogFields (reset, boundCount.load()));
    noteChange();
}
} // namespace rev
