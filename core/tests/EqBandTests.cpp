/*
 * Checks the plain data tables behind the EQ and the part controls. The band tests reset a set of
 * eight bands and compare whole sets, with the flat set as the common reference. The control test
 * walks the parameter rows and then looks up rows and default rooms by number, including numbers
 * below zero.
 */
#include "core/words/EqBand.h"
#include "core/words/PartControls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace rev
{
namespace
{
TEST (EqBand, DefaultSetIsEightEmptyBands)
{
    EqBands bands;
    // Dirties one band first, so the test fails if defaultEqBands leaves old values in place.
    bands[3].used = true;
    bands[3].gain = 4.0f;
    defaultEqBands (bands);

    for (const auto& band : bands)
    {
        EXPECT_FALSE (band.used);
        EXPECT_TRUE (band.on);
        EXPECT_EQ (band.type, EqType::bell);
        EXPECT_EQ (band.freq, 1000.0f);
        EXPECT_EQ (band.gain, 0.0f);
        EXPECT_EQ (band.q, 1.0f);
        EXPECT_EQ (band.slope, 24);
        EXPECT_EQ (band.role, EqRole::none);
    }
    EXPECT_TRUE (sameEqBands (bands, flatEqBands()));
}

TEST (EqBand, SameBandsComparesEveryFieldAndNaNIsAlwaysADifference)
{
    const auto flat = flatEqBands();
    auto changed = flat;
    changed[7].slope = 12;
    EXPECT_FALSE (sameEqBands (flat, changed));

    changed = flat;
    changed[0].on = false;
    EXPECT_FALSE (sameEqBands (flat, changed));

    // NaN is unequal to itself, so a set holding one differs even from itself.
    auto withNaN = flat;
    withNaN[2].gain = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE (sameEqBands (withNaN, withNaN));
}

TEST (PartControls, RowsAreInOrderWithDefaultsInsideTheirRanges)
{
    int roomRows = 0;
    for (int row = 0; row < kStemParamCount; ++row)
    {
        const auto& spec = partParamSpec (row);
        // A row number doubles as the position in the table, so a row moved without its index
        // would be caught here.
        EXPECT_EQ (spec.index, row);
        EXPECT_LE (spec.min, spec.defaultValue) << spec.id;
        EXPECT_GE (spec.max, spec.defaultValue) << spec.id;
        roomRows += spec.roomFlag ? 1 : 0;
    }
    EXPECT_EQ (roomRows, 8);
    EXPECT_STREQ (partParamSpec (-3).id, "level");
    EXPECT_STREQ (partParamSpec (40).id, "tsustain");
    EXPECT_STREQ (partParamSpec (StemRow::roomon).name, "New room");
    EXPECT_STREQ (defaultRoomForPart (1).room, "Rooms/Drum Room");
    EXPECT_EQ (defaultRoomForPart (0).mix, 11.0f);
    EXPECT_STREQ (defaultRoomForPart (6).room, "");
    // Part -1 gets a mix of 10, not the 11 of part 0, so a negative part is not treated as the
    // first one.
    EXPECT_EQ (defaultRoomForPart (-1).mix, 10.0f);
}
} // namespace
} // namespace rev
