#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace rev
{
/** One function run on a thread of its own, owned by exactly one owner (through a
    std::unique_ptr). Destroying the job stops it: stop sets the cancel flag, wakes the function's
    interruptible waits and waits up to 10 s for the function to return, then leaves the thread
    to finish on its own, so closing an editor or a processor never hangs on a slow file or network
    operation. The function is expected to check the cancel flag and to wait only through
    State::waitFor. The name is kept for the owner; it is not given to the system thread.
    The owner's thread is the only one that calls stop. */
class OwnedJob
{
public:
    /** Shared by the job object and its thread; outlives whichever goes first. */
    struct State
    {
        std::atomic<bool> cancel{ false };
        std::mutex mutex;
        std::condition_variable condition;
        bool done = false; // under mutex

        bool isCancelled() const noexcept { return cancel.load(); }

        /** Sleeps for the duration or until the job is stopped; true when stopped. */
        bool waitFor (std::chrono::milliseconds duration);
    };

    using Function = std::function<void (State&)>;
    static constexpr std::chrono::milliseconds stopTimeLimit{ 10000 };

    /** Starts the thread at once; throws std::system_error when no thread can be started. */
    OwnedJob (const juce::String& name, Function function);
    ~OwnedJob();

    /** Asks the function to finish and waits for it up to the limit; after that the thread is
        detached and finishes whenever its function returns. */
    void stop (std::chrono::milliseconds limit = stopTimeLimit);

    bool wasDetached() const noexcept { return detached; }
    bool isDone() const;
    const juce::String& getName() const noexcept { return name; }

private:
    juce::String name;
    std::shared_ptr<State> state;
    std::thread thread;
    bool detached = false;

    JUCE_DECLARE_NON_COPYABLE (OwnedJob)
};
} // namespace rev
