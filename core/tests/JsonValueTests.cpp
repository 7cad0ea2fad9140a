/*
 * Checks the JSON reader and writer against each other and against Python. parseJson reads one
 * value from a position and moves that position past it, or leaves it alone on failure; JsonValue
 * then gives access to the content and writes it out in a compact or a spaced layout. Numbers are
 * kept as text, so large ones survive a round trip. Reads that find nothing return one shared null
 * value, which the tests recognise by its address. The Python test needs python3 on the path.
 */
#include "core/text/JsonValue.h"
#include "testing/TestSupport.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace
{
// Reads text that must hold exactly one value. parseJson stops after the first value, so the rest
// is checked here: spaces may follow, anything else turns the result into a failure. A line break
// at the end counts as something else.
rev::OptionalJson parseAll (std::string_view text)
{
    size_t position = 0;
    auto result = rev::parseJson (text, position);
    while (position < text.size() && text[position] == ' ')
        ++position;
    if (result && position != text.size())
        return {};
    return result;
}

// Makes depth arrays inside each other, the innermost one empty.
std::string nested (int depth)
{
    return std::string (static_cast<size_t> (depth), '[') + std::string (static_cast<size_t> (depth), ']');
}

/** Runs python3's json module over a file and returns what it prints. */
std::string python (const std::string& script, const juce::File& input)
{
    juce::ChildProcess process;
    if (!process.start (juce::StringArray{ "python3", "-c", script, input.getFullPathName() }))
        return "python3 did not start";
    // Reading to the end comes before waiting, since a child that fills its output pipe would
    // block and never finish. JUCE captures the error stream too by default, so a Python traceback
    // ends up in the returned text and in the failure message.
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (10000);
    return output.toStdString();
}
} // namespace

TEST (JsonValue, ReadsAndWritesEveryKindCompactly)
{
    const auto parsed = parseAll (" { \"a\" : [ 1 , -0.5e+3 , true , false , null , \"x\\/y\" ] , \"b\" : { } , \"c\" : [ ] } ");
    ASSERT_TRUE (parsed);
    // Number text such as -0.5e+3 is written back as it was read, while the escaped slash comes
    // back as a plain one.
    EXPECT_EQ (parsed.value.toJson(), "{\"a\":[1,-0.5e+3,true,false,null,\"x/y\"],\"b\":{},\"c\":[]}");
    EXPECT_EQ (parsed.value.get ("a").at (1).numberText(), "-0.5e+3");
    EXPECT_EQ (parsed.value.get ("a").at (6).kind(), rev::JsonKind::null);
    // The addresses are compared: a missing key gives the shared null itself, not a new value, so
    // calls to get can be chained without checks.
    EXPECT_EQ (&parsed.value.get ("missing"), &rev::JsonValue::null);
}

TEST (JsonValue, KeepsNumberTextSoSixtyFourBitValuesPassUnchanged)
{
    const auto parsed = parseAll ("[18446744073709551615,-9223372036854775808,99999999999999999999,12.5,5]");
    ASSERT_TRUE (parsed);
    const auto& v = parsed.value;
    EXPECT_EQ (v.at (0).asUInt(), 18446744073709551615ull);
    EXPECT_EQ (v.at (0).asInt (0), INT64_MAX) << "saturates";
    EXPECT_EQ (v.at (1).asInt (0), INT64_MIN);
    EXPECT_EQ (v.at (1).asUInt(), 0u) << "negative numbers read as 0 unsigned";
    EXPECT_EQ (v.at (2).asUInt(), UINT64_MAX);
    // A fraction is cut off, not rounded up, so 12.5 gives 12.
    EXPECT_EQ (v.at (3).asInt (0), 12);
    EXPECT_EQ (v.toJson(), "[18446744073709551615,-9223372036854775808,99999999999999999999,12.5,5]");

    // The argument of asInt is what comes back when the value is not a number, even if it is a
    // string of digits.
    EXPECT_EQ (rev::JsonValue::fromString ("5").asInt (-1), -1) << "only numbers convert";
    EXPECT_EQ (rev::JsonValue().asInt (7), 7);
    EXPECT_EQ (rev::JsonValue::fromNumberText ("").toJson(), "0");
    EXPECT_EQ (rev::JsonValue::fromNumberText ("01").toJson(), "0") << "the writer emits only valid numbers";
    EXPECT_EQ (rev::JsonValue::fromNumberText ("nan").toJson(), "0");
}

TEST (JsonValue, ReadsEscapesAndSurrogatePairsAsUtf8)
{
    struct Case
    {
        const char* json;
        std::string bytes;
    };
    // Two surrogates join into one code point: d83d and de00 give 0x10000 + 0x3D * 0x400 + 0x200 =
    // 0x1F600, four bytes in UTF-8. A surrogate without its partner becomes U+FFFD, the bytes EF
    // BF BD, and the escape after it is still read for itself. That is why d83d d83d de00 gives
    // one replacement and then the full character. The last case shows that the reader accepts a
    // raw control character.
    const Case cases[] = {
        { R"("\u00e9")", "\xC3\xA9" },
        { R"("\u00E9")", "\xC3\xA9" },
        { R"("\ud83d\ude00")", "\xF0\x9F\x98\x80" },
        { R"("\ud83d")", "\xEF\xBF\xBD" },
        { R"("\ud83d\u0041")", "\xEF\xBF\xBD"
                               "A" },
        { R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80" },
        { R"("\ude00x")", "\xEF\xBF\xBDx" },
        { R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t" },
        { R"("\u0000")", std::string (1, '\0') },
        { "\"raw \xC3\xA9 \x01\"", "raw \xC3\xA9 \x01" },
    };
    for (const auto& c : cases)
    {
        const auto parsed = parseAll (c.json);
        ASSERT_TRUE (parsed) << c.json;
        EXPECT_EQ (parsed.value.asString(), c.bytes) << c.json;
    }
    EXPECT_EQ (rev::JsonValue::fromString ("\xC3\xA9").toJson(), "\"\xC3\xA9\"") << "UTF-8 is written unescaped";
}

TEST (JsonValue, WritesOnlyValidJsonStrings)
{
    struct Case
    {
        std::string bytes;
        const char* json;
    };
    // Each byte that is not part of valid UTF-8 is replaced by its own U+FFFD. The encoded
    // surrogate ED A0 BD gives three, the overlong C0 AF two and the cut E2 82 two. Control
    // characters below 0x20 are escaped, but 0x7F is written as it is.
    const Case cases[] = {
        { "tab\there\nand\rthere", R"("tab\there\nand\rthere")" },
        { "q\"b\\s/", R"("q\"b\\s/")" },
        { std::string ("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\"" },
        { "\xED\xA0\xBD", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"" },
        { "a\xFF"
          "b",
          "\"a\xEF\xBF\xBD"
          "b\"" },
        { "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"" },
        { "cut \xE2\x82", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\"" },
        { "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (rev::JsonValue::fromString (c.bytes).toJson(), c.json);
}

TEST (JsonValue, WritesTheSpacedLayoutOfTheWireTexts)
{
    auto object = rev::JsonValue::makeObject();
    object.set ("a", rev::JsonValue::fromString ("\b\f\x01 caf\xC3\xA9"));
    auto list = rev::JsonValue::makeArray();
    list.push (rev::JsonValue::fromNumberText ("1"));
    list.push (rev::JsonValue::fromBool (true));
    object.set ("b", list);
    EXPECT_EQ (object.toJson (rev::JsonLayout::spaced), "{\"a\": \"\\b\\f\\u0001 caf\xC3\xA9\", \"b\": [1, true]}");
    EXPECT_EQ (object.toJson(), "{\"a\":\"\\u0008\\u000c\\u0001 caf\xC3\xA9\",\"b\":[1,true]}");
}

TEST (JsonValue, RejectsMalformedInputAndLeavesThePosition)
{
    // Includes forms that a lenient number reader would take, such as 01, .5, 1. and +5.
    const char* bad[] = { "", "   ", "{", "[1,]", "{\"a\":1,}", "{a:1}", "{\"a\" 1}", "[1 2]",
                          "\"abc", "\"\\x\"", "\"\\u12G4\"", "\"\\u12\"", "1.2.3", "--", "+5", "01",
                          "1.", ".5", "1e", "-", "tru", "[\"a\",", "{\"a\":}", "1e+",
                          "-01" };
    for (const auto* text : bad)
    {
        size_t position = 0;
        EXPECT_FALSE (rev::parseJson (text, position)) << text;
        // Even leading spaces are not consumed when the read fails, so the caller can try again
        // from the same place, for instance when more text has come in.
        EXPECT_EQ (position, 0u) << text;
    }

    size_t position = 3;
    EXPECT_FALSE (rev::parseJson ("[1]", position)) << "nothing left to read";
    EXPECT_EQ (position, 3u);
}

TEST (JsonValue, NestsAtMost96Values)
{
    // Each bracket pair is one value, so 96 pairs just fit and 97 do not.
    EXPECT_TRUE (parseAll (nested (96)));
    EXPECT_FALSE (parseAll (nested (97)));
    EXPECT_FALSE (parseAll ("[" + std::string (96, '[') + std::string (96, ']') + "]"));
    EXPECT_FALSE (parseAll (std::string (100000, '['))) << "deep input fails without exhausting the stack";
}

TEST (JsonValue, ParsesOneValueAndLeavesTheRestForTheCaller)
{
    size_t position = 0;
    const std::string text = "{\"v\":1} {\"v\":2}";
    const auto first = rev::parseJson (text, position);
    ASSERT_TRUE (first);
    // The first object is 7 characters long, so the position stops at the space. The second read
    // skips that space itself.
    EXPECT_EQ (position, 7u);
    EXPECT_EQ (first.value.get ("v").asInt (0), 1);
    const auto second = rev::parseJson (text, position);
    ASSERT_TRUE (second);
    EXPECT_EQ (position, text.size());
    EXPECT_EQ (second.value.get ("v").asInt (0), 2);

    position = 0;
    ASSERT_TRUE (rev::parseJson ("true false", position));
    EXPECT_EQ (position, 4u);
}

TEST (JsonValue, ObjectsMatchKeysExactlyAndFindTheFirstOfTwins)
{
    auto parsed = parseAll (R"({"version":1,"version":2})");
    ASSERT_TRUE (parsed);
    auto& object = parsed.value;
    EXPECT_EQ (object.get ("version").asInt (0), 1);
    EXPECT_EQ (object.get ("Version").kind(), rev::JsonKind::null);
    EXPECT_EQ (object.members().size(), 2u);

    // set replaces the first of two equal keys and leaves the second, in line with get, which also
    // finds the first. A new key goes to the end.
    object.set ("version", rev::JsonValue::fromNumberText ("3"));
    object.set ("name", rev::JsonValue::fromString ("x"));
    EXPECT_EQ (object.toJson(), R"({"version":3,"version":2,"name":"x"})");

    auto list = rev::JsonValue::makeArray();
    list.push (rev::JsonValue::fromBool (true));
    EXPECT_EQ (list.at (0).asBool(), true);
    EXPECT_EQ (&list.at (1), &rev::JsonValue::null);
    // at works on arrays only; on an object it gives the shared null, as an index past the end
    // does.
    EXPECT_EQ (&object.at (0), &rev::JsonValue::null);
}

TEST (JsonValue, PythonReadsWhatTheWriterEmitsAndTheReaderReadsWhatPythonEmits)
{
    // Strings with control bytes or a NUL give their length, so that the bytes after a NUL are not
    // lost: "nul ", the NUL and " inside" make 4 + 1 + 7 = 12.
    const std::vector<std::string> strings = {
        "plain",
        "tab\t nl\n cr\r quote\" backslash\\ slash/",
        std::string ("controls \x01\x02\x1f\x7f", 13),
        "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
        "bad \xFF utf8 \xED\xA0\x80 \xE2\x82",
        std::string ("nul \0 inside", 12),
    };

    auto root = rev::JsonValue::makeObject();
    auto list = rev::JsonValue::makeArray();
    for (const auto& s : strings)
        list.push (rev::JsonValue::fromString (s));
    root.set ("strings", std::move (list));
    root.set ("id", rev::JsonValue::fromNumberText ("18446744073709551615"));
    root.set ("time", rev::JsonValue::fromNumberText ("-0.25"));
    root.set ("flag", rev::JsonValue::fromBool (false));
    root.set ("nothing", rev::JsonValue());
    // The writer has to turn this into 0, as Python would otherwise refuse the whole file.
    root.set ("bad number", rev::JsonValue::fromNumberText ("1.2.3"));
    root.set ("\xE2\x82\xAC key", rev::JsonValue::makeObject());

    rev::testing::TempFolder temp;
    const auto file = temp / "written.json";
    // The bytes are written as they are, with no conversion of text or line ends in between, so
    // Python sees just what the writer made.
    const auto written = root.toJson();
    ASSERT_TRUE (file.replaceWithData (written.data(), written.size()));

    // Python's strict reader refuses raw control characters and bad UTF-8; it writes back with
    // \u escapes (surrogate pairs included) for our reader to take in.
    const auto echoed = python ("import json,sys\n"
                                "v=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                                "sys.stdout.write(json.dumps(v,ensure_ascii=True))",
                                file);
    const auto back = parseAll (echoed);
    // If python3 does not start, its message is not valid JSON, so the test stops here and prints
    // it.
    ASSERT_TRUE (back) << echoed;

    const auto expected = parseAll (written);
    ASSERT_TRUE (expected);
    // Python's text differs in spacing and escapes, so both sides are parsed and written again by
    // the same writer before they are compared.
    EXPECT_EQ (back.value.toJson(), expected.value.toJson());
    EXPECT_EQ (back.value.get ("strings").at (3).asString(), strings[3]);
    // The bad bytes were replaced on writing: one mark for FF, three for ED A0 80 and two for the
    // cut E2 82.
    EXPECT_EQ (back.value.get ("strings").at (4).asString(), "bad \xEF\xBF\xBD utf8 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ (back.value.get ("strings").at (5).asString(), strings[5]);
    EXPECT_EQ (back.value.get ("id").asUInt(), 18446744073709551615ull);
    EXPECT_EQ (back.value.get ("bad number").numberText(), "0");
}
