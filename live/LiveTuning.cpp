/*
 * Settles how many worker threads the network uses, on the hop thread before that thread serves
 * any input. A stored profile with a matching fingerprint is applied straight away; otherwise
 * candidate counts are timed on silent hops and their median times decide. The network is changed
 * only while busy is held, and it is reset after measuring because silence has passed through it.
 * Only a run that timed the whole candidate list is saved; one cut short still applies the best
 * count it found.
 */
#include "core/settings/DataFolders.h"
#include "live/RealtimeDereverb.h"
#include "live/RealtimeProfile.h"
#include "platform/files/InterProcessFileLock.h"

#include <chrono>

namespace rev
{
namespace
{
// A candidate gets at most 64 hops and stops at 6 kept times. The first two hops never count, so a
// full set takes at least 8: hops 2 to 7, if each lasts over 0.5 ms.
constexpr int hopsPerCandidate = 64;
constexpr int keptPerCandidate = 6;
constexpr double shortestCountedMs = 0.5;
} // namespace

void RealtimeDereverb::tune()
{
    const auto key = realtimeTuningKey (net.hopSize(), net.lookAheadFrames(), net.fftSize());
    const auto fingerprint = realtimeFingerprint (key, net.hopSize());
    RealtimeProfile stored;
    if (stored.read() && stored.fingerprint == fingerprint)
    {
        // Giving up here means the thread was asked to exit; the outcome then stays 0, as prepare
        // set it.
        if (!takeBusy (true))
            return;
        net.setThreadCount (stored.threads);
        tunedThreads.store (net.threadCount());
        tuningOutcome.store (1);
        releaseBusy();
        return;
    }
    const auto candidates = candidateThreadCounts();
    if (candidates.size() < 2)
    {
        tunedThreads.store (net.threadCount());
        tuningOutcome.store (4);
        return;
    }
    // Measuring runs in one process (and one instance) at a time: the lock is the profile
    // folder's, taken without waiting.
    platform::InterProcessFileLock lock (appDataFolder().getChildFile ("CorvaneLiveTuning.lock").getFullPathName().toStdString());
    if (!lock.tryEnter())
    {
        tunedThreads.store (net.threadCount());
        tuningOutcome.store (3);
        return;
    }
    if (!takeBusy (true))
        return;
    // Settling outlasts tuning: countBlock clears it after a second of unbroken output, and until
    // then short blocks add to the debt but not to the underrun count.
    settling.store (true);
    tuning.store (true);
    const auto start = std::chrono::steady_clock::now();
    int best = net.threadCount();
    juce::String measured;
    const bool isComplete = measureCandidates (candidates, best, measured);
    if (best >= 1)
        net.setThreadCount (best);
    net.reset();
    // Hops too short to time end the run early but still return true, so the entries are counted
    // as well: two entries for three candidates are not saved.
    const bool hasEveryEntry = juce::StringArray::fromTokens (measured, ",", {}).size() == static_cast<int> (candidates.size());
    if (isComplete && measured.isNotEmpty() && hasEveryEntry)
    {
        RealtimeProfile fresh;
        fresh.fingerprint = fingerprint;
        fresh.threads = best;
        fresh.measured = measured;
        fresh.write();
        tuningOutcome.store (2);
    }
    else
        tuningOutcome.store (4);
    tunedThreads.store (best);
    tuningMillis.store (static_cast<int> (std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count()));
    tuning.store (false);
    releaseBusy();
}

bool RealtimeDereverb::measureCandidates (const std::vector<int>& candidates, int& best, juce::String& measured)
{
    const int hop = net.hopSize();
    std::vector<float> silence (static_cast<size_t> (hop), 0.0f), sinkLeft (static_cast<size_t> (2 * hop)), sinkRight (sinkLeft.size());
    std::vector<int> tried;
    std::vector<double> medians;
    for (const int k : candidates)
    {
        if (k >= 1)
            net.setThreadCount (k);
        net.reset();
        std::vector<double> kept;
        for (int i = 0; i < hopsPerCandidate && static_cast<int> (kept.size()) < keptPerCandidate; ++i)
        {
            if (threadShouldExit())
            {
                best = medians.empty() ? best : chooseThreadCount (tried, medians);
                return false;
            }
            const auto begin = std::chrono::steady_clock::now();
            net.processHop (silence.data(), silence.data(), hop);
            const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - begin).count();
            // Drained after the clock has stopped, so pulling isn't timed and no output piles up
            // between hops.
            while (net.queuedOutput() > 0)
                net.pullOutput (sinkLeft.data(), sinkRight.data(), 2 * hop);
            if (ms > shortestCountedMs && i >= 2)
                kept.push_back (ms);
        }
        // Hops this short say nothing about the thread count: the remaining candidates are left.
        if (kept.empty())
            return true;
        tried.push_back (k);
        medians.push_back (medianHopMs (kept));
        measured += (measured.isEmpty() ? "" : ",") + measuredEntry (k, medians.back());
        best = chooseThreadCount (tried, medians);
    }
    return true;
}
} // namespace rev
