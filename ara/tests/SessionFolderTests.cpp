/*
 * Checks which folders and lock files a Session creates, keeps and removes, using real files in
 * the test's cache. Imports and processing finish in the background, so a test starts one, pumps
 * messages until the state changes and then looks at the disk. Folders of a session lie under
 * Tracks in a folder named after its instance id, and several sessions may refer to the same ones,
 * so removal depends on who else is alive. Symbolic links, folders outside the cache and a second
 * process holding a lock are set up to show what has to be left alone.
 */
#include "ara/detail/SessionPaths.h"
#include "ara/tests/SessionTestSupport.h"
#include "platform/files/Trash.h"
#include "testing/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <unistd.h>

using namespace rev;
using rev::testing::pumpUntil;
using rev::testing::runTool;
using rev::testing::SessionTest;
using rev::testing::TempFolder;
using State = Session::State;

namespace
{
// Pumps messages until the session has left the reading state. A true result says only that
// reading is over, not that it worked, so callers check the state next.
bool waitWhileReading (Session& s)
{
    return pumpUntil ([&s]
                      { return s.state() != State::reading; });
}

std::vector<juce::String> subFolderNames (const juce::File& folder)
{
    std::vector<juce::String> names;
    for (const auto& f : folder.findChildFiles (juce::File::findDirectories, false, "*"))
        names.push_back (f.getFileName());
    // The file system promises no order, so the names are sorted to make the list comparable with
    // an expected one.
    std::sort (names.begin(), names.end());
    return names;
}

/** A process that holds the standalone lock of an instance id, as a running standalone would. */
class LockHolder
{
public:
    // Returns only once the lock is held. It takes a process of its own because POSIX record locks
    // never conflict within one process, so a lock taken by the test itself would not get in a
    // Session's way.
    explicit LockHolder (const juce::String& id)
    {
        const auto lockFile = detail::instanceLockFile (id);
        // Mode a+ creates the file if needed and never empties it. LOCK_NB makes a lock that is
        // already taken an error at once, so nothing is printed and the reading below fails. The
        // sleep holds the lock and ends by itself if nobody kills the process.
        const juce::String script = "import fcntl, sys, time\n"
                                    "f = open(sys.argv[1], 'a+')\n"
                                    "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                                    "print('locked', flush=True)\n"
                                    "time.sleep(60)\n";
        EXPECT_TRUE (process.start (juce::StringArray{ "python3", "-c", script, lockFile.getFullPathName() }));
        // Two bytes more than are read, all zero, so the six letters are always a terminated
        // string.
        char text[8] = {};
        EXPECT_EQ (process.readProcessOutput (text, 6), 6);
        EXPECT_STREQ (text, "locked");
    }
    // The system drops the lock when the process is gone, so waiting for its end matters as much
    // as the kill. A test may call this early, and the destructor then calls it a second time.
    void end()
    {
        process.kill();
        process.waitForProcessToFinish (5000);
    }
    ~LockHolder() { end(); }

private:
    juce::ChildProcess process;
};
} // namespace

// Runs four formats through one session, then adds a planted link, a broken file and a second
// session on top of what those imports left.
TEST_F (SessionTest, RealFilesOfEveryFormatImportIntoTheirOwnFolderAndPlayTheirOriginal)
{
    TempFolder songs;
    // Only the last extension goes from the shown name, so this one becomes "Live Take.final".
    const auto wav = songs / "Live Take.final.wav";
    runTool ({ "sox", "-D", "-n", "-r", "48000", "-c", "1", "-b", "16", wav.getFullPathName(), "synth", "1.5", "sine", "440" });
    const auto flac = songs / "song.flac";
    runTool ({ "sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "24", flac.getFullPathName(), "synth", "1.2", "sine", "330" });
    const auto mp3 = songs / "song.mp3";
    runTool ({ "ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1.5", "-ac", "2", mp3.getFullPathName() });
    // AAC in an MP4 container under a name without an extension, so the format has to be found
    // from the content. The leading dot does not start an extension, and the whole name is shown.
    const auto m4a = songs / ".hidden";
    runTool ({ "ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1.5", "-c:a", "aac", "-f", "mp4",
               m4a.getFullPathName() });

    struct Case
    {
        juce::File file;
        juce::String name;
        double rate;
        int channels;
    };
    const Case cases[] = { { wav, "Live Take.final", 48000.0, 1 }, { flac, "song", 44100.0, 2 }, { mp3, "song", 44100.0, 2 }, { m4a, ".hidden", 44100.0, 1 } };
    // Shared by all cases, so every import after the first also has to clear away the folder of
    // the one before.
    Session s (true);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        s.importFile (c.file);
        // Checked before any message is pumped, while the import is still under way.
        EXPECT_EQ (s.state(), State::reading);
        EXPECT_EQ (s.statusText(), "Reading " + c.name);
        EXPECT_EQ (s.audioName(), c.name);
        ASSERT_TRUE (waitWhileReading (s));
        ASSERT_EQ (s.state(), State::readyToProcess) << s.errorText();
        // The request can be taken once per import: the first call returns it and clears it.
        EXPECT_TRUE (s.takeAutoProcess());
        EXPECT_FALSE (s.takeAutoProcess());
        EXPECT_EQ (s.importedFile(), c.file);
        const auto published = s.sourceSlot().load();
        ASSERT_NE (published, nullptr);
        EXPECT_FALSE (published->isProcessed());
        EXPECT_EQ (published->sampleRate(), c.rate);
        // The shortest song lasts 1.2 s; the margin allows for codecs that change the length a
        // little.
        EXPECT_GT (s.sourceSeconds(), 1.1);
        EXPECT_TRUE (s.analysisFolder().isAChildOf (s.instanceFolder()));
        EXPECT_TRUE (s.analysisFolder().getFileName().startsWith (c.name + " "));
        // Pruned to the current folder after every import.
        EXPECT_EQ (subFolderNames (s.instanceFolder()), std::vector<juce::String>{ s.analysisFolder().getFileName() });
    }

    // Pruning removes a link inside the instance folder as a link: its target stays.
    TempFolder elsewhere;
    // A file in the target shows whether pruning went through the link and emptied the folder
    // behind it.
    ASSERT_TRUE (elsewhere.get().getChildFile ("keep.txt").create());
    ASSERT_EQ (symlink (elsewhere.get().getFullPathName().toRawUTF8(), s.instanceFolder().getChildFile ("planted").getFullPathName().toRawUTF8()), 0);
    s.importFile (wav);
    ASSERT_TRUE (waitWhileReading (s));
    // Asks about the link itself, because exists() would follow it and speak of the target.
    EXPECT_FALSE (s.instanceFolder().getChildFile ("planted").isSymbolicLink());
    EXPECT_TRUE (elsewhere.get().getChildFile ("keep.txt").existsAsFile());

    // A file that is no audio fails with its code and leaves no folder behind.
    const auto broken = songs / "broken.wav";
    ASSERT_TRUE (broken.replaceWithText ("RIFF but nothing else"));
    // The failed import also takes the place of the good one before it, so the instance folder
    // ends up with no subfolder at all.
    s.importFile (broken);
    ASSERT_TRUE (waitWhileReading (s));
    EXPECT_EQ (s.state(), State::failed);
    EXPECT_EQ (s.statusText(), "Corvane can't read broken.wav. (error 201)");
    EXPECT_EQ (s.analysisFolder(), juce::File());
    EXPECT_TRUE (subFolderNames (s.instanceFolder()).empty());

    // The standalone's instance folder goes with its session.
    const auto instance = s.instanceFolder();
    s.importFile (wav);
    ASSERT_TRUE (waitWhileReading (s));
    EXPECT_TRUE (instance.isDirectory());
    // Starting a standalone session clears the folders of ended runs, so this start must recognise
    // s as still running.
    auto other = std::make_unique<Session> (true);
    EXPECT_TRUE (instance.isDirectory()) << "a live session's folder is left alone";
    other.reset();
}

TEST_F (SessionTest, ASecondImportStopsTheFirstAndOnlyItsFolderRemains)
{
    TempFolder songs;
    const auto longSong = songs / "long.wav";
    // Two minutes of audio, so the first import is most likely still reading when the second one
    // starts.
    rev::testing::writeToneWav (longSong, 44100.0, 44100 * 120);
    const auto shortSong = songs / "short.wav";
    rev::testing::writeToneWav (shortSong, 44100.0, 44100);

    Session s (true);
    s.importFile (longSong);
    // Taken now, as the second import makes analysisFolder() point elsewhere.
    const auto first = s.analysisFolder();
    s.importFile (shortSong);
    ASSERT_TRUE (waitWhileReading (s));
    // The condition is never true, so this pumps for the full 200 ms. A late message from the
    // stopped import would arrive in that time and spoil the checks below.
    pumpUntil ([]
               { return false; },
               200);
    EXPECT_EQ (s.state(), State::readyToProcess);
    EXPECT_EQ (s.audioName(), "short");
    EXPECT_EQ (subFolderNames (s.instanceFolder()), std::vector<juce::String>{ s.analysisFolder().getFileName() });
    EXPECT_FALSE (first.exists());
}

// Processes the same audio three times and follows two folders: the one the session is working in
// and the one of the published source.
TEST_F (SessionTest, ProcessingAFileAgainKeepsTheEarlierResultUntilTheNewOneSucceeds)
{
    TempFolder songs;
    const auto song = songs / "song.wav";
    rev::testing::writeToneWav (song, 44100.0, 44100 * 2);
    Session s (true);
    s.importFile (song);
    ASSERT_TRUE (waitWhileReading (s));
    s.process (s.analysisOptions());
    ASSERT_TRUE (waitWhileProcessing (s));
    ASSERT_EQ (s.state(), State::ready) << s.errorText();
    // Kept to tell later whether this result is still published and still on disk.
    const auto firstResult = s.analysisFolder();
    EXPECT_EQ (s.statusText(), "song");

    behave ("error");
    s.setStrength (0);
    s.process (s.analysisOptions());
    // A new run gets its own folder from the start, so it cannot overwrite the earlier result
    // while it works.
    EXPECT_NE (s.analysisFolder(), firstResult);
    EXPECT_TRUE (s.analysisFolder().getChildFile ("source.wav").existsAsFile()) << "a copy of the audio";
    ASSERT_TRUE (waitWhileProcessing (s));
    EXPECT_EQ (s.state(), State::failed);
    // analysisFolder() has moved on to the failed run by now; the slot that playback reads has
    // not.
    EXPECT_EQ (s.sourceSlot().load()->folder(), firstResult) << "the earlier result stays published";

    behave ("ok");
    s.process (s.analysisOptions());
    ASSERT_TRUE (waitWhileProcessing (s));
    ASSERT_EQ (s.state(), State::ready);
    // The old folder may go only now, since until this point the published source still came from
    // it.
    EXPECT_FALSE (firstResult.exists()) << "pruned once the new result is published";
    EXPECT_EQ (subFolderNames (s.instanceFolder()), std::vector<juce::String>{ s.analysisFolder().getFileName() });
}

// Calls discardUnprocessed in three situations: after an import alone, after a finished result,
// and on a restored take whose source was taken away.
TEST_F (SessionTest, DiscardingUnprocessedAudioRemovesOnlyAFolderInsideTheCacheWithoutAResult)
{
    TempFolder songs;
    const auto song = songs / "song.wav";
    rev::testing::writeToneWav (song, 44100.0, 44100);
    Session s (true);
    s.importFile (song);
    ASSERT_TRUE (waitWhileReading (s));
    const auto imported = s.analysisFolder();
    s.discardUnprocessed();
    EXPECT_EQ (s.state(), State::empty);
    EXPECT_FALSE (imported.exists());
    EXPECT_EQ (s.sourceSlot().load(), nullptr);

    s.importFile (song);
    ASSERT_TRUE (waitWhileReading (s));
    s.process (s.analysisOptions());
    ASSERT_TRUE (waitWhileProcessing (s));
    // The same call as above, but now a result exists, so it has to change nothing.
    s.discardUnprocessed();
    EXPECT_EQ (s.state(), State::ready) << "processed audio stays";
    EXPECT_TRUE (s.analysisFolder().isDirectory());

    // A plug-in folder with a result keeps its folder but forgets the audio.
    Session plugin (false);
    const auto withMeta = rev::testing::writeProcessedFolder (cache().getChildFile ("Take 00000000"), 44100.0, 44100);
    // A state with just a folder property and no TAKE children; it is restored as a take all the
    // same.
    juce::ValueTree older ("SESSION");
    older.setProperty ("folder", withMeta.getFullPathName(), nullptr);
    plugin.restoreState (older);
    ASSERT_EQ (plugin.state(), State::ready);
    // Drop the published result so the audio counts as unprocessed, as an import that never ran.
    plugin.sourceSlot().publish (nullptr);
    // The take holds its own pointer to the source besides the one in the slot, so both have to be
    // cleared.
    SessionTestAccess::takes (plugin).front().source = nullptr;
    plugin.discardUnprocessed();
    EXPECT_TRUE (plugin.takeList().empty());
    EXPECT_TRUE (withMeta.isDirectory());
}

// Restores saved states full of hostile or shared paths and checks that only folders a session
// alone uses, inside its own instance folder, are handed out for removal.
TEST_F (SessionTest, ReleasingFoldersNeverGivesAnotherSessionsFolderOrAnythingOutsideTheCache)
{
    TempFolder outside;
    const auto sentinel = outside / "keep";
    ASSERT_TRUE (sentinel.getChildFile ("source.wav").create());
    const juce::String id = "0123456789abcdef0123456789abcdef";
    const auto instance = cache().getChildFile ("Tracks").getChildFile (id);
    // Named by the states of both sessions, while the next folder is named only by the first.
    const auto shared = instance.getChildFile ("Take shared00");
    const auto own = instance.getChildFile ("Take own00000");
    rev::testing::writeToneWav (shared.getChildFile ("source.wav"), 44100.0, 44100);
    rev::testing::writeToneWav (own.getChildFile ("source.wav"), 44100.0, 44100);
    // Both links sit inside the instance folder but lead out of it, so a check of the path's text
    // alone would accept them.
    ASSERT_EQ (symlink ("/", instance.getChildFile ("Take toroot0").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink (sentinel.getFullPathName().toRawUTF8(), instance.getChildFile ("Take tokeep0").getFullPathName().toRawUTF8()), 0);

    // The least a saved take needs here: where its recording lies and how long it is.
    const auto takeTree = [] (const juce::String& path)
    {
        juce::ValueTree t ("TAKE");
        t.setProperty ("recording", path, nullptr);
        t.setProperty ("length", 44100, nullptr);
        return t;
    };
    juce::ValueTree stateA ("SESSION");
    stateA.setProperty ("instance", id, nullptr);
    // Seven takes, of which four have a source.wav: the shared one, the own one, the sentinel and
    // the link to the sentinel. The root, /home and the relative path have none and are dropped on
    // restoring.
    for (const auto& path : { shared.getFullPathName(), own.getFullPathName(), sentinel.getFullPathName(), juce::String ("/home"),
                              instance.getChildFile ("Take toroot0").getFullPathName(), instance.getChildFile ("Take tokeep0").getFullPathName(),
                              juce::String ("../../x") })
        stateA.appendChild (takeTree (path), nullptr);
    // Results that name the root, directly and through a link inside the instance folder.
    for (const auto& path : { juce::String ("/"), instance.getChildFile ("Take toroot0").getFullPathName() })
    {
        juce::ValueTree result ("RESULT");
        // Options only have to differ, so that the two results stay separate entries. Both hang on
        // the first take, the shared one.
        result.setProperty ("options", path, nullptr);
        result.setProperty ("folder", path, nullptr);
        stateA.getChild (0).appendChild (result, nullptr);
    }
    juce::ValueTree stateB ("SESSION");
    stateB.setProperty ("instance", id, nullptr);
    stateB.appendChild (takeTree (shared.getFullPathName()), nullptr);

    // The order of restoring matters: a comes first and gets the saved id, so b finds it in use
    // and has to keep another.
    Session a (false), b (false);
    a.restoreState (stateA);
    b.restoreState (stateB);
    EXPECT_EQ (a.instanceId(), id);
    EXPECT_NE (b.instanceId(), id) << "a duplicated instance keeps an id of its own";
    EXPECT_EQ (a.takeList().size(), 4u) << "every take whose source.wav exists, the link to the sentinel too";
    EXPECT_EQ (a.takeList().front().results.size(), 2u);

    // Of the four takes, the shared one is still used by b and two lead to the sentinel outside
    // the cache, which leaves one. The call also empties the session.
    const auto released = a.releaseTrackFolders();
    EXPECT_EQ (released, std::vector<juce::File>{ own }) << "not the shared take, the instance folder, a link's target or the sentinel";
    EXPECT_EQ (a.state(), State::empty);

    // Once nobody else uses the instance folder, the folder itself goes, and to the Trash.
    a.restoreState (stateA);
    // Ends the only other claim on the shared take, so the instance folder as a whole is free.
    b.reset();
    // Returns what could not be moved, so an empty list means that everything went.
    const auto kept = a.moveTrackFoldersToTrash();
    EXPECT_TRUE (kept.empty());
    EXPECT_FALSE (instance.exists());
    // The folder arrives under its id as one piece, links included. The targets of the links stay
    // where they were, as the next two checks show.
    EXPECT_TRUE (juce::File (juce::String (platform::homeTrashFolder())).getChildFile ("files").getChildFile (id).isDirectory());
    EXPECT_TRUE (sentinel.getChildFile ("source.wav").existsAsFile());
    EXPECT_TRUE (juce::File ("/home").isDirectory());
}

// Lays out folders of a running, an ended and a plug-in instance plus a link, then starts sessions
// one after another and checks what each start removes.
TEST_F (SessionTest, AStandaloneStartRemovesOnlyTheFoldersOfRunsThatHaveEnded)
{
    const auto tracks = cache().getChildFile ("Tracks");
    const juce::String runningId = "app-11111111111111111111111111111111";
    const juce::String endedId = "app-22222222222222222222222222222222";
    TempFolder outside;
    ASSERT_TRUE (outside.get().getChildFile ("keep.txt").create());
    for (const auto& id : { runningId, endedId })
        ASSERT_TRUE (tracks.getChildFile (id).getChildFile ("Take 0000abcd/source.wav").create());
    ASSERT_EQ (symlink (outside.get().getFullPathName().toRawUTF8(), tracks.getChildFile ("app-link").getFullPathName().toRawUTF8()), 0);
    // Without the app- prefix of standalone ids, so the clearing at a standalone start must pass
    // it by.
    const juce::String pluginId = "33333333333333333333333333333333";
    ASSERT_TRUE (tracks.getChildFile (pluginId).createDirectory());

    // Has to hold the lock before the first session starts, because the clearing happens in the
    // constructor.
    LockHolder running (runningId);
    {
        Session s (true);
        EXPECT_TRUE (tracks.getChildFile (runningId).isDirectory()) << "another process holds its lock";
        EXPECT_FALSE (tracks.getChildFile (endedId).exists());
        EXPECT_FALSE (tracks.getChildFile ("app-link").isSymbolicLink()) << "a link is removed as a link";
        EXPECT_TRUE (outside.get().getChildFile ("keep.txt").existsAsFile());
        EXPECT_TRUE (tracks.getChildFile (pluginId).isDirectory()) << "plug-in folders belong to host projects";

        // A live session of this process is skipped without testing its lock.
        ASSERT_TRUE (s.instanceFolder().getChildFile ("Take 0000abcd").createDirectory());
        // A process is never refused a POSIX record lock that it already holds itself, so testing
        // the lock would make the live session s look as if it had ended.
        Session second (true);
        EXPECT_TRUE (s.instanceFolder().isDirectory());
    }
    // Once the lock is gone, the folder spared by the first two starts counts as left behind, and
    // the next start takes it.
    running.end();
    Session next (true);
    EXPECT_FALSE (tracks.getChildFile (runningId).exists()) << "its process ended";
}

// Sets up one lock file for each situation a start can meet, then checks which are removed at the
// start and that the session's own goes at its end.
TEST_F (SessionTest, AStandaloneSessionRemovesItsLockFileAtItsEndAndAStartClearsThoseOfEndedRuns)
{
    // Gives 32 characters after the prefix, the form of a real id: 24 times the digit and 8 random
    // ones. The random tail keeps separate test runs from meeting each other's lock files.
    const auto idOf = [] (char digit)
    { return "app-" + juce::String::repeatedString (juce::String::charToString (digit), 24) + juce::Uuid().toString().substring (0, 8); };
    const auto ended = idOf ('a'), endedWithFolder = idOf ('b'), running = idOf ('c'), starting = idOf ('d');
    // Has the prefix but not the length of an id, so it must survive although it is old and
    // unlocked.
    const auto notOurs = detail::instanceLockFile ("app-x");
    // Two hours back, so these files differ clearly in age from the one made just now.
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::hours (2);
    for (const auto& file : { detail::instanceLockFile (ended), detail::instanceLockFile (endedWithFolder), detail::instanceLockFile (running), notOurs })
    {
        ASSERT_TRUE (file.create());
        ASSERT_TRUE (file.setLastModificationTime (old));
    }
    // An unlocked file this new may belong to a process between creating and locking it, so its
    // age has to protect it.
    ASSERT_TRUE (detail::instanceLockFile (starting).create()) << "made this moment, not yet locked";
    ASSERT_TRUE (cache().getChildFile ("Tracks").getChildFile (endedWithFolder).createDirectory());
    LockHolder holder (running);
    // Set again after the holder has opened the file, so that it is the lock and not a recent time
    // that keeps the file.
    ASSERT_TRUE (detail::instanceLockFile (running).setLastModificationTime (old));

    juce::File own;
    {
        Session s (true);
        // The path is saved for the check after the block, when the session no longer exists to be
        // asked for its id.
        own = detail::instanceLockFile (s.instanceId());
        EXPECT_TRUE (own.existsAsFile());
        EXPECT_FALSE (detail::instanceLockFile (ended).exists());
        EXPECT_FALSE (detail::instanceLockFile (endedWithFolder).exists());
        EXPECT_TRUE (detail::instanceLockFile (running).existsAsFile()) << "another process holds it";
        EXPECT_TRUE (detail::instanceLockFile (starting).existsAsFile());
        EXPECT_TRUE (notOurs.existsAsFile()) << "not the name of a session's lock";
    }
    EXPECT_FALSE (own.exists());

    holder.end();
    // The session rightly left these in place, so the test removes them itself, the locked one
    // only after its holder has ended.
    for (const auto& id : { running, starting })
        detail::instanceLockFile (id).deleteFile();
    notOurs.deleteFile();
}

// Cancels a two-minute import right after its start, so there is a folder but no source yet.
TEST_F (SessionTest, TheCancelButtonStopsAStandaloneImportAndDropsItsFolder)
{
    TempFolder songs;
    const auto longSong = songs / "long.wav";
    rev::testing::writeToneWav (longSong, 44100.0, 44100 * 120);
    Session s (true);
    s.importFile (longSong);
    const auto reading = s.analysisFolder();
    EXPECT_EQ (s.state(), State::reading);
    s.cancelProcessing();
    // The state and the folder are settled by the cancel itself, before any message is pumped.
    EXPECT_EQ (s.state(), State::empty);
    EXPECT_FALSE (reading.exists());
    // Pumps for 200 ms whatever happens, to let anything the import had already sent arrive.
    pumpUntil ([]
               { return false; },
               200);
    EXPECT_EQ (s.state(), State::empty) << "a stopped import posts nothing";
}

// Three sessions use two folders, so the joined list has to merge the one that a and c share.
TEST_F (SessionTest, AllUsedFoldersJoinsEveryLiveSessionsFoldersOnce)
{
    const auto folderA = rev::testing::writeProcessedFolder (cache().getChildFile ("Take aaaa0000"), 44100.0, 44100);
    const auto folderB = rev::testing::writeProcessedFolder (cache().getChildFile ("Take bbbb0000"), 44100.0, 44100);
    // Builds a state with only a folder property, the shortest way to have a session use a given
    // folder.
    const auto older = [] (const juce::File& f)
    {
        juce::ValueTree tree ("SESSION");
        tree.setProperty ("folder", f.getFullPathName(), nullptr);
        return tree;
    };
    Session a (false), b (false), c (false);
    a.restoreState (older (folderA));
    b.restoreState (older (folderB));
    c.restoreState (older (folderA));
    EXPECT_EQ (a.usedFolders(), std::vector<juce::File>{ folderA });
    const auto all = Session::allUsedFolders();
    // Counted one by one, so the order of the joined list does not matter and a double entry shows
    // as 2.
    EXPECT_EQ (std::count (all.begin(), all.end(), folderA), 1);
    EXPECT_EQ (std::count (all.begin(), all.end(), folderB), 1);
    EXPECT_TRUE (c.releaseTrackFolders().empty()) << "a still uses the folder";
}
