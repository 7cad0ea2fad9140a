/*
 * Runs the whole de-reverb with generated models whose network gives back its input, at full or
 * half level, so the expected output can be computed. A test installs a model file, then calls
 * loadModel, prepare and process in that order, often through Driver, which feeds a known signal
 * and keeps what comes back. Of the four outputs the first pair is the delayed input and the
 * second the network's, so comparing the pairs shows what filled them. The model file has one
 * shared path, so a test that needs a model installs its own first.
 */
#include "live/RealtimeDereverb.h"
#include "live/tests/LiveTestModels.h"
#include "native/src/model/ModelContainer.h"
#include "native/src/model/ModelLocation.h"
#include "testing/AllocationGuard.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace rev
{
namespace
{
/** Installs a live model as rt.cvm in the test's machine-wide models folder. */
void installLiveModel (const rvb::ModelParts& parts)
{
    std::filesystem::create_directories (rvb::modelsFolder());
    rvb::writeModelFile (rvb::liveModelPath(), parts);
}

/** The default framing (FFT 4096, hop 1024, look-ahead 4) with one layer: the latency of the
    shipped model at a fraction of its cost. */
rvb::ModelParts identityModel (float gainBias = 30.0f)
{
    rvb::LiveModelShape shape;
    shape.layers = 1;
    // A bias of 30 leaves the level as it is and 0 halves it; the stall and offline tests rely on
    // the half.
    return rvb::makeLiveIdentityModel (shape, gainBias);
}

// Depends on nothing but the channel and the absolute sample index, so a test can compute the
// input at whatever delay it likes without keeping it. The channels carry different tones, 220 and
// 330 Hz, so swapped channels would show.
float testSignal (int channel, std::int64_t k, double rate)
{
    const double t = static_cast<double> (k) / rate;
    return static_cast<float> (0.4 * std::sin (2.0 * M_PI * (channel == 0 ? 220.0 : 330.0) * t) + 0.1 * std::sin (2.0 * M_PI * 1234.5 * t));
}

/** Drives a de-reverb block by block, waiting after each block until the hop thread has taken
    everything queued, as a computer that keeps up would; keeps every output sample. */
struct Driver
{
    RealtimeDereverb& dereverb;
    double rate;
    std::vector<float> out[4];
    std::int64_t position = 0;

    void block (int count, bool nonRealtime = false, bool waitForThread = true)
    {
        std::vector<float> in[2] = { std::vector<float> (static_cast<size_t> (count)), std::vector<float> (static_cast<size_t> (count)) };
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < count; ++i)
                in[c][static_cast<size_t> (i)] = testSignal (c, position + i, rate);
        std::vector<float> result[4];
        // The signal stays within 0.5 of zero, so a sample that process left unwritten stands out
        // as -9.
        for (auto& r : result)
            r.assign (static_cast<size_t> (count), -9.0f);
        dereverb.process (in[0].data(), in[1].data(), count, result[0].data(), result[1].data(), result[2].data(), result[3].data(), nonRealtime);
        for (int c = 0; c < 4; ++c)
            out[c].insert (out[c].end(), result[c].begin(), result[c].end());
        position += count;
        // A generous cap: a thread that never catches up fails the test instead of hanging it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (5);
        // An empty queue isn't enough: the hop thread may have taken the samples and still be
        // computing, or be measuring thread counts. Offline blocks skip the wait because process
        // has done the work by the time it returns.
        while (waitForThread && !nonRealtime && (dereverb.queuedInputSamples() > 0 || dereverb.isNetworkBusy() || dereverb.health().isTuning))
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                ADD_FAILURE() << "the hop thread did not take its input";
                return;
            }
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    }
};

/** The largest difference of output channel c from the input delayed by `latency`, from `from`. */
double worstAgainstDelayedInput (const Driver& d, int c, int latency, std::int64_t from)
{
    double worst = 0.0;
    for (auto k = from; k < static_cast<std::int64_t> (d.out[c].size()); ++k)
    {
        // The first `latency` samples have no input behind them yet and must be silent. c % 2 maps
        // outputs 2 and 3 back to inputs 0 and 1.
        const double wanted = k < latency ? 0.0 : testSignal (c % 2, k - latency, d.rate);
        worst = std::max (worst, std::fabs (d.out[c][static_cast<size_t> (k)] - wanted));
    }
    return worst;
}
} // namespace

TEST (RealtimeDereverb, PassesTheInputThroughUntilAModelIsLoadedAndPrepared)
{
    RealtimeDereverb dereverb;
    EXPECT_EQ (dereverb.positionFor ("xhigh"), 1.0f);
    // Nothing was loaded, so prepare has no network to set up and process must copy the input, bit
    // for bit and without delay, to both output pairs.
    dereverb.prepare (44100.0, 512);
    EXPECT_FALSE (dereverb.isPrepared());
    Driver driver{ dereverb, 44100.0 };
    driver.block (100);
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 100; ++k)
            EXPECT_EQ (driver.out[c][static_cast<size_t> (k)], testSignal (c % 2, k, 44100.0));
}

TEST (RealtimeDereverb, AMissingTruncatedOrDamagedModelFailsWithTheLiveMessage)
{
    std::filesystem::remove (rvb::liveModelPath());
    RealtimeDereverb dereverb;
    auto result = dereverb.loadModel();
    EXPECT_EQ (result.error(), juce::String ("Live couldn't start. (error 602)"));
    EXPECT_EQ (result.errorCode(), ErrorCode::liveStartFailed);
    EXPECT_FALSE (dereverb.isLoaded());

    installLiveModel (identityModel());
    const auto bytes = testing::readFile (rvb::liveModelPath());
    testing::writeFile (rvb::liveModelPath(), bytes.substr (0, bytes.size() / 2));
    EXPECT_FALSE (dereverb.loadModel().wasOk());
    EXPECT_TRUE (dereverb.lastLoadFailure().isNotEmpty());
    auto damaged = bytes;
    // Flips four bits of one byte and keeps the length, so the size of the file can't give the
    // damage away as it could for the truncated one.
    damaged[damaged.size() / 3] = static_cast<char> (damaged[damaged.size() / 3] ^ 0x55);
    testing::writeFile (rvb::liveModelPath(), damaged);
    EXPECT_EQ (dereverb.loadModel().error(), juce::String ("Live couldn't start. (error 602)"));

    // A file the container reads but the network rejects.
    auto shape = testing::smallLiveShape();
    auto parts = rvb::makeLiveIdentityModel (shape);
    // Later metadata lines win, so this one overrides a value of an otherwise valid shape. The
    // container still reads the file, and it is the network that turns it down.
    parts.metadata += "5 0\n";
    installLiveModel (parts);
    EXPECT_FALSE (dereverb.loadModel().wasOk());
    EXPECT_TRUE (dereverb.lastLoadFailure().startsWith ("unsupported realtime model shape in ")) << dereverb.lastLoadFailure();
    dereverb.prepare (44100.0, 512);
    EXPECT_FALSE (dereverb.isPrepared());

    // The same shape without the extra line loads, which ties the refusal above to that line. The
    // model now brings its own xhigh position, 1.5, where a de-reverb without a model answers 1.0.
    shape.xhigh = "1.5";
    installLiveModel (rvb::makeLiveIdentityModel (shape));
    ASSERT_TRUE (dereverb.loadModel().wasOk());
    EXPECT_TRUE (dereverb.hasXHighStrength());
    EXPECT_FLOAT_EQ (dereverb.positionFor ("xhigh"), 1.5f);
    EXPECT_FLOAT_EQ (dereverb.positionFor ("low"), 0.3f);
}

TEST (RealtimeDereverb, TheIdentityModelComesBackAtTheReportedLatencyAtEveryRateAndBlockSize)
{
    installLiveModel (identityModel());
    RealtimeDereverb dereverb;
    ASSERT_TRUE (dereverb.loadModel().wasOk());
    struct Case
    {
        double rate;
        int maximumBlock, latency;
        double tolerance;
    };
    // At 44100 Hz the latency is 9216 samples, plus the maximum block, plus 2048: a block of 512
    // gives 11776. At 96000 Hz the 9216 becomes 20063 (9216 * 96000 / 44100 = 20062.04, rounded
    // up) and 318 more are added. The rates that need resampling get the wider tolerance.
    const Case cases[] = { { 44100.0, 512, 11776, 2e-5 }, { 44100.0, 4096, 9216 + 4096 + 2048, 2e-5 }, { 48000.0, 512, 12801, 1.5e-2 }, { 96000.0, 1024, 20063 + 1024 + 2048 + 318, 1.5e-2 } };
    for (const auto& c : cases)
    {
        // Preparing twice must start the exchange afresh.
        dereverb.prepare (c.rate, c.maximumBlock);
        dereverb.prepare (c.rate, c.maximumBlock);
        ASSERT_TRUE (dereverb.isPrepared());
        EXPECT_EQ (dereverb.latencySamples(), c.latency) << c.rate;
        Driver driver{ dereverb, c.rate };
        // Mixes empty, single-sample, odd and full-size blocks, because the latency must not
        // depend on how the host cuts up the audio.
        const int blocks[] = { 64, 1, 0, 333, c.maximumBlock, 17 };
        for (int i = 0; driver.position < c.latency + 30000; ++i)
            driver.block (std::min (blocks[i % 6], c.maximumBlock));
        EXPECT_EQ (dereverb.health().shortBlocks, 0) << c.rate;
        EXPECT_FALSE (dereverb.isOverloaded());
        // Resampled, the two windowed-sinc converters leave a fraction of a sample that the whole
        // latency can't state: the reported one must still be the best whole-sample alignment.
        for (int channel = 0; channel < 4; ++channel)
        {
            const double atLatency = worstAgainstDelayedInput (driver, channel, c.latency, 0);
            EXPECT_LT (atLatency, c.tolerance) << c.rate << " channel " << channel;
            for (const int shift : { -1, 1 })
                EXPECT_LT (atLatency, worstAgainstDelayedInput (driver, channel, c.latency + shift, 0)) << c.rate << " shift " << shift;
        }
        // Both pairs come through the same resampling, so they must agree closely even at the
        // rates where the comparison with the computed input has to be loose.
        for (size_t k = 0; k < driver.out[0].size(); ++k)
            ASSERT_NEAR (driver.out[2][k], driver.out[0][k], 2e-5) << "the network's output against the delayed input at " << k;
    }
}

TEST (RealtimeDereverb, AStallShorterThanTheLimitRecoversAtEveryRateAndALongerOneOverloads)
{
    // Half gain tells the network's output (half the delayed input) from the stand-in (all of it).
    installLiveModel (identityModel (0.0f));
    RealtimeDereverb dereverb;
    ASSERT_TRUE (dereverb.loadModel().wasOk());
    struct Case
    {
        double rate, stallSeconds;
        double tolerance; // of the delayed input after resampling
    };
    // The limit is four seconds: the stall of 4.5 s must overload, while those of 1 and 3 s must
    // not.
    const Case cases[] = { { 44100.0, 1.0, 2e-5 }, { 44100.0, 4.5, 2e-5 }, { 96000.0, 3.0, 1.5e-2 }, { 192000.0, 3.0, 1.5e-2 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.rate << " Hz, a stall of " << c.stallSeconds << " s");
        dereverb.prepare (c.rate, 512);
        const auto latency = dereverb.latencySamples();
        Driver driver{ dereverb, c.rate };
        // Past the second of clean output that ends the settling after a measuring run.
        while (driver.position < static_cast<std::int64_t> (1.4 * c.rate) || dereverb.health().isSettling)
            driver.block (512);
        dereverb.setHopThreadPausedForTesting (true);
        const auto stallEnd = driver.position + static_cast<std::int64_t> (c.stallSeconds * c.rate);
        // Doesn't wait for the hop thread: while it is paused its queue can't drain, and the first
        // block would sit out the five-minute cap.
        while (driver.position < stallEnd)
            driver.block (512, false, false);
        EXPECT_GT (dereverb.health().shortBlocks, 0);
        EXPECT_EQ (dereverb.isOverloaded(), c.stallSeconds > 4.0);
        const auto stalled = static_cast<size_t> (driver.position - 1);
        EXPECT_EQ (driver.out[2][stalled], testSignal (0, driver.position - 1 - latency, c.rate)) << "the stand-in";
        dereverb.setHopThreadPausedForTesting (false);
        // Counted from here, so that short blocks of the stall itself are left out. Catching up
        // may cost two more at most.
        const auto shortBefore = dereverb.health().shortBlocks;
        while (driver.position < stallEnd + 40000)
            driver.block (512);
        const auto last = static_cast<size_t> (driver.position - 1);
        EXPECT_NEAR (driver.out[2][last], 0.5 * driver.out[0][last], 2e-5) << "the network again";
        EXPECT_NEAR (driver.out[0][last], testSignal (0, driver.position - 1 - latency, c.rate), c.tolerance);
        EXPECT_LE (dereverb.health().shortBlocks - shortBefore, 2);
    }
}

TEST (RealtimeDereverb, AtHighRatesAStallOverloadsOnlyPastTheDebtLimit)
{
    installLiveModel (identityModel());
    RealtimeDereverb dereverb;
    ASSERT_TRUE (dereverb.loadModel().wasOk());
    dereverb.prepare (96000.0, 512);
    Driver driver{ dereverb, 96000.0 };
    while (driver.position < 30000)
        driver.block (512);
    dereverb.setHopThreadPausedForTesting (true);
    // Gives up five seconds after the pause, so a de-reverb that never overloads fails the check
    // below instead of looping for good.
    while (!dereverb.isOverloaded() && driver.position < 30000 + 5 * 96000)
        driver.block (512, false, false);
    EXPECT_TRUE (dereverb.isOverloaded());
    // The output that ran ahead (at most the pre-fill) goes first, then four seconds of debt.
    EXPECT_GT (driver.position - 30000, 4 * 96000);
    EXPECT_LT (driver.position - 30000, 4 * 96000 + dereverb.latencySamples());
    dereverb.setHopThreadPausedForTesting (false);
    // Preparing again is what clears the overload; letting the hop thread run on is not what this
    // checks.
    dereverb.prepare (96000.0, 512);
    EXPECT_FALSE (dereverb.isOverloaded());
}

TEST (RealtimeDereverb, OfflineBlocksRunTheNetworkOnTheCallingThread)
{
    installLiveModel (identityModel (0.0f));
    RealtimeDereverb dereverb;
    ASSERT_TRUE (dereverb.loadModel().wasOk());
    dereverb.prepare (48000.0, 1000);
    Driver driver{ dereverb, 48000.0 };
    while (driver.position < 60000)
        driver.block (1000, true);
    const int latency = dereverb.latencySamples();
    // The calling thread runs the network before process returns, so no block can come up short,
    // however fast the blocks follow each other.
    EXPECT_EQ (dereverb.health().shortBlocks, 0);
    for (auto k = static_cast<size_t> (latency + 200); k < driver.out[0].size(); k += 7)
        ASSERT_NEAR (driver.out[2][k], 0.5f * driver.out[0][k], 2e-5) << k;
}

TEST (RealtimeDereverb, TheNetworkPassesTouchNoHeapInSteadyState)
{
    // Offline blocks run the hop thread's passes on the calling thread, where the guard counts.
    installLiveModel (identityModel());
    RealtimeDereverb dereverb;
    ASSERT_TRUE (dereverb.loadModel().wasOk());
    for (const double rate : { 44100.0, 96000.0 })
    {
        dereverb.prepare (rate, 1000);
        std::vector<float> in (1000, 0.25f), out[4];
        for (auto& o : out)
            o.resize (1000);
        // The guard comes after this warm-up, so that buffers which grow to their working size in
        // the first blocks don't count.
        for (int i = 0; i < 100; ++i)
            dereverb.process (in.data(), in.data(), 1000, out[0].data(), out[1].data(), out[2].data(), out[3].data(), true);
        // Past the compaction of the input history, which comes after 65536 samples.
        testing::AllocationGuard guard;
        for (int i = 0; i < 150; ++i)
            dereverb.process (in.data(), in.data(), 1000, out[0].data(), out[1].data(), out[2].data(), out[3].data(), true);
        EXPECT_EQ (guard.allocations(), 0) << rate;
        EXPECT_EQ (guard.frees(), 0) << rate;
    }
}

TEST (RealtimeDereverb, TheAudioThreadAllocatesNothing)
{
    installLiveModel (identityModel());
    RealtimeDereverb dereverb;
    ASSERT_TRUE (dereverb.loadModel().wasOk());
    dereverb.prepare (48000.0, 512);
    std::vector<float> in (512, 0.25f), out[4];
    for (auto& o : out)
        o.resize (512);
    // Made before the guard starts, because building a juce::String from text allocates.
    const juce::String high ("high");
    testing::AllocationGuard guard;
    for (int i = 0; i < 400; ++i)
    {
        dereverb.setRequestedPosition (dereverb.positionFor (high));
        // The lengths run from 1 to 512 and never pass the prepared maximum: i = 0 gives 1, i = 1
        // gives 38, i = 14 gives 7. As 37 and 512 share no factor, the 400 blocks all differ in
        // length. The guard counts on the calling thread, so the hop thread's own work is not part
        // of this check.
        dereverb.process (in.data(), in.data(), 1 + (i * 37) % 512, out[0].data(), out[1].data(), out[2].data(), out[3].data(), false);
    }
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.frees(), 0);
}
} // namespace rev
