#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace rvb
{
/** The short-time Fourier transform of one network window: reflection-padded framing with the
    runner's window, and the windowed overlap-add inverse with a cached overlap envelope.
    One per network runner, used by the engine's main thread only. */
class Stft
{
public:
    Stft();
    ~Stft();

    /** Stores the window and its square, makes the FFT plan and forgets the cached envelope. */
    void init (int32_t fftLength, int32_t hop, const std::vector<float>& window);

    int32_t fftLength() const { return length; }
    int32_t hop() const { return hopLength; }
    int32_t bins() const { return length / 2 + 1; }
    /** Frames of a window of `samples`: samples / hop + 1. */
    int32_t framesFor (int64_t samples) const { return static_cast<int32_t> (samples / hopLength) + 1; }

    /** One channel of `samples` values, padded by reflection with half an FFT length on each
        side, into `frames` frames; the spectrum is stored bin by bin with a bin's frames
        contiguous (bin b of frame f at b * frames + f). Throws "R625" unless the window is
        longer than half the FFT length. */
    void forward (const float* input, int64_t samples, std::complex<float>* spectrum, int32_t frames);

    /** One channel's inverse of `frames` frames (same layout) into hop * (frames - 1) samples. */
    void inverse (float* output, const std::complex<float>* spectrum, int32_t frames);

private:
    struct Plan;

    int32_t length = 0, hopLength = 0;
    std::vector<float> window, windowSquared;
    std::unique_ptr<Plan> plan;
    int32_t envelopeFrames = -1;
    std::vector<float> envelope;
    std::vector<float> padded, row, accumulator;
};
} // namespace rvb
