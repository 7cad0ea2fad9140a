/*
 * Turns a band set into a value tree and back. Writing skips unused slots and stores no slot
 * numbers, so a set with gaps comes back packed: bands in slots 0 and 3 return in slots 0 and 1.
 * Reading begins with a flat set, overwrites slots in child order and then checks the role of each
 * band it read against typeOfRole.
 */
#include "core/scene/EqTree.h"

#include "core/text/TreeNumbers.h"

#include <cmath>
#include <limits>

namespace rev
{
namespace
{
const juce::Identifier eqType ("EQ");
const juce::Identifier bandType ("BAND");
const juce::Identifier typeId ("type");
const juce::Identifier onId ("on");
const juce::Identifier freqId ("freq");
const juce::Identifier gainId ("gain");
const juce::Identifier qId ("q");
const juce::Identifier slopeId ("slope");
const juce::Identifier roleId ("role");

// The type a band of each role must have (role none fits any type).
EqType typeOfRole (EqRole role)
{
    switch (role)
    {
        case EqRole::lowCut:
            return EqType::lowCut;
        case EqRole::low:
            return EqType::lowShelf;
        case EqRole::high:
            return EqType::highShelf;
        case EqRole::highCut:
            return EqType::highCut;
        case EqRole::none:
            break;
    }
    return EqType::bell;
}
} // namespace

juce::ValueTree writeEqTree (const EqBands& bands)
{
    juce::ValueTree tree (eqType);

    for (const auto& band : bands)
    {
        if (!band.used)
            continue;

        juce::ValueTree child (bandType);
        child.setProperty (typeId, static_cast<int> (band.type), nullptr);
        child.setProperty (onId, band.on, nullptr);
        child.setProperty (freqId, static_cast<double> (band.freq), nullptr);
        child.setProperty (gainId, static_cast<double> (band.gain), nullptr);
        child.setProperty (qId, static_cast<double> (band.q), nullptr);
        child.setProperty (slopeId, static_cast<int> (band.slope), nullptr);
        // Left out for a band without a role; the reader then uses 0.
        if (band.role != EqRole::none)
            child.setProperty (roleId, static_cast<int> (band.role), nullptr);
        tree.appendChild (child, nullptr);
    }
    return tree;
}

EqBands readEqTree (const juce::ValueTree& tree)
{
    auto bands = flatEqBands();
    int slot = 0;

    // Further children are ignored once the slots are full, which also keeps slot++ inside the
    // array.
    for (int i = 0; i < tree.getNumChildren() && slot < kEqBandCount; ++i)
    {
        const auto child = tree.getChild (i);
        // A foreign child does not use up a slot.
        if (!child.hasType (bandType))
            continue;

        auto& band = bands[static_cast<size_t> (slot++)];
        band.used = true;
        band.type = static_cast<EqType> (treeInt (child, typeId, 0, 0, 5));
        band.on = treeBool (child, onId, true);
        band.freq = treeFloat (child, freqId, 1000.0f);
        band.gain = treeFloat (child, gainId, 0.0f);
        band.q = treeFloat (child, qId, 1.0f);
        // Slope may be any 32-bit integer here; unlike type and role it gets no narrower limit.
        band.slope = treeInt (child, slopeId, 24, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
        band.role = static_cast<EqRole> (treeInt (child, roleId, 0, 0, 4));

        // The band itself survives: a lowCut role on a bell band becomes none, while the bell
        // keeps its settings.
        if (band.role != EqRole::none && band.type != typeOfRole (band.role))
            band.role = EqRole::none;
    }
    return bands;
}
} // namespace rev
