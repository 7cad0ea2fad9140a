#include "telemetry/SessionMarkers.h"

#include "testing/TestFiles.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace rev::telem
{
namespace
{
TEST (TelemetryFiles, AFifoInPlaceOfAMarkerOrTheSentRecordsReadsAsNothingWithoutWaiting)
{
    rev::testing::TempFolder temp;
    rev::testing::makeFifo ((temp / "marker-1.json").getFullPathName().toStdString());
    rev::testing::makeFifo ((temp / "sent-records.txt").getFullPathName().toStdString());

    JsonValue marker = JsonValue::makeObject();
    std::string sent = "unset";
    ASSERT_TRUE (rev::testing::finishesWithin ([&]
                                               { marker = readMarker (temp / "marker-1.json"); }));
    ASSERT_TRUE (rev::testing::finishesWithin ([&]
                                               { sent = loadSentRecords (temp.get()); }));
    EXPECT_NE (marker.kind(), JsonKind::object);
    EXPECT_TRUE (sent.empty());
}
} // namespace
} // namespace rev::telem
