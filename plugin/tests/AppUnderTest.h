#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_graphics/juce_graphics.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace rev::testing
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

/** The built VST3 bundle, loaded through JUCE's VST3 hosting as a host loads it; null when it
    can't be found (and a load's error fails the test). */
std::unique_ptr<juce::AudioPluginInstance> loadVst3Bundle (double sampleRate, int blockSize);

/** A stereo 44.1 kHz sine written by sox; false when sox failed. */
bool makeWav (const juce::File& file, double seconds = 0.5);

/** The standalone application started as a user starts it, with its own home and data folders,
    some more environment and its command line. Killed when the object goes, if still running. */
class StandaloneApp
{
public:
    StandaloneApp (const juce::File& home, const std::map<juce::String, juce::String>& environment, const juce::StringArray& arguments);
    ~StandaloneApp();
    StandaloneApp (const StandaloneApp&) = delete;
    StandaloneApp& operator= (const StandaloneApp&) = delete;

    /** Sends SIGTERM and waits; the exit status, or -1 when it did not end within the time-out. */
    int terminate (int timeoutMs);
    bool isRunning();

    bool started = false;

private:
    /** Reaps the application if it has ended; a reaped id may belong to another process at once,
        so nothing is sent to it after that. */
    bool reap (int options);
    int exitStatus() const;

    pid_t pid = 0;
    bool exited = false;
    int status = 0;
};

/** What the application's window shows, read from the description it writes for the tests
    ($CORVANE_TEST_SCREEN): one item per showing component, with its texts and its screen box. */
struct ScreenItem
{
    int index = 0, parent = -1;
    juce::String kind, name, id, title, text, tooltip;
    bool on = false, enabled = true;
    juce::Rectangle<int> box;
    juce::Point<int> centre() const { return box.getCentre(); }
};

class Screen
{
public:
    static Screen read (const juce::File& description);

    /** The first item whose text, name, title or tooltip is this, or whose component ID is it. */
    std::optional<ScreenItem> find (const juce::String& label) const;
    /** The first item whose kind (a C++ type name) contains this and whose box holds the point
        (or any, without a point). */
    std::optional<ScreenItem> findKind (const juce::String& kindPart, std::optional<juce::Point<int>> inside = {}) const;
    /** Every item inside the item (its children and theirs). */
    std::vector<ScreenItem> inside (const ScreenItem& holder) const;
    const std::vector<ScreenItem>& items() const { return all; }
    juce::String summary() const;

private:
    std::vector<ScreenItem> all;
};
} // namespace rev::testing
