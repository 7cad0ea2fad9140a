/*
 * Drives the playback and editor renderers against a fake host and checks what they do to a block
 * when regions, results, owners or the transport change around it. A test builds a fixture, adds
 * regions, usually prepares a renderer, calls processBlock, then reads the output samples and the
 * render core's counters. The test thread doubles as the message thread, so work that a renderer
 * posts stays pending until the test pumps the loop. That gap is what separates the state before a
 * refresh from the state after it. Editor renderers also borrow a processor as their owner, which
 * has to be cleared while that processor still exists.
 */
#include "ara/tests/RendererTestSupport.h"
#include "testing/AllocationGuard.h"
#include "testing/LockCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace rev
{
// Exposes the editor renderer's private region list, so that a test can see its capacity and its
// order as well as the sound it leads to.
struct RendererTestAccess
{
    static const std::vector<ara::PlaybackRegion*>& scratch (const CorvaneEditorRenderer& r) { return r.scratchRegions; }
};

namespace
{
using testing::constantBlock;
using testing::playingAt;
using testing::RendererFixture;
// 48 kHz: the position test below expects sample 96000 to be 2.0 seconds. Sample numbers in these
// tests, such as 4800 for 0.1 s, rest on this rate.
constexpr double rate = testing::mixerRate;
constexpr int blockSize = 512;

/** Runs `duringChange` while the render lock is held for a region's addition (between the will-
    and the did-hook). */
struct InterruptedPlaybackRenderer : CorvanePlaybackRenderer
{
    using CorvanePlaybackRenderer::CorvanePlaybackRenderer;
    // Left empty while a test sets up its first regions, so those additions run undisturbed. It is
    // called on the thread that adds the region, before addPlaybackRegion returns.
    std::function<void()> duringChange;

protected:
    void willAddPlaybackRegion (ara::PlaybackRegion* region) override
    {
        // The base hook has to come first, since it is the one that takes the render lock. Called
        // the other way round, duringChange would run with the lock still free and the block would
        // render normally.
        CorvanePlaybackRenderer::willAddPlaybackRegion (region);
        // Calling an empty std::function throws, and regions may be added before a test installs
        // its callback.
        if (duringChange)
            duringChange();
    }
};

struct InterruptedEditorRenderer : CorvaneEditorRenderer
{
    using CorvaneEditorRenderer::CorvaneEditorRenderer;
    std::function<void()> duringChange;

protected:
    void willAddPlaybackRegion (ara::PlaybackRegion* region) override
    {
        // Same order as in the playback variant: base hook first, so the callback runs inside the
        // locked stretch.
        CorvaneEditorRenderer::willAddPlaybackRegion (region);
        if (duringChange)
            duringChange();
    }
};

/** One block rendered on another thread, as the host's audio thread would. */
template <typename Renderer>
juce::AudioBuffer<float> blockOnAudioThread (Renderer& renderer, juce::AudioBuffer<float> block, std::int64_t at)
{
    // The block is this function's own copy and the thread works on it by reference, which is
    // sound because the join comes before the return. Called from duringChange, the thread adding
    // the region holds the render lock and waits here, so a processBlock that waited for that lock
    // would hang the test instead of failing an expectation.
    std::thread audio ([&]
                       { EXPECT_TRUE (renderer.processBlock (block, false, playingAt (at))); });
    audio.join();
    return block;
}
} // namespace

TEST (PlaybackRenderer, ARegionAddedWhilePlayingSilencesTheBlockDuringTheChangeAndSoundsProcessedAfterTheRebuild)
{
    RendererFixture f;
    f.publishResult();
    auto* first = f.addRegion (0.0, 1.0, 0.0);
    // Both regions start at 0.0 on the timeline but read different seconds of the clip. A block at
    // sample 0 therefore meets both of them, which the count of four further down depends on.
    auto* second = f.addRegion (1.0, 1.0, 0.0);
    // Built directly, since the host's factory would create the plain renderer without the
    // callback. Declared after the fixture, it is destroyed before the controller it was given.
    InterruptedPlaybackRenderer renderer (f.controller());
    renderer.addPlaybackRegion (first);
    renderer.useTrackRender (false);
    renderer.prepareToPlay (rate, blockSize, 2, true);
    const auto& stats = *renderer.renderCore().statistics();

    juce::AudioBuffer<float> during;
    // Set only now, so that the addition of the first region and the preparation were not
    // interrupted. The 0.5 in the block makes silence distinguishable from a block that was left
    // alone.
    renderer.duringChange = [&]
    { during = blockOnAudioThread (renderer, constantBlock (blockSize, 0.5f), 0); };
    const auto before = stats.resultRegions.load();
    renderer.addPlaybackRegion (second);
    EXPECT_TRUE (testing::isConstant (during, 0.0f)) << "the block in the change is silent";
    // Exactly one block met the held lock, so the silence comes from the missed lock and not from
    // a renderer with nothing to play.
    EXPECT_EQ (stats.lockMisses.load(), 1);
    EXPECT_EQ (stats.resultRegions.load(), before) << "and renders nothing";

    // The addition on the message thread rebuilt the mixers at once: both regions play their
    // originals from the result and mix their processed parts.
    const auto after = blockOnAudioThread (renderer, constantBlock (blockSize, 0.5f), 0);
    EXPECT_EQ (stats.resultRegions.load(), before + 4) << "two regions, original and processed each";
    EXPECT_GT (testing::blockPeak (after), 0.0f);
    renderer.releaseResources();
}

TEST (EditorRenderer, ARegionAddedWhilePlayingLeavesTheBlockDuringTheChangeAloneAndIsMixedAfterTheRefresh)
{
    RendererFixture f;
    f.publishResult();
    auto* region = f.addRegion (0.0, 1.0, 0.0);
    testing::FakeProcessor processor;
    // Declared after the processor and therefore destroyed before it. The owner is still cleared
    // at the end of the test, while the processor and its scene exist.
    InterruptedEditorRenderer renderer (f.controller());
    renderer.setOwner (&processor);
    renderer.prepareToPlay (rate, blockSize, 2, true);
    const auto& stats = *renderer.renderCore().statistics();

    juce::AudioBuffer<float> during;
    renderer.duringChange = [&]
    { during = blockOnAudioThread (renderer, constantBlock (blockSize, 0.25f), 0); };
    renderer.addPlaybackRegion (region);
    EXPECT_TRUE (testing::isConstant (during, 0.25f)) << "the block in the change passes unchanged";
    EXPECT_EQ (stats.blocks.load(), 0) << "and the core never saw it";

    // The lock is free again here, yet the new region has no mixer: unlike the playback renderer
    // above, the editor renderer posts its refresh even when the region is added on the message
    // thread.
    const auto unrefreshed = blockOnAudioThread (renderer, constantBlock (blockSize, 0.25f), 0);
    EXPECT_TRUE (testing::isConstant (unrefreshed, 0.25f)) << "no mixer before the posted refresh";
    // The pump's own message is posted after the refresh, so once it has arrived the refresh has
    // run too.
    testing::deliverPostedMessages();
    const auto mixed = blockOnAudioThread (renderer, constantBlock (blockSize, 0.25f), 0);
    EXPECT_FALSE (testing::isConstant (mixed, 0.25f)) << "the processed parts replace the original";
    EXPECT_GT (stats.resultRegions.load(), 0);
    renderer.setOwner (nullptr);
}

// Adding a region off the message thread may only post the rebuild. The two passes differ in
// whether the renderer still exists when that message is delivered; a message that outlives its
// renderer must do nothing.
TEST (PlaybackRenderer, ARebuildPostedFromAnotherThreadRunsOnlyWhileTheRendererLives)
{
    for (const bool destroyFirst : { false, true })
    {
        RendererFixture f;
        f.publishResult();
        auto* region = f.addRegion (0.0, 1.0, 0.0);
        auto& renderer = f.playbackRenderer();
        renderer.useTrackRender (false);
        renderer.prepareToPlay (rate, blockSize, 2, true);
        // Created after the preparation, because its constructor clears the collected lines:
        // rebuilds logged while setting up must not count towards the single one expected below.
        testing::LogLines rebuilds (LogCode::trackMixersRebuilt);

        std::thread editing ([&]
                             { renderer.addPlaybackRegion (region); });
        // After the join the message is posted but cannot have run, since the message loop belongs
        // to this thread and has not been pumped yet.
        editing.join();
        EXPECT_TRUE (rebuilds.get().empty()) << "posted, not run on the editing thread";
        // The reference dangles from here on in this pass, so what follows asks the log and the
        // controller's set rather than the renderer.
        if (destroyFirst)
            f.host.destroyRenderer (&renderer);
        testing::deliverPostedMessages();
        EXPECT_EQ (rebuilds.get().size(), destroyFirst ? 0u : 1u) << (destroyFirst ? "destroyed first" : "alive");
        EXPECT_EQ (RendererSetTestAccess::renderers (f.controller()).size(), destroyFirst ? 0u : 1u);
    }
}

TEST (PlaybackRenderer, ANeverSwitchedRendererPlaysItsClipsOwnAudioAndIsNotInTheRendererSet)
{
    RendererFixture f;
    f.publishResult();
    auto* region = f.addRegion (0.5, 1.0, 0.0);
    auto& renderer = f.playbackRenderer();
    renderer.addPlaybackRegion (region);
    renderer.prepareToPlay (rate, blockSize, 2, true);

    // The 0.5 must be gone afterwards: the comparison allows an error below 1.0e-6, so input mixed
    // into the output would show at once.
    auto block = constantBlock (blockSize, 0.5f);
    EXPECT_TRUE (renderer.processBlock (block, true, playingAt (0)));
    // The region starts half a second into the clip, so timeline sample 0 corresponds to sample
    // 0.5 * 48000 = 24000 of the original.
    double worst = 0.0;
    for (int c = 0; c < 2; ++c)
        worst = std::max (worst, testing::maxDifference (block.getReadPointer (c), f.original.getReadPointer (c, static_cast<int> (0.5 * rate)), 0,
                                                         blockSize));
    EXPECT_LT (worst, 1.0e-6) << "the clip's original, nothing processed";
    EXPECT_EQ (renderer.renderCore().kind(), RenderCore::Kind::original);
    EXPECT_FALSE (renderer.isTrackRendering());
    EXPECT_TRUE (RendererSetTestAccess::renderers (f.controller()).empty());

    // Switched twice on purpose: the second call must not enter the renderer into the controller's
    // set again, where it would be listed twice.
    renderer.useTrackRender (true);
    renderer.useTrackRender (true);
    EXPECT_EQ (RendererSetTestAccess::renderers (f.controller()).size(), 1u) << "registered once";
    EXPECT_TRUE (renderer.renderCore().isHostFed());
    EXPECT_EQ (renderer.renderCore().kind(), RenderCore::Kind::track);
    renderer.releaseResources();
}

TEST (PlaybackRenderer, RemovingOneOfTwoRegionsOfASourceDropsItsHostReader)
{
    struct Case
    {
        const char* label;
        bool published;
    };
    for (const auto& c : { Case{ "no result: silent until prepared again", false }, Case{ "a result: read from it", true } })
    {
        // Sample access is turned on here, unlike in the fixture's default, because the first
        // block has to come from the host's audio.
        RendererFixture f (true);
        // The kept region covers 0 to 0.5 s and the removed one 0.5 to 1 s. The blocks at sample
        // 4800, which is 0.1 s, lie in the kept region alone, so one rendered block adds one to a
        // counter.
        auto* kept = f.addRegion (0.0, 0.5, 0.0);
        auto* removed = f.addRegion (0.5, 0.5, 0.5);
        auto& renderer = f.playbackRenderer();
        renderer.addPlaybackRegion (kept);
        renderer.addPlaybackRegion (removed);
        renderer.prepareToPlay (rate, blockSize, 2, true);
        const auto& stats = *renderer.renderCore().statistics();
        auto block = constantBlock (blockSize, 0.0f);
        renderer.processBlock (block, true, playingAt (4800));
        EXPECT_GT (testing::blockPeak (block), 0.0f) << c.label << ": the host's audio";
        EXPECT_EQ (stats.hostRegions.load(), 1) << c.label;

        // Published after the first block, so that both cases have been seen reading from the host
        // before their paths part.
        if (c.published)
            f.publishResult();
        renderer.removePlaybackRegion (removed);
        // Zeroed again before each rendering, so that a peak above zero can only stem from this
        // call.
        block = constantBlock (blockSize, 0.0f);
        renderer.processBlock (block, true, playingAt (4800));
        EXPECT_EQ (testing::blockPeak (block) > 0.0f, c.published) << c.label;
        // The counter accumulates: still 1 means that the second block added nothing to it,
        // although the kept region uses the same source as the removed one.
        EXPECT_EQ (stats.hostRegions.load(), 1) << c.label << ": no host reader any more";
        EXPECT_EQ (stats.resultRegions.load(), c.published ? 1 : 0) << c.label;

        if (!c.published)
        {
            // Preparing again creates the reader that the removal dropped; without a result there
            // is no other audio to play.
            renderer.prepareToPlay (rate, blockSize, 2, true);
            block = constantBlock (blockSize, 0.0f);
            renderer.processBlock (block, true, playingAt (4800));
            EXPECT_GT (testing::blockPeak (block), 0.0f) << c.label << ": a new reader";
        }
        renderer.releaseResources();
    }
}

TEST (EditorRenderer, WithoutABoundProcessorEveryBlockPassesUnchanged)
{
    RendererFixture f;
    f.publishResult();
    auto& renderer = f.editorRenderer();
    // Regions, a track and a published result are all in place, so the owner is the one thing
    // missing and the unchanged block can be put down to that.
    renderer.addPlaybackRegion (f.addRegion (0.0, 1.0, 0.0));
    renderer.addRegionSequence (f.track);
    renderer.prepareToPlay (rate, blockSize, 2, false);
    // A fixed seed keeps the noise the same in each run. Varying samples reveal a shift or a swap
    // of channels that a constant block would hide.
    juce::Random random (17);
    juce::AudioBuffer<float> block (2, blockSize);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            block.setSample (c, i, random.nextFloat() - 0.5f);
    const auto input = block;
    EXPECT_TRUE (renderer.processBlock (block, false, playingAt (0)));
    // Compared byte by byte, not within a tolerance: even a rounding of the last bit would count
    // as a change.
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (block.getReadPointer (c), input.getReadPointer (c), sizeof (float) * blockSize), 0);
    EXPECT_EQ (renderer.renderCore().statistics()->blocks.load(), 0);
    EXPECT_FALSE (f.controller().isHostPlaying()) << "only a bound renderer reports the transport";
    renderer.releaseResources();
}

TEST (Renderers, StoreTheHostPositionInTheirOwnSlotOnlyWithATimeAndARate)
{
    struct Case
    {
        const char* label;
        bool editor, prepared, hasTime;
        bool stored;
    };
    // The last column is true only where both a rate and a time exist. The unprepared case still
    // receives a position with seconds filled in, and nothing may be stored from it.
    const Case cases[] = {
        { "editor renderer", true, true, true, true },
        { "playback renderer", false, true, true, true },
        { "before prepareToPlay (no rate)", false, false, true, false },
        { "a host without a time", true, true, false, false },
    };
    for (const auto& c : cases)
    {
        // A new fixture, and with it a new controller, for each case: a position stored by an
        // earlier case would otherwise make the later ones look stored as well.
        RendererFixture f;
        // Only the renderer under test is created, so a stored position can have come from no
        // other.
        ara::PlaybackRenderer* playback = c.editor ? nullptr : &f.playbackRenderer();
        ara::EditorRenderer* editor = c.editor ? &f.editorRenderer() : nullptr;
        if (c.prepared)
            c.editor ? editor->prepareToPlay (rate, blockSize, 2, true) : playback->prepareToPlay (rate, blockSize, 2, true);
        auto block = constantBlock (blockSize, 0.0f);
        const auto position = playingAt (96000, true, c.hasTime);
        c.editor ? editor->processBlock (block, true, position) : playback->processBlock (block, true, position);

        const auto fresh = f.controller().freshHostPosition();
        ASSERT_EQ (fresh.has_value(), c.stored) << c.label;
        if (fresh.has_value())
        {
            EXPECT_DOUBLE_EQ (fresh->seconds, 2.0) << c.label;
            EXPECT_TRUE (fresh->playing) << c.label;
        }
    }
}

TEST (EditorRenderer, RegionsBeyondTheCapacityOfTheLastRefreshWaitForTheNextOne)
{
    RendererFixture f;
    auto* sequence = f.host.addRegionSequence (juce::String ("Other"), 1);
    auto* own = f.addRegion (0.0, 0.1, 0.0);
    f.addRegion (0.0, 0.1, 0.1, sequence);
    testing::FakeProcessor processor;
    auto& renderer = f.editorRenderer();
    renderer.addPlaybackRegion (own);
    renderer.addRegionSequence (sequence);
    renderer.setOwner (&processor);
    renderer.prepareToPlay (rate, blockSize, 2, true);
    const auto capacity = RendererTestAccess::scratch (renderer).capacity();
    // Two regions are listed at this point, its own and the one on the other track, which gives 2
    // * 2 + 32 = 36 places.
    EXPECT_EQ (capacity, 2u * 2u + 32u);

    // Brings the total to 42, six more than the 36 places. The message loop is not pumped, so no
    // posted refresh can enlarge the list before the next block.
    for (int i = 0; i < 40; ++i)
        f.addRegion (0.0, 0.1, 0.2 + 0.1 * i, sequence);
    auto block = constantBlock (blockSize, 0.0f);
    renderer.processBlock (block, true, playingAt (0));
    // The list holds regions by selection, not by position: most of these start long after the 512
    // samples of this block. The 36 that fit are taken and the other six wait.
    EXPECT_EQ (RendererTestAccess::scratch (renderer).size(), capacity) << "the list never grows on the audio thread";
    EXPECT_EQ (RendererTestAccess::scratch (renderer).front(), own) << "its own regions first";

    // Makes room on the message thread. The list itself is filled by processBlock, hence the
    // second block before its size is read.
    renderer.refreshSelection();
    renderer.processBlock (block, true, playingAt (0));
    EXPECT_EQ (RendererTestAccess::scratch (renderer).size(), 42u);
    EXPECT_EQ (renderer.regions().size(), 42u);
    renderer.setOwner (nullptr);
}

TEST (EditorRenderer, ListsItsRegionsOnceAndItsSourcesOnceInTheDocumentsOrder)
{
    RendererFixture f;
    auto* later = f.host.addAudioSource ("later", juce::AudioBuffer<float> (2, 4800), rate);
    auto* unused = f.host.addAudioSource ("unused", juce::AudioBuffer<float> (2, 4800), rate);
    // Lies on the same track as the fixture's clip and is also added to the renderer by itself, so
    // it reaches the list by two routes, as does the region called shared.
    auto* laterRegion = f.host.addPlaybackRegion (f.host.addAudioModification (later, "later clip"), f.track, 0.0, 0.1, 2.0);
    auto* shared = f.addRegion (0.0, 0.1, 0.0);
    auto* second = f.addRegion (0.5, 0.1, 1.0);
    // A region on no track and not given to the renderer, so its source must not appear among the
    // selected ones.
    f.host.addPlaybackRegion (f.host.addAudioModification (unused, "unused clip"), nullptr, 0.0, 0.1, 0.0);
    testing::FakeProcessor processor;
    auto& renderer = f.editorRenderer();
    renderer.addPlaybackRegion (laterRegion);
    renderer.addPlaybackRegion (shared);
    renderer.addRegionSequence (f.track);

    const std::vector<ara::PlaybackRegion*> expected{ laterRegion, shared, second };
    EXPECT_EQ (renderer.regions(), expected) << "its own in the host's order, then the track's not yet listed";
    EXPECT_TRUE (renderer.selectedSources().empty()) << "nothing met without an owner";
    renderer.setOwner (&processor);
    // The reverse of the region order: the region of the later source is listed first, but the
    // fixture's source was added to the document first.
    const std::vector<ara::AudioSource*> sources{ f.source, later };
    EXPECT_EQ (renderer.selectedSources(), sources) << "document order, each once";

    renderer.removePlaybackRegion (laterRegion);
    renderer.removeRegionSequence (f.track);
    // With the track and its region gone, only the shared region remains, and it uses the
    // fixture's source. The posted refresh has to run before it can be shown that the later source
    // is kept all the same.
    testing::deliverPostedMessages();
    EXPECT_EQ (renderer.selectedSources(), sources) << "sources once met stay";
    renderer.setOwner (nullptr);
}

TEST (EditorRenderer, ClearingTheOwnerDropsTheMixersBeforeItsSceneGoes)
{
    struct Case
    {
        const char* label;
        bool throughDetach;
    };
    for (const auto& c : { Case{ "setOwner (nullptr)", false }, Case{ "detaching the processor", true } })
    {
        RendererFixture f;
        f.publishResult();
        // Held by pointer and declared after the fixture, so it dies before the controller. Both
        // passes therefore have to detach it before they end.
        auto processor = std::make_unique<testing::FakeProcessor>();
        auto& renderer = f.editorRenderer();
        renderer.addPlaybackRegion (f.addRegion (0.0, 1.0, 0.0));
        f.controller().attachProcessor (processor.get());
        renderer.setOwner (processor.get());
        renderer.prepareToPlay (rate, blockSize, 2, false);
        // Eight consecutive blocks, samples 0 to 4095, to make certain that mixers exist and have
        // rendered; otherwise dropping them would prove nothing.
        for (int i = 0; i < 8; ++i)
        {
            auto block = constantBlock (blockSize, 0.0f);
            renderer.processBlock (block, false, playingAt (i * blockSize));
        }
        EXPECT_GT (renderer.renderCore().statistics()->resultRegions.load(), 0) << c.label;

        if (c.throughDetach)
            f.controller().detachProcessor (processor.get());
        else
            renderer.setOwner (nullptr);
        EXPECT_EQ (renderer.owner(), nullptr) << c.label;
        // Only the scene goes, while the processor stays alive. A mixer that still followed the
        // scene would now read freed memory.
        processor->ownScene.reset();
        // The room thread keeps passing over its mixers meanwhile; none may still follow the scene.
        juce::Thread::sleep (60);
        // Continues at sample 4096, right after the eighth block, with a value that must come back
        // untouched now that no owner is bound.
        auto block = constantBlock (blockSize, 0.125f);
        renderer.processBlock (block, false, playingAt (8 * blockSize));
        EXPECT_TRUE (testing::isConstant (block, 0.125f)) << c.label;
        renderer.releaseResources();
        f.host.destroyRenderer (&renderer);
        // In the other pass the controller has already let go of the processor.
        if (!c.throughDetach)
            f.controller().detachProcessor (processor.get());
    }
}

TEST (Renderers, ProcessBlockNeverTouchesTheHeapNorTakesALock)
{
    // Without counting, the totals would be zero whatever the renderers did, so the test is
    // skipped rather than passed.
    if (!testing::AllocationGuard::isCounting())
        GTEST_SKIP() << "allocations are not counted in this build";
    RendererFixture f;
    f.publishResult();
    testing::FakeProcessor processor;
    auto& editor = f.editorRenderer();
    auto& track = f.playbackRenderer();
    auto& original = f.playbackRenderer();
    for (int s = 0; s < 4; ++s)
    {
        auto* sequence = f.host.addRegionSequence (juce::String ("Track ") + juce::String (s), s + 1);
        editor.addRegionSequence (sequence);
        // Regions of 0.5 s start 0.2 s apart and so overlap. Regions 0 and 3 of each track are
        // also added to the editor by themselves, so eight of the 24 reach it twice and its
        // removal of duplicates is exercised too.
        for (int r = 0; r < 6; ++r)
        {
            auto* region = f.addRegion (0.1 * r, 0.5, 0.2 * r, sequence);
            track.addPlaybackRegion (region);
            original.addPlaybackRegion (region);
            if (r % 3 == 0)
                editor.addPlaybackRegion (region);
        }
    }
    // Work posted while the regions were added is finished here, before the measured blocks.
    testing::deliverPostedMessages();
    editor.setOwner (&processor);
    track.useTrackRender (false);
    for (auto* renderer : std::initializer_list<ara::PlaybackRenderer*>{ &track, &original })
        renderer->prepareToPlay (rate, blockSize, 2, false);
    editor.prepareToPlay (rate, blockSize, 2, false);

    struct Player
    {
        const char* label;
        std::function<void (juce::AudioBuffer<float>&, const ara::PlayHeadPosition&)> play;
    };
    const Player players[] = {
        { "editor", [&] (auto& b, const auto& p)
          { editor.processBlock (b, false, p); } },
        { "track", [&] (auto& b, const auto& p)
          { track.processBlock (b, false, p); } },
        { "original", [&] (auto& b, const auto& p)
          { original.processBlock (b, false, p); } },
    };
    auto block = constantBlock (blockSize, 0.1f);
    for (const auto& player : players)
    {
        std::int64_t touched = 0, locks = 0;
        // Positions advance by 300 samples while a block has 512, so the transport jumps back 212
        // samples against the previous block's end each time. Block 31 covers samples 9300 to 9811
        // and so meets the second region of each track, which starts at 9600. The last 20 blocks
        // are played with the transport stopped.
        for (int i = 0; i < 60; ++i)
        {
            const auto position = playingAt (i * 300, i < 40);
            // Guard and counter are created after the position and live for one call, so they
            // measure little besides the renderer. The sums are checked after the loop, where the
            // test framework's own allocations no longer matter.
            testing::AllocationGuard guard;
            const testing::LockCounter counter;
            player.play (block, position);
            touched += guard.allocations() + guard.frees();
            locks += counter.locks() + counter.wakes();
        }
        EXPECT_EQ (touched, 0) << player.label;
        EXPECT_EQ (locks, 0) << player.label;
    }
    editor.setOwner (nullptr);
    for (auto* renderer : std::initializer_list<ara::PlaybackRenderer*>{ &track, &original })
        renderer->releaseResources();
    editor.releaseResources();
}
} // namespace rev
