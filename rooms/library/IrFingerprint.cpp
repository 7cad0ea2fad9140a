/*
 * Reduces an impulse response to a fixed array of numbers describing its decay, clarity, spectrum,
 * stereo correlation, echo density and energy over time, and compares two such arrays.
 * computeIrFingerprint cuts the signal at its onset, transforms the mid signal once into an
 * Analysis and passes that to the measuring functions, which write to their own slots of values.
 * distance turns groups of slots into weighted terms and combines them into one number. Measuring,
 * comparing and serialising rely on the same slot layout, so a change to it touches all three.
 */
#include "rooms/library/IrFingerprint.h"

#include "rooms/library/detail/DoubleFft.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace rev
{
namespace
{
using detail::Spectrum;
using Signal = std::vector<double>;

// These values are exact in a double, so measureBandDecays can pick octaves out with ==.
constexpr std::array<double, IrFingerprint::bandCount> octaveCentresHz{ 125.0, 250.0, 500.0, 1000.0,
                                                                        2000.0, 4000.0, 8000.0 };
constexpr double octaveBandLimit = 0.9; // of the Nyquist frequency: higher centres repeat the band below
// Added to powers before a logarithm, so that silence reads as -300 dB instead of minus infinity.
constexpr double noEnergy = 1e-30;

// The end is limited to the signal, so a range reaching past it is shortened, and one starting
// past it gives 0.
double energy (const Signal& x, size_t begin, size_t end)
{
    double sum = 0.0;
    for (size_t i = begin; i < std::min (end, x.size()); ++i)
        sum += x[i] * x[i];
    return sum;
}

// Rounds down: 0.005 s at 44.1 kHz is 220.5, so 220 samples. Callers that need at least one sample
// enforce it themselves.
size_t samplesIn (double seconds, double rate)
{
    return static_cast<size_t> (rate * seconds);
}

// At 16 kHz the limit is 0.9 * 8000 = 7200 Hz, so the 4 kHz octave is measured and the 8 kHz one
// is not.
bool hasOctaveBand (double centreHz, double rate)
{
    return centreHz <= octaveBandLimit * rate / 2.0;
}

/** One octave of a spectrum of size fftSize (cosine-squared weights, so that neighbouring octaves
    add up to 1), back in time and cut to `keep` samples. */
Signal octaveBand (const Spectrum& spectrum, size_t fftSize, double rate, double centreHz, size_t keep)
{
    Spectrum band (spectrum.size());
    const double logCentre = std::log2 (centreHz);
    // Starts at bin 1 because bin 0 has no logarithm; it stays 0 like the bins outside the octave.
    for (size_t k = 1; k < spectrum.size(); ++k)
    {
        const double octaves = std::log2 (static_cast<double> (k) * rate / static_cast<double> (fftSize)) - logCentre;
        if (std::abs (octaves) < 1.0)
        {
            // At 1414 Hz, half an octave above 1 kHz, the weight is cos (45°), squared 0.5; the 2
            // kHz octave supplies the other half. The weights are real, so the band isn't delayed
            // against the original.
            const double weight = std::cos (octaves * std::numbers::pi / 2.0);
            band[k] = spectrum[k] * (weight * weight);
        }
    }
    // Cutting to keep drops the padded end, where the band's ringing past either edge of the
    // response lands.
    auto samples = detail::realInverse (band, fftSize);
    samples.resize (keep);
    return samples;
}

/** Where the decay of x sinks into its noise floor, in samples; the whole length when it never
    clearly does. */
size_t usableLength (const Signal& x, double rate)
{
    const size_t n = x.size();
    // Levels are taken in blocks of about 5 ms. Fewer than 20 of them, roughly 0.1 s, are too few
    // to judge a noise floor, so the whole length is used.
    const size_t block = std::max<size_t> (1, samplesIn (0.005, rate));
    const size_t blocks = n / block;
    if (blocks < 20)
        return n;

    std::vector<double> levels (blocks);
    for (size_t i = 0; i < blocks; ++i)
        levels[i] = 10.0 * std::log10 (energy (x, i * block, (i + 1) * block) / static_cast<double> (block) + noEnergy);

    // The last tenth of the blocks, at least two, stands for the noise floor. It is averaged as
    // power, because a mean of decibels would give quiet blocks too much weight.
    const size_t tailBlocks = std::max<size_t> (2, blocks / 10);
    double tailPower = 0.0;
    for (size_t i = blocks - tailBlocks; i < blocks; ++i)
        tailPower += std::pow (10.0, levels[i] / 10.0);
    const double floorDb = 10.0 * std::log10 (tailPower / static_cast<double> (tailBlocks) + noEnergy);

    const auto peak = static_cast<size_t> (std::max_element (levels.begin(), levels.end()) - levels.begin());
    // With the loudest block less than 20 dB above the tail, the tail may still be decay and not
    // noise, so nothing is cut.
    if (levels[peak] - floorDb < 20.0)
        return n;
    // A mean of three blocks keeps one quiet block from ending the decay early. The cut is at the
    // start of the middle block: with 240-sample blocks and k = 40, at 240 * 39 = 9360 samples.
    for (size_t k = peak + 2; k < blocks; ++k)
        if ((levels[k - 2] + levels[k - 1] + levels[k]) / 3.0 < floorDb + 5.0)
            return block * (k - 1);
    return n;
}

/** A backward-integrated energy curve in dB, one point per millisecond. */
struct DecayCurve
{
    // Levels are relative to the total energy, so a signal with energy starts at 0 dB, and they
    // don't rise from there.
    std::vector<double> levelsDb;
    double stepSeconds = 0.0;

    double minimum() const
    {
        // An empty curve reads as 0 dB, which makes measureBandDecays choose its shallowest
        // fitting range.
        return levelsDb.empty() ? 0.0 : *std::min_element (levelsDb.begin(), levelsDb.end());
    }

    /** The decay time of a straight line through the points between two levels, or the
        fallback when the points don't make a clear falling line. */
    double fitDecayTime (double upperDb, double lowerDb, double fallbackSeconds) const;
};

// Integrates from limit backwards, so noise beyond the usable length adds nothing to the curve. An
// empty range gives a curve without points.
DecayCurve decayCurve (const Signal& x, size_t limit, double rate)
{
    DecayCurve curve;
    const size_t step = std::max<size_t> (1, samplesIn (0.001, rate));
    const size_t end = std::min (limit, x.size());
    curve.stepSeconds = static_cast<double> (step) / rate;
    if (end == 0)
        return curve;

    // One point for sample 0 and one for each further multiple of step: 100 samples with a step of
    // 48 give 99 / 48 + 1 = 3 points, at 0, 48 and 96.
    std::vector<double> remaining ((end - 1) / step + 1);
    double sum = 0.0;
    for (size_t j = end; j-- > 0;)
    {
        sum += x[j] * x[j];
        // The sum takes in each sample, but is kept just at the points, where it holds the energy
        // from that sample to the end.
        if (j % step == 0)
            remaining[j / step] = sum;
    }
    const double reference = std::max (noEnergy, remaining[0]);
    curve.levelsDb.reserve (remaining.size());
    // The floor of 1e-15 limits the curve to -150 dB, so silence gives finite levels.
    for (double e : remaining)
        curve.levelsDb.push_back (10.0 * std::log10 (std::max (1e-15, e / reference)));
    return curve;
}

double DecayCurve::fitDecayTime (double upperDb, double lowerDb, double fallbackSeconds) const
{
    double count = 0.0, sumT = 0.0, sumT2 = 0.0, sumL = 0.0, sumTL = 0.0;
    for (size_t q = 0; q < levelsDb.size(); ++q)
    {
        const double level = levelsDb[q];
        // Points above the range are skipped, and the first below it ends the search. That works
        // because the curve only falls or stays level.
        if (level > upperDb)
            continue;
        if (level < lowerDb)
            break;
        const double t = static_cast<double> (q) * stepSeconds;
        count += 1.0;
        sumT += t;
        sumT2 += t * t;
        sumL += level;
        sumTL += t * level;
    }
    const double denominator = count * sumT2 - sumT * sumT;
    // Fewer than three points, or no spread in time, don't define a reliable line; the second test
    // also prevents a division by zero.
    if (count < 3.0 || denominator <= 0.0)
        return fallbackSeconds;
    const double slope = (count * sumTL - sumT * sumL) / denominator;
    // The slope is in dB per second, so -30 gives 60 / 30 = 2 s. A nearly flat or rising line
    // would give a huge or negative time and takes the fallback; results are capped at 60 s.
    return slope < -0.001 ? std::min (-60.0 / slope, 60.0) : fallbackSeconds;
}

/** 25 third-octave levels of x over [begin, end), relative to their mean. */
std::array<double, IrFingerprint::spectrumBands> bandLevels (const Signal& x, size_t begin, size_t end, double rate)
{
    const size_t count = end > begin ? end - begin : 0;
    // At least 64 points, so that even an empty or tiny range has a spectrum to read.
    const size_t size = detail::nextPowerOfTwo (std::max<size_t> (count, 64));
    const auto spectrum = detail::realForward (x.data() + begin, count, size);
    const auto bins = static_cast<long> (spectrum.size());
    const double binsPerHz = static_cast<double> (size) / rate;

    std::array<double, IrFingerprint::spectrumBands> levels{};
    double countedSum = 0.0;
    int counted = 0;
    for (int i = 0; i < IrFingerprint::spectrumBands; ++i)
    {
        // Three steps of i make an octave: i = 12 is centred on 63 * 16 = 1008 Hz and spans about
        // 898 to 1131 Hz.
        const double centre = 63.0 * std::pow (2.0, i / 3.0);
        const double lower = centre * std::pow (2.0, -1.0 / 6.0), upper = centre * std::pow (2.0, 1.0 / 6.0);
        if (upper > rate / 2.0)
        {
            // A band reaching past the Nyquist frequency repeats its lower neighbour. It is left
            // out of the mean, so that copies don't shift the other bands.
            levels[static_cast<size_t> (i)] = i > 0 ? levels[static_cast<size_t> (i - 1)] : 0.0;
            continue;
        }
        // Takes the whole bins inside the band, without bin 0. With 4096 points at 48 kHz, the 63
        // Hz band covers 56.1 to 70.7 Hz, or bins 4.79 to 6.03, so bins 5 and 6.
        const long lo = std::max (1L, static_cast<long> (std::ceil (lower * binsPerHz)));
        const long hi = std::min (static_cast<long> (std::floor (upper * binsPerHz)), bins - 1);
        double power = 0.0;
        if (lo <= hi)
        {
            for (long k = lo; k <= hi; ++k)
                power += std::norm (spectrum[static_cast<size_t> (k)]);
            // A mean instead of a sum, so that wide high bands don't read louder just for having
            // more bins.
            power /= static_cast<double> (hi - lo + 1);
        }
        else
        {
            // At low frequencies a short transform may have no bin inside the band; the bin
            // nearest to its centre stands in.
            power = std::norm (spectrum[static_cast<size_t> (std::min (std::lround (centre * binsPerHz), bins - 1))]);
        }
        levels[static_cast<size_t> (i)] = 10.0 * std::log10 (power + noEnergy);
        countedSum += levels[static_cast<size_t> (i)];
        ++counted;
    }
    const double mean = counted > 0 ? countedSum / counted : 0.0;
    // Removing the mean leaves the shape of the spectrum, free of overall level, so early and late
    // parts of different lengths compare fairly.
    for (auto& level : levels)
        level -= mean;
    return levels;
}

/** The largest normalised cross-correlation of a and b over [begin, end) within ±lag samples;
    1 when there is too little or no signal to tell. */
double correlation (const Signal& a, const Signal& b, size_t begin, size_t end, long lag)
{
    // The range is first cut to the shorter signal. Eight samples or fewer then count as too
    // little.
    end = std::min ({ end, a.size(), b.size() });
    if (begin + 8 >= end)
        return 1.0;
    const double energyA = energy (a, begin, end), energyB = energy (b, begin, end);
    if (energyA == 0.0 || energyB == 0.0)
        return 1.0;

    const auto first = static_cast<long> (begin), last = static_cast<long> (end);
    double best = 0.0;
    for (long d = -lag; d <= lag; ++d)
    {
        double sum = 0.0;
        // The limits keep both j and j + d inside the range: over 0 to 100 with d = -5, j runs
        // from 5 to 99.
        for (long j = std::max (first, first - d); j < std::min (last, last - d); ++j)
            sum += b[static_cast<size_t> (j + d)] * a[static_cast<size_t> (j)];
        // The absolute value lets a polarity-inverted copy count as fully correlated.
        best = std::max (best, std::abs (sum));
    }
    // The energies of the whole range are used at each lag, so shifted positions with less overlap
    // are not boosted. The minimum removes rounding above 1.
    return std::min (1.0, best / std::sqrt (energyA * energyB));
}

/** Abel and Huang's normalised echo density over a 20 ms Hann window. */
class EchoDensity
{
public:
    // Builds the window once for reuse at many times. It has at least 8 weights, scaled to sum to
    // 1, so sums over it are weighted means.
    explicit EchoDensity (double sampleRate)
        : rate (sampleRate)
        , weights (static_cast<size_t> (std::max (8L, std::lround (0.02 * sampleRate))))
    {
        const auto n = static_cast<double> (weights.size());
        double sum = 0.0;
        for (size_t l = 0; l < weights.size(); ++l)
        {
            weights[l] = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (static_cast<double> (l) + 0.5) / n);
            sum += weights[l];
        }
        for (auto& w : weights)
            w /= sum;
    }

    // The window is centred on the given time. Near the edges it reaches past the signal and reads
    // zeros there, which lowers the measured deviation rather than moving the window.
    double at (const Signal& x, double seconds) const
    {
        const long start = std::lround (seconds * rate) - static_cast<long> (weights.size()) / 2;
        const auto sampleAt = [&] (size_t l)
        {
            const long i = start + static_cast<long> (l);
            return i >= 0 && i < static_cast<long> (x.size()) ? x[static_cast<size_t> (i)] : 0.0;
        };
        double variance = 0.0;
        for (size_t l = 0; l < weights.size(); ++l)
            variance += weights[l] * sampleAt (l) * sampleAt (l);
        const double sigma = std::sqrt (variance);
        if (sigma <= 0.0)
            return 0.0;
        double outside = 0.0;
        for (size_t l = 0; l < weights.size(); ++l)
            if (std::abs (sampleAt (l)) > sigma)
                outside += weights[l];
        // Gaussian noise spends about 0.317 of its time beyond one standard deviation, which is
        // this divisor. Dense reverberation therefore comes out near 1, and a few isolated
        // reflections near 0.
        return outside / std::erfc (1.0 / std::sqrt (2.0));
    }

private:
    double rate;
    std::vector<double> weights;
};

/** The response from its onset, the stages below share. */
struct Analysis
{
    double rate = 0.0;
    size_t length = 0; // samples analysed after the onset
    size_t fftSize = 0;
    Signal mid, left, right;
    Spectrum midSpectrum;
};

// Isolates an octave, finds where it sinks into noise, and fits a line to its decay up to there.
// Octaves are handled from low to high, because a missing one copies the slot just below it.
void measureBandDecays (const Analysis& in, IrFingerprint& out)
{
    double earlySum = 0.0;
    int earlyCount = 0;
    for (size_t b = 0; b < octaveCentresHz.size(); ++b)
    {
        const double centre = octaveCentresHz[b];
        auto& decay = out.values[static_cast<size_t> (IrFingerprint::bandDecay) + b];
        if (!hasOctaveBand (centre, in.rate))
        {
            decay = b > 0 ? out.values[static_cast<size_t> (IrFingerprint::bandDecay) + b - 1] : 0.0f;
            continue;
        }
        const auto band = octaveBand (in.midSpectrum, in.fftSize, in.rate, centre, in.length);
        const size_t usable = usableLength (band, in.rate);
        const auto curve = decayCurve (band, usable, in.rate);
        const double lowest = curve.minimum();
        // The fit goes as deep as the curve allows with 2 dB to spare: a lowest level of -30 dB
        // uses -5 to -25 dB, one of -20 dB stops at -15 dB.
        const double lowerDb = lowest < -27.0 ? -25.0 : (lowest < -17.0 ? -15.0 : -10.0);
        const double fallback = static_cast<double> (usable) / in.rate;
        decay = static_cast<float> (curve.fitDecayTime (-5.0, lowerDb, fallback));
        // Early decay is the mean of these two octaves, fitted over the first 10 dB instead of
        // from -5 dB down.
        if (centre == 500.0 || centre == 1000.0)
        {
            earlySum += curve.fitDecayTime (0.0, -10.0, fallback);
            ++earlyCount;
        }
    }
    // When the rate is too low for both octaves, the 1 kHz decay slot stands in.
    out.values[IrFingerprint::earlyDecay] = earlyCount > 0 ? static_cast<float> (earlySum / earlyCount)
                                                           : out.values[IrFingerprint::bandDecay + 3];
}

void measureClarity (const Analysis& in, IrFingerprint& out)
{
    const double total = energy (in.mid, 0, in.length);
    const auto clarity = [&] (double seconds)
    {
        const double early = energy (in.mid, 0, std::min (samplesIn (seconds, in.rate), in.length));
        // Energy before the split over energy after it: 0.9 against 0.1 gives 9.5 dB. A response
        // that ends before the split has nothing after it and is held at 40 dB.
        const double db = 10.0 * std::log10 ((early + noEnergy) / (total - early + noEnergy));
        return static_cast<float> (std::clamp (db, -30.0, 40.0));
    };
    out.values[IrFingerprint::clarity50] = clarity (0.05);
    out.values[IrFingerprint::clarity80] = clarity (0.08);

    // The mean time weighted by energy, in seconds; silence gives 0 through the floored divisor.
    double weightedTime = 0.0;
    for (size_t k = 0; k < in.length; ++k)
        weightedTime += (static_cast<double> (k) / in.rate) * in.mid[k] * in.mid[k];
    out.values[IrFingerprint::centreTime] = static_cast<float> (weightedTime / std::max (total, noEnergy));
}

void measureSpectra (const Analysis& in, IrFingerprint& out)
{
    const size_t early = std::min (samplesIn (0.08, in.rate), in.length);
    // The late part ends where the decay meets noise, but not before the early part ends, so the
    // range can't be reversed.
    const size_t end = std::max (early, usableLength (in.mid, in.rate));
    const auto earlyLevels = bandLevels (in.mid, 0, early, in.rate);
    // Less than about 20 ms of late sound is too short for a spectrum, so the early one is used
    // for both.
    const auto lateLevels = early + samplesIn (0.02, in.rate) >= end ? earlyLevels : bandLevels (in.mid, early, end, in.rate);
    for (size_t i = 0; i < earlyLevels.size(); ++i)
    {
        out.values[static_cast<size_t> (IrFingerprint::earlySpectrum) + i] = static_cast<float> (earlyLevels[i]);
        out.values[static_cast<size_t> (IrFingerprint::lateSpectrum) + i] = static_cast<float> (lateLevels[i]);
    }
}

/** The 500 Hz, 1 kHz and 2 kHz octaves of one channel, summed. */
Signal speechBands (const Signal& channel, const Analysis& in)
{
    // Uses the mid signal's transform size, so octaveBand can return the same in.length samples
    // for either channel.
    const auto spectrum = detail::realForward (channel.data(), channel.size(), in.fftSize);
    Signal sum (in.length, 0.0);
    for (double centre : { 500.0, 1000.0, 2000.0 })
    {
        if (!hasOctaveBand (centre, in.rate))
            continue;
        const auto band = octaveBand (spectrum, in.fftSize, in.rate, centre, in.length);
        for (size_t i = 0; i < in.length; ++i)
            sum[i] += band[i];
    }
    return sum;
}

void measureCorrelation (const Analysis& in, bool isMono, IrFingerprint& out)
{
    const auto left = speechBands (in.left, in);
    // Mono reuses the left bands, saving a transform and three filters.
    const auto right = isMono ? left : speechBands (in.right, in);
    // Allows a shift of 1 ms either way, 48 samples at 48 kHz, so a small time difference between
    // the channels doesn't read as decorrelation.
    const long lag = std::lround (0.001 * in.rate);
    const size_t earlyEnd = std::min (samplesIn (0.08, in.rate), in.length);
    const size_t lateEnd = std::min (samplesIn (1.0, in.rate), in.length);
    const double early = correlation (left, right, 0, earlyEnd, lag);
    // The late part runs from 80 ms to at most 1 s. When 20 ms or less of it exists, the early
    // value is written to both slots.
    const bool hasLate = earlyEnd + samplesIn (0.02, in.rate) < lateEnd;
    out.values[IrFingerprint::earlyCorrelation] = static_cast<float> (early);
    out.values[IrFingerprint::lateCorrelation] = static_cast<float> (hasLate ? correlation (left, right, earlyEnd, lateEnd, lag) : early);
}

void measureDensity (const Analysis& in, IrFingerprint& out)
{
    const EchoDensity density (in.rate);
    const std::array<double, IrFingerprint::densityTimes> times{ 0.01, 0.02, 0.04, 0.08 };
    for (size_t i = 0; i < times.size(); ++i)
        out.values[static_cast<size_t> (IrFingerprint::echoDensity) + i] = static_cast<float> (std::min (1.5, density.at (in.mid, times[i])));

    // From 10 ms to 300 ms in steps of 5 ms.
    double mixing = 0.3;
    // The mixing time is the first step at which the density reaches 0.9; when none does, it stays
    // at 0.3 s.
    for (int ms = 10; ms <= 300; ms += 5)
    {
        if (density.at (in.mid, ms / 1000.0) >= 0.9)
        {
            mixing = ms / 1000.0;
            break;
        }
    }
    out.values[IrFingerprint::mixingTime] = static_cast<float> (mixing);
}

void measureEnergyProfile (const Analysis& in, IrFingerprint& out)
{
    std::array<double, IrFingerprint::profilePoints> levels{};
    for (size_t l = 0; l < levels.size(); ++l)
    {
        // The times are spaced by a constant ratio, from 5 ms at l = 0 to 5 s at l = 19, which
        // gives the fast early part more points.
        const double t = 0.005 * std::pow (1000.0, static_cast<double> (l) / 19.0);
        const size_t a = samplesIn (t / 1.2, in.rate);
        const size_t b = std::max (a + 1, samplesIn (t * 1.2, in.rate));
        // A window cut off by the end is still divided by its full width, so the missing part
        // counts as silence. One starting past the end gets the level noEnergy gives.
        levels[l] = a < in.length ? 10.0 * std::log10 (noEnergy + energy (in.mid, a, std::min (b, in.length)) / static_cast<double> (b - a))
                                  : -300.0;
    }
    // Levels are relative to the loudest window, which makes the profile independent of gain;
    // anything more than 80 dB below it reads as -80.
    const double top = *std::max_element (levels.begin(), levels.end());
    for (size_t l = 0; l < levels.size(); ++l)
        out.values[static_cast<size_t> (IrFingerprint::energyProfile) + l] = static_cast<float> (std::max (-80.0, levels[l] - top));
}

/** The mid signal's onset: the first sample above 5 % of its peak (0 when there is none). */
size_t findOnset (const Signal& mid)
{
    double peak = 0.0;
    for (double v : mid)
        peak = std::max (peak, std::abs (v));
    // The strict comparison means silence finds no sample and returns 0.
    for (size_t i = 0; i < mid.size(); ++i)
        if (std::abs (mid[i]) > 0.05 * peak)
            return i;
    return 0;
}
} // namespace

// The correlations start at 1, the value that correlation returns when there is nothing to
// measure, so an empty fingerprint agrees with a silent one there.
IrFingerprint::IrFingerprint()
{
    values.fill (0.0f);
    values[earlyCorrelation] = 1.0f;
    values[lateCorrelation] = 1.0f;
}

// The version goes first, followed by values in slot order, which is the layout fromVector
// expects.
std::vector<float> IrFingerprint::toVector() const
{
    std::vector<float> serialised;
    serialised.reserve (serialisedCount);
    serialised.push_back (version);
    serialised.insert (serialised.end(), values.begin(), values.end());
    return serialised;
}

bool IrFingerprint::fromVector (const std::vector<float>& serialised)
{
    // The size is tested first, so the version can be read without running past an empty vector.
    // On a mismatch the current values are left as they were.
    if (serialised.size() != static_cast<size_t> (serialisedCount) || std::lround (serialised[0]) != std::lround (version))
        return false;
    std::copy (serialised.begin() + 1, serialised.end(), values.begin());
    return true;
}

// Both pointers need frames readable samples; for mono, pass the same pointer twice. Without
// frames or a positive rate, the default fingerprint comes back and the pointers aren't read.
IrFingerprint computeIrFingerprint (const float* left, const float* right, int frames, double sampleRate)
{
    IrFingerprint result;
    if (frames <= 0 || sampleRate <= 0.0)
        return result;

    const auto n = static_cast<size_t> (frames);
    Signal mid (n);
    for (size_t i = 0; i < n; ++i)
        mid[i] = 0.5 * (static_cast<double> (left[i]) + static_cast<double> (right[i]));
    const size_t onset = findOnset (mid);
    result.values[IrFingerprint::preDelay] = static_cast<float> (static_cast<double> (onset) * 1000.0 / sampleRate);

    Analysis in;
    in.rate = sampleRate;
    // Analyses at most 20 s after the onset, which bounds memory and time. Below 16 samples just
    // the pre-delay is filled in, and the rest keeps its defaults.
    in.length = std::min (samplesIn (20.0, sampleRate), n - onset);
    if (in.length < 16)
        return result;
    in.mid.assign (mid.begin() + static_cast<long> (onset), mid.begin() + static_cast<long> (onset + in.length));
    in.left.assign (left + onset, left + onset + in.length);
    in.right.assign (right + onset, right + onset + in.length);
    // At least 50 ms of zeros follow the signal, so that octave bands ringing past its ends fall
    // into the padding instead of wrapping around onto the response.
    in.fftSize = detail::nextPowerOfTwo (in.length + samplesIn (0.05, sampleRate));
    in.midSpectrum = detail::realForward (in.mid.data(), in.length, in.fftSize);

    measureBandDecays (in, result);
    measureClarity (in, result);
    measureSpectra (in, result);
    // Compares pointers, not samples: separate buffers with equal content go through the stereo
    // path.
    measureCorrelation (in, left == right, result);
    measureDensity (in, result);
    measureEnergyProfile (in, result);
    return result;
}

namespace
{
// |ln (x / y)| with both floored, written as a difference of logarithms so that swapping the two
// gives exactly the same value.
double logRatio (double x, double y, double floor)
{
    return std::abs (std::log (std::max (x, floor)) - std::log (std::max (y, floor)));
}

/** Root mean square of the differences over a run of values, each divided by a scale. */
double rmsDifference (const IrFingerprint& a, const IrFingerprint& b, int first, int count, double scale)
{
    // count must be above 0, as it divides the sum. The scale sets how large a difference counts
    // as 1.
    double sum = 0.0;
    for (int i = first; i < first + count; ++i)
    {
        const double d = (static_cast<double> (a.values[static_cast<size_t> (i)]) - b.values[static_cast<size_t> (i)]) / scale;
        sum += d * d;
    }
    return std::sqrt (sum / count);
}

struct WeightedTerm
{
    double weight;
    double value;
};

// Expresses differences of unlike quantities in comparable units, paired with their weights. The
// terms treat a and b alike, and equal fingerprints give 0 throughout.
std::array<WeightedTerm, 10> distanceTerms (const IrFingerprint& a, const IrFingerprint& b)
{
    const auto value = [] (const IrFingerprint& f, int i)
    { return static_cast<double> (f.values[static_cast<size_t> (i)]); };

    constexpr std::array<double, IrFingerprint::bandCount> bandWeights{ 0.5, 0.8, 1.0, 1.0, 1.0, 0.8, 0.5 };
    double decay = 0.0;
    for (int k = 0; k < IrFingerprint::bandCount; ++k)
    {
        // Decay times compare by ratio, so about 5 % apart counts as 1, and 2 s against 1 s as ln
        // 2 / 0.05 = 13.9. Times under 0.05 s are treated as equal.
        const double e = logRatio (value (a, k), value (b, k), 0.05) / 0.05;
        decay += bandWeights[static_cast<size_t> (k)] * e * e;
    }
    // 5.6 is the sum of bandWeights, which makes this a weighted root mean square; changing a
    // weight means changing this number too.
    decay = std::sqrt (decay / 5.6);

    double density = 0.0;
    for (int i = IrFingerprint::echoDensity; i < IrFingerprint::echoDensity + IrFingerprint::densityTimes; ++i)
        density += std::pow ((value (a, i) - value (b, i)) / 0.1, 2.0);
    const double mixing = logRatio (value (a, IrFingerprint::mixingTime), value (b, IrFingerprint::mixingTime), 0.005) / 0.2;
    // 0.25 turns the sum over the four times into a mean, which then counts as much as the mixing
    // time.
    density = std::sqrt ((0.25 * density + mixing * mixing) / 2.0);

    double profile = 0.0;
    int profileCount = 0;
    for (int i = IrFingerprint::energyProfile; i < IrFingerprint::energyProfile + IrFingerprint::profilePoints; ++i)
    {
        // Points at -60 dB or lower in both responses are skipped, so that differences in near
        // silence don't dilute or distort the mean.
        if (std::max (value (a, i), value (b, i)) > -60.0)
        {
            profile += std::pow ((value (a, i) - value (b, i)) / 2.0, 2.0);
            ++profileCount;
        }
    }
    profile = profileCount > 0 ? std::sqrt (profile / profileCount) : 0.0;

    const auto clarity = rmsDifference (a, b, IrFingerprint::clarity50, 2, 1.0);
    const auto correlationTerm = rmsDifference (a, b, IrFingerprint::earlyCorrelation, 2, 0.075);
    return { { { 1.6, decay },
               { 1.0, logRatio (value (a, IrFingerprint::earlyDecay), value (b, IrFingerprint::earlyDecay), 0.02) / 0.05 },
               { 0.6, clarity },
               { 0.6, std::abs (value (a, IrFingerprint::centreTime) - value (b, IrFingerprint::centreTime)) / 0.01 },
               { 0.6, rmsDifference (a, b, IrFingerprint::earlySpectrum, IrFingerprint::spectrumBands, 1.0) },
               { 0.9, rmsDifference (a, b, IrFingerprint::lateSpectrum, IrFingerprint::spectrumBands, 1.0) },
               { 0.5, correlationTerm },
               { 0.6, density },
               { 0.9, profile },
               { 0.3, std::abs (value (a, IrFingerprint::preDelay) - value (b, IrFingerprint::preDelay)) / 10.0 } } };
}
} // namespace

double IrFingerprint::distance (const IrFingerprint& other) const
{
    double weighted = 0.0, weights = 0.0;
    for (const auto& term : distanceTerms (*this, other))
    {
        // The logarithm holds back outliers: a term of 1 becomes 0.69 and one of 100 just 4.6, so
        // a single extreme feature can't swamp the rest.
        const double shrunk = std::log1p (term.value);
        weighted += term.weight * shrunk * shrunk;
        weights += term.weight;
    }
    // Dividing by the sum of the weights keeps the scale when weights change: if the terms were
    // all equal to v, the distance would be ln (1 + v).
    return std::sqrt (weighted / weights);
}
} // namespace rev
