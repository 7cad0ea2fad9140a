/*
 * Copies a scene piece by piece through its getters into plain values that can be kept and
 * compared later. An edit on another thread during the capture can leave old and new pieces side
 * by side.
 */
#include "core/scene/SceneSnapshot.h"

namespace rev
{
SceneSnapshot SceneSnapshot::capture (const Scene& scene)
{
    SceneSnapshot snapshot;

    for (int part = 0; part < Scene::kParts; ++part)
    {
        const auto p = static_cast<size_t> (part);
        for (int row = 0; row < Scene::kRows; ++row)
            snapshot.params[p][static_cast<size_t> (row)] = scene.param (part, row);

        snapshot.roomName[p] = scene.roomName (part);
        snapshot.roomEq[p] = scene.eqBands (part, EqSet::room);
        snapshot.partEq[p] = scene.eqBands (part, EqSet::part);
        snapshot.presetName[p] = scene.presetName (part);
    }
    return snapshot;
}
} // namespace rev
