/*
 * Checks the functions that turn stored text into folders and decide which folders count as the
 * session's own, using real folders and symbolic links. The path under test runs from text to
 * file, from file to a place inside the cache, and from there to removal. Each test builds its own
 * temporary tree, so the order of the tests doesn't matter.
 */
#include "ara/detail/SessionPaths.h"
#include "jobs/AnalysisFolder.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace rev::detail;
using rev::makeSessionInstanceId;
using rev::testing::TempFolder;

TEST (SessionPaths, OnlyAbsoluteStoredPathsBecomeFiles)
{
    EXPECT_EQ (fileFromStoredPath ("/tmp/a/").getFullPathName(), "/tmp/a");
    // None of these starts with a slash, so each must give the empty File instead of one resolved
    // against the working directory or the home folder.
    for (const char* text : { "", "relative/take", "../../x", "~/Music", "~" })
        EXPECT_EQ (fileFromStoredPath (text), juce::File()) << text;
}

TEST (SessionPaths, OnlyFoldersStrictlyInsideTheCacheWithLinksResolvedCount)
{
    TempFolder root;
    const auto cache = root / "cache";
    const auto id = makeSessionInstanceId (false);
    const auto instance = cache.getChildFile ("Tracks").getChildFile (id);
    const auto take = instance.getChildFile ("Take 1234abcd");
    ASSERT_TRUE (take.createDirectory());
    const auto outside = root / "outside";
    ASSERT_TRUE (outside.createDirectory());
    // Both links lie inside the cache by their path text. Only following them shows that they lead
    // out, so a comparison of text alone would accept them.
    ASSERT_EQ (symlink ("/", instance.getChildFile ("to root").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink (outside.getFullPathName().toRawUTF8(), instance.getChildFile ("to outside").getFullPathName().toRawUTF8()), 0);

    struct Case
    {
        juce::File candidate;
        bool inside;
    };
    // The cache doesn't count as inside itself. The four ".." steps climb from the take over the
    // id folder, Tracks and cache to the temporary root, which is outside.
    const Case cases[] = {
        { take, true },
        { instance, true },
        { cache, false },
        { cache.getParentDirectory(), false },
        { juce::File ("/"), false },
        { juce::File ("/home"), false },
        { outside, false },
        { instance.getChildFile ("to root"), false },
        { instance.getChildFile ("to outside"), false },
        { juce::File (take.getFullPathName() + "/../../../.."), false },
        { instance.getChildFile ("missing"), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (resolvedInsideCache (c.candidate, cache).has_value(), c.inside) << c.candidate.getFullPathName();
    // Only Tracks/<id> itself qualifies: not a take below it, not Tracks above it, and not a
    // neighbour whose name isn't an id.
    EXPECT_TRUE (isResolvedInstanceFolder (instance, cache));
    EXPECT_FALSE (isResolvedInstanceFolder (take, cache));
    EXPECT_FALSE (isResolvedInstanceFolder (cache.getChildFile ("Tracks"), cache));
    const auto notAnId = cache.getChildFile ("Tracks/notes");
    ASSERT_TRUE (notAnId.createDirectory());
    EXPECT_FALSE (isResolvedInstanceFolder (notAnId, cache));
}

TEST (SessionPaths, DeletingAFolderTreeUnlinksLinksAndLeavesTheirTargets)
{
    TempFolder root;
    const auto target = root / "target";
    ASSERT_TRUE (target.getChildFile ("keep.txt").create());
    const auto doomed = root / "doomed";
    ASSERT_TRUE (doomed.getChildFile ("sub/file.txt").create());
    ASSERT_EQ (symlink (target.getFullPathName().toRawUTF8(), doomed.getChildFile ("sub/link").getFullPathName().toRawUTF8()), 0);
    const auto linkAsFolder = root / "link as folder";
    // Here the folder passed for deletion is itself a link, so the link must go without its target
    // being entered.
    ASSERT_EQ (symlink (target.getFullPathName().toRawUTF8(), linkAsFolder.getFullPathName().toRawUTF8()), 0);

    EXPECT_TRUE (deleteFolderTree (doomed));
    EXPECT_FALSE (doomed.exists());
    EXPECT_TRUE (deleteFolderTree (linkAsFolder));
    EXPECT_FALSE (linkAsFolder.isSymbolicLink());
    EXPECT_TRUE (target.getChildFile ("keep.txt").existsAsFile());
    EXPECT_FALSE (deleteFolderTree (juce::File()));
}
