/*
 * Exercises the document controller's bookkeeping around rendering: render statistics, shared
 * tail, bound processors, registered renderers and the edit cycle's write lock. A fixture supplies
 * the host, source and controller, and the tests call the controller's tick by hand, so each
 * periodic effect happens at a known point. Results are read back through a test access class,
 * captured log lines and the controller's own getters. Two tests make calls from a second thread,
 * whose effect waits until the posted messages are delivered. The last test covers the separate
 * choice of whether a host gets ARA renderers.
 */
#include "ara/HostShape.h"
#include "ara/tests/RendererTestSupport.h"
#include "testing/ScopedEnvironmentVariable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <thread>

namespace rev
{
namespace
{
using testing::LogLines;
using testing::RendererFixture;
constexpr double rate = testing::mixerRate;

/** The real controller, counting how often a region's head and tail are asked. */
class CountingController : public CorvaneDocumentController
{
public:
    explicit CountingController (ara::HostNotifications* host)
        : CorvaneDocumentController (host, &testing::NoRoomChoices::get())
    {
    }

    int asked = 0;

protected:
    // Counts the question and then lets the base class answer it, so the head and tail stay the
    // real ones.
    void doGetPlaybackRegionHeadAndTailTime (const ara::PlaybackRegion* region, double* headSeconds, double* tailSeconds) override
    {
        ++asked;
        CorvaneDocumentController::doGetPlaybackRegionHeadAndTailTime (region, headSeconds, tailSeconds);
    }
};

// Copies the real factory and replaces only the function that creates the controller; the other
// fields keep their real values. The lambda captures nothing, which lets it convert to a plain
// function pointer.
ara::Factory countingFactory()
{
    auto factory = *createARAFactory();
    factory.createDocumentControllerSpecialisation = [] (ara::HostNotifications* host) -> ara::DocumentControllerSpecialisation*
    { return new CountingController (host); };
    return factory;
}

CorvaneAudioSource::Piece aPiece()
{
    CorvaneAudioSource::Piece piece;
    piece.start = 0;
    piece.end = 4800;
    return piece;
}
} // namespace

TEST (RenderStatistics, ACoreThatRenderedLogsOneLineWithEveryFieldAndIsResetASilentOneLogsNothing)
{
    RendererFixture f;
    auto& c = f.controller();
    // The 77 is the record's number and comes straight after the code in the logged line.
    auto stats = std::make_shared<RenderStats> (77);
    c.watchStats (stats);
    stats->blocks = 10;
    stats->playingBlocks = 6;
    stats->stoppedBlocks = 4;
    stats->minBlock = 128;
    stats->maxBlock = 512;
    stats->oversizeBlocks = 1;
    stats->firstSeconds = 0.5;
    stats->lastSeconds = 1.25;
    stats->positionJumps = 2;
    stats->lockMisses = 3;
    stats->resultRegions = 4;
    stats->hostRegions = 5;
    stats->hostReadFailures = 6;
    stats->peakIn = 1.0f;
    stats->peakOut = 0.0f;
    // Logged as a percentage: 0.5 becomes the 50 that ends the line.
    stats->maxLoad = 0.5f;

    {
        LogLines lines (LogCode::renderStatistics);
        RendererSetTestAccess::tick (c);
        const auto logged = lines.get();
        ASSERT_EQ (logged.size(), 1u);
        EXPECT_EQ (logged[0], "D 0x030B 77 10 6 4 128 512 1 0.5 1.25 2 3 4 5 6 0 -120 50") << "a peak of 1 is 0 dB, of 0 the floor";
    }
    EXPECT_EQ (stats->blocks.load(), 0);
    EXPECT_EQ (stats->minBlock.load(), RenderStats::noBlockYet);
    // The times go back to -1 and not to 0, because 0 is a valid position.
    EXPECT_EQ (stats->firstSeconds.load(), -1.0);
    EXPECT_EQ (stats->lastSeconds.load(), -1.0);
    EXPECT_EQ (stats->peakIn.load(), 0.0f);
    EXPECT_EQ (stats->maxLoad.load(), 0.0f);

    {
        LogLines lines (LogCode::renderStatistics);
        // A peak without a block logs nothing and is not cleared either. Once blocks is 1, the
        // next tick reports it: 20 * log10 (0.5) is -6.0206 dB. The -120 and 0 around it are the
        // input peak and load that the first report reset.
        stats->peakOut = 0.5f;
        RendererSetTestAccess::tick (c);
        EXPECT_TRUE (lines.get().empty()) << "no block since the last report";
        stats->blocks = 1;
        RendererSetTestAccess::tick (c);
        ASSERT_EQ (lines.get().size(), 1u);
        EXPECT_TRUE (lines.get()[0].contains (" -120 -6.0206 0")) << lines.get()[0];
    }
    // Gives up the test's reference; the controller's watch does not keep the record alive.
    stats.reset();
    RendererSetTestAccess::tick (c);
    EXPECT_EQ (RendererSetTestAccess::watchedStats (c), 0u) << "a gone core's record is dropped at the next tick";
}

TEST (RenderStatistics, TenBlocksOfARendererGiveOneLineWhoseSecondFieldIsTen)
{
    RendererFixture f;
    f.publishResult();
    auto& renderer = f.playbackRenderer();
    renderer.addPlaybackRegion (f.addRegion (0.0, 1.0, 0.0));
    renderer.prepareToPlay (rate, 256, 2, true);
    for (int i = 0; i < 10; ++i)
    {
        auto block = testing::constantBlock (256, 0.0f);
        // The positions run 0, 256, 512 up to 2304, so the ten blocks follow one another without a
        // gap. No tick comes between them, which leaves all ten for a single report.
        renderer.processBlock (block, true, testing::playingAt (i * 256));
    }
    LogLines lines (LogCode::renderStatistics);
    RendererSetTestAccess::tick (f.controller());
    const auto logged = lines.get();
    ASSERT_EQ (logged.size(), 1u);
    // Fields 0 and 1 are the "D" and the code, so the record's number is field 2, the blocks field
    // 3 and the playing blocks field 4.
    const auto fields = juce::StringArray::fromTokens (logged[0], " ", "");
    EXPECT_EQ (fields[2], juce::String (renderer.renderCore().statistics()->number));
    EXPECT_EQ (fields[3], "10");
    EXPECT_EQ (fields[4], "10") << "all playing";
    renderer.releaseResources();
}

TEST (RendererSet, TheSharedTailFollowsTheBoundProcessorsScenes)
{
    RendererFixture f;
    auto& c = f.controller();
    // The tick below replaces this 1.0 with 4.0, which shows that the value is worked out anew and
    // not left over.
    c.setSharedTailSeconds (1.0);
    RendererSetTestAccess::tick (c);
    EXPECT_EQ (RendererSetTestAccess::sharedTail (c), 4.0) << "no processor bound";

    testing::FakeProcessor processor;
    // Clears the room of every part, so that only the 0.25 s that does not depend on rooms
    // remains.
    for (int p = 0; p < Scene::kParts; ++p)
        processor.ownScene->setRoomName (p, {});
    c.attachProcessor (&processor);
    RendererSetTestAccess::tick (c);
    EXPECT_EQ (RendererSetTestAccess::sharedTail (c), 0.25) << "a scene without room tails";

    processor.ownScene->setRoomName (1, "Halls/Unknown");
    // Bound second and without a scene, so the tick has to get past a null scene and still find
    // the first processor's room.
    testing::FakeProcessor roomless;
    roomless.ownScene.reset();
    c.attachProcessor (&roomless);
    RendererSetTestAccess::tick (c);
    EXPECT_DOUBLE_EQ (RendererSetTestAccess::sharedTail (c), 0.25 + c.longestRoomTail (*processor.ownScene)) << "the longest, a null scene skipped";
    double head = -1.0, tail = -1.0;
    // A region's tail comes from the shared value, so what the tick computed is what the host is
    // told.
    c.getPlaybackRegionHeadAndTailTime (f.addRegion (0.0, 0.1, 0.0), head, tail);
    EXPECT_DOUBLE_EQ (tail, RendererSetTestAccess::sharedTail (c));
    // The processors are destroyed before the fixture that owns the controller, so they are
    // unbound while they still exist.
    c.detachProcessor (&roomless);
    c.detachProcessor (&processor);
}

TEST (RendererSet, EachTickRefreshesTheHeadsAndTailsOfTheEditorRenderersMixers)
{
    RendererFixture f (false, countingFactory());
    // The cast to a reference throws if the fixture did not use the counting factory, so the test
    // cannot go on with a plain controller.
    auto& c = dynamic_cast<CountingController&> (f.controller());
    f.publishResult();
    testing::FakeProcessor processor;
    auto& editor = f.editorRenderer();
    editor.addPlaybackRegion (f.addRegion (0.0, 0.5, 0.0));
    editor.addPlaybackRegion (f.addRegion (0.5, 0.5, 0.5));
    c.attachProcessor (&processor);
    editor.setOwner (&processor);
    editor.prepareToPlay (rate, 512, 2, true);
    // Cleared after the setup, which may have asked already; the count then covers the tick alone.
    // Two regions give two mixers and so two questions.
    c.asked = 0;
    RendererSetTestAccess::tick (c);
    EXPECT_EQ (c.asked, 2) << "one question per mixer, on the message thread";
    // The editor renderer lets go of its owner before that processor is detached and destroyed.
    editor.setOwner (nullptr);
    c.detachProcessor (&processor);
    editor.releaseResources();
}

TEST (RendererSet, AttachingCountsEachProcessorOnceAndStartsTheTimer)
{
    RendererFixture f;
    auto& c = f.controller();
    testing::FakeProcessor first, second;
    LogLines attached (LogCode::processorAttached);
    // A baseline, because the fixture may have made changes of its own. Of the four calls below,
    // the null and the repeated one count for nothing, which leaves two changes.
    const auto changes = c.changes();
    c.attachProcessor (nullptr);
    c.attachProcessor (&first);
    c.attachProcessor (&first);
    c.attachProcessor (&second);
    EXPECT_EQ (attached.get(), (std::vector<juce::String>{ "D 0x0303 1", "D 0x0303 2" }));
    EXPECT_EQ (c.boundProcessorCount(), 2);
    EXPECT_EQ (c.changes(), changes + 2);
    EXPECT_TRUE (RendererSetTestAccess::isTimerRunning (c));

    LogLines detached (LogCode::processorDetached);
    testing::FakeProcessor stranger;
    c.detachProcessor (&stranger);
    c.detachProcessor (nullptr);
    EXPECT_TRUE (detached.get().empty()) << "one that never bound";
    c.detachProcessor (&first);
    c.detachProcessor (&second);
    // The last number is how many processors remain bound, 1 and then 0. The one before it counts
    // the sources that were reset, none here because neither processor lists a track.
    EXPECT_EQ (detached.get(), (std::vector<juce::String>{ "D 0x0304 0 1", "D 0x0304 0 0" }));
    EXPECT_EQ (c.boundProcessorCount(), 0);
}

TEST (RendererSet, ASourceListedByTwoProcessorsIsResetOnlyWhenTheLastOfThemDetaches)
{
    RendererFixture f;
    auto& c = f.controller();
    f.publishResult();
    f.source->setPieces ({ aPiece() });
    auto* idle = f.host.addAudioSource ("idle", juce::AudioBuffer<float> (2, 480), rate, false);
    testing::FakeProcessor first, second;
    // The source is listed twice by one processor, yet the final log line must count it as one
    // reset.
    first.tracks = { f.source, f.source, idle };
    second.tracks = { f.source };
    c.attachProcessor (&first);
    c.attachProcessor (&second);

    LogLines detached (LogCode::processorDetached);
    // Logs "0 1": nothing reset, one processor left. The second detach removes the last listing
    // and logs "1 0".
    c.detachProcessor (&first);
    EXPECT_EQ (f.source->pieces().size(), 1u) << "the other processor still lists it";
    EXPECT_NE (f.source->result(), nullptr);
    c.detachProcessor (&second);
    EXPECT_TRUE (f.source->pieces().empty());
    EXPECT_EQ (f.source->result(), nullptr) << "no source.wav to fall back on";
    EXPECT_EQ (detached.get(), (std::vector<juce::String>{ "D 0x0304 0 1", "D 0x0304 1 0" })) << "the idle source has nothing to reset";
}

TEST (RendererSet, TheHostsEditCycleHoldsTheRenderLockForWriting)
{
    RendererFixture f;
    auto& lock = f.controller().renderLock();
    // Tries the read on a thread of its own, since the editing thread may read during its own
    // write and would hide the lock. A read that succeeds is given back at once, so the helper
    // leaves the lock as it found it.
    auto readElsewhere = [&lock]
    {
        bool taken = false;
        std::thread audio ([&]
                           {
                               taken = lock.tryEnterRead();
                               if (taken)
                                   lock.exitRead(); });
        audio.join();
        return taken;
    };
    bool duringEdit = true, readerOnEditingThread = false;
    f.host.edit ([&]
                 {
                     duringEdit = readElsewhere();
                     readerOnEditingThread = lock.tryEnterRead();
                     if (readerOnEditingThread)
                         lock.exitRead(); });
    EXPECT_FALSE (duringEdit);
    EXPECT_TRUE (readerOnEditingThread) << "the editing thread itself may read";
    EXPECT_TRUE (readElsewhere()) << "released at the cycle's end";
}

TEST (RendererSet, RegistersWholeTrackAndEditorRenderersAndForgetsThemWhenTheyGo)
{
    RendererFixture f;
    auto& c = f.controller();
    auto& playback = f.playbackRenderer();
    auto& editor = f.editorRenderer();
    EXPECT_EQ (RendererSetTestAccess::editorRenderers (c), (std::vector<CorvaneEditorRenderer*>{ &editor }));
    playback.useTrackRender (false);
    // The renderer must be in the list once, even though it both left the track render and was
    // restarted.
    c.restartRenderer (&playback);
    EXPECT_EQ (RendererSetTestAccess::renderers (c), (std::vector<CorvanePlaybackRenderer*>{ &playback }));
    EXPECT_TRUE (RendererSetTestAccess::isTimerRunning (c));

    // Switched on the host's editing thread: the registration is posted.
    auto& later = f.playbackRenderer();
    std::thread binding ([&later]
                         { later.useTrackRender (false); });
    // Joining makes sure the registration has been posted, so the size of 1 below shows that it
    // waits for delivery and not for the thread.
    binding.join();
    EXPECT_EQ (RendererSetTestAccess::renderers (c).size(), 1u);
    testing::deliverPostedMessages();
    EXPECT_EQ (RendererSetTestAccess::renderers (c).size(), 2u);

    // Destroying a renderer must take it out of the controller's list, or later ticks would reach
    // a dead object.
    f.host.destroyRenderer (&playback);
    f.host.destroyRenderer (&editor);
    EXPECT_EQ (RendererSetTestAccess::renderers (c), (std::vector<CorvanePlaybackRenderer*>{ &later }));
    EXPECT_TRUE (RendererSetTestAccess::editorRenderers (c).empty());
}

// The thread is joined inside the scope, so its calls are queued before the controller is
// destroyed and delivered only afterwards. Nothing is compared: the test passes if the delivery
// gets through without touching the dead controller. The record is made outside the scope and
// outlives it.
TEST (RendererSet, CallsPostedToAControllerThatIsGoneDoNothing)
{
    auto stats = std::make_shared<RenderStats> (5);
    {
        RendererFixture f (true);
        auto& c = f.controller();
        std::thread core ([&]
                          { c.watchStats (stats); });
        core.join();
    }
    testing::deliverPostedMessages();
    SUCCEED() << "the timer start and the read request were dropped";
}

TEST (HostShape, TheVariableDecidesThenAaxThenTheKnownRendererHosts)
{
    constexpr int aax = static_cast<int> (juce::AudioProcessor::wrapperType_AAX);
    constexpr int vst3 = static_cast<int> (juce::AudioProcessor::wrapperType_VST3);
    struct Case
    {
        const char* variable; // null: unset
        int wrapper;
        const char* host;
        bool renderers;
    };
    // The first three rows show the variable winning in both directions, even over AAX. The match
    // is case-sensitive: "Renderers" decides nothing, so Reaper as VST3 gives false by its name
    // and AAX gives true by its wrapper. With the variable unset, a maker's name is not enough:
    // Cubase and Nuendo are accepted with or without a version, Wavelab is not.
    const Case cases[] = {
        { "renderers", vst3, "Reaper", true },
        { "insert", aax, "ProTools", false },
        { "insert", vst3, "Studio One", false },
        { "Renderers", vst3, "Reaper", false },
        { "Renderers", aax, "ProTools", true },
        { "", aax, "ProTools", true },
        { nullptr, vst3, "Studio One", true },
        { nullptr, vst3, "Fender Studio Pro", true },
        { nullptr, vst3, "Magix Samplitude", true },
        { nullptr, vst3, "Magix Sequoia", true },
        { nullptr, vst3, "Steinberg Cubase 5 Bridged", true },
        { nullptr, vst3, "Steinberg Cubase 10.5", true },
        { nullptr, vst3, "Steinberg Cubase", true },
        { nullptr, vst3, "Steinberg Nuendo 4", true },
        { nullptr, vst3, "Steinberg Nuendo", true },
        { nullptr, vst3, "Steinberg Wavelab 8", false },
        { nullptr, vst3, "Reaper", false },
        { nullptr, vst3, "Unknown", false },
    };
    for (const auto& c : cases)
    {
        // Set anew for each row and gone at the end of the pass, so no row sees the value of the
        // one before.
        testing::ScopedEnvironmentVariable shape ("CORVANE_ARA_HOST_SHAPE", c.variable);
        EXPECT_EQ (useAraRenderers (c.wrapper, c.host), c.renderers)
            << (c.variable != nullptr ? c.variable : "(unset)") << " " << c.wrapper << " " << c.host;
    }
    // Unset explicitly, so that a value in the environment of the machine running the tests cannot
    // decide the result.
    testing::ScopedEnvironmentVariable unset ("CORVANE_ARA_HOST_SHAPE", nullptr);
    EXPECT_TRUE (useAraRenderers (aax)) << "this test runner is no known host, but AAX renders";
}
} // namespace rev
