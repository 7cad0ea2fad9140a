/*
 * Pins down how numbers are read from juce::ValueTree properties, whether these hold text or real
 * numbers. A table of texts runs through the text reader, the double reader and the float reader,
 * so the three must agree on what counts as a number. Further tests cover properties of other
 * types, limits on whole numbers, the round trip through JUCE's own number text, and the clean-up
 * of a whole tree. The defaults passed in, 7 or 2, differ from the results expected of good input,
 * so a fallback can't pass for a value that was read.
 */
#include "core/text/TreeNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace rev
{
namespace
{
const juce::Identifier valueId ("value");

// Stores the text as a string, so the readers under test have to parse it themselves.
juce::ValueTree treeWithText (const char* text)
{
    juce::ValueTree tree ("T");
    tree.setProperty (valueId, juce::String (text), nullptr);
    return tree;
}

struct TextCase
{
    const char* text;
    // No value means that the text must be refused.
    std::optional<double> number;
};

// The texts a crafted tree can hold where a number belongs.
const TextCase textCases[] = {
    { "1e9999999999", std::nullopt },
    { "-1e9999999999", std::nullopt },
    { "inf", std::nullopt },
    { "-inf", std::nullopt },
    { "nan", std::nullopt },
    { "1e39", 1e39 },
    { "-1e39", -1e39 },
    { "1e309", std::nullopt },
    { "0x10", std::nullopt },
    { " 1", std::nullopt },
    { "1 ", std::nullopt },
    { "", std::nullopt },
    { "abc", std::nullopt },
    { "+1", std::nullopt },
    { "2.5", 2.5 },
    { "-0", -0.0 },
    { "1.0e7", 1e7 },
    { "1.234567890123457e-6", 1.234567890123457e-6 },
    { "3.402823466385289e38", 3.402823466385289e38 },   // the largest float as a double property writes it
    { "3.4028235677973366e38", 3.4028235677973366e38 }, // half a float step above: rounds to infinity
};

TEST (TreeNumbers, ReadsOnlyTextThatSpellsAFiniteNumber)
{
    for (const auto& c : textCases)
    {
        EXPECT_EQ (numberFromText (c.text), c.number) << '"' << c.text << '"';
        EXPECT_EQ (treeNumber (treeWithText (c.text), valueId), c.number) << '"' << c.text << '"';

        // The bound is the largest float plus half a float step. A double below it rounds to a
        // finite float, so it is clamped to the largest float before the cast; from the bound
        // upwards the default is expected. 1e39 is therefore a number to treeNumber but gives 7
        // from treeFloat.
        const bool isFloat = c.number.has_value() && std::abs (*c.number) < 3.4028235677973366e38;
        const auto largest = static_cast<double> (std::numeric_limits<float>::max());
        const float expectedFloat = isFloat ? static_cast<float> (juce::jlimit (-largest, largest, *c.number)) : 7.0f;
        EXPECT_EQ (treeFloat (treeWithText (c.text), valueId, 7.0f), expectedFloat) << '"' << c.text << '"';
    }
    // -0.0 equals 0.0 in the comparisons above, so the sign needs a check of its own.
    EXPECT_TRUE (std::signbit (treeFloat (treeWithText ("-0"), valueId, 7.0f)));
}

TEST (TreeNumbers, TakesNumbersHeldAsNumbersAndGivesTheDefaultForAnythingElse)
{
    juce::ValueTree tree ("T");
    tree.setProperty ("double", 0.25, nullptr);
    tree.setProperty ("int", 24, nullptr);
    tree.setProperty ("bool", true, nullptr);
    tree.setProperty ("infinite", std::numeric_limits<double>::infinity(), nullptr);
    tree.setProperty ("array", juce::Array<juce::var>{ 1, 2 }, nullptr);

    EXPECT_EQ (treeFloat (tree, "double", 7.0f), 0.25f);
    EXPECT_EQ (treeInt (tree, "int", 7, 0, 100), 24);
    EXPECT_EQ (treeInt (tree, "bool", 7, 0, 100), 1);
    EXPECT_EQ (treeFloat (tree, "infinite", 7.0f), 7.0f);
    EXPECT_EQ (treeFloat (tree, "array", 7.0f), 7.0f);
    EXPECT_EQ (treeFloat (tree, "missing", 7.0f), 7.0f);
    EXPECT_EQ (treeFloat (juce::ValueTree(), "double", 7.0f), 7.0f);
}

TEST (TreeNumbers, LimitsWholeNumbersAndGivesTheDefaultForNoNumber)
{
    EXPECT_EQ (treeInt (treeWithText ("9"), valueId, 2, 0, 5), 5);
    // No int can hold -1e300, so the limits have to act before the conversion to int.
    EXPECT_EQ (treeInt (treeWithText ("-1e300"), valueId, 2, 0, 5), 0);
    EXPECT_EQ (treeInt (treeWithText ("3.9"), valueId, 2, 0, 5), 3);
    // A text that overflows double is no number, so it gives the default 2 and not the upper limit
    // 5.
    EXPECT_EQ (treeInt (treeWithText ("1e9999999999"), valueId, 2, 0, 5), 2);
    EXPECT_EQ (treeInt (treeWithText ("nan"), valueId, 2, 0, 5), 2);
}

TEST (TreeNumbers, ReadsEveryFiniteNumberAsJuceWritesItAndAsJuceReadsIt)
{
    const double values[] = { 0.0, -0.0, 1.0, -1.0, 0.5, 364.0, 1e7, 12345678901.0, 0.1 + 0.2, 1e-5, 1.5e-7, 1e-300, 1e300,
                              static_cast<double> (std::numeric_limits<float>::max()), 1e308,
                              std::numeric_limits<double>::min(), 20000.0, 0.7071 };
    for (const auto value : values)
    {
        const auto text = juce::var (value).toString();
        const auto read = numberFromText (text.toRawUTF8());
        ASSERT_TRUE (read.has_value()) << text;
        // The yardstick is JUCE's own reading of the same text, not the value it was written from.
        EXPECT_EQ (*read, text.getDoubleValue()) << text;
    }
}

TEST (TreeNumbers, KeepOnlyNumbersLeavesNumbersAndDropsTheRestThroughout)
{
    juce::ValueTree params ("PARAMS");
    for (const auto* text : { "0.5", "1e9999999999", "nan", "abc" })
    {
        juce::ValueTree param ("PARAM");
        // The id holds the same text as the value, which shows that only the named property is
        // converted or dropped.
        param.setProperty ("id", text, nullptr);
        param.setProperty (valueId, juce::String (text), nullptr);
        params.appendChild (param, nullptr);
    }
    // A grandchild, so the clean-up has to go deeper than the direct children.
    params.getChild (0).appendChild (treeWithText ("inf"), nullptr);

    keepOnlyNumbers (params, valueId);
    // The text "0.5" has become a real double, while the id with the same text stays a string.
    EXPECT_TRUE (params.getChild (0)[valueId].isDouble());
    EXPECT_EQ (static_cast<double> (params.getChild (0)[valueId]), 0.5);
    EXPECT_EQ (params.getChild (0)["id"], juce::var ("0.5"));
    for (int i = 1; i < params.getNumChildren(); ++i)
        EXPECT_FALSE (params.getChild (i).hasProperty (valueId)) << i;
    EXPECT_FALSE (params.getChild (0).getChild (0).hasProperty (valueId));
}
} // namespace
} // namespace rev
