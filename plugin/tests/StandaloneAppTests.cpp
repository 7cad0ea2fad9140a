#include "testing/TestSupport.h"
#include "testing/Waits.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
/** Waits for a condition, checking every 100 ms; false when the time-out passed first. */
template <typename Condition>
bool waitFor (Condition condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    return true;
}

bool makeWav (const juce::File& file)
{
    juce::ChildProcess sox;
    return sox.start (juce::StringArray{ "sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file.getFullPathName(), "synth", "0.5", "sine", "440" })
           && sox.waitForProcessToFinish (20000) && sox.getExitCode() == 0 && file.existsAsFile();
}

/** The standalone application started with its own home, data folders and command line. */
class StandaloneApp
{
public:
    StandaloneApp (const juce::File& home, const juce::File& snapshot, const juce::StringArray& arguments)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const juce::String entry (*e);
            if (!entry.startsWith ("HOME=") && !entry.startsWith ("XDG_CONFIG_HOME=") && !entry.startsWith ("XDG_DATA_DIRS="))
                env.push_back (*e);
        }
        env.push_back ("HOME=" + home.getFullPathName().toStdString());
        env.push_back ("XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName().toStdString());
        env.push_back ("XDG_DATA_DIRS=" + home.getChildFile ("share").getFullPathName().toStdString());
        env.push_back ("CORVANE_TEST_SNAPSHOT=" + snapshot.getFullPathName().toStdString());

        std::vector<std::string> args{ CORVANE_STANDALONE_APP };
        for (const auto& a : arguments)
            args.push_back (a.toStdString());

        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        for (auto& e : env)
            envp.push_back (e.data());
        envp.push_back (nullptr);
        started = posix_spawn (&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) == 0;
    }

    ~StandaloneApp()
    {
        if (started && !exited)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    /** Sends SIGTERM and waits; the exit status, or -1 when it did not end within the time-out. */
    int terminate (int timeoutMs)
    {
        kill (pid, SIGTERM);
        int status = 0;
        const bool ended = waitFor ([&]
                                    { return waitpid (pid, &status, WNOHANG) == pid; },
                                    timeoutMs);
        if (!ended)
            return -1;
        exited = true;
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    bool isRunning() { return started && !exited && waitpid (pid, nullptr, WNOHANG) == 0; }

    bool started = false;

private:
    pid_t pid = 0;
    bool exited = false;
};

TEST (StandaloneApp, ImportsTheFirstAudioFileOfItsCommandLineAndQuitsCleanlyOnSigtermLeavingNoLockFile)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (tools/test.sh runs the tests under Xvfb)";

    rev::testing::TempFolder folder;
    const auto home = folder / "home";
    const auto logFolder = home.getChildFile ("Desktop/corvane");
    ASSERT_TRUE (logFolder.createDirectory());
    const auto media = folder / "media";
    ASSERT_TRUE (media.createDirectory());
    const auto good = media.getChildFile ("good take.wav");
    const auto second = media.getChildFile ("second.wav");
    ASSERT_TRUE (makeWav (good) && makeWav (second)) << "sox could not write the test files";
    const auto notes = media.getChildFile ("notes.txt");
    ASSERT_TRUE (notes.replaceWithText ("not audio"));
    const auto folderNamedWav = media.getChildFile ("folder.wav");
    ASSERT_TRUE (folderNamedWav.createDirectory());
    const auto snapshot = folder / "snapshot.png";

    // A folder, a text file and a relative path are skipped; of two audio files only the first counts.
    StandaloneApp app (home, snapshot,
                       { folderNamedWav.getFullPathName(), notes.getFullPathName(), "media/good take.wav",
                         media.getChildFile ("missing.wav").getFullPathName(), good.getFullPathName(), second.getFullPathName() });
    ASSERT_TRUE (app.started);

    const auto log = logFolder.getChildFile ("corvane.log");
    const bool imported = waitFor ([&]
                                   { return log.loadFileAsString().contains ("D 0x0201 | good take.wav"); },
                                   rev::testing::realWorkTimeoutMs);
    const bool snapped = waitFor ([&]
                                  { return snapshot.existsAsFile(); },
                                  rev::testing::realWorkTimeoutMs);
    EXPECT_TRUE (app.isRunning());
    EXPECT_TRUE (imported) << log.loadFileAsString();
    EXPECT_TRUE (snapped);

    // The run's folder in the cache names the lock it holds while it lives.
    const auto runs = home.getChildFile (".config/Ostrand Works/Corvane/Cache/Tracks").findChildFiles (juce::File::findDirectories, false, "app-*");
    ASSERT_EQ (runs.size(), 1);
    const juce::File varTmp ("/var/tmp");
    const auto lockFile = (varTmp.isDirectory() ? varTmp : juce::File ("/tmp")).getChildFile ("corvane-" + runs[0].getFileName());
    EXPECT_TRUE (lockFile.existsAsFile());

    EXPECT_EQ (app.terminate (20000), 0);
    EXPECT_FALSE (lockFile.exists()) << "the application's lock file goes with it";

    const auto text = log.loadFileAsString();
    EXPECT_FALSE (text.contains ("second.wav")) << text;
    EXPECT_TRUE (text.contains ("D 0x0101 6 1 1")) << text;
    EXPECT_TRUE (text.contains ("D 0x0102 0")) << text;

    if (snapped)
    {
        const auto image = juce::ImageFileFormat::loadFrom (snapshot);
        EXPECT_GT (image.getWidth(), 100);
        EXPECT_GT (image.getHeight(), 100);
        snapshot.copyFileTo (rev::testing::testOutputFolder().getChildFile ("standalone-with-import.png"));
    }
}
} // namespace
