#include "rooms/EqDesign.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace rev
{
using namespace eqdetail;

namespace
{
EqSection fromArray (const std::array<float, 6>& c)
{
    return { c[0], c[1], c[2], c[3], c[4], c[5] };
}

EqSection butterworthSection (float k, float q, bool highPass)
{
    if (highPass)
    {
        const float n = 1.0f / (1.0f + k / q + k * k);
        return { n, -2.0f * n, n, 1.0f, 2.0f * n * (k * k - 1.0f), n * (1.0f - k / q + k * k) };
    }

    const float v = 1.0f / k;
    const float n = 1.0f / (1.0f + v / q + v * v);
    return { n, 2.0f * n, n, 1.0f, 2.0f * n * (1.0f - v * v), n * (1.0f - v / q + v * v) };
}

std::complex<double> bandCutResponse (const EqBand& band, double sampleRate, double omega)
{
    float lo = 0.0f, hi = 0.0f;
    bandCutEdges (band, sampleRate, lo, hi);
    const double g = std::pow (10.0, std::clamp (static_cast<double> (band.gain), -60.0, 0.0) / 20.0);
    const auto l1 = crossoverResponse (sampleRate, lo, false, omega);
    const auto h1 = crossoverResponse (sampleRate, lo, true, omega);
    const auto l2 = crossoverResponse (sampleRate, hi, false, omega);
    const auto h2 = crossoverResponse (sampleRate, hi, true, omega);
    return l1 * (l2 + h2) + g * h1 * l2 + h1 * h2;
}
} // namespace

juce::String eqTypeName (int type)
{
    switch (type)
    {
        case bell:
            return "Bell";
        case lowShelf:
            return "Low shelf";
        case highShelf:
            return "High shelf";
        case lowCut:
            return "Low cut";
        case highCut:
            return "High cut";
        case bandCut:
            return "Band cut";
        default:
            return {};
    }
}

float clampEqFrequency (float frequencyHz, double sampleRate)
{
    if (frequencyHz < 20.0f)
        return 20.0f;
    return std::min (frequencyHz, 0.45f * static_cast<float> (sampleRate));
}

std::vector<float> butterworthQs (int slope)
{
    if (slope <= 12)
        return { 0.7071f };
    if (slope <= 24)
        return { 0.5412f, 1.3066f };
    return { 0.5098f, 0.6013f, 0.9f, 2.5629f };
}

std::vector<EqSection> designBandSections (const EqBand& band, double sampleRate)
{
    using Design = juce::dsp::IIR::ArrayCoefficients<float>;

    const int type = static_cast<int> (band.type);
    const float fc = clampEqFrequency (band.freq, sampleRate);
    const float q1 = std::clamp (band.q, 0.1f, 18.0f);
    const float gainFactor = std::pow (10.0f, std::clamp (band.gain, -24.0f, 24.0f) / 20.0f);

    switch (type)
    {
        case bell:
            return { fromArray (Design::makePeakFilter (sampleRate, fc, q1, gainFactor)) };
        case lowShelf:
            return { fromArray (Design::makeLowShelf (sampleRate, fc, std::clamp (q1, 0.3f, 2.0f), gainFactor)) };
        case highShelf:
            return { fromArray (Design::makeHighShelf (sampleRate, fc, std::clamp (q1, 0.3f, 2.0f), gainFactor)) };
        case lowCut:
        case highCut:
        {
            const float k = std::tan (juce::MathConstants<float>::pi * fc / static_cast<float> (sampleRate));
            std::vector<EqSection> sections;
            for (const float q : butterworthQs (band.slope))
                sections.push_back (butterworthSection (k, q, type == lowCut));
            return sections;
        }
        default:
            return {};
    }
}

void bandCutEdges (const EqBand& band, double sampleRate, float& lowEdgeHz, float& highEdgeHz)
{
    const double q = std::clamp (static_cast<double> (band.q), 0.1, 18.0);
    const double octaves = 2.0 / std::log (2.0) * std::asinh (1.0 / (2.0 * q));
    const double h = std::pow (2.0, octaves / 2.0);
    const double fc = clampEqFrequency (band.freq, sampleRate);

    const double lo = std::max (fc / h, 20.0);
    double hi = std::min (fc * h, 0.45 * sampleRate);
    if (hi < 1.05 * lo)
        hi = 1.05 * lo;

    lowEdgeHz = static_cast<float> (lo);
    highEdgeHz = static_cast<float> (hi);
}

std::complex<double> biquadResponse (const EqSection& s, double omega)
{
    const std::complex<double> z1 (std::cos (-omega), std::sin (-omega));
    const auto z2 = z1 * z1;
    const auto num = static_cast<double> (s.b0) + static_cast<double> (s.b1) * z1 + static_cast<double> (s.b2) * z2;
    const auto den = static_cast<double> (s.a0) + static_cast<double> (s.a1) * z1 + static_cast<double> (s.a2) * z2;
    return num / den;
}

std::complex<double> crossoverResponse (double sampleRate, float edgeHz, bool highPass, double omega)
{
    const float k = std::tan (juce::MathConstants<float>::pi * edgeHz / static_cast<float> (sampleRate));
    const auto h = biquadResponse (butterworthSection (k, 0.5412f, highPass), omega)
                   * biquadResponse (butterworthSection (k, 1.3066f, highPass), omega);
    return h * h;
}

std::complex<double> eqResponseAt (const EqBands& bands, double frequencyHz, double sampleRate, int onlyBand)
{
    const double omega = 2.0 * juce::MathConstants<double>::pi * frequencyHz / sampleRate;
    std::complex<double> h (1.0, 0.0);

    for (int slot = 0; slot < static_cast<int> (bands.size()); ++slot)
    {
        const auto& band = bands[static_cast<size_t> (slot)];
        if (!band.used || !band.on || (onlyBand >= 0 && onlyBand != slot))
            continue;

        const int type = static_cast<int> (band.type);

        if (type == bandCut)
        {
            if (band.gain > -0.05f)
                continue;
            h *= bandCutResponse (band, sampleRate, omega);
            continue;
        }

        if ((type == bell || type == lowShelf || type == highShelf) && std::abs (band.gain) < 0.01f)
            continue;

        for (const auto& section : designBandSections (band, sampleRate))
            h *= biquadResponse (section, omega);
    }

    return h;
}

bool isEqFlat (const EqBands& bands)
{
    return std::none_of (bands.begin(), bands.end(), [] (const EqBand& b)
                         { return b.used && b.on; });
}

int countPlainBands (const EqBands& bands)
{
    return static_cast<int> (std::count_if (bands.begin(), bands.end(),
                                            [] (const EqBand& b)
                                            { return b.used && static_cast<int> (b.role) == roleNone; }));
}

EqType roleBandType (int role)
{
    switch (role)
    {
        case roleLowCut:
            return static_cast<EqType> (lowCut);
        case roleLow:
            return static_cast<EqType> (lowShelf);
        case roleHigh:
            return static_cast<EqType> (highShelf);
        case roleHighCut:
            return static_cast<EqType> (highCut);
        default:
            return static_cast<EqType> (bell);
    }
}

int findRoleBand (const EqBands& bands, int role)
{
    for (int slot = 0; slot < static_cast<int> (bands.size()); ++slot)
        if (bands[static_cast<size_t> (slot)].used && static_cast<int> (bands[static_cast<size_t> (slot)].role) == role)
            return slot;
    return -1;
}

float defaultRoleValue (int role)
{
    if (role == roleLowCut)
        return 20.0f;
    if (role == roleHighCut)
        return 20000.0f;
    return 0.0f;
}

float roleValue (const EqBands& bands, int role)
{
    const int slot = findRoleBand (bands, role);
    if (slot < 0)
        return defaultRoleValue (role);

    const auto& band = bands[static_cast<size_t> (slot)];
    return role == roleLowCut || role == roleHighCut ? band.freq : band.gain;
}

bool isNeutralRoleValue (int role, float value)
{
    if (role == roleLowCut)
        return value <= 20.2f;
    if (role == roleHighCut)
        return value >= 19800.0f;
    return std::abs (value) < 0.05f;
}

bool setRoleBand (EqBands& bands, int role, float value, const ShelfDefaults& shelfDefaults)
{
    if (role < roleLowCut || role > roleHighCut)
        return false;

    int slot = findRoleBand (bands, role);

    if (isNeutralRoleValue (role, value))
    {
        if (slot >= 0)
            bands[static_cast<size_t> (slot)] = EqBand{};
        return true;
    }

    if (slot < 0)
    {
        const auto free = std::find_if (bands.begin(), bands.end(), [] (const EqBand& b)
                                        { return !b.used; });
        if (free == bands.end())
            return false;

        slot = static_cast<int> (std::distance (bands.begin(), free));
        auto& band = bands[static_cast<size_t> (slot)];
        band = EqBand{};
        band.used = true;
        band.role = static_cast<EqRole> (role);
        band.type = roleBandType (role);
        band.slope = 12;
        band.gain = 0.0f;

        if (role == roleLowCut || role == roleHighCut)
        {
            band.freq = value;
            band.q = 0.7071f;
        }
        else if (role == roleLow)
        {
            band.freq = shelfDefaults.lowShelfHz;
            band.q = shelfDefaults.lowShelfQ;
        }
        else
        {
            band.freq = shelfDefaults.highShelfHz;
            band.q = shelfDefaults.highShelfQ;
        }
    }

    auto& band = bands[static_cast<size_t> (slot)];
    band.on = true;

    if (role == roleLowCut)
        band.freq = std::clamp (value, 20.0f, 1000.0f);
    else if (role == roleHighCut)
        band.freq = std::clamp (value, 1000.0f, 20000.0f);
    else
        band.gain = std::clamp (value, -12.0f, 12.0f);

    return true;
}
} // namespace rev
