#include "testing/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
/** Every test of an executable that links this runs with no engine configured, whatever the
    user's environment names; its home and data folders are already private (PrivateHome, made by
    the test main). */
class NoEngineConfigured : public ::testing::Environment
{
public:
    void SetUp() override { engine = std::make_unique<rev::testing::ScopedEnvironmentVariable> ("CORVANE_ENGINE", nullptr); }
    void TearDown() override { engine.reset(); }

private:
    std::unique_ptr<rev::testing::ScopedEnvironmentVariable> engine;
};

[[maybe_unused]] auto* const noEngine = ::testing::AddGlobalTestEnvironment (new NoEngineConfigured);
} // namespace
