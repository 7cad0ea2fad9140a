/*
 * Drives the document controller through a fake ARA host and checks the scenes, options,
 * positions, tail times and notifications that come back. Most tests start from Fixture, which
 * adds a track, a source, a clip and a region by way of the host, then change a scene or source
 * directly and ask the controller for the outcome. Rooms have fixed decays from one shared fake
 * library, so tail lengths can be worked out by hand. Log lines go to a global list while a
 * CapturedLog is alive, so tests that capture must not overlap in one process.
 */
#include "ara/CorvaneDocumentController.h"
#include "ara/CorvaneFactory.h"
#include "ara/tests/CorvaneAudioSourceTestAccess.h"
#include "core/logging/Logger.h"
#include "jobs/tests/StemSourceTestAccess.h"
#include "platform/ara/testing/FakeAraHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace rev
{
// Opens the position slots and the list of retired track scenes, so a test can write a report with
// a time stamp of its choice and count scenes that outlive their track.
struct DocumentControllerTestAccess
{
    // The reporter's numeric value is the index, so the enumerators must stay within the bounds of
    // hostPositions.
    static HostPositionSlot& slot (CorvaneDocumentController& c, PositionReporter reporter) { return c.hostPositions[static_cast<size_t> (reporter)]; }
    static size_t retired (CorvaneDocumentController& c) { return c.retiredTrackScenes.size(); }
};

namespace
{
/** Rooms with known decays; every other room is unknown. */
class FakeRooms : public RoomChoiceLibrary
{
public:
    bool isPackOpen() override { return false; }
    std::optional<float> roomRt60 (const juce::String& room) override
    {
        if (const auto found = decays.find (room); found != decays.end())
            return found->second;
        // No value, rather than zero, marks an unknown decay; the tail test below expects such a
        // room to count as 4 s.
        return std::nullopt;
    }
    // Returns no impulse response and leaves the rate argument unwritten, as these tests work from
    // decay times alone.
    std::shared_ptr<const juce::AudioBuffer<float>> roomIr (const juce::String&, double&) override { return {}; }

    // 2 s keeps a tail under the 20 s cap at ordinary sizes, while 30 s at 400 % size would come
    // to 120 s and so must hit it.
    std::map<juce::String, float> decays{ { "Halls/Long", 2.0f }, { "Halls/Huge", 30.0f } };
};

// The static object outlives the fixtures, so a controller can keep the address it is given
// without owning the library.
FakeRooms& fakeRooms()
{
    static FakeRooms rooms;
    return rooms;
}

ara::Factory testFactory()
{
    // Works on a copy: replacing the creation callback in the shared factory would change what the
    // AraFactory tests get from it.
    auto factory = *createARAFactory();
    factory.createDocumentControllerSpecialisation = [] (ara::HostNotifications* host) -> ara::DocumentControllerSpecialisation*
    { return new CorvaneDocumentController (host, &fakeRooms()); };
    return factory;
}

/** A fake host with one track, one source and a clip of it on the track. */
struct Fixture
{
    // The order matters: the clip needs its source, and the region needs both the clip and the
    // track.
    Fixture()
        : host (factory)
    {
        track = host.addRegionSequence (juce::String ("Track"), 0);
        // 480 samples at 48 kHz last 0.01 s, the same length as the region below. The cast gives
        // null if the controller made another type of source.
        source = dynamic_cast<CorvaneAudioSource*> (host.addAudioSource ("src", juce::AudioBuffer<float> (2, 480), 48000.0));
        clip = dynamic_cast<CorvaneAudioModification*> (host.addAudioModification (source, "clip"));
        // The times are the start within the clip, the duration and the start in the song: the
        // whole clip, placed at 1 s.
        region = host.addPlaybackRegion (clip, track, 0.0, 0.01, 1.0);
    }

    CorvaneDocumentController& controller() { return host.controllerAs<CorvaneDocumentController>(); }

    // Both outputs start at -1, so a controller that wrote nothing would fail the head check and
    // return a tail of -1. The head must be 0 in every case that uses this helper.
    double tail (ara::PlaybackRegion* r)
    {
        double head = -1.0, tailSeconds = -1.0;
        controller().getPlaybackRegionHeadAndTailTime (r, head, tailSeconds);
        EXPECT_EQ (head, 0.0);
        return tailSeconds;
    }

    // Must stay declared before host: members are built in order of declaration, and the host is
    // constructed from this factory.
    ara::Factory factory = testFactory();
    ara::testing::FakeAraHost host;
    ara::RegionSequence* track = nullptr;
    CorvaneAudioSource* source = nullptr;
    CorvaneAudioModification* clip = nullptr;
    ara::PlaybackRegion* region = nullptr;
};

// Empties the room of every other part, so the tail that follows can come from this part alone.
void onlyRoom (Scene& scene, int part, const juce::String& room)
{
    for (int p = 0; p < Scene::kParts; ++p)
        scene.setRoomName (p, p == part ? room : juce::String());
}

/** A processor that records the rooms it is given. */
struct FakeOwner : AraOwner
{
    Scene* scene() override { return nullptr; }
    std::vector<ara::PlaybackRegion*> editorRegions() override { return regions; }
    std::vector<ara::AudioSource*> editorTracks() override { return {}; }
    // Stores one string per call, part first, then room and mix, such as "2 Rooms/Tight Space 6",
    // so a test can compare order and count along with the values.
    void applyRoom (int part, const juce::String& roomId, float mix) override { applied.add (juce::String (part) + " " + roomId + " " + juce::String (mix)); }

    std::vector<ara::PlaybackRegion*> regions;
    juce::StringArray applied;
};

// Global because captureLine is a free function and has no other place to put what it receives.
std::vector<juce::String> captured;
void captureLine (const juce::String& line)
{
    // Cuts off whatever precedes the "D 0x" marker, so expectations need not know it. A line
    // without the marker is stored as an empty string and still counts in captured.size().
    captured.push_back (line.fromFirstOccurrenceOf ("D 0x", true, false).trimEnd());
}

// Captures log lines for as long as it lives. The list is emptied on construction and not on
// destruction, so it starts clean for each test that captures.
struct CapturedLog
{
    CapturedLog()
    {
        captured.clear();
        logSinkHook = &captureLine;
    }
    // Sets the hook to null rather than to its earlier value, so a second capture must not be
    // opened inside a first.
    ~CapturedLog() { logSinkHook = nullptr; }
};
} // namespace

TEST (AraFactory, EveryCallFromAnyThreadGivesTheSameFactoryWithItsIdentifiers)
{
    // Sized before the threads start, so each one writes its own element and the vector never
    // reallocates under them.
    std::vector<const ara::Factory*> seen (8);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while the threads run.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([&seen, i]
                              { seen[i] = createARAFactory(); });
    // Joining first makes the threads' writes visible to the comparisons below.
    for (auto& t : threads)
        t.join();
    for (const auto* f : seen)
        EXPECT_EQ (f, createARAFactory());

    const auto& f = *createARAFactory();
    EXPECT_EQ (f.structSize, 128u);
    EXPECT_EQ (f.lowestSupportedApiGeneration, 3);
    EXPECT_EQ (f.highestSupportedApiGeneration, 4);
    // The identifiers are compared as literal text, so an accidental rename fails here. An ARA
    // host uses the archive ID to recognise the documents a plug-in can restore.
    EXPECT_STREQ (f.factoryId, "com.ostrandworks.corvane.arafactory");
    EXPECT_STREQ (f.plugInName, "Corvane");
    EXPECT_STREQ (f.manufacturerName, "Ostrand Works");
    EXPECT_STREQ (f.version, "1.01");
    EXPECT_STREQ (f.documentArchiveId, "com.ostrandworks.corvane.aradocumentarchive");
    EXPECT_EQ (f.compatibleDocumentArchiveIdCount, 0);
    EXPECT_EQ (f.analyzableContentTypeCount, 0) << "no content analysis offered";
    EXPECT_EQ (f.supportedPlaybackTransformationFlags, 0u) << "no playback transformations offered";
    EXPECT_FALSE (f.supportsStoringAudioFileChunks);
}

TEST (AraFactory, AHostGetsACorvaneDocumentControllerThroughIt)
{
    // Uses the shared factory itself and not testFactory(), so this covers the creation callback
    // that the other tests replace.
    ara::testing::FakeAraHost host (*createARAFactory(), { juce::String ("Song") });
    EXPECT_NE (dynamic_cast<CorvaneDocumentController*> (&host.controller()), nullptr);
    EXPECT_EQ (host.document().getProperties().name, juce::String ("Song"));
    // The factory offers generations 3 to 4, so the host is expected to settle on the upper end.
    EXPECT_EQ (ara::initializedApiGeneration(), 4);
}

TEST (DocumentController, NewSourcesStartEmptyWithRisingSerialsAndDefaultOptions)
{
    Fixture f;
    auto* second = dynamic_cast<CorvaneAudioSource*> (f.host.addAudioSource ("two", juce::AudioBuffer<float> (1, 10), 44100.0));
    ASSERT_NE (second, nullptr);
    // Compared with the fixture's own source and not with a fixed number, so the check holds
    // wherever the count began.
    EXPECT_EQ (second->serial(), f.source->serial() + 1);
    EXPECT_EQ (second->state(), CorvaneAudioSource::State::empty);
    // 63 has the low six bits set, so a new source asks for all six stems.
    EXPECT_EQ (second->options().stems, 63u);
    EXPECT_EQ (second->options().strength, 2);
    EXPECT_EQ (second->result(), nullptr);
}

TEST (DocumentController, AClonedClipStartsWithItsOriginalsSceneAndANewOneWithTheDefaults)
{
    Fixture f;
    // Two different parts are moved away from the defaults; otherwise a clone that ignored its
    // original could still pass.
    f.clip->scene.setParam (1, StemRow::level, -7.0f);
    f.clip->scene.setRoomName (3, "Halls/Long");
    // The third argument names the clip to copy from. The call below omits it and must get the
    // default scene.
    auto* copy = dynamic_cast<CorvaneAudioModification*> (f.host.addAudioModification (f.source, "copy", f.clip));
    auto* fresh = dynamic_cast<CorvaneAudioModification*> (f.host.addAudioModification (f.source, "fresh"));
    EXPECT_TRUE (copy->scene.writeTree().isEquivalentTo (f.clip->scene.writeTree()));
    Scene defaults;
    defaults.resetAll (true);
    EXPECT_TRUE (fresh->scene.writeTree().isEquivalentTo (defaults.writeTree()));
}

TEST (DocumentController, HostPositionsOlderThan499MsOrNeverWrittenAreIgnored)
{
    Fixture f;
    auto& c = f.controller();
    EXPECT_FALSE (c.freshHostPosition().has_value()) << "never written";

    // Read once so that the stamps share one origin. The controller reads its clock later, so a
    // report can only be older than the offset written here, never younger.
    const auto now = juce::Time::getMillisecondCounter();
    DocumentControllerTestAccess::slot (c, PositionReporter::editorRenderer).write (1.0, true, now - 600);
    DocumentControllerTestAccess::slot (c, PositionReporter::playbackRenderer).write (2.0, false, now);
    ASSERT_TRUE (c.freshHostPosition().has_value());
    EXPECT_EQ (c.freshHostPosition()->seconds, 2.0) << "a stale editor report gives way";

    // This call takes no time stamp, so the controller supplies it; the direct slot writes above
    // choose their own. Both slots are fresh after it.
    c.noteHostPosition (PositionReporter::editorRenderer, 3.0, true);
    EXPECT_EQ (c.freshHostPosition()->seconds, 3.0) << "the editor's report comes first";

    // By the time it is read this report is at least 500 ms old, just past the limit, so neither
    // slot may answer.
    DocumentControllerTestAccess::slot (c, PositionReporter::editorRenderer).write (1.0, true, now - 500);
    DocumentControllerTestAccess::slot (c, PositionReporter::playbackRenderer).write (1.0, true, now - 1000);
    EXPECT_FALSE (c.freshHostPosition().has_value());
    // The playing flag is kept apart from the position reports: it reads true here although both
    // reports are stale.
    c.setHostPlaying (true);
    EXPECT_TRUE (c.isHostPlaying());
}

TEST (DocumentController, EachListeningControlSetByTheEditorIsStoredAndCountsOneChange)
{
    Fixture f;
    auto& c = f.controller();
    // Each entry sets one control and reads it back in the same call. The exact comparisons need
    // the decibel value to be returned as it was set.
    const std::vector<std::pair<const char*, std::function<bool()>>> cases{
        { "compare", [&]
          { c.setComparing (true); return c.isComparing(); } },
        { "output level", [&]
          { c.setOutputGainDb (-4.5f); return c.outputGainDb() == -4.5f; } },
        { "original trim", [&]
          { c.setOriginalTrimDb (3.0f); return c.originalTrimDb() == 3.0f; } },
        { "limiter", [&]
          { c.setLimiterOn (false); return !c.isLimiterOn(); } },
    };
    for (const auto& [label, set] : cases)
    {
        // Read afresh for each control, so an extra or missing count is blamed on the right label.
        const auto changes = c.changes();
        EXPECT_TRUE (set()) << label;
        EXPECT_EQ (c.changes(), changes + 1) << label;
    }
}

TEST (DocumentController, TheLimiterMeterKeepsTheLowestGainUntilItIsTaken)
{
    Fixture f;
    auto& c = f.controller();
    // 2.0 is the resting value, above the gains fed in below, so the first of them already lowers
    // the meter.
    EXPECT_FLOAT_EQ (c.takeLimiterGain(), 2.0f) << "nothing limited yet";
    // The running minimum goes 0.8, 0.5, 0.5: the later 0.9 must not raise it.
    for (const float gain : { 0.8f, 0.5f, 0.9f })
        c.lowerLimiterGain (gain);
    EXPECT_FLOAT_EQ (c.takeLimiterGain(), 0.5f);
    EXPECT_FLOAT_EQ (c.takeLimiterGain(), 2.0f) << "a take starts the meter again";
}

TEST (HostPositionSlot, AReaderNeverSeesHalfOfOneReportAndHalfOfAnother)
{
    HostPositionSlot slot;
    std::atomic<bool> done{ false };
    // All three fields come from one counter, so a mixed report shows. Report 7 is 7.0 s, playing,
    // stamp 7; seconds of 7.0 beside a stamp of 8 would be a mix. Counting from 1 leaves stamp 0
    // to mean that nothing was written yet.
    std::thread writer ([&]
                        {
                            for (int i = 1; i < 200000; ++i)
                                slot.write (static_cast<double> (i), (i & 1) != 0, static_cast<std::uint32_t> (i));
                            done = true; });
    // Touched by the reading thread alone, so it needs no atomic.
    int mixed = 0;
    while (!done)
        if (const auto p = slot.read(); p.has_value() && p->stampMs != 0)
            if (p->seconds != static_cast<double> (p->stampMs) || p->playing != ((p->stampMs & 1u) != 0))
                ++mixed;
    writer.join();
    EXPECT_EQ (mixed, 0);
}

TEST (DocumentController, TailTimesFollowTheBoundTrackAndClipRules)
{
    Fixture f;
    auto& c = f.controller();
    auto& scene = f.clip->scene;
    // Rooms are cleared by hand, so the first expectation does not depend on what a new clip's
    // scene holds.
    for (int p = 0; p < Scene::kParts; ++p)
        scene.setRoomName (p, {});
    EXPECT_EQ (f.tail (f.region), 0.0) << "clip mode, no rooms";

    onlyRoom (scene, 2, "Halls/Long");
    // Size, decay time and length multiply, and the decay controls can only lengthen the result.
    // With size and length 100, low decay 150, decay 100 and predelay 20 this is 2.0 * 1.5 + 0.02
    // = 3.02 s; with decay 50 the factor 0.75 is raised to 1.
    const double expected = scene.param (2, StemRow::size) / 100.0 * 2.0 * scene.param (2, StemRow::length) / 100.0
                                * std::max (1.0, std::max (1.0, scene.param (2, StemRow::lowdecay) / 100.0) * scene.param (2, StemRow::decay) / 100.0)
                            + scene.param (2, StemRow::predelay) / 1000.0;
    EXPECT_NEAR (f.tail (f.region), expected, 1e-9);

    onlyRoom (scene, 2, "Nowhere/Unknown");
    // Scales only the room's share from 2 s to 4 s and leaves the predelay alone: a share of 2.0 s
    // with 0.02 s predelay goes from 2.02 to 4.02 s.
    EXPECT_NEAR (f.tail (f.region), expected + (4.0 - 2.0) * (expected - scene.param (2, StemRow::predelay) / 1000.0) / 2.0, 1e-9)
        << "an unknown room counts as 4 s";
    scene.setParam (2, StemRow::mute, 1.0f);
    EXPECT_EQ (f.tail (f.region), 0.0) << "a muted part has no tail";
    // Unmuted again, or the cap check below would read 0.
    scene.setParam (2, StemRow::mute, 0.0f);
    onlyRoom (scene, 2, "Halls/Huge");
    scene.setParam (2, StemRow::size, 400.0f);
    EXPECT_EQ (f.tail (f.region), 20.0) << "capped";

    // The clip still holds its huge room, so an answer of 4.0 instead of 20.0 shows that the
    // clip's scene no longer counts in this mode.
    c.setTrackMode (TrackMode::wholeTracks);
    EXPECT_EQ (f.tail (f.region), 4.0) << "a track without a scene";
    // Asking for the track's scene creates it, which ends the 4 s answer given for a track without
    // one.
    auto* track = c.trackScene (f.track);
    for (int p = 0; p < Scene::kParts; ++p)
        track->scene.setRoomName (p, {});
    // With no rooms a track's tail is still 0.25 s. The same amount is added after the cap, which
    // is why the huge room below gives 20.25 and not 20.
    EXPECT_EQ (f.tail (f.region), 0.25);
    onlyRoom (track->scene, 0, "Halls/Huge");
    track->scene.setParam (0, StemRow::size, 400.0f);
    EXPECT_EQ (f.tail (f.region), 20.25);

    FakeOwner owner;
    c.attachProcessor (&owner);
    c.setSharedTailSeconds (7.5);
    EXPECT_EQ (f.tail (f.region), 7.5) << "a bound processor decides";
    // The owner is a local that is destroyed before the fixture, so the controller must let go of
    // its pointer first.
    c.detachProcessor (&owner);
}

TEST (DocumentController, RestoredTracksNamedAlikeAreMatchedBySharedClipsThenByOrder)
{
    Fixture f;
    auto& c = f.controller();
    Scene stored;
    stored.resetAll (true);
    // Reuses one scene and overwrites its level on each call, so the test relies on writeTree
    // returning a tree that later calls do not alter.
    auto sceneWith = [&] (float level)
    {
        stored.setParam (0, StemRow::level, level);
        return stored.writeTree();
    };
    // The three entries share a name, so the name alone cannot decide. They differ in order (5, 0,
    // 1), in clip IDs and in level, and the level tells which one was taken.
    c.addLegacyTrack ({ "Track", 5, { "other" }, sceneWith (-1.0f) });
    c.addLegacyTrack ({ "Track", 0, { "clip", "elsewhere" }, sceneWith (-2.0f) });
    c.addLegacyTrack ({ "Track", 1, {}, sceneWith (-3.0f) });

    CapturedLog log;
    EXPECT_EQ (c.trackScene (f.track)->scene.param (0, StemRow::level), -2.0f) << "by the shared clip ID";
    // This track has no regions and so no clip to share. Two entries called "Track" remain, and
    // its order 1 picks the one with level -3.
    auto* second = f.host.addRegionSequence (juce::String ("Track"), 1);
    EXPECT_EQ (c.trackScene (second)->scene.param (0, StemRow::level), -3.0f) << "the name is ambiguous, so by order";
    // One line for each of the two matches, in the order the scenes were asked for.
    EXPECT_EQ (captured, (std::vector<juce::String>{ "D 0x0302 1", "D 0x0302 0" }));
    // What is left has the name "Track", order 5 and the clip "other"; neither the name nor the
    // order fits this track, and it has no clips.
    auto* third = f.host.addRegionSequence (juce::String ("Drums"), 9);
    EXPECT_NE (c.trackScene (third)->scene.param (0, StemRow::level), -1.0f) << "nothing matches";
}

TEST (DocumentController, ANewTrackShowingAnotherTracksClipInheritsItsScene)
{
    Fixture f;
    auto& c = f.controller();
    // The level must be set before the second track's scene is asked for, since that scene copies
    // it when it is made.
    c.trackScene (f.track)->scene.setParam (4, StemRow::level, -9.0f);
    auto* other = f.host.addRegionSequence (juce::String ("Other"), 1);
    f.host.addPlaybackRegion (f.clip, other, 0.0, 0.005, 3.0);
    auto* inherited = c.trackScene (other);
    EXPECT_TRUE (inherited->inherited);
    EXPECT_EQ (inherited->scene.param (4, StemRow::level), -9.0f);
    // Even the lookup that creates scenes must return null for a null track instead of making an
    // entry.
    EXPECT_EQ (c.trackScene (nullptr), nullptr);
    EXPECT_EQ (c.trackSceneIfAny (nullptr), nullptr);
}

TEST (DocumentController, ADestroyedTracksSceneStaysAliveForTheRenderers)
{
    Fixture f;
    auto& c = f.controller();
    auto* scene = c.trackScene (f.track);
    // The region goes before the track it lies on. The scene pointer from above is kept on
    // purpose, to use after the track is gone.
    f.host.removeRegion (f.region);
    f.host.removeSequence (f.track);
    // The scene was moved to the retired list instead of being freed, as a renderer may still hold
    // its address.
    EXPECT_EQ (DocumentControllerTestAccess::retired (c), 1u);
    scene->scene.setParam (0, StemRow::level, -4.0f); // still a live object (the sanitizer build checks)
    EXPECT_EQ (scene->scene.param (0, StemRow::level), -4.0f);
}

TEST (DocumentController, CancelKeepsAReadyOrFailedStateButClearsTheQueue)
{
    Fixture f;
    auto& c = f.controller();
    for (const auto state : { CorvaneAudioSource::State::ready, CorvaneAudioSource::State::failed })
    {
        f.source->exchangeState (state);
        // Queue, current stretch and job folder are filled first, so the checks after the cancel
        // prove that they were cleared.
        CorvaneAudioSourceTestAccess::setQueue (*f.source, { { 0, 10 } });
        CorvaneAudioSourceTestAccess::setCurrent (*f.source, { 0, 10 });
        f.source->setJobFolder ("/tmp/x");
        const auto changes = c.changes();
        c.cancelSource (f.source);
        EXPECT_EQ (f.source->state(), state);
        EXPECT_TRUE (f.source->queuedStretches().empty());
        EXPECT_TRUE (f.source->currentStretch().isEmpty());
        EXPECT_TRUE (f.source->jobFolder().isEmpty());
        EXPECT_EQ (c.changes(), changes + 1);
    }
    f.source->exchangeState (CorvaneAudioSource::State::processing);
    c.cancelSource (f.source);
    EXPECT_EQ (f.source->state(), CorvaneAudioSource::State::empty) << "no source.wav";

    f.source->fail (rev::Failure::uncoded ("Broken (error 1)"));
    c.clearFailure (f.source);
    EXPECT_EQ (f.source->state(), CorvaneAudioSource::State::empty);
    EXPECT_TRUE (f.source->error().isEmpty());
    // A null source must be accepted by both calls; there is nothing to compare, only that they
    // return.
    c.clearFailure (nullptr);
    c.cancelSource (nullptr);
}

TEST (DocumentController, ResettingASourceForgetsItsPiecesAndTellsTheHostAboutItsClips)
{
    Fixture f;
    auto& c = f.controller();
    f.source->setPieces ({ { "/tmp/p", nullptr, 0, 0, 10 } });
    AnalysisOptions lowest;
    // Strength 0 differs from the default 2, so the check after the reset shows that the options
    // went back.
    lowest.strength = 0;
    f.source->setOptions (lowest);
    f.source->fail (rev::Failure::uncoded ("x"));
    // Cleared after the set-up, so only what resetSource sends is counted.
    f.host.clearNotifications();
    c.resetSource (f.source);
    EXPECT_TRUE (f.source->pieces().empty());
    EXPECT_EQ (f.source->options().strength, 2);
    EXPECT_TRUE (f.source->error().isEmpty());
    // The mask is replaced by an empty one and not by null.
    ASSERT_NE (f.source->mask(), nullptr);
    EXPECT_TRUE (f.source->mask()->ranges().empty());
    EXPECT_EQ (f.source->result(), nullptr);
    EXPECT_EQ (f.source->state(), CorvaneAudioSource::State::empty);
    ASSERT_EQ (f.host.notifications().size(), 2u);
    // The clip is reported before its region, and the region's scope says that only the samples
    // changed.
    EXPECT_EQ (f.host.notifications()[0].object, f.clip);
    EXPECT_EQ (f.host.notifications()[1].object, f.region);
    EXPECT_EQ (f.host.notifications()[1].scopes, ara::ContentUpdate::samplesOnly);
}

TEST (DocumentController, DefaultOptionsAreKeptAndCountAsAChange)
{
    Fixture f;
    auto& c = f.controller();
    const auto before = c.changes();
    AnalysisOptions options;
    options.single = true;
    options.stem = 3;
    c.setDefaultOptions (options);
    EXPECT_TRUE (isSameRequest (c.defaultOptions(), options));
    EXPECT_EQ (c.changes(), before + 1);

    AnalysisOptions otherStems = options;
    // With single set only stem 3 matters, so the differing stems mask must be ignored.
    otherStems.stems = 1;
    EXPECT_TRUE (isSameRequest (options, otherStems)) << "a single track compares its part only";
    AnalysisOptions mix, mixHigh;
    // 63 | 64 is 127, and its low six bits are again 63, the default.
    mixHigh.stems = 63 | 64;
    EXPECT_TRUE (isSameRequest (mix, mixHigh)) << "only the low six bits count";
    mixHigh.strength = 3;
    EXPECT_FALSE (isSameRequest (mix, mixHigh));
}

TEST (SourceSettled, WithoutAFreshResultOnlyTheChangeIsCountedAndLogged)
{
    Fixture f;
    auto& c = f.controller();
    const auto before = c.changes();
    const auto sceneCount = f.clip->scene.revision();
    f.host.clearNotifications();
    CapturedLog log;
    c.sourceSettled (*f.source, false);
    EXPECT_EQ (c.changes(), before + 1);
    EXPECT_EQ (captured, (std::vector<juce::String>{ "D 0x0307 " + juce::String (f.source->serial()) + " 0" }));
    // Neither the clip's scene nor the host hears of it: without a fresh result no rooms are
    // chosen.
    EXPECT_EQ (f.clip->scene.revision(), sceneCount);
    EXPECT_TRUE (f.host.notifications().empty());
}

TEST (SourceSettled, AFirstResultGivesItsPartsRoomsEverywhereThatPlaysTheSourceOnce)
{
    Fixture f;
    auto& c = f.controller();
    // In this mode the track gets a scene too, so the choice must reach the processor, the track
    // and the clip.
    c.setTrackMode (TrackMode::wholeTracks);
    // A second region of the same clip makes the processor list the source twice; its rooms must
    // still be applied once.
    auto* secondRegion = f.host.addPlaybackRegion (f.clip, f.track, 0.0, 0.005, 5.0);
    auto result = std::make_shared<StemSource>();
    StemSourceTestAccess::contents (*result).present[0] = true;
    StemSourceTestAccess::contents (*result).present[2] = true;
    f.source->publishResult (result);
    // Every part starts with another room, so a replaced room shows in parts 0 and 2, and part 1
    // can prove it was left alone.
    for (int p = 0; p < Scene::kParts; ++p)
        f.clip->scene.setRoomName (p, "Halls/Long");
    // Must return to 0 along with the new room, as checked for both scenes below.
    f.clip->scene.setParam (0, StemRow::origroom, 50.0f);
    FakeOwner owner;
    owner.regions = { secondRegion, f.region };
    c.attachProcessor (&owner);
    f.host.clearNotifications();

    CapturedLog log;
    c.sourceSettled (*f.source, true);

    EXPECT_EQ (owner.applied, (juce::StringArray{ "0 Plates/Vocal Plate 11", "2 Rooms/Tight Space 6" })) << "once per processor";
    for (auto* scene : { &f.clip->scene, &c.trackSceneIfAny (f.track)->scene })
    {
        EXPECT_EQ (scene->roomName (0), "Plates/Vocal Plate");
        EXPECT_EQ (scene->roomName (2), "Rooms/Tight Space");
        EXPECT_EQ (scene->param (2, StemRow::mix), 6.0f);
        EXPECT_EQ (scene->param (0, StemRow::origroom), 0.0f);
    }
    EXPECT_EQ (f.clip->scene.roomName (1), "Halls/Long") << "parts not in the result are left alone";
    EXPECT_EQ (captured.size(), 1u + 2u + 2u + 2u) << "0x0307, then two parts for the processor, the track and the clip";
    EXPECT_TRUE (captured[1].startsWith ("D 0x0308 " + juce::String (f.source->serial()) + " 0 0 ")) << captured[1];
    EXPECT_TRUE (captured[3].startsWith ("D 0x0308 " + juce::String (f.source->serial()) + " 1 0 ")) << captured[3];
    EXPECT_TRUE (captured[6].startsWith ("D 0x0308 " + juce::String (f.source->serial()) + " 2 2 ")) << captured[6];
    EXPECT_EQ (f.host.notifications().size(), 3u) << "the clip and its two regions";

    const auto counter = f.clip->scene.revision();
    c.sourceSettled (*f.source, true);
    EXPECT_EQ (f.clip->scene.revision(), counter) << "a scene that already has the choice is unchanged";
    // Detached while the owner still exists, because it is destroyed before the fixture.
    c.detachProcessor (&owner);
}

TEST (SourceSettled, InClipModeNoTrackSceneIsMade)
{
    Fixture f;
    auto& c = f.controller();
    auto result = std::make_shared<StemSource>();
    StemSourceTestAccess::contents (*result).present[1] = true;
    f.source->publishResult (result);
    c.sourceSettled (*f.source, true);
    // Looks without creating; trackScene would make the very scene whose absence is checked.
    EXPECT_EQ (c.trackSceneIfAny (f.track), nullptr);
}

TEST (SourceSettled, RoomTokensHashTheIdAndMarkImportedFiles)
{
    EXPECT_EQ (roomToken (""), 0u);
    // An ID that starts with "file:" gives the mark 1 instead of a hash, so the token shows
    // nothing of the path.
    EXPECT_EQ (roomToken ("file:/x.wav"), 1u);
    EXPECT_EQ (roomToken ("a"), 0xe40c292cu) << "FNV-1a of \"a\"";
}
} // namespace rev
