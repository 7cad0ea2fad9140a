/*
 * Measures a room in two passes over a dry signal and its room signal. The first compares their
 * K-weighted powers. The second sums spectra over chosen segments, reads the dry signal's
 * third-octave bands from them and divides cross spectrum by dry power to get an impulse response.
 * decayTimeOf then works on 10 ms blocks: noise floor, onset, peak and end of the decay, backward
 * integral, level crossings. The decayTime overloads enter at that same function, so given and
 * derived responses are judged alike. Where a step has too little to go on, the result keeps its
 * default or becomes 0.
 */
#include "native/src/measure/RoomMeasurement.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <optional>
#include <pocketfft_hdronly.hpp>

namespace rvb
{
namespace
{
// From this many frames on, measureRoom takes a transform of 262144, and the hop of 131072 makes
// the dry halves of neighbouring segments abut. Below it the transform is 131072 and the hop
// 16384, so dry halves of 65536 overlap and a short signal still gives several segments.
constexpr size_t kLongSignal = 524288;
constexpr size_t kShortHop = 16384;
constexpr size_t kLongHop = 131072;
constexpr size_t kMostSegments = 40;

/** One channel's state through both K-weighting stages. */
struct KWeightingState
{
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0; // stage 1
    double u1 = 0, u2 = 0, v1 = 0, v2 = 0; // stage 2

    // Takes samples strictly in order, since each output depends on the two before it. Stage 1's
    // output y is at once stage 2's input, which is why u1 and u2 hold past values of y.
    double next (double x, const Biquad& s, const Biquad& h)
    {
        const double y = s.b0 * x + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        const double v = h.b0 * y + h.b1 * u1 + h.b2 * u2 - h.a1 * v1 - h.a2 * v2;
        u2 = u1;
        u1 = y;
        v2 = v1;
        v1 = v;
        return v;
    }
};

/** Sum of squares of both channels through the K-weighting; the two channels' recursions run
    side by side so that neither waits for the other. */
double filterEnergy (const Stereo& audio, const std::array<Biquad, 2>& stages)
{
    KWeightingState left, right;
    double leftSum = 0.0, rightSum = 0.0;
    const size_t both = std::min (audio.left.size(), audio.right.size());
    for (size_t i = 0; i < both; ++i)
    {
        const double l = left.next (audio.left[i], stages[0], stages[1]);
        const double r = right.next (audio.right[i], stages[0], stages[1]);
        leftSum += l * l;
        rightSum += r * r;
    }
    // With channels of unequal length just one of the two loops below runs, and it goes on from
    // the filter state that the shared loop left.
    for (size_t i = both; i < audio.left.size(); ++i)
    {
        const double l = left.next (audio.left[i], stages[0], stages[1]);
        leftSum += l * l;
    }
    for (size_t i = both; i < audio.right.size(); ++i)
    {
        const double r = right.next (audio.right[i], stages[0], stages[1]);
        rightSum += r * r;
    }
    return leftSum + rightSum;
}

/** Segment starts for the cross spectrum: at most 40, the loudest of the dry signal when there
    are more. */
std::vector<size_t> segmentStarts (const Stereo& dry, size_t n, size_t fftLength)
{
    std::vector<size_t> starts;
    if (n >= kLongSignal)
    {
        // Only segments with a whole transform of signal count here: 524288 frames give the starts
        // 0, 131072 and 262144.
        for (size_t start = 0; start + fftLength <= n; start += kLongHop)
            starts.push_back (start);
    }
    else if (n > kShortHop)
    {
        // Segments may run past the end here; crossSpectra fills the rest with zeros. 40000 frames
        // give the starts 0 and 16384, while 16384 frames or fewer give none, which ends
        // measureRoom early.
        for (size_t start = 0; start + kShortHop < n; start += kShortHop)
            starts.push_back (start);
    }

    if (starts.size() > kMostSegments)
    {
        std::vector<std::pair<double, size_t>> energies;
        for (const auto start : starts)
        {
            // Half a transform is the stretch of dry signal that crossSpectra will use, so the
            // ranking looks at the same samples.
            const auto end = std::min (start + fftLength / 2, n);
            double energy = 0.0;
            for (size_t i = start; i < end; ++i)
                energy += static_cast<double> (dry.left[i]) * dry.left[i] + static_cast<double> (dry.right[i]) * dry.right[i];
            energies.emplace_back (energy, start);
        }
        // The stable sort keeps the earlier of two equally loud segments, so ties are settled by
        // time.
        std::stable_sort (energies.begin(), energies.end(), [] (const auto& a, const auto& b)
                          { return a.first > b.first; });
        starts.clear();
        for (size_t i = 0; i < kMostSegments; ++i)
            starts.push_back (energies[i].second);
        // Back to time order, so that crossSpectra walks through the signal from front to back.
        std::sort (starts.begin(), starts.end());
    }
    return starts;
}

/** Adds |X|^2 and Y conj (X) of two transforms in pocketfft's half-complex order
    (r0, r1, i1, r2, i2, ..., r N/2) to the sums of every bin. */
void accumulateSpectra (const std::vector<double>& x, const std::vector<double>& y, std::vector<double>& power,
                        std::vector<double>& crossRe, std::vector<double>& crossIm)
{
    // Bins 0 and half are purely real and take one slot each, at the two ends of the array. They
    // are added apart from the loop, and their crossIm stays 0.
    const size_t size = x.size(), half = size / 2;
    power[0] += x[0] * x[0];
    crossRe[0] += y[0] * x[0];
    power[half] += x[size - 1] * x[size - 1];
    crossRe[half] += y[size - 1] * x[size - 1];
    for (size_t k = 1; k < half; ++k)
    {
        const double xr = x[2 * k - 1], xi = x[2 * k], yr = y[2 * k - 1], yi = y[2 * k];
        power[k] += xr * xr + xi * xi;
        // For X = 1 + 2i and Y = 3 + 4i this adds 3 + 8 = 11 here and 4 - 6 = -2 to the imaginary
        // part. The sign matters: conjugating Y instead would reverse the impulse response in
        // time.
        crossRe[k] += yr * xr + yi * xi;
        crossIm[k] += yi * xr - yr * xi;
    }
}

/** The block energies of an impulse response and the points of its decay that the measurement's
    stages share. */
struct DecayBlocks
{
    size_t blockLength = 0;
    std::vector<double> energy; // mean square per block
    std::vector<double> smooth; // energy averaged over five blocks
    double noiseFloor = 0.0;    // mean energy of the last fifth of the blocks
    size_t onset = 0;           // the block of the first sample above 5 % of the largest
    size_t peak = 0;            // the loudest smoothed block within 50 blocks of the onset
    size_t end = 0;             // the first block from the peak below twice the noise floor

    // The lower limit of 1e-30 turns a block at or below the noise floor into -300 dB, where log10
    // would otherwise get zero or a negative number.
    double levelOf (size_t block) const { return 10.0 * std::log10 (std::max (smooth[block] - noiseFloor, 1e-30)); }
};

// Needs blocks * blockLength to be no more than the response's length. Samples after the last
// whole block are left out.
std::vector<double> blockEnergies (const double* response, size_t blocks, size_t blockLength)
{
    std::vector<double> energy (blocks);
    for (size_t i = 0; i < blocks; ++i)
    {
        double sum = 0.0;
        for (size_t j = i * blockLength; j < (i + 1) * blockLength; ++j)
            sum += response[j] * response[j];
        energy[i] = sum / static_cast<double> (blockLength);
    }
    return energy;
}

double meanOfLastFifth (const std::vector<double>& energy)
{
    const size_t blocks = energy.size();
    // 20 blocks give 16, so the last four are averaged. For one block or more the range is never
    // empty, which keeps the division below valid.
    const size_t floorFrom = static_cast<size_t> (std::floor (0.8 * static_cast<double> (blocks)));
    double sum = 0.0;
    for (size_t i = floorFrom; i < blocks; ++i)
        sum += energy[i];
    return sum / static_cast<double> (blocks - floorFrom);
}

/** The first sample above 5 % of the largest; nothing for a response without any level. */
std::optional<size_t> firstLoudSample (const double* response, size_t count)
{
    double largest = 0.0;
    // std::max keeps its first argument when the second isn't a number, so such samples don't
    // count towards the largest.
    for (size_t i = 0; i < count; ++i)
        largest = std::max (largest, std::abs (response[i]));
    if (!(largest > 0.0))
        return std::nullopt;
    size_t firstLoud = 0;
    // With a finite largest sample the search stops there at the latest. With an infinite one
    // nothing exceeds the threshold and count comes back, which decayTimeOf turns away as an onset
    // beyond the last block.
    while (firstLoud < count && !(std::abs (response[firstLoud]) > 0.05 * largest))
        ++firstLoud;
    return firstLoud;
}

std::vector<double> fiveBlockAverage (const std::vector<double>& energy)
{
    const size_t blocks = energy.size();
    std::vector<double> smooth (blocks);
    for (size_t k = 0; k < blocks; ++k)
    {
        double sum = 0.0;
        for (int d = -2; d <= 2; ++d)
        {
            const auto i = static_cast<long long> (k) + d;
            if (i >= 0 && i < static_cast<long long> (blocks))
                sum += energy[static_cast<size_t> (i)];
        }
        // The divisor stays 5 at both ends, where fewer blocks are summed: in a row of equal
        // energies the first block gets three fifths of the value.
        smooth[k] = sum / 5.0;
    }
    return smooth;
}

/** The energy cut off at the noise floor, from the slope of the decay below 5 dB under its peak;
    0 when the decay isn't falling clearly. */
double cutOffTailEnergy (const DecayBlocks& decay)
{
    // Leaving out the top 5 dB keeps the rounded start of the decay out of the straight line
    // fitted below.
    const double limit = decay.levelOf (decay.peak) - 5.0;
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t k = decay.peak; k < decay.end; ++k)
    {
        const double level = decay.levelOf (k);
        if (level <= limit)
        {
            const auto x = static_cast<double> (k);
            n += 1;
            sx += x;
            sy += level;
            sxx += x * x;
            sxy += x * level;
        }
    }
    // The sums give a least-squares line of level against block index. The denominator is 0 when
    // there are no points or just one, and then no slope exists.
    const double denominator = n * sxx - sx * sx;
    if (n >= 4 && denominator != 0.0)
    {
        const double slope = (n * sxy - sx * sy) / denominator;
        // In dB per block: with 10 ms blocks, -0.02 is a fall of 2 dB a second. Anything flatter
        // would bring r close to 1 and make the tail below enormous.
        if (slope < -0.02)
        {
            // r is the energy ratio from one block to the next, and the blocks after the end sum
            // to the last one times r + r^2 + ... = r / (1 - r). A slope of -1 dB gives r = 0.794
            // and a tail of about 3.86 times the last block.
            const double r = std::pow (10.0, slope / 10.0);
            return std::max (decay.smooth[decay.end - 1] - decay.noiseFloor, 0.0) * r / (1.0 - r);
        }
    }
    return 0.0;
}

/** The energy above the noise floor integrated backwards from the end, starting from the tail. */
std::vector<double> backwardIntegral (const DecayBlocks& decay, double tail)
{
    // Index 0 is the onset block, not the start of the response. decayTimeOf makes sure that end
    // lies at least three blocks after it.
    std::vector<double> integral (decay.end - decay.onset);
    double running = tail;
    for (size_t m = decay.end - decay.onset; m-- > 0;)
    {
        // Adding a positive amount each time means the integral can't rise from one block to the
        // next. decayCrossing and decayStraightness rely on that order.
        running += std::max (decay.energy[decay.onset + m] - decay.noiseFloor, 1e-30);
        integral[m] = running;
    }
    return integral;
}

struct DecayEstimate
{
    double seconds = 0.0;
    bool isFromT20 = false; // from the -5 to -25 dB fall, else from the -5 to -15 dB fall
};

/** The reverberation time from the -5, -15 and -25 dB crossings: the T20 figure when it is
    short enough or the T10 figure is missing, else the T10 figure. */
DecayEstimate decayFromCrossings (const std::vector<double>& integral, size_t blockLength, double rate)
{
    const double t5 = decayCrossing (integral, -5.0, blockLength, rate);
    const double t15 = decayCrossing (integral, -15.0, blockLength, rate);
    const double t25 = decayCrossing (integral, -25.0, blockLength, rate);

    // A fall of 10 dB is stretched to 60 dB, hence the factor 6, and the 20 dB fall below takes 3.
    // Crossings at 0.05, 0.15 and 0.25 s give 0.6 s both ways. A crossing that is never reached is
    // -1 and fails the comparison, so it counts as missing.
    const double t10 = (t5 >= 0.0 && t5 < t15) ? 6.0 * (t15 - t5) : 0.0;
    DecayEstimate estimate;
    if (t5 >= 0.0 && t5 < t25)
    {
        const double t20 = 3.0 * (t25 - t5);
        // From 1.5 s on the T10 figure takes over. It can be missing even though -25 dB was
        // reached, when the curve drops past -5 and -15 dB within the same block; then the long
        // T20 figure stands.
        if (t20 > 0.0 && t20 < 1.5)
            estimate = { t20, true };
        else if (t10 > 0.0)
            estimate.seconds = t10;
        else
            estimate = { t20, true };
    }
    else
    {
        estimate.seconds = t10 > 0.0 ? t10 : 0.0;
    }
    return estimate;
}

/** r squared of the decay curve between -5 dB and `endLevel`; 0 with three points or fewer. */
double decayStraightness (const std::vector<double>& integral, double endLevel)
{
    const double start = std::max (integral[0], 1e-30);
    double n = 0, sm = 0, sl = 0, smm = 0, sll = 0, sml = 0;
    for (size_t m = 0; m < integral.size(); ++m)
    {
        const double level = 10.0 * std::log10 (std::max (integral[m] / start, 1e-12));
        // Levels never rise along the integral, so this skip and the break below cut out one
        // unbroken run of blocks.
        if (level > -5.0)
            continue;
        if (level < endLevel)
            break;
        const auto x = static_cast<double> (m);
        n += 1;
        sm += x;
        sl += level;
        smm += x * x;
        sll += level * level;
        sml += x * level;
    }
    const double spreadM = n * smm - sm * sm, spreadL = n * sll - sl * sl;
    // A flat or nearly empty range has no spread to divide by. The 0 returned then makes
    // decayTimeOf refuse the decay whenever leastFit is above 0.
    if (n > 3 && spreadM > 0.0 && spreadL > 0.0)
    {
        const double c = n * sml - sl * sm;
        return c * c / (spreadL * spreadM);
    }
    return 0.0;
}

double decayTimeOf (const double* response, size_t count, double rate, bool compensateTail, double leastFit)
{
    DecayBlocks decay;
    // 10 ms of samples: 480 at 48000 Hz, 441 at 44100 Hz. The limit at 0 keeps a negative rate
    // from wrapping to a huge size_t, and a rate below 50 Hz rounds to 0 and is refused before the
    // division.
    decay.blockLength = static_cast<size_t> (std::max (std::lround (rate * 0.01), 0l));
    if (decay.blockLength == 0)
        return 0.0;
    const size_t blocks = count / decay.blockLength;
    // 20 blocks are 0.2 s, which leaves four blocks for the noise floor.
    if (blocks < 20)
        return 0.0;

    decay.energy = blockEnergies (response, blocks, decay.blockLength);
    decay.noiseFloor = meanOfLastFifth (decay.energy);
    const auto firstLoud = firstLoudSample (response, count);
    if (!firstLoud)
        return 0.0;
    decay.onset = *firstLoud / decay.blockLength;
    // The onset can lie in the samples after the last whole block: nothing to measure there.
    if (decay.onset >= blocks)
        return 0.0;

    decay.smooth = fiveBlockAverage (decay.energy);
    decay.peak = decay.onset;
    // The strict comparison keeps the earliest of equally loud blocks as the peak.
    for (size_t k = decay.onset; k < std::min (decay.onset + 50, blocks); ++k)
        if (decay.smooth[k] > decay.smooth[decay.peak])
            decay.peak = k;
    decay.end = decay.peak;
    // A noise floor of 0 puts no block below it, so end runs on to the last block.
    while (decay.end < blocks && !(decay.smooth[decay.end] < 2.0 * decay.noiseFloor))
        ++decay.end;
    if (decay.end - decay.onset < 3)
        return 0.0;

    // A tail is added only when the decay sank into the noise before the response ended. A decay
    // that fills the whole response has no cut at the noise floor to make up for.
    const double tail = compensateTail && decay.end < blocks ? cutOffTailEnergy (decay) : 0.0;
    const auto integral = backwardIntegral (decay, tail);
    const auto estimate = decayFromCrossings (integral, decay.blockLength, rate);
    // Straightness is tested over the range the figure came from, so a bend between -15 and -25 dB
    // can't refuse a T10 figure.
    if (leastFit > 0.0 && estimate.seconds > 0.0 && decayStraightness (integral, estimate.isFromT20 ? -25.0 : -15.0) < leastFit)
        return 0.0;
    return estimate.seconds;
}
} // namespace

// Computes the coefficients from the rate, so the curve keeps its place in Hz at any sampling
// rate. The values are listed in Biquad's order b0, b1, b2, a1, a2, each divided by a0 as that
// type requires.
std::array<Biquad, 2> kWeightingFilters (double rate)
{
    std::array<Biquad, 2> stages;
    {
        const double w0 = 10568.157157295256 / rate;
        const double a = std::pow (10.0, 3.999843853973347 / 40.0);
        const double alpha = std::sin (w0) / (2.0 * 0.7071752369554196);
        const double c = std::cos (w0), root = 2.0 * std::sqrt (a) * alpha;
        const double a0 = (a + 1) - (a - 1) * c + root;
        stages[0] = { a * ((a + 1) + (a - 1) * c + root) / a0, -2.0 * a * ((a - 1) + (a + 1) * c) / a0,
                      a * ((a + 1) + (a - 1) * c - root) / a0, 2.0 * ((a - 1) - (a + 1) * c) / a0,
                      ((a + 1) - (a - 1) * c - root) / a0 };
    }
    {
        const double w0 = 239.6122302906118 / rate;
        const double alpha = std::sin (w0) / (2.0 * 0.5003270373238773);
        const double c = std::cos (w0);
        const double a0 = 1.0 + alpha;
        // b0 + b1 + b2 is 0, so a constant offset in the signal adds nothing to the loudness once
        // the filter has settled.
        stages[1] = { (1.0 + c) / 2.0 / a0, -(1.0 + c) / a0, (1.0 + c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0 };
    }
    return stages;
}

double kWeightedMeanSquare (const Stereo& audio, double rate)
{
    const auto stages = kWeightingFilters (rate);
    const double sum = filterEnergy (audio, stages);
    // The factor 2 stands for the two channels, and the limit of 1 lets an empty signal give 0.
    return sum / (2.0 * static_cast<double> (std::max<size_t> (audio.left.size(), 1)));
}

double decayCrossing (const std::vector<double>& integral, double levelDb, size_t blockLength, double rate)
{
    if (integral.empty())
        return -1.0;
    const double start = std::max (integral[0], 1e-30);
    // The answer lies on the block grid: block 12 of 480 samples at 48000 Hz is 0.12 s after the
    // onset. The ratio stops at 1e-12, so a level below -120 dB is never found.
    for (size_t m = 0; m < integral.size(); ++m)
        if (10.0 * std::log10 (std::max (integral[m] / start, 1e-12)) <= levelDb)
            return static_cast<double> (m * blockLength) / rate;
    return -1.0;
}

double decayTime (const double* response, size_t count, double rate, bool compensateTail, double leastFit)
{
    return decayTimeOf (response, count, rate, compensateTail, leastFit);
}

double decayTime (const std::vector<double>& response, double rate, bool compensateTail, double leastFit)
{
    return decayTimeOf (response.data(), response.size(), rate, compensateTail, leastFit);
}

double decayTime (const std::vector<float>& response, double rate, bool compensateTail, double leastFit)
{
    // The shared code reads doubles, so the samples are widened into a copy that lives until the
    // call returns.
    const std::vector<double> wide (response.begin(), response.end());
    return decayTimeOf (wide.data(), wide.size(), rate, compensateTail, leastFit);
}

namespace
{
/** The dry power and the room-by-dry cross spectrum, summed over segments and channels. */
struct CrossSpectra
{
    std::vector<double> power, crossRe, crossIm;
};

// Each start must be below frames, or frames - start would wrap around. The plan must have been
// made for fftLength, and both channels add to the same sums.
CrossSpectra crossSpectra (const Stereo& dry, const Stereo& room, const std::vector<size_t>& starts, size_t frames,
                           pocketfft::detail::pocketfft_r<double>& plan, size_t fftLength)
{
    const size_t bins = fftLength / 2 + 1;
    CrossSpectra spectra{ std::vector<double> (bins, 0.0), std::vector<double> (bins, 0.0), std::vector<double> (bins, 0.0) };
    std::vector<double> x (fftLength), y (fftLength);
    for (const auto start : starts)
    {
        for (const auto channel : { &Stereo::left, &Stereo::right })
        {
            const auto& dryChannel = dry.*channel;
            const auto& roomChannel = room.*channel;
            // The transforms below overwrite x and y with spectra. Without clearing, a segment
            // shorter than the transform would keep old bins behind its samples.
            std::fill (x.begin(), x.end(), 0.0);
            std::fill (y.begin(), y.end(), 0.0);
            // Half a transform of dry against a whole one of room: the room's decay fits in.
            std::copy_n (dryChannel.begin() + static_cast<std::ptrdiff_t> (start), std::min (frames - start, fftLength / 2), x.begin());
            std::copy_n (roomChannel.begin() + static_cast<std::ptrdiff_t> (start), std::min (frames - start, fftLength), y.begin());
            plan.exec (x.data(), 1.0, true);
            plan.exec (y.data(), 1.0, true);
            accumulateSpectra (x, y, spectra.power, spectra.crossRe, spectra.crossIm);
        }
    }
    return spectra;
}

/** Third-octave spectrum of the K-weighted dry power, dB against its total; the spectrum stays
    as it is when there is no power. */
void thirdOctaveSpectrum (const std::vector<double>& power, size_t fftLength, double rate, std::vector<double>& spectrum)
{
    const auto stages = kWeightingFilters (rate);
    std::array<double, kSpectrumBands> lower{}, upper{}, band{};
    for (int j = 0; j < kSpectrumBands; ++j)
    {
        // Band 3 is centred on 50 Hz and runs from about 44.5 to 56.1 Hz. Each upper edge meets
        // the next lower edge, so a bin belongs to one band at most and the search can stop at the
        // first match.
        const double centre = 25.0 * std::pow (2.0, j / 3.0);
        lower[static_cast<size_t> (j)] = centre * std::pow (2.0, -1.0 / 6.0);
        upper[static_cast<size_t> (j)] = centre * std::pow (2.0, 1.0 / 6.0);
    }
    double total = 0.0;
    for (size_t k = 1; k <= fftLength / 2; ++k)
    {
        const double f = static_cast<double> (k) * rate / static_cast<double> (fftLength);
        const double weighted = power[k] * stages[0].powerAt (f, rate) * stages[1].powerAt (f, rate);
        // The total also takes in bins outside the 30 bands, so the bands needn't add up to 0 dB.
        total += weighted;
        for (size_t j = 0; j < band.size(); ++j)
        {
            if (f >= lower[j] && f < upper[j])
            {
                band[j] += weighted;
                break;
            }
        }
    }
    if (total > 0.0)
        for (size_t j = 0; j < band.size(); ++j)
            spectrum[j] = 10.0 * std::log10 (std::max (band[j] / total, 1e-12));
}

/** The impulse response (the cross spectrum over the regularised dry power, 80 Hz to 10 kHz)
    and its reverberation time. */
double impulseResponseDecay (const CrossSpectra& spectra, double meanPower, pocketfft::detail::pocketfft_r<double>& plan, size_t fftLength,
                             double rate)
{
    const size_t bins = spectra.power.size();
    std::vector<double> response (fftLength, 0.0);
    for (size_t k = 0; k < bins; ++k)
    {
        const double f = static_cast<double> (k) * rate / static_cast<double> (fftLength);
        if (f < 80.0 || f > 10000.0)
            continue;
        // The added term holds back bins where the dry signal has next to nothing: at a thousandth
        // of the mean power the quotient is halved, while a bin at the mean changes by about 0.1
        // %.
        const auto h = std::complex<double> (spectra.crossRe[k], spectra.crossIm[k]) / (spectra.power[k] + 0.001 * meanPower);
        if (k == 0)
            response[0] = h.real();
        else if (2 * k == fftLength)
            response[fftLength - 1] = h.real();
        else
        {
            // The same half-complex order that accumulateSpectra reads: bin 1 goes to slots 1 and
            // 2.
            response[2 * k - 1] = h.real();
            response[2 * k] = h.imag();
        }
    }
    // pocketfft doesn't scale by itself, so the inverse transform has to divide by the length.
    plan.exec (response.data(), 1.0 / static_cast<double> (fftLength), false);
    // The transform is circular and its second half stands for times before zero, so only the
    // first half is measured. With 131072 points at 48000 Hz that is about 1.37 s.
    return decayTimeOf (response.data(), fftLength / 2, rate, false, 0.0);
}
} // namespace

RoomMeasurement measureRoom (const Stereo& dry, const Stereo& room, double rate)
{
    RoomMeasurement result;
    const double dryPower = kWeightedMeanSquare (dry, rate);
    const double roomPower = kWeightedMeanSquare (room, rate);
    // A room power of 0.01 against a dry power of 0.1 gives -10 dB. The limit on the room power
    // keeps log10 finite when the room is silent.
    result.roomDb = dryPower > 1e-20 ? 10.0 * std::log10 (std::max (roomPower, 1e-30) / dryPower) : -120.0;
    result.spectrum.assign (kSpectrumBands, -120.0);

    // The shortest of the four channels bounds the reads in segmentStarts and crossSpectra, which
    // index them all with the same positions.
    const size_t frames = std::min ({ dry.left.size(), dry.right.size(), room.left.size(), room.right.size() });
    const size_t fftLength = frames < kLongSignal ? 131072 : 262144;
    const auto starts = segmentStarts (dry, frames, fftLength);
    if (starts.empty())
        return result;

    pocketfft::detail::pocketfft_r<double> plan (fftLength);
    const auto spectra = crossSpectra (dry, room, starts, frames, plan, fftLength);
    thirdOctaveSpectrum (spectra.power, fftLength, rate, result.spectrum);

    const double meanPower = std::accumulate (spectra.power.begin(), spectra.power.end(), 0.0) / static_cast<double> (spectra.power.size());
    // Written as a negation so that a mean that isn't a number also stops here. The level and
    // spectrum found so far are kept, and t60 stays 0.
    if (!(meanPower > 0.0) || roomPower <= 1e-20)
        return result;
    result.t60 = impulseResponseDecay (spectra, meanPower, plan, fftLength, rate);
    return result;
}
} // namespace rvb
