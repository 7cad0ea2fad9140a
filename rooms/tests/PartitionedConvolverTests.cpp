#include "rooms/PartitionedConvolver.h"
#include "rooms/RoomState.h"
#include "rooms/ShapedIr.h"
#include "rooms/tests/RoomTestSignals.h"
#include "testing/AllocationGuard.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace rev
{
namespace
{
constexpr uint32_t seed = 4110;
constexpr double rate = 48000.0;
constexpr int block = PartitionedConvolver::blockSize;

using Signal = std::vector<float>;

Signal noise (int n, uint32_t s, float amplitude = 0.5f)
{
    std::mt19937 rng (s);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    Signal v (static_cast<size_t> (n));
    for (auto& x : v)
        x = dist (rng);
    return v;
}

// A room of decaying noise; its first headSamples samples can be left silent so that it has
// only a tail.
Signal roomSignal (int n, uint32_t s, int silentStart = 0)
{
    auto v = noise (n, s);
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t> (i)] *= i < silentStart ? 0.0f : static_cast<float> (std::exp (-3.0 * i / n));
    return v;
}

/** Noise (channel seeds s and s + 1) that sounds for its first blocks, is silent until
    wakeBlock and sounds again for secondBlocks: the input of a lane that goes quiet and wakes. */
std::pair<Signal, Signal> noiseWithASilence (int blocks, int firstBlocks, int wakeBlock, int secondBlocks, uint32_t s)
{
    Signal left = noise (blocks * block, s), right = noise (blocks * block, s + 1);
    for (size_t i = static_cast<size_t> (firstBlocks) * block; i < left.size(); ++i)
        if (i < static_cast<size_t> (wakeBlock) * block || i >= static_cast<size_t> (wakeBlock + secondBlocks) * block)
            left[i] = right[i] = 0.0f;
    return { left, right };
}

std::shared_ptr<const ShapedIr> shapedFrom (const Signal& left, const Signal& right)
{
    auto shaped = std::make_shared<ShapedIr>();
    shaped->sampleRate = rate;
    shaped->ir.setSize (2, static_cast<int> (left.size()));
    std::copy (left.begin(), left.end(), shaped->ir.getWritePointer (0));
    std::copy (right.begin(), right.end(), shaped->ir.getWritePointer (1));
    return shaped;
}

std::vector<double> convolve (const Signal& x, const Signal& h, size_t outLength)
{
    std::vector<double> y (outLength, 0.0);
    for (size_t i = 0; i < x.size(); ++i)
    {
        if (x[i] == 0.0f)
            continue;
        const double xi = x[i];
        const size_t end = std::min (h.size(), outLength - std::min (outLength, i));
        for (size_t j = 0; j < end; ++j)
            y[i + j] += xi * h[j];
    }
    return y;
}

double relativeError (const Signal& y, const std::vector<double>& reference, size_t from, size_t to)
{
    double err = 0, ref = 0;
    for (size_t i = from; i < to; ++i)
    {
        err += (y[i] - reference[i]) * (y[i] - reference[i]);
        ref += reference[i] * reference[i];
    }
    return std::sqrt (err / std::max (ref, 1e-30));
}

/** A convolver with the render thread's side: deliveries made the way the render thread makes
    them, and every retired object checked off against what was handed in. */
class Harness
{
public:
    explicit Harness (double rateToUse = rate)
        : sampleRate (rateToUse)
    {
        convolver.prepare (rateToUse);
    }

    ~Harness()
    {
        collect();
        // What the convolver still holds is freed by its own destructor.
    }

    /** Delivers a room (null for none); false when the convolver refused it. */
    bool deliver (const std::shared_ptr<const ShapedIr>& shaped, int historyBlocks = -1)
    {
        RoomState state;
        if (shaped != nullptr)
        {
            shaped->makePartitions (sampleRate, state);
            const int n = (shaped->ir.getNumSamples() + block - 1) / block;
            if (historyBlocks > 0)
                state.history = std::make_unique<SpectrumHistory> (historyBlocks, tailPartitionBlocks (sampleRate));
            else if (convolver.historyCapacity() < n)
                state.history = std::make_unique<SpectrumHistory> (std::max (n + n / 4 + 8, 1), tailPartitionBlocks (sampleRate));
        }
        if (!convolver.setIr (state.head.get(), state.tail.get(), state.history.get()))
            return false;
        lastHead = state.head.get();
        lastTail = state.tail.get();
        for (const void* p : { static_cast<const void*> (state.head.release()), static_cast<const void*> (state.tail.release()), static_cast<const void*> (state.history.release()) })
            if (p != nullptr)
                outstanding.insert (p);
        return true;
    }

    /** Frees what the convolver gave back; returns the pointers in the order they came. */
    std::vector<const void*> collect()
    {
        std::vector<const void*> order;
        IrPartitions* set = nullptr;
        SpectrumHistory* history = nullptr;
        while (convolver.popRetired (set, history))
        {
            for (const void* p : { static_cast<const void*> (set), static_cast<const void*> (history) })
                if (p != nullptr)
                {
                    EXPECT_EQ (outstanding.erase (p), 1u) << "an object came back that was not out, or came back twice";
                    order.push_back (p);
                }
            delete set;
            delete history;
        }
        return order;
    }

    /** One call under an allocation guard, then frees what came back; returns the calls to the
        heap the call made. */
    std::int64_t processCountingHeap (float* left, float* right, int n)
    {
        std::int64_t heapCalls = 0;
        {
            testing::AllocationGuard guard;
            convolver.process (left, right, n);
            heapCalls = guard.allocations() + guard.frees();
        }
        collect();
        return heapCalls;
    }

    void play (Signal& left, Signal& right, size_t from, size_t to, int hostBlock)
    {
        for (size_t i = from; i < to; i += static_cast<size_t> (hostBlock))
        {
            const int n = static_cast<int> (std::min (static_cast<size_t> (hostBlock), to - i));
            convolver.process (left.data() + i, right.data() + i, n);
        }
    }

    double sampleRate;
    PartitionedConvolver convolver;
    std::set<const void*> outstanding;
    const IrPartitions* lastHead = nullptr;
    const IrPartitions* lastTail = nullptr;
};

TEST (PartitionedConvolver, HeadLengthAndSwitchBlocksFollowTheRate)
{
    struct Case
    {
        double rate;
        int head, switchBlocks;
    };
    for (const auto& c : { Case{ 44100.0, 31, 3 }, Case{ 48000.0, 33, 4 }, Case{ 96000.0, 66, 8 }, Case{ 8000.0, 8, 2 } })
    {
        PartitionedConvolver convolver;
        convolver.prepare (c.rate);
        EXPECT_EQ (directPartitionCount (c.rate), c.head) << c.rate;
        EXPECT_EQ (convolver.headPartitions(), c.head) << c.rate;
        EXPECT_EQ (convolver.switchBlocks(), c.switchBlocks) << c.rate;
    }
}

TEST (PartitionedConvolver, AUnitImpulseReproducesTheInputWithoutDelayForEveryChunking)
{
    Signal unit (1, 1.0f);
    const auto room = shapedFrom (unit, unit);
    for (int hostBlock : { 1, 512, 700 })
    {
        Harness h;
        ASSERT_TRUE (h.deliver (room));
        const auto input = noise (6 * block, seed);
        Signal left = input, right = input;
        h.play (left, right, 0, left.size(), hostBlock);

        for (int i = 0; i < block; ++i)
        {
            const float w = static_cast<float> (0.5 - 0.5 * std::cos ((i + 0.5) * M_PI / block));
            ASSERT_NEAR (left[static_cast<size_t> (i)], input[static_cast<size_t> (i)] * w, 1e-6f) << "switch block, sample " << i << ", host block " << hostBlock;
        }
        for (size_t i = block; i < input.size(); ++i)
        {
            ASSERT_NEAR (left[i], input[i], 1e-6f) << "sample " << i << ", host block " << hostBlock;
            ASSERT_NEAR (right[i], input[i], 1e-6f) << "sample " << i << ", host block " << hostBlock;
        }
    }
}

struct LongCase
{
    int irSamples;
    int inputSamples;
    std::vector<int> hostBlocks;
};

TEST (PartitionedConvolver, EqualsDirectLinearConvolutionForEveryHostBlockAndLongRooms)
{
    // 1.2 s and 4 s rooms: the head and tail split must leave no trace.
    const LongCase cases[] = { { 57600, 12000, { 1, 37, 256, 512, 700, 4096 } }, { 192000, 3000, { 37, 512, 4096 } } };
    for (const auto& c : cases)
    {
        const auto irL = roomSignal (c.irSamples, seed + 1), irR = roomSignal (c.irSamples, seed + 2);
        const auto room = shapedFrom (irL, irR);
        const size_t total = static_cast<size_t> (c.inputSamples + c.irSamples + block);
        Signal inL = noise (c.inputSamples, seed + 3), inR = noise (c.inputSamples, seed + 4);
        inL.resize (total, 0.0f);
        inR.resize (total, 0.0f);
        const auto refL = convolve (inL, irL, total), refR = convolve (inR, irR, total);

        for (int hostBlock : c.hostBlocks)
        {
            Harness h;
            ASSERT_TRUE (h.deliver (room));
            h.convolver.reset(); // applies the delivery at once, without fades
            Signal left = inL, right = inR;
            {
                testing::AllocationGuard guard;
                h.play (left, right, 0, total, hostBlock);
                EXPECT_EQ (guard.allocations(), 0) << "host block " << hostBlock;
                EXPECT_EQ (guard.frees(), 0) << "host block " << hostBlock;
            }
            EXPECT_LT (relativeError (left, refL, 0, total), 1e-5) << "room " << c.irSamples << ", host block " << hostBlock;
            EXPECT_LT (relativeError (right, refR, 0, total), 1e-5) << "room " << c.irSamples << ", host block " << hostBlock;
        }
    }
}

TEST (PartitionedConvolver, EqualsDirectLinearConvolutionForRoomsEndingInsideTheFirstTwoBlocks)
{
    // Rooms that end inside the short partitions of the first two blocks, or just past them: the
    // short level's last partition, the head with one or two partitions of its own and none
    // summed over older blocks. Host blocks that end inside a short block and cross blocks.
    const int roomLengths[] = { 1, 100, 128, 129, 700, 1023, 1024, 1500 };
    const int hostBlocks[] = { 1, 37, 128, 333, 512, 1024 };
    for (const int irSamples : roomLengths)
    {
        const auto irL = roomSignal (irSamples, seed + 5), irR = roomSignal (irSamples, seed + 6);
        const auto room = shapedFrom (irL, irR);
        const size_t total = static_cast<size_t> (3000 + irSamples + block);
        Signal inL = noise (3000, seed + 7), inR = noise (3000, seed + 8);
        inL.resize (total, 0.0f);
        inR.resize (total, 0.0f);
        const auto refL = convolve (inL, irL, total), refR = convolve (inR, irR, total);
        for (const int hostBlock : hostBlocks)
        {
            Harness h;
            ASSERT_TRUE (h.deliver (room));
            h.convolver.reset();
            Signal left = inL, right = inR;
            h.play (left, right, 0, total, hostBlock);
            EXPECT_LT (relativeError (left, refL, 0, total), 1e-5) << "room " << irSamples << ", host block " << hostBlock;
            EXPECT_LT (relativeError (right, refR, 0, total), 1e-5) << "room " << irSamples << ", host block " << hostBlock;
        }
    }
}

TEST (PartitionedConvolver, TheHeadSwitchesOnTheInputSideWithTheFadeWindowOnTheSwitchBlock)
{
    // Rooms shorter than the head: only the head switch is heard.
    constexpr int irSamples = 10000, switchBlock = 10, blocks = 40;
    const auto a = roomSignal (irSamples, seed + 5), b = roomSignal (irSamples, seed + 6);
    const auto input = noise (blocks * block, seed + 7);

    Signal beforeSwitch = input, afterSwitch = input;
    for (int i = 0; i < blocks * block; ++i)
    {
        const int blockIndex = i / block;
        const double w = 0.5 - 0.5 * std::cos ((i % block + 0.5) * M_PI / block);
        const double through = blockIndex < switchBlock ? 1.0 : blockIndex > switchBlock ? 0.0
                                                                                         : 1.0 - w;
        beforeSwitch[static_cast<size_t> (i)] = static_cast<float> (input[static_cast<size_t> (i)] * through);
        afterSwitch[static_cast<size_t> (i)] = static_cast<float> (input[static_cast<size_t> (i)] * (1.0 - through));
    }
    // the switch block's own split is done in double here: compare sums of the two parts
    const auto partA = convolve (beforeSwitch, a, input.size()), partB = convolve (afterSwitch, b, input.size());
    std::vector<double> reference (input.size());
    for (size_t i = 0; i < reference.size(); ++i)
        reference[i] = partA[i] + partB[i];

    for (int hostBlock : { 37, 512 })
    {
        Harness h;
        ASSERT_TRUE (h.deliver (shapedFrom (a, a)));
        h.convolver.reset();
        Signal left = input, right = input;
        h.play (left, right, 0, static_cast<size_t> (switchBlock) * block, hostBlock);
        ASSERT_TRUE (h.deliver (shapedFrom (b, b)));
        h.play (left, right, static_cast<size_t> (switchBlock) * block, input.size(), hostBlock);
        EXPECT_LT (relativeError (left, reference, 0, input.size()), 1e-5) << "host block " << hostBlock;
    }
}

TEST (PartitionedConvolver, SwitchingBetweenEqualRoomsChangesNothing)
{
    // Correlated tails crossfade linearly: with equal rooms the output is the steady one.
    constexpr int irSamples = 48000, blocks = 120;
    const auto ir = roomSignal (irSamples, seed + 8);
    const auto input = noise (blocks * block, seed + 9);
    const auto reference = convolve (input, ir, input.size());

    Harness h;
    ASSERT_TRUE (h.deliver (shapedFrom (ir, ir)));
    h.convolver.reset();
    Signal left = input, right = input;
    for (int b = 0; b < blocks; ++b)
    {
        if (b == 60 || b == 62 || b == 70)
        {
            ASSERT_TRUE (h.deliver (shapedFrom (ir, ir)));
        }
        h.play (left, right, static_cast<size_t> (b) * block, static_cast<size_t> (b + 1) * block, block);
        h.collect();
    }
    EXPECT_LT (relativeError (left, reference, 0, input.size()), 1e-5);
}

TEST (PartitionedConvolver, SwitchingBetweenEqualShortRoomsInAnyBlockOfATailJobChangesNothing)
{
    // A tail of a few partitions finishes its sums early in a job's blocks and starts the
    // inverse transforms while the job's later blocks are still to come; a switch then cuts the
    // fading tail's job down to blocks whose transforms may already be done. Switching in each
    // block of a job's span finds that moment at either rate.
    struct Case
    {
        double rate;
        int hostBlock;
    };
    constexpr int irSamples = 37 * block - 100, firstSwitch = 48, blocks = 64;
    const auto ir = roomSignal (irSamples, seed + 40);
    const auto input = noise (blocks * block, seed + 41);
    const auto reference = convolve (input, ir, input.size());
    for (const auto& c : { Case{ 48000.0, 512 }, Case{ 48000.0, 333 }, Case{ 44100.0, 512 } })
        for (int switchBlock = firstSwitch; switchBlock < firstSwitch + 4; ++switchBlock)
        {
            Harness h (c.rate);
            ASSERT_TRUE (h.deliver (shapedFrom (ir, ir)));
            h.convolver.reset();
            Signal left = input, right = input;
            const auto at = static_cast<size_t> (switchBlock) * block;
            h.play (left, right, 0, at, c.hostBlock);
            ASSERT_TRUE (h.deliver (shapedFrom (ir, ir)));
            h.play (left, right, at, input.size(), c.hostBlock);
            h.collect();
            EXPECT_LT (relativeError (left, reference, 0, input.size()), 1e-5) << "rate " << c.rate << ", host block " << c.hostBlock << ", switch at block " << switchBlock;
        }
}

TEST (PartitionedConvolver, TailsFadeInAndOutWithEqualPowerOverTheSwitchBlocks)
{
    // Rooms whose head is silent: what is heard is only the tail and its crossfade.
    Harness h;
    const int headSamples = h.convolver.headPartitions() * block;
    const int fadeSamples = h.convolver.switchBlocks() * block;
    constexpr int irSamples = 40000, blocks = 150, onBlock = 40, offBlock = 100;
    const auto ir = roomSignal (irSamples, seed + 10, headSamples);
    const auto input = noise (blocks * block, seed + 11);
    const auto steady = convolve (input, ir, input.size());

    // Start with a silent room without a tail, and a history long enough for the room to come.
    ASSERT_TRUE (h.deliver (shapedFrom (Signal (1000, 0.0f), Signal (1000, 0.0f)), 200));
    h.convolver.reset();
    Signal left = input, right = input;
    for (int b = 0; b < blocks; ++b)
    {
        if (b == onBlock)
        {
            ASSERT_TRUE (h.deliver (shapedFrom (ir, ir)));
        }
        if (b == offBlock)
        {
            ASSERT_TRUE (h.deliver (nullptr));
        }
        h.play (left, right, static_cast<size_t> (b) * block, static_cast<size_t> (b + 1) * block, 64);
        h.collect();
    }

    auto equalPower = [] (double p)
    { return p / std::sqrt (p * p + (1 - p) * (1 - p)); };
    for (int i = 0; i < blocks * block; ++i)
    {
        const int on = i - onBlock * block, off = i - offBlock * block;
        double gain;
        if (on < 0)
            gain = 0.0;
        else if (on < fadeSamples)
            gain = equalPower ((on + 1.0) / fadeSamples);
        else if (off < 0)
            gain = 1.0;
        else if (off < fadeSamples)
            gain = equalPower (1.0 - (off + 1.0) / fadeSamples);
        else
            gain = 0.0;
        ASSERT_NEAR (left[static_cast<size_t> (i)], steady[static_cast<size_t> (i)] * gain, 2e-4 + 1e-4 * std::abs (steady[static_cast<size_t> (i)])) << "sample " << i;
    }
}

TEST (PartitionedConvolver, SwitchingToNothingKeepsTheHeadRingingForNotesAlreadyPlayed)
{
    constexpr int irSamples = 8000, offBlock = 20, blocks = 60;
    const auto ir = roomSignal (irSamples, seed + 12);
    const auto input = noise (blocks * block, seed + 13);
    Signal played = input;
    for (int i = offBlock * block; i < blocks * block; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos ((i % block + 0.5) * M_PI / block);
        played[static_cast<size_t> (i)] = i < (offBlock + 1) * block ? static_cast<float> (input[static_cast<size_t> (i)] * (1.0 - w)) : 0.0f;
    }
    const auto reference = convolve (played, ir, input.size());

    Harness h;
    ASSERT_TRUE (h.deliver (shapedFrom (ir, ir)));
    h.convolver.reset();
    Signal left = input, right = input;
    h.play (left, right, 0, static_cast<size_t> (offBlock) * block, 100);
    ASSERT_TRUE (h.deliver (nullptr));
    h.play (left, right, static_cast<size_t> (offBlock) * block, input.size(), 100);
    EXPECT_LT (relativeError (left, reference, 0, input.size()), 1e-5);

    // Once the old head has rung out, the convolver is empty and silent.
    h.collect();
    EXPECT_FALSE (h.convolver.hasIr());
    Signal more = noise (block, seed), moreRight = more;
    h.convolver.process (more.data(), moreRight.data(), block);
    EXPECT_EQ (juce::FloatVectorOperations::findMaximum (more.data(), block), 0.0f);
}

TEST (PartitionedConvolver, WithoutARoomTheOutputIsSilence)
{
    Harness h;
    Signal left = noise (3000, seed), right = noise (3000, seed + 1);
    h.play (left, right, 0, left.size(), 333);
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_EQ (left[i] + right[i], 0.0f);
    EXPECT_FALSE (h.convolver.hasIr());
    h.convolver.process (nullptr, nullptr, 0);
}

TEST (PartitionedConvolver, TwoDeliveriesInOneBlockUseOnlyTheLast)
{
    constexpr int irSamples = 30000;
    const auto a = roomSignal (irSamples, seed + 14), b = roomSignal (irSamples, seed + 15);
    Harness h;
    ASSERT_TRUE (h.deliver (shapedFrom (a, a)));
    const void* firstHead = h.lastHead;
    const void* firstTail = h.lastTail;
    ASSERT_TRUE (h.deliver (shapedFrom (b, b)));
    const auto back = h.collect();
    EXPECT_NE (std::find (back.begin(), back.end(), firstHead), back.end());
    EXPECT_NE (std::find (back.begin(), back.end(), firstTail), back.end());

    h.convolver.reset();
    const auto input = noise (100 * block, seed + 16);
    const auto reference = convolve (input, b, input.size());
    Signal left = input, right = input;
    h.play (left, right, 0, input.size(), 256);
    EXPECT_LT (relativeError (left, reference, 0, input.size()), 1e-5);
}

TEST (PartitionedConvolver, ATailWaitsForTheRunningCrossfadeAndANewerOneReplacesIt)
{
    constexpr int irSamples = 30000;
    const auto a = roomSignal (irSamples, seed + 17), b = roomSignal (irSamples, seed + 18);
    const auto c = roomSignal (irSamples, seed + 19), d = roomSignal (irSamples, seed + 20);
    const auto input = noise (160 * block, seed + 21);

    Harness h;
    const int switchBlocks = h.convolver.switchBlocks();
    ASSERT_TRUE (h.deliver (shapedFrom (a, a)));
    h.convolver.reset();
    Signal left = input, right = input;
    const void* tailC = nullptr;
    const void* tailD = nullptr;
    bool tailCBack = false;
    for (int blockIndex = 0; blockIndex < 160; ++blockIndex)
    {
        if (blockIndex == 40)
        {
            ASSERT_TRUE (h.deliver (shapedFrom (b, b))); // crossfade a -> b over blocks 40..43
        }
        if (blockIndex == 41)
        {
            ASSERT_TRUE (h.deliver (shapedFrom (c, c))); // head now, tail waits
            tailC = h.lastTail;
        }
        if (blockIndex == 42)
        {
            ASSERT_TRUE (h.deliver (shapedFrom (d, d))); // replaces the waiting tail
            tailD = h.lastTail;
        }
        h.play (left, right, static_cast<size_t> (blockIndex) * block, static_cast<size_t> (blockIndex + 1) * block, block);
        const auto back = h.collect();
        if (std::find (back.begin(), back.end(), tailC) != back.end())
        {
            tailCBack = true;
            EXPECT_EQ (blockIndex, 42) << "the waiting tail is given back when the newer one replaces it";
        }
        if (blockIndex == 40 + switchBlocks - 1)
        {
            EXPECT_TRUE (tailCBack) << "c's tail never played";
        }
    }
    EXPECT_TRUE (tailCBack);
    EXPECT_EQ (h.outstanding.count (tailD), 1u) << "d's tail is the one in use";

    // Long after the last switch everything heard is room d.
    const auto reference = convolve (input, d, input.size());
    const size_t settled = static_cast<size_t> (42 + h.convolver.headPartitions() + 2 * switchBlocks + 2) * block;
    EXPECT_LT (relativeError (left, reference, settled, input.size()), 1e-5);
}

TEST (PartitionedConvolver, ALargerHistoryIsAdoptedAtTheNextBlockKeepingTheBlocksStored)
{
    // The first room fits a small history; the second, with the same head, needs a longer one.
    const int headSamples = directPartitionCount (rate) * block;
    const auto shortRoom = roomSignal (headSamples, seed + 22);
    auto longRoom = shortRoom;
    const auto longTail = roomSignal (60000, seed + 23);
    longRoom.insert (longRoom.end(), longTail.begin(), longTail.end());

    Harness h;
    ASSERT_TRUE (h.deliver (shapedFrom (shortRoom, shortRoom)));
    const int smallCapacity = h.convolver.historyCapacity();
    h.convolver.reset();
    constexpr int switchBlock = 200;
    // Silence before what the small history can hold, so that nothing heard is lost with it.
    auto input = noise (300 * block, seed + 24);
    std::fill (input.begin(), input.begin() + (switchBlock - smallCapacity + 2) * block, 0.0f);
    Signal left = input, right = input;
    h.play (left, right, 0, static_cast<size_t> (switchBlock) * block, 512);
    ASSERT_TRUE (h.deliver (shapedFrom (longRoom, longRoom)));
    h.play (left, right, static_cast<size_t> (switchBlock) * block, input.size(), 512);
    EXPECT_GT (h.convolver.historyCapacity(), smallCapacity);

    // After the tail's fade-in, the tail reaches back into blocks stored before the growth.
    const auto reference = convolve (input, longRoom, input.size());
    const size_t settled = static_cast<size_t> (switchBlock + h.convolver.switchBlocks()) * block;
    EXPECT_LT (relativeError (left, reference, settled, input.size()), 1e-5);
}

TEST (PartitionedConvolver, ResetAppliesAPendingDeliveryAtOnce)
{
    constexpr int irSamples = 25000;
    const auto a = roomSignal (irSamples, seed + 25), b = roomSignal (irSamples, seed + 26);
    Harness h;
    ASSERT_TRUE (h.deliver (shapedFrom (a, a)));
    Signal warm = noise (20 * block, seed), warmRight = warm;
    h.play (warm, warmRight, 0, warm.size(), 128);
    ASSERT_TRUE (h.deliver (shapedFrom (b, b)));
    h.convolver.reset();

    const auto input = noise (80 * block, seed + 27);
    const auto reference = convolve (input, b, input.size());
    Signal left = input, right = input;
    h.play (left, right, 0, input.size(), 128);
    EXPECT_LT (relativeError (left, reference, 0, input.size()), 1e-5);
}

TEST (PartitionedConvolver, ResetWithATailWaitingAndADeliveryPendingKeepsTheNewestRoom)
{
    constexpr int irSamples = 25000;
    const auto a = roomSignal (irSamples, seed + 28), b = roomSignal (irSamples, seed + 29);
    const auto c = roomSignal (irSamples, seed + 30), d = roomSignal (irSamples, seed + 31);
    Harness h;
    ASSERT_TRUE (h.deliver (shapedFrom (a, a)));
    h.convolver.reset();
    Signal warm = noise (12 * block, seed), warmRight = warm;
    h.play (warm, warmRight, 0, static_cast<size_t> (10) * block, block);
    ASSERT_TRUE (h.deliver (shapedFrom (b, b))); // its tail fades in from block 10
    h.play (warm, warmRight, static_cast<size_t> (10) * block, static_cast<size_t> (11) * block, block);
    ASSERT_TRUE (h.deliver (shapedFrom (c, c))); // its tail waits for that fade
    h.play (warm, warmRight, static_cast<size_t> (11) * block, static_cast<size_t> (12) * block, block);
    ASSERT_TRUE (h.deliver (shapedFrom (d, d))); // pending
    h.convolver.reset();

    const auto input = noise (80 * block, seed + 32);
    const auto reference = convolve (input, d, input.size());
    Signal left = input, right = input;
    h.play (left, right, 0, input.size(), 256);
    EXPECT_LT (relativeError (left, reference, 0, input.size()), 1e-5) << "head and tail both of the newest room";
}

TEST (PartitionedConvolver, SamplesThatAreNotFiniteAreTakenAsSilence)
{
    constexpr int irSamples = 30000;
    const auto ir = roomSignal (irSamples, seed + 33);
    auto input = noise (100 * block, seed + 34);
    auto clean = input;
    for (size_t i : { static_cast<size_t> (1000), static_cast<size_t> (7777), static_cast<size_t> (20000) })
    {
        input[i] = i == 7777 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
        clean[i] = 0.0f;
    }
    const auto reference = convolve (clean, ir, input.size());

    Harness h;
    ASSERT_TRUE (h.deliver (shapedFrom (ir, ir)));
    h.convolver.reset();
    Signal left = input, right = input;
    h.play (left, right, 0, input.size(), 300);
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_TRUE (std::isfinite (left[i])) << "sample " << i;
    EXPECT_LT (relativeError (left, reference, 0, input.size()), 1e-5);
}

TEST (PartitionedConvolver, EveryObjectHandedInComesBackOnceWithoutAllocationOnTheAudioThread)
{
    Harness h;
    std::vector<std::shared_ptr<const ShapedIr>> rooms;
    for (int i = 0; i < 4; ++i)
    {
        const auto r = roomSignal (5000 + 20000 * i, seed + 30 + static_cast<uint32_t> (i));
        rooms.push_back (shapedFrom (r, r));
    }
    Signal left = noise (block * 300, seed + 40), right = left;
    // Deliveries every 25 ms worth of audio, in host blocks of odd sizes.
    size_t position = 0;
    for (int step = 0; position < left.size(); ++step)
    {
        ASSERT_TRUE (h.deliver (step % 9 == 8 ? nullptr : rooms[static_cast<size_t> (step) % rooms.size()]));
        const size_t end = std::min (left.size(), position + 1200);
        {
            testing::AllocationGuard guard;
            h.play (left, right, position, end, 1 + step % 300);
            if (step % 5 == 0)
                h.convolver.reset();
            EXPECT_EQ (guard.allocations(), 0);
            EXPECT_EQ (guard.frees(), 0);
        }
        position = end;
        h.collect();
        for (size_t i = 0; i < end; ++i)
            ASSERT_TRUE (std::isfinite (left[i]));
    }

    // An empty delivery, played out, gives back everything but the history in use.
    ASSERT_TRUE (h.deliver (nullptr));
    Signal tailOff (block * 60, 0.0f), tailOffRight = tailOff;
    h.play (tailOff, tailOffRight, 0, tailOff.size(), 512);
    h.collect();
    EXPECT_FALSE (h.convolver.hasIr());
    EXPECT_EQ (h.outstanding.size(), 1u) << "only the history is still held";
}

TEST (PartitionedConvolver, AFullRetireQueueKeepsADeliveryPendingInsteadOfLosingObjects)
{
    // Unit impulses of either sign: the sign of the output tells which room plays.
    Signal ir1 (3000, 0.0f), ir2 (3000, 0.0f);
    ir1[0] = 1.0f;
    ir2[0] = -1.0f;
    const auto one = shapedFrom (ir1, ir1), minusOne = shapedFrom (ir2, ir2);

    Harness h;
    ASSERT_TRUE (h.deliver (one));
    h.convolver.reset();
    Signal left, right;
    auto playBlock = [&]
    {
        left.assign (block, 0.25f);
        right = left;
        h.convolver.process (left.data(), right.data(), block);
        return left[block - 1] > 0.0f;
    };

    // Nobody collects: deliveries pile up in the retire queue until one is kept pending.
    bool lastDeliveredPositive = true;
    bool kept = false;
    int refused = 0;
    for (int i = 0; i < 400 && !kept; ++i)
    {
        const bool positive = i % 2 == 1;
        if (h.deliver (positive ? one : minusOne))
            lastDeliveredPositive = positive;
        else
            ++refused;
        kept = playBlock() != lastDeliveredPositive;
    }
    ASSERT_TRUE (kept) << "the retire queue never filled";
    EXPECT_FALSE (h.convolver.canAcceptDelivery());

    for (int i = 0; i < 3; ++i)
        EXPECT_NE (playBlock(), lastDeliveredPositive) << "the delivery stays pending while the queue is full";
    if (!h.deliver (lastDeliveredPositive ? minusOne : one))
        ++refused;
    EXPECT_GT (refused, 0) << "setIr refuses a delivery when it could not give back the one it replaces";

    // Once collected, the pending delivery is taken at the next block.
    h.collect();
    playBlock();
    EXPECT_EQ (playBlock(), lastDeliveredPositive);

    ASSERT_TRUE (h.deliver (nullptr));
    Signal quiet (block * 40, 0.0f), quietRight = quiet;
    h.play (quiet, quietRight, 0, quiet.size(), 512);
    h.collect();
    EXPECT_EQ (h.outstanding.size(), 1u) << "nothing was lost: only the history is still held";
}

TEST (PartitionedConvolver, OnDemandTheTailSpectraGoInSilenceAndComeBackWithoutChangingASample)
{
    // Noise, a silence longer than the spectra reach, noise again. The spectra go back in the
    // silence and are offered once the input sounds (at once, a few blocks after the request, or
    // close to when the tail first hears the new input): the output is the direct convolution
    // throughout. Offered later, the tail's first spans are silent and the oldest input is lost
    // to it: counted, and no garbage.
    constexpr int irSamples = 25000, firstBlocks = 30, silentBlocks = 120, secondBlocks = 40, blocks = 250;
    constexpr int wakeBlock = firstBlocks + silentBlocks;
    const auto irL = roomSignal (irSamples, seed + 80), irR = roomSignal (irSamples, seed + 81);
    const auto room = shapedFrom (irL, irR);
    auto [inL, inR] = noiseWithASilence (blocks, firstBlocks, wakeBlock, secondBlocks, seed + 82);
    const auto refL = convolve (inL, irL, inL.size()), refR = convolve (inR, irR, inR.size());
    const size_t rungOut = static_cast<size_t> (wakeBlock + secondBlocks + 1) * block + irSamples;

    struct Case
    {
        const char* name;
        int delayBlocks; // from the request to the offer; -1: offered ahead, before each sound
        bool late;
    };
    const Case cases[] = { { "offered ahead", -1, false },
                           { "at once", 0, false },
                           { "a few blocks later", 3, false },
                           { "near the reach", 24, false },
                           { "past the reach", 60, true } };
    for (const auto& c : cases)
        for (const int hostBlock : { 64, 333, 512 })
        {
            SCOPED_TRACE (juce::String (c.name) + ", host block " + juce::String (hostBlock));
            Harness h;
            h.convolver.prepare (rate, irSamples / block + 20, PartitionedConvolver::HistorySupply::onDemand);
            ASSERT_TRUE (h.deliver (room));
            h.convolver.reset();
            EXPECT_EQ (h.convolver.historyCapacity(), 0) << "reset gives the spectra back";

            Signal left = inL, right = inR;
            int waitedCalls = -1;
            std::int64_t heapCalls = 0;
            bool requested = false;
            const auto offer = [&h]
            {
                auto* spectra = new SpectrumHistory (h.convolver.wantedHistoryCapacity(), tailPartitionBlocks (rate));
                ASSERT_TRUE (h.convolver.offerHistory (spectra));
                h.outstanding.insert (spectra);
            };
            for (size_t at = 0; at < left.size(); at += static_cast<size_t> (hostBlock))
            {
                const bool waking = at >= static_cast<size_t> (wakeBlock) * block;
                if (at == static_cast<size_t> (wakeBlock) * block)
                {
                    h.collect();
                    EXPECT_EQ (h.convolver.historyCapacity(), 0) << "given back in the silence";
                    EXPECT_FALSE (h.convolver.historyRequested());
                    EXPECT_EQ (h.outstanding.size(), 2u) << "only the room's two sets are held";
                }
                requested = requested || h.convolver.historyRequested();
                const size_t wakeAt = static_cast<size_t> (wakeBlock) * block;
                if (c.delayBlocks < 0 && (at == 0 || (at <= wakeAt && wakeAt < at + static_cast<size_t> (hostBlock))))
                    offer();
                if (c.delayBlocks >= 0 && h.convolver.historyRequested() && !h.convolver.hasOffer())
                {
                    ++waitedCalls;
                    if (!waking || waitedCalls * hostBlock >= c.delayBlocks * block)
                    {
                        offer();
                        waitedCalls = -1;
                    }
                }
                const int n = static_cast<int> (std::min (static_cast<size_t> (hostBlock), left.size() - at));
                heapCalls += h.processCountingHeap (left.data() + at, right.data() + at, n);
            }
            EXPECT_EQ (heapCalls, 0) << "the audio thread neither allocates nor frees";
            if (c.delayBlocks < 0)
            {
                EXPECT_FALSE (requested) << "an offer made ahead is taken and kept";
            }
            for (size_t i = 0; i < left.size(); ++i)
                ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << "sample " << i;
            if (!c.late)
            {
                EXPECT_EQ (h.convolver.tailSpansMissed(), 0);
                EXPECT_EQ (h.convolver.tailWindowsMissed(), 0);
                EXPECT_LT (relativeError (left, refL, 0, left.size()), 1e-5);
                EXPECT_LT (relativeError (right, refR, 0, right.size()), 1e-5);
            }
            else
            {
                EXPECT_GT (h.convolver.tailSpansMissed(), 0);
                EXPECT_GT (h.convolver.tailWindowsMissed(), 0);
                EXPECT_LT (relativeError (left, refL, 0, static_cast<size_t> (wakeBlock) * block), 1e-5) << "before the wake";
                for (size_t i = rungOut; i < left.size(); ++i)
                    ASSERT_LT (std::abs (left[i]) + std::abs (right[i]), 1e-6f) << "rung out, sample " << i;
            }
            h.convolver.reset();
            EXPECT_EQ (h.convolver.historyCapacity(), 0) << "reset gives the spectra back";
        }
}

TEST (PartitionedConvolver, RepeatedPrepareEmptiesTheConvolver)
{
    Harness h;
    const auto r = roomSignal (20000, seed + 50);
    ASSERT_TRUE (h.deliver (shapedFrom (r, r)));
    Signal left = noise (4000, seed), right = left;
    h.play (left, right, 0, left.size(), 512);
    h.collect();
    h.outstanding.clear(); // prepare frees what it holds itself
    h.convolver.prepare (44100.0);
    EXPECT_FALSE (h.convolver.hasIr());
    EXPECT_EQ (h.convolver.historyCapacity(), 0);
    h.convolver.prepare (44100.0);
    h.play (left, right, 0, left.size(), 512);
    for (float v : left)
        ASSERT_EQ (v, 0.0f);
}
} // namespace
} // namespace rev

namespace rev
{
namespace
{
TEST (PartitionedConvolver, AShapedRoomIsReplacedWhilePlayingWithoutAClick)
{
    // A 200 Hz tone through a shaped room; at one second the room is replaced by the same room
    // with twice the decay and Damping. A click would show as energy far above the tone.
    const auto room = testing::decayingNoiseRoom (rate, 0.5, 0.35, seed + 60, 240);
    RoomShape longer;
    longer.decay = 200.0f;
    longer.damping = 60.0f;
    const auto a = std::make_shared<const ShapedIr> (shapeRoomIr (room, rate, rate, RoomShape{}));
    const auto b = std::make_shared<const ShapedIr> (shapeRoomIr (room, rate, rate, longer));

    const int n = static_cast<int> (2.0 * rate), switchAt = static_cast<int> (1.0 * rate);
    Signal tone (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
        tone[static_cast<size_t> (i)] = static_cast<float> (0.5 * std::sin (2.0 * M_PI * 200.0 * i / rate) * std::min (1.0, i / (0.05 * rate)));

    for (int hostBlock : { 64, 441 })
    {
        Harness h;
        ASSERT_TRUE (h.deliver (a));
        h.convolver.reset();
        Signal left = tone, right = tone;
        h.play (left, right, 0, static_cast<size_t> (switchAt), hostBlock);
        ASSERT_TRUE (h.deliver (b));
        h.play (left, right, static_cast<size_t> (switchAt), static_cast<size_t> (n), hostBlock);

        // four band-pass sections: the tone itself is more than 100 dB down
        const auto once = testing::bandPass (left.data(), n, rate, 4000.0, 16000.0);
        const Signal onceFloat (once.begin(), once.end());
        const auto high = testing::bandPass (onceFloat.data(), n, rate, 4000.0, 16000.0);
        double steadyRms = 0, highPeak = 0;
        const int from = static_cast<int> (0.7 * rate), to = static_cast<int> (1.6 * rate);
        for (int i = from; i < to; ++i)
        {
            steadyRms += static_cast<double> (left[static_cast<size_t> (i)]) * left[static_cast<size_t> (i)];
            highPeak = std::max (highPeak, std::abs (high[static_cast<size_t> (i)]));
        }
        steadyRms = std::sqrt (steadyRms / (to - from));
        ASSERT_GT (steadyRms, 0.05);
        EXPECT_LT (highPeak, 1e-3 * steadyRms) << "host block " << hostBlock;
    }
}
} // namespace
} // namespace rev

namespace rev
{
namespace
{
/** A steady tone played through room switches, compared with the ideal switch: the head of every
    block through the room that was current when it was played (the switch block split by the
    fade window), and the new tail over the whole input, faded in with equal power. */
class ToneThroughSwitches
{
public:
    static constexpr int switchBlock = 100, blocks = 230;
    static constexpr size_t length = static_cast<size_t> (blocks) * block;
    static constexpr size_t switchAt = static_cast<size_t> (switchBlock) * block;
    static constexpr double toneRms = 0.5 / 1.4142135623730951;

    ToneThroughSwitches()
        : tone (length)
        , before (length, 0.0f)
        , after (length, 0.0f)
    {
        for (size_t i = 0; i < length; ++i)
            tone[i] = static_cast<float> (0.5 * std::sin (2.0 * M_PI * 300.0 * static_cast<double> (i) / rate));
        for (size_t i = 0; i < length; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos ((static_cast<double> (i % block) + 0.5) * M_PI / block);
            const double through = i < switchAt ? 1.0 : i < switchAt + block ? 1.0 - w
                                                                             : 0.0;
            before[i] = static_cast<float> (tone[i] * through);
            after[i] = static_cast<float> (tone[i] * (1.0 - through));
        }
    }

    /** A room of decaying noise with unit energy, so that the tone comes out at its own level. */
    static Signal unitRoom (int samples, uint32_t s)
    {
        auto room = roomSignal (samples, s);
        double energy = 0;
        for (float v : room)
            energy += static_cast<double> (v) * v;
        for (auto& v : room)
            v = static_cast<float> (v / std::sqrt (energy));
        return room;
    }

    /** The ideal output of a switch from room `from` to room `to` (either may be empty, and at
        most one of them may be longer than the head). */
    std::vector<double> ideal (const Signal& from, const Signal& to) const
    {
        std::vector<double> y (length, 0.0);
        auto add = [&y] (const std::vector<double>& part, const std::vector<double>& gain)
        {
            for (size_t i = 0; i < y.size(); ++i)
                y[i] += part[i] * (gain.empty() ? 1.0 : gain[i]);
        };
        add (convolve (before, headOf (from), length), {});
        add (convolve (after, headOf (to), length), {});
        // The whole input reaches a tail when the history holds it; after silence there is
        // nothing before the switch block to hear.
        if (from.size() > headSamples())
            add (convolve (tone, tailOf (from), length), tailFade (false));
        if (to.size() > headSamples())
            add (convolve (from.empty() ? after : tone, tailOf (to), length), tailFade (true));
        return y;
    }

    static size_t headSamples() { return static_cast<size_t> (directPartitionCount (rate)) * block; }

    static Signal headOf (const Signal& room)
    {
        return Signal (room.begin(), room.begin() + static_cast<std::ptrdiff_t> (std::min (headSamples(), room.size())));
    }

    static Signal tailOf (Signal room)
    {
        std::fill (room.begin(), room.begin() + static_cast<std::ptrdiff_t> (headSamples()), 0.0f);
        return room;
    }

    /** A lone tail fades in (or out) with equal power over the switch blocks (4 at 48 kHz). */
    static std::vector<double> tailFade (bool in)
    {
        std::vector<double> gain (length);
        const double fade = PartitionedConvolver::blockSize * 4.0;
        for (size_t i = 0; i < length; ++i)
        {
            const double q = i < switchAt ? 0.0 : std::min ((static_cast<double> (i - switchAt) + 1.0) / fade, 1.0);
            const double p = in ? q : 1.0 - q;
            gain[i] = p / std::sqrt (p * p + (1.0 - p) * (1.0 - p));
        }
        return gain;
    }

    /** The loudest 512-sample stretch of the difference from the ideal, in dB against the tone. */
    static double worstResidualDb (const Signal& y, const std::vector<double>& reference, size_t start)
    {
        double worst = 0;
        for (size_t from = start; from + block <= length; from += block / 2)
        {
            double err = 0;
            for (size_t i = from; i < from + block; ++i)
                err += (y[i] - reference[i]) * (y[i] - reference[i]);
            worst = std::max (worst, std::sqrt (err / block));
        }
        return 20.0 * std::log10 (std::max (worst, 1e-30) / toneRms);
    }

    /** The largest sample-to-sample step from start on. */
    template <typename Samples>
    static double largestStep (const Samples& y, size_t start)
    {
        double step = 0;
        for (size_t i = start + 1; i < length; ++i)
            step = std::max (step, std::abs (static_cast<double> (y[i]) - static_cast<double> (y[i - 1])));
        return step;
    }

    Signal tone, before, after;
};

TEST (PartitionedConvolver, ASteadyToneThroughRoomSwitchesHasNoClickForAnyChunking)
{
    const ToneThroughSwitches t;
    const auto shortRoom = ToneThroughSwitches::unitRoom (static_cast<int> (0.3 * rate), seed + 70);
    const auto longRoom = ToneThroughSwitches::unitRoom (static_cast<int> (1.0 * rate), seed + 71);
    const int longestBlocks = static_cast<int> (longRoom.size()) / block + 1;

    struct Case
    {
        const char* name;
        const Signal* from;
        const Signal* to;
        // a room switched off early enough to have rung out, so that the convolver is idle
        // again at the switch; only what follows the switch is compared
        const Signal* earlier = nullptr;
    };
    const Signal none;
    const Case cases[] = { { "to no room", &longRoom, &none },
                           { "from no room", &none, &longRoom },
                           { "from no room after a room rang out", &none, &longRoom, &longRoom },
                           { "short to long", &shortRoom, &longRoom } };
    constexpr size_t earlierOff = static_cast<size_t> (20) * block;
    std::map<std::pair<const Signal*, const Signal*>, std::vector<double>> ideals;
    for (const auto& c : cases)
    {
        auto& reference = ideals[{ c.from, c.to }];
        if (reference.empty())
            reference = t.ideal (*c.from, *c.to);
        const size_t start = c.earlier != nullptr ? ToneThroughSwitches::switchAt : 0;
        const double referenceStep = ToneThroughSwitches::largestStep (reference, start);
        for (int hostBlock : { 64, 333, 512 })
        {
            Harness h;
            h.convolver.prepare (rate, longestBlocks);
            auto deliver = [&h] (const Signal& room)
            { return h.deliver (room.empty() ? nullptr : shapedFrom (room, room)); };
            Signal left = t.tone, right = t.tone;
            size_t position = 0;
            if (c.earlier != nullptr)
            {
                ASSERT_TRUE (deliver (*c.earlier));
                h.play (left, right, 0, earlierOff, hostBlock);
                ASSERT_TRUE (deliver (none));
                position = earlierOff;
            }
            else if (!c.from->empty())
            {
                ASSERT_TRUE (deliver (*c.from));
                h.convolver.reset();
            }
            h.play (left, right, position, ToneThroughSwitches::switchAt, hostBlock);
            ASSERT_TRUE (deliver (*c.to));
            {
                testing::AllocationGuard guard;
                h.play (left, right, ToneThroughSwitches::switchAt, ToneThroughSwitches::length, hostBlock);
                EXPECT_EQ (guard.allocations() + guard.frees(), 0) << c.name << ", host block " << hostBlock;
            }
            h.collect();

            EXPECT_LT (ToneThroughSwitches::worstResidualDb (left, reference, start), -80.0) << c.name << ", host block " << hostBlock;
            EXPECT_LE (ToneThroughSwitches::largestStep (left, start), referenceStep * 1.001) << c.name << ", host block " << hostBlock;
        }
    }
}
// A run through deliveries of rooms of different lengths, no room until the convolver is idle,
// two deliveries in one block and one during a running crossfade, with each delivery made somewhere in the block before
// the one where it takes effect (the first call boundary at most 511 samples before it).
struct ScheduledDelivery
{
    int block;
    int room; // index into the run's rooms, -1 for none
    // made exactly at the block start, a call ending there: an idle convolver starts its grid
    // of blocks at the first call after a delivery
    bool atBlockStart = false;
};

class DeliveryRun
{
public:
    static constexpr int blocks = 220;
    static constexpr size_t length = static_cast<size_t> (blocks) * block;

    DeliveryRun()
    {
        for (int i = 0; i < 3; ++i)
        {
            const int samples = static_cast<int> (std::array<double, 3>{ 0.5, 1.0, 0.2 }[static_cast<size_t> (i)] * rate);
            rooms.push_back (shapedFrom (roomSignal (samples, seed + 200 + static_cast<uint32_t> (2 * i)),
                                         roomSignal (samples, seed + 201 + static_cast<uint32_t> (2 * i))));
        }
        inputLeft = noise (static_cast<int> (length), seed + 210);
        inputRight = noise (static_cast<int> (length), seed + 211);
    }

    /** Plays the whole run in calls whose sizes come from nextCall. */
    template <typename NextCall>
    std::pair<Signal, Signal> play (NextCall nextCall) const
    {
        static const ScheduledDelivery schedule[] = { { 0, 0 }, { 60, 1 }, { 62, 0 }, { 64, 2 }, { 66, 1 }, { 110, -1 }, { 150, 1, true }, { 150, 0, true }, { 170, 2 }, { 180, 1 } };
        Harness h;
        Signal left = inputLeft, right = inputRight;
        size_t position = 0, next = 0;
        while (position < length)
        {
            auto dueAt = [] (const ScheduledDelivery& d)
            { return static_cast<size_t> (std::max (d.block * block - (d.atBlockStart ? 0 : block - 1), 0)); };
            while (next < std::size (schedule) && position >= dueAt (schedule[next]))
            {
                const int room = schedule[next++].room;
                EXPECT_TRUE (h.deliver (room < 0 ? nullptr : rooms[static_cast<size_t> (room)]));
            }
            size_t n = std::min (length - position, static_cast<size_t> (nextCall()));
            if (next < std::size (schedule) && schedule[next].atBlockStart && position < dueAt (schedule[next]))
                n = std::min (n, dueAt (schedule[next]) - position);
            h.convolver.process (left.data() + position, right.data() + position, static_cast<int> (n));
            position += n;
            h.collect();
        }
        EXPECT_EQ (next, std::size (schedule)) << "every delivery was made";
        return { left, right };
    }

    /** Per block and channel: the energy and the projections on two fixed sign patterns. */
    static std::vector<double> signature (const Signal& left, const Signal& right)
    {
        std::vector<double> values;
        uint32_t lcg = 12345;
        for (int b = 0; b < blocks; ++b)
            for (const Signal* y : { &left, &right })
            {
                double energy = 0, first = 0, second = 0;
                for (int i = 0; i < block; ++i)
                {
                    const double v = (*y)[static_cast<size_t> (b * block + i)];
                    lcg = lcg * 1664525u + 1013904223u;
                    energy += v * v;
                    first += (lcg & 0x10000u) != 0 ? v : -v;
                    second += (lcg & 0x40000000u) != 0 ? v : -v;
                }
                values.insert (values.end(), { energy, first, second });
            }
        return values;
    }

private:
    std::vector<std::shared_ptr<const ShapedIr>> rooms;
    Signal inputLeft, inputRight;
};

TEST (PartitionedConvolver, EveryChunkingOfADeliveryRunGivesTheSameOutputAsBefore)
{
    const DeliveryRun run;
    const auto [referenceLeft, referenceRight] = run.play ([]
                                                           { return block; });
    const auto signature = DeliveryRun::signature (referenceLeft, referenceRight);

    if (const char* path = std::getenv ("CORVANE_WRITE_CONVOLVER_SIGNATURE"))
    {
        std::ofstream out (path);
        out.precision (17);
        for (double v : signature)
            out << v << ",\n";
    }
    // The signature of this run as the convolver played it when every block's work was done at
    // its start; any change of the arithmetic beyond float rounding moves it.
    static const double before[] = {
#include "rooms/tests/ConvolverRunSignature.inc"
    };
    ASSERT_EQ (std::size (before), signature.size());
    for (size_t i = 0; i < signature.size(); i += 3)
    {
        const double scale = std::sqrt (before[i]) + 1e-6;
        ASSERT_NEAR (signature[i], before[i], 2e-4 * scale * scale + 1e-9) << "energy, block " << i / 6;
        ASSERT_NEAR (signature[i + 1], before[i + 1], 1e-4 * scale) << "block " << i / 6;
        ASSERT_NEAR (signature[i + 2], before[i + 2], 1e-4 * scale) << "block " << i / 6;
    }

    std::mt19937 rng (seed + 212);
    std::uniform_int_distribution<int> mix (1, block);
    struct Chunking
    {
        const char* name;
        std::function<int()> next;
    };
    const Chunking chunkings[] = { { "1", []
                                     { return 1; } },
                                   { "64", []
                                     { return 64; } },
                                   { "128", []
                                     { return 128; } },
                                   { "333", []
                                     { return 333; } },
                                   { "1024", []
                                     { return 1024; } },
                                   { "random mix", [&]
                                     { return mix (rng); } } };
    float peak = 0.0f;
    for (float v : referenceLeft)
        peak = std::max (peak, std::abs (v));
    ASSERT_GT (peak, 1.0f) << "the run plays its rooms";
    for (const auto& c : chunkings)
    {
        const auto [left, right] = run.play (c.next);
        for (size_t i = 0; i < DeliveryRun::length; ++i)
        {
            ASSERT_NEAR (left[i], referenceLeft[i], 1e-5f * peak) << "calls of " << c.name << ", sample " << i;
            ASSERT_NEAR (right[i], referenceRight[i], 1e-5f * peak) << "calls of " << c.name << ", sample " << i;
        }
    }
}
} // namespace
} // namespace rev

namespace rev
{
namespace
{
/** The work of each call of a convolver at the cost by which its calls share it, in stereo
    multiply-adds. */
class WorkPerCall
{
public:
    explicit WorkPerCall (const PartitionedConvolver& c)
        : convolver (c)
        , last (c.workCounts())
    {
    }

    void record()
    {
        const auto now = convolver.workCounts();
        calls.push_back (now.cost - last.cost);
        last = now;
    }

    double mean() const
    {
        double total = 0;
        for (auto w : calls)
            total += static_cast<double> (w);
        return total / static_cast<double> (std::max<size_t> (calls.size(), 1));
    }

    uint64_t most() const { return calls.empty() ? 0 : *std::max_element (calls.begin(), calls.end()); }

    std::vector<uint64_t> calls;

private:
    const PartitionedConvolver& convolver;
    PartitionedConvolver::WorkCounts last;
};

// Counted work rather than time, so that the load of the machine does not blur it. A delivery
// is adopted at the next block start and its tail's first two sums (the block's and the overlap
// from the one before) can only start when it arrives, so the calls left in the block it arrives
// in carry them; every other call, the crossfade's included, stays near the mean.
TEST (PartitionedConvolver, NoCallDoesMuchMoreThanTheMeanWorkInSteadyStateOrAcrossARoomSwitch)
{
    const int roomSamples = static_cast<int> (4.0 * rate);
    const auto roomA = shapedFrom (roomSignal (roomSamples, seed + 300), roomSignal (roomSamples, seed + 301));
    const auto roomB = shapedFrom (roomSignal (roomSamples, seed + 302), roomSignal (roomSamples, seed + 303));
    const size_t warm = static_cast<size_t> (roomSamples) + 4 * block;
    const size_t measured = 60 * block;
    const Signal input = noise (static_cast<int> (warm + measured), seed + 304);

    for (const int hostBlock : { 32, 64, 128, 333, 512 })
        for (const bool switches : { false, true })
        {
            SCOPED_TRACE (::testing::Message() << "calls of " << hostBlock << (switches ? ", switching" : ", steady"));
            Harness h;
            ASSERT_TRUE (h.deliver (roomA));
            Signal left = input, right = input;
            h.play (left, right, 0, warm, hostBlock);
            h.collect();

            WorkPerCall work (h.convolver);
            std::vector<bool> inDeliveryBlock;
            size_t position = warm;
            bool deliveryBlock = false;
            for (int call = 0; position < warm + measured; ++call)
            {
                // A switch every 16 blocks or so, handed over in whichever call is under way then.
                const int period = 16 * block / hostBlock;
                if (switches && call % period == 5)
                {
                    ASSERT_TRUE (h.deliver (call / period % 2 == 0 ? roomB : roomA));
                    deliveryBlock = true;
                }
                const int n = static_cast<int> (std::min (static_cast<size_t> (hostBlock), warm + measured - position));
                h.convolver.process (left.data() + position, right.data() + position, n);
                work.record();
                h.collect();
                inDeliveryBlock.push_back (deliveryBlock);
                if ((position + static_cast<size_t> (n)) / block != position / block)
                    deliveryBlock = false;
                position += static_cast<size_t> (n);
            }

            const double mean = work.mean();
            for (size_t i = 0; i < work.calls.size(); ++i)
            {
                if (!inDeliveryBlock[i])
                {
                    ASSERT_LE (static_cast<double> (work.calls[i]), (switches ? 2.0 : 1.25) * mean) << "call " << i;
                }
            }
        }
}
} // namespace
} // namespace rev

namespace rev
{
namespace
{
// From about 70 kHz the tail runs in partitions of sixteen blocks (its transforms of 16384
// points); the cases below hold at 96 kHz what the ones above hold at 48 kHz.
constexpr double highRate = 96000.0;

std::shared_ptr<const ShapedIr> shapedAtHighRate (const Signal& left, const Signal& right)
{
    auto shaped = std::const_pointer_cast<ShapedIr> (shapedFrom (left, right));
    shaped->sampleRate = highRate;
    return shaped;
}

/** Samples [from, to) of x convolved with h. */
std::vector<double> convolveRange (const Signal& x, const Signal& h, size_t from, size_t to)
{
    std::vector<double> y (to, 0.0);
    for (size_t t = from; t < to; ++t)
    {
        double sum = 0.0;
        for (size_t j = 0; j < h.size() && j <= t; ++j)
            sum += static_cast<double> (h[j]) * static_cast<double> (x[t - j]);
        y[t] = sum;
    }
    return y;
}

TEST (PartitionedConvolver, TheTailPartitionGrowsWithTheRateAsFarAsTheHeadLeavesTimeForIt)
{
    const std::pair<double, int> cases[] = { { 8000.0, 2 }, { 44100.0, 8 }, { 48000.0, 8 }, { 88200.0, 16 }, { highRate, 16 }, { 192000.0, 16 } };
    for (const auto& [r, blocks] : cases)
    {
        EXPECT_EQ (tailPartitionBlocks (r), blocks) << r;
        // a window of two partitions is transformed over a partition's span and the sum over the
        // next one, before the head ends
        EXPECT_LE (3 * tailPartitionBlocks (r) + 1, directPartitionCount (r)) << r;
    }
}

TEST (PartitionedConvolver, AtAHighRateEqualsDirectConvolutionAcrossTheTailForEveryChunking)
{
    const int irSamples = static_cast<int> (1.2 * highRate), inputSamples = 9000;
    const auto irL = roomSignal (irSamples, seed + 400), irR = roomSignal (irSamples, seed + 401);
    const auto room = shapedAtHighRate (irL, irR);
    const size_t total = static_cast<size_t> (inputSamples + irSamples + block);
    Signal inL = noise (inputSamples, seed + 402), inR = noise (inputSamples, seed + 403);
    inL.resize (total, 0.0f);
    inR.resize (total, 0.0f);
    const auto refL = convolve (inL, irL, total), refR = convolve (inR, irR, total);
    for (const int hostBlock : { 1, 64, 333, 512 })
    {
        Harness h (highRate);
        ASSERT_TRUE (h.deliver (room));
        h.convolver.reset();
        Signal left = inL, right = inR;
        {
            testing::AllocationGuard guard;
            h.play (left, right, 0, total, hostBlock);
            EXPECT_EQ (guard.allocations() + guard.frees(), 0) << "host block " << hostBlock;
        }
        EXPECT_LT (relativeError (left, refL, 0, total), 1e-5) << "host block " << hostBlock;
        EXPECT_LT (relativeError (right, refR, 0, total), 1e-5) << "host block " << hostBlock;
    }
}

TEST (PartitionedConvolver, AtAHighRateARoomSwitchEndsOnTheDirectConvolutionWithTheNewRoom)
{
    // Before the switch the output is the old room's convolution; once the old head has rung
    // out for the blocks played before it and the tails' crossfade is over, the new room's,
    // its tail over all the input, the blocks before the switch included.
    const int lengthA = static_cast<int> (1.2 * highRate), lengthB = static_cast<int> (0.9 * highRate);
    const auto aL = roomSignal (lengthA, seed + 410), aR = roomSignal (lengthA, seed + 411);
    const auto bL = roomSignal (lengthB, seed + 412), bR = roomSignal (lengthB, seed + 413);
    const size_t switchAt = static_cast<size_t> (300) * block + 100;
    const size_t settled = (switchAt / block + 1 + static_cast<size_t> (directPartitionCount (highRate)) + 2) * block;
    const size_t compared = 6000, total = settled + compared;
    const Signal inL = noise (static_cast<int> (total), seed + 414), inR = noise (static_cast<int> (total), seed + 415);
    const size_t beforeFrom = switchAt - 4000;
    const auto oldL = convolveRange (inL, aL, beforeFrom, switchAt), oldR = convolveRange (inR, aR, beforeFrom, switchAt);
    const auto newL = convolveRange (inL, bL, settled, total), newR = convolveRange (inR, bR, settled, total);
    for (const int hostBlock : { 64, 333, 512 })
    {
        SCOPED_TRACE (::testing::Message() << "host block " << hostBlock);
        Harness h (highRate);
        ASSERT_TRUE (h.deliver (shapedAtHighRate (aL, aR)));
        h.convolver.reset();
        Signal left = inL, right = inR;
        size_t position = 0;
        bool delivered = false;
        while (position < total)
        {
            if (!delivered && position >= switchAt)
            {
                ASSERT_TRUE (h.deliver (shapedAtHighRate (bL, bR)));
                delivered = true;
            }
            const int n = static_cast<int> (std::min (static_cast<size_t> (hostBlock), total - position));
            h.convolver.process (left.data() + position, right.data() + position, n);
            h.collect();
            position += static_cast<size_t> (n);
        }
        EXPECT_LT (relativeError (left, oldL, beforeFrom, switchAt), 1e-5) << "before the switch";
        EXPECT_LT (relativeError (right, oldR, beforeFrom, switchAt), 1e-5) << "before the switch";
        EXPECT_LT (relativeError (left, newL, settled, total), 1e-5) << "after it";
        EXPECT_LT (relativeError (right, newR, settled, total), 1e-5) << "after it";
    }
}

TEST (PartitionedConvolver, AtAHighRateTheSpectraOnDemandComeBackWithoutChangingASample)
{
    // Noise, a silence longer than the spectra reach, noise again, offered when asked for (at
    // once or a few blocks later): the output is the direct convolution throughout.
    const int irSamples = static_cast<int> (0.8 * highRate);
    constexpr int firstBlocks = 20, silentBlocks = 420, secondBlocks = 20, blocks = 640;
    constexpr int wakeBlock = firstBlocks + silentBlocks;
    const auto irL = roomSignal (irSamples, seed + 420), irR = roomSignal (irSamples, seed + 421);
    const auto room = shapedAtHighRate (irL, irR);
    auto [inL, inR] = noiseWithASilence (blocks, firstBlocks, wakeBlock, secondBlocks, seed + 422);
    const auto refL = convolve (inL, irL, inL.size()), refR = convolve (inR, irR, inR.size());
    for (const int delayBlocks : { 0, 3 })
        for (const int hostBlock : { 64, 333 })
        {
            SCOPED_TRACE (::testing::Message() << "offered " << delayBlocks << " blocks after the request, host block " << hostBlock);
            Harness h (highRate);
            h.convolver.prepare (highRate, irSamples / block + 20, PartitionedConvolver::HistorySupply::onDemand);
            ASSERT_TRUE (h.deliver (room));
            h.convolver.reset();
            Signal left = inL, right = inR;
            int waitedCalls = -1;
            int64_t heapCalls = 0;
            for (size_t at = 0; at < left.size(); at += static_cast<size_t> (hostBlock))
            {
                const size_t wakeAt = static_cast<size_t> (wakeBlock) * block;
                if (at <= wakeAt && wakeAt < at + static_cast<size_t> (hostBlock))
                {
                    EXPECT_EQ (h.convolver.historyCapacity(), 0) << "given back in the silence";
                }
                if (h.convolver.historyRequested() && !h.convolver.hasOffer() && ++waitedCalls * hostBlock >= delayBlocks * block)
                {
                    auto* spectra = new SpectrumHistory (h.convolver.wantedHistoryCapacity(), tailPartitionBlocks (highRate));
                    ASSERT_TRUE (h.convolver.offerHistory (spectra));
                    h.outstanding.insert (spectra);
                    waitedCalls = -1;
                }
                const int n = static_cast<int> (std::min (static_cast<size_t> (hostBlock), left.size() - at));
                heapCalls += h.processCountingHeap (left.data() + at, right.data() + at, n);
            }
            EXPECT_EQ (heapCalls, 0);
            EXPECT_EQ (h.convolver.tailSpansMissed(), 0);
            EXPECT_EQ (h.convolver.tailWindowsMissed(), 0);
            EXPECT_LT (relativeError (left, refL, 0, left.size()), 1e-5);
            EXPECT_LT (relativeError (right, refR, 0, right.size()), 1e-5);
        }
}

// Counted in whole multiply-adds, a call of 32 samples at 96 kHz brings about twelve of them,
// so that one step more than its share is near a tenth of the mean.
TEST (PartitionedConvolver, AtAHighRateNoCallDoesMuchMoreThanTheMeanWork)
{
    const int roomSamples = static_cast<int> (4.0 * highRate);
    const auto room = shapedAtHighRate (roomSignal (roomSamples, seed + 430), roomSignal (roomSamples, seed + 431));
    const size_t warm = static_cast<size_t> (roomSamples) + 4 * block, measured = 48 * block;
    const Signal input = noise (static_cast<int> (warm + measured), seed + 432);
    for (const int hostBlock : { 32, 333, 512 })
    {
        SCOPED_TRACE (::testing::Message() << "calls of " << hostBlock);
        Harness h (highRate);
        ASSERT_TRUE (h.deliver (room));
        h.convolver.reset();
        Signal left = input, right = input;
        h.play (left, right, 0, warm, hostBlock);
        WorkPerCall work (h.convolver);
        for (size_t position = warm; position < warm + measured; position += static_cast<size_t> (hostBlock))
        {
            const int n = static_cast<int> (std::min (static_cast<size_t> (hostBlock), warm + measured - position));
            h.convolver.process (left.data() + position, right.data() + position, n);
            work.record();
        }
        EXPECT_LE (static_cast<double> (work.most()), 1.35 * work.mean());
    }
}
} // namespace
} // namespace rev
