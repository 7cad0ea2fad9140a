#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace rev
{
/** The insert and standalone workflow of one processor: its working mode, analysis options,
    capture state and imported file.

    So far it keeps only what the processor reads and writes, and notes an import; the take
    capture, the jobs and the published results join it later. Threads: construction, the import,
    the mode and the options on the message thread; the host rate and the stop of a recording on
    whatever thread the host prepares or releases the processor on; the atomic fields may be read
    from any thread, the audio thread included. */
class Session
{
public:
    /** Live de-reverbs as the host plays; Studio processes recorded or imported audio. */
    enum class WorkingMode
    {
        live = 0,
        studio = 1
    };

    /** Where the take capture stands; changes between threads are compare-and-swap moves. */
    enum class CaptureState
    {
        idle = 0,
        armed = 1, // waiting for the first block while the host plays
        recording = 2,
        stopping = 3 // the audio thread has stopped writing; the message thread finishes the take
    };

    /** Why the current recording stopped; the numbers are those logged with a stopped take. */
    enum class StopReason
    {
        none = 0,
        hostStopped = 1,
        userStopped = 2,
        positionWentBack = 3,    // before the last block's position
        positionJumpedAhead = 4, // further than the capture accepts
        loopEndInBlock = 5,      // the block holds fewer take samples than its length
        audioStalled = 6,        // no block for more than 2000 ms while recording
        resourcesReleased = 7,   // the host released the processor's resources
        sampleRateChanged = 8,   // by more than 0.5 Hz while recording
        writerUnavailable = 9    // the take writer was busy, missing or full
    };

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

    WorkingMode workingMode() const noexcept { return mode.load(); }

    /** Stores the mode; a change counts as a change of the options. */
    void setWorkingMode (WorkingMode newMode) noexcept;

    /** How often the mode or the options changed since construction. */
    int optionsChangeCount() const noexcept { return optionsChanges.load(); }

    /** The part (0..5) of the session's analysis options. */
    int partKind() const noexcept { return part.load(); }
    void setPartKind (int newPart) noexcept;

    /** Notes the host's sample rate. A change of more than 0.5 Hz stops a recording take
        (StopReason::sampleRateChanged) or asks for an armed one to be armed again at the new rate. */
    void setHostRate (double sampleRate) noexcept;

    /** Whether an armed take is to be armed again at a new host rate. */
    bool isReArmRequested() const noexcept { return reArmRequested.load(); }

    /** Stops a recording take for the reason; does nothing unless a take records. */
    void stopRecording (StopReason reason) noexcept;

    CaptureState captureState() const noexcept { return capture.load(); }
    StopReason stopReason() const noexcept { return stopCause.load(); }

    /** Called on the message thread with each new processed result. Set once by the owner. */
    void setResultCallback (std::function<void()> callback);

private:
    const bool appMode;

    // Message thread only.
    juce::File imported;
    std::function<void()> resultCallback;

    // Written on the message thread, read by the audio thread.
    std::atomic<WorkingMode> mode{ WorkingMode::studio };
    std::atomic<int> optionsChanges{ 0 };
    std::atomic<int> part{ 0 };

    // Written on the host's prepare and release thread and, once takes are captured, the audio
    // thread; read by the message thread.
    std::atomic<double> hostRate{ 44100.0 };
    std::atomic<bool> reArmRequested{ false };
    std::atomic<CaptureState> capture{ CaptureState::idle };
    std::atomic<StopReason> stopCause{ StopReason::none };
};
} // namespace rev
