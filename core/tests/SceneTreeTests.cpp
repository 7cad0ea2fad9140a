/*
 * Tests the tree form in which a scene is saved. A scene is written with writeTree, passed on
 * directly, as binary data or as XML, and read into another scene, which must then hold the same
 * values. Other tests build trees by hand to fix what readTree does with missing properties,
 * numbers out of range, older stems, unreadable texts and trees of another type. The reader
 * changes a scene that may already hold values, so what it keeps and what it resets is part of the
 * format.
 */
#include "core/scene/EqTree.h"
#include "core/scene/Scene.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rev
{
namespace
{
// A flat set whose first band has the given type, frequency and gain; its Q and slope keep the
// values of a flat band.
EqBands oneBand (EqType type, float freq, float gain)
{
    auto bands = flatEqBands();
    bands[0].used = true;
    bands[0].type = type;
    bands[0].freq = freq;
    bands[0].gain = gain;
    return bands;
}

// Compares the contents through the scene's getters and leaves the counters out, since two equal
// scenes may have come about by different numbers of changes.
void expectSameScene (const Scene& a, const Scene& b)
{
    for (int part = 0; part < 6; ++part)
    {
        for (int row = 0; row < 19; ++row)
            EXPECT_EQ (a.param (part, row), b.param (part, row)) << part << " " << row;
        EXPECT_EQ (a.roomName (part), b.roomName (part));
        EXPECT_EQ (a.presetName (part), b.presetName (part));
        EXPECT_TRUE (sameEqBands (a.eqBands (part, EqSet::room), b.eqBands (part, EqSet::room))) << part;
        EXPECT_TRUE (sameEqBands (a.eqBands (part, EqSet::part), b.eqBands (part, EqSet::part))) << part;
        EXPECT_EQ (a.isRoomEqOn (part), b.isRoomEqOn (part));
        EXPECT_EQ (a.isPartEqOn (part), b.isPartEqOn (part));
        EXPECT_EQ (a.isShaperOn (part), b.isShaperOn (part));
    }
    EXPECT_EQ (a.roomsMix(), b.roomsMix());
    EXPECT_EQ (a.isRoomsOn(), b.isRoomsOn());
}

// Wraps one stem in a SCENE tree. The stem must bring its own key property, or the reader cannot
// assign it to a part. It must not belong to another tree, since a ValueTree has only one parent.
juce::ValueTree sceneWith (juce::ValueTree stem)
{
    juce::ValueTree tree ("SCENE");
    tree.appendChild (stem, nullptr);
    return tree;
}

// Each value read equals the one already there, so the scene's counter must not move: loading a
// state that changes nothing is no edit.
TEST (SceneTree, AFreshSceneReadIntoAFreshSceneChangesNothing)
{
    Scene writer, reader;
    const int before = reader.revision();
    reader.readTree (writer.writeTree());
    EXPECT_EQ (reader.revision(), before);
    expectSameScene (writer, reader);
}

// Sets at least one value of each kind away from its default, since a lost property would
// otherwise be hidden by the default of the reading scene.
TEST (SceneTree, AnEditedSceneSurvivesTheBinaryForm)
{
    Scene writer;
    writer.resetAll (true);
    writer.setParam (1, StemRow::decay, 250.0f);
    writer.setParam (4, StemRow::earlylate, -33.5f);
    writer.setPresetName (2, "Wide bass");
    // The name has a letter outside ASCII, which needs fromUTF8 here and must come through the
    // binary form unchanged.
    writer.setRoomName (3, juce::String::fromUTF8 ("file:/home/me/irs/Große Halle.wav"));
    writer.setEqBands (0, oneBand (EqType::lowCut, 120.0f, 0.0f), EqSet::room);
    writer.setEqBands (5, oneBand (EqType::bell, 3000.0f, -2.5f), EqSet::part);
    writer.setRoomEqOn (0, false);
    writer.setShaperOn (5, false);
    writer.setRoomsMix (0.25f);
    writer.setRoomsOn (false);

    juce::MemoryOutputStream out;
    writer.writeTree().writeToStream (out);
    const auto restored = juce::ValueTree::readFromData (out.getData(), out.getDataSize());

    Scene reader;
    reader.readTree (restored);
    expectSameScene (writer, reader);
}

// Fixes the layout of a saved scene: a version and one child for each part in part order. The room
// EQ is a direct EQ child, while the part EQ is wrapped in PARTEQ so that the two cannot be
// confused.
TEST (SceneTree, TheWriterLeavesOutEmptyPresetsAndSwitchesThatAreOn)
{
    Scene scene;
    scene.setPartEqOn (2, false);
    scene.setPresetName (3, "Mine");
    const auto tree = scene.writeTree();

    EXPECT_EQ (tree["version"], juce::var (1));
    // An ASSERT, because the children are taken by index below.
    ASSERT_EQ (tree.getNumChildren(), 6);
    const auto vocals = tree.getChild (0);
    EXPECT_EQ (vocals["key"].toString(), "vocals");
    // The room name is written even when it is empty, unlike the preset name.
    EXPECT_TRUE (vocals.hasProperty ("ir"));
    EXPECT_FALSE (vocals.hasProperty ("preset"));
    EXPECT_FALSE (vocals.hasProperty ("roomEqOn"));
    EXPECT_FALSE (vocals.hasProperty ("partEqOn"));
    EXPECT_FALSE (vocals.hasProperty ("shaperOn"));
    EXPECT_TRUE (vocals.getChildWithName ("EQ").isValid());
    EXPECT_TRUE (vocals.getChildWithName ("PARTEQ").getChildWithName ("EQ").isValid());
    EXPECT_EQ (tree.getChild (2)["partEqOn"], juce::var (false));
    EXPECT_EQ (tree.getChild (3)["preset"].toString(), "Mine");
    EXPECT_EQ (tree.getChild (5)["key"].toString(), "other");
    EXPECT_EQ (tree.getChild (5)["tsustain"], juce::var (0.0));
}

// The key alone assigns a child to a part; the type of the child is not looked at. Children with
// an unknown key or none are passed over, and the second vocals child replaces the name set by the
// first.
TEST (SceneTree, KeysAreMatchedIgnoringCaseOnAnyChildTypeAndTheLaterOneWins)
{
    Scene scene;
    juce::ValueTree tree ("SCENE");
    tree.appendChild (juce::ValueTree ("STEM", { { "key", "Vocals" }, { "ir", "Plates/A" } }), nullptr);
    tree.appendChild (juce::ValueTree ("OTHERTHING", { { "key", "drums" }, { "ir", "Rooms/B" } }), nullptr);
    tree.appendChild (juce::ValueTree ("STEM", { { "key", "harp" }, { "ir", "Rooms/C" } }), nullptr);
    tree.appendChild (juce::ValueTree ("STEM", { { "ir", "Rooms/D" } }), nullptr);
    tree.appendChild (juce::ValueTree ("STEM", { { "key", "VOCALS" }, { "ir", "Plates/E" } }), nullptr);
    scene.readTree (tree);

    EXPECT_EQ (scene.roomName (0), "Plates/E");
    EXPECT_EQ (scene.roomName (1), "Rooms/B");
    for (int part = 2; part < 6; ++part)
        EXPECT_EQ (scene.roomName (part), "");
}

// What a missing property means depends on its kind. Names are cleared, numbers and the room EQ
// keep what the scene held, and the part EQ becomes flat. The switch goes back to on because the
// writer leaves out switches that are on.
TEST (SceneTree, MissingPropertiesClearNamesKeepValuesAndResetThePartEq)
{
    Scene scene;
    scene.setRoomName (2, "Rooms/Tight Space");
    scene.setPresetName (2, "Mine");
    scene.setParam (2, StemRow::mix, 42.0f);
    scene.setEqBands (2, oneBand (EqType::bell, 500.0f, 3.0f), EqSet::room);
    scene.setEqBands (2, oneBand (EqType::bell, 800.0f, -3.0f), EqSet::part);
    scene.setShaperOn (2, false);

    scene.readTree (sceneWith (juce::ValueTree ("STEM", { { "key", "bass" } })));
    EXPECT_EQ (scene.roomName (2), "");
    EXPECT_EQ (scene.presetName (2), "");
    EXPECT_EQ (scene.param (2, StemRow::mix), 42.0f);
    EXPECT_EQ (scene.eqBands (2, EqSet::room)[0].gain, 3.0f);
    EXPECT_TRUE (sameEqBands (scene.eqBands (2, EqSet::part), flatEqBands()));
    EXPECT_TRUE (scene.isShaperOn (2));
}

// Numbers may arrive as integers, doubles or text. "200" is read as 200, while "lots" gives 0 and
// is then raised to the lowest size, 50.
TEST (SceneTree, NumbersAreClampedToTheirRanges)
{
    Scene scene;
    juce::ValueTree tree ("SCENE", { { "roomsMix", 3.5 }, { "roomsOn", false } });
    tree.appendChild (juce::ValueTree ("STEM", { { "key", "piano" }, { "level", 40 }, { "predelay", -5.0 }, { "decay", "200" }, { "size", "lots" } }),
                      nullptr);
    scene.readTree (tree);
    EXPECT_EQ (scene.roomsMix(), 2.0f);
    EXPECT_FALSE (scene.isRoomsOn());
    EXPECT_EQ (scene.param (4, StemRow::level), 12.0f);
    EXPECT_EQ (scene.param (4, StemRow::predelay), 0.0f);
    EXPECT_EQ (scene.param (4, StemRow::decay), 200.0f);
    EXPECT_EQ (scene.param (4, StemRow::size), 50.0f);
}

// Without an EQ child the legacy attributes are imported. The drums have neither, so their 2 dB
// band stays as it was.
TEST (SceneTree, AnOlderStemWithoutAnEqGetsItsRoomEqFromTheLegacyAttributes)
{
    Scene scene;
    scene.setEqBands (0, oneBand (EqType::bell, 500.0f, 3.0f), EqSet::room);
    scene.setEqBands (1, oneBand (EqType::bell, 700.0f, 2.0f), EqSet::room);

    juce::ValueTree tree ("SCENE");
    tree.appendChild (juce::ValueTree ("STEM", { { "key", "vocals" }, { "lowcut", 100 } }), nullptr);
    tree.appendChild (juce::ValueTree ("STEM", { { "key", "drums" } }), nullptr);
    scene.readTree (tree);

    const auto vocals = scene.eqBands (0, EqSet::room);
    EXPECT_TRUE (vocals[0].used);
    EXPECT_EQ (vocals[0].type, EqType::lowCut);
    EXPECT_EQ (vocals[0].freq, 100.0f);
    EXPECT_EQ (vocals[0].q, 0.7071f);
    EXPECT_EQ (vocals[0].slope, 12);
    EXPECT_FALSE (vocals[1].used);
    EXPECT_EQ (scene.eqBands (1, EqSet::room)[0].gain, 2.0f);

    // An EQ child wins over legacy attributes.
    juce::ValueTree withEq ("STEM", { { "key", "vocals" }, { "lowcut", 100 } });
    // Holds both forms at once, to show that lowcut is not added to the bands of the EQ child.
    withEq.appendChild (writeEqTree (oneBand (EqType::highShelf, 6000.0f, 1.0f)), nullptr);
    scene.readTree (sceneWith (withEq));
    EXPECT_EQ (scene.eqBands (0, EqSet::room)[0].type, EqType::highShelf);
}

// The text form is used for comparison because it shows any difference in a value or in the order
// of properties. createXml can return null, which becomes an empty string.
juce::String writtenXml (const Scene& scene)
{
    const auto xml = scene.writeTree().createXml();
    return xml != nullptr ? xml->toString() : juce::String();
}

// The saved state is a fixed point after one read: what a scene read from any tree writes, a
// scene reading that writes again, byte for byte.
TEST (SceneTree, WhatAnyTreeReadsWritesTheSameAfterAnotherRead)
{
    // The texts cover three ways in: legacy attributes and part values that are no finite numbers,
    // legacy values that are finite but extreme, and EQ bands with unreadable or extreme fields in
    // both sets.
    const char* const crafted[] = {
        R"(<SCENE roomsMix="1e9999999999" roomsOn="99999999999"><STEM key="vocals" lowcut="inf" highcut="-inf" lowshelf="1e39")"
        R"( highshelf="nan" exdepth="-1e39" exlow="1e-400" level="0x10" decay=" 1" size="1 "/></SCENE>)",
        R"(<SCENE roomsMix="-0"><STEM key="bass" lowcut="1e30" highcut="1e-30" lowshelf="-3.4e38" highshelf="2.5")"
        R"( exdepth="-9" exlow="100" exhigh="1e38"/></SCENE>)",
        R"(<SCENE><STEM key="drums"><EQ><BAND type="1e9999999999" freq="1e39" gain="inf" q="nan" slope="-1e9999999999")"
        R"( role="abc" on="2"/><BAND type="-0" freq="-1e38" gain="3.4028234e38" q="-0" slope="1e30" role="4"/></EQ>)"
        R"(<PARTEQ><EQ><BAND freq="" gain="0x10" q=" 2"/></EQ></PARTEQ></STEM></SCENE>)",
    };
    for (const auto* text : crafted)
    {
        const auto xml = juce::parseXML (juce::String (text));
        // An ASSERT, because the result is dereferenced next; a typing error in a crafted text
        // ends the test here.
        ASSERT_NE (xml, nullptr) << text;
        Scene first;
        first.readTree (juce::ValueTree::fromXml (*xml));
        // The first output is the reference, not the crafted text: the first read may clamp or
        // replace values, and only from then on must nothing change.
        const auto once = writtenXml (first);

        const auto rewritten = juce::parseXML (once);
        ASSERT_NE (rewritten, nullptr);
        Scene second;
        second.readTree (juce::ValueTree::fromXml (*rewritten));
        EXPECT_EQ (writtenXml (second), once) << text;

        // An infinity or NaN could also be written the same way twice, so the comparison above
        // would miss it. Hence the bands of both sets are checked one by one.
        for (int part = 0; part < Scene::kParts; ++part)
            for (const auto set : { EqSet::room, EqSet::part })
                for (const auto& band : first.eqBands (part, set))
                    EXPECT_TRUE (std::isfinite (band.freq) && std::isfinite (band.gain) && std::isfinite (band.q)) << text;
    }
}

// The type of the root is checked before anything is read, so neither the valid roomsMix nor the
// valid stem takes effect. An invalid, empty ValueTree is ignored in the same way.
TEST (SceneTree, ATreeOfAnotherTypeIsIgnored)
{
    Scene scene;
    const int before = scene.revision();
    juce::ValueTree tree ("SESSION", { { "roomsMix", 0.0 } });
    tree.appendChild (juce::ValueTree ("STEM", { { "key", "vocals" }, { "ir", "Plates/A" } }), nullptr);
    scene.readTree (tree);
    scene.readTree (juce::ValueTree());
    EXPECT_EQ (scene.revision(), before);
    EXPECT_EQ (scene.roomsMix(), 1.0f);
}
} // namespace
} // namespace rev
