#pragma once

#include "core/words/EqBand.h"

#include <juce_core/juce_core.h>

#include <array>
#include <complex>
#include <vector>

namespace rev
{
/** One filter section, H(z) = (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2). Bell and shelf
    sections are not normalised (a0 != 1); whoever runs a section divides by a0. */
struct EqSection
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a0 = 1.0f, a1 = 0.0f, a2 = 0.0f;
};

/** Where a tone dial puts a new shelf: {low-shelf Hz, low-shelf Q, high-shelf Hz, high-shelf Q}. */
struct ShelfDefaults
{
    float lowShelfHz = 150.0f, lowShelfQ = 0.6f, highShelfHz = 8000.0f, highShelfQ = 0.4f;
};

// The EQ model: what a band means, its filter design, the response of a band set and the tone
// dials' band roles. Pure functions of their arguments, callable from any thread.

juce::String eqTypeName (int type);

/** Below 20 Hz gives 20 Hz, otherwise at most 0.45 x the rate. */
float clampEqFrequency (float frequencyHz, double sampleRate);

/** The section Qs of a Butterworth cut of the slope: 1, 2 or 4 sections (12, 24, 48 dB/oct). */
std::vector<float> butterworthQs (int slope);

/** The band's cascade: one section for Bell and shelves, 1, 2 or 4 for the cuts, none for Band
    cut (see crossoverResponse) or an unknown type. Allocates. */
std::vector<EqSection> designBandSections (const EqBand& band, double sampleRate);

/** The band cut's crossover edges: the cookbook bandwidth of its Q around its frequency. */
void bandCutEdges (const EqBand& band, double sampleRate, float& lowEdgeHz, float& highEdgeHz);

std::complex<double> biquadResponse (const EqSection& section, double omega);

/** One 8th-order Linkwitz-Riley crossover filter (a squared 4th-order Butterworth) at the edge. */
std::complex<double> crossoverResponse (double sampleRate, float edgeHz, bool highPass, double omega);

/** The filters of a band set designed at one rate, for evaluating its response at many
    frequencies without designing again: one stage per band that shapes the response (a band cut
    as its two crossover edges and its depth). A plain value; neither designing nor evaluating
    allocates. */
struct EqResponseDesign
{
    struct Stage
    {
        bool isBandCut = false;
        int sectionCount = 0;
        /** A band cut's: low-pass and high-pass at its low edge, then at its high edge (two each). */
        std::array<EqSection, 8> sections{};
        double depth = 1.0;
    };

    double sampleRate = 48000.0;
    int stageCount = 0;
    std::array<Stage, kEqBandCount> stages{};
};

/** The design of the used and on bands; onlyBand -1 for all bands, 0..7 for one. */
EqResponseDesign designEqResponse (const EqBands& bands, double sampleRate, int onlyBand);

/** The complex response of a designed band set at a frequency. */
std::complex<double> eqResponseAt (const EqResponseDesign& design, double frequencyHz);

/** The complex response of the band set at a frequency; onlyBand -1 for all bands, 0..7 for one.
    The same as evaluating designEqResponse, which callers evaluating many frequencies use. */
std::complex<double> eqResponseAt (const EqBands& bands, double frequencyHz, double sampleRate, int onlyBand);

bool isEqFlat (const EqBands& bands);
int countPlainBands (const EqBands& bands);
EqType roleBandType (int role);
int findRoleBand (const EqBands& bands, int role);
float roleValue (const EqBands& bands, int role);
float defaultRoleValue (int role);
bool isNeutralRoleValue (int role, float value);

/** A tone dial's edit: frees the role's band for a neutral value, else finds or makes it, switches
    it on and stores the value. False when the role is none or all eight slots are taken. */
bool setRoleBand (EqBands& bands, int role, float value, const ShelfDefaults& shelfDefaults);

namespace eqdetail
{
// The band types and roles as the integers that the role and type operations take.
constexpr int bell = static_cast<int> (EqType::bell), lowShelf = static_cast<int> (EqType::lowShelf), highShelf = static_cast<int> (EqType::highShelf),
              lowCut = static_cast<int> (EqType::lowCut), highCut = static_cast<int> (EqType::highCut), bandCut = static_cast<int> (EqType::bandCut);
constexpr int roleNone = static_cast<int> (EqRole::none), roleLowCut = static_cast<int> (EqRole::lowCut), roleLow = static_cast<int> (EqRole::low),
              roleHigh = static_cast<int> (EqRole::high), roleHighCut = static_cast<int> (EqRole::highCut);

/** The number of sections a cut of the slope uses. */
constexpr int cutSectionCount (int slope) noexcept
{
    return slope <= 12 ? 1 : (slope <= 24 ? 2 : 4);
}
} // namespace eqdetail
} // namespace rev
