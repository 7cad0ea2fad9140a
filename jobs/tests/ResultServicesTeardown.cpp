#include "jobs/DecayTracker.h"
#include "jobs/StemPrefetcher.h"

#include <gtest/gtest.h>

namespace
{
/** Every source that a test opens is handed to the process-wide prefetcher and decay tracker; as
    the shared-services teardown does when the last processor goes, they are destroyed before the
    test program ends, so that no measurement writes into a folder that is being removed. */
class ResultServicesTeardown : public ::testing::Environment
{
public:
    void TearDown() override
    {
        rev::DecayTracker::shutdown();
        rev::StemPrefetcher::shutdown();
    }
};

[[maybe_unused]] auto* const teardown = ::testing::AddGlobalTestEnvironment (new ResultServicesTeardown);
} // namespace
