/*
 * Drives the settings page's cache rows against real folders in a temporary directory, with a fake
 * model naming the track's folders and those to keep. The fixture points the cache setting at that
 * directory, and its helpers pump the message loop because the page's workers report by posted
 * messages. The tests follow a move of everything, a move of this track, a Trash that refuses, and
 * a change of the cache folder. They call the buttons' onClick directly and check the row texts,
 * the settings file and the disk.
 */
#include "core/settings/DataFolders.h"
#include "core/settings/SettingsFile.h"
#include "platform/files/Trash.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TestSupport.h"
#include "ui/panels/settings/SettingsPage.h"
#include "ui/shell/look/LookAndFeel.h"
#include "ui/shell/testing/FakeModel.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace rev::ui
{
namespace
{
const juce::String instanceId = "0123456789abcdef0123456789abcdef";

// Returns the folder it created, so a fixture member can be made on disk and stored in one
// initializer. The file gets exactly `bytes` bytes, which the expected sizes rely on.
juce::File folderWith (const juce::File& folder, const juce::String& file, int bytes)
{
    EXPECT_TRUE (folder.createDirectory());
    if (file.isNotEmpty())
    {
        EXPECT_TRUE (folder.getChildFile (file).replaceWithData (std::string (static_cast<size_t> (bytes), 'x').data(), static_cast<size_t> (bytes)));
    }
    return folder;
}

/** A cache folder the user picked among their own files, with takes of this track, an analysis,
    a folder another part of the program keeps open here, and the user's own folders. */
struct CacheFixture : ::testing::Test
{
    CacheFixture()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&laf);
        // The page member already exists when this runs; its cache functions call cacheFolder() at
        // each use, so they pick up the value.
        SettingsFile::instance().setValue ("cacheFolder", cache.getFullPathName());
        model.values.hasTrack = true;
        // The take is what the page counts as this track's, and the kept folder is what a move of
        // everything must spare.
        model.values.trackCacheFolders = { take };
        model.values.cacheKeepFolders = { kept };
        page.setBounds (0, 0, 1240, 818);
    }

    ~CacheFixture() override
    {
        // The settings file is shared by the whole process, so the key is removed for the tests
        // that follow.
        SettingsFile::instance().removeValue ("cacheFolder");
        // The default look is cleared while `laf` still exists, since members are destroyed only
        // after this body.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    void openAndMeasure()
    {
        page.open();
        // Both conditions are needed: the text changes when the report arrives, and the worker
        // must have ended too. A failed ASSERT leaves only this helper, not the test that called
        // it.
        ASSERT_TRUE (rev::testing::pumpUntil ([this]
                                              { return page.getAllText() != "Measuring..." && !page.isWorking(); }));
    }

    void moveConfirmedAndWait()
    {
        page.moveButton.onClick();
        // The busy state is set within the click itself, before any message is pumped. It returns
        // to 0 only after the measurement that follows the move, so the texts are up to date when
        // the wait ends.
        EXPECT_NE (page.getBusyKind(), 0);
        ASSERT_TRUE (rev::testing::pumpUntil ([this]
                                              { return page.getBusyKind() == 0 && !page.isWorking(); }));
    }

    // The order of these members matters: the folders are built from `cache`, which is built from
    // `root`, and the page comes last so that it is destroyed before the model it refers to.
    LookAndFeel laf;
    rev::testing::TempFolder root;
    juce::File cache = root / "Documents";
    juce::File take = folderWith (cache.getChildFile ("Tracks").getChildFile (instanceId).getChildFile ("Take 11111111"), "source.wav", 2 * 1048576);
    juce::File analysis = folderWith (cache.getChildFile ("Song 1a2b3c4d"), "meta.json", 1048576);
    juce::File kept = folderWith (cache.getChildFile ("Open 9f9f9f9f"), "source.wav", 10);
    juce::File photos = folderWith (cache.getChildFile ("Photos"), "holiday.jpg", 5 * 1048576);
    FakeModel model;
    SettingsPage page{ model };
};

using SettingsCache = CacheFixture;
} // namespace

TEST_F (SettingsCache, MeasuresOnlyTheProductsEntriesAndMovesThemAfterTheConfirmation)
{
    // Nothing is measured yet, so the size is "?"; with no confirmation open, the text is the one
    // for everything.
    EXPECT_EQ (page.confirmBody(), "This moves ?, everything except what is open now. Other projects will need recording or processing again.");
    openAndMeasure();
    // The take's 2 MB, the analysis's 1 MB and the kept folder's 10 bytes round to 3 MB in three
    // entries; the 5 MB of photos are not counted.
    EXPECT_EQ (page.getAllText(), "3 MB (3 songs and recordings)\nEverything Corvane has saved on this computer.");
    EXPECT_EQ (page.getTrackText(), "2 MB\nThis track's recordings and processed audio.");
    EXPECT_TRUE (page.clearAllButton.isEnabled());

    page.clearAllButton.onClick();
    // The move button's parent is the confirmation overlay, which the page does not expose itself.
    EXPECT_TRUE (page.moveButton.getParentComponent()->isVisible());
    EXPECT_EQ (page.confirmBody(), "This moves 3 MB, everything except what is open now. Other projects will need recording or processing again.");
    moveConfirmedAndWait();

    EXPECT_FALSE (take.exists());
    EXPECT_FALSE (analysis.exists());
    EXPECT_TRUE (kept.getChildFile ("source.wav").existsAsFile()) << "open in this process";
    EXPECT_TRUE (photos.getChildFile ("holiday.jpg").existsAsFile()) << "the user's own folder";
    EXPECT_TRUE (juce::File (juce::String (platform::homeTrashFolder())).getChildFile ("files/Song 1a2b3c4d/meta.json").existsAsFile());
    // Only the kept folder is left, and its 10 bytes round to 0 MB while still counting as one
    // entry.
    EXPECT_EQ (page.getAllText(), "0 MB (1 song or recording)\nEverything Corvane has saved on this computer.");
    EXPECT_EQ (page.getTrackText(), "Nothing recorded yet\nThis track's recordings and processed audio.");
    EXPECT_FALSE (page.moveButton.getParentComponent()->isVisible());
}

TEST_F (SettingsCache, ThisTracksConfirmationClosesWhileTheSourceIsBusyAndMovesOnlyWhatTheModelReleases)
{
    openAndMeasure();
    page.clearTrackButton.onClick();
    EXPECT_EQ (page.getConfirmKind(), 1);
    EXPECT_EQ (page.confirmBody(), "This moves 2 MB. The track plays as recorded until you record it again.");
    model.values.source.state = SourceState::State::processing;
    page.tick();
    EXPECT_EQ (page.getConfirmKind(), 0);
    EXPECT_FALSE (page.clearTrackButton.isEnabled());
    // Clearing everything stays possible during processing, because it leaves out what is open.
    EXPECT_TRUE (page.clearAllButton.isEnabled());

    model.values.source.state = SourceState::State::processed;
    page.tick();
    page.clearTrackButton.onClick();
    moveConfirmedAndWait();
    EXPECT_TRUE (model.wasCalled ("releaseTrackCache"));
}

TEST_F (SettingsCache, FoldersTheTrashRefusesStayAndTheRowSaysHowMany)
{
    openAndMeasure();
    const auto blocked = root / "blocked";
    // An ordinary file stands where the data folder should be, so no Trash folder can be created
    // beneath it.
    ASSERT_TRUE (blocked.replaceWithText ("a file where the Trash would be"));
    rev::testing::ScopedEnvironmentVariable dataHome ("XDG_DATA_HOME", blocked.getFullPathName().toRawUTF8());
    page.clearAllButton.onClick();
    moveConfirmedAndWait();
    EXPECT_TRUE (take.getChildFile ("source.wav").existsAsFile());
    EXPECT_TRUE (analysis.getChildFile ("meta.json").existsAsFile());
    // Two folders were tried and refused, the take and the analysis; the kept one is not tried and
    // so not counted. The note replaces the row's usual second line.
    EXPECT_EQ (page.getAllText(), "3 MB (3 songs and recordings)\n2 folders could not be moved to the Trash");
}

TEST_F (SettingsCache, ShowRevealsTheCacheAndChangeWritesTheChosenFolder)
{
    juce::File revealed;
    std::function<void (const juce::File&)> answer;
    SettingsServices services;
    services.revealFolder = [&revealed] (const juce::File& f)
    {
        revealed = f;
        return true;
    };
    // The callback is stored instead of answered, so the test plays the user's choice later; each
    // click on the change button stores a new one.
    services.chooseFolder = [&answer] (const juce::File&, std::function<void (const juce::File&)> chosen)
    { answer = std::move (chosen); };
    SettingsPage served (model, services);
    served.setBounds (0, 0, 1240, 818);
    served.showButton.onClick();
    EXPECT_EQ (revealed, cache);

    const auto fresh = root / "New cache";
    served.changeButton.onClick();
    ASSERT_TRUE (answer != nullptr);
    answer (fresh);
    EXPECT_EQ (SettingsFile::instance().getValue ("cacheFolder"), fresh.getFullPathName());
    EXPECT_EQ (cacheFolder(), fresh);
    // The expected path gets the same "~" replacement, so the check holds whether or not the
    // temporary folder lies under the home folder.
    EXPECT_TRUE (served.cacheFolderText().startsWith (fresh.getFullPathName().replace (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName(), "~")));
    ASSERT_TRUE (rev::testing::pumpUntil ([&served]
                                          { return served.getAllText() != "Measuring..." && !served.isWorking(); }));
    // The new cache is empty, but the model still names the take as this track's folder, and its 2
    // MB count although it lies elsewhere.
    EXPECT_EQ (served.getAllText(), "2 MB (1 song or recording)\nEverything Corvane has saved on this computer.") << "only this track's folder outside it";
    EXPECT_TRUE (take.exists()) << "nothing is moved by a change";

    served.changeButton.onClick();
    // An empty file is what a cancelled dialog delivers.
    answer ({});
    EXPECT_EQ (cacheFolder(), fresh) << "a cancelled choice changes nothing";
    served.changeButton.onClick();
    answer (appDataFolder().getChildFile ("Cache"));
    EXPECT_FALSE (SettingsFile::instance().containsKey ("cacheFolder")) << "the default removes the key";
}
} // namespace rev::ui
