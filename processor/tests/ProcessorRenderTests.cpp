/*
 * Runs audio through a whole processor and compares the samples that come out, along with the
 * latency, tail, playhead and mode it reports. PlayingInstance gives a test a prepared processor
 * with loaded rooms, a published result and a play head it can move; LiveModelInstance first
 * installs a small live model and then prepares. Tests feed blocks by hand or through
 * renderThrough, and line output up with input by the reported latency. Checks for equality or
 * silence are often paired with one that something is heard, since two silent renders would also
 * agree. Several tests count heap use around the audio call alone.
 */
#include "processor/tests/ProcessorTestSupport.h"

#include "core/logging/Logger.h"
#include "core/words/Parameters.h"
#include "native/src/model/ModelContainer.h"
#include "native/src/model/ModelLocation.h"
#include "native/src/tools/LiveModelMaker.h"
#include "testing/AllocationGuard.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/Waits.h"

#include <filesystem>
#include <map>
#include <thread>
#include <unistd.h>

using rev::CorvaneProcessor;
using rev::CorvaneProcessorTestAccess;
using rev::testing::largestDifference;
using rev::testing::makeProcessorFor;
using rev::testing::peakOf;
using rev::testing::renderThrough;
using rev::testing::ResultFolder;
using rev::testing::TestPlayHead;
using rev::testing::testTone;

namespace
{
constexpr double rate = 48000.0;
// The delay reported at 48 kHz in Studio, so input sample i comes out at i + 25. The latency test
// expects the same number and has to change along with it.
constexpr int latency48k = 25;

/** A plug-in (or the standalone application) at 48 kHz playing a processed song of vocals and
    drums, each through a short room of its own. */
struct PlayingInstance
{
    // The order matters: the rooms are named before preparation, and the result is published only
    // once they have loaded, so that the first rendered block already has both.
    explicit PlayingInstance (ResultFolder& folder, int blockSize = 512,
                              juce::AudioProcessor::WrapperType type = juce::AudioProcessor::wrapperType_VST3)
        : processor (makeProcessorFor (type))
    {
        processor->setPlayHead (&head);
        // Parameters take values from 0 to 1 here, so 0 turns the limiter off. No gain reduction
        // then enters the samples that the tests compare.
        processor->parameterTree().getParameter (rev::globalParam::limiter)->setValueNotifyingHost (0.0f);
        processor->scene()->setRoomName (0, folder.room (rate, 0.3, 5));
        processor->scene()->setRoomName (1, folder.room (rate, 0.2, 6));
        processor->prepareToPlay (rate, blockSize);
        // Rooms load in the background. Without the wait, two instances could start with different
        // rooms ready and their output would differ by chance. It is an EXPECT because the ASSERT
        // macros return, which a constructor does not allow.
        EXPECT_TRUE (processor->mixer().waitForRooms (rev::testing::realWorkTimeoutMs));
        // Three seconds, 144000 frames at 48 kHz, for parts 0 and 1 only. Tests that seek near the
        // end or render past it depend on this length.
        result = folder.make (rate, static_cast<int> (rate * 3), { 0, 1 });
        processor->session().sourceSlot().publish (result);
    }

    std::unique_ptr<CorvaneProcessor> processor;
    TestPlayHead head;
    std::shared_ptr<const rev::StemSource> result;
};

juce::AudioBuffer<float> silence (int frames)
{
    juce::AudioBuffer<float> audio (2, frames);
    // A new buffer's memory is not initialised, so it has to be cleared before it can serve as
    // silence.
    audio.clear();
    return audio;
}

// The log is shared by everything that runs in the process, so callers take the count before and
// after an action and use the difference.
int countInLog (const juce::String& text)
{
    const auto log = rev::recentLogText();
    int count = 0;
    // Each search starts one character after the last hit, so overlapping hits are counted too.
    // indexOf gives -1 when nothing is left, which ends the loop.
    for (int at = log.indexOf (text); at >= 0; at = log.indexOf (at + 1, text))
        ++count;
    return count;
}

// The block is input and output at once: what it held is replaced by what the processor plays, so
// a caller that repeats an input has to fill it again.
void processOne (CorvaneProcessor& processor, juce::AudioBuffer<float>& block)
{
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
}
} // namespace

TEST (ProcessorRender, APlugInPassesItsInputThroughBeforeAResultWithTheReportedDelay)
{
    const auto processor = makeProcessorFor (juce::AudioProcessor::wrapperType_VST3);
    TestPlayHead head;
    processor->setPlayHead (&head);
    processor->prepareToPlay (rate, 512);
    const auto input = testTone (8192, 440.0, 0.25f, rate);
    const auto output = renderThrough (*processor, head, input, { 512 });
    EXPECT_FALSE (processor->isPlayingProcessed());
    float worst = 0.0f;
    // The last 25 input samples would come out after the end of the buffer, so the loop stops
    // before them.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i + latency48k < input.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (output.getSample (c, i + latency48k) - input.getSample (c, i)));
    EXPECT_LT (worst, 1.0e-6f);
}

TEST (ProcessorRender, StudioPlaysTheSessionsResultInTimeWithTheHostPosition)
{
    ResultFolder folder;
    PlayingInstance fromStart (folder);
    PlayingInstance fromLater (folder);
    constexpr int lead = 24000;
    // Set before the first block, so this instance joins the song at half a second without having
    // played what comes before.
    fromLater.head.position = lead;

    const auto early = renderThrough (*fromStart.processor, fromStart.head, silence (96000), { 512 });
    // Shorter by the lead, so both renders end at host position 96000.
    const auto late = renderThrough (*fromLater.processor, fromLater.head, silence (96000 - lead), { 512 });
    EXPECT_TRUE (fromStart.processor->isPlayingProcessed());
    ASSERT_GT (peakOf (early, 0, 96000), 0.05f) << "the parts play";

    // Once the rooms have heard the same input, the later start plays what the first one played
    // at the same host position.
    float worst = 0.0f;
    // Sample 24000 of the late render and sample 48000 of the early one are both host position
    // 48000. The half second skipped at the start still differs, because the early instance's
    // rooms carry sound from before the late one began.
    for (int c = 0; c < 2; ++c)
        for (int i = 24000; i < late.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (late.getSample (c, i) - early.getSample (c, i + lead)));
    EXPECT_LT (worst, 1.0e-4f);
}

TEST (ProcessorRender, OfflineBounceEqualsRealTimePlaybackSampleForSample)
{
    struct Case
    {
        const char* name;
        int preparedBlock;
        std::vector<int> blocks;
    };
    // The last row exceeds the prepared 512 with its block of 1024 and goes down to a single
    // sample. The two renders use the same sizes in the same order, so the offline flag is the
    // only difference between them.
    const Case cases[] = {
        { "blocks of 64", 64, { 64 } },
        { "blocks of 512", 512, { 512 } },
        { "a varying sequence, some above the prepared size", 512, { 64, 100, 512, 7, 1024, 333, 1 } },
    };
    ResultFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PlayingInstance realtime (folder, c.preparedBlock);
        PlayingInstance offline (folder, c.preparedBlock);
        // Set before the first block, so that the whole render runs offline.
        offline.processor->setNonRealtime (true);
        const auto input = testTone (48000, 97.0, 0.2f, rate);
        const auto a = renderThrough (*realtime.processor, realtime.head, input, c.blocks);
        const auto b = renderThrough (*offline.processor, offline.head, input, c.blocks);
        EXPECT_GT (peakOf (a, 0, a.getNumSamples()), 0.05f);
        // Exactly 0, with no tolerance: a bounce has to be the same audio that was heard.
        EXPECT_EQ (largestDifference (a, b), 0.0f);
    }
}

TEST (ProcessorRender, TheRoomsRingOutAfterTheHostStopsAndThenTheInputPlaysAlone)
{
    ResultFolder folder;
    PlayingInstance instance (folder);
    auto& processor = *instance.processor;
    // One second of playing fills the rooms, so there is something to ring out once the host
    // stops.
    renderThrough (processor, instance.head, silence (48000), { 512 });
    instance.head.playing = false;
    const auto tailSamples = static_cast<int> (processor.mixer().tailSeconds() * rate);
    // The 4096 frames after the tail leave room to check that the sound really ends.
    const auto after = renderThrough (processor, instance.head, silence (tailSamples + 4096), { 512 });
    EXPECT_FALSE (processor.isPlayingProcessed());
    EXPECT_GT (peakOf (after, 0, 4800), 1.0e-4f) << "the rooms ring on";
    // The margin of 1024 frames, two blocks, lets the change happen at a block border. From there
    // on the output has to be exactly 0, not just quiet.
    EXPECT_EQ (peakOf (after, tailSamples + 1024, after.getNumSamples()), 0.0f) << "then only the silent input";

    // The reported tail is the longest room plus half a second, but at most 30 seconds. A longest
    // tail of 0.3 s would give 0.8 s.
    const auto expectedTail = std::min (processor.mixer().longestTailSeconds() + 0.5, 30.0);
    // Guards the next check: rooms without a tail would make the expected figure a bare 0.5.
    EXPECT_GT (processor.mixer().longestTailSeconds(), 0.1);
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), expectedTail);
}

TEST (ProcessorRender, TheStandaloneTransportSeeksLoopsAndStopsAtTheEndOfTheAudioAndItsTail)
{
    ResultFolder folder;
    PlayingInstance app (folder, 480, juce::AudioProcessor::wrapperType_Standalone);
    auto& processor = *app.processor;
    juce::AudioBuffer<float> block (2, 480);

    // Stopped: silence.
    processOne (processor, block);
    EXPECT_EQ (peakOf (block, 0, 480), 0.0f);

    // The seek is only a request. The next block picks it up, so it takes effect with the first
    // block that plays.
    processor.requestSeek (1.0);
    processor.setTransportPlaying (true);
    processOne (processor, block);
    // A block of 480 frames at 48 kHz lasts 0.01 s, so the playhead stands at 1.0 + 0.01 once the
    // block is done.
    EXPECT_DOUBLE_EQ (processor.playheadSeconds(), 1.01);
    EXPECT_GT (peakOf (block, 0, 480), 0.05f);

    struct LoopCase
    {
        const char* name;
        double start, end;
        bool loops;
    };
    const LoopCase loops[] = { { "a loop of 0.1 s", 0.5, 0.6, true },
                               { "a loop shorter than one sample", 2.0, 2.0, false },
                               { "an end before the start", 0.6, 0.5, false } };
    for (const auto& c : loops)
    {
        SCOPED_TRACE (c.name);
        processor.setLoopRange (c.start, c.end);
        // Starts inside the first loop. Fifty blocks last 0.5 s, so a playhead that does not loop
        // reaches about 1.05, well past 0.6, while one that loops stays at or below 0.6.
        processor.requestSeek (0.55);
        double highest = 0.0;
        for (int i = 0; i < 50; ++i)
        {
            processOne (processor, block);
            highest = std::max (highest, processor.playheadSeconds());
        }
        EXPECT_EQ (highest <= 0.6, c.loops) << highest;
    }

    // An empty range means no loop, which lets the playhead run on to the end of the audio.
    processor.setLoopRange (0.0, 0.0);
    processor.requestSeek (2.9);
    int blocks = 0;
    // The limit of 1000 blocks, 10 s of sound, makes a transport that never stops fail the test
    // instead of hanging it.
    while (processor.isTransportPlaying() && blocks < 1000)
    {
        processOne (processor, block);
        ++blocks;
    }
    EXPECT_FALSE (processor.isTransportPlaying());
    EXPECT_DOUBLE_EQ (processor.playheadSeconds(), 0.0);
    // From 2.9 s there is 0.1 s of audio left, and then the longest room rings out. The transport
    // can only stop at a block border, so the tolerance is just over one block of 0.01 s.
    EXPECT_NEAR (blocks * 480 / rate, 0.1 + processor.mixer().longestTailSeconds(), 0.011);
}

TEST (ProcessorRender, SwitchingToLiveFadesOutWaitsTheLatencyAnd80MsAndFadesIn)
{
    ResultFolder folder;
    PlayingInstance instance (folder, 48);
    auto& processor = *instance.processor;
    // The processor may have more outputs than the stereo input, and the block has to hold all of
    // them. Only the first two channels are filled.
    juce::AudioBuffer<float> block (processor.getTotalNumOutputChannels(), 48);
    // One period of 1000 Hz is exactly 48 samples at this rate, so the same block repeated gives
    // an unbroken tone. A block also lasts 1 ms, which lets the counts below be read as
    // milliseconds.
    const auto tone = testTone (48, 1000.0, 0.2f, rate);

    struct Step
    {
        const char* name;
        bool live;
        int fadeOutMs, waitMs, fadeInMs; // 1 ms blocks in each state
    };
    // The stand-in de-reverb has no latency: the wait is 80 ms.
    const Step steps[] = { { "towards Live", true, 20, 80, 20 }, { "back to Studio", false, 20, 0, 20 } };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        CorvaneProcessorTestAccess::setLiveRequested (processor, step.live);
        using State = rev::ModeSwitchFade::State;
        std::map<State, int> msInState;
        float loudestWhileWaiting = 0.0f;
        // The state is still steady until a block has seen the request, so the first round runs
        // regardless. A full switch takes about 120 blocks; the limit of 200 stops a switch that
        // never settles.
        for (int ms = 0; ms < 200 && (ms == 0 || processor.modeSwitchState() != State::steady); ++ms)
        {
            block.clear();
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, tone, c, 0, 48);
            processOne (processor, block);
            // Counted after the block, so a block in which the state changes belongs to the new
            // state.
            ++msInState[processor.modeSwitchState()];
            // The first holding block is left out because the fade may have ended partway through
            // it, with sound before that point.
            if (processor.modeSwitchState() == State::holding && msInState[State::holding] > 1)
                loudestWhileWaiting = std::max (loudestWhileWaiting, peakOf (block, 0, 48));
        }
        // A float ramp of 960 steps may need one sample more to reach its end.
        EXPECT_NEAR (msInState[State::fadingOut], step.fadeOutMs, 1);
        EXPECT_NEAR (msInState[State::holding], step.waitMs, 1);
        EXPECT_NEAR (msInState[State::fadingIn], step.fadeInMs, 1);
        EXPECT_EQ (loudestWhileWaiting, 0.0f);
        EXPECT_EQ (processor.modeSwitchState(), State::steady);
        EXPECT_EQ (processor.isLiveActive(), step.live);
        EXPECT_FLOAT_EQ (CorvaneProcessorTestAccess::switchGain (processor), 1.0f);
    }
}

TEST (ProcessorRender, ProcessBlockTouchesNoHeapOnAnyPathWhileRoomsSwitch)
{
    // Without counting, every figure would be 0 and the test would pass with nothing checked.
    if (!rev::testing::AllocationGuard::isCounting())
        GTEST_SKIP() << "allocations are not counted in this build";
    ResultFolder folder;
    // Made before the loop, so that the work of creating them stays out of the measured calls.
    const juce::String rooms[] = { folder.room (rate, 0.3, 5), folder.room (rate, 0.5, 7) };

    struct Case
    {
        const char* name;
        juce::AudioProcessor::WrapperType type;
        bool hostPlaying, live, bypassed;
        int blockSize;
    };
    const Case cases[] = {
        { "Studio playback", juce::AudioProcessor::wrapperType_VST3, true, false, false, 512 },
        { "tails after the host stopped", juce::AudioProcessor::wrapperType_VST3, false, false, false, 512 },
        { "Live", juce::AudioProcessor::wrapperType_VST3, true, true, false, 512 },
        { "bypass", juce::AudioProcessor::wrapperType_VST3, true, false, true, 512 },
        { "blocks four times the prepared size", juce::AudioProcessor::wrapperType_VST3, true, false, false, 128 },
        { "the standalone transport", juce::AudioProcessor::wrapperType_Standalone, true, false, false, 512 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PlayingInstance instance (folder, c.blockSize, c.type);
        auto& processor = *instance.processor;
        processor.setTransportPlaying (true);
        CorvaneProcessorTestAccess::setLiveRequested (processor, c.live);
        // Allocated once, outside the guard, with 512 frames in every row. The row prepared for
        // 128 therefore gets four times as much per call.
        juce::AudioBuffer<float> block (processor.getTotalNumOutputChannels(), 512);
        juce::MidiBuffer midi;
        std::int64_t allocations = 0;
        for (int i = 0; i < 120; ++i)
        {
            if (i % 20 == 10)
            {
                processor.scene()->setRoomName (i % 40 == 10 ? 0 : 1, rooms[(i / 20) % 2]);
                // Gives the background loading time to finish, so that the change of room reaches
                // the audio path during the blocks that are measured.
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
            // The row for tails plays 20 blocks before it stops; stopping at once would leave the
            // rooms with nothing to ring.
            instance.head.playing = c.hostPlaying || i < 20;
            block.clear();
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, testTone (512, 200.0, 0.2f, rate), ch, 0, 512);
            // Placed after the tone has been made, since testTone creates a buffer of its own.
            // Only the processor's call lies between the guard and the reading of its counts.
            const rev::testing::AllocationGuard guard;
            if (c.bypassed)
                processor.processBlockBypassed (block, midi);
            else
                processor.processBlock (block, midi);
            // Frees count as well as allocations: giving memory back on the audio thread can block
            // it just as asking for it can.
            allocations += guard.allocations() + guard.frees();
            instance.head.position += 512;
        }
        EXPECT_EQ (allocations, 0);
    }
}

TEST (ProcessorLatency, IsTheOutputStageDelayAtEachRateAndStaysThroughPreparationAndBypass)
{
    struct Case
    {
        double rate;
        int latency;
    };
    for (const auto& c : { Case{ 44100.0, 23 }, Case{ 48000.0, 25 }, Case{ 96000.0, 49 } })
    {
        SCOPED_TRACE (c.rate);
        const auto processor = makeProcessorFor (juce::AudioProcessor::wrapperType_VST3);
        // Prepares with 256, 512 and 1024 frames in turn. The latency may depend on the rate but
        // not on the block size, nor on how often the processor was prepared.
        for (int i = 0; i < 3; ++i)
        {
            processor->prepareToPlay (c.rate, 256 << i);
            EXPECT_EQ (processor->getLatencySamples(), c.latency);
        }
        juce::AudioBuffer<float> block (processor->getTotalNumOutputChannels(), 256);
        block.clear();
        // A single sample at the start shows the delay directly: at 48 kHz it has to come out at
        // index 25. The longest delay, 49, still fits into this one block.
        block.setSample (0, 0, 0.5f);
        juce::MidiBuffer midi;
        processor->processBlockBypassed (block, midi);
        EXPECT_EQ (processor->getLatencySamples(), c.latency);
        EXPECT_FLOAT_EQ (block.getSample (0, c.latency), 0.5f) << "bypass delays the input by the latency";
    }
}

/** A plug-in instance with a live model installed (an identity network of the shipped model's
    framing, so of its latency), in the given working mode and prepared at the rate. */
struct LiveModelInstance
{
    LiveModelInstance (double hostRate, rev::Session::WorkingMode mode)
    {
        {
            // The model is searched for through this variable, so it points at the temporary
            // folder first. It applies only within these braces, so writing and loading both have
            // to happen here.
            const rev::testing::ScopedEnvironmentVariable dirs ("XDG_DATA_DIRS", (data.get().getFullPathName() + ":/usr/share").toStdString().c_str());
            std::filesystem::create_directories (rvb::modelsFolder());
            // One layer keeps the network small. The other fields stay at their defaults, which
            // give the framing and with it the latency.
            rvb::LiveModelShape shape;
            shape.layers = 1;
            rvb::writeModelFile (rvb::liveModelPath(), rvb::makeLiveIdentityModel (shape));
            // The mode comes first, because updateLiveMode acts on the mode that the session
            // holds.
            processor->session().setWorkingMode (mode);
            processor->updateLiveMode(); // loads the model while the folder is there
        }
        processor->parameterTree().getParameter (rev::globalParam::limiter)->setValueNotifyingHost (0.0f);
        processor->prepareToPlay (hostRate, 512); // starts in the requested mode, without a crossfade
    }

    // Declared before the processor, so it is removed only after the processor is gone.
    rev::testing::TempFolder data;
    // Created before the constructor's body runs, so at this point there is no model in the folder
    // and the variable is not yet set.
    std::unique_ptr<CorvaneProcessor> processor = makeProcessorFor (juce::AudioProcessor::wrapperType_VST3);
};

TEST (ProcessorLatency, BypassDelaysTheInputByTheReportedLatencyInLiveAndInStudio)
{
    struct Case
    {
        const char* name;
        rev::Session::WorkingMode mode;
        bool isLive;
    };
    const Case cases[] = { { "Live", rev::Session::WorkingMode::live, true }, { "Studio", rev::Session::WorkingMode::studio, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LiveModelInstance instance (rate, c.mode);
        auto& processor = *instance.processor;
        ASSERT_EQ (processor.isLiveActive(), c.isLive);
        const int reported = processor.getLatencySamples();
        // In Live the model's delay comes on top of the output stage's 25 samples; in Studio
        // nothing is added.
        EXPECT_EQ (reported > latency48k, c.isLive);

        // The 3000 frames after the latency show whether anything follows the delayed sample, such
        // as a second copy of it.
        juce::AudioBuffer<float> output (2, reported + 3000);
        juce::AudioBuffer<float> block (processor.getTotalNumOutputChannels(), 512);
        juce::MidiBuffer midi;
        std::int64_t allocations = 0;
        // Uneven sizes, down to a single sample, so that the delay cannot come out right merely
        // because it fits the block borders.
        const int sizes[] = { 512, 37, 1, 300 };
        for (int done = 0, which = 0; done < output.getNumSamples(); ++which)
        {
            const int n = std::min (sizes[which % 4], output.getNumSamples() - done);
            // The last argument keeps the existing memory when the block gets smaller. The first
            // block is the largest, so later ones reuse it.
            block.setSize (block.getNumChannels(), n, false, false, true);
            block.clear();
            if (done == 0)
                for (int ch = 0; ch < 2; ++ch)
                    block.setSample (ch, 0, 0.5f);
            const rev::testing::AllocationGuard guard;
            processor.processBlockBypassed (block, midi);
            allocations += guard.allocations() + guard.frees();
            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, done, block, ch, 0, n);
            done += n;
        }
        EXPECT_EQ (allocations, 0);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_FLOAT_EQ (output.getSample (ch, reported), 0.5f) << "channel " << ch;
            // The expected sample is wiped after its check, so the peak over the whole buffer then
            // has to be exactly 0.
            output.setSample (ch, reported, 0.0f);
        }
        EXPECT_EQ (peakOf (output, 0, output.getNumSamples()), 0.0f) << "nothing else comes out";
    }
}

TEST (ProcessorLatency, SwitchingBypassInLiveKeepsTheTrackInTime)
{
    // Compare plays Live's delayed input, so the track sounds the same processed and bypassed.
    constexpr double liveRate = 44100.0;
    LiveModelInstance instance (liveRate, rev::Session::WorkingMode::live);
    auto& processor = *instance.processor;
    ASSERT_TRUE (processor.isLiveActive());
    processor.parameterTree().getParameter (rev::globalParam::compare)->setValueNotifyingHost (1.0f);
    const int reported = processor.getLatencySamples();

    // A whole number of blocks, at least 39 of them past the latency. For a latency of 1000 this
    // is (1 + 40) * 512 = 20992 frames.
    const auto input = testTone ((reported / 512 + 40) * 512, 440.0, 0.4f, liveRate);
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    juce::AudioBuffer<float> block (processor.getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    // Once past the latency, blocks whose number modulo 6 is 0, 1 or 2 are bypassed and the next
    // three are processed. Both paths have to carry the same delayed input, or a jump would show
    // at each change.
    for (int done = 0, which = 0; done < input.getNumSamples(); done += 512, ++which)
    {
        block.clear();
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, done, 512);
        // Past the latency the bypass goes on and off every third block.
        if (done > reported && which % 6 < 3)
            processor.processBlockBypassed (block, midi);
        else
            processor.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, done, block, ch, 0, 512);
    }
    float worst = 0.0f;
    // The first 4096 frames after the latency, eight blocks, are left out so that the start has
    // settled. The bypass goes on changing through all that is compared.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = reported + 4096; i < input.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (output.getSample (ch, i) - input.getSample (ch, i - reported)));
    EXPECT_LT (worst, 1.0e-4f) << "the output stays the input delayed by the reported latency";
}

TEST (ProcessorLatency, LiveWithoutItsModelLogsTheFailureAndKeepsStudio)
{
    struct Case
    {
        const char* name;
        juce::AudioProcessor::WrapperType type;
        bool triesTheModel;
    };
    const Case cases[] = { { "a plug-in", juce::AudioProcessor::wrapperType_VST3, true },
                           { "the standalone application", juce::AudioProcessor::wrapperType_Standalone, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto processor = makeProcessorFor (c.type);
        processor->prepareToPlay (rate, 512);
        // Taken before the attempt, since a Live request that fails must not leave the latency
        // changed.
        const auto latency = processor->getLatencySamples();
        processor->session().setWorkingMode (rev::Session::WorkingMode::live);
        // Counted before the attempt, because earlier tests in the same process may have written
        // the same lines.
        const auto failures = countInLog ("D 0x0107 1 602");
        const auto switches = countInLog ("D 0x0109");
        processor->updateLiveMode();
        EXPECT_FALSE (processor->isLiveRequested());
        EXPECT_EQ (processor->getLatencySamples(), latency);
        // The plug-in tries to load the model and logs one failure. The standalone application
        // does not try, so it has nothing to log. Both rows assume that no model can be found
        // where the tests run.
        EXPECT_EQ (countInLog ("D 0x0107 1 602") - failures, c.triesTheModel ? 1 : 0);
        EXPECT_EQ (countInLog ("D 0x0109"), switches);
    }
}

TEST (ProcessorLatency, TheLiveModelCountsAsPresentWhenItsFileIsInstalled)
{
    // Found once per process, and other tests ask first: a fresh run of this executable asks here
    // (a fork would inherit the answer).
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const rev::testing::TempFolder data;
    const auto model = data.get().getChildFile ("Ostrand Works/Corvane/Models/rt.cvm");
    // Creates the folders on the way and an empty file. Presence alone is asked about, so the
    // content does not matter.
    ASSERT_TRUE (model.create().wasOk());
    const rev::testing::ScopedEnvironmentVariable dirs ("XDG_DATA_DIRS", (data.get().getFullPathName() + ":/usr/share").toStdString().c_str());
    // The file is deleted between the two questions, so a second yes can only come from the
    // remembered answer. The exit code holds both results: 1 is added when the first answer is no
    // and 2 when the second is. Leaving by _exit skips the usual clean-up of the process.
    EXPECT_EXIT (
        {
            const bool found = rev::realtimeModelPresent();
            model.deleteFile();
            const bool kept = rev::realtimeModelPresent();
            ::_exit ((found ? 0 : 1) | (kept ? 0 : 2));
        },
        ::testing::ExitedWithCode (0), "")
        << "1: not found, 2: not kept for the process";
}

TEST (ProcessorRender, TheHostsLoopEndCutsTheBlockOnlyWhenItFallsInsideIt)
{
    struct Case
    {
        const char* name;
        bool looping;
        double start, end, quarters, tempo;
        // Samples from the block's start to the loop end, or -1 when the block is not to be cut.
        int expected;
    };
    // At 120 bpm and 48 kHz a quarter note lasts 24000 samples.
    constexpr double q = 1.0 / 24000.0;
    // An end 100.3 samples in gives 101, the first whole sample at or after it. A block of 512
    // holds samples 0 to 511, so an end exactly 512 samples away is outside it. At the loop end
    // itself no distance is left, so there is nothing to cut.
    const Case cases[] = {
        { "an end 100.3 samples in", true, 0.0, 8.0, 8.0 - 100.3 * q, 120.0, 101 },
        { "an end after the block", true, 0.0, 8.0, 8.0 - 600.0 * q, 120.0, -1 },
        { "an end exactly at the block's length", true, 0.0, 8.0, 8.0 - 512.0 * q, 120.0, -1 },
        { "no loop", false, 0.0, 8.0, 8.0 - 100.3 * q, 120.0, -1 },
        { "no tempo", true, 0.0, 8.0, 8.0 - 100.3 * q, 0.0, -1 },
        { "a loop that ends before it starts", true, 8.0, 4.0, 8.0 - 100.3 * q, 120.0, -1 },
        { "a position before the loop", true, 7.9999, 8.0, 7.9, 120.0, -1 },
        { "a position at the loop end", true, 0.0, 8.0, 8.0, 120.0, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioPlayHead::PositionInfo info;
        info.setIsLooping (c.looping);
        info.setLoopPoints (juce::AudioPlayHead::LoopPoints{ c.start, c.end });
        info.setPpqPosition (c.quarters);
        info.setBpm (c.tempo);
        EXPECT_EQ (rev::hostLoopEndOffset (info, rate, 512), c.expected);
    }
    // A host may leave any of these fields out. A position with none of them set has to be treated
    // as no loop.
    EXPECT_EQ (rev::hostLoopEndOffset (juce::AudioPlayHead::PositionInfo(), rate, 512), -1) << "nothing given";
}

TEST (ProcessorRender, WhileATakeIsRecordedTheInputPassesAndTheResultIsNotPlayed)
{
    ResultFolder folder;
    PlayingInstance instance (folder);
    auto& processor = *instance.processor;
    // The instance already has a published result and its host is playing, so without the
    // recording the processor would play that result.
    processor.session().setRecording (true);
    const auto input = testTone (4096, 440.0, 0.2f, rate);
    const auto output = renderThrough (processor, instance.head, input, { 512 });
    // Checked after rendering, and as an ASSERT, because the comparison below says nothing about
    // recording unless a take was really under way.
    ASSERT_EQ (processor.session().captureState(), rev::Session::CaptureState::recording);
    EXPECT_FALSE (processor.isPlayingProcessed());
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i + latency48k < input.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (output.getSample (c, i + latency48k) - input.getSample (c, i)));
    EXPECT_LT (worst, 1.0e-6f);
    processor.session().setRecording (false);
}
