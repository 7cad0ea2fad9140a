/*
 * Measures the engine's speed in two stages, a short probe scaled by per-device factors and then a
 * full benchmark, and turns the figures into job-time estimates. measureIfStale() starts the
 * thread, run() launches the engine, readOutput() gathers its lines, and the chosen JSON event
 * becomes a new record that replaces the old one and is saved. An estimate is a raw sum of stage
 * costs from the record, multiplied by a correction drawn from past runs. learnFromRun() feeds
 * finished jobs back into both. The private estimate and learning helpers take no lock themselves,
 * so their callers must hold recordLock.
 */
#include "jobs/EngineSpeed.h"

#include "core/settings/DataFolders.h"
#include "core/settings/OutsideFiles.h"
#include "core/settings/SettingsFile.h"
#include "core/status/Diagnostics.h"
#include "jobs/AnalysisJob.h"
#include "jobs/EngineProcess.h"
#include "jobs/detail/JsonFields.h"

#include <algorithm>
#include <cmath>

namespace rev
{
using detail::jsonInt;
using detail::jsonMember;
using detail::jsonNumber;
using detail::jsonText;

namespace
{
// Window counts are taken from the audio length at this rate, whatever the file's own rate. Input
// within 0.5 Hz of it counts as needing no resampling.
constexpr double engineRate = 44100.0;
// priorFor() spells the same figure out as "silent=0.003", so the two must change together.
constexpr double silentWindowSeconds = 0.003;
// The runs print a few lines; a misbehaving engine must not grow the buffer without bound.
constexpr size_t maxOutputBytes = 1 << 20;

// Accepts "\n", "\r" and "\r\n" as line ends. Blank lines stay in the result, which is harmless
// because firstEvent() skips whatever doesn't parse as an object.
juce::StringArray splitLines (const std::string& bytes)
{
    // The engine's output is outside data: bytes that aren't UTF-8 read as Windows-1252 text
    // rather than reaching the UTF-8 decoder, which asserts on them.
    const auto text = juce::String::createStringFromData (bytes.data(), static_cast<int> (bytes.size()));
    juce::StringArray lines;
    int start = 0;
    const int n = text.length();
    for (int i = 0; i < n; ++i)
    {
        const auto c = text[i];
        if (c == '\n' || c == '\r')
        {
            lines.add (text.substring (start, i));
            // Takes "\r\n" as one line end; without the skip, each such pair would add an extra
            // empty line.
            if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    // An engine that was cut off may leave its last line without a line end; that remainder still
    // counts as a line.
    if (start < n)
        lines.add (text.substring (start));
    return lines;
}

// Returns the first line that parses as an object with the wanted "event" text, so other printed
// text is passed over. With needsProduct the line must also carry a positive productSeconds. When
// nothing fits, the empty value fails the callers' isJsonObject() test.
JsonValue firstEvent (const juce::StringArray& lines, const char* name, bool needsProduct)
{
    for (const auto& line : lines)
    {
        auto parsed = detail::parseJsonObject (line);
        if (!detail::isJsonObject (parsed) || jsonText (parsed, "event") != name)
            continue;
        if (needsProduct && !(jsonNumber (parsed, "productSeconds", 0.0) > 0.0))
            continue;
        return parsed;
    }
    return {};
}

JsonValue readMeta (const juce::File& folder)
{
    return detail::readJsonObjectFile (folder.getChildFile ("meta.json"));
}

bool isSingleMode (const JsonValue& meta)
{
    return jsonText (meta, "mode") == "single";
}

// A time before 1970 is raised to 0, so the result is never negative.
juce::int64 modificationMs (const juce::File& file)
{
    const auto ms = file.getLastModificationTime().toMilliseconds();
    return ms > 0 ? ms : 0;
}

/** The analyses directly inside the cache folder whose meta.json parses, with its time. */
struct CachedMeta
{
    juce::int64 timeMs = 0;
    JsonValue meta;
};

// Returns the oldest analysis first. Both seeding methods rely on this order: they take the newest
// entries from the tail and feed them in by age. The stable sort leaves entries with equal times
// in the order the folder search gave.
std::vector<CachedMeta> cachedMetas()
{
    std::vector<CachedMeta> found;
    for (const auto& folder : findChildFiles (cacheFolder(), juce::File::findDirectories))
    {
        const auto file = folder.getChildFile ("meta.json");
        auto meta = detail::readJsonObjectFile (file);
        if (detail::isJsonObject (meta))
            found.push_back ({ modificationMs (file), std::move (meta) });
    }
    std::stable_sort (found.begin(), found.end(), [] (const CachedMeta& a, const CachedMeta& b)
                      { return a.timeMs < b.timeMs; });
    return found;
}

// The match is case-sensitive, and an empty device name matches no prefix, so it gets the general
// figures.
bool deviceStartsWith (const EngineSpeedRecord& r, const char* prefix)
{
    return r.device.startsWith (prefix);
}
} // namespace

EngineSpeed::EngineSpeed (int probeLimit)
    : juce::Thread ("Corvane speed test")
    , probeLimitMs (probeLimit)
{
    load();
}

EngineSpeed::~EngineSpeed()
{
    signalThreadShouldExit();
    terminateCurrent();
    // Every read in the thread is bounded and checks the exit flag, so it ends by itself.
    if (!waitForThreadToExit (5000))
    {
        jassertfalse;
        // The thread uses this object's locks and record, so destruction must not go on while it
        // runs, however long that takes.
        waitForThreadToExit (-1);
    }
}

// Seeding comes last because it needs the stored state: cached runs fill only an empty list, and
// learnSustain() ignores everything unless the record is valid and its device matches.
void EngineSpeed::load()
{
    const auto stored = parseEngineSpeed (SettingsFile::instance().getValue ("engineSpeed", {}));
    bool valid = false;
    bool lacksSustain = false;
    {
        const juce::ScopedLock hold (recordLock);
        record = stored.record;
        runs = stored.runs;
        valid = record.valid;
        lacksSustain = record.sepSustain <= 0.0 || record.derSustain <= 0.0;
    }
    // Uses the local copy after recordLock is released, so the compute-info lock is never taken
    // inside it.
    noteDevice (stored.record.device, stored.record.adapter);
    pruneRuns();
    if (valid)
    {
        seedRunsFromCache();
        if (lacksSustain)
            seedSustainFromCache();
    }
}

// The key is stored as the record's stamp, so a moved or replaced engine, or a switch of the
// CPU-only state, makes the old figures stale. A path that no longer names a file gets time 0.
juce::String EngineSpeed::engineKey()
{
    const auto location = locateEngine();
    if (location.command.isEmpty())
        return {};
    const auto& path = location.command[0];
    const juce::File file (path);
    const auto timeMs = file.existsAsFile() ? modificationMs (file) : 0;
    return path + "|" + juce::String (timeMs) + (isEngineCpuOnly() ? "|cpu" : "");
}

void EngineSpeed::noteDevice (const juce::String& device, const juce::String& adapter)
{
    if (device.isEmpty())
        return;
    auto& info = diag::computeInfo();
    const juce::ScopedLock hold (info.lock);
    info.device = device;
    info.adapter = adapter;
}

void EngineSpeed::measureIfStale()
{
    const auto key = engineKey();
    if (key.isEmpty() || isThreadRunning())
        return;

    bool stale = false;
    {
        const juce::ScopedLock hold (recordLock);
        // The last condition catches a benchmark that never completed: the probe's provisional
        // record is already saved under this key, yet the device is fast enough to benchmark. A
        // slow device, say at 2.5 s per window, keeps its provisional record and isn't measured
        // again for that reason.
        stale = !record.valid || record.stamp != key
                || (record.provisional && record.sepPerWindow > 0.0 && record.sepPerWindow <= 2.0);
    }
    if (stale)
        startThread (juce::Thread::Priority::low);
}

void EngineSpeed::stop()
{
    if (!isThreadRunning())
        return;
    // The flag must go up before the kill. If the thread hasn't registered its process yet,
    // terminateCurrent() finds nothing, but readOutput() then sees the flag at once and
    // endProcess() kills the engine.
    signalThreadShouldExit();
    terminateCurrent();
    waitForThreadToExit (3000);
}

void EngineSpeed::terminateCurrent()
{
    const juce::ScopedLock hold (processLock);
    if (currentProcess != nullptr)
        currentProcess->kill();
}

void EngineSpeed::run()
{
    const auto key = engineKey();
    const auto location = locateEngine();
    if (!location.error.isEmpty() || location.command.isEmpty() || key.isEmpty())
        return;
    const auto& path = location.command[0];

    // With a valid record already stamped with this key, the probe is skipped and only the
    // benchmark is left to do.
    auto copy = currentRecord();
    if (!copy.valid || copy.stamp != key)
    {
        if (!probe (key, path) || threadShouldExit())
            return;
        copy = currentRecord();
    }
    // The benchmark has no time limit of its own, so it runs only where a separator window takes
    // at most 2 s.
    if (copy.sepPerWindow > 0.0 && copy.sepPerWindow <= 2.0)
        benchmark (key, path);
}

// Collects output until the process ends, the limit passes or the thread is told to exit; a
// limitMs of 0 means no limit. Whatever arrived by then is returned, so callers check
// threadShouldExit() before using it.
juce::StringArray EngineSpeed::readOutput (EngineProcess& process, int limitMs)
{
    std::string bytes;
    char chunk[4096];
    const auto began = juce::Time::getMillisecondCounter();

    while (!threadShouldExit())
    {
        // Unsigned subtraction keeps the elapsed time right even when the millisecond counter
        // wraps round to 0.
        if (limitMs > 0 && juce::Time::getMillisecondCounter() - began >= static_cast<juce::uint32> (limitMs))
            break;
        // A bounded wait, so that the time limit and a stop are noticed even while the engine is silent.
        const int n = process.readFor (chunk, static_cast<int> (sizeof (chunk)), 50);
        if (n > 0)
        {
            // Once the buffer holds maxOutputBytes this appends zero bytes but goes on reading, so
            // the engine doesn't stall on a full pipe. With 100 bytes of room and a 4096-byte
            // chunk, only the first 100 are kept.
            bytes.append (chunk, std::min (static_cast<size_t> (n), maxOutputBytes - std::min (maxOutputBytes, bytes.size())));
            continue;
        }
        // Negative means a quiet 50 ms, while 0 means the pipe closed or failed. Only the latter
        // leads to the check whether the process has ended.
        if (n < 0)
            continue;
        if (!process.hasProcess() || !process.isRunning())
            break;
        // A read on a closed pipe returns at once, so this pause keeps the loop from spinning
        // until the process exits.
        juce::Thread::sleep (5);
    }
    return splitLines (bytes);
}

// The pointer is cleared under the lock first because the process is a local of probe() or
// benchmark(). Afterwards terminateCurrent() can no longer reach it, and it may be closed and
// destroyed.
void EngineSpeed::endProcess (EngineProcess& process)
{
    {
        const juce::ScopedLock hold (processLock);
        currentProcess = nullptr;
    }
    if (process.isRunning())
        process.kill();
    process.close();
}

bool EngineSpeed::probe (const juce::String& key, const juce::String& enginePath)
{
    juce::StringArray arguments{ enginePath, "--benchmark", "--probe" };
    if (isEngineCpuOnly())
        arguments.addArray ({ "--device", "cpu" });

    EngineProcess process;
    if (!process.start (arguments))
        return false;
    {
        const juce::ScopedLock hold (processLock);
        currentProcess = &process;
    }

    const auto lines = readOutput (process, probeLimitMs);
    endProcess (process);
    if (threadShouldExit())
        return false;

    const auto event = firstEvent (lines, "probe", true);
    if (!detail::isJsonObject (event))
        return false;

    const auto kind = jsonText (event, "kind");
    const double productSeconds = jsonNumber (event, "productSeconds", 0.0);
    // The factors turn one timed product into seconds per window. A productSeconds of 0.001 gives
    // 0.705 s for "cuda" but 0.85 s for a kind not named below, "cpu" included.
    double sepFactor = 850.0, derFactor = 280.0;
    if (kind == "cuda")
        sepFactor = 705.0, derFactor = 229.0;
    else if (kind == "vulkan")
        sepFactor = 1280.0, derFactor = 390.0;
    else if (kind == "metal")
        sepFactor = 172.0, derFactor = 62.0;

    EngineSpeedRecord measured;
    measured.stamp = key;
    measured.device = jsonText (event, "device") + (kind == "cpu" ? " fp32" : " fp16");
    measured.adapter = jsonText (event, "adapter");
    noteDevice (measured.device, measured.adapter);
    measured.sepPerWindow = productSeconds * sepFactor;
    measured.derPerWindow = productSeconds * derFactor;
    // The probe times nothing but the product, so the load, resample, write and measure costs are
    // fixed assumptions until a benchmark replaces them.
    measured.sepLoad = 3.0;
    measured.derLoad = 1.0;
    measured.resamplePerMinute = 0.3;
    measured.writePerPartMinute = 0.05;
    measured.measurePerPart = 0.6;
    measured.valid = true;
    measured.provisional = true;

    {
        const juce::ScopedLock hold (recordLock);
        // The silent shares come from finished jobs, not from the probe, so they carry over.
        // Copying them under the same lock that replaces the record keeps a job learned during the
        // probe from being lost.
        measured.silentMix = record.silentMix;
        measured.silentSingle = record.silentSingle;
        // A sustain figure is a ratio to the per-window time it was learned against, so it carries
        // over only from a benchmarked record of the same device.
        if (record.device == measured.device && !record.provisional)
        {
            measured.sepSustain = record.sepSustain;
            measured.derSustain = record.derSustain;
        }
        record = measured;
    }
    save();
    return true;
}

void EngineSpeed::benchmark (const juce::String& key, const juce::String& enginePath)
{
    juce::StringArray arguments{ enginePath, "--benchmark" };
    if (isEngineCpuOnly())
        arguments.addArray ({ "--device", "cpu" });

    // Taken before the start, so the elapsed time includes launching the process, which the engine
    // can't time itself.
    const double t0 = juce::Time::getMillisecondCounterHiRes();
    EngineProcess process;
    if (!process.start (arguments))
        return;
    {
        const juce::ScopedLock hold (processLock);
        currentProcess = &process;
    }

    const auto lines = readOutput (process, 0);
    endProcess (process);
    if (threadShouldExit())
        return;
    const double elapsed = (juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0;

    const auto event = firstEvent (lines, "benchmark", false);
    if (!detail::isJsonObject (event))
        return;

    EngineSpeedRecord measured;
    measured.stamp = key;
    measured.device = jsonText (event, "device");
    measured.adapter = jsonText (event, "adapter");
    noteDevice (measured.device, measured.adapter);

    const auto& separator = jsonMember (event, "separator");
    const auto& dereverb = jsonMember (event, "dereverb");
    measured.sepChunk = jsonInt (separator, "chunk", 588800);
    measured.sepHop = jsonInt (separator, "hop", 441728);
    measured.sepLoad = jsonNumber (separator, "loadSeconds", 0.0);
    measured.sepWarmup = jsonNumber (separator, "warmupSeconds", 0.0);
    measured.sepPerWindow = jsonNumber (separator, "secondsPerWindow", 0.0);
    measured.derChunk = jsonInt (dereverb, "chunk", 261120);
    measured.derHop = jsonInt (dereverb, "hop", 195968);
    measured.derLoad = jsonNumber (dereverb, "loadSeconds", 0.0);
    measured.derWarmup = jsonNumber (dereverb, "warmupSeconds", 0.0);
    measured.derPerWindow = jsonNumber (dereverb, "secondsPerWindow", 0.0);
    measured.resamplePerMinute = jsonNumber (event, "resampleSecondsPerMinute", 0.0);
    measured.writePerPartMinute = jsonNumber (event, "writeSecondsPerPartMinute", 0.0);
    measured.measurePerPart = jsonNumber (event, "measureSecondsPerPart", 0.0);
    // Launch cost is our elapsed time less the engine's own total: 12.4 s against 11.6 s gives 0.8
    // s. If "seconds" is absent the difference is 0 and the limit raises it to 0.1.
    measured.launch = juce::jlimit (0.1, 3.0, elapsed - jsonNumber (event, "seconds", elapsed));
    // Window geometry of zero would make every estimate meaningless; such a record is measured again.
    measured.valid = measured.sepPerWindow > 0.0 && measured.derPerWindow > 0.0 && measured.sepChunk >= 1
                     && measured.derChunk >= 1 && measured.sepHop >= 1 && measured.derHop >= 1;
    measured.provisional = false;

    {
        const juce::ScopedLock hold (recordLock);
        measured.silentMix = record.silentMix;
        measured.silentSingle = record.silentSingle;
        // Ratios learned against a probe's scaled guess would distort the benchmarked window
        // times, so they are dropped and learned anew.
        if (!record.provisional)
        {
            measured.sepSustain = record.sepSustain;
            measured.derSustain = record.derSustain;
        }
        record = measured;
    }
    seedRunsFromCache();
    save();
}

EngineSpeedRecord EngineSpeed::currentRecord() const
{
    const juce::ScopedLock hold (recordLock);
    return record;
}

std::vector<EngineSpeedRun> EngineSpeed::currentRuns() const
{
    const juce::ScopedLock hold (recordLock);
    return runs;
}

void EngineSpeed::setState (const EngineSpeedRecord& newRecord, std::vector<EngineSpeedRun> newRuns)
{
    const juce::ScopedLock hold (recordLock);
    record = newRecord;
    runs = std::move (newRuns);
}

void EngineSpeed::save()
{
    EngineSpeedRecord copy;
    std::vector<EngineSpeedRun> runsCopy;
    {
        const juce::ScopedLock hold (recordLock);
        copy = record;
        runsCopy = runs;
    }
    // Works on copies with recordLock released, so writing the settings doesn't hold up an
    // estimate on another thread.
    SettingsFile::instance().setValue ("engineSpeed", engineSpeedText (copy, runsCopy));
}

void EngineSpeed::pruneRuns()
{
    const juce::ScopedLock hold (recordLock);
    pruneEngineRuns (runs);
}

// Reads the cache before taking the lock, since that means opening many files. It changes nothing
// when any run is already known, so it may be called after every benchmark.
void EngineSpeed::seedRunsFromCache()
{
    std::vector<EngineSpeedRun> found;
    for (const auto& entry : cachedMetas())
    {
        const auto& timing = jsonMember (entry.meta, "timing");
        if (!detail::isJsonObject (timing))
            continue;
        EngineSpeedRun run;
        run.audio = jsonNumber (timing, "audioSeconds", 0.0);
        const double seconds = jsonNumber (timing, "seconds", 0.0);
        if (run.audio <= 0.0 || seconds <= 0.0)
            continue;
        run.rate = jsonNumber (entry.meta, "sampleRate", engineRate);
        run.parts = juce::jlimit (1, 6, static_cast<int> (jsonInt (timing, "parts", 6)));
        run.single = isSingleMode (entry.meta);
        run.actual = seconds + 0.3;
        found.push_back (run);
    }

    {
        const juce::ScopedLock hold (recordLock);
        if (!runs.empty())
            return;
        // Keeps the newest 36. Pruning then leaves at most six per class, so 36 runs of a single
        // class shrink to 6.
        const size_t first = found.size() > 36 ? found.size() - 36 : 0;
        runs.assign (found.begin() + static_cast<std::ptrdiff_t> (first), found.end());
        // Takes recordLock a second time on this thread, which works because juce::CriticalSection
        // is re-entrant.
        pruneRuns();
    }
}

// Replays at most the six newest analyses that are long enough. They go in oldest first, because
// learnSustain() gives each new ratio half the weight and the newest should count most.
void EngineSpeed::seedSustainFromCache()
{
    std::vector<JsonValue> kept;
    for (const auto& entry : cachedMetas())
    {
        const auto& timing = jsonMember (entry.meta, "timing");
        if (detail::isJsonObject (timing)
            && (jsonNumber (timing, "separatorWindows", 0.0) >= 16.0 || jsonNumber (timing, "dereverbWindows", 0.0) >= 32.0))
            kept.push_back (timing);
    }

    const juce::ScopedLock hold (recordLock);
    const size_t first = kept.size() > 6 ? kept.size() - 6 : 0;
    for (size_t i = first; i < kept.size(); ++i)
        learnSustain (kept[i]);
}

// The first window covers one chunk and each further one adds a hop, rounded up. For 60 s, n =
// 2646000 with chunk 588800 and hop 441728: (2057200 + 441727) / 441728 = 5, plus 1 makes 6
// windows.
juce::int64 EngineSpeed::windows (juce::int64 n, juce::int64 chunk, juce::int64 hop)
{
    if (n <= 0 || chunk <= 0 || hop <= 0)
        return 0;
    if (n <= chunk)
        return 1;
    return (n - chunk + hop - 1) / hop + 1;
}

// A learned ratio wins over the fixed allowance: 1.5 times a benchmarked 0.5 s gives 0.75 s. Until
// one is learned, "MTL" devices are assumed to run 1.2 times slower in a long job than in the
// benchmark.
double EngineSpeed::sepWindowSeconds() const
{
    if (record.sepSustain > 0.0)
        return record.sepSustain * record.sepPerWindow;
    return deviceStartsWith (record, "MTL") ? record.sepPerWindow * 1.2 : record.sepPerWindow;
}

double EngineSpeed::derWindowSeconds() const
{
    if (record.derSustain > 0.0)
        return record.derSustain * record.derPerWindow;
    return deviceStartsWith (record, "MTL") ? record.derPerWindow * 2.1 : record.derPerWindow;
}

// Adds up launch, resampling, separator, dereverb, writing and measuring, without the correction.
// The negated comparison also turns away NaN, and every refusal is -1, which callers test for.
double EngineSpeed::rawEstimate (double a, double sampleRate, int parts, bool single) const
{
    if (!record.valid || !(a > 0.0) || !std::isfinite (a))
        return -1.0;

    const auto n = static_cast<juce::int64> (std::ceil (a * engineRate));
    const double p = parts < 1 ? 1.0 : static_cast<double> (parts);
    const bool resampled = std::abs (sampleRate - engineRate) > 0.5;

    // Resampling grows with the parts. One minute at 48000 Hz with 6 parts and 0.3 s per minute
    // costs 0.3 * 3.5 = 1.05 s; at 44100 Hz a tenth is charged, 0.03 s.
    double t = record.launch + (a / 60.0) * record.resamplePerMinute * (resampled ? 0.5 * p + 0.5 : 0.1);
    if (!single)
        t += record.sepLoad + record.sepWarmup + static_cast<double> (windows (n, record.sepChunk, record.sepHop)) * sepWindowSeconds();

    const double s = single ? record.silentSingle : record.silentMix;
    // Each part passes through the dereverb stage, and the silent share s of its windows costs
    // only 3 ms apiece. With 0.2 s per window and s = 0.12 the mean is 0.17636 s; one minute has
    // 14 windows, so 6 parts take about 14.8 s.
    t += record.derLoad + record.derWarmup
         + (derWindowSeconds() * (1.0 - s) + s * silentWindowSeconds) * static_cast<double> (windows (n, record.derChunk, record.derHop)) * p;

    // On a "CPU" device writing and measuring are charged for each part; on others they are
    // charged once, whatever the number of parts.
    const double m = deviceStartsWith (record, "CPU") ? p : 1.0;
    t += ((a / 60.0) * record.writePerPartMinute + record.measurePerPart) * m;
    return t;
}

// Returns a weighted geometric mean of actual over estimated time, each past run being
// re-estimated with the current record. Working in logarithms makes a run twice too slow and one
// twice too fast cancel to 1 rather than average 1.25.
double EngineSpeed::correction (double x) const
{
    if (runs.empty())
        return 1.0;

    const auto count = static_cast<double> (runs.size());
    double weights = 0.0, sum = 0.0;
    for (size_t i = 0; i < runs.size(); ++i)
    {
        const auto& run = runs[i];
        const double a = rawEstimate (run.audio, run.rate, run.parts, run.single);
        if (a <= 0.0)
            continue;
        const double d = std::log (x / a);
        // Runs with a similar raw estimate count most: equal ones weigh 1, one half or double the
        // size about 0.51. The second factor rises with position, from 0.7 to 1.0 over four runs,
        // so the list must stay oldest first.
        const double w = std::exp (-d * d / 0.72) * (0.6 + 0.4 * static_cast<double> (i + 1) / count);
        if (!std::isfinite (w))
            continue;
        weights += w;
        sum += w * std::log (run.actual / a);
    }
    // When nothing comparable is known the estimate stays as it is. A lone run with ten times the
    // estimate weighs about 0.0006, under the threshold.
    return weights > 0.001 ? std::exp (sum / weights) : 1.0;
}

double EngineSpeed::estimateSeconds (double audioSeconds, double sampleRate, const AnalysisOptions& options) const
{
    const juce::ScopedLock hold (recordLock);
    // Raw estimate and correction are computed under one lock, so a measurement finishing in
    // between can't mix two records.
    const double raw = rawEstimate (audioSeconds, sampleRate, options.partCount(), options.single);
    return raw >= 0.0 ? raw * correction (raw) : raw;
}

juce::String EngineSpeed::priorFor (double audioSeconds, double sampleRate, const AnalysisOptions& options) const
{
    const juce::ScopedLock hold (recordLock);
    const double e = rawEstimate (audioSeconds, sampleRate, options.partCount(), options.single);
    if (!record.valid || e < 0.0)
        return {};

    // The correction scales only the two window times; load, measure and write figures are passed
    // on as recorded.
    const double g = correction (e);
    const double m = audioSeconds / 60.0;
    double write = m * record.writePerPartMinute;
    if (std::abs (sampleRate - engineRate) > 0.5)
        write += m * record.resamplePerMinute;
    const auto fixed = [] (double v)
    { return juce::String (v, 4); };

    return "sep=" + fixed (sepWindowSeconds() * g) + ",der=" + fixed (derWindowSeconds() * g) + ",silent=0.003"
           + ",sepload=" + fixed (record.sepLoad + record.sepWarmup) + ",derload=" + fixed (record.derLoad + record.derWarmup)
           + ",measure=" + fixed (record.measurePerPart) + ",write=" + fixed (write)
           + ",silentfrac=" + fixed (options.single ? record.silentSingle : record.silentMix);
}

// Learns how much slower windows are in a real job than in the measurement. A timing from another
// device is ignored, since its ratio would say nothing about this record.
void EngineSpeed::learnSustain (const JsonValue& timing)
{
    if (!detail::isJsonObject (timing) || !record.valid || jsonText (timing, "device") != record.device)
        return;

    const double k = jsonNumber (timing, "separatorWindows", 0.0);
    const double t = jsonNumber (timing, "separate", 0.0);
    if (k >= 16.0 && t > 0.0 && record.sepPerWindow > 0.0)
    {
        // For example, 40 windows in 30 s is 0.75 s each; against a recorded 0.5 s the ratio is
        // 1.5. Blended with an earlier 1.2 it becomes 1.35.
        const double r = juce::jlimit (0.5, 5.0, t / k / record.sepPerWindow);
        record.sepSustain = record.sepSustain > 0.0 ? 0.5 * r + 0.5 * record.sepSustain : r;
    }

    const double q = jsonNumber (timing, "silentWindows", 0.0);
    // Silent windows are taken out of both count and time. Of 100 windows in 16.06 s with 20
    // silent, 80 remain and 16.06 - 0.06 = 16 s, or 0.2 s each.
    const double kd = jsonNumber (timing, "dereverbWindows", 0.0) - q;
    const double td = jsonNumber (timing, "dereverb", 0.0);
    if (kd >= 24.0 && td > 0.0 && record.derPerWindow > 0.0)
    {
        const double r = juce::jlimit (0.5, 5.0, std::max (td - silentWindowSeconds * q, 0.0) / kd / record.derPerWindow);
        record.derSustain = record.derSustain > 0.0 ? 0.5 * r + 0.5 * record.derSustain : r;
    }
}

void EngineSpeed::learnFromRun (const juce::File& analysisFolder, double actualSeconds)
{
    // Read before the lock is taken, so file access doesn't block estimates. If there is no usable
    // timing, audio stays 0 and no run is added.
    const auto meta = readMeta (analysisFolder);
    {
        const juce::ScopedLock hold (recordLock);
        const auto& timing = jsonMember (meta, "timing");
        double audio = 0.0;
        const bool single = isSingleMode (meta);
        if (detail::isJsonObject (timing))
        {
            const double dw = jsonNumber (timing, "dereverbWindows", 0.0);
            const double sw = jsonNumber (timing, "silentWindows", 0.0);
            if (dw >= 8.0)
            {
                // The limit of 0.9 always leaves some windows at full cost. With 30 of 100 silent
                // and an old share of 0.12, the new share is 0.4 * 0.3 + 0.6 * 0.12 = 0.192.
                const double f = juce::jlimit (0.0, 0.9, sw / dw);
                auto& share = single ? record.silentSingle : record.silentMix;
                share = 0.4 * f + 0.6 * share;
            }
            const double parts = jsonNumber (timing, "parts", 0.0);
            if (parts > 0.0)
                record.measurePerPart = 0.5 * jsonNumber (timing, "measure", 0.0) / parts + 0.5 * record.measurePerPart;
            learnSustain (timing);
            audio = jsonNumber (timing, "audioSeconds", 0.0);
        }

        if (audio > 0.0 && actualSeconds > 0.5)
        {
            EngineSpeedRun run;
            run.audio = audio;
            run.rate = jsonNumber (meta, "sampleRate", engineRate);
            run.parts = std::max (1, static_cast<int> (jsonInt (timing, "parts", 1)));
            run.single = single;
            run.actual = actualSeconds;
            // Appended at the end because both the pruning and the recency weight in correction()
            // read the list as oldest first.
            runs.push_back (run);
        }
    }
    pruneRuns();
    save();
}

juce::String formatDuration (double x)
{
    // The negated test sends NaN to 0 as well as negative values, and the cap below keeps infinity
    // out of the integer conversions.
    if (!(x >= 0.0))
        x = 0.0;
    x = std::min (x, 1.0e9);

    const auto plural = [] (juce::int64 n, const char* word)
    { return juce::String (n) + " " + word + (n == 1 ? "" : "s"); };

    if (x < 60.0)
    {
        // Rounds to 5 s and never says less than 5. From 57.5 s up the rounding reaches 60, which
        // is worded as a minute.
        const auto s = std::max (static_cast<juce::int64> (5), static_cast<juce::int64> (std::round (x / 5.0)) * 5);
        return s >= 60 ? juce::String ("1 minute") : juce::String (s) + " seconds";
    }
    if (x < 600.0)
    {
        auto mins = static_cast<juce::int64> (std::floor (x / 60.0));
        auto r = static_cast<juce::int64> (std::round ((x - 60.0 * static_cast<double> (mins)) / 10.0)) * 10;
        // Rounding to 10 s can fill the minute: 118 s is 1 minute and 58 s, rounds to 60, and so
        // becomes "2 minutes".
        if (r >= 60)
        {
            r = 0;
            ++mins;
        }
        auto text = plural (mins, "minute");
        if (r != 0)
            text << ", " << juce::String (r) << " seconds";
        return text;
    }
    // Rounding comes before the split into hours, so 3570 s is 59.5, becomes 60 minutes and reads
    // "1 hour".
    const auto total = static_cast<juce::int64> (std::round (x / 60.0));
    const auto h = total / 60, mm = total % 60;
    if (h == 0)
        return juce::String (mm) + " minutes";
    if (mm == 0)
        return plural (h, "hour");
    return plural (h, "hour") + ", " + plural (mm, "minute");
}
} // namespace rev
