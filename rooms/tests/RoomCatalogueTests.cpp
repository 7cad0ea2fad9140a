/*
 * Feeds small hand-written JSON texts to the catalogue parser and checks the entries, their order
 * and lookup, and the fault reported when a text is refused. A bad value inside an element is
 * converted or dropped and the room stays, while a bad shape, name or count refuses the whole
 * text. The helpers build the text from single elements and pass their number as the expected room
 * count. The last tests cover the functions that turn a room's values, family or path into text.
 */
#include "rooms/library/RoomCatalogue.h"

#include <gtest/gtest.h>

#include <string>

namespace rev
{
namespace
{
/** A catalogue text of the given "irs" elements. */
std::string catalogueOf (const std::vector<std::string>& elements)
{
    std::string text = "{\"irs\": [";
    // The comma goes before each element but the first, since JSON allows none after the last.
    for (size_t i = 0; i < elements.size(); ++i)
        text += (i > 0 ? "," : "") + elements[i];
    return text + "]}";
}

// Builds a JSON array with first once and rest for the remaining places: numbers (3, "0") gives
// [0,-3,-3]. The first value is always written, so a count below 1 still gives one value.
std::string numbers (int count, const std::string& first, const std::string& rest = "-3")
{
    std::string text = "[" + first;
    for (int i = 1; i < count; ++i)
        text += "," + rest;
    return text + "]";
}

// The room count passed on always matches the elements, so a test that needs a wrong count has to
// call parseRoomCatalogue itself.
CatalogueParse parse (const std::vector<std::string>& elements)
{
    return parseRoomCatalogue (catalogueOf (elements), static_cast<int> (elements.size()));
}

TEST (RoomCatalogue, AnElementBecomesAnEntryWithItsIdValuesAndSearchText)
{
    // The key "unknown" holds an array on purpose: a key the parser doesn't use must not make it
    // refuse the element.
    const auto parsed = parse ({ R"({"name": "Piano Hall", "family": "Halls", "length": 3.25, "rt60": 2.5,
                                   "predelayMs": 18, "brightness": 8000, "spread": 0.9, "swells": false,
                                   "unknown": [1, 2]})" });
    ASSERT_TRUE (parsed);
    const auto* e = parsed.catalogue->find ("Halls/Piano Hall");
    ASSERT_NE (e, nullptr);
    EXPECT_EQ (e->packIndex, 0);
    EXPECT_EQ (e->name, "Piano Hall");
    EXPECT_EQ (e->family, "Halls");
    EXPECT_TRUE (e->path.isEmpty());
    EXPECT_FLOAT_EQ (e->length, 3.25f);
    EXPECT_FLOAT_EQ (e->rt60, 2.5f);
    EXPECT_FLOAT_EQ (e->predelayMs, 18.0f);
    EXPECT_FLOAT_EQ (e->brightness, 8000.0f);
    EXPECT_FLOAT_EQ (e->spread, 0.9f);
    EXPECT_FALSE (e->isEnvelopeValid);
    EXPECT_TRUE (e->features.empty());
    // Name and family in lower case, then the words describeRoom gives: 2.5 s is "long big large",
    // 8000 Hz is "bright airy" and 0.9 is "wide".
    EXPECT_EQ (e->searchText, "piano hall halls long big large bright airy wide");
}

TEST (RoomCatalogue, SortsByFamilyThenNameNaturallyIgnoringCaseAndIndexesEveryId)
{
    const auto parsed = parse ({ R"({"name": "Room 10", "family": "Rooms"})", R"({"name": "Room 2", "family": "Rooms"})",
                                 R"({"name": "b", "family": "halls"})", R"({"name": "A", "family": "Halls"})",
                                 R"({"name": "Tin", "family": "Ambience"})" });
    ASSERT_TRUE (parsed);
    juce::StringArray ids;
    for (const auto& e : parsed.catalogue->entries())
        ids.add (e.id);
    // Digits compare as numbers, so Room 2 precedes Room 10, and case is ignored, so "halls/b"
    // sorts among the Halls. Each id keeps the spelling of its own element.
    EXPECT_EQ (ids.joinIntoString (","), "Ambience/Tin,Halls/A,halls/b,Rooms/Room 2,Rooms/Room 10");
    for (int i = 0; i < ids.size(); ++i)
        EXPECT_EQ (parsed.catalogue->indexOf (ids[i]), i);
    EXPECT_EQ (parsed.catalogue->indexOf ("rooms/Room 2"), -1) << "ids compare exactly";
    // Sorting moves Room 10 to the last place, yet packIndex keeps its position in the text, which
    // was first.
    EXPECT_EQ (parsed.catalogue->find ("Rooms/Room 10")->packIndex, 0);
}

TEST (RoomCatalogue, EnvelopesOf64OrMoreValuesAreValidAndShorterOnesAreNot)
{
    const auto parsed = parse ({ R"({"name": "Long", "family": "F", "envelope": )" + numbers (70, "0") + "}",
                                 R"({"name": "Short", "family": "F", "envelope": )" + numbers (63, "0") + "}",
                                 R"({"name": "Text", "family": "F", "envelope": "loud"})" });
    ASSERT_TRUE (parsed);
    const auto* longer = parsed.catalogue->find ("F/Long");
    EXPECT_TRUE (longer->isEnvelopeValid);
    // Index 63 is the 64th value, the last one needed for a valid envelope.
    EXPECT_FLOAT_EQ (longer->envelope[63], -3.0f);
    const auto* shorter = parsed.catalogue->find ("F/Short");
    EXPECT_FALSE (shorter->isEnvelopeValid);
    // The 63 values given are still stored and the missing one stays zero, so isEnvelopeValid has
    // to be checked before the envelope is used.
    EXPECT_FLOAT_EQ (shorter->envelope[62], -3.0f);
    EXPECT_FLOAT_EQ (shorter->envelope[63], 0.0f);
    EXPECT_FALSE (parsed.catalogue->find ("F/Text")->isEnvelopeValid);
}

TEST (RoomCatalogue, FeaturesStayOnlyAsNinetyValuesOfVersionOne)
{
    struct Case
    {
        const char* name;
        std::string features;
        bool isKept;
    };
    // The first value acts as the version: 1.2 passes as version one, 2 does not. The length must
    // be exactly 90, so 89 and 91 values both fail although their version is right.
    const Case cases[] = { { "a", numbers (90, "1.2", "0.5"), true },
                           { "b", numbers (90, "2", "0.5"), false },
                           { "c", numbers (89, "1", "0.5"), false },
                           { "d", numbers (91, "1", "0.5"), false } };
    std::vector<std::string> elements;
    for (const auto& c : cases)
        elements.push_back (std::string (R"({"family": "F", "name": ")") + c.name + R"(", "features": )" + c.features + "}");
    const auto parsed = parse (elements);
    ASSERT_TRUE (parsed);
    // All four rooms are found: unusable features are emptied and the room itself stays in the
    // catalogue.
    for (const auto& c : cases)
        EXPECT_EQ (parsed.catalogue->find (juce::String ("F/") + c.name)->features.size(), c.isKept ? 90u : 0u) << c.name;
    EXPECT_FLOAT_EQ (parsed.catalogue->find ("F/a")->features[0], 1.2f);
}

TEST (RoomCatalogue, ValuesOfTheWrongTypeConvertAsJuceVarsDo)
{
    // Numbers in text are read, so "2.5" becomes 2.5, while "fast" and null become 0 and true
    // becomes 1. For swells, "yes" and 1 count as true and "0" as false. The number 12 as a name
    // turns into the text "12" and so into the id F/12.
    const auto parsed = parse ({ R"({"name": 12, "family": "F", "rt60": "fast", "length": "2.5", "brightness": true,
                                   "swells": "yes", "spread": null})",
                                 R"({"name": "n", "family": "F", "swells": 1})",
                                 R"({"name": "m", "family": "F", "swells": "0"})" });
    ASSERT_TRUE (parsed);
    const auto* e = parsed.catalogue->find ("F/12");
    ASSERT_NE (e, nullptr);
    EXPECT_EQ (e->rt60, 0.0f);
    EXPECT_FLOAT_EQ (e->length, 2.5f);
    EXPECT_EQ (e->brightness, 1.0f);
    EXPECT_TRUE (e->swells);
    EXPECT_EQ (e->spread, 0.0f);
    EXPECT_TRUE (parsed.catalogue->find ("F/n")->swells);
    EXPECT_FALSE (parsed.catalogue->find ("F/m")->swells);
}

TEST (RoomCatalogue, NumbersWithHugeExponentsReadAsZero)
{
    // The same exponent is tried as a number, inside a string and with minus signs, since each may
    // take another way through the conversion. The ordinary 2.5e1 beside them must still read as
    // 25.
    const auto parsed = parse ({ R"({"name": "A", "family": "F", "rt60": 1e8571428571, "length": "1e8571428571",
                                   "brightness": -1e-8571428571, "spread": 2.5e1})" });
    ASSERT_TRUE (parsed);
    const auto* e = parsed.catalogue->find ("F/A");
    ASSERT_NE (e, nullptr);
    EXPECT_EQ (e->rt60, 0.0f);
    EXPECT_EQ (e->length, 0.0f);
    EXPECT_EQ (e->brightness, 0.0f);
    EXPECT_FLOAT_EQ (e->spread, 25.0f);
}

TEST (RoomCatalogue, LongIntegersAreReadWithoutOverflow)
{
    // The name fits in 64 bits but has more digits than a double holds, so the id shows it was
    // kept as an integer. The length is beyond the 64-bit range and has to be read as a
    // floating-point number, about 1e20.
    const auto parsed = parse ({ R"({"name": 123456789012345678, "family": "F", "length": 99999999999999999999})" });
    ASSERT_TRUE (parsed);
    const auto* e = parsed.catalogue->find ("F/123456789012345678");
    ASSERT_NE (e, nullptr);
    EXPECT_FLOAT_EQ (e->length, 1e20f);
}

TEST (RoomCatalogue, RejectsTheWholeTextForAnyFaultyElementOrShape)
{
    struct Case
    {
        const char* what;
        std::string text;
        int roomCount;
        CatalogueFault fault;
    };
    const std::string one = R"({"name": "A", "family": "F"})";
    // Each text breaks one rule. The cases without a room list expect 0 rooms, so a parser that
    // took a missing list for an empty one would accept them and fail the test. The byte C3 starts
    // a two-byte UTF-8 sequence, but a quote follows it. The duplicate differs in key order and
    // rt60, because family and name alone decide the id.
    const Case cases[] = {
        { "not JSON", "{\"irs\": [", 1, CatalogueFault::notJson },
        { "trailing text", catalogueOf ({ one }) + " x", 1, CatalogueFault::notJson },
        { "a name ending in a cut UTF-8 sequence", catalogueOf ({ "{\"family\": \"F\", \"name\": \"Caf\xC3\"}" }), 1, CatalogueFault::notJson },
        { "a Latin-1 family", catalogueOf ({ "{\"family\": \"Voil\xE0\", \"name\": \"A\"}" }), 1, CatalogueFault::notJson },
        { "no irs", R"({"rooms": []})", 0, CatalogueFault::noRoomList },
        { "irs not an array", R"({"irs": {}})", 0, CatalogueFault::noRoomList },
        { "a top-level array", "[]", 0, CatalogueFault::noRoomList },
        { "fewer elements than rooms", catalogueOf ({ one }), 2, CatalogueFault::wrongRoomCount },
        { "more elements than rooms", catalogueOf ({ one }), 0, CatalogueFault::wrongRoomCount },
        { "an empty family", catalogueOf ({ one, R"({"name": "B", "family": ""})" }), 2, CatalogueFault::unnamedRoom },
        { "no name", catalogueOf ({ R"({"family": "F"})" }), 1, CatalogueFault::unnamedRoom },
        { "a duplicate", catalogueOf ({ one, R"({"family": "F", "name": "A", "rt60": 2})" }), 2, CatalogueFault::duplicateRoom },
    };
    for (const auto& c : cases)
    {
        const auto parsed = parseRoomCatalogue (c.text, c.roomCount);
        EXPECT_FALSE (parsed) << c.what;
        EXPECT_EQ (parsed.fault, c.fault) << c.what;
        EXPECT_TRUE (catalogueFaultText (c.fault).isNotEmpty()) << c.what;
    }
}

TEST (RoomCatalogue, NoElementsForNoRoomsIsAValidEmptyCatalogue)
{
    // Spaces around the JSON are allowed, unlike the trailing "x" refused above.
    const auto parsed = parseRoomCatalogue (R"( {"irs": []} )", 0);
    ASSERT_TRUE (parsed);
    EXPECT_TRUE (parsed.catalogue->isEmpty());
    EXPECT_EQ (parsed.fault, CatalogueFault::none);
}

TEST (DescribeRoom, JoinsThePhrasesThatApplyAtTheirThresholds)
{
    struct Case
    {
        float rt60, brightness, spread;
        bool swells;
        const char* name;
        const char* words;
    };
    // A value of 0 adds no words, so the first room gets an empty text. The pairs sit on the
    // limits: 0.59 s is short and 0.6 s medium; 7200 Hz adds nothing and 7201 Hz is bright; 4999
    // Hz is dark and 5000 Hz adds nothing; a spread of 0.39 is narrow and 0.4 adds nothing. The
    // three named rooms have swells off, so their swell words come from the name, whatever its
    // case.
    const Case cases[] = {
        { 0.0f, 0.0f, 0.0f, false, "Plain", "" },
        { 0.59f, 0.0f, 0.0f, false, "", "short tight small" },
        { 0.6f, 0.0f, 0.0f, false, "", "medium" },
        { 1.6f, 0.0f, 0.0f, false, "", "long big large" },
        { 3.5f, 0.0f, 0.0f, false, "", "long huge epic" },
        { 0.0f, 5000.0f, 0.0f, false, "", "" },
        { 0.0f, 7200.0f, 0.0f, false, "", "" },
        { 0.0f, 7201.0f, 0.0f, false, "", "bright airy" },
        { 0.0f, 4999.0f, 0.0f, false, "", "dark warm" },
        { 0.0f, 0.0f, 0.86f, false, "", "wide" },
        { 0.0f, 0.0f, 0.39f, false, "", "narrow mono" },
        { 0.0f, 0.0f, 0.4f, false, "", "" },
        { 0.0f, 0.0f, 0.0f, true, "", "reverse swell" },
        { 0.0f, 0.0f, 0.0f, false, "Sunrise Pad", "reverse swell" },
        { 0.0f, 0.0f, 0.0f, false, "SWELL", "reverse swell" },
        { 1.0f, 3000.0f, 0.2f, false, "Reverse Plate", "medium dark warm narrow mono reverse swell" },
    };
    for (const auto& c : cases)
    {
        RoomEntry e;
        e.rt60 = c.rt60;
        e.brightness = c.brightness;
        e.spread = c.spread;
        e.swells = c.swells;
        e.name = c.name;
        EXPECT_EQ (describeRoom (e), c.words) << c.rt60 << " s, " << c.brightness << " Hz, " << c.spread << ", " << c.name;
    }
}

TEST (RoomTypeName, NamesTheTypeOfAFamily)
{
    // One trailing small "s" is dropped without regard to meaning, so "Bass" becomes "Bas".
    // "Special FX" is matched exactly; "special fx" and "CHAMBERS" pass through unchanged.
    const std::pair<const char*, const char*> cases[] = { { "Rooms", "Room" }, { "Halls", "Hall" }, { "Plates", "Plate" }, { "Ambience", "Ambience" }, { "Gated", "Gated" }, { "Modulated", "Modulated" }, { "Other", "Other" }, { "Bass", "Bas" }, { "Special FX", "Special effect" }, { "CHAMBERS", "CHAMBERS" }, { "special fx", "special fx" } };
    for (const auto& [family, type] : cases)
        EXPECT_EQ (roomTypeName (family), type) << family;
}

TEST (FormatDecayTime, ShowsMillisecondsBelowOneSecondAndOneDecimalBelowTen)
{
    // The unrounded value picks the format: 9.96 is below 10, so it gets one decimal and shows as
    // "10.0 s", while 10 itself shows as "10 s". From 10 up the decimals are kept as they are, as
    // in 123.456. Zero and negative times give an empty text.
    const std::pair<float, const char*> cases[] = { { 0.0f, "" }, { -1.0f, "" }, { 0.0004f, "0 ms" }, { 0.25f, "250 ms" }, { 1.0f, "1.0 s" }, { 2.5f, "2.5 s" }, { 9.96f, "10.0 s" }, { 10.0f, "10 s" }, { 12.5f, "12.5 s" }, { 123.456f, "123.456 s" } };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ (formatDecayTime (seconds), text) << seconds;
}

TEST (ImportedIrId, IsFileAndTheFullPath)
{
    EXPECT_EQ (importedIrId (juce::File ("/tmp/rooms/My Hall.wav")), "file:/tmp/rooms/My Hall.wav");
}
} // namespace
} // namespace rev
