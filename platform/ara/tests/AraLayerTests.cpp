/*
 * Drives the ARA layer through a host that lives in memory and checks what reaches the controller,
 * the sample readers, the archive streams, the filters and the editor view. The tests that need a
 * document build a factory first, make a host from it, and then change the graph through that
 * host, whose edits run inside editing cycles. A controller that turns its callbacks into strings
 * gives the ordering tests one flat sequence to compare. Test audio carries its channel and sample
 * index in its values, so a single sample shows where a read landed.
 */
#include "platform/ara/ARAAudioSourceReader.h"
#include "platform/ara/testing/FakeAraHost.h"

#include <gtest/gtest.h>

namespace rev::ara
{
namespace
{
/** A specialisation that writes down every call it gets, in order. */
class RecordingController : public DocumentControllerSpecialisation,
                            public Document::Listener,
                            public AudioSource::Listener,
                            public RegionSequence::Listener,
                            public PlaybackRegion::Listener
{
public:
    explicit RecordingController (HostNotifications* hostNotifications)
        : DocumentControllerSpecialisation (hostNotifications)
    {
        // Joining in the constructor is early enough to catch the initial editing cycle, whose
        // entries the first test expects at the head of the log.
        getDocument().addListener (this);
    }

    void willBeginEditing (Document*) override { calls.add ("willBeginEditing"); }
    void didEndEditing (Document*) override { calls.add ("didEndEditing"); }
    // A document without a name logs as "document ?", so an absent name stays distinct from an
    // empty one.
    void didUpdateDocumentProperties (Document* d) override { calls.add ("document " + d->getProperties().name.value_or ("?")); }
    void willEnableAudioSourceSamplesAccess (AudioSource*, bool on) override { calls.add (juce::String ("willEnable ") + (on ? "1" : "0")); }
    void didEnableAudioSourceSamplesAccess (AudioSource*, bool on) override { calls.add (juce::String ("didEnable ") + (on ? "1" : "0")); }
    void willDestroyAudioSource (AudioSource*) override { calls.add ("willDestroyAudioSource"); }
    void didAddPlaybackRegionToRegionSequence (RegionSequence*, PlaybackRegion*) override { calls.add ("didAddRegionToSequence"); }
    void willRemovePlaybackRegionFromRegionSequence (RegionSequence*, PlaybackRegion*) override { calls.add ("willRemoveRegionFromSequence"); }
    void willDestroyRegionSequence (RegionSequence*) override { calls.add ("willDestroyRegionSequence"); }
    // The region must still hold its old properties here while the new ones come as the argument.
    // A start moved from 1.0 to 2.0 logs "willUpdateRegion 1 -> 2"; an update applied too early
    // would log "2 -> 2".
    void willUpdatePlaybackRegionProperties (PlaybackRegion* r, const PlaybackRegionProperties& p) override
    {
        calls.add ("willUpdateRegion " + juce::String (r->getStartInPlaybackTime()) + " -> " + juce::String (p.startInPlaybackTime));
    }
    // Reads the start back from the region itself, so the entry proves that the new value has been
    // stored by now.
    void didUpdatePlaybackRegionProperties (PlaybackRegion* r) override { calls.add ("didUpdateRegion " + juce::String (r->getStartInPlaybackTime())); }
    void willDestroyPlaybackRegion (PlaybackRegion*) override { calls.add ("willDestroyPlaybackRegion"); }

    juce::StringArray calls;
};

// The generation set here is the one the first test expects to find initialised once a host
// exists.
Factory recordingFactory()
{
    Factory factory;
    factory.initializeARA = &initializeARAWithGeneration;
    factory.uninitializeARA = &uninitializeARA;
    factory.highestSupportedApiGeneration = 4;
    factory.createDocumentControllerSpecialisation = [] (HostNotifications* notifications) -> DocumentControllerSpecialisation*
    { return new RecordingController (notifications); };
    return factory;
}

// Each sample is its channel times 1000 plus its index: channel 1, sample 100 holds 1100. Values
// stay unique up to 1000 samples per channel, and floats hold these whole numbers exactly, so the
// tests can compare without a tolerance.
juce::AudioBuffer<float> ramp (int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, static_cast<float> (c * 1000 + i));
    return buffer;
}

// Fills the whole destination from the given source position. The two flags ask for the left and
// the right channel, which lets a mono source reach both channels of a stereo buffer.
bool readInto (ARAAudioSourceReader& reader, juce::AudioBuffer<float>& dest, std::int64_t start)
{
    return reader.read (&dest, 0, dest.getNumSamples(), start, true, true);
}
} // namespace

TEST (AraLayer, TheFactoryGivesTheDocumentItsPropertiesInsideOneEditingCycle)
{
    const auto factory = recordingFactory();
    testing::FakeAraHost host (factory, { juce::String ("Song") });
    auto& controller = host.controllerAs<RecordingController>();
    // The exact match also proves that the name arrives between the begin and the end of the
    // cycle, and that no second cycle runs.
    EXPECT_EQ (controller.calls.joinIntoString (","), "willBeginEditing,document Song,didEndEditing");
    EXPECT_EQ (initializedApiGeneration(), 4);
}

TEST (AraLayer, EditsReachTheListenersWithTheirWillAndDidPairsInOrder)
{
    const auto factory = recordingFactory();
    testing::FakeAraHost host (factory);
    auto& controller = host.controllerAs<RecordingController>();
    auto* track = host.addRegionSequence (juce::String ("Track"), 0);
    auto* other = host.addRegionSequence (juce::String ("Other"), 1);
    // Sample access starts off so that switching it on later is a real change with its own will
    // and did entries.
    auto* source = host.addAudioSource ("src", ramp (1, 100), 48000.0, false);
    auto* modification = host.addAudioModification (source, "mod");
    // Drops the entries of the setup, so the expected list starts at the first edit under test.
    controller.calls.clear();

    auto* region = host.addPlaybackRegion (modification, track, 0.0, 0.001, 1.0);
    auto properties = region->getProperties();
    properties.startInPlaybackTime = 2.0;
    // Changing the sequence in the same update as the start makes the region leave one sequence
    // and join the other between the will and did entries of that update.
    properties.regionSequence = other;
    host.updateRegion (region, properties);
    host.setSampleAccess (source, true);
    // The source still has a modification and a region, so the host takes the graph down from the
    // leaves: region, modification, source, each in its own cycle.
    host.removeSource (source);
    host.removeSequence (track);

    // The begin and end pair with nothing between them is the modification's removal, for which
    // the controller logs no callback. The last cycle shows no region leaving the track, because
    // the update had already moved the region to the other sequence.
    const juce::StringArray expected{ "willBeginEditing", "didAddRegionToSequence", "didEndEditing",
                                      "willBeginEditing", "willUpdateRegion 1 -> 2", "willRemoveRegionFromSequence", "didAddRegionToSequence", "didUpdateRegion 2", "didEndEditing",
                                      "willEnable 1", "didEnable 1",
                                      "willBeginEditing", "willRemoveRegionFromSequence", "willDestroyPlaybackRegion", "didEndEditing",
                                      "willBeginEditing", "didEndEditing",
                                      "willBeginEditing", "willDestroyAudioSource", "didEndEditing",
                                      "willBeginEditing", "willDestroyRegionSequence", "didEndEditing" };
    EXPECT_EQ (controller.calls.joinIntoString ("\n"), expected.joinIntoString ("\n"));
    EXPECT_TRUE (other->getPlaybackRegions().empty());
}

TEST (AraLayer, ReadsFailWhileSampleAccessIsOffAndRecoverWhenItIsOn)
{
    const auto factory = recordingFactory();
    testing::FakeAraHost host (factory);
    auto* source = host.addAudioSource ("src", ramp (1, 64), 44100.0, false);
    ARAAudioSourceReader reader (*source);
    juce::AudioBuffer<float> dest (2, 16);

    dest.clear();
    // A stray non-zero sample gives the silence check something to detect; on a buffer already
    // clear it would pass even if the failed read touched nothing.
    dest.setSample (0, 3, 1.0f);
    EXPECT_FALSE (readInto (reader, dest, 0));
    EXPECT_EQ (dest.getMagnitude (0, 0, 16), 0.0f) << "a failed read leaves silence";
    host.setSampleAccess (source, true);
    ASSERT_TRUE (readInto (reader, dest, 8));
    // Reading from position 8 puts source sample 8 at index 0 and sample 8 + 15 = 23 at index 15.
    EXPECT_EQ (dest.getSample (0, 0), 8.0f);
    EXPECT_EQ (dest.getSample (1, 15), 23.0f) << "a mono source fills both channels";
    host.failReads (source, true);
    EXPECT_FALSE (readInto (reader, dest, 0));
    host.failReads (source, false);
    EXPECT_TRUE (readInto (reader, dest, 0));
    // Neither refused access nor a failed host read invalidates a reader: the same one works again
    // as soon as the cause is gone.
    EXPECT_TRUE (reader.isValid());
}

TEST (AraLayer, AReaderOfAnEmptySourceReadsNothingAndSucceeds)
{
    const auto factory = recordingFactory();
    testing::FakeAraHost host (factory);
    auto* source = host.addAudioSource ("src", juce::AudioBuffer<float> (2, 0), 48000.0);
    ARAAudioSourceReader reader (*source);
    EXPECT_EQ (reader.lengthInSamples, 0);
    juce::AudioBuffer<float> dest (2, 8);
    dest.clear();
    EXPECT_TRUE (readInto (reader, dest, 0)) << "past the end reads as silence";
    // The reader answers from the length alone, so the host is never asked for samples that do not
    // exist.
    EXPECT_EQ (host.readCount (source), 0);
}

TEST (AraLayer, AReaderIsInvalidOnceItsSourceChangesOrGoesAndMayOutliveIt)
{
    const auto factory = recordingFactory();
    testing::FakeAraHost host (factory);
    auto* source = host.addAudioSource ("src", ramp (2, 64), 48000.0);
    auto before = std::make_shared<ARAAudioSourceReader> (*source);
    // The longer audio makes the old reader invalid for good, and its reads fail even at positions
    // that both versions have.
    host.replaceAudio (source, ramp (2, 128), 48000.0);
    EXPECT_FALSE (before->isValid());
    juce::AudioBuffer<float> dest (2, 8);
    EXPECT_FALSE (readInto (*before, dest, 0));

    auto after = std::make_shared<ARAAudioSourceReader> (*source);
    // Position 100 lies beyond the old 64 samples, so success shows that the new reader took the
    // new length. Channel 1 then starts at 1000 + 100 = 1100.
    EXPECT_TRUE (readInto (*after, dest, 100));
    EXPECT_EQ (dest.getSample (1, 0), 1100.0f);
    // From here the source pointer must not be used; only the reader, which is still held, may be
    // asked.
    host.removeSource (source);
    EXPECT_FALSE (after->isValid());
    EXPECT_FALSE (readInto (*after, dest, 0));
}

TEST (AraLayer, ArchiveStreamsReportFailedHostWritesAndReads)
{
    // With a limit of 4 bytes, "abc" brings the archive to 3 and fits, while "de" would bring it
    // to 5, so that write fails as a whole.
    testing::MemoryArchiveWriter writer (4);
    ARAOutputStream out (writer);
    EXPECT_TRUE (out.write ("abc", 3));
    EXPECT_FALSE (out.write ("de", 2));
    EXPECT_TRUE (out.failed());

    juce::MemoryBlock bytes ("0123456789", 10);
    testing::MemoryArchiveReader reader (bytes, 6);
    ARAInputStream in (reader);
    char buffer[8] = {};
    EXPECT_EQ (in.read (buffer, 4), 4);
    // This read covers bytes 4 to 7 and crosses the failure point at 6. It gives 0, not the two
    // bytes before that point, and the stream remembers the failure.
    EXPECT_EQ (in.read (buffer, 4), 0) << "the host read failed";
    EXPECT_TRUE (in.failed());

    testing::MemoryArchiveReader whole (bytes);
    ARAInputStream all (whole);
    EXPECT_EQ (all.read (buffer, 8), 8);
    // Only 2 of the 10 bytes are left after the first 8. A short count at the end of the archive
    // is no failure, which is why the flag stays down.
    EXPECT_EQ (all.read (buffer, 8), 2) << "a short archive gives what it has";
    EXPECT_FALSE (all.failed());
}

TEST (AraLayer, FiltersListWhatToStoreAndMapArchivedIds)
{
    const auto factory = recordingFactory();
    testing::FakeAraHost host (factory);
    auto* a = host.addAudioSource ("a", ramp (1, 8), 48000.0);
    auto* b = host.addAudioSource ("b", ramp (1, 8), 48000.0);
    auto* ma = host.addAudioModification (a, "ma");

    const auto all = StoreObjectsFilter::everything (host.document());
    EXPECT_EQ (all.getAudioSourcesToStore(), (std::vector<AudioSource*>{ a, b }));
    EXPECT_EQ (all.getAudioModificationsToStore(), (std::vector<AudioModification*>{ ma }));
    EXPECT_TRUE (all.shouldStoreDocumentData());

    // Without maps, an archived ID is looked up as it stands among the document's own objects, and
    // an unknown one gives null.
    const RestoreObjectsFilter identity (host.document());
    EXPECT_EQ (identity.getAudioSourceToRestoreStateWithID ("b"), b);
    EXPECT_EQ (identity.getAudioModificationToRestoreStateWithID ("ma"), ma);
    EXPECT_EQ (identity.getAudioSourceToRestoreStateWithID ("zz"), nullptr);

    // The map leads from the archived ID to the current one. Once it is given, only its entries
    // are restored: "old" finds the source "a", while "b" is refused although the document has it.
    // The empty second map leaves the modification out in the same way.
    const RestoreObjectsFilter mapped (host.document(), false, { { "old", "a" } }, {});
    EXPECT_EQ (mapped.getAudioSourceToRestoreStateWithID ("old"), a);
    EXPECT_EQ (mapped.getAudioSourceToRestoreStateWithID ("b"), nullptr) << "the host left it out";
    EXPECT_EQ (mapped.getAudioModificationToRestoreStateWithID ("ma"), nullptr);
    EXPECT_FALSE (mapped.shouldRestoreDocumentData());
}
} // namespace rev::ara

namespace rev::ara
{
TEST (AraLayer, TheEditorViewAnnouncesEachSelectionAndNeverKeepsARemovedRegion)
{
    struct Watcher : EditorView::Listener
    {
        // Keeps just the region count of each announcement, so the vector's length tells how many
        // announcements came.
        void onNewSelection (const ViewSelection& selection) override { sizes.push_back (selection.playbackRegions.size()); }
        std::vector<size_t> sizes;
    };

    const auto factory = recordingFactory();
    testing::FakeAraHost host (factory);
    auto* track = host.addRegionSequence (juce::String ("Track"), 0);
    auto* source = host.addAudioSource ("src", ramp (1, 100), 48000.0);
    auto* clip = host.addAudioModification (source, "clip");
    auto* first = host.addPlaybackRegion (clip, track, 0.0, 0.001, 0.0);
    auto* second = host.addPlaybackRegion (clip, track, 0.0, 0.001, 1.0);
    auto* view = host.createEditorView();
    EXPECT_EQ (&view->getDocumentController(), &host.controller());

    Watcher watcher;
    view->addListener (&watcher);
    host.select (view, { { first, second }, { track } });
    host.removeRegion (first);
    // Still a single entry: removing a region shrinks the view's selection without announcing a
    // new one.
    EXPECT_EQ (watcher.sizes, std::vector<size_t> ({ 2 }));
    EXPECT_EQ (view->getViewSelection().playbackRegions, std::vector<PlaybackRegion*> ({ second }));
    host.removeRegion (second);
    // The sequence was selected too, so its removal must also take it out of the selection.
    host.removeSequence (track);
    EXPECT_TRUE (view->getViewSelection().playbackRegions.empty());
    EXPECT_TRUE (view->getViewSelection().regionSequences.empty());
    // The watcher is destroyed before the host that owns the view, so it has to leave the listener
    // list first or the view would keep a dangling pointer.
    view->removeListener (&watcher);

    EXPECT_NE (host.controller().getHostPlaybackController(), nullptr);
    // The controller existed before the switch, so the null that follows shows that the host's
    // current answer counts, not an earlier one.
    host.offerPlaybackController (false);
    EXPECT_EQ (host.controller().getHostPlaybackController(), nullptr);
}
} // namespace rev::ara
