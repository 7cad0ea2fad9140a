#pragma once

#include "ara/Session.h"

#include <memory>
#include <vector>

namespace rev
{
/** The tests' way to the session's timer, writer lock, clock and stall limit, and to the figures
    of a run that the user interface shows. */
struct SessionTestAccess
{
    static void tick (Session& s) { s.timerCallback(); }
    static SpinLock& writerLock (Session& s) { return s.writerLock; }
    static void useClock (Session& s, juce::uint32 (*clock)()) { s.clock = clock; }
    static void setStallSeconds (Session& s, double seconds) { s.stallSeconds = seconds; }
    static std::vector<Session::Take>& takes (Session& s) { return s.takes; }
    static void rebuildSource (Session& s) { s.rebuildSource(); }

    /** Shows the session processing take `takesDone` + 1 of `takesInRun` with the given job (not
        started, so no engine runs). */
    static void showRun (Session& s, std::unique_ptr<AnalysisJob> job, int takesInRun, int takesDone)
    {
        s.job = std::move (job);
        s.queueTotal = takesInRun;
        s.queueDone = takesDone;
        s.setState (Session::State::processing);
    }
    /** The running analysis ends with this result, as its job reports it. */
    static void finishAnalysis (Session& s, const AnalysisJob::Result& result) { s.analysisFinished (result); }
    /** What a recorded block raises the input peak with. */
    static void raiseInputPeak (Session& s, float peak) { s.inputPeak.store (peak); }
    /** What a finished import asks for. */
    static void requestAutoProcess (Session& s) { s.autoProcess.store (true); }
    /** What the capture has recorded, as the audio thread leaves it. */
    static void setCaptured (Session& s, std::int64_t samples, double rate)
    {
        s.capturedSamples.store (samples);
        s.captureRate.store (rate);
    }
};
} // namespace rev
