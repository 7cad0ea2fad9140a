/*
 * Turns one channel's samples into windowed spectra and back by overlap-add. init() has to run
 * first, since it builds the FFT plan and the squared window both directions rely on. forward()
 * mirrors the signal at its ends and transforms one frame per hop; inverse() sums the windowed
 * frames, divides by the summed squared windows and drops the padding. Both use the same scratch
 * row, so one object can't serve two threads at once.
 */
#include "native/src/stft/Stft.h"

#include <algorithm>
#include <pocketfft_hdronly.hpp>
#include <stdexcept>

namespace rvb
{
struct Stft::Plan
{
    explicit Plan (size_t n)
        : fft (n)
    {
    }

    pocketfft::detail::pocketfft_r<float> fft;
};

// Defaulted here, where Plan is complete, because a unique_ptr needs the full type to delete it.
Stft::Stft() = default;
Stft::~Stft() = default;

void Stft::init (int32_t fftLength, int32_t hop, const std::vector<float>& windowValues)
{
    if (fftLength < 2 || fftLength % 2 != 0 || hop < 1 || static_cast<int32_t> (windowValues.size()) != fftLength)
        throw std::invalid_argument ("bad STFT set-up");

    length = fftLength;
    hopLength = hop;
    window = windowValues;
    windowSquared.resize (window.size());
    for (size_t i = 0; i < window.size(); ++i)
        windowSquared[i] = window[i] * window[i];
    plan = std::make_unique<Plan> (static_cast<size_t> (length));
    // No valid frame count equals -1, so the next inverse() rebuilds the envelope for the new
    // window and hop.
    envelopeFrames = -1;
    envelope.clear();
}

void Stft::forward (const float* input, int64_t samples, std::complex<float>* spectrum, int32_t frames)
{
    const int64_t half = length / 2;
    // The mirror reads up to input[half] on the left and down to input[samples - 1 - half] on the
    // right, so at least half + 1 samples are needed.
    if (samples <= half)
        throw std::runtime_error ("R625");

    // Padded sample q reads input q - half, mirrored at both ends without repeating the edge.
    padded.resize (static_cast<size_t> (samples + 2 * half));
    for (int64_t q = 0; q < half; ++q)
        padded[static_cast<size_t> (q)] = input[half - q];
    std::copy (input, input + samples, padded.begin() + half);
    for (int64_t j = 0; j < half; ++j)
        padded[static_cast<size_t> (half + samples + j)] = input[samples - 2 - j];

    const int32_t binCount = bins();
    row.resize (static_cast<size_t> (length));
    for (int32_t f = 0; f < frames; ++f)
    {
        const int64_t start = static_cast<int64_t> (f) * hopLength;
        // At most samples / hop + 1 frames fit: with length 2048, hop 512 and 5120 samples, padded
        // holds 7168 values and frame 10 ends exactly there.
        if (start + length > static_cast<int64_t> (padded.size()))
            throw std::invalid_argument ("too many STFT frames for the window");
        for (int32_t i = 0; i < length; ++i)
            row[static_cast<size_t> (i)] = padded[static_cast<size_t> (start + i)] * window[static_cast<size_t> (i)];
        // Transforms row in place, unscaled; inverse() applies the whole 1 / length factor.
        plan->fft.exec (row.data(), 1.0f, true);

        // Half-complex order: r0, r1, i1, ..., r(n/2).
        spectrum[f] = { row[0], 0.0f };
        for (int32_t b = 1; b < binCount - 1; ++b)
            spectrum[static_cast<int64_t> (b) * frames + f] = { row[static_cast<size_t> (2 * b - 1)], row[static_cast<size_t> (2 * b)] };
        spectrum[static_cast<int64_t> (binCount - 1) * frames + f] = { row[static_cast<size_t> (length - 1)], 0.0f };
    }
}

void Stft::inverse (float* output, const std::complex<float>* spectrum, int32_t frames)
{
    if (frames < 1)
        return;

    const auto total = static_cast<size_t> (hopLength) * static_cast<size_t> (frames - 1) + static_cast<size_t> (length);
    // The envelope depends only on window, hop and frame count, so calls with an unchanged count
    // reuse it.
    if (frames != envelopeFrames)
    {
        envelope.assign (total, 0.0f);
        for (int32_t f = 0; f < frames; ++f)
            for (int32_t i = 0; i < length; ++i)
                envelope[static_cast<size_t> (f) * static_cast<size_t> (hopLength) + static_cast<size_t> (i)] += windowSquared[static_cast<size_t> (i)];
        envelopeFrames = frames;
    }

    accumulator.assign (total, 0.0f);
    row.resize (static_cast<size_t> (length));
    const int32_t binCount = bins();
    const float scale = 1.0f / static_cast<float> (length);
    for (int32_t f = 0; f < frames; ++f)
    {
        // The first and last bins of a real signal are purely real, so any imaginary part a caller
        // leaves there is ignored.
        row[0] = spectrum[f].real();
        for (int32_t b = 1; b < binCount - 1; ++b)
        {
            const auto value = spectrum[static_cast<int64_t> (b) * frames + f];
            row[static_cast<size_t> (2 * b - 1)] = value.real();
            row[static_cast<size_t> (2 * b)] = value.imag();
        }
        row[static_cast<size_t> (length - 1)] = spectrum[static_cast<int64_t> (binCount - 1) * frames + f].real();
        plan->fft.exec (row.data(), scale, false);

        float* acc = accumulator.data() + static_cast<size_t> (f) * static_cast<size_t> (hopLength);
        for (int32_t i = 0; i < length; ++i)
            acc[i] += row[static_cast<size_t> (i)] * window[static_cast<size_t> (i)];
    }

    const size_t half = static_cast<size_t> (length / 2);
    // Skipping half a window at each end leaves hop * (frames - 1) samples: 11 frames at hop 512
    // give 5120.
    const size_t count = static_cast<size_t> (hopLength) * static_cast<size_t> (frames - 1);
    for (size_t t = 0; t < count; ++t)
    {
        // Dividing by the summed squares undoes both windowings; where no window contributes, the
        // output is zero instead of a division by zero.
        const float e = envelope[half + t];
        output[t] = e != 0.0f ? accumulator[half + t] / e : 0.0f;
    }
}
} // namespace rvb
