/*
 * Both hand-overs leave the source untouched and return at once.
 */
#include "jobs/detail/SourceServices.h"

namespace rev::detail
{
void registerForPrefetch (const std::shared_ptr<StemSource>&) {}

void queueForDecayTracking (const std::shared_ptr<StemSource>&) {}
} // namespace rev::detail
