/*
 * Packs parameters, room choices, both EQ sets and the session into one XML tree for the host, and
 * puts them back from such a block. Saving gives each concern its own child under one root, with
 * parts identified by their word and not by position. Restoring changes nothing until the root
 * type has matched. After that, missing EQ or room data becomes a flat EQ, switches that are on,
 * or an empty name, while a missing parameter or session child leaves the current one in place.
 * The default room comes last because it depends on what was restored before it.
 */
#include "processor/CorvaneProcessor.h"

#include "core/logging/LogCode.h"
#include "core/logging/Logger.h"
#include "core/scene/EqTree.h"
#include "core/text/GuardedXml.h"
#include "core/text/TreeNumbers.h"

// The plug-in state: what the host keeps in its project and hands back. A state may come from
// another host or an older version, so every child and property is read as outside input.
namespace rev
{
namespace
{
// These names are the saved format itself: a renamed one would no longer find its child or
// property in existing projects.
const juce::Identifier rootType ("CORVANE");
const juce::Identifier paramsType ("PARAMS");
const juce::Identifier roomsType ("ROOMS");
const juce::Identifier eqsType ("EQS");
const juce::Identifier partEqsType ("PARTEQS");
const juce::Identifier sessionType ("SESSION");
const juce::Identifier stemProperty ("stem");
const juce::Identifier onProperty ("on");
const juce::Identifier shaperOnProperty ("shaperOn");

// The suffix keeps the preset apart from the room name, which is stored in the same child under
// the bare word: "drums" holds the room, "drums_preset" the preset.
juce::String presetKey (int part)
{
    return juce::String (partWord (part)) + "_preset";
}

/** The text of a property, empty when it is missing; numbers and other values read as their text. */
juce::String treeText (const juce::ValueTree& tree, const juce::Identifier& name)
{
    return tree.isValid() && tree.hasProperty (name) ? tree.getProperty (name).toString() : juce::String();
}

/** The last child of the tree whose "stem" names the part (the later one wins), or an invalid tree. */
juce::ValueTree childForPart (const juce::ValueTree& parent, int part)
{
    juce::ValueTree found;
    // An invalid parent has no children, so callers may pass the result of a failed lookup and get
    // an invalid tree back.
    for (const auto& child : parent)
        if (treeText (child, stemProperty) == partWord (part))
            found = child;
    return found;
}
} // namespace

void CorvaneProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    juce::ValueTree root (rootType);
    root.setProperty ("version", 1, nullptr);
    root.appendChild (hostParameters.copyState(), nullptr); // flushed and copied under the tree's lock
    root.appendChild (storeRooms(), nullptr);
    root.appendChild (storeEqs (false), nullptr);
    root.appendChild (storeEqs (true), nullptr);
    // A state saved while bound to ARA has no session child, and restoring it leaves the session
    // alone.
    if (!isBoundToARA())
        root.appendChild (workSession.storeState(), nullptr);
    if (const auto xml = root.createXml())
        copyXmlToBinary (*xml, destination);
}

juce::ValueTree CorvaneProcessor::storeRooms() const
{
    juce::ValueTree rooms (roomsType);
    for (int part = 0; part < kPartCount; ++part)
    {
        rooms.setProperty (partWord (part), partScene.roomName (part), nullptr);
        const auto preset = partScene.presetName (part);
        // An absent preset reads back as empty text, so leaving it out loses nothing.
        if (preset.isNotEmpty())
            rooms.setProperty (juce::Identifier (presetKey (part)), preset, nullptr);
    }
    return rooms;
}

juce::ValueTree CorvaneProcessor::storeEqs (bool partEqs) const
{
    juce::ValueTree eqs (partEqs ? partEqsType : eqsType);
    for (int part = 0; part < kPartCount; ++part)
    {
        auto tree = writeEqTree (partScene.eqBands (part, partEqs ? EqSet::part : EqSet::room));
        tree.setProperty (stemProperty, partWord (part), nullptr);
        tree.setProperty (onProperty, partEqs ? partScene.isPartEqOn (part) : partScene.isRoomEqOn (part), nullptr);
        if (partEqs)
            tree.setProperty (shaperOnProperty, partScene.isShaperOn (part), nullptr);
        eqs.appendChild (tree, nullptr);
    }
    return eqs;
}

void CorvaneProcessor::setStateInformation (const void* data, int size)
{
    // The standalone application starts fresh each time.
    if (runsStandalone())
        return;
    // Stays invalid on null data, a size of zero or less, or a block that yields no XML. The type
    // test below then fails and everything keeps its value.
    juce::ValueTree state;
    if (data != nullptr && size > 0)
        if (const auto xml = outsideXmlFromBinary (data, static_cast<size_t> (size)))
            state = juce::ValueTree::fromXml (*xml);

    const bool isCorvane = state.hasType (rootType);
    // Logged before the type test, so refused blocks leave a trace too.
    logEvent (LogCode::stateRestored, LogFields (size, isCorvane, state.getChildWithName (sessionType).isValid(),
                                                 state.getChildWithName (eqsType).isValid()));
    if (!isCorvane)
        return;

    undoHistory.noteSceneReplaced();
    restoreParameters (state);
    restoreRoomEqs (state);
    restorePartEqs (state);
    syncGlobalParams();
    restoreRooms (state);
    if (const auto sessionTree = state.getChildWithName (sessionType); sessionTree.isValid())
        workSession.restoreState (sessionTree);
    // Runs after the rooms and the session are back, because the session's part decides which part
    // may get a default room. Run earlier, its choice would be overwritten by the restored names.
    ensurePartRoom();

    // The host may delete the processor before the message thread gets to this call; the weak
    // reference then gives null and the update is skipped.
    juce::WeakReference<CorvaneProcessor> weak (this);
    juce::MessageManager::callAsync ([weak]
                                     {
                                         if (auto* processor = weak.get())
                                             processor->updateLiveMode(); });
}

void CorvaneProcessor::restoreParameters (const juce::ValueTree& state)
{
    // A ValueTree is a shared reference, so the filtering below would also strip the PARAMS child
    // inside the state. The copy keeps that child whole for the import of legacy EQs, which reads
    // it later.
    auto params = state.getChildWithName (paramsType).createCopy();
    if (!params.isValid())
        return;
    // The parameter state reads its values itself: hand it numbers, never unchecked text.
    keepOnlyNumbers (params, "value");
    hostParameters.replaceState (params); // under the tree's own lock
}

void CorvaneProcessor::restoreRoomEqs (const juce::ValueTree& state)
{
    const auto eqs = state.getChildWithName (eqsType);
    const auto params = state.getChildWithName (paramsType);
    for (int part = 0; part < kPartCount; ++part)
    {
        // Flat bands and an EQ that is on come first, so a part without an entry does not keep the
        // bands of the previous scene.
        partScene.setEqBands (part, flatEqBands(), EqSet::room);
        partScene.setRoomEqOn (part, true);
        if (eqs.isValid())
        {
            if (const auto child = childForPart (eqs, part); child.isValid())
            {
                partScene.setEqBands (part, readEqTree (child), EqSet::room);
                partScene.setRoomEqOn (part, treeBool (child, onProperty, true));
            }
        }
        else if (params.isValid())
        {
            partScene.importLegacyEq (part, params);
        }
    }
}

void CorvaneProcessor::restorePartEqs (const juce::ValueTree& state)
{
    const auto eqs = state.getChildWithName (partEqsType);
    for (int part = 0; part < kPartCount; ++part)
    {
        // Defaults are filled in first and each setter is called once per part, whether or not an
        // entry was found. Unlike the room EQs, these have no legacy source.
        auto bands = flatEqBands();
        bool eqOn = true;
        bool shaperOn = true;
        if (const auto child = childForPart (eqs, part); child.isValid())
        {
            bands = readEqTree (child);
            eqOn = treeBool (child, onProperty, true);
            shaperOn = treeBool (child, shaperOnProperty, true);
        }
        partScene.setEqBands (part, bands, EqSet::part);
        partScene.setPartEqOn (part, eqOn);
        partScene.setShaperOn (part, shaperOn);
    }
}

void CorvaneProcessor::restoreRooms (const juce::ValueTree& state)
{
    // Without a ROOMS child every lookup gives empty text, which clears the names and presets of
    // all parts.
    const auto rooms = state.getChildWithName (roomsType);
    for (int part = 0; part < kPartCount; ++part)
    {
        // Both setters count a change only when the text differs.
        partScene.setRoomName (part, treeText (rooms, partWord (part)));
        partScene.setPresetName (part, treeText (rooms, juce::Identifier (presetKey (part))));
    }
}
} // namespace rev
