/*
 * Builds small cache folders on disk, runs the cleaner over them and checks what is left, what
 * reached the Trash and which counts came back. PickedCache sets the product's four entries beside
 * files of the user's own, so a case can show in one pass that the first go and the second stay.
 * Other cases put something in the way: a hold from a second process, a kept folder, a link loop,
 * a blocked Trash or a result still open. A hold has to exist before clear is called and outlive
 * it, which decides the order of steps in those cases.
 */
#include "jobs/AnalysisFolderHold.h"
#include "jobs/CacheCleaner.h"
#include "jobs/StemSource.h"
#include "platform/files/Trash.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace rev;
using rev::testing::TempFolder;

namespace
{
const juce::String instanceId = "0123456789abcdef0123456789abcdef";

// Returns the folder it was given, so a member can be created and filled in its own initialiser.
juce::File makeFolderWith (const juce::File& folder, const juce::String& file, int bytes)
{
    EXPECT_TRUE (folder.createDirectory());
    // An empty name makes the folder alone, and the byte count is then unused.
    if (file.isNotEmpty())
    {
        EXPECT_TRUE (folder.getChildFile (file).replaceWithData (std::string (static_cast<size_t> (bytes), 'x').data(), static_cast<size_t> (bytes)));
    }
    return folder;
}

/** A cache folder the user picked (their Documents): the product's own entries beside their own. */
struct PickedCache
{
    // Declared first because every folder below is built from it, and members are initialised in
    // order of declaration.
    TempFolder root;
    juce::File cache = root / "Documents";
    juce::File analysis = makeFolderWith (cache.getChildFile ("Song 1a2b3c4d"), "source.wav", 1000);
    juce::File described = makeFolderWith (cache.getChildFile ("Clip 5e6f7a8b"), "meta.json", 200);
    juce::File empty = makeFolderWith (cache.getChildFile ("Empty 00000000"), {}, 0);
    juce::File take = makeFolderWith (cache.getChildFile ("Tracks").getChildFile (instanceId).getChildFile ("Take 11111111"), "source.wav", 300);
    juce::File photos = makeFolderWith (cache.getChildFile ("Photos"), "holiday.jpg", 5000);
    // As deep below Tracks as the take, but its parent is not named by an instance id, so it has
    // to stay.
    juce::File album = makeFolderWith (cache.getChildFile ("Tracks").getChildFile ("Album").getChildFile ("Side A"), "song.flac", 7000);
    // Holds a source.wav as an analysis does, so a cleaner that went through the link would find
    // something that looks like its own.
    juce::File outside = makeFolderWith (root / "Elsewhere", "source.wav", 4000);

    PickedCache()
    {
        EXPECT_TRUE (cache.getChildFile ("notes.txt").replaceWithText ("mine"));
        EXPECT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), cache.getChildFile ("Linked").getFullPathName().toRawUTF8()), 0);
    }

    std::vector<juce::File> own() const { return { analysis, described, empty, take }; }
    std::vector<juce::File> foreign() const { return { photos, album, outside, cache.getChildFile ("Linked") }; }
};

juce::File trashedFiles()
{
    return juce::File (juce::String (platform::homeTrashFolder())).getChildFile ("files");
}

// Handed to each measure, clear and folderBytes call here; no case raises it.
std::atomic<bool> running{ false };
} // namespace

TEST (CacheCleaner, MeasuresAndClearsOnlyTheProductsOwnEntriesOfAPickedFolder)
{
    PickedCache picked;
    const CacheCleaner cleaner (picked.cache);
    const auto figures = cleaner.measure ({}, running);
    // The take counts as one entry and its instance folder adds none; the empty folder counts with
    // 0 bytes.
    EXPECT_EQ (figures.all.count, 4);
    EXPECT_EQ (figures.all.bytes, 1000 + 200 + 300);

    const auto done = cleaner.clear ({}, true, {}, running);
    EXPECT_EQ (done.moved, 4);
    EXPECT_EQ (done.notMoved, 0);
    for (const auto& f : picked.own())
    {
        EXPECT_FALSE (f.exists()) << f.getFullPathName();
        EXPECT_TRUE (trashedFiles().getChildFile (f.getFileName()).isDirectory()) << f.getFileName();
    }
    for (const auto& f : picked.foreign())
        EXPECT_TRUE (f.isDirectory()) << "not the product's: " << f.getFullPathName();
    // The folder checks above would pass for emptied folders, so the files inside are checked too.
    EXPECT_TRUE (picked.album.getChildFile ("song.flac").existsAsFile());
    EXPECT_TRUE (picked.outside.getChildFile ("source.wav").existsAsFile()) << "a link is never followed";
    EXPECT_TRUE (picked.cache.getChildFile ("notes.txt").existsAsFile());
    EXPECT_FALSE (picked.take.getParentDirectory().exists()) << "the emptied instance folder goes";
}

TEST (CacheCleaner, ThisTracksFoldersOutsideTheCacheGoOnlyWhenTheyLookLikeTheProducts)
{
    PickedCache picked;
    // This folder is never created, so whatever is counted comes from the list passed in.
    const CacheCleaner cleaner (picked.root / "New cache");
    const auto instance = makeFolderWith ((picked.root / "Old/Tracks").getChildFile (instanceId), {}, 0);
    makeFolderWith (instance.getChildFile ("Take 22222222"), "source.wav", 10);
    const auto figures = cleaner.measure ({ instance, picked.photos, picked.root / "missing" }, running);
    // Three paths are given and two counted: one that does not exist adds nothing.
    EXPECT_EQ (figures.track.count, 2);
    EXPECT_EQ (figures.all.count, 2) << "outside the cache, still counted as everything";

    const auto done = cleaner.clear ({ instance, picked.photos }, false, {}, running);
    // The instance folder goes as one move together with its take, while Photos is reported as
    // left.
    EXPECT_EQ (done.moved, 1);
    EXPECT_EQ (done.left, 1);
    EXPECT_FALSE (instance.exists());
    EXPECT_TRUE (picked.photos.getChildFile ("holiday.jpg").existsAsFile());
}

TEST (CacheCleaner, SizesAreWalkedWithoutFollowingALinkLoop)
{
    TempFolder root;
    const auto folder = makeFolderWith (root / "Loop 12345678", "source.wav", 1234);
    // Link targets are relative to the link's own folder: "." leads back to the folder itself and
    // ".." to its parent, so a walk that followed either would come round again.
    ASSERT_EQ (::symlink (".", folder.getChildFile ("self").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("..", folder.getChildFile ("up").getFullPathName().toRawUTF8()), 0);
    makeFolderWith (folder.getChildFile ("sub"), "part.wav", 66);
    // No real size is -1, so a walk that never stored its result cannot pass for one.
    std::int64_t bytes = -1;
    ASSERT_TRUE (rev::testing::finishesWithin ([&]
                                               { bytes = CacheCleaner::folderBytes (folder, running); },
                                               std::chrono::seconds (20)));
    EXPECT_EQ (bytes, 1234 + 66);
}

TEST (CacheCleaner, LeavesEveryFolderThatALiveSessionOfAnyProcessHoldsOpenOrThatIsKept)
{
    PickedCache picked;
    // The child reports on ready that it has its hold; the parent tells it on finish that it may
    // go.
    int ready[2], finish[2];
    ASSERT_EQ (::pipe (ready), 0);
    ASSERT_EQ (::pipe (finish), 0);
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        // Another process, as a host with the analysis open would be.
        const AnalysisFolderHold theirs (picked.analysis);
        char byte = theirs.isHolding() ? 'y' : 'n';
        [[maybe_unused]] auto w = ::write (ready[1], &byte, 1);
        // Blocks so that the hold lasts while the parent clears. The child then leaves by _exit,
        // which runs no destructors, so its copy of the picked folders is not torn down under the
        // parent.
        [[maybe_unused]] auto r = ::read (finish[0], &byte, 1);
        ::_exit (0);
    }
    char answer = 0;
    // Waits for the child's byte; without it clear could run before the hold was taken.
    ASSERT_EQ (::read (ready[0], &answer, 1), 1);
    EXPECT_EQ (answer, 'y');

    // The hold is on the instance folder, one level above the take that clear would move.
    const AnalysisFolderHold ours (picked.take.getParentDirectory()); // this process's session
    const CacheCleaner cleaner (picked.cache);
    const auto done = cleaner.clear ({}, true, { picked.described }, running);

    const char byte = 'x';
    // Sent only after clear has returned, as the child gives up its hold when it ends.
    EXPECT_EQ (::write (finish[1], &byte, 1), 1);
    int status = 0;
    ::waitpid (child, &status, 0);
    for (int fd : { ready[0], ready[1], finish[0], finish[1] })
        ::close (fd);

    EXPECT_TRUE (picked.analysis.getChildFile ("source.wav").existsAsFile()) << "held open by another process";
    EXPECT_TRUE (picked.take.getChildFile ("source.wav").existsAsFile()) << "its session's instance folder is held";
    EXPECT_TRUE (picked.described.getChildFile ("meta.json").existsAsFile()) << "kept";
    EXPECT_FALSE (picked.empty.exists());
    // Of the four entries two are held and one is kept, which leaves the empty one.
    EXPECT_EQ (done.moved, 1);
}

TEST (CacheCleaner, AFolderTheTrashRefusesStaysWholeAndIsCounted)
{
    PickedCache picked;
    // A trash that cannot be made: its place is taken by a file (a read-only folder stops no root).
    const auto blocked = picked.root / "blocked";
    ASSERT_TRUE (blocked.replaceWithText ("a file, not a folder"));
    rev::testing::ScopedEnvironmentVariable dataHome ("XDG_DATA_HOME", blocked.getFullPathName().toRawUTF8());

    const auto done = CacheCleaner (picked.cache).clear ({}, true, {}, running);
    EXPECT_EQ (done.moved, 0);
    // The empty folder is counted as well, though it holds nothing to lose.
    EXPECT_EQ (done.notMoved, 4);
    EXPECT_TRUE (picked.analysis.getChildFile ("source.wav").existsAsFile()) << "never deleted in the Trash's place";
    EXPECT_TRUE (picked.take.getChildFile ("source.wav").existsAsFile());
    EXPECT_TRUE (picked.described.getChildFile ("meta.json").existsAsFile());
    EXPECT_EQ (notMovedText (done.notMoved), "4 folders could not be moved to the Trash");
    EXPECT_EQ (notMovedText (1), "1 folder could not be moved to the Trash");
    EXPECT_EQ (notMovedText (0), "");
}

TEST (CacheCleaner, AnOpenedResultHoldsItsAnalysisFolderUntilItGoes)
{
    TempFolder root;
    const auto cache = root / "cache";
    const auto analysis = cache.getChildFile ("Song 1a2b3c4d");
    ASSERT_TRUE (analysis.createDirectory());
    {
        // The writer lives in a block of its own: its destructor completes the file before it is
        // opened below.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (analysis.getChildFile ("source.wav").createOutputStream().release(), 44100.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> buffer (2, 4410);
        buffer.clear();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
    }
    std::shared_ptr<const StemSource> source;
    {
        // The result goes at the end of this block, so that source is the test's one remaining
        // owner and its reset can end the hold.
        const auto opened = StemSource::openOriginal (analysis.getChildFile ("source.wav"));
        ASSERT_TRUE (opened) << opened.error();
        source = opened.value();
    }

    const CacheCleaner cleaner (cache);
    // A held folder is counted as left; the same call moves it once the source is gone.
    EXPECT_EQ (cleaner.clear ({}, true, {}, running).left, 1);
    EXPECT_TRUE (analysis.isDirectory());
    source.reset();
    EXPECT_EQ (cleaner.clear ({}, true, {}, running).moved, 1);
    EXPECT_FALSE (analysis.exists());
}
