/*
 * Checks which files the JSON reader accepts: a regular file and a link to one give their object,
 * while invalid UTF-8, a FIFO, an endless device and a missing path give none.
 */
#include "jobs/detail/JsonFields.h"

#include "testing/TestFiles.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace rev
{
namespace
{
TEST (JsonFile, MetaJsonIsReadOnlyFromARegularFileOfUtf8)
{
    testing::TempFolder temp;
    const auto path = [&] (const char* name)
    { return (temp / name).getFullPathName().toStdString(); };
    testing::writeFile (path ("meta.json"), R"({"mode": "single", "strength": "high"})");
    // E0 opens a three-byte sequence in UTF-8, and the quote after it breaks that sequence.
    testing::writeFile (path ("latin1.json"), "{\"mode\": \"Voil\xE0\"}");
    testing::makeFifo (path ("fifo.json"));
    ASSERT_EQ (::symlink ("/dev/zero", path ("zero.json").c_str()), 0);
    ASSERT_EQ (::symlink (path ("meta.json").c_str(), path ("link.json").c_str()), 0);

    for (const auto* name : { "meta.json", "link.json" })
        EXPECT_EQ (detail::jsonText (detail::readJsonObjectFile (temp / name), "mode"), "single") << name;
    for (const auto* name : { "latin1.json", "fifo.json", "zero.json", "missing.json" })
    {
        // Starts as an object, so the last check fails unless the read replaces it.
        JsonValue read = JsonValue::makeObject();
        // Opening a FIFO without a writer or reading /dev/zero to its end would block the test.
        ASSERT_TRUE (testing::finishesWithin ([&]
                                              { read = detail::readJsonObjectFile (temp / name); }))
            << name;
        EXPECT_FALSE (detail::isJsonObject (read)) << name;
    }
}
} // namespace
} // namespace rev
