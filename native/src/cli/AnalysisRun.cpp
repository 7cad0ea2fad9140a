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
#include <filesystem>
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
    std::vector<Stereo> plain;      // each part at the input rate
    std::optional<Stereo> residual; // the input minus every part, for the absorbing part
    Stereo rest;                    // the same, for the rest file
};

void subtractInto (Stereo& target, const Stereo& value)
{
    for (size_t i = 0; i < target.frames(); ++i)
    {
        target.left[i] -= value.left[i];
        target.right[i] -= value.right[i];
    }
}

void addInto (Stereo& target, const Stereo& value)
{
    for (size_t i = 0; i < target.frames(); ++i)
    {
        target.left[i] += value.left[i];
        target.right[i] += value.right[i];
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
    const auto frames = static_cast<int64_t> (part.frames());
    bool isOpen = false;
    int64_t runStart = 0, lastActive = 0;
    const auto isLoudAt = [&] (int64_t at)
    { return std::abs (part.left[static_cast<size_t> (at)]) >= kLoud || std::abs (part.right[static_cast<size_t> (at)]) >= kLoud; };
    for (int64_t at = 0; at < frames; ++at)
    {
        if (!isActive (part.left[static_cast<size_t> (at)], part.right[static_cast<size_t> (at)]))
            continue;
        if (!isOpen)
        {
            isOpen = true;
            runStart = lastActive = at;
        }
        else if (at - lastActive <= kLongestGap)
        {
            lastActive = at;
        }
        else
        {
            bool endsLoud = false;
            for (int64_t back = lastActive; back >= std::max (runStart, lastActive - (kLookBack - 1)) && !endsLoud; --back)
                endsLoud = isLoudAt (back);
            if (endsLoud)
            {
                runs.push_back ({ runStart, lastActive + 1 });
                runStart = lastActive = at;
            }
            else
            {
                lastActive = at;
            }
        }
    }
    if (isOpen)
        runs.push_back ({ runStart, lastActive + 1 });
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
    const auto frames = static_cast<int64_t> (part.frames());
    if (frames == 0)
        return 0;
    const int64_t hop = chunk / overlap;
    const int64_t pad = chunk - hop;
    const bool isPadded = 2 * static_cast<int64_t> (chunk) - 2 * hop < frames && hop < chunk;
    const int64_t length = isPadded ? frames + 2 * pad : frames;
    // The sample at a position of the windowing, whose padding reflects the part's ends.
    const auto sampleAt = [&] (int64_t position)
    {
        if (!isPadded)
            return position;
        const int64_t sample = position < pad ? pad - position : position < pad + frames ? position - pad
                                                                                         : 2 * frames + pad - position - 2;
        return std::clamp<int64_t> (sample, 0, frames - 1);
    };

    int64_t silent = 0;
    for (int64_t start = 0; start < length; start += hop)
    {
        const int64_t end = std::min<int64_t> (start + chunk, length);
        bool isHeard = false;
        for (int64_t position = start; position < end && !isHeard; ++position)
        {
            const auto sample = static_cast<size_t> (sampleAt (position));
            isHeard = std::abs (part.left[sample]) >= kActive || std::abs (part.right[sample]) >= kActive;
        }
        silent += isHeard ? 0 : 1;
    }
    return silent;
}

int runAnalysis (const Args& args, double startSeconds)
{
    return runAnalysis (args, startSeconds, openInstalledNetwork);
}

namespace
{
/** What the stages of one analysis run share. Made and used on the run's thread; the assembly
    and finishing tasks read it (and the assembly task alone writes `assembly`) while they run. */
struct AnalysisRunState
{
    AnalysisRunState (const Args& runArgs, double runStartSeconds, const NetworkOpener& opener, const MemorySource& memorySource)
        : args (runArgs)
        , startSeconds (runStartSeconds)
        , openNetwork (opener)
        , memory (memorySource)
        , parts (analysisParts (runArgs))
        , partCount (static_cast<int> (parts.size()))
        , isMix (runArgs.mode != "single")
        , writesRest (isMix && partCount < static_cast<int> (kStemNames.size()))
    {
        if (!writesRest)
        {
            if (!isMix)
                absorbingPart = 0;
            else if (args.complement)
                absorbingPart = partCount - 1; // all six parts: "other" is the last
        }
    }

    AnalysisRunState (const AnalysisRunState&) = delete;
    AnalysisRunState& operator= (const AnalysisRunState&) = delete;

    const Args& args;
    const double startSeconds;
    const NetworkOpener& openNetwork;
    const MemorySource& memory;
    const std::vector<std::string> parts;
    const int partCount;
    const bool isMix;
    const bool writesRest;
    int absorbingPart = -1; // the part that takes the assembly residual, -1 for none

    EtaEstimator eta;
    std::unique_ptr<ProgressReporter> reporter;
    MetaDescription meta;

    int32_t inputRate = 0;
    Stereo input;
    size_t inputFrames = 0;
    Stereo audio; // the input at the processing rate
    int64_t processingFrames = 0;
    int64_t separatorWindows = 0, dereverbWindows = 0;

    // The parts at the processing rate, in part order; not changed once the silence plan is made.
    std::vector<Stereo> partsAtProcessingRate;

    bool usesSilencePlan = false;
    std::vector<float> peaks;
    std::vector<std::vector<WindowUnit>> plans;
    std::vector<int64_t> partWindows, partSilentWindows;
    int64_t planSilentWindows = 0;

    std::optional<Resampler> toInput;
    Assembly assembly;
    std::vector<PartDone> done;

    // The tasks come last: they are waited for before anything they read goes.
    std::shared_future<double> assembled;
    std::vector<std::future<PartDone>> finishing;
    std::unique_ptr<AnalysisNetwork> dereverb;
};

void setUpWindows (AnalysisNetwork& network, NetworkKind kind, int32_t overlap)
{
    if (overlap >= 1)
        network.setOverlap (overlap);
    else
    {
        const auto join = defaultJoin (kind, network.chunk());
        network.setJoin (join.step, join.fade);
    }
}

/** The names the run writes into the output folder, in the order it writes them (meta.json last). */
std::vector<std::string> outputNames (const AnalysisRunState& run)
{
    std::vector<std::string> names;
    for (const auto& part : run.parts)
    {
        names.push_back ("dry_" + part + ".wav");
        names.push_back ("room_" + part + ".wav");
    }
    if (run.writesRest)
        names.emplace_back ("rest.wav");
    names.emplace_back ("meta.json");
    return names;
}

/** Removes a file or link of the engine's own naming; a folder by that name is not ours. */
void removeEarlierOutput (const std::string& path)
{
    std::error_code error;
    const auto status = std::filesystem::symlink_status (path, error);
    if (error || std::filesystem::is_directory (status) || !std::filesystem::exists (status))
        return;
    if (!std::filesystem::remove (path, error) && error)
        throw std::runtime_error ("can't remove " + path + ": " + error.message());
}

/** Fails at once when the folder can't take the outputs, and clears what an earlier run left there
    under the engine's own names so that the folder only ever holds this run's outputs: every part
    file, rest file and temporary this run won't write, and the earlier meta.json, which describes
    the earlier run until this one replaces it. */
void prepareOutputFolder (const AnalysisRunState& run)
{
    const auto written = outputNames (run);
    checkCanWrite (joinPath (run.args.out, written.front()));

    std::vector<std::string> ours{ "rest.wav", "meta.json" };
    for (const auto part : kStemNames)
    {
        ours.push_back ("dry_" + std::string (part) + ".wav");
        ours.push_back ("room_" + std::string (part) + ".wav");
    }
    for (const auto& name : ours)
    {
        const auto path = joinPath (run.args.out, name);
        const bool isMeta = name == "meta.json";
        if (isMeta || std::find (written.begin(), written.end(), name) == written.end())
            removeEarlierOutput (path);
        removeEarlierOutput (path + (isMeta ? ".part" : ".part.wav"));
    }
}

void startReading (AnalysisRunState& run)
{
    run.reporter = std::make_unique<ProgressReporter> (ProgressReporter::Stages{ { "read", 1.0 } });
    run.reporter->report ("read", 0.0, true);
    prepareOutputFolder (run);

    // Fixed overlaps that leave no hop would divide by zero all through the windowing.
    if (run.isMix && run.args.separatorOverlap >= 1)
        checkFixedOverlap (kSeparatorChunk, run.args.separatorOverlap, 1);
    if (run.args.dereverbOverlap >= 1)
        checkFixedOverlap (kDereverbChunk, run.args.dereverbOverlap, 1);
}

/** The input as read; samples that were not finite are silence and said so. */
void readInputFile (AnalysisRunState& run)
{
    int64_t replaced = 0;
    run.input = readWav (run.args.input, run.inputRate, nullptr, &replaced);
    run.inputFrames = run.input.frames();
    if (replaced > 0)
        emitLog ("replaced " + std::to_string (replaced) + " samples that were not finite with silence");
}

/** Refuses a run the machine can't hold, before its first large allocation. */
void checkMemory (const AnalysisRunState& run, int64_t processingFrames)
{
    RunFootprint footprint;
    footprint.inputFrames = static_cast<int64_t> (run.inputFrames);
    footprint.processingFrames = processingFrames;
    footprint.parts = run.partCount;
    footprint.isMix = run.isMix;
    footprint.separatorBytes = run.isMix ? run.memory.networkBytes (NetworkKind::separation) : 0;
    footprint.dereverbBytes = run.memory.networkBytes (NetworkKind::dereverb);
    checkRunMemory (footprint, run.memory);
}

/** Reads the input, checks its length and brings it to the processing rate. */
void readInput (AnalysisRunState& run)
{
    const double readStart = monotonicSeconds();
    readInputFile (run);
    if (run.inputFrames < static_cast<size_t> (run.inputRate / 2))
        throw std::runtime_error ("the audio is too short");
    const Resampler toProcessing (run.inputRate, kProcessingRate);
    const auto processingFrames = toProcessing.outputLength (static_cast<int64_t> (run.inputFrames));
    // No real recording comes near this length, and the output files could not hold it.
    if (static_cast<uint64_t> (processingFrames) > kMaxWavFrames)
        throw std::runtime_error ("the audio is too long");
    checkMemory (run, processingFrames);
    run.audio = resampleStereo (toProcessing, run.input);
    run.processingFrames = static_cast<int64_t> (run.audio.frames());
    run.meta.readSeconds = monotonicSeconds() - readStart;
}

/** The stage plan of the progress lines and the time estimate. */
void planStages (AnalysisRunState& run)
{
    const auto& args = run.args;
    run.separatorWindows = run.isMix ? windowCount (run.processingFrames, kSeparatorChunk, args.separatorOverlap,
                                                    defaultJoin (NetworkKind::separation, kSeparatorChunk))
                                     : 0;
    run.dereverbWindows = windowCount (run.processingFrames, kDereverbChunk, args.dereverbOverlap, defaultJoin (NetworkKind::dereverb, kDereverbChunk));
    run.reporter = std::make_unique<ProgressReporter> (analysisStagePlan (run.isMix, run.separatorWindows, run.dereverbWindows, run.partCount, run.writesRest));
    run.eta.applyPrior (args.prior);
    run.eta.setUp (run.isMix, run.separatorWindows, std::vector<long long> (static_cast<size_t> (run.partCount), run.dereverbWindows),
                   monotonicSeconds());
    run.reporter->setEstimate ([&eta = run.eta] (double now)
                               { return eta.remaining (now); });
    run.reporter->report ("read", 1.0, true);

    run.meta.sampleRate = run.inputRate;
    run.meta.length = static_cast<long long> (run.inputFrames);
    run.meta.mode = args.mode;
    run.meta.strength = args.strength;
    run.meta.rest = run.writesRest;
    run.partsAtProcessingRate.resize (static_cast<size_t> (run.partCount));
}

std::unique_ptr<AnalysisNetwork> openSeparator (AnalysisRunState& run)
{
    const double loadStart = monotonicSeconds();
    auto separator = run.openNetwork (NetworkKind::separation, run.args.device);
    if (separator->estimators() < static_cast<int32_t> (kStemNames.size()))
        throw std::runtime_error ("the separation model gives " + std::to_string (separator->estimators()) + " parts instead of 6");
    setUpWindows (*separator, NetworkKind::separation, run.args.separatorOverlap);
    run.meta.loadSeconds = monotonicSeconds() - loadStart;
    run.eta.separatorReady (monotonicSeconds());
    run.reporter->report ("load", 0.5, true);

    run.meta.device = separator->deviceName();
    emitDevice (separator->deviceName(), separator->adapter(), separator->isGpu());
    emitLog ("stage 1 on " + separator->deviceName());
    return separator;
}

/** Splits the recording into the run's parts; a complemented "other" is the input minus the
    five named parts, so that the six add up to the input. */
void separate (AnalysisRunState& run)
{
    auto separator = openSeparator (run);
    auto& meta = run.meta;
    const double separateStart = monotonicSeconds();
    auto outputs = separator->demix (run.audio, [&run] (double fraction)
                                     {
                                         run.eta.separatorProgress (fraction, monotonicSeconds());
                                         run.reporter->report ("separate", fraction, false);
                                         return true; });
    meta.separateSeconds = monotonicSeconds() - separateStart;
    meta.separatorWindows = separator->windowCount (run.processingFrames);
    meta.separatorSecondsPerWindow = separator->secondsPerWindow();
    run.eta.separationFinished (meta.separateSeconds);
    emitLog ("separator: " + formatFixed (meta.separatorSecondsPerWindow, 3) + " s per window");

    // The parts are moved out of the outputs, after the complement has used them.
    const bool complementOther = run.args.complement && std::find (run.parts.begin(), run.parts.end(), "other") != run.parts.end();
    Stereo other;
    if (complementOther)
    {
        other = run.audio;
        for (size_t stem = 0; stem + 1 < kStemNames.size(); ++stem)
            subtractInto (other, outputs[stem]);
    }
    for (size_t part = 0; part < run.parts.size(); ++part)
    {
        const auto& name = run.parts[part];
        const auto stem = static_cast<size_t> (std::find (kStemNames.begin(), kStemNames.end(), name) - kStemNames.begin());
        run.partsAtProcessingRate[part] = complementOther && name == "other" ? std::move (other) : std::move (outputs[stem]);
    }
    outputs.clear();
    separator.reset();
}

/** Which windows of each part hold sound, for the de-reverb and the time estimate. */
void planSilence (AnalysisRunState& run)
{
    const auto count = static_cast<size_t> (run.partCount);
    run.usesSilencePlan = run.args.dereverbOverlap < 1;
    run.peaks.assign (count, 0.0f);
    run.plans.assign (count, {});
    run.partWindows.assign (count, 0);
    run.partSilentWindows.assign (count, 0);
    for (size_t k = 0; k < count; ++k)
    {
        const auto& part = run.partsAtProcessingRate[k];
        run.peaks[k] = peakAbs (part);
        const bool isSilent = run.peaks[k] < kSilentPart;
        if (!run.usesSilencePlan)
        {
            run.partWindows[k] = run.dereverbWindows;
            run.partSilentWindows[k] = isSilent ? run.dereverbWindows : countSilentWindows (part, kDereverbChunk, run.args.dereverbOverlap);
        }
        else
        {
            if (!isSilent)
                run.plans[k] = planUnits (findActivity (part), kDereverbChunk, kLongRun, kSmallestUnit);
            const int64_t unitWindows = unitWindowCount (run.plans[k], kDereverbChunk, kDereverbStep);
            run.partWindows[k] = std::max (run.dereverbWindows, unitWindows);
            run.partSilentWindows[k] = run.partWindows[k] - unitWindows;
        }
        run.eta.setPartWindows (static_cast<int> (k), run.partWindows[k], run.partSilentWindows[k]);
    }
}

/** The assembly task's work: every part back at the input rate, and what the parts leave of
    the input for the rest file or the absorbing part. Returns its seconds. */
double assembleAtInputRate (AnalysisRunState& run)
{
    const double began = monotonicSeconds();
    const auto frames = run.inputFrames;
    auto& assembly = run.assembly;
    for (const auto& part : run.partsAtProcessingRate)
        assembly.plain.push_back (fitted (resampleStereo (*run.toInput, part), frames));
    if (run.writesRest || run.absorbingPart >= 0)
    {
        Stereo residual (frames);
        for (size_t t = 0; t < frames; ++t)
        {
            double left = 0.0, right = 0.0;
            for (const auto& plain : assembly.plain)
            {
                left += plain.left[t];
                right += plain.right[t];
            }
            residual.left[t] = static_cast<float> (run.input.left[t] - left);
            residual.right[t] = static_cast<float> (run.input.right[t] - right);
        }
        if (run.writesRest)
            assembly.rest = std::move (residual);
        else
            assembly.residual = std::move (residual);
    }
    return monotonicSeconds() - began;
}

void startAssembly (AnalysisRunState& run)
{
    run.eta.dereverbStarted (monotonicSeconds());
    run.toInput.emplace (kProcessingRate, run.inputRate);
    run.done.resize (static_cast<size_t> (run.partCount));
    run.assembled = std::async (std::launch::async, [&run]
                                { return assembleAtInputRate (run); })
                        .share();
}

/** A part's finishing task: measures its room, then writes its dry and room files at the input
    rate once the assembly is done. */
PartDone finishPart (const AnalysisRunState& run, int partIndex, Stereo dry, std::shared_future<double> assemblyDone)
{
    PartDone result;
    const auto k = static_cast<size_t> (partIndex);
    const double measureStart = monotonicSeconds();
    Stereo room = run.partsAtProcessingRate[k];
    subtractInto (room, dry);
    const auto measured = measureRoom (dry, room, kProcessingRate);
    result.t60 = measured.t60;
    result.roomDb = measured.roomDb;
    result.spectrum = measured.spectrum;
    result.measureSeconds = monotonicSeconds() - measureStart;

    assemblyDone.get(); // rethrows a failed assembly: nothing to write from then
    const double writeStart = monotonicSeconds();
    const bool absorbs = partIndex == run.absorbingPart;
    Stereo dryInput = fitted (resampleStereo (*run.toInput, dry), run.inputFrames);
    if (absorbs)
        addInto (dryInput, *run.assembly.residual);
    Stereo roomInput = run.assembly.plain[k];
    if (absorbs)
        addInto (roomInput, *run.assembly.residual);
    subtractInto (roomInput, dryInput);
    writeWav (joinPath (run.args.out, "dry_" + run.parts[k] + ".wav"), dryInput, run.inputRate);
    writeWav (joinPath (run.args.out, "room_" + run.parts[k] + ".wav"), roomInput, run.inputRate);
    result.writeSeconds = monotonicSeconds() - writeStart;
    return result;
}

void openDereverb (AnalysisRunState& run)
{
    const double loadStart = monotonicSeconds();
    run.dereverb = run.openNetwork (NetworkKind::dereverb, run.args.device);
    auto& dereverb = *run.dereverb;
    setUpWindows (dereverb, NetworkKind::dereverb, run.args.dereverbOverlap);
    run.meta.loadSeconds += monotonicSeconds() - loadStart;
    run.eta.dereverbReady (monotonicSeconds());
    run.reporter->report ("load", 1.0, true);
    if (run.meta.device.empty())
        run.meta.device = dereverb.deviceName();
    emitDevice (dereverb.deviceName(), dereverb.adapter(), dereverb.isGpu());
    emitLog ("stage 2 on " + dereverb.deviceName());
}

/** One part's dry signal at the processing rate; a silent part passes through. */
Stereo dereverbPart (AnalysisRunState& run, size_t k, const WindowProgress& progress)
{
    const auto& part = run.partsAtProcessingRate[k];
    if (run.peaks[k] < kSilentPart || (run.usesSilencePlan && run.plans[k].empty()))
    {
        progress (1.0);
        return part;
    }
    auto& dereverb = *run.dereverb;
    dereverb.setPosition (dereverb.dereverbPosition (run.args.strength));
    auto outputs = run.usesSilencePlan ? dereverb.demixUnits (part, run.plans[k], progress) : dereverb.demix (part, progress);
    return std::move (outputs.at (0));
}

/** Each part in turn; its finishing task overlaps the next part's de-reverb. */
void dereverbParts (AnalysisRunState& run)
{
    const WindowProgress progress = [&run] (double fraction)
    {
        run.reporter->report ("dereverb", run.eta.partProgress (fraction), false);
        return true;
    };
    auto& meta = run.meta;
    for (int i = 0; i < run.partCount; ++i)
    {
        const auto k = static_cast<size_t> (i);
        run.eta.partStarted (i, monotonicSeconds());
        const double partStart = monotonicSeconds();
        Stereo dry = dereverbPart (run, k, progress);
        const double seconds = monotonicSeconds() - partStart;
        meta.dereverbSeconds += seconds;
        run.eta.partFinished (i, seconds, monotonicSeconds());
        if (!run.usesSilencePlan)
        {
            if (run.peaks[k] >= kSilentPart)
                meta.dereverbWindows += run.dereverb->windowCount (static_cast<int64_t> (run.partsAtProcessingRate[k].frames()));
        }
        else
        {
            meta.dereverbWindows += run.partWindows[k];
            run.planSilentWindows += run.partSilentWindows[k];
        }
        emitLog (run.parts[k] + ": room lifted out (" + run.args.strength + ")");
        // Each task waits on its own copy of the assembly's future: one object must not be
        // shared between threads.
        run.finishing.push_back (std::async (std::launch::async, [&run, i, part = std::move (dry), assemblyDone = run.assembled]() mutable
                                             { return finishPart (run, i, std::move (part), std::move (assemblyDone)); }));
    }

    meta.silentWindows = run.planSilentWindows + run.dereverb->silentWindows();
    emitLog ("de-reverb: " + formatFixed (run.dereverb->secondsPerWindow(), 3) + " s per window, " + std::to_string (meta.silentWindows)
             + " silent windows passed through");
    run.dereverb.reset();
}

/** Collects the tasks in a fixed order: the first failure in that order ends the run. */
void collectFinishedParts (AnalysisRunState& run)
{
    const double shares = run.partCount + 1 + (run.writesRest ? 1 : 0);
    run.eta.setWriteFraction (1.0 / shares);
    run.reporter->report ("write", 1.0 / shares, true);
    run.meta.writeSeconds = run.assembled.get();
    for (int i = 0; i < run.partCount; ++i)
    {
        const auto k = static_cast<size_t> (i);
        run.done[k] = run.finishing[k].get();
        run.eta.setWriteFraction ((i + 2) / shares);
        run.reporter->report ("write", (i + 2) / shares, false);
        run.meta.writeSeconds += run.done[k].writeSeconds;
        run.meta.measureSeconds += run.done[k].measureSeconds;
    }
}

void writeRest (AnalysisRunState& run)
{
    if (!run.writesRest)
        return;
    const double writeStart = monotonicSeconds();
    writeWav (joinPath (run.args.out, "rest.wav"), run.assembly.rest, run.inputRate);
    run.meta.writeSeconds += monotonicSeconds() - writeStart;
}

/** meta.json with every part's measurement, then the done event. */
void finishRun (AnalysisRunState& run)
{
    for (size_t k = 0; k < run.parts.size(); ++k)
    {
        const auto& done = run.done[k];
        run.meta.parts.push_back ({ run.parts[k], done.t60, done.roomDb, done.spectrum });
    }
    run.meta.seconds = monotonicSeconds() - run.startSeconds;
    writeMetaJson (run.args.out, metaJsonText (run.meta));
    emitDone (run.parts, run.meta.seconds);
}
} // namespace

int runAnalysis (const Args& args, double startSeconds, const NetworkOpener& openNetwork)
{
    return runAnalysis (args, startSeconds, openNetwork, systemMemory());
}

int runAnalysis (const Args& args, double startSeconds, const NetworkOpener& openNetwork, const MemorySource& memory)
{
    AnalysisRunState run (args, startSeconds, openNetwork, memory);
    startReading (run);
    readInput (run);
    planStages (run);
    if (run.isMix)
        separate (run);
    else
        run.partsAtProcessingRate[0] = run.audio; // the recording is the part
    planSilence (run);
    startAssembly (run);
    openDereverb (run);
    dereverbParts (run);
    collectFinishedParts (run);
    writeRest (run);
    finishRun (run);
    return 0;
}
} // namespace rvb
