/*
 * Starts a function on its own thread and, on stop, either joins that thread or lets it go once
 * the limit has passed. The thread works from a StartRecord and not from the OwnedJob, so it can
 * outlast the object. One mutex and condition variable carry both signals: cancel towards the
 * function, done back to the owner.
 */
#include "core/realtime/OwnedJob.h"

namespace rev
{
namespace
{
struct StartRecord
{
    std::shared_ptr<OwnedJob::State> state;
    juce::String name;
    OwnedJob::Function function;
};

void runJob (std::unique_ptr<StartRecord> record)
{
    try
    {
        record->function (*record->state);
    }
    catch (...)
    {
        // Nothing may escape a thread entry; the owner only needs to learn that the job ended.
    }

    {
        // Without the mutex, stop could read done as false, miss the notification and sleep out
        // its whole limit.
        const std::lock_guard<std::mutex> lock (record->state->mutex);
        record->state->done = true;
    }
    record->state->condition.notify_all();
    record.reset();
}
} // namespace

bool OwnedJob::State::waitFor (std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock (mutex);
    return condition.wait_for (lock, duration, [this]
                               { return cancel.load(); });
}

OwnedJob::OwnedJob (const juce::String& jobName, Function function)
    : name (jobName)
    , state (std::make_shared<State>())
{
    auto record = std::make_unique<StartRecord> (StartRecord{ state, name, std::move (function) });
    thread = std::thread (runJob, std::move (record));
}

OwnedJob::~OwnedJob()
{
    stop();
}

bool OwnedJob::isDone() const
{
    const std::lock_guard<std::mutex> lock (state->mutex);
    return state->done;
}

void OwnedJob::stop (std::chrono::milliseconds limit)
{
    {
        // Setting the flag under the mutex means a waitFor cannot miss the wake-up.
        const std::lock_guard<std::mutex> lock (state->mutex);
        state->cancel = true;
    }
    state->condition.notify_all();

    // A second stop, such as the destructor's after an explicit one, ends here and leaves detached
    // as it was.
    if (!thread.joinable())
        return;

    bool finished = false;
    {
        std::unique_lock<std::mutex> lock (state->mutex);
        finished = state->condition.wait_until (lock, std::chrono::steady_clock::now() + limit, [this]
                                                { return state->done; });
    }

    if (finished)
    {
        // The thread may still be destroying its record, captures of the function included, so
        // this join can wait briefly.
        thread.join();
        detached = false;
    }
    else
    {
        thread.detach();
        detached = true;
    }
}
} // namespace rev
