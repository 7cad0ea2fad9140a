#include "native/src/cli/AnalysisRun.h"

#include "native/src/audio/Resampler.h"
#include "native/src/audio/WavFile.h"
#include "native/src/events/Clock.h"
#include "native/src/events/EtaEstimator.h"
#include "native/src/events/EventStream.h"
#include "native/src/events/JsonFormat.h"
#include "native/src/events/MetaJson.h"
#include "native/src/events/ProgressReporter.h"
#include "native/src/measure/RoomMeasurement.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <optional>
#include <stdexcept>

namespace rvb
{
namespace
{
constexpr int32_t kProcessingRate = 44100;
constexpr int32_t kSeparatorChunk = 588800;
constexpr int32_t kDereverbChunk = 261120;
constexpr int32_t kSeparatorFade = 58880, kSeparatorStep = 441728;
constexpr int32_t kDereverbFade = 26112, kDereverbStep = 195968;
constexpr float kSilentPart = 1.0e-7f;
constexpr float kActive = 1.0e-4f;
constexpr int64_t kLongestGap = 1024;
constexpr float kLoud = 1.0e-3f;
constexpr int64_t kLookBack = 441;
constexpr int64_t kLongRun = 66150;
constexpr int64_t kSmallestUnit = 4096;

bool isActive (float left, float right)
{
    // A sample that is not a number counts as active.
    return !(std::abs (left) < kActive) || !(std::abs (right) < kActive);
}

/** The signal cut to `frames` or padded with zeros. */
Stereo fitted (Stereo audio, size_t frames)
{
    audio.resize (frames);
    return audio;
}

/** What a part's finishing task leaves for meta.json. */
struct PartDone
{
    double t60 = 0.0, roomDb = -120.0;
    std::vector<double> spectrum;
    double measureSeconds = 0.0, writeSeconds = 0.0;
};

/** The parts at the input rate, written by the assembly task alone and read by the finishing
    tasks after it has ended. */
struct Assembly
{
    std::vector<Stereo> plain;      // W, per part
    std::optional<Stereo> residual; // V - W of the absorbing part
    Stereo rest;
};

void subtractInto (Stereo& target, const Stereo& value)
{
    for (size_t i = 0; i < target.frames(); ++i)
    {
        target.left[i] -= value.left[i];
        target.right[i] -= value.right[i];
    }
}
} // namespace

std::vector<std::string> analysisParts (const Args& args)
{
    if (args.mode == "single")
        return { args.stem };

    std::vector<std::string> parts;
    for (const auto name : kStemNames)
        if (args.stems.empty() || std::find (args.stems.begin(), args.stems.end(), name) != args.stems.end())
            parts.emplace_back (name);
    return parts;
}

WindowJoin defaultJoin (NetworkKind kind, int32_t chunk)
{
    const bool separator = kind == NetworkKind::separation;
    WindowJoin join;
    join.fade = std::min (separator ? kSeparatorFade : kDereverbFade, chunk / 2);
    join.step = std::min (chunk - join.fade, separator ? kSeparatorStep : kDereverbStep);
    return join;
}

int64_t windowCount (int64_t length, int32_t chunk, int32_t overlap, WindowJoin join)
{
    if (length <= 0 || chunk <= 0)
        return 0;
    if (overlap <= 0)
        return joinedWindowCount (length, chunk, join.step);
    return fixedWindowCount (length, chunk, overlap);
}

float peakAbs (const Stereo& audio)
{
    float peak = 0.0f;
    for (const auto* channel : { &audio.left, &audio.right })
        for (const float x : *channel)
            if (!(std::abs (x) <= peak))
                peak = std::abs (x);
    return peak;
}

std::vector<SampleRun> findActivity (const Stereo& part)
{
    std::vector<SampleRun> runs;
    const auto n = static_cast<int64_t> (part.frames());
    bool open = false;
    int64_t s = 0, e = 0;
    const auto loudAt = [&] (int64_t j)
    { return std::abs (part.left[static_cast<size_t> (j)]) >= kLoud || std::abs (part.right[static_cast<size_t> (j)]) >= kLoud; };
    for (int64_t i = 0; i < n; ++i)
    {
        if (!isActive (part.left[static_cast<size_t> (i)], part.right[static_cast<size_t> (i)]))
            continue;
        if (!open)
        {
            open = true;
            s = e = i;
        }
        else if (i - e <= kLongestGap)
        {
            e = i;
        }
        else
        {
            bool loudEnd = false;
            for (int64_t j = e; j >= std::max (s, e - (kLookBack - 1)) && !loudEnd; --j)
                loudEnd = loudAt (j);
            if (loudEnd)
            {
                runs.push_back ({ s, e + 1 });
                s = e = i;
            }
            else
            {
                e = i;
            }
        }
    }
    if (open)
        runs.push_back ({ s, e + 1 });
    return runs;
}

std::vector<WindowUnit> planUnits (const std::vector<SampleRun>& runs, int64_t chunk, int64_t longRun, int64_t smallest)
{
    std::vector<WindowUnit> units;
    WindowUnit group;
    const auto close = [&]
    {
        if (group.length >= smallest)
            units.push_back (std::move (group));
        group = {};
    };
    for (const auto& run : runs)
    {
        const int64_t length = run.end - run.start;
        if (length < longRun)
        {
            if (group.length + length > chunk)
                close();
            group.pieces.push_back (run);
            group.length += length;
        }
        else
        {
            close();
            units.push_back ({ { run }, length });
        }
    }
    close();
    return units;
}

int64_t unitWindowCount (const std::vector<WindowUnit>& plan, int64_t chunk, int64_t step)
{
    int64_t windows = 0;
    for (const auto& unit : plan)
    {
        if (unit.length <= 0 || chunk <= 0 || step <= 0)
            continue;
        windows += unit.length <= chunk ? 1 : 1 + (unit.length - chunk + step - 1) / step;
    }
    return windows;
}

int64_t countSilentWindows (const Stereo& part, int32_t chunk, int32_t overlap)
{
    checkFixedOverlap (chunk, overlap, 1);
    const auto m = static_cast<int64_t> (part.frames());
    if (m == 0)
        return 0;
    const int64_t hop = chunk / overlap;
    const int64_t pad = chunk - hop;
    const bool padded = 2 * static_cast<int64_t> (chunk) - 2 * hop < m && hop < chunk;
    const int64_t length = padded ? m + 2 * pad : m;
    const auto sampleAt = [&] (int64_t q)
    {
        if (!padded)
            return q;
        const int64_t i = q < pad ? pad - q : q < pad + m ? q - pad
                                                          : 2 * m + pad - q - 2;
        return std::clamp<int64_t> (i, 0, m - 1);
    };

    int64_t silent = 0;
    for (int64_t start = 0; start < length; start += hop)
    {
        const int64_t end = std::min<int64_t> (start + chunk, length);
        bool heard = false;
        for (int64_t q = start; q < end && !heard; ++q)
        {
            const auto i = static_cast<size_t> (sampleAt (q));
            heard = std::abs (part.left[i]) >= kActive || std::abs (part.right[i]) >= kActive;
        }
        silent += heard ? 0 : 1;
    }
    return silent;
}

int runAnalysis (const Args& args, double startSeconds)
{
    return runAnalysis (args, startSeconds, openInstalledNetwork);
}

int runAnalysis (const Args& args, double startSeconds, const NetworkOpener& openNetwork)
{
    // 1. Parts, rest file and the part that takes the assembly residual.
    const auto parts = analysisParts (args);
    const auto P = static_cast<int> (parts.size());
    const bool mix = args.mode != "single";
    const bool writesRest = mix && P < static_cast<int> (kStemNames.size());
    int absorbing = -1;
    if (!writesRest)
    {
        if (!mix)
            absorbing = 0;
        else if (args.complement)
            absorbing = P - 1; // all six parts: "other" is the last
    }

    auto reporter = std::make_unique<ProgressReporter> (ProgressReporter::Stages{ { "read", 1.0 } });
    reporter->report ("read", 0.0, true);

    // Fixed overlaps that leave no hop would divide by zero all through the windowing.
    if (mix && args.separatorOverlap >= 1)
        checkFixedOverlap (kSeparatorChunk, args.separatorOverlap, 1);
    if (args.dereverbOverlap >= 1)
        checkFixedOverlap (kDereverbChunk, args.dereverbOverlap, 1);

    // 2-3. Read and bring to the processing rate.
    const double readStart = monotonicSeconds();
    int32_t rate = 0;
    const Stereo input = readWav (args.input, rate);
    const auto n = input.frames();
    if (n < static_cast<size_t> (rate / 2))
        throw std::runtime_error ("the audio is too short");
    // A header's rate far below the real one would make the 44100 Hz copy of a small file many
    // gigabytes; no real recording comes near this length.
    if (static_cast<uint64_t> (n) * kProcessingRate / static_cast<uint64_t> (rate) > kMaxWavFrames)
        throw std::runtime_error ("the audio is too long");
    const Resampler toProcessing (rate, kProcessingRate);
    const Stereo audio = resampleStereo (toProcessing, input);
    const auto m = static_cast<int64_t> (audio.frames());
    const double readSeconds = monotonicSeconds() - readStart;

    // 4-5. The stage plan and the time estimate.
    const int64_t Ws = mix ? windowCount (m, kSeparatorChunk, args.separatorOverlap, defaultJoin (NetworkKind::separation, kSeparatorChunk)) : 0;
    const int64_t Wd = windowCount (m, kDereverbChunk, args.dereverbOverlap, defaultJoin (NetworkKind::dereverb, kDereverbChunk));
    reporter = std::make_unique<ProgressReporter> (analysisStagePlan (mix, Ws, Wd, P, writesRest));
    EtaEstimator eta;
    eta.applyPrior (args.prior);
    eta.setUp (mix, Ws, std::vector<long long> (static_cast<size_t> (P), Wd), monotonicSeconds());
    reporter->setEstimate ([&eta] (double now)
                           { return eta.remaining (now); });
    reporter->report ("read", 1.0, true);

    MetaDescription meta;
    meta.sampleRate = rate;
    meta.length = static_cast<long long> (n);
    meta.mode = args.mode;
    meta.strength = args.strength;
    meta.rest = writesRest;
    meta.readSeconds = readSeconds;

    // The parts at 44100 Hz, in part order; not changed once the silence plan is made.
    std::vector<Stereo> parts44 (static_cast<size_t> (P));

    const auto setUp = [&] (AnalysisNetwork& network, NetworkKind kind, int32_t overlap)
    {
        if (overlap >= 1)
            network.setOverlap (overlap);
        else
        {
            const auto join = defaultJoin (kind, network.chunk());
            network.setJoin (join.step, join.fade);
        }
    };

    if (mix)
    {
        // 6. Separation.
        const double loadStart = monotonicSeconds();
        auto separator = openNetwork (NetworkKind::separation, args.device);
        if (separator->estimators() < static_cast<int32_t> (kStemNames.size()))
            throw std::runtime_error ("the separation model gives " + std::to_string (separator->estimators()) + " parts instead of 6");
        setUp (*separator, NetworkKind::separation, args.separatorOverlap);
        meta.loadSeconds = monotonicSeconds() - loadStart;
        eta.separatorReady (monotonicSeconds());
        reporter->report ("load", 0.5, true);

        meta.device = separator->deviceName();
        emitDevice (separator->deviceName(), separator->adapter(), separator->isGpu());
        emitLog ("stage 1 on " + separator->deviceName());

        const double separateStart = monotonicSeconds();
        auto outputs = separator->demix (audio, [&] (double fraction)
                                         {
                                             eta.separatorProgress (fraction, monotonicSeconds());
                                             reporter->report ("separate", fraction, false);
                                             return true; });
        meta.separateSeconds = monotonicSeconds() - separateStart;
        meta.separatorWindows = separator->windowCount (m);
        meta.separatorSecondsPerWindow = separator->secondsPerWindow();
        eta.separationFinished (meta.separateSeconds);
        emitLog ("separator: " + formatFixed (meta.separatorSecondsPerWindow, 3) + " s per window");

        // The parts are moved out of the outputs, after the complement has used them.
        const bool complementOther = args.complement && std::find (parts.begin(), parts.end(), "other") != parts.end();
        Stereo other;
        if (complementOther)
        {
            // The input minus the five named parts, so that the six add up to the input.
            other = audio;
            for (size_t k = 0; k + 1 < kStemNames.size(); ++k)
                subtractInto (other, outputs[k]);
        }
        for (int i = 0; i < P; ++i)
        {
            const auto& name = parts[static_cast<size_t> (i)];
            const auto at = static_cast<size_t> (std::find (kStemNames.begin(), kStemNames.end(), name) - kStemNames.begin());
            parts44[static_cast<size_t> (i)] = complementOther && name == "other" ? std::move (other) : std::move (outputs[at]);
        }
        outputs.clear();
        separator.reset();
    }
    else
    {
        // 7. Single mode: the recording is the part.
        parts44[0] = audio;
    }

    // 8. Silence plan.
    const bool usePlan = args.dereverbOverlap < 1;
    std::vector<float> peaks (static_cast<size_t> (P));
    std::vector<std::vector<WindowUnit>> plans (static_cast<size_t> (P));
    std::vector<int64_t> partWindows (static_cast<size_t> (P)), partSilent (static_cast<size_t> (P));
    for (int i = 0; i < P; ++i)
    {
        const auto& part = parts44[static_cast<size_t> (i)];
        const auto k = static_cast<size_t> (i);
        peaks[k] = peakAbs (part);
        const bool silent = peaks[k] < kSilentPart;
        if (!usePlan)
        {
            partWindows[k] = Wd;
            partSilent[k] = silent ? Wd : countSilentWindows (part, kDereverbChunk, args.dereverbOverlap);
        }
        else
        {
            if (!silent)
                plans[k] = planUnits (findActivity (part), kDereverbChunk, kLongRun, kSmallestUnit);
            const int64_t U = unitWindowCount (plans[k], kDereverbChunk, kDereverbStep);
            partWindows[k] = std::max (Wd, U);
            partSilent[k] = partWindows[k] - U;
        }
        eta.setPartWindows (i, partWindows[k], partSilent[k]);
    }

    // 9. The assembly task brings every part back to the input rate.
    eta.dereverbStarted (monotonicSeconds());
    const Resampler toInput (kProcessingRate, rate);
    Assembly assembly;
    std::vector<PartDone> done (static_cast<size_t> (P));

    std::shared_future<double> assembled = std::async (std::launch::async, [&]
                                                       {
                                                           const double began = monotonicSeconds();
                                                           for (const auto& part : parts44)
                                                               assembly.plain.push_back (fitted (resampleStereo (toInput, part), n));
                                                           if (writesRest || absorbing >= 0)
                                                           {
                                                               Stereo residual (n);
                                                               for (size_t t = 0; t < n; ++t)
                                                               {
                                                                   double left = 0.0, right = 0.0;
                                                                   for (const auto& w : assembly.plain)
                                                                   {
                                                                       left += w.left[t];
                                                                       right += w.right[t];
                                                                   }
                                                                   residual.left[t] = static_cast<float> (input.left[t] - left);
                                                                   residual.right[t] = static_cast<float> (input.right[t] - right);
                                                               }
                                                               if (writesRest)
                                                                   assembly.rest = std::move (residual);
                                                               else
                                                                   assembly.residual = std::move (residual);
                                                           }
                                                           return monotonicSeconds() - began; })
                                               .share();

    // Each task waits on its own copy of the assembly's future: one object must not be shared
    // between threads.
    const auto finishPart = [&] (int i, Stereo dry, std::shared_future<double> assemblyDone) -> PartDone
    {
        PartDone result;
        const auto k = static_cast<size_t> (i);
        const double measureStart = monotonicSeconds();
        Stereo room = parts44[k];
        subtractInto (room, dry);
        const auto measured = measureRoom (dry, room, kProcessingRate);
        result.t60 = measured.t60;
        result.roomDb = measured.roomDb;
        result.spectrum = measured.spectrum;
        result.measureSeconds = monotonicSeconds() - measureStart;

        assemblyDone.get(); // rethrows a failed assembly: nothing to write from then
        const double writeStart = monotonicSeconds();
        Stereo dryInput = fitted (resampleStereo (toInput, dry), n);
        if (i == absorbing)
            for (size_t t = 0; t < n; ++t)
            {
                dryInput.left[t] += assembly.residual->left[t];
                dryInput.right[t] += assembly.residual->right[t];
            }
        Stereo roomInput = assembly.plain[k];
        if (i == absorbing)
            for (size_t t = 0; t < n; ++t)
            {
                roomInput.left[t] += assembly.residual->left[t];
                roomInput.right[t] += assembly.residual->right[t];
            }
        subtractInto (roomInput, dryInput);
        writeWav (joinPath (args.out, "dry_" + parts[k] + ".wav"), dryInput, rate);
        writeWav (joinPath (args.out, "room_" + parts[k] + ".wav"), roomInput, rate);
        result.writeSeconds = monotonicSeconds() - writeStart;
        return result;
    };
    std::vector<std::future<PartDone>> finishing;

    // 10. De-reverb network.
    const double loadStart = monotonicSeconds();
    auto dereverb = openNetwork (NetworkKind::dereverb, args.device);
    setUp (*dereverb, NetworkKind::dereverb, args.dereverbOverlap);
    meta.loadSeconds += monotonicSeconds() - loadStart;
    eta.dereverbReady (monotonicSeconds());
    reporter->report ("load", 1.0, true);
    if (meta.device.empty())
        meta.device = dereverb->deviceName();
    emitDevice (dereverb->deviceName(), dereverb->adapter(), dereverb->isGpu());
    emitLog ("stage 2 on " + dereverb->deviceName());

    // 11. Each part in turn; its finishing task overlaps the next part's de-reverb.
    int64_t planSilent = 0;
    const auto progress = [&] (double fraction)
    {
        reporter->report ("dereverb", eta.partProgress (fraction), false);
        return true;
    };
    for (int i = 0; i < P; ++i)
    {
        const auto k = static_cast<size_t> (i);
        const auto& part = parts44[k];
        eta.partStarted (i, monotonicSeconds());
        const double partStart = monotonicSeconds();
        Stereo dry;
        if (peaks[k] < kSilentPart || (usePlan && plans[k].empty()))
        {
            progress (1.0);
            dry = part;
        }
        else
        {
            dereverb->setPosition (dereverb->dereverbPosition (args.strength));
            auto outputs = usePlan ? dereverb->demixUnits (part, plans[k], progress) : dereverb->demix (part, progress);
            dry = std::move (outputs.at (0));
        }
        const double seconds = monotonicSeconds() - partStart;
        meta.dereverbSeconds += seconds;
        eta.partFinished (i, seconds, monotonicSeconds());
        if (!usePlan)
        {
            if (peaks[k] >= kSilentPart)
                meta.dereverbWindows += dereverb->windowCount (static_cast<int64_t> (part.frames()));
        }
        else
        {
            meta.dereverbWindows += partWindows[k];
            planSilent += partSilent[k];
        }
        emitLog (parts[k] + ": room lifted out (" + args.strength + ")");
        finishing.push_back (std::async (std::launch::async, finishPart, i, std::move (dry), assembled));
    }

    // 12.
    meta.silentWindows = planSilent + dereverb->silentWindows();
    emitLog ("de-reverb: " + formatFixed (dereverb->secondsPerWindow(), 3) + " s per window, " + std::to_string (meta.silentWindows)
             + " silent windows passed through");
    dereverb.reset();

    // 13. Collect the tasks in a fixed order: the first failure in that order ends the run.
    const double shares = P + 1 + (writesRest ? 1 : 0);
    eta.setWriteFraction (1.0 / shares);
    reporter->report ("write", 1.0 / shares, true);
    meta.writeSeconds = assembled.get();
    for (int i = 0; i < P; ++i)
    {
        done[static_cast<size_t> (i)] = finishing[static_cast<size_t> (i)].get();
        eta.setWriteFraction ((i + 2) / shares);
        reporter->report ("write", (i + 2) / shares, false);
        meta.writeSeconds += done[static_cast<size_t> (i)].writeSeconds;
        meta.measureSeconds += done[static_cast<size_t> (i)].measureSeconds;
    }

    // 14.
    if (writesRest)
    {
        const double writeStart = monotonicSeconds();
        writeWav (joinPath (args.out, "rest.wav"), assembly.rest, rate);
        meta.writeSeconds += monotonicSeconds() - writeStart;
    }

    // 15-16.
    for (int i = 0; i < P; ++i)
    {
        const auto& d = done[static_cast<size_t> (i)];
        meta.parts.push_back ({ parts[static_cast<size_t> (i)], d.t60, d.roomDb, d.spectrum });
    }
    meta.seconds = monotonicSeconds() - startSeconds;
    writeMetaJson (args.out, metaJsonText (meta));
    emitDone (parts, meta.seconds);
    return 0;
}
} // namespace rvb
