#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace rev
{
/** The performance profile of Live mode, "rt_perf.profile" in the per-user data folder: the thread
    count chosen for one computer, kernel set, model shape and version (the fingerprint), and what
    was measured. Four CR LF lines: "corvane-rt-profile 1", "fingerprint=...", "threads=...",
    "measured=...". Any thread; the file is replaced atomically, so a reader in another process sees
    the old or the new file whole. */
struct RealtimeProfile
{
    juce::String fingerprint;
    int threads = 0;
    juce::String measured;

    /** Fills the record from the file; true only for a usable profile: format tag first, a
        fingerprint, threads 1..16, at most 4096 bytes. */
    bool read();
    /** Replaces the file with the record; true when it was replaced. */
    bool write() const;

    /** The same for a text (tests give damaged ones). */
    bool parse (const juce::String& text);
    juce::String text() const;

    static juce::File file();
};

/** "rt " + hop + "/" + the network latency ((look-ahead + 2) x hop + FFT size / 2). */
juce::String realtimeTuningKey (int hop, int lookAhead, int fftSize);

/** Format tag | processor brand | physical/logical cores | kernel set | tuning key | hop | version
    | "x86". */
juce::String realtimeFingerprint (const juce::String& tuningKey, int hop);

/** The thread counts worth measuring for c physical cores: min (u, k) for k = 2, 3, 4, 6 without
    repeats, u = 1 below 2 cores, else max (2, c - 2). */
std::vector<int> candidateThreadCounts();
std::vector<int> candidateThreadCountsFor (int physicalCores);

/** The median of a candidate's kept hop times: the value at index count / 2 once sorted. */
double medianHopMs (std::vector<double> keptMs);

/** The candidate to keep from medians measured in increasing thread order: a larger count wins
    only when its median is more than 4 % below the best so far. */
int chooseThreadCount (const std::vector<int>& candidates, const std::vector<double>& mediansMs);

/** One "k:median" entry of the measured list: the median in fixed notation, two decimals, halves up. */
juce::String measuredEntry (int threads, double medianMs);
} // namespace rev
