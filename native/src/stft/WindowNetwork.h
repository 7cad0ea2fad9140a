#pragma once

#include <complex>
#include <cstdint>
#include <string>

namespace rvb
{
/** What the window loop needs of a band-split network made ready on a compute device (the
    network runner): its sizes and the steps of one batch. Spectra are one channel's 1025 bins x
    frames complex values, bin by bin with the frames of a bin contiguous (bin b of frame f at
    b * frames + f), frames = chunk / 512 + 1. The runner packs spectra into band features and
    applies its masks; the loop does the level, the STFT and the order of the steps. Used by the
    engine's main thread; only the device computes in parallel with it. */
class WindowNetwork
{
public:
    virtual ~WindowNetwork() = default;

    virtual int chunk() const = 0;       // window length in samples
    virtual int batch() const = 0;       // windows per computation, at least 1
    virtual int estimators() const = 0;  // mask estimators (outputs)
    virtual bool isDereverb() const = 0; // silent windows are passed through uncomputed

    /** Zeroes every slot's features, so that a batch with fewer windows leaves the rest silent. */
    virtual void clearFeatures() = 0;
    /** Writes one window's band features, from its two spectra, into batch slot `slot`. May run
        while the device computes the previous batch. */
    virtual void setFeatures (int slot, const std::complex<float>* left, const std::complex<float>* right) = 0;
    /** Uploads the features and starts the device on them; fails with "the GPU stopped" when
        the device refuses to start. */
    virtual void launch() = 0;
    /** Waits for the computation that launch started. */
    virtual void synchronize() = 0;
    /** Reads every mask of the finished batch back from the device. */
    virtual void readOutputs() = 0;
    /** One window's spectra multiplied by an estimator's masks, with bin 0 set to zero. */
    virtual void applyMasks (int estimator, int slot, const std::complex<float>* left, const std::complex<float>* right,
                             std::complex<float>* outLeft, std::complex<float>* outRight) const = 0;
};
} // namespace rvb
