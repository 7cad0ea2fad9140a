/*
 * Pushes samples through a loaded RealtimeNet and checks what comes out: when hops are released,
 * that an identity model returns its input, that piece size and thread count don't change a bit of
 * the result, and that steady running leaves the heap alone. Input goes in through processHop,
 * waits inside until enough later samples are there, and is fetched with pullOutput. Identity
 * models give an expected output that is simply the input; random models are used where runs are
 * compared with each other or allocations are counted.
 */
#include "live/RealtimeNet.h"
#include "live/tests/LiveTestModels.h"
#include "testing/AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace rev
{
namespace
{
// The engine is seeded afresh on each call, so the same count and seed give the same samples
// again.
std::vector<float> noise (size_t count, unsigned seed)
{
    std::mt19937 engine (seed);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> values (count);
    for (auto& v : values)
        v = uniform (engine);
    return values;
}

// One layer is enough, because the expected output is the input whatever the depth. The other
// values stay at their defaults, which give the 1024-sample hop and the latency of 8192 used
// below.
std::unique_ptr<rvb::ModelFile> identityOfTheDefaultShape()
{
    rvb::LiveModelShape shape;
    shape.layers = 1;
    return testing::liveModel (rvb::makeLiveIdentityModel (shape));
}

/** Everything the network gives back for the input pushed in pieces of `piece` samples. */
std::vector<float> streamed (rvb::RealtimeNet& net, const std::vector<float>& left, const std::vector<float>& right, int piece)
{
    // The room beyond the piece size lets one pull empty the queue after each push. Both inputs
    // must have the same length, as left alone sets the loop.
    std::vector<float> out, l (static_cast<size_t> (piece) + 70000), r (l.size());
    for (size_t at = 0; at < left.size(); at += static_cast<size_t> (piece))
    {
        const int count = static_cast<int> (std::min (left.size() - at, static_cast<size_t> (piece)));
        net.processHop (left.data() + at, right.data() + at, count);
        const int got = net.pullOutput (l.data(), r.data(), static_cast<int> (l.size()));
        for (int i = 0; i < got; ++i)
        {
            // The result is interleaved: left at 2k, right at 2k + 1. Samples still held for
            // look-ahead at the end aren't in it, so it is shorter than the input.
            out.push_back (l[static_cast<size_t> (i)]);
            out.push_back (r[static_cast<size_t> (i)]);
        }
    }
    return out;
}
} // namespace

TEST (RealtimeNetStream, ReleasesOneHopPerFrameOnceTheLookAheadIsThere)
{
    rvb::RealtimeNet net;
    net.load (identityOfTheDefaultShape());
    EXPECT_EQ (net.latency(), 8192);
    const auto input = noise (12288, 1);
    // 7168 is one hop short of the latency, so nothing may come out yet.
    net.processHop (input.data(), nullptr, 7168);
    EXPECT_EQ (net.queuedOutput(), 0);
    // Clears the 7168 samples, so that the next push counts from zero again.
    net.reset();
    net.processHop (input.data(), nullptr, 8192);
    EXPECT_EQ (net.queuedOutput(), 1024);
    // The queue isn't emptied in between, so it grows. 8192 + 1023 samples are one short of the
    // next frame; the single sample after them completes it.
    net.processHop (input.data() + 8192, nullptr, 1023);
    EXPECT_EQ (net.queuedOutput(), 1024);
    net.processHop (input.data() + 9215, nullptr, 1);
    EXPECT_EQ (net.queuedOutput(), 2048);
}

TEST (RealtimeNetStream, TheIdentityModelGivesBackTheInputSampleForSample)
{
    rvb::RealtimeNet net;
    net.load (identityOfTheDefaultShape());
    const auto left = noise (60000, 2), right = noise (60000, 3);
    const auto out = streamed (net, left, right, 1000);
    // Frames complete at 2048 + 1024 f pushed samples; each from frame 6 on releases one hop.
    const size_t frames = (60000 - 2048) / 1024 + 1;
    // 57952 / 1024 rounds down to 56, so there are 57 frames; less the first 6, that is 51 hops or
    // 52224 samples for each channel.
    ASSERT_EQ (out.size(), 2 * (frames - 6) * 1024);
    double worst = 0.0;
    for (size_t k = 0; k < out.size() / 2; ++k)
        worst = std::max ({ worst, std::fabs (out[2 * k] - static_cast<double> (left[k])), std::fabs (out[2 * k + 1] - static_cast<double> (right[k])) });
    EXPECT_LT (worst, 2e-6);

    // Without a right channel both channels carry the left one; the first samples come from
    // frames that mirror the input around position 0.
    net.reset();
    // 9216 = 8192 + 1024 samples release exactly two hops, the 2048 pulled next.
    net.processHop (left.data(), nullptr, 9216);
    std::vector<float> l (2048), r (2048);
    ASSERT_EQ (net.pullOutput (l.data(), r.data(), 2048), 2048);
    for (size_t k = 0; k < 2048; ++k)
    {
        EXPECT_NEAR (l[k], left[k], 2e-6);
        EXPECT_NEAR (r[k], left[k], 2e-6);
    }
}

TEST (RealtimeNetStream, PiecesOfAnySizeGiveTheSameOutputWhateverTheThreads)
{
    auto shape = testing::smallLiveShape();
    const auto parts = rvb::makeLiveRandomModel (shape, 17);
    const auto left = noise (3000, 4), right = noise (3000, 5);
    std::vector<float> reference;
    // Hops are 64 samples, so 63, 64 and 65 fall just before, on and just after a hop's edge.
    for (const int piece : { 3000, 1, 63, 64, 65, 1000 })
        for (const int threads : { 1, 2, 3, 4 })
        {
            rvb::RealtimeNet net;
            net.load (testing::liveModel (parts));
            net.setThreadCount (threads);
            // Counts below 1 must be ignored and leave the earlier setting in force.
            net.setThreadCount (0);
            net.setThreadCount (-2);
            EXPECT_EQ (net.threadCount(), threads);
            net.setStrength (0.4f);
            const auto out = streamed (net, left, right, piece);
            // The first run, all samples at once on one thread, becomes the reference. The
            // comparison is exact, so not even rounding may depend on how the work is split.
            if (reference.empty())
                reference = out;
            EXPECT_EQ (out, reference) << "pieces of " << piece << " with " << threads << " threads";
        }
    // Runs without output would all have compared equal, so emptiness is ruled out here. An
    // infinity also equals itself and shows up only in the loop below.
    ASSERT_FALSE (reference.empty());
    for (const float v : reference)
        ASSERT_TRUE (std::isfinite (v));
}

TEST (RealtimeNetStream, AModelOfOneTapWithoutLookAheadFiltersTheCurrentFrameAlone)
{
    auto shape = testing::smallLiveShape();
    shape.taps = 1;
    shape.lookAhead = 0;
    rvb::RealtimeNet net;
    net.load (testing::liveModel (rvb::makeLiveIdentityModel (shape)));
    // The latency falls from 384 to 256 samples with these two settings.
    EXPECT_EQ (net.latency(), 2 * 64 + 128);
    const auto left = noise (3000, 7), right = noise (3000, 8);
    const auto out = streamed (net, left, right, 100);
    // Without this an empty output would pass the loop unchecked.
    ASSERT_GT (out.size(), 2000u);
    for (size_t k = 0; k < out.size() / 2; ++k)
    {
        ASSERT_NEAR (out[2 * k], left[k], 2e-6) << k;
        ASSERT_NEAR (out[2 * k + 1], right[k], 2e-6) << k;
    }
}

// Lives outside the test because a compiler may leave out an allocation whose result never
// escapes.
std::unique_ptr<std::vector<float>> escaped;

TEST (RealtimeNetStream, HopsInSteadyStateTouchNoHeap)
{
    struct Case
    {
        const char* label;
        int fftSize;
        std::vector<int> bands;
    };
    // The bands must add up to half the FFT size plus one: 129 for 256, and 96 + 144 = 240 for
    // 478.
    const Case cases[] = {
        { "FFT 256", 256, { 16, 16, 32, 32, 33 } },
        { "FFT 478, which pocketfft runs as Bluestein's", 478, { 16, 16, 32, 32, 144 } },
    };
    for (const auto& c : cases)
        for (const int threads : { 1, 3 })
        {
            SCOPED_TRACE (::testing::Message() << c.label << ", " << threads << " threads");
            auto shape = testing::smallLiveShape();
            shape.fftSize = c.fftSize;
            shape.bands = c.bands;
            rvb::RealtimeNet net;
            net.load (testing::liveModel (rvb::makeLiveRandomModel (shape, 9)));
            net.setThreadCount (threads);
            const auto input = noise (64, 10);
            std::vector<float> left (64), right (64);
            // These hops bring the net past its latency and let its buffers reach their working
            // size before counting starts.
            for (int hop = 0; hop < 20; ++hop)
            {
                net.processHop (input.data(), input.data(), 64);
                net.pullOutput (left.data(), right.data(), 64);
            }
            // Past the output queue's compaction, which comes after 32768 samples.
            testing::AllocationGuard guard;
            // 600 hops of 64 are 38400 samples, so the compaction at 32768 falls inside the
            // counted span. Switching the right channel on and off covers both kinds of input.
            for (int hop = 0; hop < 600; ++hop)
            {
                net.processHop (input.data(), hop % 2 == 0 ? input.data() : nullptr, 64);
                ASSERT_EQ (net.pullOutput (left.data(), right.data(), 64), 64);
            }
            // Read while the net and the vectors still exist, so their own release isn't counted.
            EXPECT_EQ (guard.allocations(), 0);
            EXPECT_EQ (guard.frees(), 0);
        }
    // Proves that the zeros above mean something: where counting is active, a real allocation must
    // register.
    testing::AllocationGuard guard;
    escaped = std::make_unique<std::vector<float>> (16);
    if (testing::AllocationGuard::isCounting())
    {
        EXPECT_GE (guard.allocations(), 1) << "the guard must see the heap";
    }
}

TEST (RealtimeNetStream, PullingAcrossTheCompactionKeepsTheOrder)
{
    rvb::RealtimeNet net;
    net.load (identityOfTheDefaultShape());
    const auto input = noise (8192 + 40960, 6);
    net.processHop (input.data(), nullptr, static_cast<int> (input.size()));
    // 49152 samples pushed, less the latency of 8192, plus the first hop of 1024, make 41984.
    ASSERT_EQ (net.queuedOutput(), 41984);
    std::vector<float> out (41984);
    ASSERT_EQ (net.pullOutput (out.data(), nullptr, 32768), 32768);
    // The single sample right after the first 32768 would expose an off-by-one at the point where
    // the queue is compacted.
    ASSERT_EQ (net.pullOutput (out.data() + 32768, nullptr, 1), 1);
    EXPECT_EQ (net.queuedOutput(), 41984 - 32769);
    // Asking for more than is queued gives what is there, here 9215 samples; an empty queue then
    // gives 0.
    ASSERT_EQ (net.pullOutput (out.data() + 32769, nullptr, 100000), 41984 - 32769);
    EXPECT_EQ (net.pullOutput (out.data(), nullptr, 10), 0);
    for (size_t k = 0; k < out.size(); k += 97)
        EXPECT_NEAR (out[k], input[k], 2e-6) << k;
}
} // namespace rev
