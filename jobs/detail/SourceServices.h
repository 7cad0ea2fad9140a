#pragma once

#include <memory>

namespace rev
{
class StemSource;
}

namespace rev::detail
{
/** Where a newly opened source is handed to the background services that keep its pages resident
    and fill its decay tracks. Both take only a weak reference. Until those services exist, a
    source plays from its mapped files alone and reports the measured room times. */
void registerForPrefetch (const std::shared_ptr<StemSource>& source);
void queueForDecayTracking (const std::shared_ptr<StemSource>& source);
} // namespace rev::detail
