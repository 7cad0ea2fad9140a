/*
 * Turns EQ bands into second-order filter sections and evaluates their combined frequency
 * response. designEqResponse turns the used, switched-on bands into stages held by value, and
 * eqResponseAt multiplies those stages at one frequency, so a curve needs one design pass and then
 * one evaluation per point. Bells and shelves come from JUCE's designs, while cuts and crossover
 * edges share butterworthSection. A band cut is no plain cascade: it splits the signal at two
 * edges and scales the middle part. The second half edits the band set for the tone dials, finding
 * a band by its role and not by a fixed slot.
 */
#include "rooms/EqDesign.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace rev
{
using namespace eqdetail;

namespace
{
// JUCE returns b0, b1, b2, a0, a1, a2, the same order as the fields of EqSection. The values are
// copied undivided, so a0 generally differs from 1 here.
EqSection fromArray (const std::array<float, 6>& c)
{
    return { c[0], c[1], c[2], c[3], c[4], c[5] };
}

// Bilinear-transform section with a0 = 1, where k = tan(pi * f / rate) prewarps the corner so that
// it lands exactly on f. At a quarter of the rate k = 1, and with q = 0.7071 the low-pass has n =
// 0.2929, a1 = 0 and a2 = 0.1716. Its gain at DC is then 4n / (1 + a1 + a2) = 1.
EqSection butterworthSection (float k, float q, bool highPass)
{
    if (highPass)
    {
        const float n = 1.0f / (1.0f + k / q + k * k);
        return { n, -2.0f * n, n, 1.0f, 2.0f * n * (k * k - 1.0f), n * (1.0f - k / q + k * k) };
    }

    // The low-pass is written in 1/k, which mirrors the high-pass formula, so k must be above
    // zero. The 20 Hz floor on frequencies ensures that.
    const float v = 1.0f / k;
    const float n = 1.0f / (1.0f + v / q + v * v);
    return { n, 2.0f * n, n, 1.0f, 2.0f * n * (1.0f - v * v), n * (1.0f - v / q + v * v) };
}

// The Butterworth section Qs of a cut of 12, 24 and 48 dB/oct.
constexpr float cutQs[3][4] = { { 0.7071f }, { 0.5412f, 1.3066f }, { 0.5098f, 0.6013f, 0.9f, 2.5629f } };

/** The two sections of one 4th-order Butterworth half of a crossover at the edge. */
void designCrossover (double sampleRate, float edgeHz, bool highPass, EqSection* out)
{
    // At the corner a section's gain equals its Q, so this pair gives 0.5412 * 1.3066 = 0.7071, or
    // -3 dB. crossoverAt squares that to 0.5, which lets the low and high halves meet at -6 dB.
    const float k = std::tan (juce::MathConstants<float>::pi * edgeHz / static_cast<float> (sampleRate));
    out[0] = butterworthSection (k, 0.5412f, highPass);
    out[1] = butterworthSection (k, 1.3066f, highPass);
}

/** A section's response at z^-1 = z1 (z2 = z1 squared). */
std::complex<double> sectionAt (const EqSection& s, std::complex<double> z1, std::complex<double> z2)
{
    // Evaluated in double although the coefficients are float, because numerator and denominator
    // become small differences of large terms at low frequencies. Dividing by the full denominator
    // also accounts for an a0 other than 1.
    const auto num = static_cast<double> (s.b0) + static_cast<double> (s.b1) * z1 + static_cast<double> (s.b2) * z2;
    const auto den = static_cast<double> (s.a0) + static_cast<double> (s.a1) * z1 + static_cast<double> (s.a2) * z2;
    return num / den;
}

/** A crossover half from its two sections: the square of the 4th-order Butterworth. */
std::complex<double> crossoverAt (const EqSection* sections, std::complex<double> z1, std::complex<double> z2)
{
    const auto h = sectionAt (sections[0], z1, z2) * sectionAt (sections[1], z1, z2);
    return h * h;
}

/** The band's sections into out (room for 4); their count. None for Band cut or an unknown type. */
int designSections (const EqBand& band, double sampleRate, EqSection* out)
{
    using Design = juce::dsp::IIR::ArrayCoefficients<float>;

    const int type = static_cast<int> (band.type);
    // The limits are applied here and not to the stored band, so an out-of-range setting stays in
    // the band while the filter stays realisable. At 44100 Hz a 20000 Hz cut is designed at 19845
    // Hz.
    const float fc = clampEqFrequency (band.freq, sampleRate);
    const float q1 = std::clamp (band.q, 0.1f, 18.0f);
    // JUCE expects a linear amplitude factor, not decibels: +6 dB becomes about 1.995, and the 24
    // dB limit about 15.85.
    const float gainFactor = std::pow (10.0f, std::clamp (band.gain, -24.0f, 24.0f) / 20.0f);

    switch (type)
    {
        case bell:
            out[0] = fromArray (Design::makePeakFilter (sampleRate, fc, q1, gainFactor));
            return 1;
        case lowShelf:
            // Shelves get a narrower Q range than bells, since a high Q makes a shelf overshoot
            // around its corner.
            out[0] = fromArray (Design::makeLowShelf (sampleRate, fc, std::clamp (q1, 0.3f, 2.0f), gainFactor));
            return 1;
        case highShelf:
            out[0] = fromArray (Design::makeHighShelf (sampleRate, fc, std::clamp (q1, 0.3f, 2.0f), gainFactor));
            return 1;
        case lowCut:
        case highCut:
        {
            const float k = std::tan (juce::MathConstants<float>::pi * fc / static_cast<float> (sampleRate));
            const int count = cutSectionCount (band.slope);
            // Rows are padded with zeros up to four entries, and a zero Q would divide by zero in
            // butterworthSection. The row and the loop limit must therefore come from the same
            // count.
            const auto& qs = cutQs[count == 1 ? 0 : (count == 2 ? 1 : 2)];
            for (int i = 0; i < count; ++i)
                out[i] = butterworthSection (k, qs[i], type == lowCut);
            return count;
        }
        default:
            return 0;
    }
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
    // Staying below half the rate matters because tan(pi * f / rate) grows without bound there. At
    // 0.45 it is still about 6.3.
    return std::min (frequencyHz, 0.45f * static_cast<float> (sampleRate));
}

// Reads the same table and row choice as designSections, so both agree on a slope: 24 gives {
// 0.5412, 1.3066 }, and values between 12 and 24 do too.
std::vector<float> butterworthQs (int slope)
{
    const int count = cutSectionCount (slope);
    const auto& qs = cutQs[count == 1 ? 0 : (count == 2 ? 1 : 2)];
    return { qs, qs + count };
}

std::vector<EqSection> designBandSections (const EqBand& band, double sampleRate)
{
    std::array<EqSection, 4> sections;
    const int count = designSections (band, sampleRate, sections.data());
    return { sections.begin(), sections.begin() + count };
}

void bandCutEdges (const EqBand& band, double sampleRate, float& lowEdgeHz, float& highEdgeHz)
{
    const double q = std::clamp (static_cast<double> (band.q), 0.1, 18.0);
    // Inverts the bandwidth formula, so before limiting the edges lie fc / q apart with fc as
    // their geometric mean. For q = 1 and fc = 1000 Hz, h is 1.618 and the edges are 618 and 1618
    // Hz.
    const double octaves = 2.0 / std::log (2.0) * std::asinh (1.0 / (2.0 * q));
    const double h = std::pow (2.0, octaves / 2.0);
    const double fc = clampEqFrequency (band.freq, sampleRate);

    const double lo = std::max (fc / h, 20.0);
    double hi = std::min (fc * h, 0.45 * sampleRate);
    // Even q = 18 spaces the edges by a factor of about 1.057, so this applies when a limit above
    // has moved one of them. At fc = 20 Hz and q = 18, lo rises to 20 and hi goes from 20.56 to 21
    // Hz. Near the top, hi may pass 0.45 of the rate, but it stays below half of it.
    if (hi < 1.05 * lo)
        hi = 1.05 * lo;

    lowEdgeHz = static_cast<float> (lo);
    highEdgeHz = static_cast<float> (hi);
}

std::complex<double> biquadResponse (const EqSection& s, double omega)
{
    const std::complex<double> z1 (std::cos (-omega), std::sin (-omega));
    return sectionAt (s, z1, z1 * z1);
}

std::complex<double> crossoverResponse (double sampleRate, float edgeHz, bool highPass, double omega)
{
    EqSection sections[2];
    designCrossover (sampleRate, edgeHz, highPass, sections);
    const std::complex<double> z1 (std::cos (-omega), std::sin (-omega));
    return crossoverAt (sections, z1, z1 * z1);
}

EqResponseDesign designEqResponse (const EqBands& bands, double sampleRate, int onlyBand)
{
    EqResponseDesign design;
    design.sampleRate = sampleRate;

    for (int slot = 0; slot < static_cast<int> (bands.size()); ++slot)
    {
        const auto& band = bands[static_cast<size_t> (slot)];
        if (!band.used || !band.on || (onlyBand >= 0 && onlyBand != slot))
            continue;

        const int type = static_cast<int> (band.type);
        // Refers to the next free stage before it is known whether the band needs one. The stage
        // joins the design when stageCount advances, so a skipped band leaves no gap and its place
        // is reused.
        auto& stage = design.stages[static_cast<size_t> (design.stageCount)];

        if (type == bandCut)
        {
            // A band cut can't boost: zero and positive gains count as no effect. Skipping the
            // stage also leaves out the phase shift that its crossovers would add even at depth 1.
            if (band.gain > -0.05f)
                continue;
            float lo = 0.0f, hi = 0.0f;
            bandCutEdges (band, sampleRate, lo, hi);
            stage.isBandCut = true;
            // Linear gain of the middle part: -6 dB gives about 0.501, and the -60 dB floor gives
            // 0.001.
            stage.depth = std::pow (10.0, std::clamp (static_cast<double> (band.gain), -60.0, 0.0) / 20.0);
            // The order is fixed by eqResponseAt, which reads pairs at offsets 0, 2, 4 and 6 as
            // low edge low-pass and high-pass, then high edge low-pass and high-pass.
            designCrossover (sampleRate, lo, false, &stage.sections[0]);
            designCrossover (sampleRate, lo, true, &stage.sections[2]);
            designCrossover (sampleRate, hi, false, &stage.sections[4]);
            designCrossover (sampleRate, hi, true, &stage.sections[6]);
            stage.sectionCount = 8;
            ++design.stageCount;
            continue;
        }

        // A bell or shelf near 0 dB has a response of practically 1. Cuts aren't tested because
        // they ignore gain.
        if ((type == bell || type == lowShelf || type == highShelf) && std::abs (band.gain) < 0.01f)
            continue;

        stage.sectionCount = designSections (band, sampleRate, stage.sections.data());
        if (stage.sectionCount > 0)
            ++design.stageCount;
    }

    return design;
}

std::complex<double> eqResponseAt (const EqResponseDesign& design, double frequencyHz)
{
    const double omega = 2.0 * juce::MathConstants<double>::pi * frequencyHz / design.sampleRate;
    const std::complex<double> z1 (std::cos (-omega), std::sin (-omega));
    const auto z2 = z1 * z1;
    // Starting from 1 makes a design without stages return a flat response.
    std::complex<double> h (1.0, 0.0);

    for (int i = 0; i < design.stageCount; ++i)
    {
        const auto& stage = design.stages[static_cast<size_t> (i)];
        const auto* s = stage.sections.data();
        if (stage.isBandCut)
        {
            const auto l1 = crossoverAt (s, z1, z2), h1 = crossoverAt (s + 2, z1, z2);
            const auto l2 = crossoverAt (s + 4, z1, z2), h2 = crossoverAt (s + 6, z1, z2);
            // The part below the low edge also passes through l2 + h2, an allpass, to match the
            // phase the other parts pick up at the high edge. With depth 1 the sum factors into
            // (l1 + h1) * (l2 + h2), whose magnitude is 1. Well between widely spaced edges h1 and
            // l2 approach magnitude 1 and the other products fade, leaving about depth.
            h *= l1 * (l2 + h2) + stage.depth * h1 * l2 + h1 * h2;
            continue;
        }
        for (int k = 0; k < stage.sectionCount; ++k)
            h *= sectionAt (s[k], z1, z2);
    }

    return h;
}

std::complex<double> eqResponseAt (const EqBands& bands, double frequencyHz, double sampleRate, int onlyBand)
{
    return eqResponseAt (designEqResponse (bands, sampleRate, onlyBand), frequencyHz);
}

// Looks at the switches and not at the gains, so a bell that is on at 0 dB makes this false even
// though designEqResponse gives it no stage.
bool isEqFlat (const EqBands& bands)
{
    return std::none_of (bands.begin(), bands.end(), [] (const EqBand& b)
                         { return b.used && b.on; });
}

// Counts bands outside the tone dials, including those switched off.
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

// The lowest matching slot wins if several bands share a role. Bands that are switched off are
// found as well.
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
    // Cut dials work in Hz and shelf dials in dB, so the role decides which field holds the value.
    return role == roleLowCut || role == roleHighCut ? band.freq : band.gain;
}

// The margins let a dial resting close to its end count as off: 20.2 Hz and below, 19800 Hz and
// above, or less than 0.05 dB either way.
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
    // Relies on the tone roles being numbered without gaps from low cut to high cut. Those between
    // the two cuts are treated as gain dials.
    if (role < roleLowCut || role > roleHighCut)
        return false;

    int slot = findRoleBand (bands, role);

    // Tested before looking for a free slot, so returning a dial to neutral succeeds even when the
    // slots are full or the role has no band.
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
        // Nothing has been written at this point, so a failed edit leaves the band set as it was.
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

    // New and existing bands meet here. An existing one keeps its type, slope, Q and, for shelves,
    // its frequency, so changes made to it elsewhere survive a turn of the dial.
    auto& band = bands[static_cast<size_t> (slot)];
    band.on = true;

    // The limits apply to a new band too, replacing the raw frequency stored above: a low cut
    // asked for at 5000 Hz ends at 1000 Hz.
    if (role == roleLowCut)
        band.freq = std::clamp (value, 20.0f, 1000.0f);
    else if (role == roleHighCut)
        band.freq = std::clamp (value, 1000.0f, 20000.0f);
    else
        band.gain = std::clamp (value, -12.0f, 12.0f);

    return true;
}
} // namespace rev
