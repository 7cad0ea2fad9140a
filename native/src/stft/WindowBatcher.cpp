/*
 * Pushes numbered windows through a network in batches, with two slots so that the CPU prepares
 * one batch while the device works on the other. A window is filled, brought to a common level and
 * transformed; once its masks are back, the masked spectra go through the inverse transform and
 * regain the old level. Results wait in a map keyed by window index until all earlier windows have
 * been handed over. Silent windows of a de-reverb network enter that map without using the device.
 * The callbacks are borrowed only while runBatches runs.
 */
#include "native/src/stft/WindowBatcher.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace rvb
{
namespace
{
constexpr int32_t kFftLength = 2048;
constexpr int32_t kHop = 512;

// Dividing by length instead of length - 1 makes the window periodic: for 2048 values it is 0 at j
// = 0 and 1 at j = 1024, and the next 0 would fall at j = 2048, just past the end.
std::vector<float> periodicHann (int32_t length)
{
    std::vector<float> window (static_cast<size_t> (length));
    for (int32_t j = 0; j < length; ++j)
        window[static_cast<size_t> (j)] = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * j / length));
    return window;
}

bool isSilent (const std::vector<float>& left, const std::vector<float>& right)
{
    // A sample that is not a number is not quiet.
    const auto quiet = [] (float x)
    { return std::abs (x) < WindowBatcher::kSilentPeak; };
    return std::all_of (left.begin(), left.end(), quiet) && std::all_of (right.begin(), right.end(), quiet);
}
} // namespace

WindowBatcher::WindowBatcher (WindowNetwork& net)
    : network (net)
{
    const int32_t c = network.chunk();
    // Whole hops keep the frame count exact: a chunk of 4096 gives 4096 / 512 + 1 = 9 frames. At
    // least one estimator is required because a silent window is delivered through output 0.
    if (c < 1 || c % kHop != 0 || network.batch() < 1 || network.estimators() < 1)
        throw std::logic_error ("window network of unsupported size");

    transform.init (kFftLength, kHop, periodicHann (kFftLength));
    frameCount = transform.framesFor (c);
}

void WindowBatcher::runBatches (int64_t count, const Fill& fill, const Accumulate& accumulate)
{
    fillWindow = &fill;
    windowCount = std::max<int64_t> (count, 0);
    nextToTake = 0;
    nextToDeliver = 0;
    pending.clear();

    Slot a, b;
    bool running = false;
    try
    {
        bool found = fillBatch (a);
        // Silent windows at the very start are already pending, so they go out before the device
        // has run at all.
        deliver (accumulate);
        if (found)
        {
            computeFeatures (a);
            network.launch();
            running = true;
        }
        while (found)
        {
            // Slot b is prepared while the device computes slot a. The spectra in a must stay
            // untouched until its masks are applied, which is why one slot would not do.
            found = fillBatch (b);
            if (found)
                computeFeatures (b);
            network.synchronize();
            running = false;
            // The masks are read before the next launch starts another computation, and that
            // launch comes before applyMasks so that the device is busy during the inverse
            // transforms.
            network.readOutputs();
            if (found)
            {
                network.launch();
                running = true;
            }
            applyMasks (a);
            deliver (accumulate);
            std::swap (a, b);
        }
        deliver (accumulate);
    }
    catch (...)
    {
        if (running)
        {
            try
            {
                network.synchronize();
            }
            catch (...)
            {
                // The first failure is the one to report.
            }
        }
        pending.clear();
        fillWindow = nullptr;
        throw;
    }
    pending.clear();
    fillWindow = nullptr;
}

bool WindowBatcher::fillBatch (Slot& slot)
{
    const auto c = static_cast<size_t> (network.chunk());
    const auto capacity = static_cast<size_t> (network.batch());
    if (slot.records.size() < capacity)
        slot.records.resize (capacity);

    slot.windows.clear();
    // A silent window uses up an index but no place in the batch, and the next window overwrites
    // its record. With a batch of 2 and window 1 silent, the slot holds windows 0 and 2.
    while (nextToTake < windowCount && slot.windows.size() < capacity)
    {
        const int64_t index = nextToTake++;
        auto& record = slot.records[slot.windows.size()];
        record.left.resize (c);
        record.right.resize (c);
        record.scale = 1.0f;
        (*fillWindow) (index, record.left.data(), record.right.data());

        if (network.isDereverb() && isSilent (record.left, record.right))
        {
            // Its output is its own input, which the fill gives again at delivery, so a long quiet
            // stretch holds no window buffers while it waits for the computed windows before it.
            pending[index] = Pending{ true, {} };
            ++silentCount;
            continue;
        }
        slot.windows.push_back (index);
    }
    // False means that nothing is left for the device; silent windows may still have been added to
    // pending.
    return !slot.windows.empty();
}

void WindowBatcher::computeFeatures (Slot& slot)
{
    const int64_t c = network.chunk();
    const auto spectrumSize = static_cast<size_t> (transform.bins() * frameCount);

    network.clearFeatures();
    for (size_t k = 0; k < slot.windows.size(); ++k)
    {
        auto& record = slot.records[k];
        double sum = 0.0;
        for (int64_t i = 0; i < c; ++i)
            sum += static_cast<double> (record.left[static_cast<size_t> (i)]) * record.left[static_cast<size_t> (i)]
                   + static_cast<double> (record.right[static_cast<size_t> (i)]) * record.right[static_cast<size_t> (i)];
        // One RMS level for both channels keeps their balance. If every sample is 0.5, the scale
        // is 0.5 and the samples become 1. The floor avoids a division by zero for an all-zero
        // window, and applyMasks multiplies the same scale back in.
        record.scale = std::max (static_cast<float> (std::sqrt (sum / static_cast<double> (2 * c))), 1.0e-5f);
        for (int64_t i = 0; i < c; ++i)
        {
            record.left[static_cast<size_t> (i)] /= record.scale;
            record.right[static_cast<size_t> (i)] /= record.scale;
        }

        record.leftSpectrum.resize (spectrumSize);
        record.rightSpectrum.resize (spectrumSize);
        transform.forward (record.left.data(), c, record.leftSpectrum.data(), frameCount);
        transform.forward (record.right.data(), c, record.rightSpectrum.data(), frameCount);
        network.setFeatures (static_cast<int> (k), record.leftSpectrum.data(), record.rightSpectrum.data());
    }
}

void WindowBatcher::applyMasks (Slot& slot)
{
    const auto c = static_cast<size_t> (network.chunk());
    const auto estimatorCount = static_cast<size_t> (network.estimators());
    maskedLeft.resize (static_cast<size_t> (transform.bins() * frameCount));
    maskedRight.resize (maskedLeft.size());

    for (size_t k = 0; k < slot.windows.size(); ++k)
    {
        const auto& record = slot.records[k];
        Pending done;
        done.outputs.resize (estimatorCount);
        for (size_t e = 0; e < estimatorCount; ++e)
        {
            network.applyMasks (static_cast<int> (e), static_cast<int> (k), record.leftSpectrum.data(), record.rightSpectrum.data(),
                                maskedLeft.data(), maskedRight.data());
            auto& output = done.outputs[e];
            output.resize (2 * c);
            transform.inverse (output.data(), maskedLeft.data(), frameCount);
            transform.inverse (output.data() + c, maskedRight.data(), frameCount);
            for (auto& v : output)
                v *= record.scale;
        }
        pending[slot.windows[k]] = std::move (done);
    }
}

void WindowBatcher::deliver (const Accumulate& accumulate)
{
    const auto c = static_cast<size_t> (network.chunk());
    // The map is sorted, so its first key is the lowest finished window. If window 3 is ready but
    // window 2 is not, the loop stops and 3 waits for a later call.
    while (!pending.empty() && pending.begin()->first == nextToDeliver)
    {
        auto node = pending.extract (pending.begin());
        if (node.mapped().silent)
        {
            silentOutputs.resize (static_cast<size_t> (network.estimators()));
            for (auto& output : silentOutputs)
                output.assign (2 * c, 0.0f);
            (*fillWindow) (nextToDeliver, silentOutputs[0].data(), silentOutputs[0].data() + c);
            accumulate (nextToDeliver, silentOutputs);
        }
        else
        {
            accumulate (nextToDeliver, node.mapped().outputs);
        }
        ++nextToDeliver;
    }
}
} // namespace rvb
