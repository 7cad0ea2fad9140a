/*
 * Converts a stream of blocks from one sample rate to another, holding back input that can't be
 * used yet. prepare must come first and fixes the channel count and ratio; process then appends,
 * interpolates and drops what was consumed, so the channels' pending buffers keep equal lengths.
 */
#include "live/RealtimeResampler.h"

#include <algorithm>
#include <cmath>

namespace rev
{
void RealtimeResampler::prepare (int channels, double newRatio)
{
    ratio = newRatio;
    interpolators.clear();
    for (int c = 0; c < channels; ++c)
        interpolators.push_back (std::make_unique<juce::WindowedSincInterpolator>());
    pending.assign (static_cast<size_t> (channels), {});
    for (auto& samples : pending)
        samples.reserve (capacity);
}

int RealtimeResampler::process (const float* const* inputs, int count, std::vector<float>* outputs)
{
    if (pending.empty())
        return 0;
    // Never beyond the reserved storage: what doesn't fit is not taken.
    const int room = static_cast<int> (pending[0].capacity() - pending[0].size());
    const int taken = std::clamp (count, 0, room);
    for (size_t c = 0; c < pending.size(); ++c)
        pending[c].insert (pending[c].end(), inputs[c], inputs[c] + taken);
    const auto available = static_cast<double> (pending[0].size());
    // At ratio 2 with 100 pending samples, floor (96 / 2) - 1 makes 47. Too little input gives 0
    // and stays pending.
    const int made = std::max (static_cast<int> (std::floor ((available - 4.0) / ratio)) - 1, 0);
    if (made == 0)
        return 0;
    int used = 0;
    for (size_t c = 0; c < pending.size(); ++c)
    {
        outputs[c].resize (static_cast<size_t> (made));
        used = interpolators[c]->process (ratio, pending[c].data(), outputs[c].data(), made);
    }
    // Keeps the erase below within the pending samples.
    used = std::min (used, static_cast<int> (pending[0].size()));
    for (auto& samples : pending)
        samples.erase (samples.begin(), samples.begin() + used);
    return made;
}
} // namespace rev
