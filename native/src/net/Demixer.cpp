#include "native/src/net/Demixer.h"

#include <stdexcept>

namespace rvb
{
Demixer::Demixer (ModelFile& model, int deviceCode, int batch)
{
    net.init (model, deviceCode, batch);
    windowGroup = model.metaInt (11, 4);
    windowOverlap = model.metaInt (10, 4);
}

void Demixer::setOverlap (int n)
{
    if (n <= 0)
        return;
    windowOverlap = n;
    windowJoin = {};
}

void Demixer::setJoin (int step, int fade)
{
    if (step <= 0 || fade <= 0 || int64_t (step) + fade > chunk())
        throw std::runtime_error ("bad window join");
    windowJoin = { step, fade };
}
} // namespace rvb
