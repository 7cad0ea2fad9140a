#include "rooms/SharedServices.h"

#include "core/realtime/SharedService.h"
#include "jobs/DecayTracker.h"
#include "jobs/EngineSpeed.h"
#include "jobs/StemPrefetcher.h"
#include "rooms/IrRenderThread.h"

#include <memory>
#include <mutex>

namespace rev
{
namespace
{
/** One hold on each service, from the first token to the last. Members go in reverse order: the
    engine speed service, the decay tracker, the prefetcher, then the render thread, which stays
    while a stem mixer still holds it. */
struct Held
{
    SharedServiceHandle<IrRenderThread> renderThread;
    SharedServiceHandle<StemPrefetcher> prefetcher;
    SharedServiceHandle<DecayTracker> decayTracker;
    SharedServiceHandle<EngineSpeed> engineSpeed;
};

/** The tokens and the holds; never destroyed, so a token may outlive static objects. */
struct Tokens
{
    std::mutex mutex;
    int count = 0;              // under mutex
    std::unique_ptr<Held> held; // under mutex; destroyed outside it
};

Tokens& tokens()
{
    static auto* const t = new Tokens();
    return *t;
}
} // namespace

const void* SharedServices::acquire (const void* token)
{
    auto& t = tokens();
    const std::lock_guard<std::mutex> lock (t.mutex);
    ++t.count;
    if (t.held == nullptr)
        t.held = std::make_unique<Held>();
    return token;
}

void SharedServices::release (const void*)
{
    auto& t = tokens();
    std::unique_ptr<Held> last;
    {
        const std::lock_guard<std::mutex> lock (t.mutex);
        if (t.count > 0 && --t.count == 0)
            last = std::move (t.held);
    }
    // Each service is destroyed outside this mutex and outside its own.
}

void SharedServices::destroyAll()
{
    auto& t = tokens();
    std::unique_ptr<Held> taken;
    {
        const std::lock_guard<std::mutex> lock (t.mutex);
        taken = std::move (t.held);
    }
}

int SharedServices::users()
{
    auto& t = tokens();
    const std::lock_guard<std::mutex> lock (t.mutex);
    return t.count;
}
} // namespace rev
