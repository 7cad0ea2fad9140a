/*
 * Drives the ARA model against a fake host and checks what it shows, edits and asks of the host. A
 * test builds a Song, binds it to one of three shapes, adds sources and clips and opens the model
 * on them. bind() has to come before the clips that should belong to the processor, because
 * addClip() only joins them to a renderer that exists by then. open() hands the fake side over to
 * the model, so it is called once per Song; song.side still points to the side afterwards and lets
 * a test set positions and read recorded calls.
 */
#include "ui/shell/ara/AraModel.h"

#include "ara/CorvaneDocumentController.h"
#include "ara/CorvaneFactory.h"
#include "ara/CorvaneModel.h"
#include "ara/CorvaneRenderers.h"
#include "core/scene/Scene.h"
#include "core/scene/UndoHistory.h"
#include "core/words/PartControls.h"
#include "jobs/tests/StemSourceTestAccess.h"
#include "platform/ara/testing/FakeAraHost.h"
#include "testing/TestSupport.h"
#include "ui/shell/testing/FakeModel.h"

#include <gtest/gtest.h>

namespace rev::ui
{
namespace
{
using Request = ara::testing::FakeAraHost::PlaybackRequest;

/** Rooms whose decays nobody asks for: the controller needs a library, not the process's. */
class NoRooms : public RoomChoiceLibrary
{
public:
    bool isPackOpen() override { return false; }
    std::optional<float> roomRt60 (const juce::String&) override { return std::nullopt; }
    std::shared_ptr<const juce::AudioBuffer<float>> roomIr (const juce::String&, double&) override { return {}; }
};

ara::Factory testFactory()
{
    // Static, because the controllers made by the callback below are given its address, which has
    // to outlive this call; the lambda can also name it without a capture.
    static NoRooms rooms;
    // A copy, so that replacing the callback does not change the factory that createARAFactory()
    // gives out.
    auto factory = *createARAFactory();
    factory.createDocumentControllerSpecialisation = [] (ara::HostNotifications* host) -> ara::DocumentControllerSpecialisation*
    { return new CorvaneDocumentController (host, &rooms); };
    return factory;
}

/** The processor as the ARA model reaches it; each test sets the roles it plays. */
struct FakeSide : AraProcessorSide
{
    Model& processorModel() override { return model; }
    Scene& scene() override { return ownScene; }
    UndoHistory& history() override { return ownHistory; }
    ara::EditorView* editorView() override { return view; }
    ara::PlaybackRenderer* playbackRenderer() override { return playback; }
    ara::EditorRenderer* editorRenderer() override { return editor; }
    CorvaneDocumentController* insertController() override { return insert; }
    std::vector<ara::PlaybackRegion*> editorRegions() override
    {
        auto* ours = dynamic_cast<CorvaneEditorRenderer*> (editor);
        return ours != nullptr ? ours->regions() : std::vector<ara::PlaybackRegion*>();
    }
    HostPosition hostPosition() override { return position; }
    bool allowsLive() override { return live; }

    FakeModel model; // the processor's own model: it records what the ARA model hands on
    Scene ownScene;
    UndoHistory ownHistory;
    ara::EditorView* view = nullptr;
    ara::PlaybackRenderer* playback = nullptr;
    ara::EditorRenderer* editor = nullptr;
    CorvaneDocumentController* insert = nullptr;
    HostPosition position;
    bool live = true;
};

enum class Shape
{
    clip,       // the processor's playback renderer plays the clips; the host renders no tracks
    insert,     // the processor sits on the track with its editor renderer
    wholeTracks // the host plays whole tracks through the renderers
};

/** A host document with one track ("Lead Vox" unless told), and a processor bound in a shape. */
struct Song
{
    explicit Song (std::optional<juce::String> trackName = juce::String ("Lead Vox"))
        : track (host.addRegionSequence (std::move (trackName), 0))
    {
    }

    CorvaneDocumentController& controller() { return host.controllerAs<CorvaneDocumentController>(); }

    CorvaneAudioSource* addSource (const juce::String& id, double rate = 48000.0, bool access = true, double seconds = 10.0)
    {
        // The defaults of 48000 Hz and 10 seconds make 480000 samples, which is the duration of
        // 10.0 that the clip shape is later expected to report.
        auto* source = host.addAudioSource (id, juce::AudioBuffer<float> (1, static_cast<int> (rate * seconds)), rate, access, id);
        return dynamic_cast<CorvaneAudioSource*> (source);
    }

    /** A clip of the source: its own modification, placed on the track. */
    ara::PlaybackRegion* addClip (CorvaneAudioSource* source, double offset, double duration, double start)
    {
        // The counter keeps the persistent IDs apart when clips share a source: two clips of
        // "first" get first1 and first2.
        auto* modification = host.addAudioModification (source, source->getPersistentID() + juce::String (++clipCount));
        auto* clip = host.addPlaybackRegion (modification, track, offset, duration, start);
        if (renderer != nullptr)
            renderer->addPlaybackRegion (clip);
        return clip;
    }

    /** The processor's roles for the shape; clips added afterwards join its renderer. */
    void bind (Shape shape)
    {
        // The insert has an editor renderer and the controller; the other two shapes both have a
        // playback renderer and differ only in the controller's track mode.
        if (shape == Shape::insert)
        {
            side->editor = host.createEditorRenderer();
            side->insert = &controller();
            renderer = side->editor;
        }
        else
        {
            side->playback = host.createPlaybackRenderer();
            renderer = side->playback;
            controller().setTrackMode (shape == Shape::wholeTracks ? TrackMode::wholeTracks : TrackMode::clips);
        }
    }

    AraModel& open()
    {
        // The model takes the side over, so a second call would hand it a null side.
        model = std::make_unique<AraModel> (std::move (ownedSide));
        return *model;
    }

    /** The host position the processor reported just now. */
    void hostAt (double seconds, bool playing)
    {
        // The stamp is the current time, so the position counts as fresh and outranks the
        // controller's for the next 500 ms.
        side->position = { seconds, playing, juce::Time::getMillisecondCounter() };
    }

    // The order of these members matters. The host is built from the factory and the track is made
    // by the host, so both must stand above what uses them. The model is last, so it is destroyed
    // first, while the host and its regions still exist.
    ara::Factory factory = testFactory();
    ara::testing::FakeAraHost host{ factory };
    ara::RegionSequence* track = nullptr;
    ara::RendererRegions* renderer = nullptr;
    int clipCount = 0;
    std::unique_ptr<FakeSide> ownedSide = std::make_unique<FakeSide>();
    FakeSide* side = ownedSide.get();
    std::unique_ptr<AraModel> model;
};

/** A result of the given rate and length, as a processed source would publish it. */
std::shared_ptr<const StemSource> resultOf (double rate, std::int64_t length)
{
    // Only the rate and the length are set and no audio is filled in, so it serves for times and
    // states but not for sound.
    auto result = std::make_shared<StemSource>();
    StemSourceTestAccess::contents (*result).sampleRate = rate;
    StemSourceTestAccess::contents (*result).length = length;
    return result;
}

/** The source has read its audio: ready, with its original as the result. */
void makeReady (CorvaneAudioSource& source)
{
    // The result is published before the state changes, so the source is not ready without one.
    source.publishResult (resultOf (source.getSampleRate(), source.getSampleCount()));
    source.exchangeState (CorvaneAudioSource::State::ready);
}

/** One change of a part's control as a dial makes it: a gesture around the value. */
void turn (Model& model, int stem, int param, float value)
{
    model.beginParamGesture (stem, param);
    model.setParam (stem, param, value);
    model.endParamGesture (stem, param);
}

juce::String dot()
{
    return juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  "));
}
} // namespace

// The two clips cover host time 4..6 and 7..8. On a track this gives a start of 4 and a duration
// of 4, gap included; the clip shape shows the whole source, so it starts at 0 and lasts 10. The
// scene and history are compared by address, so an equal copy would fail.
TEST (AraModel, EditsTheSceneOfTheClipTheInsertOrTheHostTrackByShape)
{
    struct Case
    {
        const char* name;
        Shape shape;
        const char* title;
    };
    const Case cases[] = {
        { "clip", Shape::clip, "Clip on Lead Vox" },
        { "insert", Shape::insert, "Lead Vox  \xc2\xb7  2 clips" },
        { "whole tracks", Shape::wholeTracks, "Lead Vox  \xc2\xb7  2 clips" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Song song;
        song.bind (c.shape);
        auto* source = song.addSource ("first");
        makeReady (*source);
        auto* first = song.addClip (source, 0.0, 2.0, 4.0);
        song.addClip (source, 3.0, 1.0, 7.0);
        auto& model = song.open();

        auto* clip = dynamic_cast<CorvaneAudioModification*> (&first->getAudioModification());
        Scene* expectedScene = nullptr;
        UndoHistory* expectedHistory = nullptr;
        switch (c.shape)
        {
            case Shape::clip:
                expectedScene = &clip->scene;
                expectedHistory = &clip->history;
                break;
            case Shape::insert:
                expectedScene = &song.side->ownScene;
                expectedHistory = &song.side->ownHistory;
                break;
            case Shape::wholeTracks:
                expectedScene = &song.controller().trackScene (song.track)->scene;
                expectedHistory = &song.controller().trackScene (song.track)->history;
                break;
        }
        EXPECT_EQ (model.selectedRegion(), first);
        EXPECT_EQ (model.scene(), expectedScene);
        EXPECT_EQ (model.history(), expectedHistory);
        EXPECT_EQ (model.title(), juce::String (juce::CharPointer_UTF8 (c.title)));
        EXPECT_EQ (model.hostStartSeconds(), c.shape == Shape::clip ? 0.0 : 4.0);
        EXPECT_EQ (model.durationSeconds(), c.shape == Shape::clip ? 10.0 : 4.0);
    }
}

// The parameter goes through the processor's model as a whole gesture, while the room shows up in
// the scene and is followed by markStateChanged. StemRow::size appears as 6 in the recorded texts.
TEST (AraModel, InTheInsertItSetsTheProcessorsParametersThroughItsOwnModelAndTellsTheHost)
{
    Song song;
    song.bind (Shape::insert);
    song.addClip (song.addSource ("a"), 0.0, 1.0, 0.0);
    auto& model = song.open();

    turn (model, 1, StemRow::size, 120.0f);
    model.setRoom (1, "Halls/Studio Hall");
    const std::vector<juce::String> expected{ "beginParamGesture 1 6", "setParam 1 6 120", "endParamGesture 1 6", "markStateChanged" };
    EXPECT_EQ (song.side->model.calls, expected) << song.side->model.callsText();
    EXPECT_EQ (song.side->ownScene.roomName (1), "Halls/Studio Hall");
}

// With the first clip gone, the default is the one that remains. The revision has to change along
// with the selection, so that the switch can be noticed.
TEST (AraModel, ARegionDeletedWhileSelectedGivesWayToTheDefaultAtTheNextTick)
{
    Song song;
    song.bind (Shape::clip);
    auto* source = song.addSource ("a");
    auto* first = song.addClip (source, 0.0, 1.0, 0.0);
    auto* second = song.addClip (source, 1.0, 1.0, 1.0);
    auto& model = song.open();
    ASSERT_EQ (model.selectedRegion(), first);
    const auto before = model.revision();

    song.host.removeRegion (first);
    model.tick();

    EXPECT_EQ (model.selectedRegion(), second);
    EXPECT_NE (model.revision(), before);
    EXPECT_EQ (model.scene(), &dynamic_cast<CorvaneAudioModification&> (second->getAudioModification()).scene);
}

// Without a host selection the clip earliest in time is shown, not the one added first: earlier
// starts at 2, own at 5. The clip elsewhere starts at 0 but is not in the processor's renderer, so
// it is passed over.
TEST (AraModel, FollowsTheHostsSelectionAndInTheInsertOnlyAmongItsOwnClips)
{
    Song song;
    song.bind (Shape::insert);
    auto* source = song.addSource ("a");
    auto* own = song.addClip (source, 0.0, 1.0, 5.0);
    auto* earlier = song.addClip (source, 0.0, 1.0, 2.0);
    // From here on addClip() places clips on the track without giving them to the processor.
    song.renderer = nullptr;
    auto* elsewhere = song.addClip (source, 0.0, 1.0, 0.0);
    song.side->view = song.host.createEditorView();
    auto& model = song.open();
    EXPECT_EQ (model.selectedRegion(), earlier);

    // elsewhere comes first in this selection and is skipped for own. The second selection holds
    // no clip of the processor, so the model keeps the one it had.
    song.host.select (song.side->view, { { elsewhere, own }, {} });
    EXPECT_EQ (model.selectedRegion(), own);
    song.host.select (song.side->view, { { elsewhere }, {} });
    EXPECT_EQ (model.selectedRegion(), own);
}

// The source has access and is still empty in both runs, so only the playing flag decides whether
// the tick starts the read.
TEST (AraModel, StartsReadingTheClipsAudioOnATickOnlyWhileTheHostIsStopped)
{
    for (const bool playing : { false, true })
    {
        SCOPED_TRACE (playing ? "playing" : "stopped");
        Song song;
        song.bind (Shape::clip);
        auto* source = song.addSource ("a");
        song.addClip (source, 0.0, 1.0, 0.0);
        auto& model = song.open();
        song.hostAt (3.0, playing);

        model.tick();
        EXPECT_EQ (source->state(), playing ? CorvaneAudioSource::State::empty : CorvaneAudioSource::State::reading);
    }
}

// Edits come before the first two ticks in addition to the one up front, and together they make
// one notification. It falls on tick 4, and ticks 5 and 6 add none.
TEST (AraModel, ABurstOfEditsReportsTheClipsContentChangedOnceOnTheFourthTick)
{
    Song song;
    song.bind (Shape::clip);
    auto* source = song.addSource ("a", 48000.0, false);
    auto* clip = song.addClip (source, 0.0, 1.0, 0.0);
    auto& model = song.open();
    // Drops what the host was told while the song was set up, so the counts below start from 0.
    song.host.clearNotifications();

    turn (model, 0, StemRow::size, 120.0f);
    for (int tick = 1; tick <= 6; ++tick)
    {
        if (tick < 3)
            turn (model, 0, StemRow::decay, 100.0f + static_cast<float> (tick));
        model.tick();
        SCOPED_TRACE (tick);
        EXPECT_EQ (song.host.notifications().size(), tick < 4 ? 0u : 1u);
    }
    ASSERT_EQ (song.host.notifications().size(), 1u);
    EXPECT_EQ (song.host.notifications().front().object, clip);
    EXPECT_EQ (song.host.notifications().front().scopes, ara::ContentUpdate::samplesOnly);
}

// The rates differ by 3900 Hz, far over the 0.5 Hz that trackPreview() allows, so only the first
// clip enters the preview. The title counts clips and not results, so it stays at 2.
TEST (AraModel, TheTrackPreviewLeavesOutAClipOfAnotherRateButTheTitleCountsIt)
{
    Song song;
    song.bind (Shape::insert);
    auto* first = song.addSource ("first", 48000.0);
    auto* other = song.addSource ("other", 44100.0);
    makeReady (*first);
    makeReady (*other);
    song.addClip (first, 0.0, 1.0, 0.0);
    song.addClip (other, 0.0, 1.0, 2.0);
    auto& model = song.open();

    model.tick();
    // The preview is not there as soon as the tick returns, so the test has to pump until it
    // arrives.
    ASSERT_TRUE (testing::pumpUntil ([&]
                                     { return model.sourceState().result != nullptr; }));
    const auto preview = model.sourceState().result;
    ASSERT_EQ (preview->trackClips().size(), 1u);
    EXPECT_EQ (preview->trackClips().front().source, first->result());
    EXPECT_EQ (preview->sampleRate(), 48000.0);
    EXPECT_EQ (model.title(), "Lead Vox" + dot() + "2 clips");
}

// Two ticks on the same clips leave the generation alone. A move by 0.0001 s, about 5 samples at
// 48000 Hz, is enough to raise it by one, because clipSignature() writes the times in full.
TEST (AraModel, TheSameLayoutKeepsThePreviewJobAndMovingAClipStartsAnother)
{
    Song song;
    song.bind (Shape::insert);
    auto* source = song.addSource ("a");
    auto* clip = song.addClip (source, 0.0, 1.0, 2.0);
    auto& model = song.open();

    model.tick();
    const auto first = model.trackGeneration();
    model.tick();
    EXPECT_EQ (model.trackGeneration(), first);

    auto properties = clip->getProperties();
    properties.startInPlaybackTime += 0.0001;
    song.host.updateRegion (clip, properties);
    model.tick();
    EXPECT_EQ (model.trackGeneration(), first + 1);
}

TEST (AraModel, AClipLayoutNamesTheSourceOfEachClip)
{
    // A region made again at the same address on another source, with the same times, must not
    // keep the old preview.
    Song song;
    auto* first = song.addSource ("first");
    auto* second = song.addSource ("second");
    auto* clip = song.addClip (first, 0.0, 1.0, 0.0);
    // The revisions and states must be equal and the region and times are copied, which leaves the
    // source's serial as the only part of the signature that can differ.
    ASSERT_EQ (first->revision(), second->revision());
    ASSERT_EQ (first->state(), second->state());

    const TrackClip before{ clip, first, 0.0, 1.0, 0.0 };
    auto after = before;
    after.source = second;
    EXPECT_NE (clipSignature ({ before }), clipSignature ({ after }));
    EXPECT_EQ (clipSignature ({ before }), clipSignature ({ before }));
}

// An empty range asks for the whole track, so the first and third case end in processTrack() and
// the second in processTrackRange(). The clip lies at host time 1..3, which is 0..2 on the track,
// so a selection of 5..6 misses it.
TEST (AraModel, ProcessingARangeOfTheTrackSaysWhyNothingStarted)
{
    struct Case
    {
        const char* name;
        bool withClip;
        bool processed;
        Model::Range range;
        const char* message;
    };
    const Case cases[] = {
        { "no clip", false, false, {}, "Add a clip to this track to process it." },
        { "no clip under the selection", true, false, { 5.0, 6.0 }, "Select part of a clip on this track to process it." },
        { "all processed", true, true, {}, "Everything on this track is processed already. Select part of the waveform to process it again." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Song song;
        song.bind (Shape::insert);
        auto* source = song.addSource ("a");
        if (c.processed)
        {
            makeReady (*source);
            source->setOptions ({ true, 0, 63, 2 });
            source->setPieces ({ { {}, nullptr, 0, 0, source->getSampleCount() } });
        }
        if (c.withClip)
            song.addClip (source, 0.0, 2.0, 1.0);
        auto& model = song.open();
        EXPECT_EQ (model.processRange (c.range), c.message);
    }
}

// No tick is needed between the two checks, because playheadSeconds() updates the clips itself.
// The clip at 2 sets the track's start, so host time 12 becomes 10.
TEST (AraModel, ThePlayheadIsUnknownOnATrackWithoutClips)
{
    Song song;
    song.bind (Shape::insert);
    auto& model = song.open();
    song.hostAt (12.0, true);
    EXPECT_EQ (model.playheadSeconds(), -1.0);

    song.addClip (song.addSource ("a"), 0.0, 1.0, 2.0);
    EXPECT_EQ (model.playheadSeconds(), 10.0);
}

// The track starts at 2, so 1.5 on it is 3.5 for the host, while -5 would be -3 and is raised to
// 0.
TEST (AraModel, SeekAsksTheHostToStopMoveAndStartWhilePlayingAndNeverBeforeZero)
{
    struct Case
    {
        const char* name;
        bool playing;
        double seconds;
        std::vector<Request> expected;
    };
    const std::vector<Case> cases = {
        { "stopped", false, 1.5, { { Request::Kind::position, 3.5 } } },
        { "playing", true, 1.5, { { Request::Kind::stop }, { Request::Kind::position, 3.5 }, { Request::Kind::start } } },
        { "before zero", true, -5.0, { { Request::Kind::stop }, { Request::Kind::position, 0.0 }, { Request::Kind::start } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Song song;
        song.bind (Shape::insert);
        song.addClip (song.addSource ("a"), 0.0, 1.0, 2.0);
        auto& model = song.open();
        song.hostAt (0.0, c.playing);
        ASSERT_TRUE (model.canSeek());

        model.seek (c.seconds);
        const auto& sent = song.host.playbackRequests();
        ASSERT_EQ (sent.size(), c.expected.size());
        for (size_t i = 0; i < sent.size(); ++i)
        {
            EXPECT_EQ (sent[i].kind, c.expected[i].kind);
            EXPECT_EQ (sent[i].seconds, c.expected[i].seconds);
        }
    }
}

// The sources are distinct, so the count of settled ones follows the clips: with the first left
// empty, 2 of 3 are read. Without a track name the text starts at the count, with no separator in
// front.
TEST (AraModel, TheTrackTitleCountsItsClipsAndNamesTheTrackAndWhatIsStillRead)
{
    struct Case
    {
        const char* name;
        std::optional<juce::String> trackName;
        int clips;
        bool oneUnread;
        juce::String title;
    };
    const std::vector<Case> cases = {
        { "one clip", juce::String ("Lead Vox"), 1, false, "Lead Vox" + dot() + "1 clip" },
        { "no track name", std::nullopt, 3, false, "3 clips" },
        { "one unread", juce::String ("Lead Vox"), 3, true, "Lead Vox" + dot() + "3 clips" + dot() + "Reading the track's audio, 2 of 3 clips" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Song song (c.trackName);
        song.bind (Shape::insert);
        for (int i = 0; i < c.clips; ++i)
        {
            auto* source = song.addSource ("s" + juce::String (i));
            // The skipped source stays empty but has access, so the title tells the progress and
            // does not ask to press play.
            if (!(c.oneUnread && i == 0))
                makeReady (*source);
            song.addClip (source, 0.0, 1.0, static_cast<double> (i));
        }
        EXPECT_EQ (song.open().title(), c.title);
    }
}

// sourceState() is asked with no tick in between, so no read has been started and the state is
// empty in each case. The status alone tells whether the user has to act.
TEST (AraModel, AClipsStateSaysWhatTheHostMustDoFirst)
{
    struct Case
    {
        const char* name;
        bool withClip;
        bool access;
        SourceState::State state;
        const char* status;
    };
    const Case cases[] = {
        { "nothing selected", false, true, SourceState::State::empty, "Select a clip in your DAW" },
        { "not shared", true, false, SourceState::State::empty, "Press play once so your DAW shares this clip's audio" },
        { "shared", true, true, SourceState::State::empty, "Reading the clip's audio" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Song song;
        song.bind (Shape::clip);
        auto* source = song.addSource ("a", 48000.0, c.access);
        if (c.withClip)
            song.addClip (source, 0.0, 1.0, 0.0);
        const auto shown = song.open().sourceState();
        EXPECT_EQ (shown.state, c.state);
        EXPECT_EQ (shown.status, c.status);
    }
}

// The two shapes take different paths: clipSourceState() maps the source's state, while
// trackSourceState() needs a failed source with an error text. Both must hand on the same failure,
// code included.
TEST (AraModel, AFailedSourceShowsItsFailureWithItsCodeOnTheClipAndTheTrack)
{
    const Failure withdrawn (ErrorCode::hostAudioWithdrawn, "The DAW stopped sharing this audio while Corvane was reading it.");
    for (const auto shape : { Shape::clip, Shape::wholeTracks })
    {
        SCOPED_TRACE (shape == Shape::clip ? "clip" : "track");
        Song song;
        song.bind (shape);
        auto* source = song.addSource ("a");
        song.addClip (source, 0.0, 1.0, 0.0);
        source->fail (withdrawn);
        const auto shown = song.open().sourceState();
        EXPECT_EQ (shown.state, SourceState::State::failed);
        EXPECT_EQ (shown.failure, withdrawn);
        EXPECT_EQ (shown.error, withdrawn.text());
    }
}

// Mode 0 is taken up only in the insert; the clip shape stays in mode 1. There the part goes into
// the analysis options, so the processor's model records no call at all.
TEST (AraModel, LiveIsTheProcessorsOwnAndOnlyInTheInsert)
{
    for (const auto shape : { Shape::insert, Shape::clip })
    {
        SCOPED_TRACE (shape == Shape::insert ? "insert" : "clip");
        Song song;
        song.bind (shape);
        song.side->model.values.mode = 0;
        song.side->model.values.liveAvailable = true;
        auto& model = song.open();

        model.setMode (0);
        // 9 is over the top of 5 and is limited before it is handed on, hence the "setPartKind 5"
        // below.
        model.setPartKind (9);
        EXPECT_EQ (model.mode(), shape == Shape::insert ? 0 : 1);
        EXPECT_EQ (model.liveAvailable(), shape == Shape::insert);
        const auto expected = shape == Shape::insert ? std::vector<juce::String>{ "setMode 0", "setPartKind 5" } : std::vector<juce::String>();
        EXPECT_EQ (song.side->model.calls, expected) << song.side->model.callsText();
    }
}
} // namespace rev::ui
