#pragma once

#include "core/scene/Scene.h"

namespace rev
{
/** What tests reach of a scene beyond its operations: its lock, held to show the audio thread's
    single attempt, and a room counter raised with no change, so that the render thread renders
    the same room again. */
struct SceneTestAccess
{
    static SpinLock& lock (Scene& scene) noexcept { return scene.lock; }
    static void raiseRoomCounter (Scene& scene, int part) noexcept
    {
        scene.roomCounters[static_cast<std::size_t> (part)].fetch_add (1, std::memory_order_release);
    }
};
} // namespace rev
