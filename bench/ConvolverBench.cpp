#include "bench/ZitaPeer.h"
#include "rooms/PartitionedConvolver.h"
#include "rooms/RoomState.h"
#include "rooms/ShapedIr.h"
#include "rooms/detail/RealFft.h"
#include "rooms/detail/SpectralKernels.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The room convolver beside zita-convolver at its smallest partition (64) and JUCE's
// zero-latency dsp::Convolution, stereo at 48 kHz (oursAgainstZita also at 96 kHz), measured the
// same way for all three:
// - every contender is warmed up on a full room first (its input history holds the whole room);
// - each host block's cost is the CPU time of the whole process from the start of one call to
//   the start of the next, so that zita's worker threads and JUCE's are counted;
// - mean, 99th percentile and worst host block are given as % of the block's real-time budget,
//   and the total as % of one core; for our convolver also the 99th-percentile and largest
//   host block's counted spectral work against the mean (workP99/mean, workMax/mean), which the
//   load of a shared machine does not blur, and the same at what each step costs the calls
//   (costP99/mean, costMax/mean: the tail's steps and the head's forward transform weigh more
//   than their arithmetic, as the convolver shares them);
// - each output is checked against direct convolution (a run that fails is reported as an
//   error, not timed).
// "six" runs six contenders with six different 4 s rooms, one after another in every host block:
// the load of six parts, the peers' floor the stem mixer is compared with.

namespace
{
// The rate of the run under way: 48 kHz unless a benchmark's argument says otherwise (the
// benchmarks run one after another on one thread).
double rate = 48000.0;
constexpr double measuredSeconds = 6.0;
constexpr int checkPoints = 48;

using rev::bench::loadAverage;
using rev::bench::processCpuSeconds;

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

juce::AudioBuffer<float> makeInput (int samples, uint32_t seed)
{
    juce::AudioBuffer<float> x (2, samples);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            x.setSample (c, i, dist (rng));
    return x;
}

/** One stereo convolution under test: processes a host block in place. */
class Contender
{
public:
    virtual ~Contender() = default;
    virtual void process (float* left, float* right, int n) = 0;
    /** Samples by which the output lags the input. */
    virtual int latency() const { return 0; }
    /** Spectral work done so far, where the contender counts it (stereo multiply-adds, a
        single-channel transform weighing three); negative where it does not. */
    virtual double workDone() const { return -1.0; }
    /** The same work at what each step costs the calls, where the contender counts it. */
    virtual double costDone() const { return -1.0; }
};

class Corvane final : public Contender
{
public:
    explicit Corvane (const juce::AudioBuffer<float>& room)
    {
        rev::ShapedIr shaped;
        shaped.ir = room;
        shaped.sampleRate = rate;
        const int blocks = (room.getNumSamples() + 511) / 512;
        convolver.prepare (rate, blocks + blocks / 4 + 8);
        shaped.makePartitions (rate, state);
        convolver.setIr (state.head.release(), state.tail.release(), nullptr);
        convolver.reset(); // the room at once, without fades
    }

    void process (float* left, float* right, int n) override { convolver.process (left, right, n); }
    double workDone() const override
    {
        const auto w = convolver.workCounts();
        return static_cast<double> (w.multiplyAdds) + 3.0 * static_cast<double> (w.transforms);
    }
    double costDone() const override { return static_cast<double> (convolver.workCounts().cost); }

private:
    rev::RoomState state;
    rev::PartitionedConvolver convolver; // frees what it holds
};

class Zita final : public Contender
{
public:
    Zita (const juce::AudioBuffer<float>& room, int hostBlock)
        : convolver (room.getArrayOfReadPointers(), room.getNumSamples(), hostBlock)
    {
    }

    void process (float* left, float* right, int n) override { convolver.process (left, right, n); }
    int latency() const override { return convolver.latency(); }
    int lateCycles() const { return convolver.lateCycles(); }

private:
    rev::bench::ZitaStereo convolver;
};

class JuceZeroLatency final : public Contender
{
public:
    JuceZeroLatency (const juce::AudioBuffer<float>& room, int hostBlock)
        : buffer (2, hostBlock)
    {
        convolution.prepare ({ rate, static_cast<juce::uint32> (hostBlock), 2 });
        convolution.loadImpulseResponse (juce::AudioBuffer<float> (room), rate, juce::dsp::Convolution::Stereo::yes,
                                         juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        // JUCE builds the engine on its loader thread and swaps it in while processing, with a
        // crossfade: process silence until the room is in and the crossfade is over.
        for (int i = 0; i < 20000 && convolution.getCurrentIRSize() != room.getNumSamples(); ++i)
        {
            buffer.clear();
            run (hostBlock);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        for (int i = 0; i < static_cast<int> (rate) / hostBlock; ++i)
        {
            buffer.clear();
            run (hostBlock);
        }
    }

    void process (float* left, float* right, int n) override
    {
        std::copy (left, left + n, buffer.getWritePointer (0));
        std::copy (right, right + n, buffer.getWritePointer (1));
        run (n);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, left);
        std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + n, right);
    }

private:
    void run (int n)
    {
        juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), 2, static_cast<size_t> (n));
        convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    juce::AudioBuffer<float> buffer;
    juce::dsp::Convolution convolution;
};

enum class Kind
{
    corvane,
    zita,
    juce
};

std::unique_ptr<Contender> makeContender (Kind kind, const juce::AudioBuffer<float>& room, int hostBlock)
{
    switch (kind)
    {
        case Kind::corvane:
            return std::make_unique<Corvane> (room);
        case Kind::zita:
            return std::make_unique<Zita> (room, hostBlock);
        case Kind::juce:
            return std::make_unique<JuceZeroLatency> (room, hostBlock);
    }
    return nullptr;
}

/** One part: its room, its input (warm-up then measured seconds) and the output played. */
struct Part
{
    juce::AudioBuffer<float> room, input, output;
    std::unique_ptr<Contender> contender;
};

/** Worst relative error, over a spread of output samples, against direct convolution. */
double worstError (const Part& part, int from, int to)
{
    double worst = 0.0;
    const int lag = part.contender->latency();
    const int irLength = part.room.getNumSamples();
    for (int c = 0; c < 2; ++c)
    {
        const float* x = part.input.getReadPointer (c);
        const float* h = part.room.getReadPointer (c);
        double scale = 0.0;
        for (int k = 0; k < irLength; ++k)
            scale += static_cast<double> (h[k]) * h[k];
        scale = std::sqrt (scale / 12.0); // the output's rms for unit-variance-over-12 noise
        for (int p = 0; p < checkPoints; ++p)
        {
            const int n = from + static_cast<int> ((static_cast<int64_t> (to - from - 1 - lag) * p) / (checkPoints - 1));
            double y = 0.0;
            for (int k = 0; k < irLength && k <= n; ++k)
                y += static_cast<double> (h[k]) * x[n - k];
            worst = std::max (worst, std::abs (part.output.getSample (c, n + lag) - y) / scale);
        }
    }
    return worst;
}

struct CallStats
{
    double meanPercent = 0, p99Percent = 0, worstPercent = 0, corePercent = 0;
};

CallStats statsOf (std::vector<double>& seconds, int hostBlock)
{
    const double budget = hostBlock / rate;
    CallStats s;
    double total = 0.0;
    for (double t : seconds)
        total += t;
    s.meanPercent = 100.0 * total / static_cast<double> (seconds.size()) / budget;
    s.corePercent = 100.0 * total / (static_cast<double> (seconds.size()) * budget);
    const auto p99 = seconds.begin() + static_cast<std::ptrdiff_t> (0.99 * static_cast<double> (seconds.size()));
    std::nth_element (seconds.begin(), p99, seconds.end());
    s.p99Percent = 100.0 * *p99 / budget;
    s.worstPercent = 100.0 * *std::max_element (seconds.begin(), seconds.end()) / budget;
    return s;
}

/** Plays parts with rooms of `roomSeconds` through contenders of one kind: warm-up over the whole
    room, then measured calls, each host block through every part in turn. Returns core% (negative
    when the output check failed). */
double playRooms (benchmark::State& state, Kind kind, double roomSeconds, int hostBlock, int parts, const std::string& prefix = {})
{
    const int warmSamples = static_cast<int> ((roomSeconds + 0.5) * rate) / hostBlock * hostBlock;
    const int measuredBlocks = static_cast<int> (measuredSeconds * rate) / hostBlock;
    const int total = warmSamples + measuredBlocks * hostBlock;
    std::vector<Part> played (static_cast<size_t> (parts));
    for (int p = 0; p < parts; ++p)
    {
        auto& part = played[static_cast<size_t> (p)];
        part.room = makeRoom (roomSeconds, static_cast<uint32_t> (1 + p));
        part.input = makeInput (total, static_cast<uint32_t> (100 + p));
        part.output = part.input;
        part.contender = makeContender (kind, part.room, hostBlock);
    }

    std::vector<double> calls (static_cast<size_t> (measuredBlocks));
    std::vector<double> work (static_cast<size_t> (measuredBlocks));
    std::vector<double> cost (static_cast<size_t> (measuredBlocks));
    // The contenders' work so far, counted one way or the other.
    auto summed = [&played] (double (Contender::*count)() const)
    {
        double sum = 0.0;
        for (const auto& part : played)
            sum += (part.contender.get()->*count)();
        return sum;
    };
    auto workNow = [&summed]
    { return summed (&Contender::workDone); };
    auto costNow = [&summed]
    { return summed (&Contender::costDone); };
    auto measure = [&]
    {
        for (int pos = 0; pos < warmSamples; pos += hostBlock)
            for (auto& part : played)
                part.contender->process (part.output.getWritePointer (0, pos), part.output.getWritePointer (1, pos), hostBlock);
        double before = processCpuSeconds();
        double workBefore = workNow();
        double costBefore = costNow();
        for (int b = 0; b < measuredBlocks; ++b)
        {
            const int pos = warmSamples + b * hostBlock;
            for (auto& part : played)
                part.contender->process (part.output.getWritePointer (0, pos), part.output.getWritePointer (1, pos), hostBlock);
            const double after = processCpuSeconds();
            calls[static_cast<size_t> (b)] = after - before;
            before = after;
            const double workAfter = workNow();
            work[static_cast<size_t> (b)] = workAfter - workBefore;
            workBefore = workAfter;
            const double costAfter = costNow();
            cost[static_cast<size_t> (b)] = costAfter - costBefore;
            costBefore = costAfter;
        }
    };
    if (prefix.empty())
        for (auto _ : state)
            measure();
    else
        measure(); // inside the caller's loop

    double worst = 0.0;
    for (const auto& part : played)
        worst = std::max (worst, worstError (part, warmSamples, total));
    if (worst > 1e-3)
    {
        state.SkipWithError (("output differs from direct convolution by " + std::to_string (worst)).c_str());
        return -1.0;
    }
    const auto s = statsOf (calls, hostBlock);
    state.counters[prefix + "mean%"] = s.meanPercent;
    state.counters[prefix + "p99%"] = s.p99Percent;
    state.counters[prefix + "worst%"] = s.worstPercent;
    state.counters[prefix + "core%"] = s.corePercent;
    state.counters[prefix + "p99/mean"] = s.p99Percent / s.meanPercent;
    state.counters[prefix + "error"] = worst;
    state.counters["load"] = loadAverage();
    // The same evenness counted in work rather than time, free of the machine's load.
    if (workNow() >= 0.0)
    {
        const auto w = statsOf (work, hostBlock);
        state.counters[prefix + "workP99/mean"] = w.p99Percent / w.meanPercent;
        state.counters[prefix + "workMax/mean"] = w.worstPercent / w.meanPercent;
    }
    if (costNow() >= 0.0)
    {
        const auto c = statsOf (cost, hostBlock);
        state.counters[prefix + "costP99/mean"] = c.p99Percent / c.meanPercent;
        state.counters[prefix + "costMax/mean"] = c.worstPercent / c.meanPercent;
    }
    return s.corePercent;
}

/** Six 4 s rooms (or one of roomSeconds) through ours and through zita-convolver at partition 64
    in one run, one after the other, with the ratio of their CPU (all threads) and the load; at
    the rate of the fourth argument (96 kHz at block 32: the worst call against the budget). */
void oursAgainstZita (benchmark::State& state)
{
    const int hostBlock = static_cast<int> (state.range (0));
    const int parts = static_cast<int> (state.range (1));
    const double seconds = static_cast<double> (state.range (2));
    rate = static_cast<double> (state.range (3));
    for (auto _ : state)
    {
        const double ours = playRooms (state, Kind::corvane, seconds, hostBlock, parts, "ours ");
        const double zita = playRooms (state, Kind::zita, seconds, hostBlock, parts, "zita ");
        if (ours > 0.0 && zita > 0.0)
            state.counters["ours/zita"] = ours / zita;
    }
    rate = 48000.0;
}

void corvaneConvolver (benchmark::State& state)
{
    playRooms (state, Kind::corvane, static_cast<double> (state.range (0)), static_cast<int> (state.range (1)), 1);
}

void zitaConvolver (benchmark::State& state)
{
    playRooms (state, Kind::zita, static_cast<double> (state.range (0)), static_cast<int> (state.range (1)), 1);
}

void juceConvolution (benchmark::State& state)
{
    playRooms (state, Kind::juce, static_cast<double> (state.range (0)), static_cast<int> (state.range (1)), 1);
}

void sixCorvane (benchmark::State& state)
{
    playRooms (state, Kind::corvane, 4.0, static_cast<int> (state.range (0)), 6);
}
void sixZita (benchmark::State& state)
{
    playRooms (state, Kind::zita, 4.0, static_cast<int> (state.range (0)), 6);
}
void sixJuce (benchmark::State& state)
{
    playRooms (state, Kind::juce, 4.0, static_cast<int> (state.range (0)), 6);
}

/** Ours while the room is replaced every 25 ms of audio, as while a room control is dragged. */
void corvaneSwitching (benchmark::State& state)
{
    const double roomSeconds = static_cast<double> (state.range (0));
    const int hostBlock = static_cast<int> (state.range (1));
    const int blocks = static_cast<int> ((roomSeconds * rate + 511) / 512);
    std::vector<std::unique_ptr<rev::ShapedIr>> rooms;
    for (uint32_t seed : { 1u, 2u })
    {
        rooms.push_back (std::make_unique<rev::ShapedIr>());
        rooms.back()->ir = makeRoom (roomSeconds, seed);
        rooms.back()->sampleRate = rate;
    }
    // What the render thread would deliver, made ahead: one delivery per switch.
    const int measuredBlocks = static_cast<int> (measuredSeconds * rate) / hostBlock;
    const int switches = measuredBlocks * hostBlock / 1200 + 2;
    std::vector<rev::RoomState> deliveries (static_cast<size_t> (switches));
    for (int i = 0; i < switches; ++i)
        rooms[static_cast<size_t> (i % 2)]->makePartitions (rate, deliveries[static_cast<size_t> (i)]);

    rev::PartitionedConvolver convolver;
    convolver.prepare (rate, blocks + blocks / 4 + 8);
    const auto input = makeInput (static_cast<int> ((roomSeconds + 0.5) * rate) + measuredBlocks * hostBlock, 7);
    auto output = input;
    auto freeRetired = [&convolver]
    {
        rev::IrPartitions* set = nullptr;
        rev::SpectrumHistory* history = nullptr;
        while (convolver.popRetired (set, history))
        {
            delete set;
            delete history;
        }
    };
    std::vector<double> calls (static_cast<size_t> (measuredBlocks));
    int next = 0;
    for (auto _ : state)
    {
        auto deliver = [&]
        {
            auto& d = deliveries[static_cast<size_t> (next++)];
            if (!convolver.setIr (d.head.get(), d.tail.get(), nullptr))
                return;
            d.head.release();
            d.tail.release();
        };
        deliver();
        convolver.reset();
        const int warm = static_cast<int> ((roomSeconds + 0.5) * rate) / hostBlock * hostBlock;
        for (int pos = 0; pos < warm; pos += hostBlock)
            convolver.process (output.getWritePointer (0, pos), output.getWritePointer (1, pos), hostBlock);
        int sinceSwitch = 0;
        double before = processCpuSeconds();
        for (int b = 0; b < measuredBlocks; ++b)
        {
            if (sinceSwitch >= 1200 && next < switches)
            {
                deliver();
                sinceSwitch -= 1200;
            }
            const int pos = warm + b * hostBlock;
            convolver.process (output.getWritePointer (0, pos), output.getWritePointer (1, pos), hostBlock);
            sinceSwitch += hostBlock;
            const double after = processCpuSeconds();
            calls[static_cast<size_t> (b)] = after - before;
            freeRetired(); // the render thread's work, not timed
            before = processCpuSeconds();
        }
    }
    freeRetired();
    const auto s = statsOf (calls, hostBlock);
    state.counters["mean%"] = s.meanPercent;
    state.counters["p99%"] = s.p99Percent;
    state.counters["worst%"] = s.worstPercent;
    state.counters["p99/mean"] = s.p99Percent / s.meanPercent;
}

// One forward and one inverse 1024-point real transform, as the convolver does per call and
// channel: the pocketfft wrapper beside juce::dsp::FFT (its fallback engine on Linux).
void realFftPocketfft (benchmark::State& state)
{
    const rvb::RealFft fft (1024);
    const auto x = makeInput (1024, 7);
    std::vector<float> re (513), im (513), y (1024);
    for (auto _ : state)
    {
        fft.forward (x.getReadPointer (0), re.data(), im.data());
        fft.inverse (re.data(), im.data(), y.data());
        benchmark::DoNotOptimize (y.data());
    }
}

void realFftJuce (benchmark::State& state)
{
    juce::dsp::FFT fft (10);
    const auto x = makeInput (1024, 7);
    std::vector<float> work (2048);
    for (auto _ : state)
    {
        std::copy (x.getReadPointer (0), x.getReadPointer (0) + 1024, work.begin());
        fft.performRealOnlyForwardTransform (work.data(), true);
        fft.performRealOnlyInverseTransform (work.data());
        benchmark::DoNotOptimize (work.data());
    }
}

// One stereo partition's multiply-add (both channels, 528 bins), per instruction set.
void spectralMultiplyAdd (benchmark::State& state)
{
    const auto kernel = static_cast<rev::detail::SpectralKernel> (state.range (0));
    if (!rev::detail::isSupported (kernel))
    {
        state.SkipWithError ("not supported on this CPU");
        return;
    }
    state.SetLabel (rev::detail::spectralKernelName (kernel));
    rev::AlignedFloats acc (rev::IrPartitions::partitionStride), x (rev::IrPartitions::partitionStride), h (rev::IrPartitions::partitionStride);
    const auto& k = rev::detail::spectralKernels (kernel);
    for (auto _ : state)
    {
        k.add (acc.data(), x.data(), h.data(), 2);
        benchmark::DoNotOptimize (acc.data());
    }
}

void roomArguments (benchmark::internal::Benchmark* b)
{
    for (int seconds : { 2, 4, 8 })
        for (int hostBlock : { 32, 128, 512 })
            b->Args ({ seconds, hostBlock });
    b->ArgNames ({ "roomSeconds", "hostBlock" })->Iterations (1)->Unit (benchmark::kMillisecond);
}

void sixArguments (benchmark::internal::Benchmark* b)
{
    for (int hostBlock : { 32, 128, 512 })
        b->Args ({ hostBlock });
    b->ArgNames ({ "hostBlock" })->Iterations (1)->Unit (benchmark::kMillisecond);
}
} // namespace

BENCHMARK (realFftPocketfft);
BENCHMARK (realFftJuce);
BENCHMARK (spectralMultiplyAdd)->DenseRange (0, 2);
BENCHMARK (corvaneConvolver)->Apply (roomArguments);
BENCHMARK (zitaConvolver)->Apply (roomArguments);
BENCHMARK (juceConvolution)->Apply (roomArguments);
BENCHMARK (corvaneSwitching)->Apply (roomArguments);
BENCHMARK (sixCorvane)->Apply (sixArguments);
BENCHMARK (sixZita)->Apply (sixArguments);
BENCHMARK (sixJuce)->Apply (sixArguments);
BENCHMARK (oursAgainstZita)
    ->ArgsProduct ({ { 128, 512 }, { 6 }, { 4 }, { 48000 } })
    ->Args ({ 128, 1, 8, 48000 })
    ->Args ({ 128, 1, 4, 48000 })
    ->Args ({ 32, 1, 4, 96000 })
    ->Args ({ 32, 6, 4, 96000 })
    ->ArgNames ({ "hostBlock", "parts", "roomSeconds", "rate" })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
