/*
 * Builds the audio files, analysis folders and recorded takes that the session tests start from.
 * The fixture's constructor points the session at the fake engine before a test body runs, and a
 * test can change to the real one. Takes go through the same capture calls that a host would make,
 * after which the timer is ticked by hand.
 */
#include "ara/tests/SessionTestSupport.h"

#include "core/settings/DataFolders.h"
#include "jobs/AnalysisJob.h"

#include <juce_events/juce_events.h>

#include <cmath>

namespace rev::testing
{
// The counter is static and nothing here resets it, so its value carries over from test to test
// within a process.
std::atomic<juce::uint32> ManualClock::now{ 1000 };

void writeToneWav (const juce::File& file, double rate, int frames, int channels)
{
    file.getParentDirectory().createDirectory();
    // JUCE's file stream appends to a file that exists, so an old one has to go first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), rate, static_cast<unsigned int> (channels), 32, {}, 0));
    // ASSERT_NE returns from this function alone, so the calling test carries on after a failure
    // here.
    ASSERT_NE (writer, nullptr);
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, 0.25f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / rate)));
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, frames));
}

juce::File writeProcessedFolder (const juce::File& folder, double rate, int frames, const char* mode, const char* strength)
{
    folder.createDirectory();
    writeToneWav (folder.getChildFile ("source.wav"), rate, frames);
    // Both part files are copies of the source, so reading the part gives the same samples as the
    // original.
    folder.getChildFile ("source.wav").copyFileTo (folder.getChildFile ("dry_vocals.wav"));
    folder.getChildFile ("source.wav").copyFileTo (folder.getChildFile ("room_vocals.wav"));
    folder.getChildFile ("meta.json").replaceWithText (juce::String ("{\"mode\": \"") + mode + "\", \"strength\": \"" + strength + "\"}");
    return folder;
}

juce::AudioBuffer<float> constantBlock (int channels, int samples, float value)
{
    juce::AudioBuffer<float> block (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (block.getWritePointer (c), value, samples);
    return block;
}

SessionTest::SessionTest()
{
    home.env.set ("CORVANE_ENGINE", CORVANE_FAKE_ENGINE_PATH);
    home.env.unset ("CORVANE_FAKE_RUN");
    home.env.unset ("CORVANE_FAKE_CPU");
}

void SessionTest::useRealEngine()
{
    home.env.set ("CORVANE_ENGINE", CORVANE_REAL_ENGINE_PATH);
    setEngineCpuOnly();
    installTinyEngineModels (home.machineData());
}

juce::File SessionTest::cache() const
{
    return cacheFolder();
}

void SessionTest::recordTake (Session& s, std::int64_t startSample, std::int64_t samples, int block, float value)
{
    s.setRecording (true);
    const auto buffer = constantBlock (2, block, value);
    for (std::int64_t done = 0; done < samples; done += block)
    {
        // The last block may be shorter: 66150 samples in blocks of 512 are 129 full blocks and
        // one of 102.
        const int n = static_cast<int> (std::min<std::int64_t> (block, samples - done));
        s.captureBlock (buffer, n, true, startSample + done, -1, true);
    }
    // The host reports that it stopped at the position right after the last sample, which ends the
    // take. The tick then does the timer's share of finishing it.
    s.captureBlock (buffer, block, false, startSample + samples, -1, true);
    SessionTestAccess::tick (s);
}

bool SessionTest::waitWhileProcessing (Session& s, int timeoutMs)
{
    // The result is false when the time runs out, and true at once for a session that isn't
    // processing.
    return pumpUntil ([&s]
                      { return s.state() != Session::State::processing; },
                      timeoutMs);
}
} // namespace rev::testing
