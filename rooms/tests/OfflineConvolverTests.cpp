/*
 * Holds the offline convolver to the exact linear convolution, first one instance alone under many
 * room lengths and call sizes, then several run through processTogether against twins run singly.
 * A room is set with setIr, and process then overwrites its two buffers in place, so each test
 * keeps a copy of the input or refills the buffer before using it again. The convolver carries its
 * input from call to call, which is why splitting a signal differently must not change the output
 * and why reset has to be tested for leftovers.
 */
#include "rooms/LinearConvolution.h"
#include "rooms/OfflineConvolver.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace rev
{
namespace
{
std::vector<float> seededNoise (int length, unsigned seed, double decaySamples)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> gauss (0.0f, 0.3f);
    std::vector<float> v (static_cast<size_t> (length));
    // A decaySamples of 0 or less leaves the noise level. Otherwise the gain falls to about 0.37
    // after decaySamples samples; with a quarter of the room's length, as used below, it ends near
    // 0.018.
    for (int i = 0; i < length; ++i)
        v[static_cast<size_t> (i)] = gauss (rng) * (decaySamples > 0.0 ? static_cast<float> (std::exp (-i / decaySamples)) : 1.0f);
    return v;
}

struct ChunkCase
{
    const char* label;
    int roomLength;
    int signalLength;
    std::vector<int> chunks; // repeated until the signal ends
};
} // namespace

// Each channel must equal the direct convolution with the room's channel (a mono room feeding
// both), whatever the calls' sizes: whole partitions, calls that end inside one, single samples,
// a room shorter than a partition and one longer than the signal.
TEST (OfflineConvolver, EqualsTheLinearConvolutionForAnyCallSizes)
{
    constexpr int p = OfflineConvolver::partitionSize;
    // Lengths are given in partitions so that the edges stay put if the size changes: 3 * p - 17
    // leaves the last partition partly filled, 2 * p + 1 puts a single sample into a third, and 5
    // * p against p / 2 ends the signal long before the room.
    const std::vector<ChunkCase> cases{
        { "whole partitions, 3-partition room", 3 * p - 17, 8 * p, { p } },
        { "calls of 8192, room of 2.5 partitions", 5 * p / 2, 6 * p + 100, { 2 * p } },
        { "odd calls across partition ends", 2 * p + 1, 4 * p, { 333, 1000, 4095, 1 } },
        { "room shorter than a partition", 300, 3 * p, { 256 } },
        { "room longer than the signal", 5 * p, p / 2, { 77 } },
        { "single samples", 700, 1500, { 1 } },
    };
    for (const bool mono : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.label) + (mono ? ", mono room" : ", stereo room"));
            juce::AudioBuffer<float> room (mono ? 1 : 2, c.roomLength);
            for (int ch = 0; ch < room.getNumChannels(); ++ch)
            {
                const auto h = seededNoise (c.roomLength, 7u + static_cast<unsigned> (ch), c.roomLength / 4.0);
                std::copy (h.begin(), h.end(), room.getWritePointer (ch));
            }
            // The two channels get different noise, so mixing them up would fail even with the
            // mono room, where both use the same response.
            std::array<std::vector<float>, 2> x{ seededNoise (c.signalLength, 1u, 0.0), seededNoise (c.signalLength, 2u, 0.0) };
            auto y = x;

            OfflineConvolver convolver;
            convolver.setIr (room);
            for (int done = 0, k = 0; done < c.signalLength; ++k)
            {
                // k counts calls and picks the next size in turn, while done counts samples; the
                // last call is cut to what is left, so the total is exactly signalLength.
                const int n = std::min (c.chunks[static_cast<size_t> (k) % c.chunks.size()], c.signalLength - done);
                convolver.process (y[0].data() + done, y[1].data() + done, n);
                done += n;
            }

            for (int ch = 0; ch < 2; ++ch)
            {
                // For a mono room the index is held at 0, so the right channel is checked against
                // the one response there is.
                const float* h = room.getReadPointer (std::min (ch, room.getNumChannels() - 1));
                const std::vector<double> hd (h, h + c.roomLength), xd (x[static_cast<size_t> (ch)].begin(), x[static_cast<size_t> (ch)].end());
                // Cut to the signal's length, because the convolver returns as many samples as it
                // is given; what would ring on afterwards is not compared.
                const auto expected = linearConvolution (xd, hd, static_cast<size_t> (c.signalLength));
                double peak = 0.0, worst = 0.0;
                for (int i = 0; i < c.signalLength; ++i)
                {
                    peak = std::max (peak, std::abs (expected[static_cast<size_t> (i)]));
                    worst = std::max (worst, std::abs (expected[static_cast<size_t> (i)] - y[static_cast<size_t> (ch)][static_cast<size_t> (i)]));
                }
                // The bound is relative to the loudest expected sample, so one limit suits rooms
                // of very different energy.
                EXPECT_LT (worst, 1.0e-5 * peak) << "channel " << ch;
            }
        }
}

// Convolvers that share their transforms, one without a room between them and one a few samples
// further on in its partition, give what each gives alone.
TEST (OfflineConvolver, ConvolversProcessedTogetherGiveWhatEachGivesAlone)
{
    constexpr int count = 4, length = 3 * OfflineConvolver::partitionSize + 500;
    std::array<OfflineConvolver, count> together, alone;
    std::array<std::array<std::vector<float>, 2>, count> x, y;
    for (int k = 0; k < count; ++k)
    {
        const auto at = static_cast<size_t> (k);
        // The rooms have 3000, 10000, 17000 and 24000 samples, so the convolvers that share a call
        // need different numbers of partitions.
        juce::AudioBuffer<float> room (2, 3000 + 7000 * k);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto h = seededNoise (room.getNumSamples(), 40u + static_cast<unsigned> (2 * k + ch), 2000.0);
            std::copy (h.begin(), h.end(), room.getWritePointer (ch));
        }
        // The second convolver is left without a room in both sets, so a gap in the middle of the
        // group must neither disturb its neighbours nor sound itself.
        if (k != 1)
        {
            together[at].setIr (room);
            alone[at].setIr (room);
        }
        for (int ch = 0; ch < 2; ++ch)
            x[at][static_cast<size_t> (ch)] = seededNoise (length, 60u + static_cast<unsigned> (2 * k + ch), 0.0);
        // Copied before the head start below, since process works in place and both sets must
        // begin from the same input.
        y[at] = x[at];
        // Feeding 100 samples ahead puts the last pair at another place in its partition than the
        // rest when the shared calls begin.
        if (k == 3)
        {
            together[at].process (y[at][0].data(), y[at][1].data(), 100);
            alone[at].process (x[at][0].data(), x[at][1].data(), 100);
        }
    }
    // Matches the head start above: the last convolver's shared calls must begin at sample 100,
    // where its own call stopped.
    const int offset[count] = { 0, 0, 0, 100 };
    for (int done = 0; done < length - 100;)
    {
        const int n = std::min (5000, length - 100 - done);
        OfflineConvolver* convolvers[count];
        float *lefts[count], *rights[count];
        for (int k = 0; k < count; ++k)
        {
            const auto at = static_cast<size_t> (k);
            convolvers[k] = &together[at];
            lefts[k] = y[at][0].data() + offset[k] + done;
            rights[k] = y[at][1].data() + offset[k] + done;
            // Run in place on x, which thereby turns from input into the expected output that y is
            // compared with at the end.
            alone[at].process (x[at][0].data() + offset[k] + done, x[at][1].data() + offset[k] + done, n);
        }
        OfflineConvolver::processTogether (convolvers, lefts, rights, count, n);
        done += n;
    }
    // The shared calls cover length - 100 samples, so the first three convolvers have not
    // processed their last 100; the comparison stops before them.
    for (size_t k = 0; k < count; ++k)
        for (size_t ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length - 100; ++i)
                ASSERT_NEAR (y[k][ch][static_cast<size_t> (i)], x[k][ch][static_cast<size_t> (i)], 1.0e-5f)
                    << "convolver " << k << " channel " << ch << " sample " << i;
}

TEST (OfflineConvolver, ForgetsItsInputOnResetAndIsSilentWithoutARoom)
{
    juce::AudioBuffer<float> room (2, 5000);
    room.clear();
    // A single 1 at the last place of a 5000-sample room returns the input 4999 samples later, so
    // what is still stored at a reset is easy to spot.
    room.setSample (0, 4999, 1.0f);
    room.setSample (1, 4999, 1.0f);
    OfflineConvolver convolver;
    convolver.setIr (room);
    std::vector<float> l (3000, 1.0f), r (3000, 1.0f);
    convolver.process (l.data(), r.data(), 3000);
    convolver.reset();
    std::vector<float> zl (6000, 0.0f), zr (6000, 0.0f);
    // Without the reset the 3000 ones would come out at samples 1999 to 4998 of this call, so 6000
    // zeros are long enough to catch them.
    convolver.process (zl.data(), zr.data(), 6000);
    for (size_t i = 0; i < zl.size(); ++i)
        ASSERT_LT (std::abs (zl[i]) + std::abs (zr[i]), 1.0e-6f) << "sample " << i << " rings from before the reset";

    convolver.clear();
    EXPECT_FALSE (convolver.hasIr());
    // Filled again because the earlier call overwrote the buffer; with ones going in, a call that
    // left the buffer alone would fail the check.
    std::fill (l.begin(), l.end(), 1.0f);
    convolver.process (l.data(), r.data(), 3000);
    EXPECT_EQ (*std::max_element (l.begin(), l.end()), 0.0f);
}
} // namespace rev
