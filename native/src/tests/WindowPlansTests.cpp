/*
 * Tests how a signal is cut into windows, run through a WindowProcessor and joined again, for
 * three kinds of plan: fixed overlap, joined cross-fades and planned units that cover only chosen
 * pieces. Most tests use IdentityProcessor, whose output e is the input times e + 1, so the joined
 * result must be the signal times a known gain and a deviation points to the windowing. Its
 * recorded inputs show what the plan fed in. The last test swaps in WindowBatcher over a fake
 * network, so that the path through the STFT is checked too.
 */
#include "native/src/stft/WindowPlans.h"

#include "native/src/stft/WindowBatcher.h"
#include "native/src/tests/FakeWindowNetwork.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace rvb
{
namespace
{
/** Window outputs without a network: estimator e gives its input times e + 1. Keeps every
    window's input for inspection. */
class IdentityProcessor : public WindowProcessor
{
public:
    IdentityProcessor (int32_t chunkSamples, int32_t outputs)
        : chunkLength (chunkSamples)
        , estimatorCount (outputs)
    {
    }

    int32_t chunk() const override { return chunkLength; }
    int32_t estimators() const override { return estimatorCount; }

    // Runs the windows one at a time in index order. inputs is cleared first and so describes the
    // latest run alone; each window is recorded before accumulate is called, so it is still there
    // when accumulate throws, which the cancellation test counts on.
    void runBatches (int64_t count, const Fill& fill, const Accumulate& accumulate) override
    {
        const auto c = static_cast<size_t> (chunkLength);
        inputs.clear();
        for (int64_t i = 0; i < count; ++i)
        {
            std::vector<float> window (2 * c);
            fill (i, window.data(), window.data() + c);
            inputs.push_back (window);
            std::vector<std::vector<float>> outputs;
            for (int32_t e = 0; e < estimatorCount; ++e)
            {
                outputs.push_back (window);
                for (auto& v : outputs.back())
                    v *= static_cast<float> (e + 1);
            }
            accumulate (i, outputs);
        }
    }

    std::vector<std::vector<float>> inputs;

private:
    int32_t chunkLength, estimatorCount;
};

// Uniform noise between -0.5 and 0.5, repeatable by its seed. Unlike a tone it has no short
// period, so a window put back at a wrong offset does not match.
Stereo noise (size_t frames, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    Stereo s (frames);
    for (size_t i = 0; i < frames; ++i)
    {
        s.left[i] = uniform (random);
        s.right[i] = uniform (random);
    }
    return s;
}

// Compares got with expected times gain from index from up to, but not including, to. The default
// end is clamped to the signal's length. A failed ASSERT leaves only this helper, so the calling
// test goes on.
void expectScaledCopy (const Stereo& expected, const Stereo& got, float gain, float tolerance, size_t from = 0, size_t to = SIZE_MAX)
{
    ASSERT_EQ (got.frames(), expected.frames());
    to = std::min (to, expected.frames());
    for (size_t t = from; t < to; ++t)
    {
        ASSERT_NEAR (got.left[t], expected.left[t] * gain, tolerance) << "sample " << t;
        ASSERT_NEAR (got.right[t], expected.right[t] * gain, tolerance) << "sample " << t;
    }
}

// An empty callback, for runs that nobody watches or cancels.
const auto noProgress = WindowProgress{};

TEST (WindowPlans, FixedPlansPadWindowAndWeighAsTheirEdgeCasesSay)
{
    using W = FixedPlan::Weights;
    struct Case
    {
        const char* what;
        int64_t length;
        int32_t chunk, overlap, group;
        int64_t pad;
        std::vector<int64_t> starts;
        std::vector<W> weights;
    };
    // In the first row the hop is 1000 / 2 = 500 and the pad 1000 - 500 = 500 a side, so 6000
    // padded samples take 12 starts. Weights go by group: with six windows in groups of four,
    // windows 0 to 3 share base, and 4 and 5 share last. In the sixth row the pad of 500 is not
    // below 1000 / 2, so it is dropped and two windows remain.
    const Case cases[] = {
        { "overlap 2 pads half a window on each side", 5000, 1000, 2, 1, 500, { 0, 500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500, 5000, 5500 }, { W::first, W::base, W::base, W::base, W::base, W::base, W::base, W::base, W::base, W::base, W::base, W::last } },
        { "overlap 1 neither overlaps nor pads", 2500, 1000, 1, 1, 0, { 0, 1000, 2000 }, { W::first, W::base, W::last } },
        { "group 4 with two windows: both take the last weights", 2000, 1000, 1, 4, 0, { 0, 1000 }, { W::last, W::last } },
        { "group 4: the last group of four loses its end fades", 6000, 1000, 1, 4, 0, { 0, 1000, 2000, 3000, 4000, 5000 }, { W::base, W::base, W::base, W::base, W::last, W::last } },
        { "one window from 0 takes the first weights", 800, 1000, 1, 4, 0, { 0 }, { W::first } },
        { "a pad not below half the signal is dropped", 1000, 1000, 2, 1, 0, { 0, 500 }, { W::first, W::last } },
        { "an empty signal has no window", 0, 1000, 4, 4, 0, {}, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto plan = fixedOverlapPlan (c.length, c.chunk, c.overlap, c.group);
        EXPECT_EQ (plan.pad, c.pad);
        EXPECT_EQ (plan.starts, c.starts);
        EXPECT_EQ (plan.weights, c.weights);
        EXPECT_EQ (fixedWindowCount (c.length, c.chunk, c.overlap), static_cast<int64_t> (c.starts.size()));
    }
}

TEST (WindowPlans, FixedWeightsFadeLinearlyOverATenthOfTheWindow)
{
    const auto w = fixedOverlapWeights (2000);
    EXPECT_EQ (w.base[0], 0.0f);
    // The fade has 2000 / 10 = 200 samples and rises as i / 199, so it is exactly 0 at sample 0
    // and exactly 1 at sample 199.
    EXPECT_NEAR (w.base[100], 100.0f / 199.0f, 1.0e-6f);
    EXPECT_EQ (w.base[199], 1.0f);
    EXPECT_EQ (w.base[1000], 1.0f);
    EXPECT_EQ (w.base[1800], 1.0f);
    EXPECT_EQ (w.base[1999], 0.0f);
    // The first weights lack the fade-in and the last ones the fade-out, because the signal's ends
    // have no neighbour to fade with.
    EXPECT_EQ (w.first[0], 1.0f);
    EXPECT_EQ (w.first[1999], 0.0f);
    EXPECT_EQ (w.last[0], 0.0f);
    EXPECT_EQ (w.last[1999], 1.0f);
}

TEST (WindowPlans, OverlapsAndGroupsThatGiveNoHopOrNoGroupAreRejected)
{
    struct Case
    {
        int32_t overlap, group;
        const char* message;
    };
    for (const auto& c : { Case{ 0, 4, "bad window overlap 0: it must be 1 to 4096 windows per window length" },
                           Case{ -3, 4, "bad window overlap -3: it must be 1 to 4096 windows per window length" },
                           Case{ 4097, 4, "bad window overlap 4097: it must be 1 to 4096 windows per window length" },
                           Case{ 4, 0, "bad window group 0: it must be at least 1" },
                           Case{ 4, -1, "bad window group -1: it must be at least 1" } })
    {
        SCOPED_TRACE (c.message);
        IdentityProcessor processor (4096, 1);
        const auto signal = noise (10000, 3);
        try
        {
            demixFixed (processor, signal, c.group, c.overlap, noProgress);
            FAIL() << "ran with overlap " << c.overlap << " and group " << c.group;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), c.message);
        }
        EXPECT_TRUE (processor.inputs.empty());
        // fixedWindowCount is given no group, so it can only refuse a bad overlap.
        if (c.group >= 1)
        {
            EXPECT_THROW (fixedWindowCount (10000, 4096, c.overlap), std::runtime_error);
        }
    }
    EXPECT_NO_THROW (checkFixedOverlap (4096, 4096, 1));
    EXPECT_EQ (fixedWindowCount (10000, 4096, 4096), 10000 + 2 * 4095); // hop 1, padded by 4095 a side
}

TEST (WindowPlans, FixedOverlapJoinsWindowsBackIntoTheSignal)
{
    const auto signal = noise (23456, 5);
    for (const auto& [overlap, group] : { std::pair{ 2, 1 }, std::pair{ 4, 4 }, std::pair{ 3, 2 } })
    {
        SCOPED_TRACE ("overlap " + std::to_string (overlap) + ", group " + std::to_string (group) + ", seed 5");
        IdentityProcessor processor (4000, 2);
        const auto out = demixFixed (processor, signal, group, overlap, noProgress);
        ASSERT_EQ (out.size(), 2u);
        expectScaledCopy (signal, out[0], 1.0f, 1.0e-5f);
        expectScaledCopy (signal, out[1], 2.0f, 2.0e-5f);
    }
}

TEST (WindowPlans, FixedOverlapOneLeavesSamplesOfZeroWeightSilent)
{
    const auto signal = noise (2600, 9);
    IdentityProcessor processor (1000, 1);
    const auto out = demixFixed (processor, signal, 1, 1, noProgress);
    // Windows at 0, 1000, 2000: the first keeps only its fade-out, the middle both fades, the
    // last (600 samples, reflected to 1000) only its fade-in.
    for (const size_t zero : { 999u, 1000u, 1999u, 2000u })
        EXPECT_EQ (out[0].left[zero], 0.0f) << "sample " << zero;
    // Sample 950 lies in the first window's fade-out with weight 49 / 99 and is covered by no
    // other window, yet must come back at full level: the joined sum has to be divided by the
    // summed weights. Where those are 0 there is nothing to divide, and the output has to be 0.
    expectScaledCopy (signal, out[0], 1.0f, 1.0e-6f, 0, 999);
    expectScaledCopy (signal, out[0], 1.0f, 1.0e-6f, 1001, 1999);
    expectScaledCopy (signal, out[0], 1.0f, 1.0e-6f, 2001, 2600);
    // The short last window was filled with a reflection of its own end.
    const auto& last = processor.inputs[2];
    // The reflection turns at the last sample without repeating it: the window's 600 samples end
    // with signal sample 2599, index 600 takes 2598, and index 999 takes 2598 - 399 = 2199.
    EXPECT_EQ (last[600], signal.left[2598]);
    EXPECT_EQ (last[999], signal.left[2199]);
    // Half a window or less is followed by zeros instead.
    IdentityProcessor shorter (1000, 1);
    demixFixed (shorter, noise (2500, 9), 1, 1, noProgress);
    EXPECT_EQ (shorter.inputs[2][500], 0.0f);
}

TEST (WindowPlans, JoinedWindowsOfExactlyOneChunkAreTheNetworkOutputItself)
{
    const int32_t c = 3000;
    const auto exact = noise (c, 1);
    IdentityProcessor processor (c, 1);
    // The pair is the step and the cross-fade length, which add up to the window length here.
    const auto out = demixJoined (processor, exact, { 2000, 1000 }, noProgress);
    ASSERT_EQ (processor.inputs.size(), 1u);
    EXPECT_EQ (out[0].left, exact.left);
    EXPECT_EQ (out[0].right, exact.right);

    const auto longer = noise (c + 1, 2);
    // One sample too many forces a second window, which starts at 3001 - 3000 = 1 and not at the
    // step of 2000.
    demixJoined (processor, longer, { 2000, 1000 }, noProgress);
    ASSERT_EQ (processor.inputs.size(), 2u);
    EXPECT_EQ (processor.inputs[1][0], longer.left[1]); // the last window ends with the signal
    EXPECT_EQ (joinedWindowCount (c + 1, c, 2000), 2);
}

TEST (WindowPlans, JoinedWindowsCrossFadeToUnityOverTheirOverlap)
{
    const int32_t c = 3000, step = 2200, fade = 800;
    const auto signal = noise (12345, 4);
    IdentityProcessor processor (c, 3);
    const auto out = demixJoined (processor, signal, { step, fade }, noProgress);
    ASSERT_EQ (processor.inputs.size(), static_cast<size_t> (joinedWindowCount (12345, c, step)));
    for (size_t e = 0; e < 3; ++e)
        expectScaledCopy (signal, out[e], static_cast<float> (e + 1), 1.0e-5f * static_cast<float> (e + 1));

    // The fades of two neighbours add up to 1 wherever they overlap.
    std::vector<float> in (c, 1.0f), outFade (c, 1.0f);
    for (int32_t i = 0; i < fade; ++i)
    {
        in[static_cast<size_t> (i)] = (static_cast<float> (i) + 0.5f) / fade;
        outFade[static_cast<size_t> (c - 1 - i)] = (static_cast<float> (i) + 0.5f) / fade;
    }
    // At t = 2200 the old window still weighs 799.5 / 800 and the new one 0.5 / 800. The
    // half-sample offset makes the two ramps mirror images, so neither reaches exactly 0 or 1
    // within the overlap and the sum stays 1.
    for (int32_t t = step; t < c; ++t)
        EXPECT_NEAR (outFade[static_cast<size_t> (t)] + in[static_cast<size_t> (t - step)], 1.0f, 1.0e-6f) << t;
}

TEST (WindowPlans, PlannedUnitsRunOnlyTheirPiecesAndPassTheRestThrough)
{
    const int32_t c = 4000;
    const auto signal = noise (50000, 6);
    // A short unit of two pieces far apart: one window, zeros first, then both pieces joined.
    const std::vector<WindowUnit> units{ { { { 1000, 2000 }, { 30000, 31500 } }, 2500 } };
    IdentityProcessor processor (c, 2);
    const auto out = demixPlanned (processor, signal, units, { 3000, 1000 }, noProgress);
    ASSERT_EQ (processor.inputs.size(), 1u);
    const auto& window = processor.inputs[0];
    // The pieces hold 1000 + 1500 = 2500 samples, so a 4000-sample window starts with 1500 zeros;
    // the first piece then fills 1500 to 2499 and the second 2500 to 3999.
    for (size_t t = 0; t < 1500; ++t)
        ASSERT_EQ (window[t], 0.0f);
    EXPECT_EQ (window[1500], signal.left[1000]);
    EXPECT_EQ (window[2499], signal.left[1999]);
    EXPECT_EQ (window[2500], signal.left[30000]);
    EXPECT_EQ (window[3999], signal.left[31499]);
    EXPECT_EQ (window[c + 2500], signal.right[30000]);

    // The first output has tolerance 0: outside the pieces it is the input itself, and inside a
    // short unit's window no fade may change it.
    expectScaledCopy (signal, out[0], 1.0f, 0.0f);
    for (size_t t = 0; t < signal.frames(); ++t)
    {
        const bool inside = (t >= 1000 && t < 2000) || (t >= 30000 && t < 31500);
        ASSERT_EQ (out[1].left[t], inside ? 2.0f * signal.left[t] : 0.0f) << t;
    }
}

TEST (WindowPlans, LongPlannedUnitsAreJoinedWindowsOverTheirPieces)
{
    const int32_t c = 3000;
    const auto signal = noise (40000, 8);
    // Each unit lists its pieces as ranges with exclusive ends, followed by their total length:
    // 5000 + 3000 = 8000, then 100, then an empty unit.
    const std::vector<WindowUnit> units{ { { { 100, 5100 }, { 9000, 12000 } }, 8000 }, { { { 20000, 20100 } }, 100 }, { {}, 0 } };
    const auto windows = plannedWindows (units, c, 2200);
    // The first unit starts windows at 0, 2200, 4400 and 5000: the fourth would start at 6600 but
    // is moved back to 8000 - 3000 so that it ends with the unit. The short unit adds one window
    // and the empty unit none, which makes five.
    ASSERT_EQ (windows.size(), 5u);
    EXPECT_EQ (windows[0].start, 0);
    EXPECT_TRUE (windows[0].first);
    EXPECT_EQ (windows[3].start, 5000);
    EXPECT_TRUE (windows[3].last);
    EXPECT_EQ (windows[4].unit, 1);
    EXPECT_EQ (windows[4].length, 100);

    IdentityProcessor processor (c, 2);
    const auto out = demixPlanned (processor, signal, units, { 2200, 800 }, noProgress);
    for (size_t t = 0; t < signal.frames(); ++t)
    {
        const bool inside = (t >= 100 && t < 5100) || (t >= 9000 && t < 12000) || (t >= 20000 && t < 20100);
        ASSERT_NEAR (out[1].left[t], inside ? 2.0f * signal.left[t] : 0.0f, 1.0e-5f) << t;
        ASSERT_NEAR (out[0].right[t], signal.right[t], 1.0e-5f) << t;
    }
}

TEST (WindowPlans, AnEmptyUnitListLeavesTheFirstOutputEqualToTheInput)
{
    const auto signal = noise (5000, 2);
    IdentityProcessor processor (3000, 3);
    const auto out = demixPlanned (processor, signal, {}, { 2000, 1000 }, noProgress);
    EXPECT_TRUE (processor.inputs.empty());
    EXPECT_EQ (out[0].left, signal.left);
    EXPECT_EQ (out[2].right, std::vector<float> (5000, 0.0f));
    // The piece ends at 5001, one past the 5000 samples, and must be refused.
    EXPECT_THROW (demixPlanned (processor, signal, { { { { 4000, 5001 } }, 1001 } }, { 2000, 1000 }, noProgress), std::invalid_argument);
}

TEST (WindowPlans, AProgressThatAnswersFalseCancelsAfterTheFirstWindow)
{
    const auto signal = noise (20000, 3);
    int calls = 0;
    const WindowProgress stop = [&] (double fraction)
    {
        ++calls;
        EXPECT_GT (fraction, 0.0);
        return false;
    };
    for (int plan = 0; plan < 3; ++plan)
    {
        calls = 0;
        IdentityProcessor processor (3000, 1);
        try
        {
            if (plan == 0)
                demixFixed (processor, signal, 4, 4, stop);
            else if (plan == 1)
                demixJoined (processor, signal, { 2000, 1000 }, stop);
            else
                demixPlanned (processor, signal, { { { { 0, 20000 } }, 20000 } }, { 2000, 1000 }, stop);
            FAIL() << "plan " << plan << " was not cancelled";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), "cancelled");
        }
        // One call and one window: accumulate has to throw as soon as the callback answers false,
        // before the next fill.
        EXPECT_EQ (calls, 1);
        EXPECT_EQ (processor.inputs.size(), 1u);
    }
}

/** Error energy against the signal's energy, both channels. */
double relativeError (const Stereo& expected, const Stereo& got, float gain)
{
    double error = 0.0, energy = 0.0;
    for (size_t t = 0; t < expected.frames(); ++t)
    {
        error += std::pow (got.left[t] - gain * expected.left[t], 2.0) + std::pow (got.right[t] - gain * expected.right[t], 2.0);
        energy += std::pow (gain * expected.left[t], 2.0) + std::pow (gain * expected.right[t], 2.0);
    }
    // The root turns the energy ratio into an amplitude ratio, so a limit of 3.0e-3 means an error
    // of 0.3 percent. The expected signal must not be silent, or the division is by 0.
    return std::sqrt (error / energy);
}

TEST (WindowPlans, TheStftPathGivesTheSignalBackWhenTheMasksAreOne)
{
    // Tones well above the lowest bins. The zeroed bin 0 still takes a little from the windows'
    // reflected edges, less the higher the tones.
    const size_t n = 30000;
    Stereo signal (n);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i) / 44100.0;
        signal.left[i] = static_cast<float> (0.5 * std::sin (2.0 * std::numbers::pi * 2523.0 * t) + 0.2 * std::sin (2.0 * std::numbers::pi * 5000.0 * t));
        signal.right[i] = static_cast<float> (0.4 * std::sin (2.0 * std::numbers::pi * 3250.0 * t + 1.0));
    }
    testing::FakeWindowNetwork network (4096, 2, 2);
    WindowBatcher batcher (network);
    const auto fixed = demixFixed (batcher, signal, 4, 4, noProgress);
    EXPECT_LT (relativeError (signal, fixed[0], 1.0f), 3.0e-3);
    EXPECT_LT (relativeError (signal, fixed[1], 2.0f), 3.0e-3);
    const auto joined = demixJoined (batcher, signal, { 3072, 1024 }, noProgress);
    EXPECT_LT (relativeError (signal, joined[0], 1.0f), 3.0e-3);
    // The unit's length is 7000 + 14000 = 21000. The rest of the signal passes through, so the
    // first output is compared over its whole length.
    const auto planned = demixPlanned (batcher, signal, { { { { 2000, 9000 }, { 15000, 29000 } }, 21000 } }, { 3072, 1024 }, noProgress);
    EXPECT_LT (relativeError (signal, planned[0], 1.0f), 3.0e-3);
    EXPECT_GT (batcher.secondsPerWindow(), 0.0);
}
} // namespace
} // namespace rvb
