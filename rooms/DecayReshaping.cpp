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
constexpr int bandCount = 9;
constexpr double bandEdges[bandCount + 1] = { 0.0, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0, 1.0e9 };

using BandDecays = double[bandCount];

double magnitudeOf (float re, float im)
{
    return std::sqrt (static_cast<double> (re) * re + static_cast<double> (im) * im);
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
            re[c].resize (static_cast<size_t> (frames) * static_cast<size_t> (bins), 0.0f);
            im[c].resize (static_cast<size_t> (frames) * static_cast<size_t> (bins), 0.0f);
        }
    }

    float* real (int c, int frame) { return re[c].data() + static_cast<size_t> (frame) * static_cast<size_t> (bins); }
    float* imag (int c, int frame) { return im[c].data() + static_cast<size_t> (frame) * static_cast<size_t> (bins); }
};

/** The decay time of every bin interpolated from the band decays, over log frequency. */
double measuredDecayOfBin (double frequency, const BandDecays& bandDecay)
{
    static const double anchorHz[bandCount] = {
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
        : state (static_cast<int64_t> (std::trunc (shape.decay * 100.0f)) + static_cast<int64_t> (std::trunc (shape.lowdecay * 7.0f))
                 + 1592594996LL)
    {
    }

    double next() noexcept
    {
        constexpr uint64_t mask = (static_cast<uint64_t> (1) << 48) - 1;
        state = static_cast<int64_t> ((static_cast<uint64_t> (state) * 25214903917ULL + 11ULL) & mask);
        return static_cast<double> (static_cast<uint32_t> (static_cast<uint64_t> (state) >> 16)) * (1.0 / 4294967296.0);
    }

private:
    int64_t state;
};

/** What Decay, Damping and Bass decay ask for, as factors (1 = unchanged). */
struct DecayTargets
{
    explicit DecayTargets (const RoomShape& shape)
        : decayFactor (shape.decay / 100.0)
        , damping (shape.damping / 100.0)
        , lowFactor (shape.lowdecay / 100.0)
    {
    }

    bool changesNothing() const
    {
        return std::abs (decayFactor - 1.0) < 0.0001 && damping < 0.0001 && std::abs (lowFactor - 1.0) < 0.0001;
    }

    double decayFactor, damping, lowFactor;
};

/** One reshaping's short-time transform and what its stages measure and change: the frame
    layout for the rate, the spectra of both channels and the decay rates of every bin. */
struct Reshaping
{
    Reshaping (double rate, int irLength)
        : sampleRate (rate)
        , n (rate > 70000.0 ? 4096 : 2048)
        , half (n / 2)
        , hop (n / 4)
        , bins (half + 1)
        , length (irLength)
        , hopSeconds (hop / rate)
        , window (static_cast<size_t> (n))
        , fft (n)
        , frame (static_cast<size_t> (n))
    {
        for (int j = 0; j < n; ++j)
            window[static_cast<size_t> (j)] = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * j / n));
        spectra.bins = bins;
    }

    const double sampleRate;
    const int n, half, hop, bins;
    const int length; // of the room as it came in
    const double hopSeconds;
    std::vector<float> window;
    const rvb::RealFft fft;
    std::vector<float> frame; // one frame of samples, scratch for both directions of the transform

    Spectra spectra;
    int analysedFrames = 0; // frames of the recorded room; the continuation may add more
    int onsetFrame = 0;
    std::vector<double> measuredRate, targetRate; // per bin, ln 1000 / decay seconds
    double largestRatio = 0.0;                    // of target to measured decay over the bins
};

/** The spectra of the recorded room, both channels (a mono room twice), and the frame of its onset. */
void analyse (Reshaping& r, const juce::AudioBuffer<float>& ir, int onset)
{
    const int channelCount = std::min (ir.getNumChannels(), 2);
    r.analysedFrames = (r.n + r.length) / r.hop + 1;
    r.spectra.resize (r.analysedFrames);
    for (int c = 0; c < 2; ++c)
    {
        const float* x = channelCount > 0 ? ir.getReadPointer (std::min (c, channelCount - 1)) : nullptr;
        for (int k = 0; k < r.analysedFrames; ++k)
        {
            const int start = k * r.hop - r.half;
            for (int j = 0; j < r.n; ++j)
            {
                const int i = start + j;
                r.frame[static_cast<size_t> (j)] = (x != nullptr && i >= 0 && i < r.length) ? x[i] * r.window[static_cast<size_t> (j)] : 0.0f;
            }
            r.fft.forward (r.frame.data(), r.spectra.real (c, k), r.spectra.imag (c, k));
        }
    }
    r.onsetFrame = std::clamp ((onset + r.half) / r.hop, 0, r.analysedFrames - 1);
}

/** The energy of bins [firstBin, endBin) of both channels in every recorded frame. */
std::vector<double> bandEnergies (Reshaping& r, int firstBin, int endBin)
{
    std::vector<double> energy (static_cast<size_t> (r.analysedFrames), 0.0);
    for (int k = 0; k < r.analysedFrames; ++k)
    {
        double e = 0.0;
        for (int c = 0; c < 2; ++c)
        {
            const float* re = r.spectra.real (c, k);
            const float* im = r.spectra.imag (c, k);
            for (int b = firstBin; b < endBin; ++b)
                e += static_cast<double> (re[b]) * re[b] + static_cast<double> (im[b]) * im[b];
        }
        energy[static_cast<size_t> (k)] = e;
    }
    return energy;
}

/** The recorded decay of each band; a band that can't be measured takes the broadband decay,
    and a room whose broadband decay can't be measured counts its whole length. */
void measureBandDecays (Reshaping& r, const std::vector<double>& frameEnergy, BandDecays& bandDecay)
{
    const float broadbandMeasured = bandDecayTime (frameEnergy, r.onsetFrame, r.hopSeconds);
    const double broadband = broadbandMeasured > 0.0f ? std::clamp (static_cast<double> (broadbandMeasured), 0.05, 30.0)
                                                      : std::max (r.length / r.sampleRate, 0.05);

    for (int i = 0; i < bandCount; ++i)
    {
        const int first = std::clamp (static_cast<int> (std::floor (bandEdges[i] / r.sampleRate * r.n)), 0, r.half);
        int end = static_cast<int> (std::min (static_cast<double> (r.bins), std::ceil (bandEdges[i + 1] / r.sampleRate * r.n)));
        if (end <= first)
            end = first + 1;
        const float t = bandDecayTime (bandEnergies (r, first, end), r.onsetFrame, r.hopSeconds);
        bandDecay[i] = t > 0.0f ? std::clamp (static_cast<double> (t), 0.05, 30.0) : broadband;
    }
}

/** The measured and the asked-for decay rate of every bin: Damping shortens the highs above
    1500 Hz, Bass decay scales the lows below 600 Hz. */
void planBinRates (Reshaping& r, const BandDecays& bandDecay, const DecayTargets& targets)
{
    r.measuredRate.assign (static_cast<size_t> (r.bins), 0.0);
    r.targetRate.assign (static_cast<size_t> (r.bins), 0.0);
    r.largestRatio = 0.0;
    for (int b = 0; b < r.bins; ++b)
    {
        const float frequency = std::max (static_cast<float> (b * r.sampleRate / r.n), 20.0f);
        const double measured = measuredDecayOfBin (frequency, bandDecay);
        const double dampingWeight = std::clamp (std::log2 (frequency / 1500.0) / std::log2 (6.6666665), 0.0, 1.0);
        const double bassWeight = std::clamp (std::log2 (600.0 / frequency) / std::log2 (4.0), 0.0, 1.0);
        const double target = std::clamp (measured * targets.decayFactor / (1.0 + dampingWeight * 3.0 * targets.damping)
                                              * std::pow (targets.lowFactor, bassWeight),
                                          0.03, 60.0);
        r.measuredRate[static_cast<size_t> (b)] = ln1000 / measured;
        r.targetRate[static_cast<size_t> (b)] = ln1000 / target;
        r.largestRatio = std::max (r.largestRatio, target / measured);
    }
}

/** The last frame after the onset whose energy is within 50 dB of the loudest frame. */
int recordedTailEnd (const Reshaping& r, const std::vector<double>& frameEnergy)
{
    const double largestEnergy = *std::max_element (frameEnergy.begin(), frameEnergy.end());
    int tailEnd = r.analysedFrames - 1;
    if (r.analysedFrames - 1 > r.onsetFrame + 2)
    {
        tailEnd = r.onsetFrame + 2;
        for (int k = r.analysedFrames - 1; k >= r.onsetFrame + 2; --k)
            if (frameEnergy[static_cast<size_t> (k)] >= 0.00001 * largestEnergy)
            {
                tailEnd = k;
                break;
            }
    }
    return tailEnd;
}

/** Every frame after the onset scaled so that each bin decays at its target rate. */
void changeDecay (Reshaping& r)
{
    for (int k = r.onsetFrame + 1; k < r.analysedFrames; ++k)
    {
        const double t = (k - r.onsetFrame) * r.hopSeconds;
        for (int b = 0; b < r.bins; ++b)
        {
            const float gain = static_cast<float> (std::exp (-(r.targetRate[static_cast<size_t> (b)] - r.measuredRate[static_cast<size_t> (b)]) * t));
            for (int c = 0; c < 2; ++c)
            {
                r.spectra.real (c, k)[b] *= gain;
                r.spectra.imag (c, k)[b] *= gain;
            }
        }
    }
}

/** The level a continued tail starts from: the mean magnitudes of a stretch of frames before
    the continuation, and the time at which its slowest audible bin fades out. */
struct ContinuationStart
{
    int fadeStart = 0;          // first frame that the continuation blends into
    double referenceTime = 0.0; // seconds after the onset at which meanMagnitude holds
    std::vector<double> meanMagnitude[2];
    double endTime = 0.0; // seconds after the onset
};

ContinuationStart measureContinuationStart (Reshaping& r, int continuation)
{
    ContinuationStart start;
    start.fadeStart = continuation - 6;
    const int a = std::max (r.onsetFrame, continuation - 14);
    const int z = std::max (a + 1, continuation - 6);
    start.referenceTime = ((a + z) * 0.5 - r.onsetFrame) * r.hopSeconds;

    for (int c = 0; c < 2; ++c)
    {
        auto& mean = start.meanMagnitude[c];
        mean.assign (static_cast<size_t> (r.bins), 0.0);
        for (int k = a; k < z; ++k)
            for (int b = 0; b < r.bins; ++b)
                mean[static_cast<size_t> (b)] += magnitudeOf (r.spectra.real (c, k)[b], r.spectra.imag (c, k)[b]);
        for (auto& m : mean)
            m /= (z - a);
    }

    // The tail ends where the slowest bin falls about 90 dB under the loudest value after the onset.
    double largestMagnitude = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int k = r.onsetFrame; k < r.analysedFrames; ++k)
            for (int b = 0; b < r.bins; ++b)
                largestMagnitude = std::max (largestMagnitude, magnitudeOf (r.spectra.real (c, k)[b], r.spectra.imag (c, k)[b]));
    const double threshold = 0.00003 * largestMagnitude;

    start.endTime = start.referenceTime;
    for (int b = 0; b < r.bins; ++b)
    {
        const double m = std::max (start.meanMagnitude[0][static_cast<size_t> (b)], start.meanMagnitude[1][static_cast<size_t> (b)]);
        if (m > threshold)
            start.endTime = std::max (start.endTime, std::log (m / threshold) / r.targetRate[static_cast<size_t> (b)] + start.referenceTime);
    }
    return start;
}

/** Continues a tail that now rings longer than its recording: from fadeStart on, the recorded
    frames cross over in six frames to random-phase frames that decay at each bin's target rate. */
void continueTail (Reshaping& r, const RoomShape& shape, int continuation)
{
    const auto start = measureContinuationStart (r, continuation);
    const double longest = std::min (std::max (4.0 * r.length / r.sampleRate, 30.0), start.endTime);
    const int frameCount = std::max (r.analysedFrames, r.onsetFrame + static_cast<int> (std::ceil (longest / r.hopSeconds)) + 2);
    r.spectra.resize (frameCount);

    PhaseRandom random (shape);
    std::vector<double> frameDecay (static_cast<size_t> (r.bins));
    for (int l = start.fadeStart; l < frameCount; ++l)
    {
        const double angle = std::min ((l - start.fadeStart) / 6.0, 1.0) * juce::MathConstants<double>::halfPi;
        const double keep = std::cos (angle);
        const double add = std::sin (angle);
        const double time = (l - r.onsetFrame) * r.hopSeconds - start.referenceTime;
        for (int b = 0; b < r.bins; ++b)
            frameDecay[static_cast<size_t> (b)] = std::exp (-r.targetRate[static_cast<size_t> (b)] * time) * 2.0;
        for (int c = 0; c < 2; ++c)
        {
            float* re = r.spectra.real (c, l);
            float* im = r.spectra.imag (c, l);
            for (int b = 0; b < r.bins; ++b)
            {
                const double magnitude = frameDecay[static_cast<size_t> (b)] * start.meanMagnitude[c][static_cast<size_t> (b)];
                const float phase = static_cast<float> (std::min (random.next(), 0.99999988)) * 6.2831855f;
                re[b] = static_cast<float> (keep * re[b] + add * magnitude * std::cos (phase));
                im[b] = static_cast<float> (keep * im[b] + add * magnitude * std::sin (phase));
            }
        }
    }
}

/** The samples of every frame, windowed again and overlap-added: a stereo room. */
juce::AudioBuffer<float> resynthesise (Reshaping& r)
{
    const int frameCount = r.spectra.frames;
    const int outLength = std::max ((frameCount - 1) * r.hop + r.n - r.half, 1);
    juce::AudioBuffer<float> out (2, outLength);
    out.clear();
    for (int c = 0; c < 2; ++c)
    {
        float* y = out.getWritePointer (c);
        for (int k = 0; k < frameCount; ++k)
        {
            r.fft.inverse (r.spectra.real (c, k), r.spectra.imag (c, k), r.frame.data());
            const int start = k * r.hop - r.half;
            const int j0 = std::max (0, -start);
            const int j1 = std::min (r.n, outLength - start);
            for (int j = j0; j < j1; ++j)
                y[start + j] += r.frame[static_cast<size_t> (j)] * r.window[static_cast<size_t> (j)] * 0.6666667f;
        }
    }
    return out;
}

/** Drops the end where both channels stay 100 dB below the peak, keeping at least 17 samples
    after the onset. */
void trimSilentEnd (juce::AudioBuffer<float>& out, int onset)
{
    const int outLength = out.getNumSamples();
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
}
} // namespace

float bandDecayTime (const std::vector<double>& frameEnergy, int startFrame, double hopSeconds)
{
    const int count = static_cast<int> (frameEnergy.size());
    if (startFrame < 0 || startFrame >= count)
        return -1.0f;

    std::vector<double> remaining (static_cast<size_t> (count - startFrame));
    double sum = 0.0;
    for (int i = count - 1; i >= startFrame; --i)
    {
        sum += frameEnergy[static_cast<size_t> (i)];
        remaining[static_cast<size_t> (i - startFrame)] = sum;
    }
    const double total = sum;
    if (!(total > 0.0))
        return -1.0f;

    auto timeAt = [&] (double thresholdDb)
    {
        for (int i = 0; i < static_cast<int> (remaining.size()); ++i)
            if (levelDb (remaining[static_cast<size_t> (i)], total) <= thresholdDb)
                return i * hopSeconds;
        return -1.0;
    };

    const double t5 = timeAt (-5.0);
    const double t15 = timeAt (-15.0);
    const double t25 = timeAt (-25.0);
    if (t5 < 0.0)
        return -1.0f;
    if (t25 > t5)
        return static_cast<float> ((t25 - t5) * 3.0);
    if (t15 > t5)
        return static_cast<float> ((t15 - t5) * 6.0);
    return -1.0f;
}

juce::AudioBuffer<float> reshapeDecay (const juce::AudioBuffer<float>& ir, double sampleRate,
                                       const RoomShape& shape, int onset)
{
    const DecayTargets targets (shape);
    if (targets.changesNothing())
        return ir;

    Reshaping r (sampleRate, ir.getNumSamples());
    analyse (r, ir, onset);

    const std::vector<double> frameEnergy = bandEnergies (r, 0, r.bins);
    BandDecays bandDecay;
    measureBandDecays (r, frameEnergy, bandDecay);
    planBinRates (r, bandDecay, targets);

    const int tailEnd = recordedTailEnd (r, frameEnergy);
    const bool continues = r.largestRatio > 1.02 && r.onsetFrame + 12 < tailEnd;
    const int continuation = std::max (tailEnd - 4, r.onsetFrame + 10);

    changeDecay (r);
    if (continues)
        continueTail (r, shape, continuation);

    auto out = resynthesise (r);
    trimSilentEnd (out, onset);
    return out;
}
} // namespace rev
