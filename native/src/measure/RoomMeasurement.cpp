#include "native/src/measure/RoomMeasurement.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <pocketfft_hdronly.hpp>

namespace rvb
{
namespace
{
constexpr size_t kLongSignal = 524288;
constexpr size_t kShortHop = 16384;
constexpr size_t kLongHop = 131072;
constexpr size_t kMostSegments = 40;

/** One channel's state through both K-weighting stages. */
struct KWeightingState
{
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0; // stage 1
    double u1 = 0, u2 = 0, v1 = 0, v2 = 0; // stage 2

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
        for (size_t start = 0; start + fftLength <= n; start += kLongHop)
            starts.push_back (start);
    }
    else if (n > kShortHop)
    {
        for (size_t start = 0; start + kShortHop < n; start += kShortHop)
            starts.push_back (start);
    }

    if (starts.size() > kMostSegments)
    {
        std::vector<std::pair<double, size_t>> energies;
        for (const auto start : starts)
        {
            const auto end = std::min (start + fftLength / 2, n);
            double energy = 0.0;
            for (size_t i = start; i < end; ++i)
                energy += static_cast<double> (dry.left[i]) * dry.left[i] + static_cast<double> (dry.right[i]) * dry.right[i];
            energies.emplace_back (energy, start);
        }
        std::stable_sort (energies.begin(), energies.end(), [] (const auto& a, const auto& b)
                          { return a.first > b.first; });
        starts.clear();
        for (size_t i = 0; i < kMostSegments; ++i)
            starts.push_back (energies[i].second);
        std::sort (starts.begin(), starts.end());
    }
    return starts;
}

/** Adds |X|^2 and Y conj (X) of two transforms in pocketfft's half-complex order
    (r0, r1, i1, r2, i2, ..., r N/2) to the sums of every bin. */
void accumulateSpectra (const std::vector<double>& x, const std::vector<double>& y, std::vector<double>& power,
                        std::vector<double>& crossRe, std::vector<double>& crossIm)
{
    const size_t size = x.size(), half = size / 2;
    power[0] += x[0] * x[0];
    crossRe[0] += y[0] * x[0];
    power[half] += x[size - 1] * x[size - 1];
    crossRe[half] += y[size - 1] * x[size - 1];
    for (size_t k = 1; k < half; ++k)
    {
        const double xr = x[2 * k - 1], xi = x[2 * k], yr = y[2 * k - 1], yi = y[2 * k];
        power[k] += xr * xr + xi * xi;
        crossRe[k] += yr * xr + yi * xi;
        crossIm[k] += yi * xr - yr * xi;
    }
}

double decayTimeOf (const double* h, size_t count, double rate, bool compensateTail, double leastFit)
{
    const auto block = static_cast<size_t> (std::max (std::lround (rate * 0.01), 0l));
    if (block == 0)
        return 0.0;
    const size_t blocks = count / block;
    if (blocks < 20)
        return 0.0;

    std::vector<double> energy (blocks);
    for (size_t i = 0; i < blocks; ++i)
    {
        double sum = 0.0;
        for (size_t j = i * block; j < (i + 1) * block; ++j)
            sum += h[j] * h[j];
        energy[i] = sum / static_cast<double> (block);
    }

    const size_t floorFrom = static_cast<size_t> (std::floor (0.8 * static_cast<double> (blocks)));
    double noiseFloor = 0.0;
    for (size_t i = floorFrom; i < blocks; ++i)
        noiseFloor += energy[i];
    noiseFloor /= static_cast<double> (blocks - floorFrom);

    double largest = 0.0;
    for (size_t i = 0; i < count; ++i)
        largest = std::max (largest, std::abs (h[i]));
    if (!(largest > 0.0))
        return 0.0;
    size_t firstLoud = 0;
    while (firstLoud < count && !(std::abs (h[firstLoud]) > 0.05 * largest))
        ++firstLoud;
    const size_t onset = firstLoud / block;
    // The onset can lie in the samples after the last whole block: nothing to measure there.
    if (onset >= blocks)
        return 0.0;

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
        smooth[k] = sum / 5.0;
    }

    size_t peak = onset;
    for (size_t k = onset; k < std::min (onset + 50, blocks); ++k)
        if (smooth[k] > smooth[peak])
            peak = k;

    size_t end = peak;
    while (end < blocks && !(smooth[end] < 2.0 * noiseFloor))
        ++end;
    if (end - onset < 3)
        return 0.0;

    const auto levelOf = [&] (size_t k)
    { return 10.0 * std::log10 (std::max (smooth[k] - noiseFloor, 1e-30)); };

    double tail = 0.0;
    if (compensateTail && end < blocks)
    {
        const double limit = levelOf (peak) - 5.0;
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (size_t k = peak; k < end; ++k)
        {
            const double level = levelOf (k);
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
        const double denominator = n * sxx - sx * sx;
        if (n >= 4 && denominator != 0.0)
        {
            const double slope = (n * sxy - sx * sy) / denominator;
            if (slope < -0.02)
            {
                const double r = std::pow (10.0, slope / 10.0);
                tail = std::max (smooth[end - 1] - noiseFloor, 0.0) * r / (1.0 - r);
            }
        }
    }

    std::vector<double> integral (end - onset);
    double running = tail;
    for (size_t m = end - onset; m-- > 0;)
    {
        running += std::max (energy[onset + m] - noiseFloor, 1e-30);
        integral[m] = running;
    }

    const double t5 = decayCrossing (integral, -5.0, block, rate);
    const double t15 = decayCrossing (integral, -15.0, block, rate);
    const double t25 = decayCrossing (integral, -25.0, block, rate);

    const double t10 = (t5 >= 0.0 && t5 < t15) ? 6.0 * (t15 - t5) : 0.0;
    double result = 0.0;
    bool fromT20 = false;
    if (t5 >= 0.0 && t5 < t25)
    {
        const double t20 = 3.0 * (t25 - t5);
        if (t20 > 0.0 && t20 < 1.5)
        {
            result = t20;
            fromT20 = true;
        }
        else if (t10 > 0.0)
            result = t10;
        else
        {
            result = t20;
            fromT20 = true;
        }
    }
    else
    {
        result = t10 > 0.0 ? t10 : 0.0;
    }

    if (leastFit > 0.0 && result > 0.0)
    {
        const double endLevel = fromT20 ? -25.0 : -15.0;
        const double start = std::max (integral[0], 1e-30);
        double n = 0, sm = 0, sl = 0, smm = 0, sll = 0, sml = 0;
        for (size_t m = 0; m < integral.size(); ++m)
        {
            const double level = 10.0 * std::log10 (std::max (integral[m] / start, 1e-12));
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
        double r2 = 0.0;
        const double spreadM = n * smm - sm * sm, spreadL = n * sll - sl * sl;
        if (n > 3 && spreadM > 0.0 && spreadL > 0.0)
        {
            const double c = n * sml - sl * sm;
            r2 = c * c / (spreadL * spreadM);
        }
        if (r2 < leastFit)
            return 0.0;
    }
    return result;
}
} // namespace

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
        stages[1] = { (1.0 + c) / 2.0 / a0, -(1.0 + c) / a0, (1.0 + c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0 };
    }
    return stages;
}

double kWeightedMeanSquare (const Stereo& audio, double rate)
{
    const auto stages = kWeightingFilters (rate);
    const double sum = filterEnergy (audio, stages);
    return sum / (2.0 * static_cast<double> (std::max<size_t> (audio.left.size(), 1)));
}

double decayCrossing (const std::vector<double>& integral, double levelDb, size_t blockLength, double rate)
{
    if (integral.empty())
        return -1.0;
    const double start = std::max (integral[0], 1e-30);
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
    const std::vector<double> wide (response.begin(), response.end());
    return decayTimeOf (wide.data(), wide.size(), rate, compensateTail, leastFit);
}

RoomMeasurement measureRoom (const Stereo& dry, const Stereo& room, double rate)
{
    RoomMeasurement result;
    const double dryPower = kWeightedMeanSquare (dry, rate);
    const double roomPower = kWeightedMeanSquare (room, rate);
    result.roomDb = dryPower > 1e-20 ? 10.0 * std::log10 (std::max (roomPower, 1e-30) / dryPower) : -120.0;
    result.spectrum.assign (kSpectrumBands, -120.0);

    const size_t n = std::min ({ dry.left.size(), dry.right.size(), room.left.size(), room.right.size() });
    const size_t fftLength = n < kLongSignal ? 131072 : 262144;
    const size_t bins = fftLength / 2 + 1;
    const auto starts = segmentStarts (dry, n, fftLength);
    if (starts.empty())
        return result;

    pocketfft::detail::pocketfft_r<double> plan (fftLength);
    std::vector<double> x (fftLength), y (fftLength);
    std::vector<double> power (bins, 0.0);
    std::vector<double> crossRe (bins, 0.0), crossIm (bins, 0.0);

    for (const auto start : starts)
    {
        for (const auto channel : { &Stereo::left, &Stereo::right })
        {
            const auto& d = dry.*channel;
            const auto& r = room.*channel;
            std::fill (x.begin(), x.end(), 0.0);
            std::fill (y.begin(), y.end(), 0.0);
            std::copy_n (d.begin() + static_cast<std::ptrdiff_t> (start), std::min (n - start, fftLength / 2), x.begin());
            std::copy_n (r.begin() + static_cast<std::ptrdiff_t> (start), std::min (n - start, fftLength), y.begin());
            plan.exec (x.data(), 1.0, true);
            plan.exec (y.data(), 1.0, true);
            accumulateSpectra (x, y, power, crossRe, crossIm);
        }
    }

    // Third-octave spectrum of the K-weighted dry power.
    const auto stages = kWeightingFilters (rate);
    std::array<double, kSpectrumBands> lower{}, upper{}, band{};
    for (int j = 0; j < kSpectrumBands; ++j)
    {
        const double centre = 25.0 * std::pow (2.0, j / 3.0);
        lower[static_cast<size_t> (j)] = centre * std::pow (2.0, -1.0 / 6.0);
        upper[static_cast<size_t> (j)] = centre * std::pow (2.0, 1.0 / 6.0);
    }
    double total = 0.0;
    for (size_t k = 1; k <= fftLength / 2; ++k)
    {
        const double f = static_cast<double> (k) * rate / static_cast<double> (fftLength);
        const double weighted = power[k] * stages[0].powerAt (f, rate) * stages[1].powerAt (f, rate);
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
            result.spectrum[j] = 10.0 * std::log10 (std::max (band[j] / total, 1e-12));

    // Impulse response: the cross spectrum over the regularised dry power, 80 Hz to 10 kHz.
    const double mean = std::accumulate (power.begin(), power.end(), 0.0) / static_cast<double> (bins);
    if (!(mean > 0.0) || roomPower <= 1e-20)
        return result;

    std::fill (x.begin(), x.end(), 0.0);
    for (size_t k = 0; k < bins; ++k)
    {
        const double f = static_cast<double> (k) * rate / static_cast<double> (fftLength);
        if (f < 80.0 || f > 10000.0)
            continue;
        const auto h = std::complex<double> (crossRe[k], crossIm[k]) / (power[k] + 0.001 * mean);
        if (k == 0)
            x[0] = h.real();
        else if (2 * k == fftLength)
            x[fftLength - 1] = h.real();
        else
        {
            x[2 * k - 1] = h.real();
            x[2 * k] = h.imag();
        }
    }
    plan.exec (x.data(), 1.0 / static_cast<double> (fftLength), false);
    result.t60 = decayTimeOf (x.data(), fftLength / 2, rate, false, 0.0);
    return result;
}
} // namespace rvb
