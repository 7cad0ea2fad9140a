// The standalone application's entry: JUCE's plug-in holder and window around the processor, a
// clean quit on SIGTERM and SIGINT, and for the tests an optional snapshot of the window and a
// running description of what it shows.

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

/** Writes a PNG of the window's contents to $CORVANE_TEST_SNAPSHOT a moment after start and again
    every second, so that a test under Xvfb sees what the user would see. The file is replaced whole
    or not at all. */
void writeSnapshot (juce::Component& window, const juce::File& target)
{
    const auto image = window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f);
    rev::AtomicFileStream stream (target);
    juce::PNGImageFormat png;
    if (stream.openedOk() && png.writeImageToStream (image, stream))
        stream.commit();
}

/** One line of JSON per showing component of the window: its kind, names and texts, whether it is
    on or enabled, and its box on the screen. A test that drives the application with real input
    finds what to press in it, as a person finds it by what it says. */
void describe (juce::Component& c, juce::String& out, int parent, int& count)
{
    if (!c.isShowing())
        return;
    const int index = count++;
    auto* object = new juce::DynamicObject();
    const juce::var line (object);
    object->setProperty ("index", index);
    object->setProperty ("parent", parent);
    object->setProperty ("kind", juce::String (typeid (c).name()));
    object->setProperty ("name", c.getName());
    object->setProperty ("id", c.getComponentID());
    object->setProperty ("title", c.getTitle());
    if (auto* button = dynamic_cast<juce::Button*> (&c))
    {
        object->setProperty ("text", button->getButtonText());
        object->setProperty ("on", button->getToggleState());
    }
    else if (auto* label = dynamic_cast<juce::Label*> (&c))
        object->setProperty ("text", label->getText());
    else if (auto* editor = dynamic_cast<juce::TextEditor*> (&c))
        object->setProperty ("text", editor->getText());
    if (auto* tip = dynamic_cast<juce::TooltipClient*> (&c))
        object->setProperty ("tooltip", tip->getTooltip());
    object->setProperty ("enabled", c.isEnabled());
    const auto box = c.getScreenBounds();
    object->setProperty ("x", box.getX());
    object->setProperty ("y", box.getY());
    object->setProperty ("w", box.getWidth());
    object->setProperty ("h", box.getHeight());
    out << juce::JSON::toString (line, true) << "\n";
    for (auto* child : c.getChildren())
        describe (*child, out, index, count);
}

void writeScreen (juce::Component& window, const juce::File& target)
{
    juce::String text;
    int count = 0;
    describe (window, text, -1, count);
    rev::AtomicFileStream stream (target);
    if (stream.openedOk() && stream.writeText (text, false, false, "\n"))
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
        screenTarget = juce::SystemStats::getEnvironmentVariable ("CORVANE_TEST_SCREEN", {});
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
        if (snapshotTarget.isNotEmpty() && window != nullptr && juce::Time::getMillisecondCounter() - startedMs > nextSnapshotMs)
        {
            if (juce::File::isAbsolutePath (snapshotTarget))
                writeSnapshot (*window, juce::File (snapshotTarget));
            nextSnapshotMs += 1000;
        }
        if (screenTarget.isNotEmpty() && window != nullptr && juce::File::isAbsolutePath (screenTarget))
            writeScreen (*window, juce::File (screenTarget));
        if (quitRequested.load())
        {
            stopTimer();
            systemRequestedQuit();
        }
    }

    std::unique_ptr<juce::StandaloneFilterWindow> window;
    std::unique_ptr<juce::StandalonePluginHolder> headlessHolder;
    juce::String snapshotTarget, screenTarget;
    juce::uint32 startedMs = 0, nextSnapshotMs = 1500;
};
} // namespace

JUCE_CREATE_APPLICATION_DEFINE (CorvaneApplication)
