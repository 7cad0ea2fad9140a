#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace
{
/** Every test of an executable that links this runs with its home, per-user and machine-wide data
    folders (and so the Trash) in a temporary folder of its own and no engine configured, so no test reads or writes
    the user's real files. */
class TestHome : public ::testing::Environment
{
public:
    void SetUp() override
    {
        folderOwner = std::make_unique<rev::testing::TempDir> ("corvane-test-home");
        root = folderOwner->path();

        const auto folder = [this] (const char* name)
        {
            const auto path = root / name;
            std::filesystem::create_directories (path);
            return path.string();
        };
        home = std::make_unique<rev::testing::ScopedEnvironmentVariable> ("HOME", folder ("home").c_str());
        configHome = std::make_unique<rev::testing::ScopedEnvironmentVariable> ("XDG_CONFIG_HOME", folder ("config").c_str());
        dataHome = std::make_unique<rev::testing::ScopedEnvironmentVariable> ("XDG_DATA_HOME", folder ("data").c_str());
        dataDirs = std::make_unique<rev::testing::ScopedEnvironmentVariable> ("XDG_DATA_DIRS", (folder ("share") + ":/usr/share").c_str());
        engine = std::make_unique<rev::testing::ScopedEnvironmentVariable> ("CORVANE_ENGINE", nullptr);
    }

    void TearDown() override
    {
        engine.reset();
        dataDirs.reset();
        dataHome.reset();
        configHome.reset();
        home.reset();
        folderOwner.reset();
    }

private:
    std::unique_ptr<rev::testing::TempDir> folderOwner;
    std::filesystem::path root;
    std::unique_ptr<rev::testing::ScopedEnvironmentVariable> home, configHome, dataHome, dataDirs, engine;
};

[[maybe_unused]] auto* const testHome = ::testing::AddGlobalTestEnvironment (new TestHome);
} // namespace
