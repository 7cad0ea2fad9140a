#pragma once

namespace rev
{
/** The holder of the process's background services (the engine speed service, the decay
    tracker, the prefetcher and the impulse-response render thread) for the processors and ARA
    document controllers: every one holds a token for its whole life; the first token makes the
    services that don't exist (SharedServiceHandle of each), and the last release drops the holds
    in that order, each service destroyed outside every mutex. A render thread that still serves a
    stem mixer stays, as the mixer holds it too. Any thread but the audio thread. */
class SharedServices
{
public:
    /** One more holder; returns token unchanged, so an owner can acquire while initialising it. */
    static const void* acquire (const void* token);

    /** One holder less; the last one drops the holds after the count's mutex is released. */
    static void release (const void* token);

    /** Drops the shared services' holds now (a service that someone else holds stays); the next
        token makes them again. */
    static void destroyAll();

    static int users();

    /** One token, from construction to destruction. */
    class Handle
    {
    public:
        Handle()
            : token (acquire (this))
        {
        }
        ~Handle() { release (token); }
        Handle (const Handle&) = delete;
        Handle& operator= (const Handle&) = delete;

    private:
        const void* token;
    };
};
} // namespace rev
