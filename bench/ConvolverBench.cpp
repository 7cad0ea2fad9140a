#include "rooms/PartitionedConvolver.h"
#include "rooms/RoomState.h"
#include "rooms/ShapedIr.h"
#include "rooms/detail/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>
#include <zita-convolver.h>

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

// CPU per second of stereo audio at 48 kHz for the room convolver, JUCE's zero-latency
// convolution and zita-convolver at its smallest partition, on the same rooms and host blocks.
// Each iteration plays one second; "switching" replaces the room every 25 ms of audio.
// The convolver and JUCE are timed on the calling (audio) thread only: preparing rooms is the
// render thread's or JUCE's loader's work. zita does most of its work in its own threads, so its
// figures count the CPU time of the whole process.

namespace
{
constexpr double rate = 48000.0;
constexpr int secondSamples = 48000;
constexpr int switchSamples = 1200;

juce::AudioBuffer<float> makeRoom (double seconds, uint32_t seed)
{
    const int n = static_cast<int> (seconds * rate);
    juce::AudioBuffer<float> ir (2, n);
    std::mt19937 rng (seed);
    std::normal_distribution<float> gauss (0.0f, 0.1f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            ir.setSample (c, i, gauss (rng) * static_cast<float> (std::exp (-6.9 * i / n)));
    return ir;
}

struct Input
{
    juce::AudioBuffer<float> signal{ 2, secondSamples };
    Input()
    {
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < secondSamples; ++i)
                signal.setSample (c, i, dist (rng));
    }
};

const Input& input()
{
    static const Input in;
    return in;
}

// What the render thread would deliver, prebuilt: heads and tails of two rooms that go back to
// their pool when the convolver retires them.
class RoomPool
{
public:
    RoomPool (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int headCopies, int tailCopies)
    {
        const int d = rev::directPartitionCount (rate);
        for (const auto* room : { &a, &b })
        {
            rev::ShapedIr shaped;
            shaped.ir = *room;
            shaped.sampleRate = rate;
            const int kind = static_cast<int> (kinds.size());
            kinds.emplace_back();
            const int n = (room->getNumSamples() + 511) / 512;
            for (int i = 0; i < headCopies; ++i)
                add (kind, rev::makeIrPartitions (shaped, 0, std::min (n, d)).release());
            for (int i = 0; n > d && i < tailCopies; ++i)
                add (kind, rev::makeIrPartitions (shaped, d, n - d).release());
            historyBlocks = std::max (historyBlocks, n + n / 4 + 8);
            hasTails = n > d;
        }
    }

    ~RoomPool()
    {
        for (auto& k : kinds)
            for (auto* list : { &k.heads, &k.tails })
                for (auto* set : *list)
                    delete set;
    }

    bool deliver (rev::PartitionedConvolver& convolver, int kind, bool withHistory)
    {
        auto& k = kinds[static_cast<size_t> (kind)];
        if (k.heads.empty() || (hasTails && k.tails.empty()))
            return false;
        auto* head = k.heads.back();
        auto* tail = hasTails ? k.tails.back() : nullptr;
        auto* history = withHistory ? new rev::SpectrumHistory (historyBlocks) : nullptr;
        if (!convolver.setIr (head, tail, history))
        {
            delete history;
            return false;
        }
        k.heads.pop_back();
        if (tail != nullptr)
            k.tails.pop_back();
        return true;
    }

    void collect (rev::PartitionedConvolver& convolver)
    {
        rev::IrPartitions* set = nullptr;
        rev::SpectrumHistory* history = nullptr;
        while (convolver.popRetired (set, history))
        {
            if (set != nullptr)
            {
                auto& k = kinds[static_cast<size_t> (owner[set])];
                (set->firstPartition == 0 ? k.heads : k.tails).push_back (set);
            }
            delete history;
        }
    }

    /** Gives back everything the convolver holds but its history. */
    void drain (rev::PartitionedConvolver& convolver)
    {
        convolver.setIr (nullptr, nullptr, nullptr);
        std::vector<float> left (512, 0.0f), right (512, 0.0f);
        for (int i = 0; i < 200 && convolver.hasIr(); ++i)
        {
            convolver.process (left.data(), right.data(), 512);
            collect (convolver);
        }
        collect (convolver);
    }

private:
    struct Kind
    {
        std::vector<rev::IrPartitions*> heads, tails;
    };

    void add (int kind, rev::IrPartitions* set)
    {
        owner[set] = kind;
        auto& k = kinds[static_cast<size_t> (kind)];
        (set->firstPartition == 0 ? k.heads : k.tails).push_back (set);
    }

    std::vector<Kind> kinds;
    std::map<const rev::IrPartitions*, int> owner;
    int historyBlocks = 1;
    bool hasTails = false;
};

void corvaneConvolver (benchmark::State& state)
{
    const double seconds = static_cast<double> (state.range (0)) / 10.0;
    const int hostBlock = static_cast<int> (state.range (1));
    const bool switching = state.range (2) != 0;

    const auto a = makeRoom (seconds, 1), b = makeRoom (seconds, 2);
    auto convolver = std::make_unique<rev::PartitionedConvolver>();
    convolver->prepare (rate);
    RoomPool pool (a, b, switching ? 32 : 1, switching ? 8 : 1);
    pool.deliver (*convolver, 0, true);
    convolver->reset();

    std::vector<float> left (static_cast<size_t> (hostBlock)), right (static_cast<size_t> (hostBlock));
    const auto& in = input().signal;
    int kind = 0;
    int sinceSwitch = 0;
    for (auto _ : state)
    {
        for (int pos = 0; pos < secondSamples; pos += hostBlock)
        {
            if (switching && sinceSwitch >= switchSamples)
            {
                kind = 1 - kind;
                pool.deliver (*convolver, kind, false);
                sinceSwitch -= switchSamples;
            }
            const int n = std::min (hostBlock, secondSamples - pos);
            std::copy (in.getReadPointer (0, pos), in.getReadPointer (0, pos) + n, left.begin());
            std::copy (in.getReadPointer (1, pos), in.getReadPointer (1, pos) + n, right.begin());
            convolver->process (left.data(), right.data(), n);
            pool.collect (*convolver);
            sinceSwitch += n;
            benchmark::DoNotOptimize (left.data());
        }
    }
    pool.drain (*convolver);
}

void juceConvolution (benchmark::State& state)
{
    const double seconds = static_cast<double> (state.range (0)) / 10.0;
    const int hostBlock = static_cast<int> (state.range (1));
    const bool switching = state.range (2) != 0;

    const auto rooms = std::vector<juce::AudioBuffer<float>>{ makeRoom (seconds, 1), makeRoom (seconds, 2) };
    juce::dsp::Convolution convolution; // zero latency
    convolution.prepare ({ rate, static_cast<juce::uint32> (hostBlock), 2 });
    auto load = [&] (int kind)
    {
        convolution.loadImpulseResponse (juce::AudioBuffer<float> (rooms[static_cast<size_t> (kind)]), rate,
                                         juce::dsp::Convolution::Stereo::yes, juce::dsp::Convolution::Trim::no,
                                         juce::dsp::Convolution::Normalise::no);
    };

    juce::AudioBuffer<float> buffer (2, hostBlock);
    auto processBlock = [&] (int n)
    {
        juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), 2, static_cast<size_t> (n));
        convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
    };

    // JUCE builds the engine on its loader thread and swaps it in while processing.
    load (0);
    for (int i = 0; i < 20000 && convolution.getCurrentIRSize() != rooms[0].getNumSamples(); ++i)
    {
        buffer.clear();
        processBlock (hostBlock);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    for (int i = 0; i < 2 * secondSamples / hostBlock; ++i) // past the first crossfade
    {
        buffer.clear();
        processBlock (hostBlock);
    }

    const auto& in = input().signal;
    int kind = 0;
    int sinceSwitch = 0;
    for (auto _ : state)
    {
        for (int pos = 0; pos < secondSamples; pos += hostBlock)
        {
            if (switching && sinceSwitch >= switchSamples)
            {
                state.PauseTiming();
                kind = 1 - kind;
                load (kind);
                state.ResumeTiming();
                sinceSwitch -= switchSamples;
            }
            const int n = std::min (hostBlock, secondSamples - pos);
            buffer.copyFrom (0, 0, in, 0, pos, n);
            buffer.copyFrom (1, 0, in, 1, pos, n);
            processBlock (n);
            sinceSwitch += n;
            benchmark::DoNotOptimize (buffer.getWritePointer (0));
        }
    }
}

void zitaConvolver (benchmark::State& state)
{
    const double seconds = static_cast<double> (state.range (0)) / 10.0;
    const int hostBlock = static_cast<int> (state.range (1));
    auto room = makeRoom (seconds, 1);
    const int n = room.getNumSamples();

    Convproc convolver;
    const unsigned minPart = static_cast<unsigned> (std::max (hostBlock, static_cast<int> (Convproc::MINPART)));
    if (convolver.configure (2, 2, static_cast<uint32_t> (n), static_cast<uint32_t> (hostBlock), minPart, Convproc::MAXPART, 0.0f) != 0)
    {
        state.SkipWithError ("zita-convolver refused the configuration");
        return;
    }
    for (int c = 0; c < 2; ++c)
        convolver.impdata_create (static_cast<uint32_t> (c), static_cast<uint32_t> (c), 1, room.getWritePointer (c), 0, n);
    if (convolver.start_process (0, SCHED_OTHER) != 0)
    {
        state.SkipWithError ("zita-convolver could not start its threads");
        return;
    }

    const auto& in = input().signal;
    for (auto _ : state)
    {
        for (int pos = 0; pos + hostBlock <= secondSamples; pos += hostBlock)
        {
            for (int c = 0; c < 2; ++c)
                std::copy (in.getReadPointer (c, pos), in.getReadPointer (c, pos) + hostBlock, convolver.inpdata (static_cast<uint32_t> (c)));
            convolver.process (true);
            benchmark::DoNotOptimize (convolver.outdata (0));
        }
    }
    convolver.stop_process();
    while (!convolver.check_stop())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    convolver.cleanup();
}

// One forward and one inverse 1024-point real transform, as the convolver does per call and
// channel: the pocketfft wrapper beside juce::dsp::FFT (its fallback engine on Linux).
void realFftPocketfft (benchmark::State& state)
{
    const rvb::RealFft fft (1024);
    std::vector<float> x (1024), re (513), im (513), y (1024);
    std::copy (input().signal.getReadPointer (0), input().signal.getReadPointer (0) + 1024, x.begin());
    for (auto _ : state)
    {
        fft.forward (x.data(), re.data(), im.data());
        fft.inverse (re.data(), im.data(), y.data());
        benchmark::DoNotOptimize (y.data());
    }
}

// The convolver's per-call work: two forward and two inverse transforms, as four lanes.
void realFftPocketfftLanes (benchmark::State& state)
{
    const rvb::RealFft fft (1024);
    std::vector<float> x (1024), re (2 * 513), im (2 * 513), y (2 * 1024);
    std::copy (input().signal.getReadPointer (0), input().signal.getReadPointer (0) + 1024, x.begin());
    const float* in[2] = { x.data(), x.data() };
    float* r[2] = { re.data(), re.data() + 513 };
    float* i[2] = { im.data(), im.data() + 513 };
    float* out[2] = { y.data(), y.data() + 1024 };
    for (auto _ : state)
    {
        fft.forward (2, in, r, i);
        fft.inverse (2, r, i, out);
        benchmark::DoNotOptimize (y.data());
    }
}

void realFftJuce (benchmark::State& state)
{
    juce::dsp::FFT fft (10);
    std::vector<float> x (1024), work (2048);
    std::copy (input().signal.getReadPointer (0), input().signal.getReadPointer (0) + 1024, x.begin());
    for (auto _ : state)
    {
        std::copy (x.begin(), x.end(), work.begin());
        fft.performRealOnlyForwardTransform (work.data(), true);
        fft.performRealOnlyInverseTransform (work.data());
        benchmark::DoNotOptimize (work.data());
    }
}

void roomArguments (benchmark::internal::Benchmark* b, bool withSwitching)
{
    for (int tenths : { 5, 20, 40, 80 })
        for (int hostBlock : { 32, 128, 512 })
            for (int switching : { 0, 1 })
                if (switching == 0 || withSwitching)
                    b->Args ({ tenths, hostBlock, switching });
    b->ArgNames ({ "irTenthsOfSecond", "hostBlock", "switching" })->Unit (benchmark::kMillisecond);
}
} // namespace

BENCHMARK (realFftPocketfft);
BENCHMARK (realFftPocketfftLanes);
BENCHMARK (realFftJuce);
BENCHMARK (corvaneConvolver)->Apply ([] (auto* b)
                                     { roomArguments (b, true); });
BENCHMARK (juceConvolution)->Apply ([] (auto* b)
                                    { roomArguments (b, true); });
BENCHMARK (zitaConvolver)->Apply ([] (auto* b)
                                  { roomArguments (b, false); }) -> MeasureProcessCPUTime();
