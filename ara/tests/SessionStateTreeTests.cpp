/*
 * Saves and restores sessions through their "SESSION" trees and checks what comes back from the
 * current layout, from older layouts and from malformed input. The helpers build TAKE and RESULT
 * children by hand, and the tests put matching folders on disk, because a restore depends on both
 * the tree and the files it names. Most of the plug-in tests use folders under Tracks and the
 * shared stored id. The standalone test repeats one restore while files are removed, so its steps
 * depend on their order.
 */
#include "ara/tests/SessionTestSupport.h"
#include "testing/TestSupport.h"

#include <unistd.h>

using namespace rev;
using rev::testing::pumpUntil;
using rev::testing::SessionTest;
using rev::testing::TempFolder;
using rev::testing::writeProcessedFolder;
using rev::testing::writeToneWav;
using State = Session::State;

namespace
{
// Comparing the serialised form is stricter than comparing values: the order of properties and
// children and the type of each value count too.
juce::MemoryBlock binaryOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    tree.writeToStream (out);
    return block;
}

juce::ValueTree take (const juce::File& recording, double start, const juce::var& rate, juce::int64 length)
{
    juce::ValueTree t ("TAKE");
    t.setProperty ("recording", recording.getFullPathName(), nullptr);
    t.setProperty ("start", start, nullptr);
    // A void rate leaves the property out altogether, which lets a test restore a take that names
    // no rate.
    if (!rate.isVoid())
        t.setProperty ("rate", rate, nullptr);
    t.setProperty ("length", length, nullptr);
    return t;
}

juce::ValueTree result (const juce::String& options, const juce::File& folder)
{
    juce::ValueTree r ("RESULT");
    r.setProperty ("options", options, nullptr);
    r.setProperty ("folder", folder.getFullPathName(), nullptr);
    return r;
}

// This has the form a plug-in id must have to be adopted: 32 lowercase hexadecimal digits. Upper
// case, an "app-" prefix or a slash in place of the last digit is refused, as the test of hostile
// ids shows.
const juce::String storedId = "0123456789abcdef0123456789abcdef";
} // namespace

TEST_F (SessionTest, APlugInStateComesBackByteForByte)
{
    const auto instance = cache().getChildFile ("Tracks").getChildFile (storedId);
    const auto recording = instance.getChildFile ("Take 0000aaaa");
    writeToneWav (recording.getChildFile ("source.wav"), 48000.0, 48000);
    const auto processed = writeProcessedFolder (instance.getChildFile ("Take 0000bbbb"), 48000.0, 48000, "single", "low");
    const auto other = writeProcessedFolder (instance.getChildFile ("Take 0000cccc"), 48000.0, 48000, "mix", "high");

    // The properties are set in the order in which storeState writes them: name, options, quality,
    // instance. Another order would restore just as well but fail the comparison of bytes at the
    // end.
    juce::ValueTree stored ("SESSION");
    stored.setProperty ("name", juce::String::fromUTF8 ("Gitarre \xc3\xbc"), nullptr);
    stored.setProperty ("options", "single drums low", nullptr);
    stored.setProperty ("quality", "best", nullptr);
    stored.setProperty ("instance", storedId, nullptr);
    // The rate is passed as a double and the length as a 64-bit integer because the binary form
    // records the type. A plain int of the same value would give different bytes.
    auto t = take (recording, 2.5, 48000.0, static_cast<juce::int64> (48000));
    // "mix" sorts before "single", so the children already stand in the order in which they are
    // saved.
    t.appendChild (result ("mix vocals,drums,bass,guitar,piano,other high", other), nullptr);
    t.appendChild (result ("single drums low", processed), nullptr);
    stored.appendChild (t, nullptr);

    Session s (false);
    s.restoreState (stored);
    EXPECT_EQ (s.instanceId(), storedId);
    EXPECT_EQ (s.state(), State::ready);
    EXPECT_EQ (s.analysisOptions().stem, 1);
    EXPECT_EQ (s.analysisOptions().strength, 0);
    ASSERT_EQ (s.takeList().size(), 1u);
    // The session's options text "single drums low" picks the folder to play, although the result
    // for the mix is the first child.
    EXPECT_EQ (s.takeList().front().source->folder(), processed);
    EXPECT_DOUBLE_EQ (s.sourceStartSeconds(), 2.5);

    // RESULT children are written in the order of their options texts.
    EXPECT_EQ (binaryOf (s.storeState()), binaryOf (stored)) << s.storeState().toXmlString();
}

// Each case starts from a bare tree with just the listed properties, so a key that is absent must
// fall back to its default.
TEST_F (SessionTest, TheQualityAndOptionsKeysOfEveryLayoutRestore)
{
    struct Case
    {
        const char* what;
        bool appMode;
        std::vector<std::pair<const char*, const char*>> properties;
        Session::WorkingMode mode;
        // The initialisers below give single, stem, a bit set of parts and strength. The bits
        // follow the part order of the options text: drums is part 1, so its bit is 2; bass is
        // part 2, so its bit is 4; all six parts together are 63.
        AnalysisOptions options;
    };
    const AnalysisOptions defaults;
    // The quality words match in either case, but the older mode word doesn't: "Single" leaves
    // single off while the stem next to it is still read as 2. The older keys leave the bit set at
    // 63, whereas "single drums low" narrows it to 2. In the last case the list ends with "other",
    // part 5, yet the stem must stay at the default 0.
    const Case cases[] = {
        { "good is Live", false, { { "quality", "good" } }, Session::WorkingMode::live, defaults },
        { "REALTIME is Live", false, { { "quality", "REALTIME" } }, Session::WorkingMode::live, defaults },
        { "Best is Studio", false, { { "quality", "Best" } }, Session::WorkingMode::studio, defaults },
        { "no quality is Studio", false, {}, Session::WorkingMode::studio, defaults },
        { "the standalone is always Studio", true, { { "quality", "realtime" } }, Session::WorkingMode::studio, defaults },
        { "an options text", false, { { "options", "single drums low" } }, Session::WorkingMode::studio, { true, 1, 2, 0 } },
        { "the older mode and stem keys", false, { { "mode", "single" }, { "stem", "bass" } }, Session::WorkingMode::studio, { true, 2, 63, 2 } },
        { "the older mode key is case sensitive", false, { { "mode", "Single" }, { "stem", "bass" } }, Session::WorkingMode::studio, { false, 2, 63, 2 } },
        { "an unknown older stem is part 0", false, { { "mode", "single" }, { "stem", "kazoo" } }, Session::WorkingMode::studio, { true, 0, 63, 2 } },
        { "options win over the older keys", false, { { "options", "mix bass high" }, { "mode", "single" } }, Session::WorkingMode::studio, { false, 0, 4, 2 } },
        { "a mix's last part is not the session's part", false, { { "options", "mix vocals,drums,bass,guitar,piano,other high" }, { "quality", "realtime" } }, Session::WorkingMode::live, defaults },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::ValueTree tree ("SESSION");
        for (const auto& [key, value] : c.properties)
            tree.setProperty (key, value, nullptr);
        Session s (c.appMode);
        // The session is first put in the opposite mode, so a restore that leaves the mode alone
        // can't pass by luck. For the standalone this call changes nothing, since it stays in
        // Studio mode.
        s.setWorkingMode (c.mode == Session::WorkingMode::live ? Session::WorkingMode::studio : Session::WorkingMode::live);
        s.restoreState (tree);
        EXPECT_EQ (s.workingMode(), c.mode);
        EXPECT_EQ (s.analysisOptions(), c.options) << s.analysisOptions().toText();
        // None of the trees names audio, so settings alone must not move the session out of the
        // empty state.
        EXPECT_EQ (s.state(), State::empty);
    }
}

TEST_F (SessionTest, TakesComeBackFromWhatIsStillOnDisk)
{
    const auto instance = cache().getChildFile ("Tracks").getChildFile (storedId);
    const auto kept = instance.getChildFile ("Take kept0000");
    writeToneWav (kept.getChildFile ("source.wav"), 44100.0, 44100);
    const auto gone = instance.getChildFile ("Take gone0000");
    const auto firstResult = writeProcessedFolder (instance.getChildFile ("Take res10000"), 44100.0, 44100);
    const auto laterResult = writeProcessedFolder (instance.getChildFile ("Take res20000"), 44100.0, 44100);
    // Results are filed under the options text, so this key has to equal the text of the session's
    // current options for the take to get a source.
    const auto key = AnalysisOptions{}.toText();

    juce::ValueTree tree ("SESSION");
    tree.setProperty ("instance", storedId, nullptr);
    tree.appendChild (take (kept, 0.0, {}, 44100), nullptr); // no rate: 44100
    auto onlyResult = take (gone, 3.0, 44100.0, 44100);      // the recording went, its result stays
    onlyResult.appendChild (result (key, firstResult), nullptr);
    onlyResult.appendChild (result (key, laterResult), nullptr); // the later RESULT wins
    // This folder was never created, so the entry must be dropped without taking the valid result
    // beside it along.
    onlyResult.appendChild (result ("single bass low", instance.getChildFile ("Take missing0")), nullptr);
    tree.appendChild (onlyResult, nullptr);
    // With neither a recording nor a result on disk nothing is left to play or process, and the
    // whole take is dropped.
    tree.appendChild (take (instance.getChildFile ("Take neither0"), 6.0, 44100.0, 44100), nullptr);
    tree.appendChild (juce::ValueTree ("SOMETHING"), nullptr);

    Session s (false);
    s.restoreState (tree);
    // Two of the four children remain: the take with a recording and the take with a result. The
    // empty take and the child of an unknown type are skipped.
    ASSERT_EQ (s.takeList().size(), 2u);
    EXPECT_EQ (s.takeList()[0].rate, 44100.0);
    EXPECT_EQ (s.takeList()[0].source, nullptr);
    ASSERT_EQ (s.takeList()[1].results.size(), 1u);
    EXPECT_EQ (s.takeList()[1].results.at (key), laterResult);
    ASSERT_NE (s.takeList()[1].source, nullptr);
    // One processed take is enough for the ready state. The playable source then begins at that
    // take's 3.0 s and not at the 0.0 s of the take that still waits for processing.
    EXPECT_EQ (s.state(), State::ready);
    EXPECT_DOUBLE_EQ (s.sourceStartSeconds(), 3.0);
    EXPECT_TRUE (s.scopeRanges().size() == 1u);
}

TEST_F (SessionTest, AnOlderPlugInTreeBecomesOneTakeAndIsSavedInTheNewLayout)
{
    // 66150 frames at 44100 Hz are 1.5 s. The tree below gives no length, so the restored take has
    // to get this figure from the audio file.
    const auto older = writeProcessedFolder (cache().getChildFile ("Track 1234abcd"), 44100.0, 66150, "single", "xhigh");
    juce::ValueTree tree ("SESSION");
    tree.setProperty ("name", "Bass DI", nullptr);
    tree.setProperty ("folder", older.getFullPathName(), nullptr);
    tree.setProperty ("anchor", 12.25, nullptr);
    // This contradicts the folder's meta.json, which says "single". The options checked below show
    // that the folder's own description wins over the tree.
    tree.setProperty ("mode", "mix", nullptr);
    Session s (false);
    s.restoreState (tree);
    ASSERT_EQ (s.takeList().size(), 1u);
    EXPECT_EQ (s.state(), State::ready);
    EXPECT_DOUBLE_EQ (s.takeList().front().start, 12.25);
    EXPECT_EQ (s.takeList().front().length, 66150);
    EXPECT_EQ (s.analysisOptions().toText(), "single vocals xhigh") << "the result says single-track vocals";

    // Saving must not write the older keys beside the new children, or the next restore would find
    // two descriptions of the same audio. The RESULT still names the older folder, so the audio
    // stays where it was.
    const auto saved = s.storeState();
    EXPECT_FALSE (saved.hasProperty ("folder"));
    EXPECT_FALSE (saved.hasProperty ("anchor"));
    EXPECT_FALSE (saved.hasProperty ("mode"));
    ASSERT_EQ (saved.getNumChildren(), 1);
    EXPECT_EQ (saved.getChild (0).getChild (0).getProperty ("folder").toString(), older.getFullPathName());

    // Only the original left: a take without results.
    older.getChildFile ("meta.json").deleteFile();
    // room_vocals.wav stays behind, which shows that a room file alone doesn't make a result.
    older.getChildFile ("dry_vocals.wav").deleteFile();
    Session unprocessed (false);
    unprocessed.restoreState (tree);
    ASSERT_EQ (unprocessed.takeList().size(), 1u);
    EXPECT_TRUE (unprocessed.takeList().front().results.empty());
    EXPECT_EQ (unprocessed.state(), State::readyToProcess);
}

// Duplicating a plug-in in the host can hand one saved state to two live sessions. Since the id
// names a folder under Tracks, sharing it would make both work in the same folder, so the second
// one must keep an id of its own.
TEST_F (SessionTest, TwoInstancesRestoredFromOneStateGetTwoIds)
{
    juce::ValueTree tree ("SESSION");
    tree.setProperty ("instance", storedId, nullptr);
    Session first (false), second (false);
    first.restoreState (tree);
    second.restoreState (tree);
    EXPECT_EQ (first.instanceId(), storedId);
    EXPECT_NE (second.instanceId(), storedId);
    EXPECT_EQ (second.instanceId().length(), 32);
    first.restoreState (tree);
    EXPECT_EQ (first.instanceId(), storedId) << "its own id is no other session's";
}

TEST_F (SessionTest, HostileIdsAndPathsChangeNothingOutsideTheCache)
{
    TempFolder outside;
    const auto sentinel = outside / "victim";
    // The folder is a complete analysis, so its place outside the cache is the one thing that can
    // rule it out.
    writeProcessedFolder (sentinel, 44100.0, 44100);
    const auto cacheLink = cache().getChildFile ("Tracks/link");
    ASSERT_TRUE (cacheLink.getParentDirectory().createDirectory());
    // The link sits under Tracks but leads to the root of the file system, so its path text looks
    // acceptable until it is resolved.
    ASSERT_EQ (symlink ("/", cacheLink.getFullPathName().toRawUTF8()), 0);

    // The entry ending in a slash is 32 characters long, so a check of the length alone would let
    // it through. The "app-" entry carries valid digits behind a prefix that a plug-in session
    // must refuse.
    for (const auto* id : { "../../x", "/home", "", "0123456789ABCDEF0123456789ABCDEF", "app-0123456789abcdef0123456789abcdef",
                            "0123456789abcdef0123456789abcde/", "..", "." })
    {
        SCOPED_TRACE (id);
        juce::ValueTree tree ("SESSION");
        // Each tree mixes the older folder key with TAKE children, so neither way of restoring may
        // reach the outside folder.
        tree.setProperty ("instance", id, nullptr);
        tree.setProperty ("folder", sentinel.getFullPathName(), nullptr);
        // The numbers are bad as well: a huge negative start, a rate that is text and a negative
        // length. Whichever takes survive must still have a length of at least 0.
        auto t = take (sentinel, -1.0e300, "not a number", static_cast<juce::int64> (-5));
        t.setProperty ("recording", "../../x", nullptr);
        t.appendChild (result (AnalysisOptions{}.toText(), sentinel), nullptr);
        t.appendChild (result ("mix x high", cacheLink), nullptr);
        tree.appendChild (t, nullptr);
        auto linked = take (cacheLink, 0.0, 44100.0, 44100);
        tree.appendChild (linked, nullptr);
        // Multiplying this start by this rate exceeds the range of a double, and adding anything
        // to this length overflows 64 bits.
        tree.appendChild (take (juce::File ("/home"), 1.0e308, 1.0e308, std::numeric_limits<juce::int64>::max()), nullptr);

        Session s (false);
        // The id is read before the restore, because a refused id must leave the session with the
        // one it was made with.
        const auto freshId = s.instanceId();
        s.restoreState (tree);
        EXPECT_EQ (s.instanceId(), freshId);
        EXPECT_TRUE (s.instanceFolder().isAChildOf (cache().getChildFile ("Tracks")));
        for (const auto& t2 : s.takeList())
            EXPECT_GE (t2.length, 0);
        // Moving folders to the trash is the step that could do damage if a bad path had been
        // accepted, so the disk is examined only after it.
        const auto notMoved = s.moveTrackFoldersToTrash();
        EXPECT_TRUE (notMoved.empty());
        EXPECT_TRUE (sentinel.getChildFile ("meta.json").existsAsFile());
        EXPECT_TRUE (cacheLink.isSymbolicLink());
        EXPECT_TRUE (juce::File ("/home").isDirectory());
    }

    // A tree of another type, and an invalid one, change nothing.
    Session s (false);
    // The revision counts changes, so an equal number afterwards shows that both trees were turned
    // away before anything was touched.
    const int revision = s.revision();
    s.restoreState (juce::ValueTree ("CORVANE"));
    s.restoreState (juce::ValueTree());
    EXPECT_EQ (s.revision(), revision);
}

// The same tree is restored four times while the files it names disappear one after another. Each
// deletion removes the best remaining choice, so the steps can't be reordered.
TEST_F (SessionTest, AStandaloneStateFallsBackFromResultToOriginalToReimportToFailure)
{
    TempFolder songs;
    const auto song = songs / "song.wav";
    writeToneWav (song, 44100.0, 44100);
    const auto processed = writeProcessedFolder (cache().getChildFile ("song 1234abcd"), 44100.0, 44100);
    juce::ValueTree tree ("SESSION");
    tree.setProperty ("name", "song", nullptr);
    tree.setProperty ("folder", processed.getFullPathName(), nullptr);
    tree.setProperty ("original", song.getFullPathName(), nullptr);
    tree.setProperty ("instance", storedId, nullptr);

    Session s (true);
    const auto ownId = s.instanceId();
    s.restoreState (tree);
    EXPECT_EQ (s.state(), State::ready);
    EXPECT_EQ (s.instanceId(), ownId) << "the standalone keeps the id it was made with";
    // The standalone saves one flat folder property and no instance id, unlike the plug-in with
    // its TAKE children.
    const auto saved = s.storeState();
    EXPECT_EQ (saved.getProperty ("folder").toString(), processed.getFullPathName());
    EXPECT_FALSE (saved.hasProperty ("instance"));

    // Without the dry file the folder no longer holds a usable result, but its source.wav can
    // still be processed.
    processed.getChildFile ("dry_vocals.wav").deleteFile();
    s.restoreState (tree);
    EXPECT_EQ (s.state(), State::readyToProcess);

    processed.getChildFile ("source.wav").deleteFile();
    s.restoreState (tree);
    EXPECT_EQ (s.state(), State::reading) << "the original is read again";
    // The import finishes in the background, so the events have to be pumped until the session
    // leaves the reading state.
    ASSERT_TRUE (pumpUntil ([&s]
                            { return s.state() != State::reading; }));
    EXPECT_EQ (s.state(), State::readyToProcess);
    EXPECT_FALSE (s.takeAutoProcess()) << "a restore never starts processing";

    // Now the result, the copy in the cache and the original are all gone, so no choice is left
    // but the error.
    song.deleteFile();
    tree.setProperty ("folder", processed.getFullPathName(), nullptr);
    s.restoreState (tree);
    EXPECT_EQ (s.state(), State::failed);
    EXPECT_EQ (s.errorText(), "The audio for this session is no longer on this computer. (error 204)");
}
