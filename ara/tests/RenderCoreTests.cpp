/*
 * Renders audio through RenderCore in its three kinds and compares samples, counters and mixer
 * state with values worked out in the tests. CoreFixture supplies a fake host whose source holds
 * the same recording as the processed result, so host reads and result reads can be compared
 * directly. The usual order is to add regions, publish a result, make a core, rebuild its mixers
 * with their rooms and then play blocks; heads and tails have to be set before a rebuild or
 * refresh to take effect. The original and track kinds clear a block they cannot render, whereas
 * the preview kind works on its input and leaves it as it was.
 */
#include "ara/CorvaneDocumentController.h"
#include "ara/CorvaneFactory.h"
#include "ara/RenderCore.h"
#include "ara/detail/ReadAheadReader.h"
#include "ara/tests/CorvaneAudioSourceTestAccess.h"
#include "ara/tests/RenderCoreTestAccess.h"
#include "platform/ara/testing/FakeAraHost.h"
#include "rooms/tests/MixerTestSupport.h"
#include "testing/AllocationGuard.h"
#include "testing/LockCounter.h"
#include "testing/Waits.h"

#include <gtest/gtest.h>

#include <thread>

namespace rev
{
namespace
{
using testing::MixerWorld;
using Kind = RenderCore::Kind;
// The rate of the mixer world's recording. Sample counts in these tests assume 48 kHz, so 0.25 s
// is 12000 samples.
constexpr double rate = testing::mixerRate;

/** No room choices: the mixers take their rooms from the mixer world's library. */
class NoRooms : public RoomChoiceLibrary
{
public:
    bool isPackOpen() override { return false; }
    std::optional<float> roomRt60 (const juce::String&) override { return std::nullopt; }
    std::shared_ptr<const juce::AudioBuffer<float>> roomIr (const juce::String&, double&) override { return {}; }
};

/** The real controller with a head and tail the test sets, counting where they are asked. */
class ProbeController : public CorvaneDocumentController
{
public:
    // rooms() is static, so its address can be passed on before the base class has been
    // constructed.
    explicit ProbeController (ara::HostNotifications* host)
        : CorvaneDocumentController (host, &rooms())
    {
    }

    static NoRooms& rooms()
    {
        static NoRooms none;
        return none;
    }

    // Atomic because tests change them between renders on other threads, and a render that did ask
    // would read them there.
    std::atomic<double> head{ 0.0 }, tail{ 0.0 };
    std::atomic<int> queries{ 0 }, queriesElsewhere{ 0 };
    // The thread that constructs the controller counts as the message thread, so the fixture has
    // to be built on the test's own thread.
    const std::thread::id messageThread = std::this_thread::get_id();

protected:
    // Replaces the controller's own tail rules with the test's numbers and counts the calls,
    // separately for those from any other thread.
    void doGetPlaybackRegionHeadAndTailTime (const ara::PlaybackRegion*, double* headSeconds, double* tailSeconds) override
    {
        ++queries;
        if (std::this_thread::get_id() != messageThread)
            ++queriesElsewhere;
        *headSeconds = head.load();
        *tailSeconds = tail.load();
    }
};

ara::Factory probeFactory()
{
    // Changes a copy, so the shared factory keeps its own creation callback.
    auto factory = *createARAFactory();
    factory.createDocumentControllerSpecialisation = [] (ara::HostNotifications* host) -> ara::DocumentControllerSpecialisation*
    { return new ProbeController (host); };
    return factory;
}

// Copies the whole unprocessed recording out of the result. The fixture hands it to the host as
// the source's audio, which is why a host read and a result read must agree.
juce::AudioBuffer<float> wholeOriginal()
{
    const auto& result = *MixerWorld::get().source;
    juce::AudioBuffer<float> audio (2, static_cast<int> (result.lengthInSamples()));
    result.readOriginal (0, audio.getNumSamples(), audio.getWritePointer (0), audio.getWritePointer (1));
    return audio;
}

/** A fake host whose one source carries the mixer world's six-part recording, one track and one
    clip; regions, cores and results are added per test. */
struct CoreFixture
{
    CoreFixture()
        : world (MixerWorld::get())
        , host (factory)
    {
        // The track must exist before its scene can be asked for below, and the source before the
        // clip made from it.
        track = host.addRegionSequence (juce::String ("Track"), 0);
        source = dynamic_cast<CorvaneAudioSource*> (host.addAudioSource ("src", original, rate));
        clip = host.addAudioModification (source, "clip");
        // Asking for the track's scene creates it. It gets rooms here, so mixers built from it
        // later have some to load.
        testing::setDefaultRooms (controller().trackScene (track)->scene, 60.0f);
    }

    // Cores refer to the controller, which goes away with the host, so they must go first.
    // Clearing them here keeps that true even if the members are reordered.
    ~CoreFixture() { cores.clear(); }

    ProbeController& controller() { return host.controllerAs<ProbeController>(); }

    // Also records the region in the list handed to prepare, rebuilds and play. Regions are
    // therefore added before makeCore, whose prepare receives that list.
    ara::PlaybackRegion* addRegion (double modStart, double duration, double start)
    {
        auto* region = host.addPlaybackRegion (clip, track, modStart, duration, start);
        regions.push_back (region);
        return region;
    }

    // Publishes the recording's result and, if ranges are given, a mask over it. Without ranges
    // the source's mask stays as it is.
    void publishResult (std::vector<juce::Range<double>> maskRanges = {})
    {
        ASSERT_TRUE (world.source->isProcessed());
        source->publishResult (world.source);
        if (!maskRanges.empty())
        {
            auto mask = std::make_shared<ScopeMask>();
            // Normalised before it is published, since others may read the mask from then on.
            mask->normalise (std::move (maskRanges));
            source->publishMask (mask);
        }
    }

    RenderCore& makeCore (Kind kind, int maxBlock = 512, bool buffered = false, double at = rate, bool fed = false)
    {
        // Held by pointer, so the reference returned stays valid when a later call makes the
        // vector grow.
        cores.push_back (std::make_unique<RenderCore> (controller(), kind));
        auto& core = *cores.back();
        // Has to come before prepare, which makes the host readers: a track core fed by the host
        // gets none.
        core.setHostFed (fed);
        core.prepare (regions, at, maxBlock, buffered);
        return core;
    }

    /** The core's mixers with their rooms in place. */
    void rebuildWithRooms (RenderCore& core)
    {
        // A track core finds the scenes itself through the controller; the other kinds are given
        // the scene to follow.
        if (core.kind() == Kind::track)
            core.rebuildTrackMixers (regions);
        else
            core.rebuildSceneMixers (regions, &controller().trackScene (track)->scene);
        for (auto* region : regions)
        {
            // Regions for which the core made no mixer are skipped. For the rest the wait matters:
            // rooms arrive in the background, and a render before that could lack them.
            if (auto* mixer = RenderCoreTestAccess::mixer (core, region))
            {
                ASSERT_TRUE (mixer->waitForRooms (rev::testing::realWorkTimeoutMs));
            }
        }
    }

    /** Renders length samples from startSample in blocks; the buffer starts as `input` (silence
        when null). */
    juce::AudioBuffer<float> play (RenderCore& core, int length, int block, std::int64_t startSample = 0, bool playing = true,
                                   bool offline = true, const juce::AudioBuffer<float>* input = nullptr, int channels = 2)
    {
        juce::AudioBuffer<float> out (channels, length);
        out.clear();
        // Copies the input into each channel and repeats its last one if it has fewer, so a mono
        // input fills both sides.
        if (input != nullptr)
            for (int c = 0; c < channels; ++c)
                out.copyFrom (c, 0, *input, std::min (c, input->getNumChannels() - 1), 0, length);
        for (int done = 0; done < length; done += block)
        {
            // The last block may be shorter: 3000 samples in blocks of 333 make nine full blocks
            // and one of 3.
            const int n = std::min (block, length - done);
            // The view points into the output buffer, so the core writes its result in place and
            // nothing is copied back.
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), channels, done, n);
            ara::PlayHeadPosition position;
            position.timeInSamples = startSample + done;
            position.timeInSeconds = static_cast<double> (startSample + done) / rate;
            position.isPlaying = playing;
            // True is expected for blocks that stay silent or untouched as well, so the return
            // value does not say whether anything was heard.
            EXPECT_TRUE (core.processBlock (regions, view, offline, position));
        }
        return out;
    }

    MixerWorld& world;
    // Must stay above host, which is constructed from it; members are built in order of
    // declaration.
    ara::Factory factory = probeFactory();
    juce::AudioBuffer<float> original = wholeOriginal();
    ara::testing::FakeAraHost host;
    ara::RegionSequence* track = nullptr;
    CorvaneAudioSource* source = nullptr;
    ara::AudioModification* clip = nullptr;
    std::vector<ara::PlaybackRegion*> regions;
    std::vector<std::unique_ptr<RenderCore>> cores;
};

// The largest magnitude on any channel in the range from `from` up to but not including `to`; an
// empty range gives 0.
double peak (const juce::AudioBuffer<float>& b, int from, int to)
{
    double worst = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = from; i < to; ++i)
            worst = std::max (worst, static_cast<double> (std::abs (b.getSample (c, i))));
    return worst;
}

// The largest difference over the channels both buffers have. Each buffer has its own start, so a
// render can be compared with another place in the recording.
double difference (const juce::AudioBuffer<float>& a, int aFrom, const juce::AudioBuffer<float>& b, int bFrom, int count)
{
    double worst = 0.0;
    for (int c = 0; c < std::min (a.getNumChannels(), b.getNumChannels()); ++c)
        worst = std::max (worst, testing::maxDifference (a.getReadPointer (c, aFrom), b.getReadPointer (c, bFrom), 0, count));
    return worst;
}
} // namespace

TEST (RenderCore, AnOversizeBlockIsRenderedInChunksAndEveryFigureIsCounted)
{
    CoreFixture f;
    f.addRegion (0.0, 1.0, 0.0);
    // Prepared for 512 samples, so the single block of 1024 below has to be split into two chunks.
    auto& core = f.makeCore (Kind::original, 512);
    const auto& stats = *core.statistics();

    const auto out = f.play (core, 1024, 1024, 4800);
    EXPECT_EQ (difference (out, 0, f.original, 4800, 1024), 0.0) << "the host's audio, both chunks";
    EXPECT_EQ (stats.blocks.load(), 1);
    EXPECT_EQ (stats.oversizeBlocks.load(), 1);
    // Block sizes are counted as the host sent them, not as the chunks they were split into.
    EXPECT_EQ (stats.minBlock.load(), 1024);
    EXPECT_EQ (stats.maxBlock.load(), 1024);
    EXPECT_EQ (stats.hostRegions.load(), 2) << "one read per chunk";
    EXPECT_EQ (stats.playingBlocks.load(), 1);
    EXPECT_EQ (stats.lastPosition.load(), 4800);
    EXPECT_EQ (stats.lastLength.load(), 1024);
    // Sample 4800 at 48 kHz is 0.1 s. The last time is the end of the block, 5824 / 48000 or about
    // 0.1213 s.
    EXPECT_DOUBLE_EQ (stats.firstSeconds.load(), 0.1);
    EXPECT_DOUBLE_EQ (stats.lastSeconds.load(), (4800.0 + 1024.0) / rate);
    EXPECT_FLOAT_EQ (stats.peakOut.load(), static_cast<float> (peak (out, 0, 1024)));
    EXPECT_EQ (stats.peakIn.load(), 0.0f) << "the block arrived silent";
    EXPECT_GT (stats.maxLoad.load(), 0.0f);
    EXPECT_GT (RenderStats::noBlockYet, 0);

    // The last block ended at 5824, so a start at 9000 counts as a jump.
    f.play (core, 256, 256, 9000);
    EXPECT_EQ (stats.positionJumps.load(), 1);
    EXPECT_EQ (stats.minBlock.load(), 256);
    // Carries on exactly at 9000 + 256, but stopped: the remembered position becomes -1.
    f.play (core, 256, 256, 9256, false);
    EXPECT_EQ (stats.stoppedBlocks.load(), 1);
    EXPECT_EQ (stats.lastPosition.load(), -1);

    // With the host refusing reads the failure is counted and the block comes out silent instead
    // of holding old samples.
    f.host.failReads (f.source, true);
    const auto failed = f.play (core, 256, 256, 9512);
    EXPECT_EQ (stats.hostReadFailures.load(), 1);
    EXPECT_EQ (peak (failed, 0, 256), 0.0);
}

TEST (RenderCore, EmptyBlocksAreLeftAloneAndNotCounted)
{
    CoreFixture f;
    f.addRegion (0.0, 1.0, 0.0);
    struct Case
    {
        const char* label;
        int channels, samples;
    };
    // Every shape is tried with every kind, since an empty buffer must be turned away before any
    // kind's own handling.
    for (const auto& c : { Case{ "no samples", 2, 0 }, Case{ "no channels", 0, 256 }, Case{ "neither", 0, 0 } })
        for (auto kind : { Kind::original, Kind::preview, Kind::track })
        {
            auto& core = f.makeCore (kind);
            juce::AudioBuffer<float> empty (c.channels, c.samples);
            EXPECT_TRUE (core.processBlock (f.regions, empty, false, {})) << c.label;
            EXPECT_EQ (core.statistics()->blocks.load(), 0) << c.label;
        }
}

TEST (RenderCore, ABlockBeforePrepareOrAfterReleaseIsSilentOrUntouched)
{
    CoreFixture f;
    f.addRegion (0.0, 1.0, 0.0);
    f.publishResult ({ { 0.0, 3.0 } });
    // Filled with ones so that a cleared block and an untouched one can be told apart.
    juce::AudioBuffer<float> ones (2, 2048);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (ones.getWritePointer (c), 1.0f, 2048);
    for (auto kind : { Kind::original, Kind::preview, Kind::track })
    {
        const float expected = kind == Kind::preview ? 1.0f : 0.0f;
        // Built directly, because makeCore would call prepare.
        RenderCore unprepared (f.controller(), kind);
        EXPECT_EQ (peak (f.play (unprepared, 2048, 2048, 0, true, false, &ones), 0, 2048), expected);
        auto& released = f.makeCore (kind);
        // Mixers are built first, so that release has something to let go of.
        released.rebuildTrackMixers (f.regions);
        released.release();
        EXPECT_EQ (peak (f.play (released, 2048, 1024, 0, true, false, &ones), 0, 2048), expected);
    }
}

TEST (RenderCore, ARegionStartingInsideABlockChangesOnlyItsOwnSamplesAndItsProcessedPartCoversHeadAndTail)
{
    CoreFixture f;
    constexpr int startSample = 300;
    // 300 samples are 0.00625 s, so the region begins inside the first block of 1024.
    f.addRegion (0.5, 0.25, startSample / rate);
    f.publishResult ({ { 0.0, 3.0 } });
    // A head of 0.002 s is 96 samples, and the tail below is 24000.
    f.controller().head = 0.002;
    f.controller().tail = 0.5;

    // The original alone: nothing before the region's first sample, the recording from it on.
    auto& original = f.makeCore (Kind::original);
    const auto plain = f.play (original, 1024, 1024);
    EXPECT_EQ (peak (plain, 0, startSample), 0.0);
    // The region starts at 0.5 s in the clip, so its first sample is number 24000 of the
    // recording.
    EXPECT_LT (difference (plain, startSample, f.original, 24000, 1024 - startSample), 1.0e-6);

    // Processed: the mixer runs from the head before the region to its tail after the end.
    auto& track = f.makeCore (Kind::track);
    // The rebuild asks the controller for head and tail, so both had to be set before this.
    f.rebuildWithRooms (track);
    // 0.25 s is 12000 samples, which puts the region's end at 12300 and the end of its tail at
    // 36300.
    const int end = startSample + 12000;
    const auto out = f.play (track, end + 36000, 512);
    // The mixer may sound from sample 204 on, which is 300 less the head of 96.
    EXPECT_EQ (peak (out, 0, startSample - 96), 0.0) << "before the head";
    EXPECT_GT (peak (out, end + 2400, end + 4800), 1.0e-4) << "the rooms ring on in the tail";
    // One sample is left over for rounding at the end of the tail.
    EXPECT_EQ (peak (out, end + 24000 + 1, end + 36000), 0.0) << "after the tail";
}

TEST (RenderCore, AMixerWhoseSpanIsLeftGivesBackWhatOnlyItsSoundingRoomsNeed)
{
    // A region of 0.25 s with a 0.5 s tail: its mixer runs until 0.75 s.
    CoreFixture f;
    f.addRegion (0.5, 0.25, 0.0);
    f.publishResult ({ { 0.0, 3.0 } });
    f.controller().head = 0.002;
    f.controller().tail = 0.5;
    auto& track = f.makeCore (Kind::track);
    f.rebuildWithRooms (track);
    auto* mixer = RenderCoreTestAccess::mixer (track, f.regions[0]);
    ASSERT_NE (mixer, nullptr);

    // Covers the region itself, samples 0 to 12000; the next render covers its tail, up to 36000.
    f.play (track, 12000, 512);
    EXPECT_GT (mixer->lanesHoldingTailSpectra(), 0) << "its parts sound";
    f.play (track, 24000, 512, 12000);
    EXPECT_GT (mixer->lanesHoldingTailSpectra(), 0) << "still in its tail";
    // Starts exactly where the tail ends, so the mixer's span has been left and the spectra its
    // lanes held must be released.
    const auto after = f.play (track, 4096, 512, 36000);
    EXPECT_EQ (mixer->lanesHoldingTailSpectra(), 0) << "given back once the span is left";
    EXPECT_EQ (peak (after, 0, 4096), 0.0);

    // Jumps back to the start: giving the spectra back must not stop the mixer from sounding
    // again.
    const auto back = f.play (track, 12000, 512);
    EXPECT_GT (peak (back, 0, 12000), 0.01) << "a return to the span plays";
}

TEST (RenderCore, AResultAtAnotherRateIsReadWithCatmullRomAtTheRatioOfTheRates)
{
    CoreFixture f;
    constexpr double hostRate = 44100.0;
    f.addRegion (0.2, 1.0, 0.0);
    // Published without a mask. The render below must then take the original from the result and
    // not from the host, as the two counters show.
    f.publishResult();
    auto& core = f.makeCore (Kind::original, 512, false, hostRate);
    constexpr int length = 4410;
    const auto out = f.play (core, length, 441);
    EXPECT_EQ (core.statistics()->hostRegions.load(), 0);
    EXPECT_GT (core.statistics()->resultRegions.load(), 0);

    // Directly: source position 0.2 s + i / 44100 s at 48 kHz, four-point Catmull-Rom.
    double worst = 0.0;
    // About 1.0884 source samples pass for each output sample.
    const double speed = rate / hostRate;
    for (int c = 0; c < 2; ++c)
    {
        const float* x = f.original.getReadPointer (c);
        for (int i = 0; i < length; ++i)
        {
            // Output sample 0 reads source position 9600 and sample 1 about 9601.088, so k is 9601
            // and t about 0.088. Starting 0.2 s in also keeps x[k - 1] inside the buffer.
            const double pos = 0.2 * rate + i * speed;
            const int k = static_cast<int> (std::floor (pos));
            const double t = pos - k;
            const double a = x[k - 1], b = x[k], cc = x[k + 1], d = x[k + 2];
            // The curve passes through the samples: t = 0 gives b, and t = 1 would give cc.
            const double v = b + 0.5 * t * ((cc - a) + t * ((2.0 * a - 5.0 * b + 4.0 * cc - d) + t * (3.0 * (b - cc) + d - a)));
            worst = std::max (worst, std::abs (v - out.getSample (c, i)));
        }
    }
    // The reference is computed in double and the core's output is float, so a small difference is
    // allowed.
    EXPECT_LT (worst, 1.0e-5);
}

TEST (RenderCore, OverlappingRegionsFedByTheHostAddItsInputOnce)
{
    CoreFixture f;
    f.addRegion (0.0, 0.01, 0.0);   // samples [0, 480)
    f.addRegion (0.0, 0.01, 0.005); // samples [240, 720)
    juce::AudioBuffer<float> input (2, 1024);
    for (int i = 0; i < 1024; ++i)
    {
        // The channels carry different values, so swapped or mixed sides would show.
        input.setSample (0, i, 0.5f);
        input.setSample (1, i, -0.25f);
    }
    // The host's input has to pass once whether the transport runs or not.
    for (const bool playing : { true, false })
    {
        // Fed by the host, so the core uses the block's input and makes no reader of its own.
        auto& core = f.makeCore (Kind::track, 512, false, rate, true);
        const auto out = f.play (core, 1024, 256, 0, playing, false, &input);
        // The samples at the edges: first and last before the overlap, first and last within it,
        // first and last after it. Adding the input once per region would give 1.0 instead of 0.5
        // at 240 and 479.
        for (int i : { 0, 239, 240, 479, 480, 719 })
        {
            EXPECT_EQ (out.getSample (0, i), 0.5f) << "sample " << i << (playing ? " playing" : " stopped");
            EXPECT_EQ (out.getSample (1, i), -0.25f) << "sample " << i;
        }
        EXPECT_EQ (peak (out, 720, 1024), 0.0) << "outside every region";
        EXPECT_GT (core.statistics()->hostRegions.load(), 0);
    }
}

TEST (RenderCore, CompareTrimAndOutputGainMoveOverThirtyMilliseconds)
{
    struct Case
    {
        const char* label;
        bool comparing;
        float trimDb, outputDb, halfway, settled;
    };
    // Halfway the compare fade is at 0.5 and the trim and gain halfway to their targets.
    const float half = juce::Decibels::decibelsToGain (-6.0f);
    // For the first case half the preview remains, 0.5, and half the original at a trim midway
    // between 1 and about 0.501 is added: 0.25 * 1.501, for a sum near 0.875. At -100 dB and below
    // the gain is exactly 0, so halfway there is 0.5.
    const Case cases[] = {
        { "compare, trim -6 dB", true, -6.0f, 0.0f, 0.5f + 0.25f * (1.0f + half), half },
        { "output at the floor", false, 0.0f, -100.0f, 0.5f, 0.0f },
        { "output below the floor", false, 0.0f, -140.0f, 0.5f, 0.0f },
    };
    constexpr int ramp = 1440; // 0.03 s at 48 kHz
    for (const auto& c : cases)
    {
        CoreFixture f;
        f.addRegion (0.0, 1.0, 0.0);
        auto& core = f.makeCore (Kind::preview);
        juce::AudioBuffer<float> ones (2, 4096);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (ones.getWritePointer (ch), 1.0f, 4096);
        // Set after prepare, so the core has to glide from its earlier values. Setting them before
        // would start it at the targets.
        f.controller().setComparing (c.comparing);
        f.controller().setOriginalTrimDb (c.trimDb);
        f.controller().setOutputGainDb (c.outputDb);
        const auto out = f.play (core, 4096, 512, 0, true, false, &ones);
        // The first sample has barely moved; a jump straight to the target would fail here.
        EXPECT_NEAR (out.getSample (0, 0), 1.0f, 0.002f) << c.label;
        EXPECT_NEAR (out.getSample (0, ramp / 2), c.halfway, 0.01f) << c.label << ": halfway";
        // Ten samples past the ramp the value must have settled, read on the other channel this
        // time.
        EXPECT_NEAR (out.getSample (1, ramp + 10), c.settled, 1.0e-6f) << c.label;
        EXPECT_NEAR (out.getSample (0, 4095), c.settled, 1.0e-6f) << c.label;
    }
}

TEST (RenderCore, AfterTheHostStopsTheTailsRingForTheLongestTailAndTheMixersStartClean)
{
    CoreFixture f;
    f.addRegion (0.0, 3.0, 0.0);
    f.publishResult ({ { 0.0, 3.0 } });
    // Set before the rebuild, which is when the core asks for it.
    f.controller().tail = 1.0;
    auto& core = f.makeCore (Kind::track);
    f.rebuildWithRooms (core);
    f.play (core, 12000, 512);
    const auto tail = RenderCoreTestAccess::mixer (core, f.regions[0])->tailSeconds();
    // Taken from the mixer's own tail and cut to whole samples: 0.9 s would give 43200.
    const auto expected = static_cast<std::int64_t> (tail * rate);
    EXPECT_EQ (RenderCoreTestAccess::tailSamples (core), expected);
    EXPECT_GT (tail, 0.8);

    const int length = static_cast<int> (expected) + 4096;
    const auto stopped = f.play (core, length, 512, 12000, false);
    EXPECT_GT (peak (stopped, 0, 4800), 1.0e-4) << "the rooms ring out";
    // The count runs down a block at a time, so silence is sure only from the next block edge: a
    // tail of 43200 samples needs 85 blocks and ends at 43520.
    const int cleared = static_cast<int> ((expected + 511) / 512 * 512);
    EXPECT_EQ (peak (stopped, cleared, length), 0.0) << "silent once the tail ran out";
    // The last block can take the count below zero, so zero itself is not required.
    EXPECT_LE (RenderCoreTestAccess::tailSamples (core), 0);

    // Each start after a full tail begins from cleared mixers: two such starts sound the same.
    const auto again = f.play (core, 4096, 512, 48000);
    // Picks up at 48000 + 4096, where the play stopped, and runs past the full tail, so nothing of
    // the first start is left for the second.
    f.play (core, length, 512, 52096, false);
    const auto onceMore = f.play (core, 4096, 512, 48000);
    EXPECT_GT (peak (again, 0, 4096), 0.01);
    EXPECT_LT (difference (again, 0, onceMore, 0, 4096), 1.0e-6);
}

TEST (RenderCore, APreviewWithNothingProcessedAndUnityGainsIsBitExact)
{
    struct Case
    {
        const char* label;
        bool result, mixers;
        double regionStart;
    };
    // Three ways for a preview to have nothing to process. In the last the region starts at 2 s,
    // while only the first 0.0625 s is rendered.
    const Case cases[] = {
        { "no result", false, true, 0.0 },
        { "a result, no mixer yet", true, false, 0.0 },
        { "a result, the region elsewhere", true, true, 2.0 },
    };
    // A fixed seed gives the same noise on every run.
    juce::Random random (7);
    juce::AudioBuffer<float> noise (2, 3000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3000; ++i)
            noise.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    for (const auto& c : cases)
    {
        CoreFixture f;
        f.addRegion (0.0, 0.5, c.regionStart);
        if (c.result)
            f.publishResult();
        auto& core = f.makeCore (Kind::preview, 512);
        if (c.mixers)
            core.rebuildSceneMixers (f.regions, &f.controller().trackScene (f.track)->scene);
        // Blocks of 333 never line up with the prepared 512, and the last one holds 3 samples. A
        // difference of exactly 0 is wanted, so even a gain of 1 may not alter a bit.
        const auto out = f.play (core, 3000, 333, 0, true, false, &noise);
        EXPECT_EQ (difference (out, 0, noise, 0, 3000), 0.0) << c.label;
    }
}

TEST (RenderCore, ABusySourceLosesItsOriginalButKeepsItsProcessedParts)
{
    // The mask covers the first half second of the clip: processed there, original after it
    // (where the processed parts still ring in their rooms, the same with the source busy or not).
    std::map<bool, juce::AudioBuffer<float>> outs;
    // The idle pass runs first, because the busy one compares itself with it.
    for (const bool busy : { false, true })
    {
        CoreFixture f;
        f.addRegion (0.0, 1.0, 0.0);
        f.publishResult ({ { 0.0, 0.5 } });
        CorvaneAudioSourceTestAccess::setBusy (*f.source, busy);
        auto& core = f.makeCore (Kind::track);
        f.rebuildWithRooms (core);
        outs[busy] = f.play (core, 36000, 512);
        // 71 chunks: each renders the processed mix, and the result's original unless busy.
        const int chunks = (36000 + 511) / 512;
        // 36000 samples in blocks of 512 make 71 chunks: 142 reads when idle and 71 when busy.
        EXPECT_EQ (core.statistics()->resultRegions.load(), busy ? chunks : 2 * chunks);
        EXPECT_EQ (core.statistics()->hostRegions.load(), 0);
        EXPECT_GT (peak (outs[busy], 4800, 19200), 0.01) << (busy ? "busy" : "idle") << ": processed parts";
        if (busy)
        {
            juce::AudioBuffer<float> originalOnly (2, 6000);
            for (int c = 0; c < 2; ++c)
            {
                originalOnly.copyFrom (c, 0, outs[false], c, 30000, 6000);
                // Idle less busy cancels the ringing rooms that both share and leaves the
                // original. The stretch from 30000 to 36000 lies past the mask, which ends at
                // sample 24000.
                originalOnly.addFrom (c, 0, outs[true], c, 30000, 6000, -1.0f);
            }
            EXPECT_LT (difference (originalOnly, 0, f.original, 30000, 6000), 1.0e-5) << "the busy source lost only its original";
            // Guards the comparison above against passing on two silent buffers.
            EXPECT_GT (peak (originalOnly, 0, 6000), 0.01);
        }
    }
}

TEST (RenderCore, HostReadersBufferUnlessTheHostRendersOnlyOffline)
{
    CoreFixture f;
    f.addRegion (0.0, 1.0, 0.0);
    struct Case
    {
        Kind kind;
        bool buffered, fed, reader, buffering;
    };
    // The last two columns are the expectations: whether a reader exists and whether it reads
    // ahead. A track fed by the host and a preview need none, even when buffering is asked for.
    const Case cases[] = {
        { Kind::original, false, false, true, false },
        { Kind::original, true, false, true, true },
        { Kind::track, false, false, true, false },
        { Kind::track, true, true, false, false },
        { Kind::preview, true, false, false, false },
    };
    for (const auto& c : cases)
    {
        auto& core = f.makeCore (c.kind, 512, c.buffered, rate, c.fed);
        // Looked up straight after prepare, so it is prepare that must have made the reader.
        const auto* reader = RenderCoreTestAccess::reader (core, f.source);
        const auto label = juce::String ("kind ") + juce::String (static_cast<int> (c.kind)) + (c.buffered ? " buffered" : " plain");
        EXPECT_EQ (reader != nullptr, c.reader) << label;
        if (reader != nullptr)
        {
            EXPECT_EQ (dynamic_cast<const detail::ReadAheadReader*> (reader) != nullptr, c.buffering) << label;
            EXPECT_EQ (dynamic_cast<const ara::ARAAudioSourceReader*> (reader) != nullptr, !c.buffering) << label;
        }
    }
}

TEST (RenderCore, ADroppedHostReaderSilencesItsSourceUntilATrackRebuildMakesANewOne)
{
    CoreFixture f;
    f.addRegion (0.0, 1.0, 0.0);
    // No result is published here, so all that is heard comes through the host reader.
    auto& core = f.makeCore (Kind::track);
    core.rebuildTrackMixers (f.regions);
    EXPECT_GT (peak (f.play (core, 2048, 512), 0, 2048), 0.01);

    auto& lock = f.controller().renderLock();
    // Readers are dropped under the write lock, which keeps a render from using one while it is
    // destroyed.
    lock.enterWrite();
    core.dropReaders (f.source);
    lock.exitWrite();
    EXPECT_EQ (RenderCoreTestAccess::reader (core, f.source), nullptr);
    // The render goes on without the reader and gives silence; it does not make a new one itself.
    EXPECT_EQ (peak (f.play (core, 2048, 512, 2048), 0, 2048), 0.0);

    // The rebuild makes the missing reader again, and the next block carries on from sample 4096.
    core.rebuildTrackMixers (f.regions);
    EXPECT_NE (RenderCoreTestAccess::reader (core, f.source), nullptr);
    EXPECT_LT (difference (f.play (core, 2048, 512, 4096), 0, f.original, 4096, 2048), 1.0e-6);
}

TEST (RenderCore, AMonoHostSourceIsHeardOnBothChannels)
{
    CoreFixture f;
    juce::AudioBuffer<float> mono (1, 4800);
    mono.copyFrom (0, 0, f.original, 0, 0, 4800);
    auto* source = f.host.addAudioSource ("mono", mono, rate);
    // Added to the region list before the core is made, so that prepare also opens a reader for
    // this second source. 0.1 s is its full 4800 samples.
    f.regions.push_back (f.host.addPlaybackRegion (f.host.addAudioModification (source, "mono clip"), f.track, 0.0, 0.1, 0.0));
    auto& core = f.makeCore (Kind::original);
    const auto out = f.play (core, 4800, 512);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (testing::maxDifference (out.getReadPointer (c), mono.getReadPointer (0), 0, 4800), 0.0) << "channel " << c;
}

TEST (RenderCore, ABlockThatFindsTheLockTakenIsCountedAndClearedOrLeftByKind)
{
    CoreFixture f;
    f.addRegion (0.0, 1.0, 0.0);
    juce::AudioBuffer<float> ones (2, 512);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (ones.getWritePointer (c), 1.0f, 512);
    struct Case
    {
        Kind kind;
        float left;
    };
    for (const auto& c : { Case{ Kind::original, 0.0f }, Case{ Kind::track, 0.0f }, Case{ Kind::preview, 1.0f } })
    {
        auto& core = f.makeCore (c.kind);
        auto& lock = f.controller().renderLock();
        // The test thread holds the write lock for the whole render.
        lock.enterWrite();
        juce::AudioBuffer<float> out;
        // Rendered on a thread of its own, so that the lock is truly contended and not entered
        // again by its holder.
        std::thread audio ([&]
                           { out = f.play (core, 512, 512, 0, true, false, &ones); });
        // Joined before the lock is released, so the block cannot come late and find it free.
        audio.join();
        lock.exitWrite();
        EXPECT_EQ (core.statistics()->lockMisses.load(), 1);
        EXPECT_EQ (out.getSample (0, 100), c.left);
        EXPECT_EQ (out.getSample (1, 511), c.left);

        // The editor renderer's own read is held around the core's: the core's attempt nests.
        std::thread nested (
            [&]
            {
                // This thread already holds a read, so the core's own attempt must succeed and the
                // miss count stay at 1.
                ASSERT_TRUE (lock.tryEnterRead());
                f.play (core, 512, 512, 512);
                lock.exitRead();
            });
        nested.join();
        EXPECT_EQ (core.statistics()->lockMisses.load(), 1);
    }
}

TEST (RenderCore, ACallerHoldingTheReadRendersEvenWhileAWriterWaits)
{
    CoreFixture f;
    f.addRegion (0.0, 1.0, 0.0);
    // A preview at -6 dB halves what it renders and leaves a missed block as it was.
    f.controller().setOutputGainDb (-6.0f);
    // The gain was set before this prepare, so the core starts at -6 dB. Had it still been
    // gliding, sample 300 of the 1440-sample ramp would be near 0.9 and fail the last check.
    auto& core = f.makeCore (Kind::preview);
    auto& lock = f.controller().renderLock();
    ASSERT_TRUE (lock.tryEnterRead());
    // A writer that comes now waits for the read above, and refuses every new read meanwhile.
    std::thread writer ([&]
                        {
                            lock.enterWrite();
                            lock.exitWrite(); });
    // Waits until the writer has queued, which shows when a new read is refused. A read that still
    // succeeds is given back at once and the wait goes on.
    rev::testing::pumpUntil ([&]
                             { return !lock.tryEnterRead() || (lock.exitRead(), false); },
                             2000);
    ara::PlayHeadPosition position;
    position.isPlaying = true;
    std::array<float, 2> heard{};
    for (const bool held : { false, true })
    {
        juce::AudioBuffer<float> block (2, 512);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (block.getWritePointer (c), 1.0f, 512);
        // The last argument tells the core that its caller holds the read. Without it the core
        // tries for one, is refused because of the writer, and leaves the block at 1.0.
        core.processBlock (f.regions, block, true, position, held);
        heard[held ? 1 : 0] = block.getSample (0, 300);
    }
    // Must come before the join: the writer waits for this read and would never finish.
    lock.exitRead();
    writer.join();
    EXPECT_EQ (core.statistics()->lockMisses.load(), 1);
    EXPECT_EQ (heard[0], 1.0f);
    EXPECT_NEAR (heard[1], 0.5f, 0.01f);
}

TEST (RenderCore, TheAudioThreadNeverAsksForHeadsAndTailsAndSeesANewTailAfterTheRefresh)
{
    CoreFixture f;
    auto* region = f.addRegion (0.0, 0.25, 0.0);
    f.publishResult ({ { 0.0, 3.0 } });
    auto& core = f.makeCore (Kind::track);
    f.rebuildWithRooms (core);
    // The rebuild on this thread is expected to ask; the total only has to be above zero.
    const auto asked = f.controller().queries.load();
    EXPECT_GT (asked, 0) << "the rebuild asked";

    // Renders from the start on another thread, so any question about heads or tails would land in
    // queriesElsewhere.
    const auto render = [&]
    {
        juce::AudioBuffer<float> out;
        std::thread audio ([&]
                           { out = f.play (core, 24000, 512); });
        audio.join();
        return out;
    };
    // The region ends at sample 12000, and the check leaves one further block of margin.
    EXPECT_EQ (peak (render(), 12000 + 512, 24000), 0.0) << "no tail yet";
    f.controller().tail = 0.25;
    EXPECT_EQ (peak (render(), 12000 + 512, 24000), 0.0) << "not before the refresh";
    // Runs on the test thread: it copies the controller's answers to where the render can read
    // them without asking.
    core.refreshHeadsAndTails();
    EXPECT_DOUBLE_EQ (RenderCoreTestAccess::tailSeconds (core, region), 0.25);
    EXPECT_GT (peak (render(), 12000 + 512, 24000), 1.0e-4) << "the rooms ring into the tail";

    // The rebuild's early stop refreshes too.
    f.controller().tail = 0.0;
    core.rebuildTrackMixers (f.regions);
    EXPECT_EQ (RenderCoreTestAccess::tailSeconds (core, region), 0.0);
    // Covers the three renders above, all made off the message thread.
    EXPECT_EQ (f.controller().queriesElsewhere.load(), 0);
}

TEST (RenderCore, PrepareTwiceAndPrepareAfterReleaseStartWithoutMixers)
{
    CoreFixture f;
    f.addRegion (0.0, 1.0, 0.0);
    f.publishResult ({ { 0.0, 3.0 } });
    auto& core = f.makeCore (Kind::track);
    core.rebuildTrackMixers (f.regions);
    EXPECT_EQ (RenderCoreTestAccess::mixerCount (core), 1u);
    const auto first = f.play (core, 2048, 512);

    // A second prepare drops the mixers even with the same settings, so a rebuild has to follow
    // it.
    core.prepare (f.regions, rate, 512, false);
    EXPECT_EQ (RenderCoreTestAccess::mixerCount (core), 0u);
    core.rebuildTrackMixers (f.regions);
    EXPECT_EQ (RenderCoreTestAccess::mixerCount (core), 1u);

    core.release();
    EXPECT_EQ (RenderCoreTestAccess::mixerCount (core), 0u);
    // After a release the rebuild must do nothing, as there is no rate or block size to build for.
    core.rebuildTrackMixers (f.regions);
    EXPECT_EQ (RenderCoreTestAccess::mixerCount (core), 0u) << "not prepared";
    // Prepared again with a smaller block, which the render below then uses.
    core.prepare (f.regions, rate, 256, false);
    core.rebuildTrackMixers (f.regions);
    EXPECT_EQ (RenderCoreTestAccess::mixerCount (core), 1u);
    EXPECT_GT (peak (f.play (core, 2048, 256), 0, 2048), 0.01);
    EXPECT_GT (peak (first, 0, 2048), 0.01);

    core.dropMixers();
    EXPECT_EQ (RenderCoreTestAccess::mixerCount (core), 0u);
    // The mask covers everything rendered here, yet without a mixer the core falls back to the
    // original instead of going silent.
    EXPECT_LT (difference (f.play (core, 2048, 256), 0, f.original, 0, 2048), 1.0e-6) << "the original alone";
}

TEST (RenderCore, DroppedMixersLetTheSceneTheyFollowGoWhileTheCoreRendersOn)
{
    CoreFixture f;
    f.addRegion (0.0, 1.0, 0.0);
    f.publishResult ({ { 0.0, 3.0 } });
    // Owned by the test and not by the controller, so it can be destroyed while the core lives on.
    auto scene = std::make_unique<Scene>();
    testing::setDefaultRooms (*scene, 60.0f);
    auto& core = f.makeCore (Kind::preview);
    core.rebuildSceneMixers (f.regions, scene.get());
    ASSERT_EQ (RenderCoreTestAccess::mixerCount (core), 1u);
    ASSERT_TRUE (RenderCoreTestAccess::mixer (core, f.regions[0])->waitForRooms (rev::testing::realWorkTimeoutMs));
    // A preview works on its input, so with silence going in, whatever is heard must come from the
    // mixers.
    juce::AudioBuffer<float> silent (2, 4096);
    silent.clear();
    EXPECT_GT (peak (f.play (core, 4096, 512, 0, true, false, &silent), 0, 4096), 0.01);

    // Has to happen before the scene is destroyed, because the mixers follow it by address.
    core.dropMixers();
    EXPECT_EQ (RenderCoreTestAccess::mixerCount (core), 0u);
    scene.reset();
    scene = std::make_unique<Scene>(); // often at the old address: the core must not take it for the old scene
    EXPECT_EQ (peak (f.play (core, 4096, 512, 4096, true, false, &silent), 0, 4096), 0.0);
    core.rebuildSceneMixers (f.regions, scene.get());
    EXPECT_EQ (RenderCoreTestAccess::mixerCount (core), 1u);
    // A null scene leaves nothing to follow, so the mixers go.
    core.rebuildSceneMixers (f.regions, nullptr);
    EXPECT_EQ (RenderCoreTestAccess::mixerCount (core), 0u);
}

TEST (RenderCore, AnOfflineRenderEqualsARealTimeRender)
{
    CoreFixture f;
    f.addRegion (0.0, 1.0, 0.0);
    // Plays the clip from 1 s at song time 1.5 s, so the 2 s rendered below hold two regions with
    // a gap of half a second between them.
    f.addRegion (1.0, 0.5, 1.5);
    // Host readers: a buffering one waited for off line, a plain one in real time.
    auto& buffered = f.makeCore (Kind::original, 512, true);
    auto& plain = f.makeCore (Kind::original, 512, false);
    const auto offline = f.play (buffered, 96000, 512, 0, true, true);
    const auto live = f.play (plain, 96000, 512, 0, true, false);
    // Not one sample may differ, which also means that the offline render waited for its data
    // instead of leaving holes.
    EXPECT_EQ (difference (offline, 0, live, 0, 96000), 0.0);
    EXPECT_EQ (buffered.statistics()->hostReadFailures.load(), 0);
    EXPECT_GT (peak (live, 0, 96000), 0.01);

    // The result's original: the same either way.
    f.publishResult();
    // Neither core was prepared again: both switch from the host's audio to the result as soon as
    // it is published.
    const auto resultOffline = f.play (buffered, 96000, 480, 0, true, true);
    const auto resultLive = f.play (plain, 96000, 480, 0, true, false);
    EXPECT_EQ (difference (resultOffline, 0, resultLive, 0, 96000), 0.0);
    EXPECT_LT (difference (resultLive, 0, live, 0, 96000), 1.0e-6);
}

TEST (RenderCore, ProcessBlockNeverTouchesTheHeapNorTakesALockForAnyKind)
{
    if (!testing::AllocationGuard::isCounting())
        GTEST_SKIP() << "allocations are not counted in this build";
    // Switched on every block below, so the render is measured while rooms change under it.
    const juce::String rooms[] = { "Halls/Church", "Ambience/Spring" };
    for (auto kind : { Kind::original, Kind::preview, Kind::track })
    {
        CoreFixture f;
        f.addRegion (0.0, 1.0, 0.0);
        // This source never gets a result, so its region keeps playing through the host reader.
        auto* other = f.host.addAudioSource ("other", f.original, rate);
        f.regions.push_back (f.host.addPlaybackRegion (f.host.addAudioModification (other, "other clip"), f.track, 0.0, 1.0, 1.0));
        auto& scene = f.controller().trackScene (f.track)->scene;
        // The second region plays from a buffering host reader, the first from its result.
        auto& core = f.makeCore (kind, 512, true);
        f.rebuildWithRooms (core);
        f.publishResult ({ { 0.0, 1.0 } });
        // 700 is more than the prepared 512, so every block also takes the path that splits it.
        juce::AudioBuffer<float> buffer (2, 700);
        std::int64_t touched = 0, locks = 0;
        for (int block = 0; block < 200; ++block)
        {
            // Outside the measured scope, as changing the scene may itself allocate or lock.
            scene.setRoomName (0, rooms[block % 2]);
            buffer.clear();
            ara::PlayHeadPosition position;
            position.timeInSamples = block * 700;
            // 150 blocks of 700 samples pass the end of both regions at 96000; the remaining 50
            // cover a stopped transport.
            position.isPlaying = block < 150;
            {
                // Guard and counter live for this one call, and are read before the scope ends, so
                // nothing else in the loop is counted.
                testing::AllocationGuard guard;
                const testing::LockCounter counter;
                core.processBlock (f.regions, buffer, block % 3 == 0, position);
                touched += guard.allocations() + guard.frees();
                locks += counter.locks() + counter.wakes();
            }
            // Gives background threads time to act on the new room before the next block.
            juce::Thread::sleep (1);
        }
        EXPECT_EQ (touched, 0) << "kind " << static_cast<int> (kind);
        EXPECT_EQ (locks, 0) << "kind " << static_cast<int> (kind);
    }
}

TEST (RenderCore, OneReaderThreadServesEveryCoreAndGoesWithTheLast)
{
    // Something else in the process may already hold the service; the last check is made only if
    // nothing did.
    const bool heldBefore = SharedService<AraReadThread>::holders() > 0;
    {
        // Two handles taken together must lead to one object. Both are released at the end of this
        // scope, before the check that the service is gone.
        const SharedServiceHandle<AraReadThread> first, second;
        EXPECT_EQ (first.get(), second.get());
        EXPECT_EQ (first->getThreadName(), "Corvane ARA reader");
        EXPECT_TRUE (first->isThreadRunning());
    }
    if (!heldBefore)
    {
        EXPECT_FALSE (SharedService<AraReadThread>::exists()) << "gone with the last holder";
    }
}
} // namespace rev
