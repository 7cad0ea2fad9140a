#include "native/src/cli/AnalysisNetwork.h"

#include <stdexcept>

namespace rvb
{
std::unique_ptr<AnalysisNetwork> openInstalledNetwork (NetworkKind, const std::string&)
{
    throw std::runtime_error ("this engine build has no separation or de-reverb networks");
}
} // namespace rvb
