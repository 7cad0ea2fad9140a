#include "rooms/DecayReshaping.h"

#include "rooms/detail/RealFft.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace rev
{
namespace
{
constexpr double ln1000 = 6.9077549;
constexpr double bandEdges[10] = { 0.0, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0, 1.0e9 };

double magnitudeOf (float re, float im)
{
    return std::sqrt ((double) re * re + (double) im * im);
}

double levelDb (double part, double total)
{
    return 10.0 * std::log10 (std::max (part / total, 1.0e-30));
}

/** The short-time spectra of both channels: frames x bins, split into real and imaginary parts. */
struct Spectra
{
    int bins = 0;
    int frames = 0;
    std::vector<float> re[2], im[2];

    void resize (int frameCount)
    {
        frames = frameCount;
        for (int c = 0; c < 2; ++c)
        {
            re[c].resize ((size_t) frames * (size_t) bins, 0.0f);
            im[c].resize ((size_t) frames * (size_t) bins, 0.0f);
        }
    }

    float* real (int c, int frame) { return re[c].data() + (size_t) frame * (size_t) bins; }
    float* imag (int c, int frame) { return im[c].data() + (size_t) frame * (size_t) bins; }
};

/** The decay time of every bin interpolated from the band decays, over log frequency. */
double measuredDecayOfBin (double frequency, const double (&bandDecay)[9])
{
    static const double anchorHz[9] = {
        60.0,
        std::sqrt (std::max (bandEdges[1], 20.0) * std::min (bandEdges[2], 20000.0)),
        std::sqrt (std::max (bandEdges[2], 20.0) * std::min (bandEdges[3], 20000.0)),
        std::sqrt (std::max (bandEdges[3], 20.0) * std::min (bandEdges[4], 20000.0)),
        std::sqrt (std::max (bandEdges[4], 20.0) * std::min (bandEdges[5], 20000.0)),
        std::sqrt (std::max (bandEdges[5], 20.0) * std::min (bandEdges[6], 20000.0)),
        std::sqrt (std::max (bandEdges[6], 20.0) * std::min (bandEdges[7], 20000.0)),
        std::sqrt (std::max (bandEdges[7], 20.0) * std::min (bandEdges[8], 20000.0)),
        std::sqrt (std::max (bandEdges[8], 20.0) * std::min (bandEdges[9], 20000.0)),
    };

    if (frequency <= anchorHz[0])
        return bandDecay[0];
    if (frequency >= anchorHz[8])
        return bandDecay[8];

    int j = 0;
    while (j < 7 && frequency > anchorHz[j + 1])
        ++j;

    const double x = std::log2 (frequency);
    const double x0 = std::log2 (anchorHz[j]);
    const double x1 = std::log2 (anchorHz[j + 1]);
    const double fraction = std::clamp ((x - x0) / std::max (x1 - x0, 0.001), 0.0, 1.0);
    const double lnT0 = std::log (bandDecay[j]);
    const double lnT1 = std::log (bandDecay[j + 1]);
    return std::exp (lnT0 + (lnT1 - lnT0) * fraction);
}

/** The 48-bit linear congruential generator of the continuation's phases. */
class PhaseRandom
{
public:
    explicit PhaseRandom (const RoomShape& shape)
        : state ((int64_t) std::trunc (shape.decay * 100.0f) + (int64_t) std::trunc (shape.lowdecay * 7.0f) + 1592594996LL)
    {
    }

    double next() noexcept
    {
        constexpr uint64_t mask = (uint64_t (1) << 48) - 1;
        state = (int64_t) (((uint64_t) state * 25214903917ULL + 11ULL) & mask);
        return (double) (uint32_t) ((uint64_t) state >> 16) * (1.0 / 4294967296.0);
    }

private:
    int64_t state;
};
} // namespace

float bandDecayTime (const std::vector<double>& frameEnergy, int startFrame, double hopSeconds)
{
    const int count = (int) frameEnergy.size();
    if (startFrame < 0 || startFrame >= count)
        return -1.0f;

    std::vector<double> remaining ((size_t) (count - startFrame));
    double sum = 0.0;
    for (int i = count - 1; i >= startFrame; --i)
    {
        sum += frameEnergy[(size_t) i];
        remaining[(size_t) (i - startFrame)] = sum;
    }
    const double total = sum;
    if (!(total > 0.0))
        return -1.0f;

    auto timeAt = [&] (double thresholdDb)
    {
        for (int i = 0; i < (int) remaining.size(); ++i)
            if (levelDb (remaining[(size_t) i], total) <= thresholdDb)
                return i * hopSeconds;
        return -1.0;
    };

    const double t5 = timeAt (-5.0);
    const double t15 = timeAt (-15.0);
    const double t25 = timeAt (-25.0);
    if (t5 < 0.0)
        return -1.0f;
    if (t25 > t5)
        return (float) ((t25 - t5) * 3.0);
    if (t15 > t5)
        return (float) ((t15 - t5) * 6.0);
    return -1.0f;
}

juce::AudioBuffer<float> reshapeDecay (const juce::AudioBuffer<float>& ir, double sampleRate,
                                       const RoomShape& shape, int onset)
{
    const double decayFactor = shape.decay / 100.0;
    const double damping = shape.damping / 100.0;
    const double lowFactor = shape.lowdecay / 100.0;
    if (std::abs (decayFactor - 1.0) < 0.0001 && damping < 0.0001 && std::abs (lowFactor - 1.0) < 0.0001)
        return ir;

    const int n = sampleRate > 70000.0 ? 4096 : 2048;
    const int half = n / 2;
    const int hop = n / 4;
    const int bins = half + 1;
    const int length = ir.getNumSamples();
    const int channelCount = std::min (ir.getNumChannels(), 2);
    const double hopSeconds = hop / sampleRate;

    std::vector<float> window ((size_t) n);
    for (int j = 0; j < n; ++j)
        window[(size_t) j] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * j / n));

    const rvb::RealFft fft (n);
    std::vector<float> frame ((size_t) n);

    // Analysis
    const int analysedFrames = (n + length) / hop + 1;
    Spectra spectra;
    spectra.bins = bins;
    spectra.resize (analysedFrames);
    for (int c = 0; c < 2; ++c)
    {
        const float* x = channelCount > 0 ? ir.getReadPointer (std::min (c, channelCount - 1)) : nullptr;
        for (int k = 0; k < analysedFrames; ++k)
        {
            const int start = k * hop - half;
            for (int j = 0; j < n; ++j)
            {
                const int i = start + j;
                frame[(size_t) j] = (x != nullptr && i >= 0 && i < length) ? x[i] * window[(size_t) j] : 0.0f;
            }
            fft.forward (frame.data(), spectra.real (c, k), spectra.imag (c, k));
        }
    }

    const int onsetFrame = std::clamp ((onset + half) / hop, 0, analysedFrames - 1);

    auto bandEnergies = [&] (int firstBin, int endBin)
    {
        std::vector<double> energy ((size_t) analysedFrames, 0.0);
        for (int k = 0; k < analysedFrames; ++k)
        {
            double e = 0.0;
            for (int c = 0; c < 2; ++c)
            {
                const float* re = spectra.real (c, k);
                const float* im = spectra.imag (c, k);
                for (int b = firstBin; b < endBin; ++b)
                    e += (double) re[b] * re[b] + (double) im[b] * im[b];
            }
            energy[(size_t) k] = e;
        }
        return energy;
    };

    // Broadband and band decays
    const std::vector<double> frameEnergy = bandEnergies (0, bins);
    const float broadbandMeasured = bandDecayTime (frameEnergy, onsetFrame, hopSeconds);
    const double broadband = broadbandMeasured > 0.0f ? std::clamp ((double) broadbandMeasured, 0.05, 30.0)
                                                      : std::max (length / sampleRate, 0.05);

    double bandDecay[9];
    for (int i = 0; i < 9; ++i)
    {
        const int first = std::clamp ((int) std::floor (bandEdges[i] / sampleRate * n), 0, half);
        int end = (int) std::min ((double) bins, std::ceil (bandEdges[i + 1] / sampleRate * n));
        if (end <= first)
            end = first + 1;
        const float t = bandDecayTime (bandEnergies (first, end), onsetFrame, hopSeconds);
        bandDecay[i] = t > 0.0f ? std::clamp ((double) t, 0.05, 30.0) : broadband;
    }

    // Measured and target decay rates of every bin
    std::vector<double> measuredRate ((size_t) bins), targetRate ((size_t) bins);
    double largestRatio = 0.0;
    for (int b = 0; b < bins; ++b)
    {
        const float frequency = std::max ((float) (b * sampleRate / n), 20.0f);
        const double measured = measuredDecayOfBin (frequency, bandDecay);
        const double dampingWeight = std::clamp (std::log2 (frequency / 1500.0) / std::log2 (6.6666665), 0.0, 1.0);
        const double bassWeight = std::clamp (std::log2 (600.0 / frequency) / std::log2 (4.0), 0.0, 1.0);
        const double target = std::clamp (measured * decayFactor / (1.0 + dampingWeight * 3.0 * damping)
                                              * std::pow (lowFactor, bassWeight),
                                          0.03, 60.0);
        measuredRate[(size_t) b] = ln1000 / measured;
        targetRate[(size_t) b] = ln1000 / target;
        largestRatio = std::max (largestRatio, target / measured);
    }

    // End of the recorded tail
    const double largestEnergy = *std::max_element (frameEnergy.begin(), frameEnergy.end());
    int tailEnd = analysedFrames - 1;
    if (analysedFrames - 1 > onsetFrame + 2)
    {
        tailEnd = onsetFrame + 2;
        for (int k = analysedFrames - 1; k >= onsetFrame + 2; --k)
            if (frameEnergy[(size_t) k] >= 0.00001 * largestEnergy)
            {
                tailEnd = k;
                break;
            }
    }
    const bool continues = largestRatio > 1.02 && onsetFrame + 12 < tailEnd;
    const int continuation = std::max (tailEnd - 4, onsetFrame + 10);

    // Decay change
    for (int k = onsetFrame + 1; k < analysedFrames; ++k)
    {
        const double t = (k - onsetFrame) * hopSeconds;
        for (int b = 0; b < bins; ++b)
        {
            const float gain = (float) std::exp (-(targetRate[(size_t) b] - measuredRate[(size_t) b]) * t);
            for (int c = 0; c < 2; ++c)
            {
                spectra.real (c, k)[b] *= gain;
                spectra.imag (c, k)[b] *= gain;
            }
        }
    }

    // Continuation of a tail that now rings longer than its recording
    if (continues)
    {
        const int a = std::max (onsetFrame, continuation - 14);
        const int z = std::max (a + 1, continuation - 6);
        const double referenceTime = ((a + z) * 0.5 - onsetFrame) * hopSeconds;

        std::vector<double> meanMagnitude[2];
        for (int c = 0; c < 2; ++c)
        {
            meanMagnitude[c].assign ((size_t) bins, 0.0);
            for (int k = a; k < z; ++k)
                for (int b = 0; b < bins; ++b)
                    meanMagnitude[c][(size_t) b] += magnitudeOf (spectra.real (c, k)[b], spectra.imag (c, k)[b]);
            for (auto& m : meanMagnitude[c])
                m /= (z - a);
        }

        double largestMagnitude = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int k = onsetFrame; k < analysedFrames; ++k)
                for (int b = 0; b < bins; ++b)
                    largestMagnitude = std::max (largestMagnitude, magnitudeOf (spectra.real (c, k)[b], spectra.imag (c, k)[b]));
        const double threshold = 0.00003 * largestMagnitude;

        double endTime = referenceTime;
        for (int b = 0; b < bins; ++b)
        {
            const double m = std::max (meanMagnitude[0][(size_t) b], meanMagnitude[1][(size_t) b]);
            if (m > threshold)
                endTime = std::max (endTime, std::log (m / threshold) / targetRate[(size_t) b] + referenceTime);
        }

        const double longest = std::min (std::max (4.0 * length / sampleRate, 30.0), endTime);
        const int frameCount = std::max (analysedFrames, onsetFrame + (int) std::ceil (longest / hopSeconds) + 2);
        spectra.resize (frameCount);

        PhaseRandom random (shape);
        std::vector<double> frameDecay ((size_t) bins);
        const int fadeStart = continuation - 6;
        for (int l = fadeStart; l < frameCount; ++l)
        {
            const double angle = std::min ((l - fadeStart) / 6.0, 1.0) * juce::MathConstants<double>::halfPi;
            const double keep = std::cos (angle);
            const double add = std::sin (angle);
            const double time = (l - onsetFrame) * hopSeconds - referenceTime;
            for (int b = 0; b < bins; ++b)
                frameDecay[(size_t) b] = std::exp (-targetRate[(size_t) b] * time) * 2.0;
            for (int c = 0; c < 2; ++c)
            {
                float* re = spectra.real (c, l);
                float* im = spectra.imag (c, l);
                for (int b = 0; b < bins; ++b)
                {
                    const double magnitude = frameDecay[(size_t) b] * meanMagnitude[c][(size_t) b];
                    const float phase = (float) std::min (random.next(), 0.99999988) * 6.2831855f;
                    re[b] = (float) (keep * re[b] + add * magnitude * std::cos (phase));
                    im[b] = (float) (keep * im[b] + add * magnitude * std::sin (phase));
                }
            }
        }
    }

    // Resynthesis by overlap-add
    const int frameCount = spectra.frames;
    const int outLength = std::max ((frameCount - 1) * hop + n - half, 1);
    juce::AudioBuffer<float> out (2, outLength);
    out.clear();
    for (int c = 0; c < 2; ++c)
    {
        float* y = out.getWritePointer (c);
        for (int k = 0; k < frameCount; ++k)
        {
            fft.inverse (spectra.real (c, k), spectra.imag (c, k), frame.data());
            const int start = k * hop - half;
            const int j0 = std::max (0, -start);
            const int j1 = std::min (n, outLength - start);
            for (int j = j0; j < j1; ++j)
                y[start + j] += frame[(size_t) j] * window[(size_t) j] * 0.6666667f;
        }
    }

    // Trim the silent end
    const float peak = std::max (out.getMagnitude (0, 0, outLength), out.getMagnitude (1, 0, outLength));
    const float floor = 0.00001f * peak;
    int kept = outLength;
    if (onset + 16 < outLength)
    {
        const float* l = out.getReadPointer (0);
        const float* r = out.getReadPointer (1);
        while (kept > onset + 17 && std::abs (l[kept - 1]) < floor && std::abs (r[kept - 1]) < floor)
            --kept;
    }
    if (kept < outLength)
        out.setSize (2, kept, true);
    return out;
}
} // namespace rev
