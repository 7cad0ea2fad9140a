#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace rev
{
/** One instance of T shared by its holders, as juce::SharedResourcePointer does it: the first
    SharedServiceHandle<T> makes the instance, the last one to go destroys it, and a holder after
    that makes a fresh one. The instance is made by T::createShared() when T declares it (to start
    a thread, say), else by T's default constructor.

    The last holder destroys the instance outside the lock, so that a destructor that waits for
    the service's own thread never blocks a caller of exists() or ifExists(); a holder arriving
    meanwhile waits until that destruction has ended, so two instances never live at once. The
    bookkeeping is never destroyed, so a holder in a static object may go at any point of the
    process's end.

    Threads: handles are made and dropped on any thread but the audio thread, and never on the
    service's own thread (its destructor would wait for itself). What T's operations allow is T's
    own contract. */
template <typename T>
class SharedService
{
public:
    /** Holds the instance for its whole life. Not copyable: each holder is one object. */
    class Handle
    {
    public:
        Handle()
            : held (acquire())
        {
        }
        ~Handle() { release(); }
        Handle (const Handle&) = delete;
        Handle& operator= (const Handle&) = delete;

        T& operator*() const noexcept { return *held; }
        T* operator->() const noexcept { return held; }
        T* get() const noexcept { return held; }

    private:
        T* held;
    };

    /** Whether an instance lives now. */
    static bool exists()
    {
        auto& s = state();
        const std::lock_guard<std::mutex> hold (s.mutex);
        return s.instance != nullptr;
    }

    /** The number of handles alive now. */
    static int holders()
    {
        auto& s = state();
        const std::lock_guard<std::mutex> hold (s.mutex);
        return s.holders;
    }

    /** Calls use (T&) when an instance lives, without making one; the instance can't go while
        use runs (it runs under the lock, so it must not make or drop a handle of T). Returns
        whether it ran. For callers that serve the instance's holders without holding it. */
    template <typename Use>
    static bool ifExists (Use&& use)
    {
        auto& s = state();
        const std::lock_guard<std::mutex> hold (s.mutex);
        if (s.instance == nullptr)
            return false;
        std::forward<Use> (use) (*s.instance);
        return true;
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable destroyed;
        int holders = 0;             // under mutex
        bool isDestroying = false;   // under mutex: the last holder is destroying the instance
        std::unique_ptr<T> instance; // under mutex
    };

    static State& state()
    {
        static auto* const s = new State(); // never destroyed: holders may outlive static objects
        return *s;
    }

    static std::unique_ptr<T> create()
    {
        if constexpr (requires { T::createShared(); })
            return T::createShared();
        else
            return std::make_unique<T>();
    }

    static T* acquire()
    {
        auto& s = state();
        std::unique_lock<std::mutex> hold (s.mutex);
        s.destroyed.wait (hold, [&s]
                          { return !s.isDestroying; });
        if (s.instance == nullptr)
            s.instance = create();
        ++s.holders;
        return s.instance.get();
    }

    static void release()
    {
        auto& s = state();
        std::unique_ptr<T> last;
        {
            const std::lock_guard<std::mutex> hold (s.mutex);
            if (--s.holders > 0)
                return;
            last = std::move (s.instance);
            s.isDestroying = true;
        }
        last.reset();
        {
            const std::lock_guard<std::mutex> hold (s.mutex);
            s.isDestroying = false;
        }
        s.destroyed.notify_all();
    }
};

/** The holder of a SharedService<T>: rev::SharedServiceHandle<IrRenderThread> renderThread; */
template <typename T>
using SharedServiceHandle = typename SharedService<T>::Handle;
} // namespace rev
