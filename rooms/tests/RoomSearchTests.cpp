/*
 * Pins which rooms a search returns and in what order, as indices into a small catalogue built in
 * memory, and the distance that similarity ordering relies on. Entries pass through
 * RoomCatalogue::fromEntries, which sorts them, and searchRooms then filters and orders them by
 * query, family, favourites and sort. The expected indices hold only for that sorted order, so
 * changing a room's family or name can shift numbers in several tests. The last tests check
 * roomDistance and roughDistance directly.
 */
#include "rooms/library/IrFingerprint.h"
#include "rooms/library/RoomSearch.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace rev
{
namespace
{
// The id is built as family/name, the form in which the favourites list refers to rooms. Features
// and envelope validity keep their defaults, so a room made here is compared by rough distance
// until a test sets more.
RoomEntry room (const juce::String& family, const juce::String& name, float rt60, float brightness,
                const juce::String& searchText)
{
    RoomEntry entry;
    entry.id = family + "/" + name;
    entry.family = family;
    entry.name = name;
    entry.rt60 = rt60;
    entry.brightness = brightness;
    entry.searchText = searchText;
    return entry;
}

/** Seven rooms; in catalogue order:
    0 Chambers/Echo Chamber, 1 Halls/Deep Hall, 2 Halls/Hall of Mirrors, 3 Halls/Small Hall 2,
    4 Halls/Small Hall 10, 5 Rooms/Booth, 6 Rooms/Townhall. */
std::unique_ptr<RoomCatalogue> sevenRooms()
{
    // The entries go in out of order, so the indices depend on fromEntries sorting by family and
    // then by name, with Small Hall 2 ahead of Small Hall 10.
    return RoomCatalogue::fromEntries ({
        room ("Rooms", "Townhall", 2.5f, 4000.0f, "townhall rooms"),
        room ("Halls", "Small Hall 10", 1.0f, 7000.0f, "small hall 10 halls"),
        room ("Halls", "Small Hall 2", 2.0f, 6000.0f, "small hall 2 halls"),
        room ("Halls", "Hall of Mirrors", 2.0f, 9000.0f, "hall of mirrors halls deep"),
        room ("Halls", "Deep Hall", 3.0f, 3000.0f, "deep hall halls"),
        room ("Chambers", "Echo Chamber", 1.5f, 5000.0f, "echo chamber chambers concert hall"),
        room ("Rooms", "Booth", 0.3f, 8000.0f, "booth rooms short"),
    });
}

// Listed in neither catalogue nor name order, so a result such as 0, 4, 5 shows that favourites
// act as a filter and do not impose their own order.
const juce::StringArray threeFavorites{ "Halls/Small Hall 10", "Rooms/Booth", "Chambers/Echo Chamber" };

struct SearchCase
{
    const char* label;
    const char* query;
    const char* family;
    // A plain int, so that a case can hold 42, which must fall back to catalogue order.
    int sort;
    std::vector<int> expected;
};

// The word score comes before the chosen sort, which settles ties: for hall with the shortest
// first, room 2 leads at 2.0 s because its name begins with hall, then 4, 3 and 1 follow at 1.0,
// 2.0 and 3.0 s. Under mostSimilar without a reference the score is ignored and catalogue order
// returns.
TEST (RoomSearch, FiltersByWordsFamilyAndFavouritesAndOrdersAsAsked)
{
    const auto catalogue = sevenRooms();
    ASSERT_NE (catalogue, nullptr);
    const std::vector<SearchCase> cases{
        { "everything in catalogue order", "", "", 0, { 0, 1, 2, 3, 4, 5, 6 } },
        { "blank query", "   ", "", 0, { 0, 1, 2, 3, 4, 5, 6 } },
        { "by name, digits by value", "", "", 1, { 5, 1, 0, 2, 3, 4, 6 } },
        { "shortest first, equal rt60 keep order", "", "", 2, { 5, 4, 0, 2, 3, 6, 1 } },
        { "longest first, equal rt60 keep order", "", "", 3, { 1, 6, 2, 3, 0, 4, 5 } },
        { "brightest first", "", "", 4, { 2, 5, 4, 3, 0, 6, 1 } },
        { "darkest first", "", "", 5, { 1, 6, 0, 3, 4, 5, 2 } },
        { "an unknown sort orders by catalogue", "", "", 42, { 0, 1, 2, 3, 4, 5, 6 } },
        { "mostSimilar without a reference", "hall", "", 6, { 0, 1, 2, 3, 4, 6 } },
        // Name begins with hall, then a later word, then inside a word, then only the search text.
        { "hall ranks by where the name has it", "hall", "", 0, { 2, 1, 3, 4, 6, 0 } },
        { "letter case is ignored", "HaLL", "", 0, { 2, 1, 3, 4, 6, 0 } },
        { "the sort orders equal scores", "hall", "", 2, { 2, 4, 3, 1, 6, 0 } },
        { "two words both match, scores add", "deep hall", "", 0, { 1, 2 } },
        { "a quoted phrase is one word", "\"deep hall\"", "", 0, { 1 } },
        { "equal scores by name", "small hall", "", 1, { 3, 4 } },
        { "equal scores shortest first", "small hall", "", 2, { 4, 3 } },
        { "a word no room has", "zebra", "", 0, {} },
        { "the family filter", "hall", "Halls", 0, { 2, 1, 3, 4 } },
        { "the family must match exactly", "", "halls", 0, {} },
        { "favourites alone", "favorite", "", 0, { 0, 4, 5 } },
        { "favourites by another word", "Starred hall", "", 0, { 4, 0 } },
        { "a favourite word twice", "fav fav", "", 3, { 0, 4, 5 } },
        { "favourites within a family", "favorites", "Rooms", 0, { 5 } },
        { "the British spelling is an ordinary word", "favourite", "", 0, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (searchRooms (*catalogue, threeFavorites, c.query, c.family, static_cast<RoomSort> (c.sort), nullptr),
                   c.expected)
            << c.label;
}

TEST (RoomSearch, AFavouriteWordWithNoFavouritesFindsNothing)
{
    const auto catalogue = sevenRooms();
    EXPECT_TRUE (searchRooms (*catalogue, {}, "fav", "", RoomSort::catalogueOrder, nullptr).empty());
}

TEST (RoomSearch, MostSimilarPutsTheReferenceFirstThenTheRestByRoughDistance)
{
    const auto catalogue = sevenRooms();
    const auto& deepHall = catalogue->entries()[1];
    // Summing the weights pinned by the rough distance test, Townhall lies about 1.05 + 2.49 +
    // 0.35 = 3.9 from Deep Hall and Small Hall 2 about 2.34 + 6 = 8.3, so a room of another family
    // can come before one of the same family.
    EXPECT_EQ (searchRooms (*catalogue, {}, "", "", RoomSort::mostSimilar, &deepHall),
               (std::vector<int>{ 1, 6, 3, 0, 2, 4, 5 }));
    // Words filter but do not reorder by name score.
    EXPECT_EQ (searchRooms (*catalogue, {}, "hall", "", RoomSort::mostSimilar, &deepHall),
               (std::vector<int>{ 1, 6, 3, 0, 2, 4 }));

    // A reference from outside the catalogue (an imported file) is never in the result.
    auto imported = deepHall;
    imported.id = "file:/rooms/deep.wav";
    imported.family = "Imported";
    // The family filter applies to the catalogue's rooms and not to the reference. Deep Hall is
    // now an ordinary match and still comes first, as it differs from the reference by family
    // alone.
    const auto fromImported = searchRooms (*catalogue, {}, "", "Halls", RoomSort::mostSimilar, &imported);
    EXPECT_EQ (fromImported, (std::vector<int>{ 1, 3, 2, 4 }));
}

// The fingerprints made here differ in one value, so their distances follow the gap in pre-delay:
// 5 ms is nearer to 0 than 80 ms.
std::vector<float> fingerprintWithPreDelay (float milliseconds)
{
    IrFingerprint fingerprint;
    fingerprint.values[IrFingerprint::preDelay] = milliseconds;
    return fingerprint.toVector();
}

TEST (RoomSearch, MostSimilarUsesFingerprintsWhenRoomsHaveThem)
{
    // By rough distance "Near" is nearer; by fingerprint "Far" is.
    auto reference = room ("Halls", "Reference", 2.0f, 6000.0f, "reference");
    auto near = room ("Halls", "Near", 2.0f, 6000.0f, "near");
    auto far = room ("Halls", "Far", 0.5f, 2000.0f, "far");
    reference.features = fingerprintWithPreDelay (0.0f);
    near.features = fingerprintWithPreDelay (80.0f);
    far.features = fingerprintWithPreDelay (5.0f);
    const auto catalogue = RoomCatalogue::fromEntries ({ reference, near, far }); // Far, Near, Reference
    ASSERT_NE (catalogue, nullptr);
    const auto& ref = catalogue->entries()[2];
    EXPECT_EQ (searchRooms (*catalogue, {}, "", "", RoomSort::mostSimilar, &ref), (std::vector<int>{ 2, 0, 1 }));

    // The copy has a different address but is still recognised as entry 2. Near is also at rough
    // distance 0 from it, so the reference leads by identity and not by distance or catalogue
    // order.
    auto roughOnly = ref;
    roughOnly.features.clear();
    EXPECT_EQ (searchRooms (*catalogue, {}, "", "", RoomSort::mostSimilar, &roughOnly), (std::vector<int>{ 2, 1, 0 }));
}

TEST (RoomSearchDistance, IsZeroToItselfSymmetricAndUsesFingerprintsOnlyWhenBothHaveOne)
{
    auto a = room ("Halls", "A", 2.0f, 6000.0f, "");
    auto b = room ("Rooms", "B", 0.4f, 3000.0f, "");
    a.isEnvelopeValid = b.isEnvelopeValid = true;
    for (int k = 0; k < RoomEntry::envelopePoints; ++k)
    {
        a.envelope[static_cast<size_t> (k)] = -0.5f * static_cast<float> (k);
        b.envelope[static_cast<size_t> (k)] = -1.0f * static_cast<float> (k);
    }
    EXPECT_EQ (roomDistance (a, a), 0.0);
    EXPECT_GT (roomDistance (a, b), 0.0);
    EXPECT_DOUBLE_EQ (roomDistance (a, b), roomDistance (b, a));
    EXPECT_DOUBLE_EQ (roomDistance (a, b), a.roughDistance (b));

    a.features = fingerprintWithPreDelay (0.0f);
    EXPECT_DOUBLE_EQ (roomDistance (a, b), a.roughDistance (b)) << "only one has a fingerprint";
    b.features = fingerprintWithPreDelay (30.0f);
    IrFingerprint fa, fb;
    ASSERT_TRUE (fa.fromVector (a.features) && fb.fromVector (b.features));
    EXPECT_DOUBLE_EQ (roomDistance (a, b), fa.distance (fb));
    EXPECT_DOUBLE_EQ (roomDistance (b, a), roomDistance (a, b));
    EXPECT_EQ (roomDistance (a, a), 0.0);
}

TEST (RoomSearchDistance, RoughDistanceWeighsDecayToneEnvelopeAndFamily)
{
    const auto a = room ("Halls", "A", 2.0f, 6000.0f, "");
    auto otherFamily = a;
    otherFamily.family = "Rooms";
    // A different family costs 0.35 in all, far less than the 4 for an octave of decay or the 6
    // for an octave of tone.
    EXPECT_NEAR (a.roughDistance (otherFamily), 0.35, 1e-6);

    // Decay times below 0.05 s and brightness below 500 Hz count as the floor.
    EXPECT_EQ (room ("F", "x", 0.01f, 100.0f, "").roughDistance (room ("F", "y", 0.05f, 500.0f, "")), 0.0);

    auto doubled = a;
    doubled.rt60 = 4.0f; // one octave of decay
    EXPECT_NEAR (a.roughDistance (doubled), 4.0, 1e-6);
    auto brighter = a;
    brighter.brightness = 12000.0f; // one octave of tone
    EXPECT_NEAR (a.roughDistance (brighter), 6.0, 1e-6);

    // The envelope counts only when both are valid: 64 points 10 dB apart add 1.
    auto quieter = a;
    for (auto& level : quieter.envelope)
        level = -10.0f;
    EXPECT_EQ (a.roughDistance (quieter), 0.0);
    auto validA = a;
    validA.isEnvelopeValid = quieter.isEnvelopeValid = true;
    EXPECT_NEAR (validA.roughDistance (quieter), 1.0, 1e-6);
}
} // namespace
} // namespace rev
