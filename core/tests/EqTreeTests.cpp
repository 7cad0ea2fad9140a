/*
 * Checks how a set of EQ bands is stored as a tree and read back. Writing makes one child for each
 * used band, and reading fills the slots from the front, so positions are not kept but order is.
 * The reading tests build trees by hand to feed in missing, out-of-range, non-finite and surplus
 * data. Results are compared with a flat set that has just the expected bands changed.
 */
#include "core/scene/EqTree.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rev
{
namespace
{
EqBand band (EqType type, float freq, float gain, float q, int slope, EqRole role = EqRole::none, bool on = true)
{
    return usedEqBand (type, freq, gain, q, slope, role, on);
}

juce::ValueTree bandTree (std::initializer_list<juce::NamedValueSet::NamedValue> properties)
{
    return juce::ValueTree ("BAND", properties);
}

TEST (EqTree, WritesOnlyUsedBandsAndReadsThemBackCompacted)
{
    auto bands = flatEqBands();
    // Slots 2 and 5 become children 0 and 1, and come back in slots 0 and 1. The role is written
    // as a number, and left out when it is none.
    bands[2] = band (EqType::lowCut, 80.0f, 0.0f, 0.7071f, 12, EqRole::lowCut);
    bands[5] = band (EqType::bell, 2500.5f, -4.25f, 3.0f, 24, EqRole::none, false);
    bands[6].gain = 9.0f; // not used: leaves no trace

    const auto tree = writeEqTree (bands);
    EXPECT_TRUE (tree.hasType ("EQ"));
    ASSERT_EQ (tree.getNumChildren(), 2);
    EXPECT_EQ (tree.getChild (0)["role"], juce::var (1));
    EXPECT_FALSE (tree.getChild (1).hasProperty ("role"));
    EXPECT_FALSE (static_cast<bool> (tree.getChild (1)["on"]));

    // The first child has a role, so it shows where that property comes in the order; the second
    // child could not.
    const juce::Identifier order[]{ "type", "on", "freq", "gain", "q", "slope", "role" };
    for (int i = 0; i < tree.getChild (0).getNumProperties(); ++i)
        EXPECT_EQ (tree.getChild (0).getPropertyName (i), order[i]);

    // Through the XML form that preset files use.
    const auto xml = tree.createXml();
    // Attributes come back from XML as strings, so this round trip also proves that the reader
    // converts text to numbers and flags.
    ASSERT_NE (xml, nullptr);
    const auto parsed = juce::parseXML (xml->toString());
    ASSERT_NE (parsed, nullptr);
    const auto read = readEqTree (juce::ValueTree::fromXml (*parsed));

    auto expected = flatEqBands();
    expected[0] = bands[2];
    expected[1] = bands[5];
    EXPECT_TRUE (sameEqBands (read, expected));
}

TEST (EqTree, ABandWithoutPropertiesIsAnOnBell)
{
    juce::ValueTree tree ("EQ");
    tree.appendChild (juce::ValueTree ("BAND"), nullptr);
    const auto read = readEqTree (tree);
    auto expected = flatEqBands();
    // The mere presence of a BAND child makes the slot used; every other field keeps its default.
    expected[0].used = true;
    EXPECT_TRUE (sameEqBands (read, expected));
}

TEST (EqTree, TypesAndRolesAreLimitedAndARoleOfTheWrongTypeIsDropped)
{
    struct Case
    {
        juce::var type, role;
        EqType expectedType;
        EqRole expectedRole;
    };
    // Numbers are cut to whole ones and then limited: 2.9 reads as type 2, 9 as the last type and
    // -3 as the first. The role is limited before it is matched with the type, so role 7 becomes
    // highCut, which stays on a highCut band (type 4) but is dropped from a bell (type 0). Numeric
    // strings count as numbers.
    const Case cases[]{
        { 9, {}, EqType::bandCut, EqRole::none },
        { -3, {}, EqType::bell, EqRole::none },
        { 4, 7, EqType::highCut, EqRole::highCut },
        { 0, 7, EqType::bell, EqRole::none },
        { 0, 2, EqType::bell, EqRole::none },
        { 1, 2, EqType::lowShelf, EqRole::low },
        { 3, 1, EqType::lowCut, EqRole::lowCut },
        { 2, -1, EqType::highShelf, EqRole::none },
        { "4", "4", EqType::highCut, EqRole::highCut },
        { 2.9, 3, EqType::highShelf, EqRole::high },
        { std::nan (""), {}, EqType::bell, EqRole::none },
        { 1e300, {}, EqType::bandCut, EqRole::none },
    };
    for (const auto& c : cases)
    {
        auto child = juce::ValueTree ("BAND");
        child.setProperty ("type", c.type, nullptr);
        // A void role stands for a child without the property, which differs from a stored value
        // that is out of range.
        if (!c.role.isVoid())
            child.setProperty ("role", c.role, nullptr);
        juce::ValueTree tree ("EQ");
        tree.appendChild (child, nullptr);

        const auto read = readEqTree (tree)[0];
        EXPECT_EQ (read.type, c.expectedType) << c.type.toString() << " " << c.role.toString();
        EXPECT_EQ (read.role, c.expectedRole) << c.type.toString() << " " << c.role.toString();
    }
}

TEST (EqTree, SlopeIsKeptAsWrittenAndNonFiniteNumbersTakeDefaults)
{
    juce::ValueTree tree ("EQ");
    tree.appendChild (bandTree ({ { "type", 3 }, { "slope", 0 } }), nullptr);
    tree.appendChild (bandTree ({ { "type", 3 }, { "slope", 100 } }), nullptr);
    // 1e60 is finite as a double but too large for a float, so q takes its default just as the NaN
    // and the infinity do. The slope is an integer, and 1e20 stops at the largest 32-bit value
    // instead.
    tree.appendChild (bandTree ({ { "freq", std::nan ("") }, { "gain", HUGE_VAL }, { "q", 1e60 }, { "slope", 1e20 } }), nullptr);
    const auto read = readEqTree (tree);
    EXPECT_EQ (read[0].slope, 0);
    EXPECT_EQ (read[1].slope, 100);
    EXPECT_EQ (read[2].freq, 1000.0f);
    EXPECT_EQ (read[2].gain, 0.0f);
    EXPECT_EQ (read[2].q, 1.0f);
    EXPECT_EQ (read[2].slope, std::numeric_limits<std::int32_t>::max());
}

TEST (EqTree, ReadsAtMostEightBandsAndOtherChildrenTakeNoSlot)
{
    // The reader accepts a root of another type with properties it does not know.
    juce::ValueTree tree ("ANYTHING");
    tree.setProperty ("stem", "vocals", nullptr);
    // Ten bands at 100 to 1000 Hz alternate with NOTE children. If a NOTE took a slot, the
    // frequencies would shift; as it is, slot 7 holds 800 Hz and the bands at 900 and 1000 Hz are
    // left out.
    for (int i = 0; i < 10; ++i)
    {
        tree.appendChild (juce::ValueTree ("NOTE"), nullptr);
        tree.appendChild (bandTree ({ { "freq", 100.0 * (i + 1) } }), nullptr);
    }
    const auto read = readEqTree (tree);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_TRUE (read[static_cast<size_t> (i)].used);
        EXPECT_EQ (read[static_cast<size_t> (i)].freq, 100.0f * static_cast<float> (i + 1));
    }

    // An invalid tree and an empty one both give the flat set, so callers need no check of their
    // own before reading.
    EXPECT_TRUE (sameEqBands (readEqTree (juce::ValueTree()), flatEqBands()));
    EXPECT_TRUE (sameEqBands (readEqTree (juce::ValueTree ("EQ")), flatEqBands()));
}
} // namespace
} // namespace rev
