#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
/** Every test of this executable runs with its home, per-user and machine-wide data folders in a
    temporary folder of its own, so no test reads or writes the user's real files. */
class TestHome : public ::testing::Environment
{
public:
    void SetUp() override
    {
        folder = std::make_unique<rev::testing::TempFolder>();
        const auto path = [this] (const char* name)
        {
            auto f = folder->get().getChildFile (name);
            f.createDirectory();
            return f.getFullPathName().toStdString();
        };
        setenv ("HOME", path ("home").c_str(), 1);
        setenv ("XDG_CONFIG_HOME", path ("config").c_str(), 1);
        setenv ("XDG_DATA_DIRS", (path ("share") + ":/usr/share").c_str(), 1);
    }

    void TearDown() override { folder.reset(); }

private:
    std::unique_ptr<rev::testing::TempFolder> folder;
};

[[maybe_unused]] auto* const testHome = ::testing::AddGlobalTestEnvironment (new TestHome);
} // namespace
