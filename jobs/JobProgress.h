#pragma once

#include "core/realtime/SpinLock.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace rev
{
/** The progress figures of an analysis job: the engine's reported fractions and remaining times,
    turned into a smooth remaining time and a progress bar that never moves back and stays at or
    below 0.995 until the job itself has succeeded.

    Thread contract: noteProgress runs on the job thread; displayProgress and remainingSeconds on
    the message thread. All three take the progress spin lock, which is never held across I/O or
    allocation. The overall fraction and the expected duration are atomics that any thread may read
    through their operations. Times are in
    milliseconds of the high-resolution counter; the *At forms take that time as an argument. */
class JobProgress
{
public:
    /** The highest fraction the engine reported, kept below 1; 1 once the job has succeeded. */
    float overallFraction() const noexcept { return overall.load(); }

    /** Fills the bar: the job calls it on its thread when it has succeeded. */
    void markSucceeded() noexcept { overall.store (1.0f); }

    /** The expected duration in seconds, set by the creator before the job starts; -1 = unknown. */
    void setExpectedSeconds (double seconds) noexcept { expected.store (seconds); }
    double expectedSeconds() const noexcept { return expected.load(); }

    void noteProgress (float overallFraction, double remaining) { noteProgressAt (overallFraction, remaining, now()); }

    /** The smoothed remaining time in seconds; -1 while the engine has reported none. */
    double remainingSeconds() { return remainingSecondsAt (now()); }

    /** The bar's value, 0..1. */
    float displayProgress() { return displayProgressAt (now()); }

    void noteProgressAt (float overallFraction, double remaining, double nowMs);
    double remainingSecondsAt (double nowMs);
    float displayProgressAt (double nowMs);

    /** The engine's own figures stop short of the end, so that only success fills the bar. */
    static constexpr float highestEngineFraction = 0.995f;

protected:
    /** When the job started, on the millisecond counter; 0 before. */
    std::atomic<juce::uint32> startMs{ 0 };

    static double now() { return juce::Time::getMillisecondCounterHiRes(); }

private:
    double smoothedRemaining (double nowMs);

    std::atomic<float> overall{ 0.0f };   // written by the job thread, read by the message thread
    std::atomic<double> expected{ -1.0 }; // written by the message thread before the start, read by both

    double remainingReportedAt = 0.0;
    double remainingReported = -1.0;
    double remainingShown = -1.0;
    double remainingShownAt = 0.0;
    SpinLock progressLock;
    double lastProgressAt = 0.0;
    double progressRate = 0.0;
    double progressStep = 0.0;
    float displayed = 0.0f;
    double displayedAt = 0.0;

    friend class JobProgressTestAccess;
};
} // namespace rev
