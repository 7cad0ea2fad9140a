/*
 * Drives WindowBatcher against a fake network and checks levels, skipped windows, delivery order,
 * refused window lengths and failures. Most tests build a Windows set and pass it through run,
 * which feeds the batcher from one callback and records deliveries from the other in a Delivered.
 * The fake's counters and recorded features then show what reached the network. A batcher works on
 * the network object it was given, so the network is declared first and outlives it.
 */
#include "native/src/stft/WindowBatcher.h"

#include "native/src/device/DeviceFailure.h"
#include "native/src/tests/FakeWindowNetwork.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace rvb
{
namespace
{
using testing::FakeWindowNetwork;

/** A mixture of sines well above the lowest bins, so that zeroing bin 0 takes nothing away. */
std::vector<float> tones (size_t count, double amplitude, double phase = 0.0)
{
    std::vector<float> x (count);
    for (size_t i = 0; i < count; ++i)
    {
        const double t = static_cast<double> (i) / 44100.0;
        // The sines peak at 0.6 and 0.3, so samples stay within 0.9 times the amplitude. The phase
        // shifts only the 440 Hz part.
        x[i] = static_cast<float> (amplitude * (0.6 * std::sin (2.0 * std::numbers::pi * 440.0 * t + phase) + 0.3 * std::sin (2.0 * std::numbers::pi * 3150.0 * t)));
    }
    return x;
}

// One input set: left[i] and right[i] are the two channels of window i.
struct Windows
{
    std::vector<std::vector<float>> left, right;
};

Windows toneWindows (int count, int32_t chunk, double amplitude)
{
    Windows w;
    for (int i = 0; i < count; ++i)
    {
        w.left.push_back (tones (static_cast<size_t> (chunk), amplitude, i));
        w.right.push_back (tones (static_cast<size_t> (chunk), 0.5 * amplitude, i + 1.0));
    }
    return w;
}

// What a run handed over. Entry k of outputs belongs to window order[k], so indexing outputs by
// window number is valid only when delivery was in order.
struct Delivered
{
    std::vector<int64_t> order;
    std::vector<std::vector<std::vector<float>>> outputs; // window, estimator, 2 * chunk
};

Delivered run (WindowBatcher& batcher, const Windows& windows)
{
    Delivered d;
    const auto c = static_cast<size_t> (batcher.chunk());
    batcher.runBatches (
        static_cast<int64_t> (windows.left.size()),
        [&] (int64_t i, float* left, float* right)
        {
            std::copy_n (windows.left[static_cast<size_t> (i)].data(), c, left);
            std::copy_n (windows.right[static_cast<size_t> (i)].data(), c, right);
        },
        [&] (int64_t i, const std::vector<std::vector<float>>& outputs)
        {
            d.order.push_back (i);
            d.outputs.push_back (outputs);
        });
    return d;
}

// count is the end index and not a number of samples: with from 1536 and count 4608 the samples
// 1536 to 4607 are compared. The scale applies to a only, and an empty range gives 0.
float largestDifference (const std::vector<float>& a, const float* b, size_t count, float scale = 1.0f, size_t from = 0)
{
    float worst = 0.0f;
    for (size_t t = from; t < count; ++t)
        worst = std::max (worst, std::abs (a[t] * scale - b[t]));
    return worst;
}

TEST (WindowBatcher, MasksOfOneGiveEachWindowBackAndEstimatorGainsScaleIt)
{
    const int32_t chunk = 6144;
    {
        FakeWindowNetwork network (chunk, 2, 3, false);
        WindowBatcher batcher (network);
        const auto windows = toneWindows (3, chunk, 0.8);
        const auto d = run (batcher, windows);
        ASSERT_EQ (d.order, (std::vector<int64_t>{ 0, 1, 2 }));
        // Away from the edges, where the reflected padding gives the zeroed bin 0 some content.
        for (size_t w = 0; w < 3; ++w)
            for (size_t e = 0; e < 3; ++e)
            {
                const auto& out = d.outputs[w][e];
                ASSERT_EQ (out.size(), 2u * chunk);
                const auto gain = static_cast<float> (e + 1);
                EXPECT_LT (largestDifference (windows.left[w], out.data(), chunk - 1536, gain, 1536), 2.0e-4f * gain) << "window " << w << " estimator " << e;
                EXPECT_LT (largestDifference (windows.right[w], out.data() + chunk, chunk - 1536, gain, 1536), 2.0e-4f * gain) << "window " << w << " estimator " << e;
            }
        EXPECT_EQ (network.launches, 2); // two batches of at most two windows
    }
}

TEST (WindowBatcher, LevelNormalisationMakesTheOutputFollowTheWindowsLevel)
{
    const int32_t chunk = 2048;
    FakeWindowNetwork network (chunk);
    // Masks that depend on the features: only the normalised features may reach the network.
    network.rule = [] (int32_t, int32_t value, float feature)
    { return value % 2 == 0 ? 1.0f + 0.3f * std::tanh (feature) : 0.2f * std::tanh (feature); };
    WindowBatcher batcher (network);
    // Noise gives every band a level well above the float rounding of the quiet copy (seed 3).
    Windows loud;
    std::mt19937 random (3);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    for (auto* channel : { &loud.left, &loud.right })
    {
        channel->emplace_back (chunk);
        for (auto& v : channel->back())
            v = uniform (random);
    }
    auto quiet = loud;
    // At 0.001 of the loud level the copy is still above the 0.0001 below which de-reverb windows
    // are skipped, so it does reach the network.
    for (auto* channel : { &quiet.left[0], &quiet.right[0] })
        for (auto& v : *channel)
            v *= 0.001f;
    const auto a = run (batcher, loud);
    // Copied out before the second run, because the loop below compares it with what the network
    // holds after that run.
    const auto featuresLoud = network.computed;
    const auto b = run (batcher, quiet);
    for (size_t i = 0; i < featuresLoud[0].size(); ++i)
        ASSERT_NEAR (featuresLoud[0][i], network.computed[0][i], 1.0e-4f) << "value " << i;
    float peak = 0.0f;
    for (const float v : a.outputs[0][0])
        peak = std::max (peak, std::abs (v));
    // The loud output times 0.001 must match the quiet one over both channels, within a
    // ten-thousandth of that scaled peak.
    EXPECT_LT (largestDifference (a.outputs[0][0], b.outputs[0][0].data(), 2 * chunk, 0.001f), 1.0e-4f * peak * 0.001f);
}

TEST (WindowBatcher, QuietDereverbWindowsPassThroughUncomputedAndSeparationNeverSkips)
{
    const int32_t chunk = 2048;
    struct Case
    {
        bool dereverb;
        float peak;
        bool silent;
    };
    // The limit is strict and applies to de-reverb alone: a peak of 0.0000999 is skipped, exactly
    // 0.0001 is computed, and a separation window is computed even when it is pure zeros.
    for (const auto& c : { Case{ true, 0.0000999f, true }, Case{ true, 0.0001f, false }, Case{ false, 0.0f, false }, Case{ false, 0.0000999f, false } })
    {
        SCOPED_TRACE (std::string (c.dereverb ? "de-reverb" : "separation") + " peak " + std::to_string (c.peak));
        FakeWindowNetwork network (chunk, 1, 2, c.dereverb);
        WindowBatcher batcher (network);
        Windows w;
        w.left.push_back (std::vector<float> (chunk, 0.0f));
        w.right.push_back (std::vector<float> (chunk, 0.0f));
        for (size_t i = 0; i < static_cast<size_t> (chunk); ++i)
            w.left[0][i] = c.peak * static_cast<float> (std::sin (0.05 * static_cast<double> (i)));
        // The sine need not hit its maximum on a sample, so each channel gets one sample of
        // exactly the peak size. Without it the window's peak could fall below 0.0001 and the
        // second case would turn silent.
        w.left[0][100] = c.peak;
        w.right[0][7] = -c.peak;
        const auto d = run (batcher, w);
        ASSERT_EQ (d.order.size(), 1u);
        EXPECT_EQ (batcher.silentWindows(), c.silent ? 1 : 0);
        EXPECT_EQ (network.launches, c.silent ? 0 : 1);
        if (c.silent)
        {
            // A skipped window comes back unchanged in the first output, left channel then right,
            // and the second output is zero.
            EXPECT_TRUE (std::equal (w.left[0].begin(), w.left[0].end(), d.outputs[0][0].begin()));
            EXPECT_TRUE (std::equal (w.right[0].begin(), w.right[0].end(), d.outputs[0][0].begin() + chunk));
            for (const float v : d.outputs[0][1])
                ASSERT_EQ (v, 0.0f);
        }
    }
}

TEST (WindowBatcher, WindowsAreDeliveredInOrderEvenWhenSilentOnesFinishEarly)
{
    const int32_t chunk = 4096;
    FakeWindowNetwork network (chunk, 2, 1, true);
    WindowBatcher batcher (network);
    auto windows = toneWindows (5, chunk, 0.5);
    // Both channels of window 1 stay below the limit, the right one at 0.00005 and not zero so
    // that the delivered window can be told from a cleared buffer.
    std::fill (windows.left[1].begin(), windows.left[1].end(), 0.0f);
    std::fill (windows.right[1].begin(), windows.right[1].end(), 0.00005f);
    const auto d = run (batcher, windows);
    EXPECT_EQ (d.order, (std::vector<int64_t>{ 0, 1, 2, 3, 4 }));
    EXPECT_EQ (batcher.silentWindows(), 1);
    EXPECT_EQ (network.launches, 2); // windows 0 and 2, then 3 and 4
    EXPECT_EQ (d.outputs[1][0][chunk + 5], 0.00005f);
    EXPECT_LT (largestDifference (windows.left[4], d.outputs[4][0].data(), chunk - 1536, 1.0f, 1536), 2.0e-4f);
}

TEST (WindowBatcher, AWindowLengthOf1024FailsWithR625AtTheFirstWindow)
{
    FakeWindowNetwork network (1024);
    WindowBatcher batcher (network);
    try
    {
        run (batcher, toneWindows (2, 1024, 0.5));
        FAIL() << "a window of 1024 samples ran";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "R625");
    }
    // The length is refused before a batch reaches the network.
    EXPECT_EQ (network.launches, 0);

    FakeWindowNetwork longer (1536);
    WindowBatcher works (longer);
    EXPECT_EQ (run (works, toneWindows (2, 1536, 0.5)).order.size(), 2u);
}

TEST (WindowBatcher, ARefusedStartFailsWithTheGpuStoppedAsADeviceFailureOnAGpu)
{
    const int32_t chunk = 2048;
    for (const bool gpu : { true, false })
    {
        FakeWindowNetwork network (chunk);
        network.refuseStart = true;
        network.gpu = gpu;
        WindowBatcher batcher (network);
        try
        {
            run (batcher, toneWindows (2, chunk, 0.5));
            FAIL() << "a refused start went unnoticed";
        }
        catch (const DeviceFailure& e)
        {
            // This handler has to stand before the one for std::runtime_error, which would
            // otherwise take the exception too if DeviceFailure derives from it. Without a GPU the
            // same message must arrive as something other than a DeviceFailure.
            EXPECT_TRUE (gpu);
            EXPECT_STREQ (e.what(), "the GPU stopped");
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_FALSE (gpu);
            EXPECT_STREQ (e.what(), "the GPU stopped");
        }
        // Even after a refused start the batcher has to wait for the network at least once before
        // the failure leaves runBatches.
        EXPECT_GE (network.synchronizes, 1);
    }
}

TEST (WindowBatcher, ACallbackFailureWaitsForTheRunningComputationAndStopsDelivery)
{
    const int32_t chunk = 2048;
    FakeWindowNetwork network (chunk);
    WindowBatcher batcher (network);
    const auto windows = toneWindows (4, chunk, 0.5);
    std::vector<int64_t> delivered;
    try
    {
        batcher.runBatches (
            4,
            [&] (int64_t i, float* left, float* right)
            {
                std::copy_n (windows.left[static_cast<size_t> (i)].data(), chunk, left);
                std::copy_n (windows.right[static_cast<size_t> (i)].data(), chunk, right);
            },
            [&] (int64_t i, const std::vector<std::vector<float>>&)
            {
                // Recorded before the throw, so a second delivery after the failure would show up
                // as an extra entry.
                delivered.push_back (i);
                throw std::runtime_error ("cancelled");
            });
        FAIL() << "the failure did not pass";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "cancelled");
    }
    EXPECT_EQ (delivered, (std::vector<int64_t>{ 0 }));
    EXPECT_FALSE (network.computing); // window 1 was computing; the loop waited for it
}
} // namespace
} // namespace rvb
