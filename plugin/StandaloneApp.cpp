// The standalone application's entry: JUCE's plug-in holder and window around the processor, a
// clean quit on SIGTERM and SIGINT, and an optional snapshot of the window for the tests.

#include "core/CoreVersion.h"
#include "core/settings/AtomicFileStream.h"
#include "core/settings/DataFolders.h"
#include "telemetry/StandaloneCrashHooks.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

// The window's header needs the modules above.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <atomic>
#include <csignal>

namespace
{
// The crash hooks are installed before JUCE starts and before any processor exists, so that the
// first processor's registration finds them.
const bool crashHooksInstalled = (rev::diag::crashHooks.store (&rev::diag::standaloneCrashHooks()), true);

std::atomic<bool> quitRequested{ false };

extern "C" void requestQuit (int)
{
    quitRequested.store (true);
}

/** Writes a PNG of the window's contents to $CORVANE_TEST_SNAPSHOT once, a moment after start, so
    that a test under Xvfb sees what the user would see. The file appears whole or not at all. */
void writeSnapshot (juce::Component& window, const juce::File& target)
{
    const auto image = window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f);
    rev::AtomicFileStream stream (target);
    juce::PNGImageFormat png;
    if (stream.openedOk() && png.writeImageToStream (image, stream))
        stream.commit();
}

class CorvaneApplication final : public juce::JUCEApplication,
                                 private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "Corvane"; }
    const juce::String getApplicationVersion() override { return rev::versionText(); }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        std::signal (SIGTERM, requestQuit);
        std::signal (SIGINT, requestQuit);

        // Audio device choices are kept beside the settings file, in a file of their own.
        juce::PropertiesFile::Options options;
        options.applicationName = "Corvane";
        options.filenameSuffix = ".settings";
        const auto deviceFile = rev::appDataFolder().getChildFile ("Audio Device.settings");
        deviceFile.getParentDirectory().createDirectory();
        auto settings = std::make_unique<juce::PropertiesFile> (deviceFile, options);

        auto holder = std::make_unique<juce::StandalonePluginHolder> (settings.release(), true);
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            headlessHolder = std::move (holder);
        }
        else
        {
            window = std::make_unique<juce::StandaloneFilterWindow> (
                getApplicationName(), juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                std::move (holder));
            window->setVisible (true);
        }

        snapshotTarget = juce::SystemStats::getEnvironmentVariable ("CORVANE_TEST_SNAPSHOT", {});
        startedMs = juce::Time::getMillisecondCounter();
        startTimer (100);
    }

    void shutdown() override
    {
        stopTimer();
        window = nullptr;
        headlessHolder = nullptr;
    }

    void systemRequestedQuit() override { quit(); }

private:
    void timerCallback() override
    {
        if (snapshotTarget.isNotEmpty() && window != nullptr && juce::Time::getMillisecondCounter() - startedMs > 1500)
        {
            if (juce::File::isAbsolutePath (snapshotTarget))
                writeSnapshot (*window, juce::File (snapshotTarget));
            snapshotTarget.clear();
        }
        if (quitRequested.load())
        {
            stopTimer();
            systemRequestedQuit();
        }
    }

    std::unique_ptr<juce::StandaloneFilterWindow> window;
    std::unique_ptr<juce::StandalonePluginHolder> headlessHolder;
    juce::String snapshotTarget;
    juce::uint32 startedMs = 0;
};
} // namespace

JUCE_CREATE_APPLICATION_DEFINE (CorvaneApplication)
