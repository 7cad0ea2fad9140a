/*
 * Runs the plug-in processor against a fake ARA host and compares its audio, latency, tail and log
 * lines with values known beforehand. Where exact times matter, stub renderers write a signal or a
 * journal that follows from the host position. For whole documents, Song builds sources, clips and
 * tracks, and BoundInstance joins a processor to their renderers. Tests that name a host shape set
 * its environment variable before they make and bind the processor. They then prepare and play,
 * and the order of declarations decides what is destroyed first.
 */
#include "ara/CorvaneDocumentController.h"
#include "ara/CorvaneFactory.h"
#include "ara/CorvaneRenderers.h"
#include "ara/tests/RenderCoreTestAccess.h"
#include "core/logging/Logger.h"
#include "platform/ara/testing/FakeAraHost.h"
#include "processor/ProcessorAraSide.h"
#include "processor/tests/ProcessorTestSupport.h"
#include "testing/AllocationGuard.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/Waits.h"
#include "ui/editor/window/CorvaneEditor.h"
#include "ui/shell/ara/AraModel.h"

#include <gtest/gtest.h>

#include <cmath>

// The processor bound to ARA: the shape it takes, what it forwards to the renderers, the
// render-ahead and stream paths, its tail length, its limiter, its departure, and a whole
// document played by a fake host.
namespace rev
{
namespace
{
using namespace rev::testing;

constexpr double rate = 48000.0;

/** What a renderer writes at host time t: a slow ramp, well below the limiter's ceiling. */
float signalAt (std::int64_t t)
{
    // The second modulo is for times before zero, where the C++ remainder is negative: t = -1
    // gives 399 and so 0.399. The ramp repeats every 400 samples and stays between 0 and 0.399.
    return 0.001f * static_cast<float> (((t % 400) + 400) % 400);
}

/** A playback renderer that writes signalAt (host time) and writes down its host calls. */
struct TimeRenderer : ara::PlaybackRenderer
{
    void prepareToPlay (double r, int maxBlock, int channels, bool alwaysNonRealtime) override
    {
        journal.add ("prepare " + juce::String (r) + " " + juce::String (maxBlock) + " " + juce::String (channels) + " "
                     + (alwaysNonRealtime ? "offline" : "live"));
    }
    void releaseResources() override { journal.add ("release"); }
    bool processBlock (juce::AudioBuffer<float>& buffer, bool, const ara::PlayHeadPosition& position) noexcept override
    {
        // The block is overwritten from the position that the processor passes in, so the output
        // shows which host time was asked for. Neither the incoming audio nor isPlaying has a say
        // in it.
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, signalAt (position.timeInSamples + i));
        return true;
    }
    juce::StringArray journal;
};

/** An editor renderer that halves what passes and writes down its host calls and blocks. */
struct JournalEditor : ara::EditorRenderer
{
    void prepareToPlay (double, int, int, bool) override { journal.add ("editor prepare"); }
    void releaseResources() override { journal.add ("editor release"); }
    bool processBlock (juce::AudioBuffer<float>& buffer, bool, const ara::PlayHeadPosition& position) noexcept override
    {
        buffer.applyGain (0.5f);
        // An entry such as "1000+256" gives the host time and length of one block. The suffix
        // appears just for a stopped transport, so a test that expects plain entries also checks
        // that playing was passed on.
        blocks.add (juce::String (position.timeInSamples) + "+" + juce::String (buffer.getNumSamples()) + (position.isPlaying ? "" : " stopped"));
        return true;
    }
    juce::StringArray journal;
    juce::StringArray blocks;
};

/** A document whose clips each have a tail of their start time plus one second. */
struct TailController : ara::DocumentControllerSpecialisation
{
    using DocumentControllerSpecialisation::DocumentControllerSpecialisation;
    // The tail grows with the start time so that clips differ and the longest can be told apart.
    // The head has a value too, which would show up in the result if it were added by mistake.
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
    factory.createDocumentControllerSpecialisation = [] (ara::HostNotifications* host) -> ara::DocumentControllerSpecialisation*
    { return new TailController (host); };
    return factory;
}

/** The largest difference between the output and the renderer's signal shifted by lag samples,
    over the samples whose host time is known. */
float worstAgainstSignal (const juce::AudioBuffer<float>& output, const std::vector<std::int64_t>& hostTimes, int lag, int from, int to)
{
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
        // The variable is set before the processor exists, so that both its making and its binding
        // see the shape. Being scoped, it lasts for this one case.
        const ScopedEnvironmentVariable shape ("CORVANE_ARA_HOST_SHAPE", "renderers");
        TimeRenderer playback; // the host's renderers outlive the instance
        const auto processor = makeProcessorFor (c.type);
        ASSERT_TRUE (ara::testing::FakeAraHost::bind (*processor, &playback, nullptr));
        TestPlayHead head;
        head.position = 1000;
        processor->setPlayHead (&head);
        processor->prepareToPlay (rate, 256);
        const int delay = 25; // the output stage's delay at 48 kHz
        // Both ways keep the host aligned: either the renderer is asked for audio 25 samples early
        // and nothing is reported, or the delay stays in the signal and the host is told of it.
        EXPECT_EQ (processor->getLatencySamples(), c.aheadExpected ? 0 : delay);

        // Two stretches of playing, with a jump back between them.
        juce::AudioBuffer<float> output (2, 4096);
        std::vector<std::int64_t> hostTimes;
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        for (int b = 0; b < 16; ++b)
        {
            // Eight blocks in, at output sample 2048, the host time would have been 3048. It drops
            // to 200 instead, without a stop or a new preparation.
            if (b == 8)
                head.position = 200;
            block.clear();
            processor->processBlock (block, midi);
            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, b * 256, block, ch, 0, 256);
            // The times are noted before the position moves on, so entry i is the host time at
            // which output sample i was asked for.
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
            // The check starts at the delay because the first 25 samples leave the output stage
            // before any of the renderer's audio has come through. It ends at the jump.
            EXPECT_EQ (worstAgainstSignal (output, hostTimes, delay, delay, 2048), 0.0f) << "before the jump, the delay late";
            // Right after the jump the delay still gives host time 3023, a signal of 0.223, where
            // a lag of 25 from time 200 asks for 0.175. The gap of 0.048 is well above the bound.
            EXPECT_GT (worstAgainstSignal (output, hostTimes, delay, 2048, 2048 + delay), 0.01f) << "the delay still holds the old place";
        }
    }
}

TEST (ProcessorAra, PreparationAndReleaseReachTheBoundRenderersOnceEach)
{
    const ScopedEnvironmentVariable shape ("CORVANE_ARA_HOST_SHAPE", "insert");
    TimeRenderer playback;
    JournalEditor editor;
    const auto processor = makeProcessorFor (juce::AudioProcessor::wrapperType_VST3);
    processor->prepareToPlay (rate, 512);
    ASSERT_TRUE (ara::testing::FakeAraHost::bind (*processor, &playback, &editor));
    EXPECT_TRUE (playback.journal.isEmpty()) << "a preparation before the binding reaches no renderer";

    // The rate and size differ from those of the first preparation, so the journal can show which
    // of the two calls the renderers got.
    processor->prepareToPlay (44100.0, 333);
    processor->releaseResources();
    // The whole journal is compared as one string, so a second preparation or release would fail
    // the test just as a missing one would.
    EXPECT_EQ (playback.journal.joinIntoString ("|"), "prepare 44100 333 2 live|release");
    EXPECT_EQ (editor.journal.joinIntoString ("|"), "editor prepare|editor release");
}
TEST (ProcessorAra, InStreamModeTheEditorRendererWorksOnTheInsertsAudioChunkByChunk)
{
    const ScopedEnvironmentVariable shape ("CORVANE_ARA_HOST_SHAPE", "insert");
    const ScopedEnvironmentVariable streams ("CORVANE_ARA_STREAMS", "1");
    JournalEditor editor;
    const auto processor = makeProcessorFor (juce::AudioProcessor::wrapperType_VST3);
    ASSERT_TRUE (ara::testing::FakeAraHost::bind (*processor, nullptr, &editor));
    TestPlayHead head;
    head.position = 1000;
    processor->setPlayHead (&head);
    processor->prepareToPlay (rate, 256);

    const auto input = testTone (1200, 300.0, 0.4f, rate);
    // Two host blocks of 600 samples meet a prepared size of 256, so each splits into 256, 256 and
    // 88. The second begins at host time 1600.
    const auto output = renderThrough (*processor, head, input, { 600 });
    EXPECT_EQ (editor.blocks.joinIntoString (","), "1000+256,1256+256,1512+88,1600+256,1856+256,2112+88")
        << "a block longer than the prepared size goes in chunks, each at its own host time";
    float worst = 0.0f;
    const int delay = 25;
    // Expected is the input at half level, 25 samples late. A chunk that the editor renderer
    // missed would come out at full level, and one that it worked on twice at a quarter.
    for (int c = 0; c < 2; ++c)
        for (int i = delay; i < input.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (output.getSample (c, i) - 0.5f * input.getSample (c, i - delay)));
    EXPECT_LT (worst, 1.0e-6f) << "the renderer's work leaves through the output stage";
}

TEST (ProcessorAra, TheTailIsTheLongestThatTheDocumentGivesThePlaybackRenderersClips)
{
    const auto factory = tailFactory();
    ara::testing::FakeAraHost host (factory);
    auto* sequence = host.addRegionSequence (juce::String ("Track"), 0);
    auto* source = host.addAudioSource ("src", juce::AudioBuffer<float> (1, 4800), rate);
    auto* modification = host.addAudioModification (source, "mod");
    // The last number is the clip's start in seconds on the host's timeline. TailController turns
    // 2.0 into a tail of 3.0 and 7.5 into 8.5.
    auto* first = host.addPlaybackRegion (modification, sequence, 0.0, 0.05, 2.0);
    auto* second = host.addPlaybackRegion (modification, sequence, 0.0, 0.05, 7.5);

    const auto unbound = makeProcessorFor (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_GT (unbound->getTailLengthSeconds(), 0.0) << "an insert effect reports its rooms' tail";

    // Once bound to ARA, an instance without a playback renderer no longer reports the tail of an
    // insert effect. It gives zero, just as one whose renderer has no clips yet.
    const auto withoutPlayback = makeProcessorFor (juce::AudioProcessor::wrapperType_VST3);
    ara::testing::FakeAraHost::bind (*withoutPlayback, nullptr, host.createEditorRenderer());
    EXPECT_EQ (withoutPlayback->getTailLengthSeconds(), 0.0);

    const auto processor = makeProcessorFor (juce::AudioProcessor::wrapperType_VST3);
    auto* playback = host.createPlaybackRenderer();
    ara::testing::FakeAraHost::bind (*processor, playback, nullptr);
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0) << "no clips yet";
    playback->addPlaybackRegion (first);
    playback->addPlaybackRegion (second);
    EXPECT_DOUBLE_EQ (processor->getTailLengthSeconds(), 8.5);
    // Taking the longest clip away must bring the tail down to 3.0, so the processor may not hold
    // on to a maximum it found earlier.
    playback->removePlaybackRegion (second);
    EXPECT_DOUBLE_EQ (processor->getTailLengthSeconds(), 3.0);
}
namespace
{
/** A document as a host builds it: two sources with a processed result each (published as one
    piece, as a restored project has them), four clips on two tracks; every scene gets file rooms
    on all six parts. */
struct Song
{
    // The flag withResults decides whether the sources have processed audio and the track scenes
    // have rooms. Without it the document has the same sources, clips and tracks but no results,
    // which suits tests of the binding and gives an archive something to restore into.
    Song (ResultFolder& results, bool withResults)
        : host (*createARAFactory())
    {
        tracks = { host.addRegionSequence (juce::String ("Lead"), 0), host.addRegionSequence (juce::String ("Band"), 1) };
        // The two sources have no part in common, and part 4 is in neither.
        const std::vector<int> partsOf[] = { { 0, 2 }, { 1, 3, 5 } };
        for (int s = 0; s < 2; ++s)
        {
            auto* source = dynamic_cast<CorvaneAudioSource*> (
                host.addAudioSource ("src" + juce::String (s), juce::AudioBuffer<float> (2, songFrames), rate, false));
            sources.push_back (source);
            clips.push_back (host.addAudioModification (source, "clip" + juce::String (s)));
            if (withResults)
            {
                const auto result = results.make (rate, songFrames, partsOf[s]);
                // The folder and the pieces are set before publish, which is the last step. The
                // single piece starts at 0 and runs for the full length of the result.
                source->setFolder (result->folder());
                source->setPieces ({ { result->folder().getFullPathName(), result, 0, 0, result->lengthInSamples() } });
                controller().publish (*source);
            }
        }
        // The index of a region matters to the tests: 0 and 1 lie on the first track, 2 and 3 on
        // the second, and 0 and 3 share the first source. The starts in seconds are 0.0 and 0.75
        // on Lead, 0.1 and 0.8 on Band.
        regions.push_back (host.addPlaybackRegion (clips[0], tracks[0], 0.0, 0.5, 0.0));
        regions.push_back (host.addPlaybackRegion (clips[1], tracks[0], 0.25, 0.5, 0.75));
        regions.push_back (host.addPlaybackRegion (clips[1], tracks[1], 0.0, 0.6, 0.1));
        regions.push_back (host.addPlaybackRegion (clips[0], tracks[1], 0.5, 0.4, 0.8));
        if (withResults)
            for (auto* track : tracks)
                giveRooms (controller().trackScene (track)->scene, results);
    }

    CorvaneDocumentController& controller() const { return host.controllerAs<CorvaneDocumentController>(); }

    // Static, so that it also serves a scene that belongs to an instance. In the insert shape the
    // tests give the rooms to the processor's scene, as those on the track scenes are not what it
    // plays through.
    static void giveRooms (Scene& scene, ResultFolder& results)
    {
        for (int part = 0; part < kPartCount; ++part)
        {
            // The last argument differs from part to part, 3 for part 0, 4 for part 1 and so on.
            scene.setRoomName (part, results.room (rate, 0.3, static_cast<std::uint32_t> (part + 3)));
            scene.setParam (part, StemRow::mix, 40.0f);
        }
    }

    // This is 1.5 s at 48 kHz. The tests that play a whole song use the same 72000 samples.
    static constexpr int songFrames = 72000;
    ara::testing::FakeAraHost host;
    // These are plain pointers that came from the host. Song does not delete them, so they may be
    // used only while the host lives.
    std::vector<ara::RegionSequence*> tracks;
    std::vector<CorvaneAudioSource*> sources;
    std::vector<ara::AudioModification*> clips;
    std::vector<ara::PlaybackRegion*> regions;
};

// Lines that earlier tests left in the log count as well, so a caller has to compare the number
// before and after its action.
int countInLog (const juce::String& text)
{
    const auto log = recentLogText();
    int count = 0;
    for (int at = log.indexOf (text); at >= 0; at = log.indexOf (at + 1, text))
        ++count;
    return count;
}

/** A processor bound to the song's renderers in the shape the environment asks for. */
struct BoundInstance
{
    // The processor keeps the address of head, a member of this object, so an instance must stay
    // where it was built. A test that needs to end one early makes it on the heap and resets the
    // pointer.
    BoundInstance (Song& song, juce::AudioProcessor::WrapperType type, bool withPlayback, bool withEditor, bool withView = false)
        : processor (makeProcessorFor (type))
    {
        // A renderer that is not wanted stays null and is passed to bind as such. The result of
        // bind is kept in bound so that a test can assert it.
        playback = withPlayback ? song.host.createPlaybackRenderer() : nullptr;
        editor = withEditor ? song.host.createEditorRenderer() : nullptr;
        bound = ara::testing::FakeAraHost::bind (*processor, playback, editor, withView ? song.host.createEditorView() : nullptr);
        processor->setPlayHead (&head);
    }

    // Both casts give null if the renderer was not asked for or is not of this type.
    CorvanePlaybackRenderer* corvanePlayback() const { return dynamic_cast<CorvanePlaybackRenderer*> (playback); }
    CorvaneEditorRenderer* corvaneEditor() const { return dynamic_cast<CorvaneEditorRenderer*> (editor); }

    std::unique_ptr<CorvaneProcessor> processor;
    ara::PlaybackRenderer* playback = nullptr;
    ara::EditorRenderer* editor = nullptr;
    bool bound = false;
    TestPlayHead head;
};
} // namespace

TEST (ProcessorAra, TheBindingShapeDecidesWhatTheRenderersDoAndWhatTheInstancePlays)
{
    struct Case
    {
        const char* what;
        juce::AudioProcessor::WrapperType type;
        const char* hostShape;
        bool playback, editor, view;
        // Expected results. The first two are checked just where there is a playback renderer and
        // owned just where there is an editor renderer; trackMode, boundProcessors and latency are
        // checked in every case.
        bool trackRendering, hostFed, trackMode, owned;
        int boundProcessors;
        int latency; // at 48 kHz
    };
    constexpr auto vst3 = juce::AudioProcessor::wrapperType_VST3;
    // The latency is 25 where the instance plays through its output stage. It is 0 for AAX, which
    // renders ahead, and for an instance that leaves the playing to others. An editor view alone
    // is enough to turn the document to whole tracks in the renderers shape, as the third and
    // fourth cases show.
    const Case cases[] = {
        { "renderers shape: the playback renderer renders whole tracks", vst3, "renderers", true, true, false, true, false, true, false, 0, 25 },
        { "AAX: whole tracks from the host's block, rendered ahead", juce::AudioProcessor::wrapperType_AAX, nullptr, true, false, false, true,
          true, true, false, 0, 0 },
        { "renderers shape, an editor renderer with a view: no output stage", vst3, "renderers", false, true, true, false, false, true, false,
          0, 0 },
        { "renderers shape, an editor renderer without a view", vst3, "renderers", false, true, false, false, false, false, false, 0, 0 },
        { "insert shape: the editor renderer gets this instance", vst3, "insert", false, true, true, false, false, false, true, 1, 25 },
        { "insert shape beside a playback renderer: another instance plays", vst3, "insert", true, true, false, false, false, false, false, 0,
          0 },
    };
    ResultFolder results;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const ScopedEnvironmentVariable shape ("CORVANE_ARA_HOST_SHAPE", c.hostShape);
        // A new document for each case, since the controller keeps the track mode and the count of
        // bound processors that the test reads below.
        Song song (results, false);
        // A shape named in the environment wins. Without one the wrapper type decides, and of the
        // types used here AAX takes the renderers shape.
        const bool useRenderers = c.hostShape != nullptr ? juce::String (c.hostShape) == "renderers" : c.type == juce::AudioProcessor::wrapperType_AAX;
        const auto flag = [] (bool on)
        { return juce::String (on ? " 1" : " 0"); };
        // The binding logs its shape as digits in this order, followed by the wrapper type. For
        // the insert case with a view the line reads "0x0301 0 1 1 1 0 0" and then the type's
        // number.
        const auto shapeLine = "0x0301" + flag (c.playback) + flag (c.editor) + flag (c.view) + flag (c.owned) + flag (useRenderers) + flag (false) + " "
                               + juce::String (static_cast<int> (c.type));
        const int shapeLinesBefore = countInLog (shapeLine);
        BoundInstance instance (song, c.type, c.playback, c.editor, c.view);
        ASSERT_TRUE (instance.bound);
        EXPECT_EQ (countInLog (shapeLine), shapeLinesBefore + 1) << shapeLine;
        if (c.playback)
        {
            ASSERT_NE (instance.corvanePlayback(), nullptr);
            EXPECT_EQ (instance.corvanePlayback()->isTrackRendering(), c.trackRendering);
            EXPECT_EQ (instance.corvanePlayback()->renderCore().isHostFed(), c.hostFed);
        }
        if (c.editor)
        {
            // The comparison is with this very instance, so in the cases that are not owned the
            // renderer may have another owner or none.
            EXPECT_EQ (instance.corvaneEditor()->owner() == instance.processor.get(), c.owned);
        }
        EXPECT_EQ (song.controller().rendersWholeTracks(), c.trackMode);
        // The count is 1 just in the case where the editor renderer is owned; instances of the
        // other shapes do not register with the document.
        EXPECT_EQ (song.controller().boundProcessorCount(), c.boundProcessors);
        instance.processor->prepareToPlay (rate, 512);
        EXPECT_EQ (instance.processor->getLatencySamples(), c.latency);
    }
}

TEST (ProcessorAra, AnInsertInstanceListsItsEditorRenderersRegionsAndSources)
{
    const ScopedEnvironmentVariable shape ("CORVANE_ARA_HOST_SHAPE", "insert");
    ResultFolder results;
    Song song (results, false);
    BoundInstance instance (song, juce::AudioProcessor::wrapperType_VST3, false, true);
    auto& editor = *instance.editor;
    // Region 3 lies on the other track, so it can come only from this call. The track brings
    // regions 0 and 1, and the last call names region 0 again, which must not give a fourth entry.
    editor.addPlaybackRegion (song.regions[3]);
    editor.addRegionSequence (song.tracks[0]);
    editor.addPlaybackRegion (song.regions[0]); // also on the track: listed once

    const std::vector<ara::PlaybackRegion*> expected{ song.regions[3], song.regions[0], song.regions[1] };
    EXPECT_EQ (instance.processor->editorRegions(), expected);
    // Regions 3 and 0 both use the first source and region 1 the second, so three regions come
    // down to two sources.
    const std::vector<ara::AudioSource*> sources{ song.sources[0], song.sources[1] };
    EXPECT_EQ (instance.processor->editorTracks(), sources) << "the document's order, each once";

    const auto unbound = makeProcessorFor (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_TRUE (unbound->editorRegions().empty());
    EXPECT_TRUE (unbound->editorTracks().empty());
}

TEST (ProcessorAra, DestroyingAnInsertInstanceDetachesItAndTakesItsSceneOutOfTheLivingEditorRenderer)
{
    const ScopedEnvironmentVariable shape ("CORVANE_ARA_HOST_SHAPE", "insert");
    ResultFolder results;
    Song song (results, true);
    // On the heap, so that the instance can go while the song, its host and the editor renderer
    // live on.
    auto instance = std::make_unique<BoundInstance> (song, juce::AudioProcessor::wrapperType_VST3, false, true);
    auto* editor = instance->corvaneEditor();
    editor->addRegionSequence (song.tracks[0]);
    editor->addRegionSequence (song.tracks[1]);
    Song::giveRooms (*instance->processor->scene(), results);
    EXPECT_EQ (song.controller().boundProcessorCount(), 1);

    // The editor renderer's mixers are built on the instance's scene and play.
    instance->processor->prepareToPlay (rate, 512);
    editor->refreshSelection();
    const auto played = renderThrough (*instance->processor, instance->head, juce::AudioBuffer<float> (2, 24000), { 512 });
    EXPECT_GT (peakOf (played, 0, 24000), 0.01f) << "the processed parts sound over the silent insert";

    instance.reset();
    EXPECT_EQ (song.controller().boundProcessorCount(), 0);
    EXPECT_EQ (editor->owner(), nullptr);

    // The renderer outlives the scene; the room thread and the renderer's blocks must not reach it.
    juce::Thread::sleep (50);
    // The block is cleared first, so any peak above zero would be sound that the renderer still
    // added from the scene that is gone.
    juce::AudioBuffer<float> block (2, 4800);
    block.clear();
    song.host.play (*editor, block, 480, rate, 0.0, false);
    EXPECT_EQ (peakOf (block, 0, 4800), 0.0f) << "without an owner the block passes unchanged";
    song.host.destroyRenderer (editor);
}

TEST (ProcessorAra, TheLimiterOfARenderersInstanceFollowsTheSwitchAndFeedsTheLightOfTheDocument)
{
    ResultFolder results;
    Song song (results, false);
    BoundInstance instance (song, juce::AudioProcessor::wrapperType_AAX, true, false);
    instance.playback->addPlaybackRegion (song.regions[0]);
    instance.processor->prepareToPlay (rate, 512);
    auto& controller = song.controller();

    // The host feeds the clip's own audio: a signal well above full scale.
    const auto loud = testTone (9600, 200.0, 1.5f, rate);
    // The reading taken next is thrown away. It empties what the document has gathered so far, so
    // that the later one speaks for this render alone.
    controller.setLimiterOn (true);
    (void) controller.takeLimiterGain();
    EXPECT_TRUE (instance.processor->isLimiterOn());
    auto limited = renderThrough (*instance.processor, instance.head, loud, { 512 });
    EXPECT_GT (peakOf (limited, 0, 9600), 0.5f) << "the instance plays its renderer's output";
    EXPECT_LE (peakOf (limited, 0, 9600), OutputLimiter::ceiling + 1.0e-4f);
    EXPECT_LT (controller.takeLimiterGain(), 1.0f);
    // A limiter turns down and so gives gains of at most 1. A reading of 2.0 therefore means that
    // no gain reached this meter.
    EXPECT_FLOAT_EQ (instance.processor->takeLowestLimiterGain(), 2.0f) << "the instance's own meter is not fed";

    controller.setLimiterOn (false);
    EXPECT_FALSE (instance.processor->isLimiterOn()) << "the document's switch wins over the parameter";
    // The first run moved the play head on. Going back to zero plays the same stretch of the clip
    // again, now with the limiter off.
    instance.head.position = 0;
    auto open = renderThrough (*instance.processor, instance.head, loud, { 512 });
    // The tone has an amplitude of 1.5, so a peak above 1.4 shows that nothing held it down.
    EXPECT_GT (peakOf (open, 0, 9600), 1.4f);
}

TEST (ProcessorAra, TheAraBlockPathsTouchNoHeap)
{
    struct Case
    {
        const char* what;
        juce::AudioProcessor::WrapperType type;
        const char* hostShape;
        bool playback, editor;
    };
    const Case cases[] = {
        { "whole tracks", juce::AudioProcessor::wrapperType_VST3, "renderers", true, false },
        { "whole tracks rendered ahead, with jumps", juce::AudioProcessor::wrapperType_AAX, "renderers", true, false },
        { "the insert's editor renderer", juce::AudioProcessor::wrapperType_VST3, "insert", false, true },
    };
    ResultFolder results;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const ScopedEnvironmentVariable shape ("CORVANE_ARA_HOST_SHAPE", c.hostShape);
        Song song (results, true);
        BoundInstance instance (song, c.type, c.playback, c.editor);
        for (auto* region : song.regions)
            if (instance.playback != nullptr)
                instance.playback->addPlaybackRegion (region);
        if (instance.editor != nullptr)
        {
            instance.editor->addRegionSequence (song.tracks[0]);
            instance.editor->addRegionSequence (song.tracks[1]);
            Song::giveRooms (*instance.processor->scene(), results);
        }
        instance.processor->prepareToPlay (rate, 512);

        juce::AudioBuffer<float> block (2, 1024);
        juce::MidiBuffer midi;
        // The sizes include an empty block, a single sample and 1024, twice the prepared 512, so
        // that the splitting of long blocks is checked for heap calls as well.
        const int sizes[] = { 512, 1, 333, 1024, 0, 512 };
        std::int64_t heapCalls = 0;
        for (int round = 0; round < 4; ++round)
            for (const int n : sizes)
            {
                // The last argument keeps the memory the buffer already has. As it was made for
                // 1024 samples, the largest size here, changing the length needs no new
                // allocation.
                block.setSize (2, n, false, false, true);
                // A new guard for each block, made after setSize, leaves just processBlock inside
                // the count.
                const AllocationGuard guard;
                instance.processor->processBlock (block, midi);
                heapCalls += guard.allocations() + guard.frees();
                // The third round moves on by 7000 after each block whatever its size, so the
                // blocks that follow start at a jump. The other rounds advance by n and play
                // without a gap.
                instance.head.position += round == 2 ? 7000 : n;
            }
        EXPECT_EQ (heapCalls, 0);
    }
}

TEST (ProcessorAra, AHostPlaysADocumentThroughItsRoomsAliveAndOfflineAlikeAndAgainOnceItsArchiveIsBack)
{
    const ScopedEnvironmentVariable shape ("CORVANE_ARA_HOST_SHAPE", "renderers");
    ResultFolder results;
    constexpr int length = 72000;
    const auto play = [] (Song& song, bool offline)
    {
        // The instance ends with the lambda, so a second run on the same song starts with a new
        // processor and new renderers.
        BoundInstance instance (song, juce::AudioProcessor::wrapperType_VST3, true, false);
        for (auto* region : song.regions)
            instance.playback->addPlaybackRegion (region);
        // The mode is set before the preparation, so that the renderers are prepared for offline
        // or live work from the start.
        instance.processor->setNonRealtime (offline);
        instance.processor->prepareToPlay (rate, 512);
        for (auto* region : song.regions)
        {
            // Rooms become ready in the background. Without this wait the first blocks could play
            // before a room is there, and two runs would differ by chance, which the exact
            // comparisons below do not allow.
            auto* mixer = RenderCoreTestAccess::mixer (instance.corvanePlayback()->renderCore(), region);
            EXPECT_TRUE (mixer != nullptr && mixer->waitForRooms (rev::testing::realWorkTimeoutMs)) << "every clip plays through its rooms";
        }
        return renderThrough (*instance.processor, instance.head, juce::AudioBuffer<float> (2, length), { 512, 100, 333 });
    };

    // Declared outside the inner scope because the first song is gone at its end, while the audio
    // and the archive are needed afterwards.
    juce::AudioBuffer<float> live, bounced;
    juce::MemoryBlock archive;
    {
        Song song (results, true);
        live = play (song, false);
        bounced = play (song, true);
        const auto stored = song.host.store();
        ASSERT_TRUE (stored.has_value());
        archive = *stored;
    }
    // Two silent runs would also be equal, so this makes sure first that there is something to
    // compare.
    ASSERT_GT (peakOf (live, 0, length), 0.05f);
    EXPECT_EQ (largestDifference (live, bounced), 0.0f) << "offline equals real time";

    // Built without results or rooms, so these have to come back through the archive. The results
    // folder is shared with the first song and still holds the files.
    Song reloaded (results, false);
    ASSERT_TRUE (reloaded.host.restore (archive));
    const auto again = play (reloaded, false);
    EXPECT_EQ (largestDifference (live, again), 0.0f) << "the restored document plays the same";
}

TEST (ProcessorAra, AnInsertInstancePlaysItsEditorRenderersClipsThroughItsRoomsAliveAndOfflineAlike)
{
    const ScopedEnvironmentVariable shape ("CORVANE_ARA_HOST_SHAPE", "insert");
    ResultFolder results;
    constexpr int length = 72000;
    // A document of its own for each run: the last insert instance that lists a source resets it
    // when it goes.
    const auto play = [&results] (bool offline)
    {
        Song song (results, true);
        BoundInstance instance (song, juce::AudioProcessor::wrapperType_VST3, false, true);
        // The clips play through the scene of the instance, so it needs rooms of its own before
        // the editor renderer gets its tracks.
        Song::giveRooms (*instance.processor->scene(), results);
        instance.editor->addRegionSequence (song.tracks[0]);
        instance.editor->addRegionSequence (song.tracks[1]);
        instance.processor->setNonRealtime (offline);
        instance.processor->prepareToPlay (rate, 512);
        for (auto* region : song.regions)
        {
            auto* mixer = RenderCoreTestAccess::mixer (instance.corvaneEditor()->renderCore(), region);
            EXPECT_TRUE (mixer != nullptr && mixer->waitForRooms (rev::testing::realWorkTimeoutMs)) << "every clip plays through the instance's rooms";
        }
        // The insert's own audio passes where nothing is processed.
        return renderThrough (*instance.processor, instance.head, testTone (length, 150.0, 0.1f, rate), { 512, 100, 333 });
    };
    const auto live = play (false);
    const auto bounced = play (true);
    // What would come out if the tone simply passed: 25 samples late, with its last 25 cut off to
    // fit. The buffer is cleared because the copy leaves the first 25 samples unwritten.
    juce::AudioBuffer<float> passed (2, length);
    passed.clear();
    const int delay = 25;
    for (int c = 0; c < 2; ++c)
        passed.copyFrom (c, delay, testTone (length, 150.0, 0.1f, rate), c, 0, length - delay);
    // The equality below would also hold if both runs just passed the tone, so this has to show
    // that the clips were heard.
    EXPECT_GT (largestDifference (live, passed), 0.05f) << "the processed parts replace the insert's audio in the clips";
    EXPECT_EQ (largestDifference (live, bounced), 0.0f) << "offline equals real time";
}

TEST (ProcessorAra, AnInstanceInTheInsertShapeShowsTheAraEditorItsOwnSceneAndClips)
{
    const ScopedEnvironmentVariable shape ("CORVANE_ARA_HOST_SHAPE", "insert");
    ara::testing::FakeAraHost host (*createARAFactory());
    auto* track = host.addRegionSequence (juce::String ("Lead"), 0);
    auto* source = host.addAudioSource ("src", juce::AudioBuffer<float> (1, 4800), rate, false);
    auto* clip = host.addPlaybackRegion (host.addAudioModification (source, "clip"), track, 0.0, 0.1, 1.0);
    auto* editor = host.createEditorRenderer();
    editor->addPlaybackRegion (clip);
    {
        // The inner scope ends the processor before the host. Inside it the model and the window
        // come later and so go earlier, as both work on the processor; JUCE requires an editor to
        // be deleted before its processor.
        const auto processor = makeProcessorFor (juce::AudioProcessor::wrapperType_VST3);
        ASSERT_TRUE (ara::testing::FakeAraHost::bind (*processor, nullptr, editor, host.createEditorView()));

        ui::AraModel model (std::make_unique<ProcessorAraSide> (*processor));
        // Addresses are compared, here and for the history: the model has to work on the
        // processor's own objects, as edits to a copy would not be heard.
        EXPECT_EQ (model.scene(), processor->scene());
        EXPECT_EQ (model.history(), &processor->history());
        EXPECT_EQ (model.selectedRegion(), clip);
        EXPECT_EQ (model.hostStartSeconds(), 1.0);
        // This test does not set the streams variable, so the model starts in mode 1 even though
        // the instance has the insert shape.
        EXPECT_EQ (model.mode(), 1) << "Live needs the streams mode";

        const std::unique_ptr<juce::AudioProcessorEditor> window (processor->createEditor());
        auto* shown = dynamic_cast<CorvaneEditor*> (window.get());
        ASSERT_NE (shown, nullptr);
        EXPECT_TRUE (shown->model().isAra());
        // The view passed to bind above is what leads to this sizing mode.
        EXPECT_EQ (shown->sizingMode(), CorvaneEditor::SizingMode::araHost) << "an ARA host with an editor view sizes it";
    }
}
} // namespace rev
