#pragma once

#include "ara/Session.h"
#include "ara/tests/SessionTestAccess.h"
#include "jobs/tests/JobsTestSupport.h"
#include "testing/Waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace rev::testing
{
/** Writes a 2-channel 32-bit float WAV file of a 440 Hz tone with JUCE's writer. */
void writeToneWav (const juce::File& file, double rate, int frames, int channels = 2);

/** An analysis folder as the engine leaves it: source.wav, the vocals' dry and room files (the
    source copied) and meta.json with the mode and strength words. Returns the folder. */
juce::File writeProcessedFolder (const juce::File& folder, double rate, int frames, const char* mode = "single",
                                 const char* strength = "high");

/** A millisecond clock that the tests move by hand. */
struct ManualClock
{
    static std::atomic<juce::uint32> now;
    static juce::uint32 read() { return now.load(); }
};

/** A block of a constant value, for feeding captureBlock. */
juce::AudioBuffer<float> constantBlock (int channels, int samples, float value);

/** A private home and the fake engine; the cache folder lies inside the home. */
class SessionTest : public ::testing::Test
{
protected:
    SessionTest();

    /** What the fake engine does on any device (jobs/tests/FakeEngine.cpp names the behaviours). */
    void behave (const char* behaviour)
    {
        home.env.set ("CORVANE_FAKE_RUN", behaviour);
        home.env.set ("CORVANE_FAKE_CPU", behaviour);
    }
    /** The real engine on tiny pass-through models instead of the fake, asked for the CPU. */
    void useRealEngine();

    /** Arms, feeds blocks of `block` samples at the host rate until `samples` are recorded, stops
        the host and lets the timer finish the take. */
    static void recordTake (Session& s, std::int64_t startSample, std::int64_t samples, int block = 512, float value = 0.25f);

    /** Waits until the session leaves the processing state. */
    static bool waitWhileProcessing (Session& s, int timeoutMs = rev::testing::realWorkTimeoutMs);

    juce::File cache() const;

    IsolatedHome home;
};
} // namespace rev::testing
