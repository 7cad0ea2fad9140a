/*
 * Runs the processing engine as a child process on a low-priority thread and hands one Result to
 * the message thread. run() logs the source, locates the engine and clears old outputs;
 * runAttempts() then starts the engine, and once more on the CPU if the first run fails in a way
 * that may cure. runEngine() splits the engine's output into lines, logs them and passes them to
 * handleLine(), which gathers the JSON events in a RunState. cancel() and checkStalled() act from
 * outside that thread: each sets its flag, then kills the process under processLock, and the flags
 * decide which outcome is reported.
 */
#include "jobs/AnalysisJob.h"

#include "core/ErrorCode.h"
#include "core/logging/Logger.h"
#include "core/settings/OutsideFiles.h"
#include "core/settings/SettingsFile.h"
#include "core/status/Diagnostics.h"
#include "core/text/JsonValue.h"
#include "core/words/PartTable.h"
#include "jobs/EngineSpeed.h"
#include "platform/files/AtomicFile.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

namespace rev
{
namespace
{
constexpr juce::int64 cpuOnlyDays = 604800000; // 7 days in ms

// In lastOutputMs 0 means that no time is stored yet, so a counter that stands at 0 is stored as
// 1.
juce::uint32 counterAtLeastOne()
{
    return std::max<juce::uint32> (juce::Time::getMillisecondCounter(), 1);
}

// FNV-1a over the UTF-8 bytes: a fingerprint by which equal engine messages can be matched in the
// log. An empty text gives 0, and a hash that comes out as 0 or 1 is moved to 2.
juce::uint32 fnv1a (const juce::String& text)
{
    if (text.isEmpty())
        return 0;
    juce::uint32 h = 0x811C9DC5u;
    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        h ^= static_cast<juce::uint8> (*p);
        h *= 0x01000193u;
    }
    return h <= 1 ? 2 : h;
}

int utf8Length (const juce::String& text)
{
    return static_cast<int> (text.getNumBytesAsUTF8());
}

/** Engine output is outside data: invalid UTF-8 bytes become U+FFFD instead of reaching the decoder. */
juce::String decodeLine (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto size = static_cast<int> (bytes.getSize());
    if (juce::CharPointer_UTF8::isValidString (data, size))
        return juce::String::fromUTF8 (data, size);
    juce::String text;
    for (int i = 0; i < size;)
    {
        const auto lead = static_cast<juce::uint8> (data[i]);
        // The high bits of the lead byte give the length of the sequence: 0xC3 >> 5 is 6, so two
        // bytes. A stray continuation byte such as 0x80 matches no case and gives 0.
        int n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2
                              : (lead >> 4) == 0xE   ? 3
                              : (lead >> 3) == 0x1E  ? 4
                                                     : 0;
        // The size check comes first, so a sequence cut off by the end of the line is never read
        // past the buffer.
        if (n > 0 && i + n <= size && juce::CharPointer_UTF8::isValidString (data + i, n))
        {
            text += juce::String::fromUTF8 (data + i, n);
            i += n;
        }
        else
        {
            text += juce::String::charToString (static_cast<juce::juce_wchar> (0xFFFD));
            // Only one byte is skipped, so a good character behind a broken one survives: C3 41
            // becomes U+FFFD and "A".
            ++i;
        }
    }
    return text;
}

/** A decimal integer with optional leading white space and sign; reading stops at the first other
    character; no digits give 0. */
juce::int64 leadingInt64 (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (p.getAndAdvance() == '-');
    // Unsigned, so that too many digits wrap round instead of overflowing a signed value. "-12x"
    // gives 0 - 12, which converts to -12.
    juce::uint64 value = 0;
    while (*p >= '0' && *p <= '9')
        value = value * 10 + static_cast<juce::uint64> (p.getAndAdvance() - '0');
    return negative ? static_cast<juce::int64> (0 - value) : static_cast<juce::int64> (value);
}

double secondsSince (double startMs)
{
    return (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
}

juce::int64 engineFileTime (const juce::String& path)
{
    return juce::File (path).getLastModificationTime().toMilliseconds();
}

// Opens, appends and closes for each line, so the file is up to date even while the engine runs.
// If the file can't be opened, the line is dropped.
void appendLogLine (const juce::File& log, const juce::String& text)
{
    juce::FileOutputStream out (log, 16384);
    if (out.openedOk())
        out.writeText (text, false, false, nullptr);
}

void replaceWithEmptyFile (const juce::File& target)
{
    platform::replaceFileContents (target.getFullPathName().toStdString(), {}, platform::FileAccess::readableAsUmaskAllows);
}
} // namespace

// An unknown or empty key reads as "Starting".
juce::String stageText (const juce::String& key)
{
    if (key == "read")
        return "Reading the audio";
    if (key == "load")
        return "Loading";
    if (key == "separate")
        return "Separating the parts";
    if (key == "dereverb")
        return "Removing reverb";
    if (key == "write")
        return "Saving";
    return "Starting";
}

// Stores "<modification time of the engine file>|<end of the period>", both in milliseconds. Tying
// the mark to the file's time means that an engine file with another time is tried on its device
// again at once.
void setEngineCpuOnly()
{
    const auto location = locateEngine();
    if (location.command.isEmpty())
        return;
    const auto now = juce::Time::currentTimeMillis();
    SettingsFile::instance().setValue ("engineCpuOnly", juce::String (engineFileTime (location.command[0])) + "|"
                                                            + juce::String (now + cpuOnlyDays));
}

// The mark holds only for the same engine file time and before its end. A stored text that doesn't
// split into exactly two pieces counts as no mark.
bool isEngineCpuOnly()
{
    const auto location = locateEngine();
    if (location.command.isEmpty())
        return false;
    const auto stored = SettingsFile::instance().getValue ("engineCpuOnly", {});
    juce::StringArray pieces;
    pieces.addTokens (stored, "|", "");
    if (stored.isEmpty() || pieces.size() != 2)
        return false;
    return engineFileTime (location.command[0]) == leadingInt64 (pieces[0])
           && juce::Time::currentTimeMillis() < leadingInt64 (pieces[1]);
}

AnalysisJob::AnalysisJob (juce::File folderToUse, AnalysisOptions optionsToUse, Completion completionToCall)
    : juce::Thread ("Corvane analysis")
    , folder (std::move (folderToUse))
    , options (optionsToUse)
    , completion (std::move (completionToCall))
{
}

AnalysisJob::~AnalysisJob()
{
    // Cleared first: a result that finish() has queued but the message thread hasn't delivered yet
    // then skips the callback.
    alive->store (false);
    cancel();
    // The thread ends by itself once the engine is gone; it is never killed.
    if (!waitForThreadToExit (10000))
    {
        jassertfalse;
        // The thread works on this object's members, so the destructor waits without limit rather
        // than let them go while it runs.
        waitForThreadToExit (-1);
    }
    // Comes after the wait because runEngine() reads from the process without holding processLock.
    process.close();
}

void AnalysisJob::start()
{
    // Set before the thread starts, since the engine's log lines are stamped with the time elapsed
    // from here.
    startMs = juce::Time::getMillisecondCounter();
    startThread (juce::Thread::Priority::low);
}

// Returns true only if this call killed a running engine. The lock keeps the job's thread from
// starting another process between the check and the kill.
bool AnalysisJob::stopProcess()
{
    const juce::ScopedLock hold (processLock);
    return process.isRunning() && process.kill();
}

void AnalysisJob::cancel()
{
    // The flag goes up before the kill. runEngine() tests it under processLock, so a start that
    // comes later is refused and one that came earlier is killed here.
    cancelled = true;
    stopProcess();
    signalThreadShouldExit();
}

// Takes the silence to allow, in seconds, and returns true when it finds the engine silent for at
// least that long. Later calls return false because the flag stays set.
bool AnalysisJob::checkStalled (double seconds)
{
    if (!isThreadRunning() || cancelled || stalled)
        return false;
    const auto last = lastOutputMs.load();
    // The unsigned 32-bit difference stays right when the counter wraps: from 4294967290 to 10 is
    // 16 ms.
    if (last == 0 || seconds * 1000.0 > static_cast<double> (static_cast<juce::uint32> (juce::Time::getMillisecondCounter() - last)))
        return false;
    // Set before the kill, so that the job's thread sees a stall when the engine ends and doesn't
    // retry.
    stalled = true;
    // Under the process lock: a retry may be replacing the process at this very moment.
    stopProcess();
    return true;
}

double AnalysisJob::elapsedSeconds() const
{
    const auto started = startMs.load();
    if (started == 0)
        return 0.0;
    return static_cast<double> (static_cast<juce::uint32> (juce::Time::getMillisecondCounter() - started)) / 1000.0;
}

AnalysisJob::Times AnalysisJob::times()
{
    Times t;
    t.elapsedSeconds = elapsedSeconds();
    t.expectedSeconds = expectedSeconds();
    // Before start() there is nothing to estimate from, and the field keeps its initial value.
    if (startMs.load() != 0)
        t.remainingSeconds = remainingSeconds();
    return t;
}

juce::String AnalysisJob::stage() const
{
    // handleLine() replaces the key on the job's thread, so it is copied under the lock.
    const juce::ScopedLock hold (stateLock);
    return stageKey;
}

// Builds the part of the command line that both attempts share; runAttempts() adds the device for
// a run on the CPU.
juce::StringArray AnalysisJob::baseArguments (const juce::String& enginePath) const
{
    juce::StringArray args{ enginePath, "--input", folder.getChildFile ("source.wav").getFullPathName(), "--out",
                            folder.getFullPathName() };
    if (options.single)
    {
        args.addArray ({ "--mode", "single", "--stem", kPartWords[static_cast<size_t> (juce::jlimit (0, 5, options.stem))] });
    }
    else if ((options.stems & 63u) != 63u)
    {
        // Bits 0 to 5 choose the parts: a mask of 5 (binary 101) passes words 0 and 2. With all
        // six bits set the argument is left out.
        juce::StringArray chosen;
        for (int i = 0; i < 6; ++i)
            if ((options.stems & (1u << i)) != 0)
                chosen.add (kPartWords[static_cast<size_t> (i)]);
        args.addArray ({ "--stems", chosen.joinIntoString (",") });
    }
    args.addArray ({ "--strength", kStrengthWords[static_cast<size_t> (juce::jlimit (0, 3, options.strength))] });
    if (prior.isNotEmpty())
        args.addArray ({ "--prior", prior });
    return args;
}

// hasResultDescription() only asks whether meta.json exists, so one left by an earlier run would
// make a failed run look complete. source.wav and the logs match no pattern and stay.
void AnalysisJob::deleteOutputs() const
{
    static const juce::StringArray patterns{ "dry_*.wav", "room_*.wav", "rest.wav", "meta.json" };
    for (const auto& f : findChildFiles (folder, juce::File::findFiles))
        for (const auto& pattern : patterns)
            if (f.getFileName().matchesWildcard (pattern, true))
            {
                f.deleteFile();
                break;
            }
}

void AnalysisJob::touchOutput()
{
    lastOutputMs = counterAtLeastOne();
}

// Acts only on a line that is one whole JSON object with an "event" member. Other output, also
// JSON with text behind it, is ignored here but is already in engine.log.
void AnalysisJob::handleLine (const juce::String& line, RunState& state)
{
    const auto bytes = line.toStdString();
    size_t position = 0;
    const auto parsed = parseJson (bytes, position);
    if (!parsed || position != bytes.size() || parsed.value.kind() != JsonKind::object)
        return;
    const auto& event = parsed.value;
    const auto& kindValue = event.get ("event");
    if (&kindValue == &JsonValue::null)
        return;
    const auto kind = kindValue.asString();
    const auto text = [&event] (const char* name)
    { return juce::String::fromUTF8 (event.get (name).asString().c_str()); };
    const auto number = [&event] (const char* name, double fallback)
    {
        const auto& v = event.get (name);
        // Compared by address with the shared null value, which stands for a member that isn't
        // there.
        if (&v == &JsonValue::null)
            return fallback;
        return juce::String (v.numberText()).getDoubleValue();
    };
    if (kind == "progress")
    {
        // Without these members the event counts as 0 done and -1 remaining.
        noteProgress (static_cast<float> (number ("overall", 0.0)), number ("remaining", -1.0));
        const auto key = text ("stage");
        const juce::ScopedLock hold (stateLock);
        stageKey = key;
    }
    else if (kind == "device")
    {
        EngineSpeed::noteDevice (text ("name"), text ("adapter"));
    }
    else if (kind == "error")
    {
        // A later error event replaces an earlier one. The device flag beside it decides whether
        // runAttempts() may try the CPU.
        state.engineError = text ("message");
        const auto& device = event.get ("device");
        state.deviceError = device.asBool();
        if (state.deviceError)
            EngineSpeed::noteDevice (text ("name"), text ("adapter"));
    }
    else if (kind == "done")
    {
        // Not yet a success: meta.json must exist too.
        state.done = true;
    }
}

// Starts the engine and reads its output until it has ended or the thread is told to stop.
// Launch::started says only that the process was started; the caller judges success from the state
// and the files. r.error is set only with Launch::failed.
AnalysisJob::Launch AnalysisJob::runEngine (const juce::StringArray& arguments, RunState& state, Result& r)
{
    {
        // Held for the start alone. The read loop runs without it, or cancel() and checkStalled()
        // would wait for the very engine they want to kill.
        const juce::ScopedLock hold (processLock);
        if (cancelled)
            return Launch::cancelled;
        if (stalled)
            return Launch::stalled;
        if (!process.start (arguments))
        {
            r.error = { ErrorCode::engineStartFailed, "Corvane's processing engine couldn't start." };
            logEvent (LogCode::engineNotStarted, LogFields (3));
            return Launch::failed;
        }
    }

    const auto log = folder.getChildFile ("engine.log");
    // appendLogLine() adds to whatever the file holds, so each run begins with an empty one.
    replaceWithEmptyFile (log);

    juce::MemoryBlock line;
    bool sawExit = false;
    while (!threadShouldExit())
    {
        char byte = 0;
        // Waits at most 100 ms, so a request to stop is noticed while the engine is silent.
        const int got = process.readFor (&byte, 1, 100);
        if (got == 1)
        {
            // Each byte counts as a sign of life, even in a line that isn't finished.
            touchOutput();
            if (byte != '\n')
            {
                line.append (&byte, 1);
                continue;
            }
            // Decoded only once the line is whole, because a character of several bytes arrives
            // over several reads. The trim also drops the carriage return of a Windows line end.
            const auto text = decodeLine (line).trim();
            line.reset();
            if (text.isEmpty())
                continue;
            appendLogLine (log, juce::String (elapsedSeconds(), 2) + "  " + text + "\r\n");
            handleLine (text, state);
            continue;
        }
        if (!process.hasProcess())
            break;
        if (!process.isRunning())
        {
            // The engine may write its last lines and exit between a timed-out read and this
            // check: read what is left in the pipe once more before giving up on it.
            if (sawExit)
                break;
            // Stays set, but as long as reads still bring bytes the loop goes on; it ends at the
            // next read that brings none.
            sawExit = true;
            continue;
        }
        if (got == 0)
            juce::Thread::sleep (5);
    }
    return Launch::started;
}

// The outcome is 0 for success, 1 for failure and 2 for cancelled; an error number is logged only
// with 1. The engine's message goes in as hash and length, not as text.
void AnalysisJob::logOutcome (int outcome, const Result& r, juce::int64 exitCode, const juce::String& engineError, double t0) const
{
    LogFields fields;
    fields.add (outcome);
    fields.addFloat ((juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0);
    fields.add (outcome == 0 || outcome == 2 ? 0 : r.error.codeNumber());
    // Keeps the low 32 bits as a signed number: 3221225477 is logged as -1073741819, and -1 stays
    // -1.
    fields.add (static_cast<std::int32_t> (static_cast<juce::uint32> (exitCode)));
    fields.add (static_cast<std::int64_t> (fnv1a (engineError)));
    fields.add (utf8Length (engineError));
    logEvent (LogCode::analysisJobEnded, fields);
}

void AnalysisJob::logSourceFacts() const
{
    // An unreadable source.wav is no failure here: its facts are logged as 0 and the engine
    // reports its own failure.
    double audioSeconds = 0.0, rate = 0.0;
    juce::WavAudioFormat wav;
    if (auto stream = std::make_unique<RegularFileInputStream> (folder.getChildFile ("source.wav"), platform::anyFileSize); stream->openedOk())
    {
        // The reader takes over the stream, and createReaderFor() deletes it when it can't make
        // one, hence the release.
        if (std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true)); reader != nullptr)
        {
            rate = reader->sampleRate;
            audioSeconds = rate > 0.0 ? static_cast<double> (reader->lengthInSamples) / rate : 0.0;
            if (rate <= 0.0)
                rate = 0.0;
        }
    }
    LogFields fields;
    fields.addFloat (audioSeconds).addFloat (rate);
    fields.add (options.single ? 1 : 0);
    // A single part is logged as a mask as well, so both modes read alike: stem 2 becomes 4.
    fields.add (options.single ? static_cast<std::int64_t> (1u << juce::jlimit (0, 5, options.stem)) : static_cast<std::int64_t> (options.stems & 63u));
    fields.add (options.strength);
    logEvent (LogCode::analysisJobStarted, fields);
}

bool AnalysisJob::hasResultDescription() const
{
    return folder.getChildFile ("meta.json").existsAsFile();
}

// Gives 0 when there is no process and -1 when waiting for its exit fails.
juce::int64 AnalysisJob::engineExitCode()
{
    if (!process.hasProcess())
        return 0;
    if (process.waitForExit())
        return process.exitCode();
    return -1;
}

// Returns false only if the engine couldn't be started, with r.error set. After true the caller
// reads the outcome from the attempts and the flags. There are at most two runs: the second uses
// the CPU, and a failure on the CPU is final.
bool AnalysisJob::runAttempts (const juce::StringArray& base, Attempts& attempts, Result& r, double t0)
{
    for (;;)
    {
        auto arguments = base;
        if (attempts.useCpu)
            arguments.addArray ({ "--device", "cpu" });
        // Starts afresh, so that an error or "done" from the first run doesn't count for the
        // second.
        attempts.state = {};
        const auto launch = runEngine (arguments, attempts.state, r);
        if (launch == Launch::failed)
            return false;
        if (launch == Launch::cancelled || launch == Launch::stalled)
            return true;
        attempts.engineStarted = true;
        if (cancelled)
            return true;

        attempts.exitCode = engineExitCode();
        const bool ok = attempts.state.done && hasResultDescription();
        if (ok && attempts.retried)
        {
            // The CPU managed what the first run could not, so jobs of the coming seven days start
            // there directly.
            setEngineCpuOnly();
            return true;
        }
        if (ok || attempts.useCpu || stalled || threadShouldExit())
            return true;
        // Only a failure of the compute device, or no reason at all, may be cured on the CPU.
        if (attempts.state.engineError.isNotEmpty() && !attempts.state.deviceError)
            return true;

        // Must come before the next turn, which resets the state and overwrites the exit code
        // logged here.
        logRetry (attempts, t0);
        attempts.retried = true;
        attempts.useCpu = true;
        // The next run empties engine.log, so the log of the failed run is moved aside first.
        folder.getChildFile ("engine.log").moveFileTo (folder.getChildFile ("engine.first.log"));
        deleteOutputs();
        // Gives the second run the full time before checkStalled() can call it silent.
        touchOutput();
    }
}

// Without an engine message the retry is logged as one after a crash, with the exit code;
// otherwise as one after a device error, with the message's hash and length and the kind of
// device.
void AnalysisJob::logRetry (const Attempts& attempts, double t0) const
{
    const auto& engineError = attempts.state.engineError;
    if (engineError.isEmpty())
    {
        LogFields fields;
        fields.add (static_cast<std::int32_t> (static_cast<juce::uint32> (attempts.exitCode)));
        fields.addFloat (secondsSince (t0));
        logEvent (LogCode::engineRetriedAfterCrash, fields);
        return;
    }

    juce::String kind;
    {
        // The record is shared, so it is read under its own lock, which is released before the
        // logging.
        auto& info = diag::computeInfo();
        const juce::ScopedLock hold (info.lock);
        kind = diag::deviceKind (info.device);
    }
    LogFields fields;
    fields.addFloat (secondsSince (t0));
    fields.add (static_cast<std::int64_t> (fnv1a (engineError)));
    fields.add (utf8Length (engineError));
    fields.add (kind == "CUDA" ? 1 : kind == "Vulkan" ? 2
                                 : kind == "Metal"    ? 3
                                 : kind == "CPU"      ? 4
                                                      : 0);
    logEvent (LogCode::engineRetriedAfterDeviceError, fields);
}

// Cancelling is no failure, so an error or a time gathered so far is cleared before the result
// goes out.
void AnalysisJob::finishCancelled (Result& r, double t0)
{
    r.cancelled = true;
    r.error = {};
    r.seconds = 0.0;
    logOutcome (2, r, -1, {}, t0);
    finish (r);
}

void AnalysisJob::finishAfterEngine (Result& r, const Attempts& attempts, double t0)
{
    const auto& state = attempts.state;
    r.seconds = attempts.engineStarted ? secondsSince (t0) : 0.0;
    // The stall flag isn't asked here: an engine that finished its work just before it was killed
    // still counts as a success.
    r.succeeded = state.done && hasResultDescription();
    if (!r.succeeded)
    {
        // Tested first, because an engine killed for its silence often leaves no message and would
        // otherwise pass for one that stopped unexpectedly.
        if (stalled)
            r.error = { ErrorCode::engineStalled, "Processing stopped responding." };
        else if (state.engineError.isNotEmpty())
            r.error = { ErrorCode::engineReportedFailure, "Processing stopped." };
        else
            r.error = { ErrorCode::engineStoppedUnexpectedly, "Processing stopped unexpectedly." };
    }
    logOutcome (r.succeeded ? 0 : 1, r, attempts.exitCode, state.engineError, t0);
    if (r.succeeded)
        markSucceeded();
    else if (!stalled && state.engineError.isEmpty())
    {
        // Kept only for an end that nothing explains. After a stall the exit code would merely
        // reflect the kill.
        auto& record = diag::lastEngineExit();
        record.exitCode = static_cast<juce::uint32> (attempts.exitCode);
        record.timeMs = static_cast<std::int64_t> (juce::Time::getMillisecondCounterHiRes());
    }
    finish (r);
}

void AnalysisJob::run()
{
    Result r;
    r.folder = folder;
    const double t0 = juce::Time::getMillisecondCounterHiRes();
    // Starts the silence clock, so that checkStalled() also covers the time before the engine's
    // first output.
    touchOutput();
    logSourceFacts();

    const auto location = locateEngine();
    if (cancelled)
        return finishCancelled (r, t0);
    if (!location.error.isEmpty())
    {
        r.error = location.error;
        logOutcome (1, r, -1, {}, t0);
        return finish (r);
    }

    const auto base = baseArguments (location.command[0]);
    deleteOutputs();

    Attempts attempts;
    // With the mark in force the first run is already on the CPU, and no second one follows.
    attempts.useCpu = isEngineCpuOnly();
    if (!runAttempts (base, attempts, r, t0))
    {
        logOutcome (1, r, -1, {}, t0);
        return finish (r);
    }

    if (cancelled)
    {
        stopProcess();
        return finishCancelled (r, t0);
    }
    finishAfterEngine (r, attempts, t0);
}

void AnalysisJob::finish (Result r)
{
    // Captures copies of the callback and the flag instead of this, so the queued call stays valid
    // after the job is destroyed.
    juce::MessageManager::callAsync ([callback = completion, flag = alive, result = std::move (r)]
                                     {
                                         if (flag->load() && callback)
                                             callback (result); });
}
} // namespace rev
