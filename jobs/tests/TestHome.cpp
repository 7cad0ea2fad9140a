#include "jobs/tests/JobsTestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** Every test of this executable starts with its home and data folders in a temporary folder, so
    the process-wide settings file never touches the user's own. */
class TestHome : public ::testing::Environment
{
public:
    void SetUp() override
    {
        folder = std::make_unique<rev::testing::TempFolder>();
        env.set ("HOME", folder->get().getFullPathName());
        env.set ("XDG_CONFIG_HOME", (*folder / "config").getFullPathName());
        env.set ("XDG_DATA_DIRS", (*folder / "share").getFullPathName() + ":/usr/share");
        env.unset ("CORVANE_ENGINE");
    }

    void TearDown() override { folder.reset(); }

private:
    std::unique_ptr<rev::testing::TempFolder> folder;
    rev::testing::EnvironmentScope env;
};

[[maybe_unused]] auto* const testHome = ::testing::AddGlobalTestEnvironment (new TestHome);
} // namespace
