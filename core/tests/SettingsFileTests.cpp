/*
 * Exercises a settings store kept in an XML file that several processes share, and the folder
 * lookups that decide where it and the cache live. A change made through setValue, removeValue or
 * updateValue takes a lock file, is combined with what is on disk and rewrites the document, so
 * tests open two SettingsFile objects on one path to act as separate processes. The folder tests
 * set environment variables before each lookup, because the answers follow the environment at the
 * time of the call. The cache test joins both halves through SettingsFile::instance().
 */
#include "core/settings/DataFolders.h"
#include "core/settings/SettingsFile.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/ScopedFileSizeLimit.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

using rev::testing::ScopedEnvironmentVariable;

namespace
{
// Reads the file as raw UTF-8 without touching line ends, so a CRLF stays visible in comparisons.
// A file that can't be loaded gives an empty text.
juce::String bytesOf (const juce::File& f)
{
    juce::MemoryBlock data;
    f.loadFileAsData (data);
    return juce::String::fromUTF8 (static_cast<const char*> (data.getData()), static_cast<int> (data.getSize()));
}
} // namespace

TEST (SettingsFile, WritesAPropertiesDocumentWithCrlfAndXmlValuesAsChildElements)
{
    rev::testing::TempFolder temp;
    rev::SettingsFile settings (temp / "Corvane.settings");
    settings.setValue ("cacheFolder", "/data/cache");
    settings.setValue ("engineSpeed", "<SPEED device=\"CPU\" sepPerWindow=\"0.25\"/>");
    settings.setValue ("windowScale", 1.25);

    // The whole text is compared, which fixes the indentation, the blank line after the
    // declaration and the order of the keys as well as the line ends.
    const juce::String expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<PROPERTIES>\r\n"
        "  <VALUE name=\"cacheFolder\" val=\"/data/cache\"/>\r\n"
        "  <VALUE name=\"engineSpeed\">\r\n"
        "    <SPEED device=\"CPU\" sepPerWindow=\"0.25\"/>\r\n"
        "  </VALUE>\r\n"
        "  <VALUE name=\"windowScale\" val=\"1.25\"/>\r\n"
        "</PROPERTIES>\r\n";
    EXPECT_EQ (bytesOf (temp / "Corvane.settings"), expected);

    rev::SettingsFile reread (temp / "Corvane.settings");
    // The child element comes back as the one-line text that was set, without the indentation it
    // has in the file.
    EXPECT_EQ (reread.getValue ("engineSpeed"), "<SPEED device=\"CPU\" sepPerWindow=\"0.25\"/>");
    EXPECT_EQ (reread.getValue ("windowScale"), "1.25");
    EXPECT_EQ (reread.getValue ("WindowScale", "none"), "none") << "keys are case-sensitive";
}

TEST (SettingsFile, LoadingSkipsNamelessValuesKeepsTheLastDuplicateAndIgnoresAForeignRoot)
{
    rev::testing::TempFolder temp;
    const auto file = temp / "Corvane.settings";

    file.replaceWithText ("<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"a\" val=\"1\"/><VALUE val=\"x\"/>"
                          "<VALUE name=\"b\"/><VALUE name=\"a\" val=\"2\"/></PROPERTIES>");
    rev::SettingsFile loaded (file);
    // Two keys are left: the nameless value is skipped and the second "a" replaces the first. "b"
    // has no val attribute but still counts as present, so it reads as empty and the caller's
    // default is not used.
    EXPECT_EQ (loaded.getAllProperties().size(), 2);
    EXPECT_EQ (loaded.getValue ("a"), "2");
    EXPECT_TRUE (loaded.containsKey ("b"));
    EXPECT_EQ (loaded.getValue ("b", "default"), "");

    file.replaceWithText ("<?xml version=\"1.0\"?><OTHER><VALUE name=\"a\" val=\"1\"/></OTHER>");
    rev::SettingsFile foreign (file);
    EXPECT_FALSE (foreign.containsKey ("a"));
    // Saving over a document with another root replaces it. Its "a" is not carried along, so "c"
    // is the only key afterwards.
    foreign.setValue ("c", "3");
    const auto values = rev::SettingsFile::readFile (file);
    ASSERT_TRUE (values.has_value());
    EXPECT_EQ (values->getAllKeys(), juce::StringArray ({ "c" }));
}

// Documents that JUCE's XML parser can't take: an entity that doubles itself, an instruction
// inside an element followed by text, a quoted attribute ending in a cut UTF-8 sequence, and
// nesting far beyond the stack.
std::vector<std::string> dangerousDocuments()
{
    // These elements are never closed, so a parser that recurses goes 50000 levels down before it
    // could find the error.
    std::string deep;
    for (int i = 0; i < 50000; ++i)
        deep += "<a>";
    // The last three name the key "a", so a parse that accepted part of them would show up as that
    // key in the loaded settings.
    return { "<!DOCTYPE a[<!ENTITY x \"&x;&x;\">]><a>&x;</a>",
             "<PROPERTIES><VALUE name=\"a\"><a><?x?>b</a></VALUE></PROPERTIES>",
             "<PROPERTIES><VALUE name=\"a\" val=\"\xe2\x82\"/></PROPERTIES>",
             "<PROPERTIES><VALUE name=\"a\">" + deep };
}

TEST (SettingsFile, AFileJucesParserCannotTakeIsNotXmlAndTheValuesInMemoryStand)
{
    rev::testing::TempFolder temp;
    const auto file = temp / "Corvane.settings";
    rev::SettingsFile settings (file);
    settings.setValue ("kept", "1");

    for (const auto& document : dangerousDocuments())
    {
        file.replaceWithData (document.data(), document.size());
        EXPECT_FALSE (rev::SettingsFile::readFile (file).has_value()) << document.substr (0, 60);
        EXPECT_FALSE (rev::SettingsFile (file).containsKey ("a"));

        // The sizes differ (44, 62, 51 and 150028 bytes), so each round has a changed value and
        // really saves. With nothing readable on disk, the save must write "kept" from memory
        // instead of taking the file for an empty set.
        settings.setValue ("next", juce::String (document.size()));
        const auto values = rev::SettingsFile::readFile (file);
        ASSERT_TRUE (values.has_value());
        EXPECT_EQ ((*values)["kept"], "1");
        EXPECT_EQ ((*values)["next"], juce::String (document.size()));
    }
}

TEST (SettingsFile, AValueJucesParserCannotTakeIsKeptAsText)
{
    rev::testing::TempFolder temp;
    const auto file = temp / "Corvane.settings";
    rev::SettingsFile settings (file);
    for (const auto& document : dangerousDocuments())
    {
        // These values start with "<" and so look like candidates for a child element. Writing
        // them that way would need the parser that can't take them, so they have to survive as
        // escaped text.
        const auto value = juce::String::fromUTF8 (document.data(), static_cast<int> (document.size()));
        settings.setValue ("v", value);
        EXPECT_EQ (rev::SettingsFile (file).getValue ("v"), value) << document.substr (0, 60);
    }
}

TEST (SettingsFile, AValueThatOnlyLooksLikeXmlIsKeptAsText)
{
    rev::testing::TempFolder temp;
    rev::SettingsFile settings (temp / "Corvane.settings");
    // The first one is well-formed, but writing it out again would change its double space and
    // single quotes. The others are broken or have text around the element. Each must come back
    // character for character.
    const juce::StringArray values{ "<a  x='1' />", "<broken", "<a/> and more", "plain <b/>" };
    for (int i = 0; i < values.size(); ++i)
        settings.setValue ("k" + juce::String (i), values[i]);

    rev::SettingsFile reread (temp / "Corvane.settings");
    for (int i = 0; i < values.size(); ++i)
        EXPECT_EQ (reread.getValue ("k" + juce::String (i)), values[i]) << values[i];
}

TEST (SettingsFile, SettingTheSameTextDoesNotTouchTheFile)
{
    rev::testing::TempFolder temp;
    const auto file = temp / "Corvane.settings";
    rev::SettingsFile settings (file);
    settings.setValue ("windowScale", "1.5");
    // With the file gone, any write would create it again, so its absence afterwards proves that
    // nothing was saved.
    ASSERT_TRUE (file.deleteFile());

    settings.setValue ("windowScale", "1.5");
    EXPECT_FALSE (file.exists());
    settings.removeValue ("missing");
    EXPECT_FALSE (file.exists());
}

TEST (SettingsFile, TwoProcessesKeepEachOthersKeys)
{
    // Two sets on one file stand for the standalone application and a plug-in.
    rev::testing::TempFolder temp;
    const auto file = temp / "Corvane.settings";
    rev::SettingsFile standalone (file);
    // Opened before the first save, so neither object has the other's keys in memory; they can
    // only learn of them from the file while saving.
    rev::SettingsFile plugin (file);

    standalone.setValue ("windowScale", "2");
    plugin.setValue ("engineCpuOnly", "1");
    standalone.setValue ("cacheFolder", "/cache");
    // The removal has to reach the file and stay there: the next save must not bring the key back
    // from what was stored before.
    plugin.removeValue ("engineCpuOnly");
    plugin.setValue ("windowScale", "1.25");

    // "windowScale" keeps its first place although it was written last, because overwriting a key
    // does not move it. The value is that of the latest writer.
    const auto values = rev::SettingsFile::readFile (file);
    ASSERT_TRUE (values.has_value());
    EXPECT_EQ (values->getAllKeys(), juce::StringArray ({ "windowScale", "cacheFolder" }));
    EXPECT_EQ ((*values)["windowScale"], "1.25");
    EXPECT_EQ (plugin.getValue ("cacheFolder"), "/cache") << "a save also brings the other process's keys in";
}

TEST (SettingsFile, UpdatingAValueStartsFromTheOtherProcesssNewestText)
{
    // Both sets append to one list at the same time; an update that started from its own stale
    // copy would drop the other's lines.
    rev::testing::TempFolder temp;
    const auto file = temp / "Corvane.settings";
    rev::SettingsFile standalone (file);
    rev::SettingsFile plugin (file);
    constexpr int linesEach = 40;

    const auto appendLines = [] (rev::SettingsFile& settings, const juce::String& prefix)
    {
        for (int i = 0; i < linesEach; ++i)
            settings.updateValue ("favoriteIrs",
                                  [&] (const juce::String& stored)
                                  { return stored.isEmpty() ? prefix + juce::String (i) : stored + "\n" + prefix + juce::String (i); });
    };
    std::thread other ([&]
                       { appendLines (plugin, "p"); });
    appendLines (standalone, "s");
    // Both writers must be done before the file is read, or the count could be taken too early.
    other.join();

    const auto values = rev::SettingsFile::readFile (file);
    ASSERT_TRUE (values.has_value());
    const auto lines = juce::StringArray::fromLines ((*values)["favoriteIrs"]);
    // The exact count of 80 rules out repeated lines, and the lookups below rule out lost ones.
    EXPECT_EQ (lines.size(), 2 * linesEach);
    for (int i = 0; i < linesEach; ++i)
    {
        EXPECT_TRUE (lines.contains ("s" + juce::String (i))) << i;
        EXPECT_TRUE (lines.contains ("p" + juce::String (i))) << i;
    }
}

TEST (SettingsFile, AFailedWriteLeavesTheOldFileWholeAndTheChangeIsSavedLater)
{
    rev::testing::TempFolder temp;
    const auto file = temp / "Corvane.settings";
    rev::SettingsFile settings (file);
    settings.setValue ("a", "1");
    const auto before = bytesOf (file);

    // A file-size limit makes every write past it fail, as a full disk would (root ignores
    // permissions, so those cannot stand in for it).
    bool failed = false;
    {
        const rev::testing::ScopedFileSizeLimit limit (64);
        // The 500 characters alone exceed the 64 byte limit, so the save can't complete. The
        // outcome is carried out of the block so that the checks run with the limit lifted.
        settings.setValue ("b", juce::String::repeatedString ("x", 500));
        failed = !settings.lastSaveSucceeded();
    }

    EXPECT_TRUE (failed);
    EXPECT_EQ (bytesOf (file), before);
    EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFiles), 2) << "only the file and its lock remain";
    // The value that could not be saved still counts in memory.
    EXPECT_EQ (settings.getValue ("b").length(), 500);

    // Saving "c" also writes the pending "b", so a failed save must leave its change marked as
    // unsaved.
    settings.setValue ("c", "3");
    const auto values = rev::SettingsFile::readFile (file);
    ASSERT_TRUE (values.has_value());
    EXPECT_EQ (values->getAllKeys(), juce::StringArray ({ "a", "b", "c" }));
}

TEST (SettingsFile, ASaveWaitsForAnotherProcessHoldingTheLock)
{
    rev::testing::TempFolder temp;
    const auto file = temp / "Corvane.settings";
    rev::SettingsFile settings (file);

    // flock belongs to the open file, not to the process, so a second descriptor in this process
    // blocks the saver just as another process would. O_CREAT is needed because no save has made
    // the lock file yet.
    const int other = ::open ((temp / "Corvane.settings.lock").getFullPathName().toRawUTF8(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE (other, 0);
    ASSERT_EQ (::flock (other, LOCK_EX), 0);

    std::thread saver ([&]
                       { settings.setValue ("a", "1"); });
    // Gives the saver time to reach the lock. A save that ignored it would have created the file
    // by now.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_FALSE (file.exists());

    ::close (other);
    // Closing the only descriptor released the lock, so the saver can finish and the join returns.
    saver.join();
    EXPECT_TRUE (file.existsAsFile());
}

TEST (DataFolders, FollowTheXdgVariables)
{
    rev::testing::TempFolder temp;
    const auto home = temp / "home";
    ScopedEnvironmentVariable setHome ("HOME", home.getFullPathName().toRawUTF8());
    {
        ScopedEnvironmentVariable config ("XDG_CONFIG_HOME", (temp / "config").getFullPathName().toRawUTF8());
        // Only the first entry of the list is used, so /usr/share plays no part in the results
        // below.
        ScopedEnvironmentVariable data ("XDG_DATA_DIRS", ((temp / "share").getFullPathName() + ":/usr/share").toRawUTF8());
        ScopedEnvironmentVariable tmp ("TMPDIR", (temp / "tmp").getFullPathName().toRawUTF8());
        EXPECT_EQ (rev::userApplicationDataFolder(), temp / "config");
        EXPECT_EQ (rev::machineApplicationDataFolder(), temp / "share");
        EXPECT_EQ (rev::machineDataFolder(), temp.get().getChildFile ("share/Ostrand Works/Corvane"));
        // This folder was never created: the lookup returns the path without asking whether it
        // exists, unlike the music and documents folders.
        EXPECT_EQ (rev::desktopFolder(), home.getChildFile ("Desktop"));
        EXPECT_EQ (rev::temporaryFolder(), temp / "tmp");

        const auto appData = rev::appDataFolder();
        EXPECT_EQ (appData, temp.get().getChildFile ("config/Ostrand Works/Corvane"));
        // Asking for the application's folder also creates it, along with the missing folders
        // above it.
        EXPECT_TRUE (appData.isDirectory());
    }
    {
        // A relative path is ignored as if the variable were unset, which leads to .config in the
        // home. The two null values unset their variables and bring out the system defaults.
        ScopedEnvironmentVariable config ("XDG_CONFIG_HOME", "relative/config");
        ScopedEnvironmentVariable data ("XDG_DATA_DIRS", nullptr);
        ScopedEnvironmentVariable tmp ("TMPDIR", nullptr);
        EXPECT_EQ (rev::userApplicationDataFolder(), home.getChildFile (".config"));
        EXPECT_EQ (rev::machineApplicationDataFolder(), juce::File ("/usr/local/share"));
        EXPECT_EQ (rev::temporaryFolder(), juce::File ("/tmp"));
    }
}

TEST (DataFolders, MusicAndDocumentsFollowTheEnvironmentThenUserDirsThenTheHomeAndAreNoneWhenMissing)
{
    rev::testing::TempFolder temp;
    const auto home = temp / "home";
    const auto config = temp / "config";
    ScopedEnvironmentVariable setHome ("HOME", home.getFullPathName().toRawUTF8());
    ScopedEnvironmentVariable setConfig ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8());
    ScopedEnvironmentVariable music ("XDG_MUSIC_DIR", nullptr);
    ScopedEnvironmentVariable documents ("XDG_DOCUMENTS_DIR", nullptr);
    // "home/Other" and "home/Gone" are left out on purpose: a case that wrongly chose one of them
    // would give no folder.
    for (const auto* name : { "home/Music", "home/Documents", "home/Tunes", "home/My \"Own\" Songs", "elsewhere", "from env" })
        ASSERT_TRUE ((temp / name).createDirectory());
    ASSERT_TRUE (config.createDirectory());

    struct Case
    {
        const char* label;
        juce::String userDirs; // empty: no file
        const char* musicEnvironment;
        juce::String music, documents; // relative to the temporary folder, empty for none
    };
    const auto everyFolder = juce::String (temp.get().getFullPathName());
    // In the second case the first music line names a missing folder and the commented line an
    // existing one, so taking either would miss "home/Tunes". A folder set to the home counts as
    // off, with or without a trailing slash, and gives none instead of falling back to
    // "home/Music". Only a relative entry falls back.
    const Case cases[] = {
        { "no file: the folders of the home", {}, nullptr, "home/Music", "home/Documents" },
        { "the file's folders, $HOME and absolute, the last line winning",
          "# written by xdg-user-dirs-update\nXDG_MUSIC_DIR=\"$HOME/Other\"\nXDG_MUSIC_DIR=\"$HOME/Tunes\"\n"
          "XDG_DOCUMENTS_DIR=\""
              + everyFolder + "/elsewhere\"\n#XDG_MUSIC_DIR=\"$HOME/Music\"\n",
          nullptr, "home/Tunes", "elsewhere" },
        { "a quote escaped in the file", "XDG_MUSIC_DIR=\"$HOME/My \\\"Own\\\" Songs\"\n", nullptr, "home/My \"Own\" Songs", "home/Documents" },
        { "the environment before the file", "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n", "from env", "from env", "home/Documents" },
        { "a folder set to the home is turned off", "XDG_MUSIC_DIR=\"$HOME/\"\nXDG_DOCUMENTS_DIR=\"$HOME\"\n", nullptr, "", "" },
        { "a folder that does not exist is none", "XDG_MUSIC_DIR=\"$HOME/Gone\"\n", nullptr, "", "home/Documents" },
        { "a relative entry falls back to the home's folder", "XDG_MUSIC_DIR=\"Tunes\"\n", nullptr, "home/Music", "home/Documents" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Each case starts without the file, so one that has no text is not answered from the case
        // before it.
        config.getChildFile ("user-dirs.dirs").deleteFile();
        if (c.userDirs.isNotEmpty())
        {
            ASSERT_TRUE (config.getChildFile ("user-dirs.dirs").replaceWithText (c.userDirs));
        }
        if (c.musicEnvironment != nullptr)
            music.set ((temp / c.musicEnvironment).getFullPathName().toStdString());
        else
            music.unset();
        // An empty entry stands for a default juce::File, which is how the lookups report that
        // there is no folder.
        const auto expected = [&] (const juce::String& relative)
        { return relative.isEmpty() ? juce::File() : temp.get().getChildFile (relative); };
        EXPECT_EQ (rev::musicFolder(), expected (c.music));
        EXPECT_EQ (rev::documentsFolder(), expected (c.documents));
    }
    EXPECT_EQ (rev::homeFolder(), home);

    // Hides the HOME set above until the end of the test. Being declared later, it is destroyed
    // first, so the earlier value is put back in the right order.
    ScopedEnvironmentVariable noHome ("HOME", "relative/home");
    EXPECT_TRUE (juce::File::isAbsolutePath (rev::homeFolder().getFullPathName())) << "a relative HOME is not used";
}

TEST (DataFolders, CacheFolderIsTheSettingOnlyWhenItNamesAUsableAbsoluteFolder)
{
    rev::testing::TempFolder temp;
    const auto existingFile = temp / "file.txt";
    existingFile.replaceWithText ("x");
    const auto defaultCache = rev::appDataFolder().getChildFile ("Cache");

    struct Case
    {
        juce::String setting;
        juce::File expected;
    };
    // A plain file, or a path below one, can't become a folder and gives the default. A missing
    // absolute path is accepted because it can be created, as with "new/deeper".
    const Case cases[] = {
        { "", defaultCache },
        { "relative/cache", defaultCache },
        { existingFile.getFullPathName(), defaultCache },
        { temp.get().getFullPathName(), temp.get() },
        { (temp / "new/deeper").getFullPathName(), temp / "new/deeper" },
        { (temp / "file.txt/below").getFullPathName(), defaultCache },
    };

    auto& settings = rev::SettingsFile::instance();
    for (const auto& c : cases)
    {
        settings.setValue ("cacheFolder", c.setting);
        EXPECT_EQ (rev::cacheFolder(), c.expected) << c.setting;
        // Checked after the call above, since cacheFolder() is what creates the folder.
        EXPECT_TRUE (c.expected.isDirectory()) << c.setting;
        EXPECT_EQ (settings.getValue ("cacheFolder"), c.setting) << "the setting stays as it was";
    }
    // The instance is shared by the whole process and saves to its file, so the key must not
    // outlive this test.
    settings.removeValue ("cacheFolder");
    EXPECT_EQ (rev::SettingsFile::instance().getFile(), rev::appDataFolder().getChildFile ("Corvane.settings"));
}
