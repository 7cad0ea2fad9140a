#pragma once

namespace rev
{
/** The count of users of the process-wide background services (impulse-response render thread,
    engine speed service, decay tracker, prefetcher). Each processor holds one use for its
    lifetime; the last release tears the services down. Any thread; never the audio thread. */
class SharedServices
{
public:
    static void acquire();

    /** When the count drops from 1 to 0, destroyAll runs after the mutex is released. */
    static void release();

    /** Destroys the services that exist, each outside its own mutex. */
    static void destroyAll();

    static int users();

    /** One use, from construction to destruction. */
    class Handle
    {
    public:
        Handle() { acquire(); }
        ~Handle() { release(); }
        Handle (const Handle&) = delete;
        Handle& operator= (const Handle&) = delete;
    };
};
} // namespace rev
