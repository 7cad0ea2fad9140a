#pragma once

namespace rev
{
/** Decides when the process-wide background services go away: the engine speed service and the
    impulse-response render thread (and the decay tracker and prefetcher once they exist). Every
    processor and ARA document controller holds a token for its whole life; the last release tears
    the services down, each outside its own mutex, and a render thread that still serves a stem
    mixer stays. A service used after a teardown is made again. Message thread (any thread but the
    audio thread). */
class SharedServices
{
public:
    /** One more holder; returns token unchanged, so an owner can acquire while initialising it. */
    static const void* acquire (const void* token);

    /** One holder less; the last one runs destroyAll after the count's mutex is released. */
    static void release (const void* token);

    /** Tears down the services that exist. */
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
