/*
 * Times the two networks and, in a full run, resampling, file writing and the room measurement,
 * then reports the figures as one JSON event. Each network is opened, configured, warmed up on one
 * window and then fed noise cut to a known number of windows, whose delivery times give the cost
 * per window. The noise has a fixed seed, so repeated runs process the same signal. The event is
 * sent last, so a run that throws before then reports no figures.
 */
#include "native/src/bench/BenchmarkRun.h"

#include "native/src/audio/Resampler.h"
#include "native/src/audio/WavFile.h"
#include "native/src/cli/AnalysisRun.h"
#include "native/src/events/Clock.h"
#include "native/src/events/EventStream.h"
#include "native/src/events/JsonFormat.h"
#include "native/src/measure/RoomMeasurement.h"
#include "platform/files/PrivateTemporaryFolder.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace rvb
{
namespace
{
// Leaves out the device and adapter, which the event carries once, taken from the separator.
std::string figuresObject (const NetworkFigures& f)
{
    return JsonLine()
        .integer ("chunk", f.chunk)
        .integer ("overlap", f.overlap)
        .integer ("hop", f.hop)
        .fixed ("loadSeconds", f.loadSeconds, 3)
        .fixed ("warmupSeconds", f.warmupSeconds, 3)
        .fixed ("secondsPerWindow", f.secondsPerWindow, 4)
        .str();
}
} // namespace

double steadySecondsPerWindow (const std::vector<double>& deliveries)
{
    if (deliveries.size() < 3)
        return 0.0;
    std::vector<double> intervals;
    for (size_t i = 1; i < deliveries.size(); ++i)
        intervals.push_back (deliveries[i] - deliveries[i - 1]);
    std::sort (intervals.begin(), intervals.end());
    // Deliveries at 5.0, 5.8, 6.7 and 6.7 give intervals of 0.8, 0.9 and 0.0; sorted, the middle
    // one is 0.8, so a last window that follows at once doesn't distort the result. Of two
    // intervals this picks the larger.
    return intervals[intervals.size() / 2];
}

Stereo pinkNoise (size_t count)
{
    Stereo noise (count);
    uint32_t state = 12345;
    // The generator's state runs on from one channel to the next while the filters restart at
    // zero, so the channels differ.
    for (auto* channel : { &noise.left, &noise.right })
    {
        double b0 = 0.0, b1 = 0.0, b2 = 0.0;
        for (auto& sample : *channel)
        {
            state = state * 1664525u + 1013904223u;
            // Maps the top 24 bits onto -1 up to just below 1. The low bits of this kind of
            // generator repeat after short periods, so they are dropped.
            const double white = static_cast<double> (state >> 8) / 16777216.0 * 2.0 - 1.0;
            // Three smoothing filters with long, medium and short memory, summed with a little of
            // the raw noise, approximate pink noise's fall in level towards high frequencies.
            b0 = 0.99765 * b0 + 0.099046 * white;
            b1 = 0.963 * b1 + 0.2965164 * white;
            b2 = 0.57 * b2 + 1.0526913 * white;
            sample = static_cast<float> ((b0 + b1 + b2 + 0.1848 * white) * 0.05);
        }
    }
    return noise;
}

NetworkFigures benchmarkModel (NetworkKind kind, int32_t overlap, float position, bool quick, const std::string& device,
                               const NetworkOpener& openNetwork, const std::function<double()>& clock)
{
    NetworkFigures figures;
    const double began = clock();
    auto network = openNetwork (kind, device);
    const bool joined = overlap <= 0;
    WindowJoin join;
    if (joined)
    {
        // The default join depends on the chunk length, so it can only be chosen once the network
        // is open.
        join = defaultJoin (kind, network->chunk());
        network->setJoin (join.step, join.fade);
    }
    else
    {
        network->setOverlap (overlap);
    }
    if (network->isConditioned())
        network->setPosition (position);
    figures.loadSeconds = clock() - began;
    figures.device = network->deviceName();
    figures.adapter = network->adapter();

    figures.chunk = network->chunk();
    figures.overlap = joined ? 0 : overlap;
    figures.hop = joined ? join.step : figures.chunk / overlap;

    const double warmStart = clock();
    network->demix (pinkNoise (static_cast<size_t> (joined ? figures.chunk : figures.hop)), [] (double)
                    { return true; });
    const double warmup = clock() - warmStart;

    const int64_t windows = quick ? 3 : 6;
    // Joined, the first window covers a whole chunk and each later one adds a step: with a chunk
    // of 8000 and a step of 6000, three windows need 20000 frames. With a fixed overlap of 4 the
    // hop is 2000, and three windows count as 6000.
    const auto frames = joined ? figures.chunk + (windows - 1) * static_cast<int64_t> (figures.hop) : windows * static_cast<int64_t> (figures.hop);
    const auto signal = pinkNoise (static_cast<size_t> (frames));
    std::vector<double> deliveries;
    network->demix (signal, [&deliveries, &clock] (double)
                    {
                        deliveries.push_back (clock());
                        return true; });
    figures.secondsPerWindow = steadySecondsPerWindow (deliveries);
    // The warm-up also did one window of real work, which is taken off; the floor of 0 covers a
    // warm-up no slower than the steady pace.
    figures.warmupSeconds = std::max (0.0, warmup - figures.secondsPerWindow);
    return figures;
}

int runBenchmark (const Args& args, bool quick)
{
    return runBenchmark (args, quick, openInstalledNetwork);
}

int runBenchmark (const Args& args, bool quick, const NetworkOpener& openNetwork)
{
    const double began = monotonicSeconds();
    const auto separator = benchmarkModel (NetworkKind::separation, args.separatorOverlap, 0.0f, quick, args.device, openNetwork);
    const auto dereverb = benchmarkModel (NetworkKind::dereverb, args.dereverbOverlap, 1.0f, quick, args.device, openNetwork);

    JsonLine line;
    line.word ("event", "benchmark")
        .boolean ("quick", quick)
        .text ("device", separator.device)
        .text ("adapter", separator.adapter)
        .raw ("separator", figuresObject (separator))
        .raw ("dereverb", figuresObject (dereverb));

    if (!quick)
    {
        // One minute at 48000. At 44100 it becomes 2646000 frames, and the way back gives 2880000
        // again, so the writes below also handle a full minute.
        const auto minute = pinkNoise (2880000);
        double t = monotonicSeconds();
        const auto down = resampleStereo (Resampler (48000, 44100), minute);
        const auto back = resampleStereo (Resampler (44100, 48000), down);
        const double resampleSeconds = monotonicSeconds() - t;

        double writeSeconds = 0.0;
        {
            // A folder of our own: a fixed name in the temporary folder could be a link planted by
            // another user, or another engine's file. Without a temporary folder this throws the
            // system's message.
            const auto parent = std::filesystem::temp_directory_path().string();
            const rev::platform::PrivateTemporaryFolder scratch (parent, "corvane-benchmark");
            if (!scratch.status().isOk())
                throw std::runtime_error ("can't make a temporary folder in " + parent + ": " + scratch.status().systemMessage());
            const auto path = scratch.child ("corvane_benchmark.wav");
            t = monotonicSeconds();
            // The second write replaces the first one's file, and the figure reported is the time
            // of both together.
            writeWav (path, back, 48000);
            writeWav (path, back, 48000);
            writeSeconds = monotonicSeconds() - t;
        }

        const auto first = pinkNoise (6615000);
        t = monotonicSeconds();
        const auto second = pinkNoise (6615000);
        measureRoom (second, first, 44100);
        const double measureSeconds = monotonicSeconds() - t;

        line.fixed ("resampleSecondsPerMinute", resampleSeconds, 3)
            .fixed ("writeSecondsPerPartMinute", writeSeconds, 3)
            .fixed ("measureSecondsPerPart", measureSeconds, 3);
    }
    line.fixed ("seconds", monotonicSeconds() - began, 2);
    emitLine (line.str());
    return 0;
}
} // namespace rvb
