/*
 * Ties one network to its window loop and picks the windowing scheme. The constructor sets up the
 * runner before the batcher that works on it, then reads the window settings. A join with a
 * positive step sends signals to the joined functions, otherwise to the fixed-overlap ones.
 * setOverlap clears the join, so the last setter that took effect decides.
 */
#include "native/src/net/Demixer.h"

#include "native/src/net/ModelMetaKeys.h"

#include <stdexcept>

namespace rvb
{
Demixer::Demixer (ModelFile& model, int deviceCode, int batch)
{
    net.init (model, deviceCode, batch);
    batcher = std::make_unique<WindowBatcher> (net);
    windowGroup = model.metaInt (ModelMetaKey::windowGroup, 4);
    windowOverlap = model.metaInt (ModelMetaKey::windowOverlap, 4);
}

void Demixer::setOverlap (int n)
{
    if (n <= 0)
        return;
    // Checked before anything is stored, so a refused count leaves the former overlap and join in
    // force.
    checkFixedOverlap (chunk(), n, windowGroup);
    windowOverlap = n;
    windowJoin = {};
}

void Demixer::setJoin (int step, int fade)
{
    // The sum is formed in 64 bits, since two large ints could overflow before the comparison.
    if (step <= 0 || fade <= 0 || static_cast<int64_t> (step) + fade > chunk())
        throw std::runtime_error ("bad window join");
    windowJoin = { step, fade };
}

std::vector<Stereo> Demixer::demix (const Stereo& signal, const WindowProgress& progress)
{
    if (windowJoin.step > 0)
        return demixJoined (*batcher, signal, windowJoin, progress);
    return demixFixed (*batcher, signal, windowGroup, windowOverlap, progress);
}

std::vector<Stereo> Demixer::demixUnits (const Stereo& signal, const std::vector<WindowUnit>& units, const WindowProgress& progress)
{
    if (windowJoin.step <= 0)
        throw std::runtime_error ("demixUnits needs a join");
    return demixPlanned (*batcher, signal, units, windowJoin, progress);
}

int64_t Demixer::windowCount (int64_t length) const
{
    if (windowJoin.step > 0)
        return joinedWindowCount (length, chunk(), windowJoin.step);
    return fixedWindowCount (length, chunk(), windowOverlap);
}
} // namespace rvb
