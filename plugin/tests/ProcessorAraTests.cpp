/*
 * Binds processors to a fake ARA host and checks latency, output position, forwarded calls and
 * tail length. The playback renderer writes a signal that depends on host time alone, so an output
 * sample reveals which host position it was rendered for. The renderers also keep journals of
 * their preparation and release. Order matters: the environment variable for the host shape is set
 * before the processor is made, and a renderer hears just the preparations that come after its
 * binding.
 */
#include "platform/ara/testing/FakeAraHost.h"
#include "plugin/tests/ProcessorTestSupport.h"
#include "testing/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <cmath>

// The processor bound to ARA: the shape it takes, what it forwards to the renderers, the
// render-ahead path, its tail length.
namespace rev
{
namespace
{
using namespace rev::testing;

constexpr double rate = 48000.0;

/** What a renderer writes at host time t: a slow ramp, well below the limiter's ceiling. */
float signalAt (std::int64_t t)
{
    // Adding 400 before the second modulo keeps negative times in range: -25 gives 375 and so
    // 0.375. The ramp peaks at 0.399 and repeats after 400 samples, so a small shift always
    // changes the value.
    return 0.001f * static_cast<float> (((t % 400) + 400) % 400);
}

/** A playback renderer that writes signalAt (host time) and writes down its host calls. */
struct TimeRenderer : ara::PlaybackRenderer
{
    void prepareToPlay (double r, int maxBlock, int channels, bool alwaysNonRealtime) override
    {
        // Gives entries such as "prepare 44100 333 2 live", which the forwarding test compares
        // literally.
        journal.add ("prepare " + juce::String (r) + " " + juce::String (maxBlock) + " " + juce::String (channels) + " "
                     + (alwaysNonRealtime ? "offline" : "live"));
    }
    void releaseResources() override { journal.add ("release"); }
    // The samples follow the position handed over by the processor, not a counter of the
    // renderer's own. A processor that renders ahead therefore shows it in the values.
    bool processBlock (juce::AudioBuffer<float>& buffer, bool, const ara::PlayHeadPosition& position) noexcept override
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, signalAt (position.timeInSamples + i));
        return true;
    }
    juce::StringArray journal;
};

struct JournalEditor : ara::EditorRenderer
{
    void prepareToPlay (double, int, int, bool) override { journal.add ("editor prepare"); }
    void releaseResources() override { journal.add ("editor release"); }
    juce::StringArray journal;
};

/** A document whose clips each have a tail of their start time plus one second. */
struct TailController : ara::DocumentControllerSpecialisation
{
    using DocumentControllerSpecialisation::DocumentControllerSpecialisation;
    // The fixed head of 0.5 differs from the tails used below, 3.0 and 8.5, so returning the head
    // by mistake would be noticed.
    void doGetPlaybackRegionHeadAndTailTime (const ara::PlaybackRegion* region, double* head, double* tail) override
    {
        *head = 0.5;
        *tail = region->getStartInPlaybackTime() + 1.0;
    }
};

ara::Factory tailFactory()
{
    ara::Factory factory;
    factory.initializeARA = &ara::initializeARAWithGeneration;
    factory.uninitializeARA = &ara::uninitializeARA;
    factory.highestSupportedApiGeneration = 2;
    // This is what makes the fake host's document answer with the tails defined above.
    factory.createDocumentControllerSpecialisation = [] (ara::HostNotifications* host) -> ara::DocumentControllerSpecialisation*
    { return new TailController (host); };
    return factory;
}

/** The largest difference between the output and the renderer's signal shifted by lag samples,
    over the samples whose host time is known. */
float worstAgainstSignal (const juce::AudioBuffer<float>& output, const std::vector<std::int64_t>& hostTimes, int lag, int from, int to)
{
    // Checks both channels from "from" up to but not including "to", and needs a host time for
    // each of those samples. With a lag of 25, the output at host time 1025 is compared with the
    // signal at 1000.
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < to; ++i)
            worst = std::max (worst, std::abs (output.getSample (c, i) - signalAt (hostTimes[static_cast<size_t> (i)] - lag)));
    return worst;
}
} // namespace

TEST (ProcessorAra, RenderingAheadFillsTheOutputStageDelaySoEveryJumpLandsOnTheHostPosition)
{
    struct Case
    {
        const char* what;
        juce::AudioProcessor::WrapperType type;
        bool aheadExpected;
    };
    const Case cases[] = {
        { "AAX renders ahead", juce::AudioProcessor::wrapperType_AAX, true },
        { "VST3 in the renderers shape reports the delay instead", juce::AudioProcessor::wrapperType_VST3, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Must exist before the processor is made, and lives for one case.
        const ScopedEnvironmentVariable shape ("CORVANE_ARA_HOST_SHAPE", "renderers");
        const auto processor = makeProcessorFor (c.type);
        TimeRenderer playback;
        ASSERT_TRUE (ara::testing::FakeAraHost::bind (*processor, &playback, nullptr));
        TestPlayHead head;
        head.position = 1000;
        processor->setPlayHead (&head);
        processor->prepareToPlay (rate, 256);
        const int delay = 25; // the output stage's delay at 48 kHz
        // Rendering ahead makes up for the output stage's delay inside the processor, so there is
        // nothing left for the host to compensate.
        EXPECT_EQ (processor->getLatencySamples(), c.aheadExpected ? 0 : delay);

        // Two stretches of playing, with a jump back between them.
        juce::AudioBuffer<float> output (2, 4096);
        std::vector<std::int64_t> hostTimes;
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        // Sixteen blocks of 256 give 4096 samples. The jump comes before block 8, at output sample
        // 2048, and takes the host time from 3048 back to 200.
        for (int b = 0; b < 16; ++b)
        {
            if (b == 8)
                head.position = 200;
            block.clear();
            processor->processBlock (block, midi);
            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, b * 256, block, ch, 0, 256);
            // The times are noted before the position moves on, so they belong to the block just
            // played.
            for (int i = 0; i < 256; ++i)
                hostTimes.push_back (head.position + i);
            head.position += 256;
        }
        if (c.aheadExpected)
        {
            EXPECT_EQ (worstAgainstSignal (output, hostTimes, 0, 0, 4096), 0.0f) << "from the first sample and right after the jump";
        }
        else
        {
            // The first 25 samples are left out because they come from before playing began and
            // match no host time.
            EXPECT_EQ (worstAgainstSignal (output, hostTimes, delay, delay, 2048), 0.0f) << "before the jump, the delay late";
            // Just after the jump the delay still gives out the old stretch. At sample 2048 that
            // is the signal at 3023, 0.223, where the lagged new position would give 0.175; the
            // gap of 0.048 exceeds the threshold.
            EXPECT_GT (worstAgainstSignal (output, hostTimes, delay, 2048, 2048 + delay), 0.01f) << "the delay still holds the old place";
        }
    }
}

TEST (ProcessorAra, PreparationAndReleaseReachTheBoundRenderersOnceEach)
{
    const ScopedEnvironmentVariable shape ("CORVANE_ARA_HOST_SHAPE", "insert");
    const auto processor = makeProcessorFor (juce::AudioProcessor::wrapperType_VST3);
    TimeRenderer playback;
    JournalEditor editor;
    // This preparation comes before the binding on purpose; the empty journal below shows that it
    // is not passed on later.
    processor->prepareToPlay (rate, 512);
    ASSERT_TRUE (ara::testing::FakeAraHost::bind (*processor, &playback, &editor));
    EXPECT_TRUE (playback.journal.isEmpty()) << "a preparation before the binding reaches no renderer";

    // The rate and block size differ from the first preparation, so the journal shows which of the
    // two arrived.
    processor->prepareToPlay (44100.0, 333);
    processor->releaseResources();
    // Comparing the joined journal checks the values, the order and that nothing was called twice.
    EXPECT_EQ (playback.journal.joinIntoString ("|"), "prepare 44100 333 2 live|release");
    EXPECT_EQ (editor.journal.joinIntoString ("|"), "editor prepare|editor release");
}
TEST (ProcessorAra, TheTailIsTheLongestThatTheDocumentGivesThePlaybackRenderersClips)
{
    const auto factory = tailFactory();
    // Declared before the processors, so the document and its renderers outlive those bound to
    // them.
    ara::testing::FakeAraHost host (factory);
    auto* sequence = host.addRegionSequence (juce::String ("Track"), 0);
    auto* source = host.addAudioSource ("src", juce::AudioBuffer<float> (1, 4800), rate);
    auto* modification = host.addAudioModification (source, "mod");
    // The last argument is the clip's start in playback time, which gives tails of 3.0 and 8.5
    // seconds.
    auto* first = host.addPlaybackRegion (modification, sequence, 0.0, 0.05, 2.0);
    auto* second = host.addPlaybackRegion (modification, sequence, 0.0, 0.05, 7.5);

    const auto unbound = makeProcessorFor (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_GT (unbound->getTailLengthSeconds(), 0.0) << "an insert effect reports its rooms' tail";

    const auto withoutPlayback = makeProcessorFor (juce::AudioProcessor::wrapperType_VST3);
    ara::testing::FakeAraHost::bind (*withoutPlayback, nullptr, host.createEditorRenderer());
    // Once bound, the processor no longer reports the tail of its rooms, even without a playback
    // renderer that could hold clips.
    EXPECT_EQ (withoutPlayback->getTailLengthSeconds(), 0.0);

    const auto processor = makeProcessorFor (juce::AudioProcessor::wrapperType_VST3);
    auto* playback = host.createPlaybackRenderer();
    ara::testing::FakeAraHost::bind (*processor, playback, nullptr);
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0) << "no clips yet";
    playback->addPlaybackRegion (first);
    playback->addPlaybackRegion (second);
    // The longest tail counts, 8.5, not the sum of 11.5. The clips were added after the binding,
    // so the tail has to follow the renderer's current list.
    EXPECT_DOUBLE_EQ (processor->getTailLengthSeconds(), 8.5);
    playback->removePlaybackRegion (second);
    EXPECT_DOUBLE_EQ (processor->getTailLengthSeconds(), 3.0);
}
} // namespace rev
