#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace rev
{
/** The insert and standalone workflow of one processor: its working mode, analysis options,
    capture state and imported file.

    So far it only keeps the fields that the processor reads and writes and notes an import; the
    capture, the jobs and the published results join it later. Message thread, except the atomic
    fields, which the audio thread reads. */
class Session
{
public:
    static constexpr int liveMode = 0;
    static constexpr int studioMode = 1;

    /** appMode is true exactly in the standalone application, which always works in Studio mode. */
    explicit Session (bool appMode);
    ~Session();

    Session (const Session&) = delete;
    Session& operator= (const Session&) = delete;

    bool isAppMode() const noexcept { return appMode; }

    /** Takes the file as the session's source: logs event 0x0201 with the file's name. */
    void importFile (const juce::File& file);

    /** The last file handed to importFile, or none. */
    juce::File importedFile() const;

    std::atomic<int> workingMode{ studioMode };
    std::atomic<int> optionsChangeCount{ 0 };
    /** The part of the session's analysis options, 0..5. */
    std::atomic<int> partKind{ 0 };
    std::atomic<int> strength{ 2 };
    double takeStart = 0.0;

    /** 0 idle, 1 armed, 2 recording, 3 stopping. */
    std::atomic<int> captureState{ 0 };
    std::atomic<int> stopReason{ 0 };
    std::atomic<double> hostSampleRate{ 44100.0 };
    std::atomic<int> reArm{ 0 };

    /** Called on the message thread with each new processed result. */
    std::function<void()> resultCallback;

private:
    const bool appMode;
    juce::File imported;
};
} // namespace rev
