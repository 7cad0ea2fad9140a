/*
 * Stores and restores documents through the fake host and checks both the bytes and what the
 * controller, sources, clips and tracks hold afterwards. An archive is a 16-byte header, eight
 * bytes of magic and eight of body length, followed by a binary juce::ValueTree with the root
 * CRVN. Some tests carry a stored archive from one Document to another built with the same ids;
 * others make their own with archiveOf to reach old, damaged or odd input. Copies and pieces must
 * be on disk before a restore that is to find them.
 */
#include "ara/CorvaneDocumentController.h"
#include "ara/CorvaneFactory.h"
#include "ara/detail/BinaryTreeCheck.h"
#include "ara/tests/SessionTestSupport.h"
#include "platform/ara/testing/FakeAraHost.h"

#include <gtest/gtest.h>

namespace rev::testing
{
namespace
{
using State = CorvaneAudioSource::State;
constexpr double rate = 48000.0;

/** A document of two sources, three clips on two tracks, as a host would rebuild it on load. */
struct Document
{
    Document()
        : host (*createARAFactory())
    {
        trackA = host.addRegionSequence (juce::String ("Vocals"), 0);
        trackB = host.addRegionSequence (juce::String ("Drums"), 1);
        a = dynamic_cast<CorvaneAudioSource*> (host.addAudioSource ("srcA", juce::AudioBuffer<float> (2, 9600), rate, false));
        b = dynamic_cast<CorvaneAudioSource*> (host.addAudioSource ("srcB", juce::AudioBuffer<float> (1, 4800), rate, false));
        clipA = dynamic_cast<CorvaneAudioModification*> (host.addAudioModification (a, "clipA"));
        clipA2 = dynamic_cast<CorvaneAudioModification*> (host.addAudioModification (a, "clipA2"));
        clipB = dynamic_cast<CorvaneAudioModification*> (host.addAudioModification (b, "clipB"));
        host.addPlaybackRegion (clipA, trackA, 0.0, 0.1, 0.0);
        host.addPlaybackRegion (clipA2, trackA, 0.0, 0.1, 1.0);
        host.addPlaybackRegion (clipB, trackB, 0.0, 0.1, 0.0);
    }

    CorvaneDocumentController& controller() { return host.controllerAs<CorvaneDocumentController>(); }

    ara::testing::FakeAraHost host;
    ara::RegionSequence* trackA = nullptr;
    ara::RegionSequence* trackB = nullptr;
    CorvaneAudioSource* a = nullptr;
    CorvaneAudioSource* b = nullptr;
    CorvaneAudioModification* clipA = nullptr;
    CorvaneAudioModification* clipA2 = nullptr;
    CorvaneAudioModification* clipB = nullptr;
};

// Builds an archive by hand. A negative declaredLength writes the body's true length; zero or more
// is written as given, so that a header can claim what the body does not hold. padTo counts the
// whole archive, header included, and is reached with zero bytes after the tree.
juce::MemoryBlock archiveOf (const juce::ValueTree& tree, std::int64_t declaredLength = -1, size_t padTo = 0)
{
    juce::MemoryOutputStream body;
    tree.writeToStream (body);
    juce::MemoryOutputStream out;
    // JUCE writes integers with the lowest byte first, so 0x4352564E comes out as 4E 56 52 43 and
    // four zeros, which reads NVRC.
    out.writeInt64 (0x4352564E);
    out.writeInt64 (declaredLength >= 0 ? declaredLength : static_cast<juce::int64> (body.getDataSize()));
    out.write (body.getData(), body.getDataSize());
    while (out.getDataSize() < padTo)
        out.writeByte (0);
    return out.getMemoryBlock();
}

class DocumentArchiveTest : public SessionTest
{
protected:
    /** A source with its copy and two processed pieces in the cache folder. */
    void giveProcessedAudio (CorvaneAudioSource& source)
    {
        source.setFolder (cache().getChildFile ("Take " + source.getPersistentID()));
        source.folder().createDirectory();
        // Without this copy the source would come back empty, whatever pieces it lists.
        writeToneWav (source.sourceWav(), rate, static_cast<int> (source.getSampleCount()));
        std::vector<CorvaneAudioSource::Piece> pieces;
        for (int i = 0; i < 2; ++i)
        {
            const auto folder = writeProcessedFolder (cache().getChildFile (source.getPersistentID() + "-piece" + juce::String (i)), rate, 2400);
            // Piece 0 covers samples 0 to 2000 and piece 1 samples 2400 to 4400, so a gap of 400
            // lies between them.
            pieces.push_back ({ folder.getFullPathName(), StemSource::open (folder).value(), i * 2400, i * 2400, i * 2400 + 2000 });
        }
        source.setPieces (std::move (pieces));
        AnalysisOptions options;
        options.strength = 3;
        source.setOptions (options);
    }
};
} // namespace

TEST_F (DocumentArchiveTest, ADocumentComesBackWholeAndStoresAgainByteForByte)
{
    // Only these bytes pass from the first document to the second; the first is gone before the
    // second is built.
    juce::MemoryBlock first;
    {
        Document doc;
        auto& c = doc.controller();
        c.setTrackMode (TrackMode::wholeTracks);
        c.setMode (0);
        AnalysisOptions options;
        options.single = true;
        options.stem = 2;
        c.setDefaultOptions (options);
        giveProcessedAudio (*doc.a);
        doc.clipA->scene.setParam (1, StemRow::level, -5.0f);
        c.trackScene (doc.trackA)->scene.setParam (0, StemRow::level, -8.0f);
        // No track in the document has this name, so the entry has to survive the restore
        // unclaimed for the bytes to match.
        c.addLegacyTrack ({ "Gone", 7, { "nothing" }, {} });
        const auto stored = doc.host.store();
        ASSERT_TRUE (stored.has_value());
        first = *stored;
        EXPECT_EQ (std::memcmp (first.getData(), "NVRC\0\0\0\0", 8), 0);
    }
    Document doc;
    auto& c = doc.controller();
    // Clip mode stores no unclaimed track, so this document needs the same mode as the first, or
    // the entry for Gone would be missing from its store.
    c.setTrackMode (TrackMode::wholeTracks);
    ASSERT_TRUE (doc.host.restore (first));
    EXPECT_EQ (c.mode(), 0);
    EXPECT_TRUE (c.defaultOptions().single);
    EXPECT_EQ (c.defaultOptions().stem, 2);
    EXPECT_EQ (doc.a->state(), State::ready);
    ASSERT_EQ (doc.a->pieces().size(), 2u);
    EXPECT_EQ (doc.a->pieces()[1].offset, 2400);
    EXPECT_EQ (doc.a->options().strength, 3);
    ASSERT_NE (doc.a->result(), nullptr);
    EXPECT_TRUE (doc.a->result()->isProcessed());
    EXPECT_EQ (doc.b->state(), State::empty) << "a source without a copy is new audio";
    EXPECT_EQ (doc.clipA->scene.param (1, StemRow::level), -5.0f);
    EXPECT_EQ (c.trackScene (doc.trackA)->scene.param (0, StemRow::level), -8.0f);
    c.trackScene (doc.trackB);
    const auto second = doc.host.store();
    ASSERT_TRUE (second.has_value());
    // trackB now has a scene of its own, so compare after removing it from the second store.
    auto tree = juce::ValueTree::readFromData (static_cast<const char*> (second->getData()) + 16, second->getSize() - 16);
    // Goes from the last child to the first, so that a removal does not move those still to be
    // looked at.
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i).hasType ("TRACK") && tree.getChild (i)["name"] == "Drums")
            tree.removeChild (i, nullptr);
    // archiveOf writes a new header for the shortened tree. Equal bytes also mean that properties
    // and children come in the same order.
    EXPECT_EQ (archiveOf (tree), first) << "the restored document stores the same bytes";
}

TEST_F (DocumentArchiveTest, AMixDocumentAndItsSourcesKeepTheirPartWhileTheTextListsOthers)
{
    // A mix's text lists the parts it covers; its last listed part is not the part it was saved with.
    AnalysisOptions mix;
    // Bits 0 and 2 in the order vocals, drums, bass, so taking the last listed part would give
    // stem 2 instead of the default.
    mix.stems = 0b000101; // vocals and bass
    mix.strength = 1;
    juce::MemoryBlock stored;
    {
        Document doc;
        doc.controller().setDefaultOptions (mix);
        giveProcessedAudio (*doc.a);
        doc.a->setOptions (mix);
        const auto made = doc.host.store();
        ASSERT_TRUE (made.has_value());
        stored = *made;
    }
    Document doc;
    ASSERT_TRUE (doc.host.restore (stored));
    EXPECT_EQ (doc.controller().defaultOptions(), mix) << "part " << doc.controller().defaultOptions().stem;
    EXPECT_EQ (doc.a->options(), mix) << "part " << doc.a->options().stem;

    // Goes into the document that already holds mix, so its defaults must be overwritten. The last
    // part listed here is other, number 5, which must not become the stem.
    juce::ValueTree every ("CRVN");
    every.setProperty ("options", "mix vocals,drums,bass,guitar,piano,other high", nullptr);
    ASSERT_TRUE (doc.host.restore (archiveOf (every)));
    EXPECT_EQ (doc.controller().defaultOptions(), AnalysisOptions{}) << "part " << doc.controller().defaultOptions().stem;
}

TEST_F (DocumentArchiveTest, ArchivesThatAreNotWholeAndOursAreRejectedAndChangeNothing)
{
    Document doc;
    auto& c = doc.controller();
    const juce::ValueTree valid ("CRVN");
    auto wrongMagic = archiveOf (valid);
    // The first four bytes stay right, so only a check of the whole eight-byte magic catches this.
    static_cast<char*> (wrongMagic.getData())[5] = 1;
    auto truncated = archiveOf (valid);
    truncated.setSize (truncated.getSize() - 1);
    // Keeps the header with its claim of 40 bytes and puts exactly 40 behind it, so the length is
    // right and the failure has to come from the tree.
    juce::MemoryBlock garbage (archiveOf (valid, 40));
    garbage.setSize (16);
    for (int i = 0; i < 40; ++i)
        garbage.append ("\xff", 1);
    // archiveOf takes a negative length as a request for the true one, so the length in bytes 8 to
    // 15 is set by hand: 0x80 in the highest byte, 15, and zeros below give -2^63.
    auto mostNegative = archiveOf (valid);
    for (int i = 8; i < 16; ++i)
        static_cast<unsigned char*> (mostNegative.getData())[i] = i == 15 ? 0x80 : 0;
    // 67108865 is 64 MiB plus one byte. The nine-byte archive holds the whole magic but only the
    // first byte of the length.
    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases{
        { "length 0", archiveOf (valid, 0) },
        { "length over 64 MiB", archiveOf (valid, 67108865) },
        { "the most negative length", mostNegative },
        { "a non-zero byte among bytes 4-7", wrongMagic },
        { "shorter than 16 bytes", juce::MemoryBlock ("NVRC\0\0\0\0\1", 9) },
        { "a root of another type", archiveOf (juce::ValueTree ("SCENE")) },
        { "fewer bytes than its length", truncated },
        { "garbage after the header", garbage },
    };
    // A valid archive without a quality sets mode 1, so a mode still at 0 shows that the rejected
    // one was not applied.
    c.setMode (0);
    for (const auto& [label, bytes] : cases)
    {
        const auto changes = c.changes();
        EXPECT_FALSE (doc.host.restore (bytes)) << label;
        EXPECT_EQ (c.mode(), 0) << label;
        EXPECT_EQ (c.changes(), changes) << label;
    }
    // The limit of 20 bytes lets the 16-byte header through and fails in the tree. The good
    // archive after it shows that the document can still restore after the rejections.
    EXPECT_FALSE (doc.host.restore (archiveOf (valid), nullptr, 20)) << "a failed host read";
    EXPECT_TRUE (doc.host.restore (archiveOf (valid)));
    EXPECT_EQ (c.mode(), 1) << "a missing quality restores best";
}

TEST_F (DocumentArchiveTest, TreesWhoseCountsExceedTheirBytesAreRejectedBeforeParsing)
{
    Document doc;
    // From the fuzzer: a root claiming tens of millions of children, which JUCE's reader would
    // create one by one from an exhausted stream.
    const unsigned char manyChildren[] = { 0xb2, 0x00, 0x04, 0x00, 0x00, 0x00, 0x43, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0xb2, 0x00, 0x04, 0xb2 };
    juce::MemoryOutputStream out;
    out.writeInt64 (0x4352564E);
    // The magic and the length are right, so only a check of the tree itself can turn this archive
    // down.
    out.writeInt64 (static_cast<juce::int64> (sizeof (manyChildren)));
    out.write (manyChildren, sizeof (manyChildren));
    EXPECT_FALSE (doc.host.restore (out.getMemoryBlock()));

    juce::ValueTree root ("CRVN");
    root.setProperty ("blob", juce::var (juce::MemoryBlock (100)), nullptr);
    root.setProperty ("list", juce::Array<juce::var>{ 1, "two", juce::Array<juce::var>{ 3.0 } }, nullptr);
    root.appendChild (juce::ValueTree ("SRC"), nullptr);
    juce::MemoryOutputStream body;
    root.writeToStream (body);
    EXPECT_TRUE (detail::isBoundedBinaryValueTree (body.getData(), body.getDataSize())) << "every kind of value our archives hold";
    auto bytes = body.getMemoryBlock();
    // Cuts 1, 8, 15 and so on bytes off the end; a tree that stops early must fail wherever the
    // cut falls.
    for (size_t cut = 1; cut < bytes.getSize(); cut += 7)
        EXPECT_FALSE (detail::isBoundedBinaryValueTree (bytes.getData(), bytes.getSize() - cut)) << cut;
}

TEST_F (DocumentArchiveTest, ALengthOfExactly64MiBIsAccepted)
{
    Document doc;
    // 67108864 is 64 times 1024 squared, and the 16 more are the header. The limit itself is
    // allowed, while one byte more is refused above; the zeros after the small tree are accepted
    // as padding.
    EXPECT_TRUE (doc.host.restore (archiveOf (juce::ValueTree ("CRVN"), 67108864, 16 + 67108864)));
}

TEST_F (DocumentArchiveTest, QualityAndLegacyOptionsRestoreAsStored)
{
    Document doc;
    auto& c = doc.controller();
    // The word good counts in capitals too; an empty or unknown word falls back to 1, as best
    // does.
    const std::vector<std::pair<juce::String, int>> qualities{ { "good", 0 }, { "GOOD", 0 }, { "realtime", 0 }, { "best", 1 }, { "", 1 }, { "other", 1 } };
    for (const auto& [quality, mode] : qualities)
    {
        juce::ValueTree root ("CRVN");
        root.setProperty ("quality", quality, nullptr);
        ASSERT_TRUE (doc.host.restore (archiveOf (root)));
        EXPECT_EQ (c.mode(), mode) << quality;
    }
    // Has mode and stem in place of the options text. Drums is part 1, and stems 63 has all six
    // bits set, since this form lists no parts.
    juce::ValueTree legacy ("CRVN");
    legacy.setProperty ("mode", "stem", nullptr);
    legacy.setProperty ("stem", "drums", nullptr);
    ASSERT_TRUE (doc.host.restore (archiveOf (legacy)));
    EXPECT_TRUE (c.defaultOptions().single);
    EXPECT_EQ (c.defaultOptions().stem, 1);
    EXPECT_EQ (c.defaultOptions().stems, 63u);
    EXPECT_EQ (c.defaultOptions().strength, 2);
    // Unlike the quality, this word must match in case, so Stem restores as a mix.
    legacy.setProperty ("mode", "Stem", nullptr);
    ASSERT_TRUE (doc.host.restore (archiveOf (legacy)));
    EXPECT_FALSE (c.defaultOptions().single);
}

TEST_F (DocumentArchiveTest, SourcesPiecesAndTracksAreReadTolerantly)
{
    Document doc;
    auto& c = doc.controller();
    const auto piece = [&] (int start)
    {
        const auto folder = writeProcessedFolder (cache().getChildFile ("p" + juce::String (start)), rate, 4800);
        juce::ValueTree p ("PIECE");
        p.setProperty ("folder", folder.getFullPathName(), nullptr);
        p.setProperty ("offset", 0, nullptr);
        p.setProperty ("start", start, nullptr);
        p.setProperty ("end", start + 100, nullptr);
        return p;
    };
    const auto copyFolder = cache().getChildFile ("copy");
    copyFolder.createDirectory();
    writeToneWav (copyFolder.getChildFile ("source.wav"), rate, 9600);

    juce::ValueTree root ("CRVN");
    juce::ValueTree srcA ("SRC");
    srcA.setProperty ("id", "srcA", nullptr);
    srcA.setProperty ("audio", copyFolder.getFullPathName(), nullptr);
    srcA.appendChild (piece (3000), nullptr);
    srcA.appendChild (piece (1000), nullptr);
    juce::ValueTree gone ("PIECE");
    gone.setProperty ("folder", cache().getChildFile ("missing").getFullPathName(), nullptr);
    srcA.appendChild (gone, nullptr);
    // A relative path that climbs out of its folder; it has to be dropped just as the missing one
    // is.
    juce::ValueTree relative ("PIECE");
    relative.setProperty ("folder", "../../etc", nullptr);
    srcA.appendChild (relative, nullptr);
    root.appendChild (srcA, nullptr);
    juce::ValueTree srcB ("SRC");
    srcB.setProperty ("id", "srcB", nullptr);
    srcB.setProperty ("audio", "", nullptr);
    // This piece would open, but its source has no copy, so it must be left out.
    srcB.appendChild (piece (0), nullptr);
    root.appendChild (srcB, nullptr);
    juce::ValueTree track ("TRACK");
    track.setProperty ("name", "Old", nullptr);
    // Mixes three kinds of line end and closes with one; the save below must give x, y and z
    // parted by single newlines, with none at the end.
    track.setProperty ("clips", "x\r\ny\rz\n", nullptr);
    root.appendChild (track, nullptr);
    root.appendChild (juce::ValueTree ("UNKNOWN"), nullptr);

    ASSERT_TRUE (doc.host.restore (archiveOf (root)));
    ASSERT_EQ (doc.a->pieces().size(), 2u) << "pieces that no longer open are dropped";
    EXPECT_EQ (doc.a->pieces()[0].start, 1000) << "sorted by start";
    EXPECT_EQ (doc.a->state(), State::ready);
    EXPECT_TRUE (doc.b->pieces().empty()) << "a source without a copy restores nothing";
    EXPECT_EQ (doc.b->state(), State::empty);

    c.setTrackMode (TrackMode::wholeTracks);
    const auto stored = doc.host.store();
    ASSERT_TRUE (stored.has_value());
    const auto tree = juce::ValueTree::readFromData (static_cast<const char*> (stored->getData()) + 16, stored->getSize() - 16);
    const auto legacy = tree.getChildWithName ("TRACK");
    ASSERT_TRUE (legacy.isValid()) << "an unclaimed track survives another save";
    EXPECT_EQ (static_cast<int> (legacy["order"]), -1);
    EXPECT_EQ (legacy["clips"].toString(), "x\ny\nz");
    EXPECT_EQ (legacy.getNumChildren(), 0);

    c.setTrackMode (TrackMode::clips);
    const auto clipMode = doc.host.store();
    const auto clipTree = juce::ValueTree::readFromData (static_cast<const char*> (clipMode->getData()) + 16, clipMode->getSize() - 16);
    EXPECT_FALSE (clipTree.getChildWithName ("TRACK").isValid()) << "clip mode drops unclaimed tracks";
}

TEST_F (DocumentArchiveTest, FiltersChooseWhatIsStoredAndRestored)
{
    Document doc;
    auto& c = doc.controller();
    c.setTrackMode (TrackMode::wholeTracks);
    // Gives trackA a scene that could be stored, so that its absence below is due to the filter.
    c.trackScene (doc.trackA);
    const ara::StoreObjectsFilter some (false, { doc.b }, { doc.clipB });
    const auto stored = doc.host.store (&some);
    ASSERT_TRUE (stored.has_value());
    const auto tree = juce::ValueTree::readFromData (static_cast<const char*> (stored->getData()) + 16, stored->getSize() - 16);
    ASSERT_EQ (tree.getNumChildren(), 2) << "no TRACK without document data";
    EXPECT_EQ (tree.getChild (0)["id"].toString(), "srcB");
    EXPECT_EQ (tree.getChild (1)["id"].toString(), "clipB");

    juce::ValueTree root ("CRVN");
    root.setProperty ("quality", "realtime", nullptr);
    root.setProperty ("options", "single bass low", nullptr);
    juce::ValueTree mod ("MOD");
    mod.setProperty ("id", "archivedClip", nullptr);
    Scene scene;
    scene.resetAll (true);
    scene.setParam (5, StemRow::level, -11.0f);
    mod.appendChild (scene.writeTree(), nullptr);
    root.appendChild (mod, nullptr);
    // Maps the archived id to a clip with another id, while document data is excluded and no
    // sources are named.
    const ara::RestoreObjectsFilter mapped (doc.host.document(), false, {}, { { "archivedClip", "clipA2" } });
    // Taken before the restore, which must count as one new generation of the history, not
    // several.
    const auto generation = doc.clipA2->history.generation();
    ASSERT_TRUE (doc.host.restore (archiveOf (root), &mapped));
    EXPECT_EQ (c.mode(), 0) << "document data excluded still sets the mode";
    EXPECT_EQ (c.defaultOptions().strength, 0);
    EXPECT_EQ (doc.clipA2->scene.param (5, StemRow::level), -11.0f);
    EXPECT_EQ (doc.clipA2->history.generation(), generation + 1);
}

TEST_F (DocumentArchiveTest, AFailedHostWriteFailsTheStore)
{
    Document doc;
    // The three limits fall in bytes 0 to 7, in bytes 8 to 15 and past 16, so each part of the
    // archive has its write fail once.
    EXPECT_FALSE (doc.host.store (nullptr, 4).has_value()) << "the magic";
    EXPECT_FALSE (doc.host.store (nullptr, 12).has_value()) << "the length";
    EXPECT_FALSE (doc.host.store (nullptr, 20).has_value()) << "the tree";
}
} // namespace rev::testing
