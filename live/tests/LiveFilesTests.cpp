/*
 * Puts something other than a small regular file at the profile's path and checks that
 * RealtimeProfile::read gives false within a time limit, since opening a FIFO that has no writer,
 * or reading /dev/zero to its end, would otherwise block for good.
 */
#include "live/RealtimeProfile.h"

#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace rev
{
namespace
{
TEST (LiveFiles, AProfileThatIsNoRegularFileIsNotReadAndNothingWaits)
{
    const auto path = RealtimeProfile::file().getFullPathName().toStdString();
    RealtimeProfile::file().getParentDirectory().createDirectory();
    const struct
    {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        { "a FIFO", [&]
          { testing::makeFifo (path); } },
        { "a link to /dev/zero", [&]
          { ASSERT_EQ (::symlink ("/dev/zero", path.c_str()), 0); } },
        { "a file over the cap", [&]
          { testing::writeFile (path, "corvane-rt-profile 1\r\nthreads=2\r\n" + std::string (8192, ' ')); } },
    };
    for (const auto& c : cases)
    {
        ::unlink (path.c_str());
        c.make();
        // Starts true, so the check below passes only when read itself returned false.
        bool isRead = true;
        ASSERT_TRUE (testing::finishesWithin ([&]
                                              { isRead = RealtimeProfile().read(); }))
            << c.what;
        EXPECT_FALSE (isRead) << c.what;
    }
    ::unlink (path.c_str());
}
} // namespace
} // namespace rev
