/*
 * Writes catalogue entries to text and reads them back with the real parser, so writer and parser
 * are held to the same format. Finite floats must return bit for bit the same value, hence the
 * exact comparisons.
 */
#include "rooms/library/RoomCatalogue.h"
#include "rooms/library/RoomCatalogueWriter.h"

#include "rooms/library/IrFingerprint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace rev
{
namespace
{
RoomEntry entry (const char* family, const char* name, float rt60)
{
    RoomEntry e;
    e.family = juce::String::fromUTF8 (family);
    e.name = juce::String::fromUTF8 (name);
    // Gives a length that is no short decimal, so a writer that rounds to a few digits would fail
    // the exact comparison.
    e.length = rt60 * 1.2f + 0.013f;
    e.rt60 = rt60;
    e.predelayMs = 12.345678f;
    e.brightness = 6543.21f;
    e.spread = 0.1f;
    return e;
}

TEST (RoomCatalogueWriter, EveryValueReadsBackExactlyInPackOrder)
{
    auto measured = entry ("Halls", "Piano Hall \"Grand\" \xc3\xa9", 1.9f);
    measured.swells = true;
    for (size_t i = 0; i < measured.envelope.size(); ++i)
        measured.envelope[i] = -0.37f * static_cast<float> (i) - 1.0e-7f;
    measured.isEnvelopeValid = true;
    // A default fingerprint supplies features the parser accepts. Only places 5 and 70 are
    // changed, which leaves the version at the front intact.
    measured.features = IrFingerprint().toVector();
    measured.features[5] = 3.1415927f;
    measured.features[70] = -1.0e-30f;
    const std::vector<RoomEntry> written{ measured, entry ("Ambience", "Stage", 0.32f), entry ("Ambience", "Room 10", 0.5f) };

    const auto parsed = parseRoomCatalogue (writeRoomCatalogue (written), 3);
    ASSERT_TRUE (parsed) << catalogueFaultText (parsed.fault);
    for (size_t i = 0; i < written.size(); ++i)
    {
        const auto& w = written[i];
        // The parser sorts its entries, so each one is looked up by id instead of by position;
        // packIndex must still be its place in the written list.
        const auto* r = parsed.catalogue->find (w.family + "/" + w.name);
        ASSERT_NE (r, nullptr) << w.name;
        EXPECT_EQ (r->packIndex, static_cast<int> (i));
        EXPECT_EQ (r->length, w.length);
        EXPECT_EQ (r->rt60, w.rt60);
        EXPECT_EQ (r->predelayMs, w.predelayMs);
        EXPECT_EQ (r->brightness, w.brightness);
        EXPECT_EQ (r->spread, w.spread);
        EXPECT_EQ (r->swells, w.swells);
        EXPECT_EQ (r->isEnvelopeValid, w.isEnvelopeValid);
        EXPECT_EQ (r->envelope, w.envelope);
        EXPECT_EQ (r->features, w.features);
    }
}

TEST (RoomCatalogueWriter, NonFiniteValuesAreWrittenAsZero)
{
    auto broken = entry ("Plates", "Broken", 1.0f);
    // JSON has no way to write NaN or infinity, so writing them as they are would make the text
    // unreadable.
    broken.rt60 = std::numeric_limits<float>::quiet_NaN();
    broken.brightness = std::numeric_limits<float>::infinity();
    const auto parsed = parseRoomCatalogue (writeRoomCatalogue ({ broken }), 1);
    ASSERT_TRUE (parsed);
    EXPECT_EQ (parsed.catalogue->entries()[0].rt60, 0.0f);
    EXPECT_EQ (parsed.catalogue->entries()[0].brightness, 0.0f);
}

TEST (RoomCatalogueWriter, AnEmptyPackIsAValidEmptyCatalogue)
{
    const auto parsed = parseRoomCatalogue (writeRoomCatalogue ({}), 0);
    ASSERT_TRUE (parsed);
    EXPECT_TRUE (parsed.catalogue->isEmpty());
}
} // namespace
} // namespace rev
