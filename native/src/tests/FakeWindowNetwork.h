#pragma once

#include "native/src/device/DeviceFailure.h"
#include "native/src/stft/WindowNetwork.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

namespace rvb::testing
{
/** A window network without a device. It packs spectra into root-mean-square normalised band
    features (bin 0 alone, then 64 bands of 16 bins, four values a bin), and its masks are a
    function of those features: by default 1 for every value, gain e + 1 for estimator e.
    It counts what it was asked and checks that the steps come in a legal order. */
class FakeWindowNetwork : public WindowNetwork
{
public:
    /** Mask value at position `value` (4 a bin: left real, left imaginary, right real, right
        imaginary) from the feature at that position. */
    using MaskRule = std::function<float (int estimator, int value, float feature)>;

    struct Band
    {
        int firstBin, bins;
    };

    explicit FakeWindowNetwork (int chunkSamples, int windowsPerBatch = 1, int outputs = 1, bool dereverb = false)
        : chunkLength (chunkSamples)
        , batchSize (windowsPerBatch)
        , estimatorCount (outputs)
        , dereverbNetwork (dereverb)
    {
        bandTable.push_back ({ 0, 1 });
        for (int b = 0; b < 64; ++b)
            bandTable.push_back ({ 1 + 16 * b, 16 });
        features.assign (static_cast<size_t> (batchSize), {});
    }

    MaskRule rule = [] (int estimator, int value, float)
    { return value % 2 == 0 ? static_cast<float> (estimator + 1) : 0.0f; };
    bool refuseStart = false;
    /** Called when a batch is launched (a test's clock can advance by a window's compute). */
    std::function<void()> onLaunch;
    bool gpu = false;
    int launches = 0, synchronizes = 0, clears = 0;
    bool computing = false;

    int chunk() const override { return chunkLength; }
    int batch() const override { return batchSize; }
    int estimators() const override { return estimatorCount; }
    bool isDereverb() const override { return dereverbNetwork; }
    int frames() const { return chunkLength / 512 + 1; }

    void clearFeatures() override
    {
        ++clears;
        for (auto& f : features)
            f.assign (static_cast<size_t> (1025 * 4 * frames()), 0.0f);
    }

    void setFeatures (int slot, const std::complex<float>* left, const std::complex<float>* right) override
    {
        const int F = frames();
        auto& out = features.at (static_cast<size_t> (slot));
        out.resize (static_cast<size_t> (1025 * 4 * F));
        for (const auto& band : bandTable)
            for (int f = 0; f < F; ++f)
            {
                double squares = 0.0;
                float* values = out.data() + static_cast<size_t> ((band.firstBin * F + f * band.bins) * 4);
                for (int j = 0; j < band.bins; ++j)
                {
                    const auto l = left[(band.firstBin + j) * F + f], r = right[(band.firstBin + j) * F + f];
                    const float v[] = { l.real(), l.imag(), r.real(), r.imag() };
                    for (int i = 0; i < 4; ++i)
                    {
                        values[4 * j + i] = v[i];
                        squares += static_cast<double> (v[i]) * v[i];
                    }
                }
                const double factor = std::sqrt (4.0 * band.bins) / std::max (std::sqrt (squares), 1.0e-12);
                for (int i = 0; i < 4 * band.bins; ++i)
                    values[i] = static_cast<float> (values[i] * factor);
            }
    }

    void launch() override
    {
        if (computing)
            throw std::logic_error ("launch while the device computes");
        if (refuseStart)
        {
            synchronize();
            fail ("the GPU stopped");
        }
        ++launches;
        if (onLaunch)
            onLaunch();
        computing = true;
        computed = features;
    }

    void synchronize() override
    {
        ++synchronizes;
        computing = false;
    }

    void readOutputs() override
    {
        if (computing)
            throw std::logic_error ("masks read before the wait");
        masks.assign (static_cast<size_t> (estimatorCount), computed);
        for (size_t e = 0; e < masks.size(); ++e)
            for (size_t s = 0; s < computed.size(); ++s)
                for (size_t i = 0; i < computed[s].size(); ++i)
                    masks[e][s][i] = rule (static_cast<int> (e), static_cast<int> (i % 4), computed[s][i]);
    }

    void applyMasks (int estimator, int slot, const std::complex<float>* left, const std::complex<float>* right,
                     std::complex<float>* outLeft, std::complex<float>* outRight) const override
    {
        const int F = frames();
        const auto& mask = masks.at (static_cast<size_t> (estimator)).at (static_cast<size_t> (slot));
        for (const auto& band : bandTable)
            for (int f = 0; f < F; ++f)
            {
                const float* m = mask.data() + static_cast<size_t> ((band.firstBin * F + f * band.bins) * 4);
                for (int j = 0; j < band.bins; ++j)
                {
                    const int at = (band.firstBin + j) * F + f;
                    outLeft[at] = left[at] * std::complex<float> (m[4 * j], m[4 * j + 1]) * binGain (band.firstBin + j);
                    outRight[at] = right[at] * std::complex<float> (m[4 * j + 2], m[4 * j + 3]) * binGain (band.firstBin + j);
                }
            }
        for (int f = 0; f < F; ++f)
            outLeft[f] = outRight[f] = {};
    }

    [[noreturn]] void fail (const std::string& message) const
    {
        if (gpu)
            throw DeviceFailure (message);
        throw std::runtime_error (message);
    }

    /** An extra gain per bin after the mask (1 by default). */
    std::function<float (int bin)> binGain = [] (int)
    { return 1.0f; };

    /** The features of the last launched batch, per slot: for each band, its frames one after
        the other, each with the band's 4 values a bin. */
    std::vector<std::vector<float>> computed;

private:
    int chunkLength, batchSize, estimatorCount;
    bool dereverbNetwork;
    std::vector<Band> bandTable;
    std::vector<std::vector<float>> features;
    std::vector<std::vector<std::vector<float>>> masks; // estimator, slot
};
} // namespace rvb::testing
