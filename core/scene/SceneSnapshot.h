#pragma once

#include "core/scene/Scene.h"

namespace rev
{
/** A plain copy of what is undoable in a scene: the part values, room and preset names and both
    EQ band sets of each part (no switches, all-rooms controls, counters or lock). A new snapshot
    holds zeros, empty texts and flat band sets. Message thread. */
struct SceneSnapshot
{
    std::array<std::array<float, Scene::kRows>, Scene::kParts> params{};
    std::array<juce::String, Scene::kParts> roomName;
    std::array<EqBands, Scene::kParts> roomEq{};
    std::array<EqBands, Scene::kParts> partEq{};
    std::array<juce::String, Scene::kParts> presetName;

    /** Each text and band set is read under its own hold of the scene's lock: every piece is
        consistent, the whole is not one atomic picture. */
    static SceneSnapshot capture (const Scene& scene);
};
} // namespace rev
