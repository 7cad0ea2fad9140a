/*
 * Converts between a scene and its stored tree. Each part becomes a stem that carries its word as
 * key, its values as properties and its two band sets as nested trees. Reading finds the part by
 * that key, so the order of stems does not matter, and a part without a stem keeps its present
 * settings.
 */
#include "core/scene/EqTree.h"
#include "core/scene/Scene.h"
#include "core/text/TreeNumbers.h"

#include <cmath>

// The "SCENE" value tree of a scene: written whole, read tolerantly through the scene's own change
// rules so that every effective change raises its counters.

namespace rev
{
namespace
{
const juce::Identifier sceneType ("SCENE");
const juce::Identifier stemType ("STEM");
const juce::Identifier partEqType ("PARTEQ");
const juce::Identifier eqType ("EQ");
const juce::Identifier versionId ("version");
const juce::Identifier roomsMixId ("roomsMix");
const juce::Identifier roomsOnId ("roomsOn");
const juce::Identifier keyId ("key");
const juce::Identifier irId ("ir");
const juce::Identifier presetId ("preset");
const juce::Identifier roomEqOnId ("roomEqOn");
const juce::Identifier partEqOnId ("partEqOn");
const juce::Identifier shaperOnId ("shaperOn");
} // namespace

juce::ValueTree Scene::writeTree() const
{
    juce::ValueTree tree (sceneType);
    tree.setProperty (versionId, 1, nullptr);
    tree.setProperty (roomsMixId, static_cast<double> (roomsMix()), nullptr);
    tree.setProperty (roomsOnId, isRoomsOn(), nullptr);

    for (int part = 0; part < kParts; ++part)
    {
        juce::ValueTree stem (stemType);
        stem.setProperty (keyId, partWord (part), nullptr);
        stem.setProperty (irId, roomName (part), nullptr);

        const auto preset = presetName (part);
        if (preset.isNotEmpty())
            stem.setProperty (presetId, preset, nullptr);

        // Switches are written when off; the reader takes a missing one as on.
        if (!isRoomEqOn (part))
            stem.setProperty (roomEqOnId, false, nullptr);
        if (!isPartEqOn (part))
            stem.setProperty (partEqOnId, false, nullptr);
        if (!isShaperOn (part))
            stem.setProperty (shaperOnId, false, nullptr);

        for (int row = 0; row < kRows; ++row)
            stem.setProperty (kStemParamSpecs[static_cast<size_t> (row)].id, static_cast<double> (param (part, row)), nullptr);

        // Written even with no used bands: an empty tree tells the reader to clear the room EQ,
        // while a missing one sends it to the legacy properties.
        stem.appendChild (writeEqTree (eqBands (part, EqSet::room)), nullptr);

        // Both band sets use the same tree type, so the part EQ gets a wrapper; side by side, a
        // search by type could not tell them apart.
        juce::ValueTree partEq (partEqType);
        partEq.appendChild (writeEqTree (eqBands (part, EqSet::part)), nullptr);
        stem.appendChild (partEq, nullptr);

        tree.appendChild (stem, nullptr);
    }
    return tree;
}

void Scene::readTree (const juce::ValueTree& tree)
{
    // A tree of another type leaves the scene untouched.
    if (!tree.hasType (sceneType))
        return;

    setRoomsMix (treeFloat (tree, roomsMixId, 1.0f));
    setRoomsOn (treeBool (tree, roomsOnId, true));

    for (const auto& child : tree)
    {
        const int part = partIndexFromName (child[keyId].toString());
        // A key that matches no part is skipped.
        if (part < 0)
            continue;

        // A missing property reads as empty text, so an absent room or preset name clears the
        // stored one.
        setRoomName (part, child[irId].toString());
        setPresetName (part, child[presetId].toString());
        setRoomEqOn (part, treeBool (child, roomEqOnId, true));
        setPartEqOn (part, treeBool (child, partEqOnId, true));
        setShaperOn (part, treeBool (child, shaperOnId, true));

        for (int row = 0; row < kRows; ++row)
        {
            const juce::Identifier id (kStemParamSpecs[static_cast<size_t> (row)].id);
            // Unlike names and switches, an absent row keeps its present value.
            if (child.hasProperty (id))
                setParam (part, row, treeFloat (child, id, 0.0f));
        }

        const auto roomEq = child.getChildWithName (eqType);
        // If the legacy properties call for no band either, the room EQ stays as it was.
        if (roomEq.isValid())
            setEqBands (part, readEqTree (roomEq), EqSet::room);
        else
            importLegacyEqTree (part, child);

        // A missing wrapper gives an invalid tree, which reads as empty bands, so the part EQ is
        // then cleared.
        setEqBands (part, readEqTree (child.getChildWithName (partEqType).getChildWithName (eqType)), EqSet::part);
    }
}
} // namespace rev
