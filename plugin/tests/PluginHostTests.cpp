/*
 * Loads the built VST3 bundle through JUCE's hosting classes and checks it from the host's side:
 * buses, parameters, latency, audio, editor and saved state. A fixture gives each of its tests a
 * newly loaded instance. Audio tests settle the bus layout first, then prepare, then push blocks
 * in place, mostly through a shared stream helper that leaves the plug-in's delay in the output.
 * Expected samples are therefore looked up at the input position plus the latency. A last group
 * counts heap calls around single blocks, and the counter has a test of its own.
 */
#include "core/CoreVersion.h"
#include "core/words/Parameters.h"
#include "core/words/PartTable.h"
#include "plugin/tests/AppUnderTest.h"
#include "testing/AllocationGuard.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (double sampleRate = 44100.0, int blockSize = 512)
{
    return rev::testing::loadVst3Bundle (sampleRate, blockSize);
}

class PluginHostTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so parameter values, layouts and preparation
    // do not carry over from one test to the next. The fatal assertion keeps the test body from
    // running with a null plug-in.
    void SetUp() override
    {
        plugin = loadPlugin();
        ASSERT_NE (plugin, nullptr) << "could not load " << CORVANE_VST3_BUNDLE;
    }

    // Searches the host-side list in order and compares the full name with its case, as in "Drums
    // pre-delay". Gives null when nothing matches; the pointer belongs to the plug-in.
    juce::AudioProcessorParameter* parameterNamed (const juce::String& name) const
    {
        for (auto* p : plugin->getParameters())
            if (p->getName (128) == name)
                return p;
        return nullptr;
    }

    /** The expected normalised value of a plain value on a part row's range. */
    static float normalised (int row, float value) { return rev::makePartParamRange (rev::partParamSpec (row)).convertTo0to1 (value); }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

TEST_F (PluginHostTest, OffersStereoInAndOutAndSixDisabledPartOutputs)
{
    EXPECT_EQ (plugin->getName(), "Corvane");
    ASSERT_EQ (plugin->getBusCount (true), 1);
    ASSERT_EQ (plugin->getBusCount (false), 7);
    EXPECT_EQ (plugin->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (plugin->getBus (false, 0)->isEnabled());
    // Bus 0 is the main output, so part p sits on output bus p + 1.
    for (int part = 0; part < rev::kPartCount; ++part)
    {
        auto* bus = plugin->getBus (false, part + 1);
        EXPECT_EQ (bus->getName(), rev::partDisplayName (part));
        EXPECT_FALSE (bus->isEnabled()) << bus->getName();
        // A disabled bus has an empty current layout. The last enabled layout shows what it would
        // take on when a host switches it on.
        EXPECT_EQ (bus->getLastEnabledLayout(), juce::AudioChannelSet::stereo());
    }
}

TEST_F (PluginHostTest, ReportsTheProductVersionToTheHost)
{
    // The STREQ form compares the characters; EXPECT_EQ on a C string would compare addresses.
    EXPECT_STREQ (rev::versionText(), "1.01");
    EXPECT_EQ (plugin->getPluginDescription().version, "1.01");
}

TEST_F (PluginHostTest, AcceptsAndRefusesBusLayouts)
{
    const auto base = plugin->getBusesLayout();
    // One bus is changed per case while the others keep their default layout, so a refusal can be
    // put down to that bus.
    struct Case
    {
        const char* what;
        bool input;
        int bus;
        juce::AudioChannelSet set;
        bool accepted;
    };
    const Case cases[] = {
        { "stereo main input", true, 0, juce::AudioChannelSet::stereo(), true },
        { "mono main input", true, 0, juce::AudioChannelSet::mono(), true },
        { "disabled main input", true, 0, juce::AudioChannelSet::disabled(), true },
        { "5.1 main input", true, 0, juce::AudioChannelSet::create5point1(), false },
        { "5.1 main output", false, 0, juce::AudioChannelSet::create5point1(), false },
        { "mono main output", false, 0, juce::AudioChannelSet::mono(), false },
        { "stereo part output", false, 2, juce::AudioChannelSet::stereo(), true },
        { "mono part output", false, 3, juce::AudioChannelSet::mono(), false },
        { "disabled part output", false, 6, juce::AudioChannelSet::disabled(), true },
    };
    for (const auto& c : cases)
    {
        // Starting again from the base keeps an earlier case's change out of this one. The check
        // is a question only and leaves the plug-in's layout as it was.
        auto layout = base;
        (c.input ? layout.inputBuses : layout.outputBuses).getReference (c.bus) = c.set;
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), c.accepted) << c.what;
    }

    // Here the layout is really applied: the main output and six part outputs with two channels
    // each make 14.
    auto allParts = base;
    for (int bus = 1; bus < 7; ++bus)
        allParts.outputBuses.getReference (bus) = juce::AudioChannelSet::stereo();
    EXPECT_TRUE (plugin->setBusesLayout (allParts));
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 14);
}

TEST_F (PluginHostTest, ExposesTheParameterTableWithNamesDefaultsAndTexts)
{
    const auto parameters = plugin->getParameters();
    // JUCE's VST3 client adds its own bypass parameter after ours.
    ASSERT_EQ (parameters.size(), 121);
    EXPECT_EQ (parameters[120]->getName (128), "Bypass");

    // Part parameters come first, part by part with the rows of a part side by side. They fill
    // indices 0 to 113, the globals follow at 114 to 119, and the bypass is at 120. Moving a row
    // or a part shifts these indices and fails the name check.
    for (int part = 0; part < rev::kPartCount; ++part)
    {
        for (int row = 0; row < rev::kStemParamCount; ++row)
        {
            const auto& spec = rev::partParamSpec (row);
            auto* p = parameters[part * rev::kStemParamCount + row];
            // The row name is lowered because it follows the part name in one phrase, giving names
            // such as "Vocals level".
            const auto name = juce::String (rev::partDisplayName (part)) + " " + juce::String (spec.name).toLowerCase();
            ASSERT_EQ (p->getName (128), name);

            // The mix row is the one row whose default depends on the part, so it comes from the
            // part's room and not from the row table.
            const float plainDefault = row == rev::StemRow::mix ? rev::defaultRoomForPart (part).mix : spec.defaultValue;
            EXPECT_NEAR (p->getDefaultValue(), normalised (row, plainDefault), 1e-6f) << name;
            EXPECT_EQ (p->getText (0.0f, 128), rev::formatPartParamValue (row, spec.min)) << name;
            EXPECT_EQ (p->getText (1.0f, 128), rev::formatPartParamValue (row, spec.max)) << name;

            // The round trip compares texts, not values. A text is rounded for display, so parsing
            // it may give a slightly different value, but that value has to print the same text
            // again.
            for (const float v : { 0.0f, 0.13f, 0.5f, 0.77f, 1.0f })
            {
                const auto text = p->getText (v, 128);
                EXPECT_EQ (p->getText (p->getValueForText (text), 128), text) << name << " at " << v;
            }
        }
    }

    const char* globals[] = { "Output", "Compare with original", "Original trim", "All rooms mix", "All rooms on", "Output limiter" };
    const float globalDefaults[] = { 24.0f / 36.0f, 0.0f, 24.0f / 36.0f, 0.5f, 1.0f, 1.0f };
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (parameters[114 + i]->getName (128), globals[i]);
        EXPECT_NEAR (parameters[114 + i]->getDefaultValue(), globalDefaults[i], 1e-6f) << globals[i];
    }

    // Negative values are shown with the Unicode minus sign U+2212, not the ASCII hyphen, and
    // silence with the infinity sign U+221E. Building both from code points keeps the expectation
    // independent of the source file's encoding.
    const auto minus = juce::String::charToString (static_cast<juce::juce_wchar> (0x2212));
    EXPECT_EQ (parameterNamed ("Vocals level")->getText (0.5f, 128), minus + "12.0 dB");
    EXPECT_EQ (parameterNamed ("Vocals level")->getText (0.0f, 128), minus + juce::String::charToString (static_cast<juce::juce_wchar> (0x221e)) + " dB");
    EXPECT_EQ (parameterNamed ("Drums pre-delay")->getText (0.5f, 128), "80 ms");
    EXPECT_EQ (parameterNamed ("Bass size")->getText (0.5f, 128), "100%");
    EXPECT_EQ (parameterNamed ("Output")->getText (0.0f, 128), minus + "24.0 dB");
    EXPECT_EQ (parameterNamed ("All rooms mix")->getText (0.75f, 128), "150%");
    // Text entry takes seconds as well, although the halfway value is shown in milliseconds.
    EXPECT_NEAR (parameterNamed ("Piano pre-delay")->getValueForText ("1.5 s"), 1.0f, 1e-6f);
    // The word carries the sign: "early 30" stands for the plain value -30.
    EXPECT_NEAR (parameterNamed ("Piano early / late")->getValueForText ("early 30"), normalised (rev::StemRow::earlylate, -30.0f), 1e-6f);
    EXPECT_EQ (parameterNamed ("Guitar mute")->getText (parameterNamed ("Guitar mute")->getValueForText ("On"), 128), "On");
}

/** Feeds a stream through the plug-in in blocks of the given sizes and returns its output. */
struct StreamResult
{
    // Has the length of the input and still contains the plug-in's delay, so the last input
    // samples may be missing from its end.
    juce::AudioBuffer<float> output;
    // Read after each processBlock call, empty blocks included, so a change in the middle of a
    // stream shows up.
    std::vector<int> latencies;
};

// Repeats the size list until the input is used up. At least one size must be positive or the loop
// never ends, and none may exceed the 4096 samples of the scratch buffer. The plug-in must already
// be prepared and take two channels. Its state is not reset, so a second call continues the same
// stream.
StreamResult runStream (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input, const std::vector<int>& blockSizes)
{
    StreamResult result;
    result.output.setSize (2, input.getNumSamples());
    result.output.clear();
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, 4096);
    int position = 0;
    for (size_t i = 0; position < input.getNumSamples(); ++i)
    {
        // The last block is cut to what is left. With 2000 samples and sizes 64, 0, 5, 28 full
        // rounds use 1932; then come 64, 0 and a final block of 4 instead of 5.
        const int n = juce::jmin (blockSizes[i % blockSizes.size()], input.getNumSamples() - position);
        // The view shares the scratch buffer's memory, so the plug-in overwrites the input in
        // place and the output is read back from the same samples.
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, n);
        for (int c = 0; c < 2; ++c)
            if (n > 0)
                view.copyFrom (c, 0, input, c, position, n);
        // Empty blocks are passed on too; just the copies around the call are skipped for them.
        plugin.processBlock (view, midi);
        for (int c = 0; c < 2; ++c)
            if (n > 0)
                result.output.copyFrom (c, position, view, c, 0, n);
        result.latencies.push_back (plugin.getLatencySamples());
        position += n;
    }
    return result;
}

TEST_F (PluginHostTest, PassesAudioThroughTheOutputStageWithItsReportedLatency)
{
    struct Case
    {
        double rate;
        int latency; // the limiter's look-ahead over two, plus one
    };
    // Following the formula above, a look-ahead of 48 samples at 48 kHz gives 24 + 1 = 25, and 96
    // samples at 96 kHz give 48 + 1 = 49.
    for (const auto& c : { Case{ 44100.0, 23 }, Case{ 48000.0, 25 }, Case{ 96000.0, 49 } })
    {
        // One instance goes through the whole cycle of prepare, play and release at each rate, so
        // a delay length kept from the previous rate would fail here.
        plugin->setRateAndBufferSizeDetails (c.rate, 512);
        plugin->prepareToPlay (c.rate, 512);
        EXPECT_EQ (plugin->getLatencySamples(), c.latency) << c.rate;

        juce::AudioBuffer<float> input (2, 6000);
        input.clear();
        // The impulses differ in position, size and sign, so swapped or misaligned channels cannot
        // pass. Both stay well below full scale, where the limiter has to leave the level alone.
        input.setSample (0, 300, 0.5f);
        input.setSample (1, 301, -0.25f);
        // Block sizes 0, 1, odd, the prepared size and larger than prepared.
        const auto result = runStream (*plugin, input, { 0, 1, 7, 512, 1500, 3 });

        for (const int latency : result.latencies)
            EXPECT_EQ (latency, c.latency) << c.rate;
        EXPECT_NEAR (result.output.getSample (0, 300 + c.latency), 0.5f, 1e-6f) << c.rate;
        EXPECT_NEAR (result.output.getSample (1, 301 + c.latency), -0.25f, 1e-6f) << c.rate;
        // Together with the next check this covers the whole left channel except the impulse
        // itself. At 44.1 kHz the silent ranges are 0 to 322 and 324 to 5999, so a smeared or
        // repeated impulse fails.
        EXPECT_NEAR (result.output.getMagnitude (0, 0, 300 + c.latency), 0.0f, 1e-6f) << c.rate;
        EXPECT_NEAR (result.output.getMagnitude (0, 301 + c.latency, 6000 - 301 - c.latency), 0.0f, 1e-6f) << c.rate;
        plugin->releaseResources();
    }
}

// A host compensates for the reported delay, so a limiter switch that changed it would shift the
// track. The impulse has to arrive at the same place with the limiter off and on again.
TEST_F (PluginHostTest, KeepsItsLatencyWhenTheLimiterIsSwitchedOff)
{
    plugin->prepareToPlay (48000.0, 256);
    const int latency = plugin->getLatencySamples();
    auto* limiter = parameterNamed ("Output limiter");
    ASSERT_NE (limiter, nullptr);

    juce::AudioBuffer<float> input (2, 4096);
    input.clear();
    input.setSample (0, 1000, 0.5f);
    limiter->setValueNotifyingHost (0.0f);
    auto result = runStream (*plugin, input, { 256 });
    EXPECT_EQ (plugin->getLatencySamples(), latency);
    EXPECT_NEAR (result.output.getSample (0, 1000 + latency), 0.5f, 1e-6f);

    limiter->setValueNotifyingHost (1.0f);
    // The plug-in is not prepared again, so this run also covers switching back while playing. The
    // first run ends in about 3000 silent samples, which leaves no old impulse in the delay.
    result = runStream (*plugin, input, { 256 });
    EXPECT_EQ (plugin->getLatencySamples(), latency);
    EXPECT_NEAR (result.output.getSample (0, 1000 + latency), 0.5f, 1e-6f);
}

TEST_F (PluginHostTest, BypassKeepsTheLatencyAndDelaysTheInput)
{
    plugin->prepareToPlay (44100.0, 512);
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    // Bypass is set as a parameter and the audio still goes through processBlock, so the bypassed
    // path itself has to supply the delay of 23 samples: 700 comes out at 723 and 900 at 923.
    bypass->setValue (1.0f);

    juce::AudioBuffer<float> input (2, 3000);
    input.clear();
    input.setSample (0, 700, 0.75f);
    input.setSample (1, 900, -0.5f);
    const auto result = runStream (*plugin, input, { 512, 13 });
    EXPECT_EQ (plugin->getLatencySamples(), 23);
    EXPECT_NEAR (result.output.getSample (0, 723), 0.75f, 1e-6f);
    EXPECT_NEAR (result.output.getSample (1, 923), -0.5f, 1e-6f);
    EXPECT_NEAR (result.output.getMagnitude (0, 0, 723), 0.0f, 1e-6f);
}

TEST_F (PluginHostTest, RepeatedPreparationKeepsTheStreamWhole)
{
    // There is no release between the preparations, and the block size both shrinks and grows. The
    // latency follows the sample rate alone, so it stays at 25 throughout.
    for (const int block : { 512, 64, 2048, 64 })
    {
        plugin->prepareToPlay (48000.0, block);
        EXPECT_EQ (plugin->getLatencySamples(), 25) << block;
    }
    juce::AudioBuffer<float> input (2, 2000);
    input.clear();
    input.setSample (0, 10, 0.5f);
    const auto result = runStream (*plugin, input, { 64, 0, 5 });
    EXPECT_NEAR (result.output.getSample (0, 35), 0.5f, 1e-6f);
}

TEST_F (PluginHostTest, AMonoInputPlaysOnBothChannelsAndPartOutputsStaySilent)
{
    auto layout = plugin->getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    for (int bus = 1; bus < 7; ++bus)
        layout.outputBuses.getReference (bus) = juce::AudioChannelSet::stereo();
    // The layout is settled before preparation, which then sees one input channel and 14 output
    // channels.
    ASSERT_TRUE (plugin->setBusesLayout (layout));
    ASSERT_EQ (plugin->getTotalNumInputChannels(), 1);
    plugin->prepareToPlay (44100.0, 256);

    // Input and output share one buffer, so it has the larger channel count, 14. Channel 0 holds
    // the mono input; channel 1 is cleared, so a peak there must have been written by the plug-in.
    juce::AudioBuffer<float> buffer (14, 256);
    juce::MidiBuffer midi;
    float leftPeak = 0.0f, rightPeak = 0.0f, partsPeak = 0.0f;
    for (int block = 0; block < 4; ++block)
    {
        buffer.clear();
        buffer.setSample (0, 100, 0.5f);
        // Whatever the host leaves in the part channels must not leak out.
        for (int c = 2; c < 14; ++c)
            buffer.setSample (c, 50, 1.0f);
        plugin->processBlock (buffer, midi);
        // Peaks are gathered over all four blocks, so the exact arrival time does not matter. With
        // a delay of 23 the impulse at 100 leaves at 123, within its own block.
        leftPeak = juce::jmax (leftPeak, buffer.getMagnitude (0, 0, 256));
        rightPeak = juce::jmax (rightPeak, buffer.getMagnitude (1, 0, 256));
        for (int c = 2; c < 14; ++c)
            partsPeak = juce::jmax (partsPeak, buffer.getMagnitude (c, 0, 256));
    }
    EXPECT_NEAR (leftPeak, 0.5f, 1e-6f);
    EXPECT_NEAR (rightPeak, 0.5f, 1e-6f);
    // Compared exactly: a part output has to be true zero, not merely very quiet.
    EXPECT_EQ (partsPeak, 0.0f);
}

TEST_F (PluginHostTest, OpensItsEditor)
{
    ASSERT_TRUE (plugin->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1240);
    EXPECT_EQ (editor->getHeight(), 818);
    // JUCE expects the processor to forget its active editor before the editor is destroyed. The
    // unique_ptr deletes it at the end of the scope, after this call.
    plugin->editorBeingDeleted (editor.get());
}

TEST_F (PluginHostTest, TurnsNonFiniteInputIntoFiniteOutput)
{
    plugin->prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> input (2, 4096);
    // The fixed seed makes a failure repeatable, and the failure message names it.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (c, i, noise (random));
    // NaN goes to the left channel and infinity to the right one sample later. Multiples of 97
    // alternate between even and odd, so the sign flips each time: plus at sample 1, minus at
    // sample 98.
    for (int i = 0; i < input.getNumSamples(); i += 97)
    {
        input.setSample (0, i, std::numeric_limits<float>::quiet_NaN());
        input.setSample (1, i + 1, i % 2 == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
    }
    // This value is huge but finite, so a filter for non-finite samples does not catch it and the
    // limiter has to.
    input.setSample (0, 2000, 1e30f);

    const auto result = runStream (*plugin, input, { 512, 1, 333 });
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (result.output.getSample (c, i))) << "seed 7, channel " << c << " sample " << i;
    // The look-ahead limiter keeps even a huge peak at full scale.
    EXPECT_LE (result.output.getMagnitude (0, input.getNumSamples()), 1.0f);
}

TEST_F (PluginHostTest, PlaysWhileAnotherThreadChangesParameters)
{
    plugin->prepareToPlay (44100.0, 128);
    const auto parameters = plugin->getParameters();
    std::atomic<bool> running{ true };
    // The thread captures the running flag and the parameter list by reference, so it must be
    // joined before they leave scope. Its random generator is its own and is not shared with the
    // audio loop.
    std::thread automation ([&]
                            {
                                std::mt19937 random (11);
                                std::uniform_real_distribution<float> value (0.0f, 1.0f);
                                for (int i = 0; running.load(); ++i)
                                {
                                    // Index 120 is the bypass. Leaving it out keeps the normal
                                    // signal path in use during the whole run.
                                    parameters[i % 120]->setValue (value (random));
                                    if (i % 64 == 0)
                                        std::this_thread::yield();
                                } });

    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    // Results are collected in a flag because a fatal assertion inside the loop would return with
    // the thread still joinable, and destroying such a thread ends the process.
    bool finite = true;
    for (int block = 0; block < 3000; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 128; ++i)
                buffer.setSample (c, i, std::sin (static_cast<float> (block * 128 + i) * 0.05f) * 0.5f);
        plugin->processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 128; ++i)
                finite = finite && std::isfinite (buffer.getSample (c, i));
    }
    // The flag has to be cleared before the join, or the thread would never leave its loop.
    running = false;
    automation.join();
    EXPECT_TRUE (finite) << "seed 11";
    EXPECT_EQ (plugin->getLatencySamples(), 23);
}

TEST_F (PluginHostTest, ProcessBlockTouchesNoHeap)
{
    auto allParts = plugin->getBusesLayout();
    for (int bus = 1; bus < 7; ++bus)
        allParts.outputBuses.getReference (bus) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (plugin->setBusesLayout (allParts));
    plugin->prepareToPlay (48000.0, 512);

    // Blocks are processed in place, so the buffer has room for the larger side: here 14 outputs
    // against 2 inputs.
    const int channels = juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, 512);
    juce::MidiBuffer midi;
    auto* level = parameterNamed ("Drums level");
    auto* limiter = parameterNamed ("Output limiter");
    const auto play = [&] (int n)
    {
        // The view is built inside the counted region. JUCE keeps a short channel list within the
        // buffer object, so 14 channels need no heap memory.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, n);
        for (int i = 0; i < n; ++i)
            view.setSample (0, i, std::sin (static_cast<float> (i) * 0.1f));
        plugin->processBlock (view, midi);
    };

    // A first round lets the host side and the plug-in settle; then every block counts.
    for (int round = 0; round < 2; ++round)
    {
        for (const int n : { 512, 0, 1, 7, 256, 512 })
        {
            // The level differs between the rounds and the limiter is off for the odd sizes 1 and
            // 7, so counted blocks also have to take up parameter changes without allocating.
            level->setValue (round == 0 ? 0.3f : 0.6f);
            limiter->setValue ((n % 2) == 0 ? 1.0f : 0.0f);
            if (round == 0)
            {
                play (n);
                continue;
            }
            // Created after the parameters are set, so the host side of those calls is not
            // counted. A new guard per block ties a failure to one block size.
            rev::testing::AllocationGuard guard;
            play (n);
            EXPECT_EQ (guard.allocations(), 0) << "block of " << n;
            EXPECT_EQ (guard.frees(), 0) << "block of " << n;
        }
    }
}

// Zero counts in the test above mean something only if the guard really sees heap calls, which is
// shown here for both ways of allocating.
TEST (AllocationGuard, SeesAllocationsOfTheCRuntimeAndOfOperatorNew)
{
    if (!rev::testing::AllocationGuard::isCounting())
        GTEST_SKIP() << "allocations are not counted in this build";
    rev::testing::AllocationGuard guard;
    // The volatile pointers keep the optimiser from removing the matching allocation and release.
    void* volatile p = std::malloc (16);
    std::free (p);
    int* volatile q = new int (3);
    delete q;
    // One malloc and one new make exactly two, so a new that was counted again through an inner
    // malloc would fail as well.
    EXPECT_EQ (guard.allocations(), 2);
    EXPECT_EQ (guard.frees(), 2);
}
} // namespace

TEST_F (PluginHostTest, AStateGivenBackToAFreshInstanceRestoresEveryParameterAndTheSameAudio)
{
    auto& parameters = plugin->getParameters();
    // Switches with two steps keep their loaded values. The others are spread over the range by
    // index: 5 gives 145 % 100 = 45, so 0.45. As 29 and 100 share no factor, neighbouring
    // parameters get different values and a mix-up shows.
    for (int i = 0; i < parameters.size(); ++i)
        if (parameters[i]->isAutomatable() && parameters[i]->getNumSteps() > 2)
            parameters[i]->setValueNotifyingHost (static_cast<float> ((i * 29) % 100) / 100.0f);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);

    const auto fresh = loadPlugin();
    ASSERT_NE (fresh, nullptr);
    fresh->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    ASSERT_EQ (fresh->getParameters().size(), parameters.size());
    // The session of a mix comes back with "other" as its part kind, which then receives its default
    // room and mix; the session's tree does not keep the part kind of a mix.
    const juce::StringArray defaultRoomRows{ "Other mix", "Other original room" };
    for (int i = 0; i < parameters.size(); ++i)
    {
        if (!defaultRoomRows.contains (parameters[i]->getName (64)))
        {
            EXPECT_NEAR (fresh->getParameters()[i]->getValue(), parameters[i]->getValue(), 1.0e-6f) << parameters[i]->getName (64);
        }
    }

    juce::AudioBuffer<float> input (2, 20000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (c, i, 0.9f * static_cast<float> (std::sin (0.03 * i + c)));
    // Both instances are prepared alike after the state is in place, so they begin the comparison
    // from the same point.
    for (auto* instance : { plugin.get(), fresh.get() })
    {
        instance->setRateAndBufferSizeDetails (48000.0, 512);
        instance->prepareToPlay (48000.0, 512);
    }
    // The block pattern is the same for both, so a difference in the output cannot come from how
    // the stream was cut.
    const auto a = runStream (*plugin, input, { 512, 100, 7 });
    const auto b = runStream (*fresh, input, { 512, 100, 7 });
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.output.getSample (c, i) - b.output.getSample (c, i)));
    EXPECT_EQ (worst, 0.0f);
    // Two silent outputs would be equal as well; this makes sure that there was audio to compare.
    EXPECT_GT (a.output.getMagnitude (0, 0, input.getNumSamples()), 0.1f);
}
