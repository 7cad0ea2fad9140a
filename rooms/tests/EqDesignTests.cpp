/*
 * Checks the equaliser's design maths against independent references: JUCE's own filters for bells
 * and shelves, the closed-form Butterworth curve for cuts, and worked edge frequencies for band
 * cuts. Small helpers build bands and turn complex responses into decibels, so a test goes from
 * band settings to filter sections or a whole-set response and then to a level at one frequency.
 * The later tests cover the tone dials, where a role marks the band a dial owns and setRoleBand
 * creates, edits or frees that band in the slot array.
 */
#include "rooms/EqDesign.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>

namespace rev
{
namespace
{
using namespace eqdetail;

EqBands emptyBands()
{
    EqBands bands;
    defaultEqBands (bands);
    return bands;
}

// Takes the type as an int so that the test tables can hold plain numbers. The band comes back
// used, switched on and without a role, which the counting and full-set tests rely on.
EqBand makeBand (int type, float freq, float gain, float q, int slope = 24)
{
    return usedEqBand (static_cast<EqType> (type), freq, gain, q, slope);
}

// The floor of 1.0e-6 is -120 dB. It keeps a zero response from becoming minus infinity, and
// expected values compared with this result need the same floor.
double magnitudeDb (std::complex<double> h)
{
    return 20.0 * std::log10 (std::max (1.0e-6, std::abs (h)));
}

// Sections run in series, so their complex responses multiply. The frequency is passed on in
// radians per sample: 12000 Hz at 48000 gives pi / 2.
double sectionsDbAt (const std::vector<EqSection>& sections, double hz, double rate)
{
    std::complex<double> h (1.0, 0.0);
    for (const auto& s : sections)
        h *= biquadResponse (s, 2.0 * juce::MathConstants<double>::pi * hz / rate);
    return magnitudeDb (h);
}

TEST (EqDesign, TypeNamesAndButterworthQs)
{
    const char* names[] = { "Bell", "Low shelf", "High shelf", "Low cut", "High cut", "Band cut" };
    for (int t = 0; t < 6; ++t)
        EXPECT_EQ (eqTypeName (t), names[t]);
    // -1 and 6 lie just outside the six valid types, so the lookup has to check both ends of its
    // range.
    EXPECT_EQ (eqTypeName (-1), "");
    EXPECT_EQ (eqTypeName (6), "");

    // Slopes fall into three steps: up to 12 gives one Q, 13 to 24 gives two, and anything above
    // gives four. The values just past a step, 13 and 25, pin down where it changes, and 0 and 100
    // show that odd slopes still get a filter.
    const struct
    {
        int slope;
        std::vector<float> qs;
    } cases[] = { { 0, { 0.7071f } }, { 12, { 0.7071f } }, { 13, { 0.5412f, 1.3066f } }, { 24, { 0.5412f, 1.3066f } }, { 25, { 0.5098f, 0.6013f, 0.9f, 2.5629f } }, { 36, { 0.5098f, 0.6013f, 0.9f, 2.5629f } }, { 100, { 0.5098f, 0.6013f, 0.9f, 2.5629f } } };
    for (const auto& c : cases)
    {
        // Floats are compared exactly here, so the function has to return these four-decimal
        // values; a Q computed at full precision, such as 0.541196, would not equal 0.5412f. Each
        // Q then becomes one second-order section.
        EXPECT_EQ (butterworthQs (c.slope), c.qs) << "slope " << c.slope;
        EXPECT_EQ (static_cast<int> (designBandSections (makeBand (lowCut, 100.0f, 0.0f, 1.0f, c.slope), 48000.0).size()),
                   static_cast<int> (c.qs.size()))
            << "slope " << c.slope;
    }
}

TEST (EqDesign, FrequencyClampKeepsDesignsInsideTheAudibleBand)
{
    // The range is 20 Hz to 0.45 x rate, so the upper limit moves with the rate: 21600 Hz at
    // 48000, 19845 Hz at 44100, and 43200 Hz at 96000, where 40000 Hz passes unchanged.
    const struct
    {
        float hz;
        double rate;
        float expected;
    } cases[] = { { 10.0f, 48000.0, 20.0f }, { -5.0f, 48000.0, 20.0f }, { 20.0f, 48000.0, 20.0f }, { 1000.0f, 48000.0, 1000.0f }, { 30000.0f, 48000.0, 21600.0f }, { 21000.0f, 44100.0, 19845.0f }, { 40000.0f, 96000.0, 40000.0f } };
    for (const auto& c : cases)
        EXPECT_EQ (clampEqFrequency (c.hz, c.rate), c.expected) << c.hz << " Hz at " << c.rate;
}

struct JuceCase
{
    int type;
    float freq, gain, q;
    double rate;
    // What JUCE is asked for after the clamps.
    float designFreq, designGain, designQ;
};

TEST (EqDesign, BellAndShelvesAreJucesDesignsAfterTheClamps)
{
    // The rows with differing halves show the limits: gain is held to 24 dB either way, a bell's Q
    // to 0.1 to 18, and a shelf's Q to 0.3 to 2. In the last row 12000 Hz becomes 9922.5 Hz, which
    // is 0.45 x 22050.
    const JuceCase cases[] = {
        { bell, 1000.0f, 6.0f, 1.0f, 48000.0, 1000.0f, 6.0f, 1.0f },
        { bell, 250.0f, -9.5f, 4.0f, 44100.0, 250.0f, -9.5f, 4.0f },
        { bell, 5.0f, 30.0f, 0.01f, 48000.0, 20.0f, 24.0f, 0.1f },
        { bell, 30000.0f, -40.0f, 50.0f, 48000.0, 21600.0f, -24.0f, 18.0f },
        { lowShelf, 150.0f, 4.0f, 0.6f, 48000.0, 150.0f, 4.0f, 0.6f },
        { lowShelf, 80.0f, -6.0f, 0.1f, 96000.0, 80.0f, -6.0f, 0.3f },
        { highShelf, 8000.0f, 3.0f, 0.4f, 48000.0, 8000.0f, 3.0f, 0.4f },
        { highShelf, 12000.0f, -12.0f, 5.0f, 22050.0, 9922.5f, -12.0f, 2.0f },
    };

    for (const auto& c : cases)
    {
        const auto sections = designBandSections (makeBand (c.type, c.freq, c.gain, c.q), c.rate);
        // Has to stop the test on failure, because the next line reads the first section.
        ASSERT_EQ (sections.size(), 1u);
        const auto& s = sections[0];

        // JUCE's designs take a linear gain factor, not decibels; 6 dB is about 1.995.
        const float factor = juce::Decibels::decibelsToGain (c.designGain);
        using C = juce::dsp::IIR::Coefficients<float>;
        const auto reference = c.type == bell       ? C::makePeakFilter (c.rate, c.designFreq, c.designQ, factor)
                               : c.type == lowShelf ? C::makeLowShelf (c.rate, c.designFreq, c.designQ, factor)
                                                    : C::makeHighShelf (c.rate, c.designFreq, c.designQ, factor);
        const float* r = reference->getRawCoefficients();
        // JUCE stores five coefficients already divided by a0 and leaves a0 out, so the section is
        // brought to the same form and order before comparing.
        const float normalised[5] = { s.b0 / s.a0, s.b1 / s.a0, s.b2 / s.a0, s.a1 / s.a0, s.a2 / s.a0 };
        // The tolerance is absolute for coefficients up to 1 and grows with larger ones, where
        // float rounding is coarser.
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR (normalised[i], r[i], 2.0e-6f * std::max (1.0f, std::abs (r[i])))
                << eqTypeName (c.type) << " " << c.freq << " Hz, coefficient " << i;

        // Only a bell reaches its full gain at its design frequency; a shelf has half its decibels
        // there.
        if (c.type == bell)
        {
            EXPECT_NEAR (sectionsDbAt (sections, c.designFreq, c.rate), c.designGain, 0.01);
        }
    }
}

TEST (EqDesign, CutsAreButterworthWithTheirCornerAtMinusThreeDecibels)
{
    for (const int slope : { 12, 24, 48 })
    {
        const int order = slope == 12 ? 2 : (slope == 24 ? 4 : 8);
        for (const bool low : { true, false })
        {
            const double rate = 48000.0;
            const float fc = low ? 120.0f : 6000.0f;
            // The gain of 9 and the Q of 7 are there to be ignored: the expected curve uses only
            // corner, slope and rate.
            const auto sections = designBandSections (makeBand (low ? lowCut : highCut, fc, 9.0f, 7.0f, slope), rate);
            // The bilinear transform warps frequency by a tangent, so corner and probe are both
            // compared as tan (pi f / rate).
            const double kc = std::tan (juce::MathConstants<double>::pi * fc / rate);

            for (const double hz : { 30.0, 60.0, 120.0, 240.0, 1000.0, 3000.0, 6000.0, 12000.0, 20000.0 })
            {
                // The bilinear Butterworth: |H|^2 = 1 / (1 + (K/Kc)^(2n)) for the low-pass.
                const double ratio = std::tan (juce::MathConstants<double>::pi * hz / rate) / kc;
                // A low cut is a high-pass, so its ratio is inverted. At 60 Hz with a 120 Hz
                // corner and order 2 the ratio is about 0.5, x is 2^4 = 16, and the level is 10
                // log10 (1 / 17), about -12.3 dB.
                const double x = std::pow (low ? 1.0 / ratio : ratio, 2.0 * order);
                const double expected = 10.0 * std::log10 (1.0 / (1.0 + x));
                // The steepest high cut would be near -153 dB at 20000 Hz, so the expected value
                // needs the same -120 dB floor as the measured one.
                EXPECT_NEAR (sectionsDbAt (sections, hz, rate), std::max (expected, -120.0), 0.02)
                    << (low ? "low" : "high") << " cut, slope " << slope << ", " << hz << " Hz";
            }
            EXPECT_NEAR (sectionsDbAt (sections, fc, rate), -3.0103, 0.01);
        }
    }
}

TEST (EqDesign, BandCutEdgesFollowTheCookbookBandwidth)
{
    // The edges are f x (sqrt (1 + 1 / (4 Q^2)) -/+ 1 / (2 Q)). For 1000 Hz and Q 1 that is 1000 x
    // (1.118 -/+ 0.5), or 618 and 1618 Hz: they lie f / Q apart and multiply to f squared.
    const struct
    {
        float freq, q;
        double rate;
        float lo, hi;
    } cases[] = {
        { 1000.0f, 1.0f, 48000.0, 618.034f, 1618.034f },
        { 1000.0f, 1.4142f, 48000.0, 707.107f, 1414.214f },
        { 100.0f, 0.1f, 48000.0, 20.0f, 1009.9f },        // the low edge is held at 20 Hz
        { 30000.0f, 18.0f, 48000.0, 21007.7f, 22058.1f }, // 1.05 x low lifts above 0.45 x rate
        { 15000.0f, 0.5f, 44100.0, 6213.2f, 19845.0f },   // the high edge is held at 0.45 x rate
    };

    for (const auto& c : cases)
    {
        float lo = 0.0f, hi = 0.0f;
        bandCutEdges (makeBand (bandCut, c.freq, -20.0f, c.q), c.rate, lo, hi);
        EXPECT_NEAR (lo, c.lo, c.lo * 2.0e-4f) << c.freq << " Hz Q " << c.q;
        EXPECT_NEAR (hi, c.hi, c.hi * 2.0e-4f) << c.freq << " Hz Q " << c.q;
        // The high edge stays at least 5 percent above the low one, even when that breaks the
        // upper limit. The factor 0.99999 leaves room for float rounding.
        EXPECT_GE (hi, 1.05f * lo * 0.99999f);
    }
}

TEST (EqDesign, AFlatSetRespondsExactlyOne)
{
    auto bands = emptyBands();
    EXPECT_TRUE (isEqFlat (bands));

    // A band counts only when it is both used and on. These two would shape the sound, but each
    // has one of the flags cleared.
    bands[3] = makeBand (bell, 1000.0f, 12.0f, 1.0f);
    bands[3].on = false;
    bands[5] = makeBand (lowCut, 200.0f, 0.0f, 1.0f);
    bands[5].used = false;
    EXPECT_TRUE (isEqFlat (bands));

    // The answer must be exactly one, also at 40000 Hz, which is above half the sample rate.
    for (const double hz : { 10.0, 1000.0, 23000.0, 40000.0 })
        EXPECT_EQ (eqResponseAt (bands, hz, 48000.0, -1), std::complex<double> (1.0, 0.0));
}

TEST (EqDesign, ResponseSkipsBandsThatWouldDoNothing)
{
    // A bell or shelf is skipped below 0.01 dB in either direction. A band cut is skipped unless
    // its gain is -0.05 dB or lower, so a positive gain does nothing. Both limits themselves count
    // as active, and a cut is kept because its gain has no say.
    const struct
    {
        const char* what;
        EqBand band;
        bool skipped;
    } cases[] = {
        { "bell at 0.005 dB", makeBand (bell, 1000.0f, 0.005f, 1.0f), true },
        { "low shelf at -0.009 dB", makeBand (lowShelf, 100.0f, -0.009f, 1.0f), true },
        { "bell at 0.01 dB", makeBand (bell, 1000.0f, 0.01f, 1.0f), false },
        { "band cut at -0.04 dB", makeBand (bandCut, 1000.0f, -0.04f, 1.0f), true },
        { "band cut at +6 dB", makeBand (bandCut, 1000.0f, 6.0f, 1.0f), true },
        { "band cut at -0.05 dB", makeBand (bandCut, 1000.0f, -0.05f, 1.0f), false },
        { "low cut whatever its gain", makeBand (lowCut, 1000.0f, 0.0f, 1.0f), false },
    };

    for (const auto& c : cases)
    {
        auto bands = emptyBands();
        bands[0] = c.band;
        const auto h = eqResponseAt (bands, 1000.0, 48000.0, -1);
        if (c.skipped)
            EXPECT_EQ (h, std::complex<double> (1.0, 0.0)) << c.what;
        else
            EXPECT_NE (h, std::complex<double> (1.0, 0.0)) << c.what;
    }
}

TEST (EqDesign, ResponseClampsGainsAndMultipliesTheBands)
{
    auto bands = emptyBands();
    bands[0] = makeBand (bell, 1000.0f, 30.0f, 2.0f);
    EXPECT_NEAR (magnitudeDb (eqResponseAt (bands, 1000.0, 48000.0, -1)), 24.0, 0.01);

    // Responses multiply, so decibels add at the shared centre: the first bell is held to 24 dB,
    // and 24 - 6 = 18.
    bands[4] = makeBand (bell, 1000.0f, -6.0f, 2.0f);
    EXPECT_NEAR (magnitudeDb (eqResponseAt (bands, 1000.0, 48000.0, -1)), 18.0, 0.01);
    // A last argument of -1 combines all bands, while a slot number gives that band alone; the
    // empty slot 2 answers exactly one.
    EXPECT_NEAR (magnitudeDb (eqResponseAt (bands, 1000.0, 48000.0, 4)), -6.0, 0.01);
    EXPECT_NEAR (magnitudeDb (eqResponseAt (bands, 1000.0, 48000.0, 0)), 24.0, 0.01);
    EXPECT_EQ (eqResponseAt (bands, 1000.0, 48000.0, 2), std::complex<double> (1.0, 0.0));
}

TEST (EqDesign, BandCutAttenuatesItsBandAndPassesTheRest)
{
    auto bands = emptyBands();
    // With a Q of 0.2 the band runs from about 193 to 5193 Hz, which puts 1000 Hz well inside and
    // the three outer probes well outside.
    bands[1] = makeBand (bandCut, 1000.0f, -80.0f, 0.2f);

    // Inside a wide band the middle branch dominates: its gain is held at -60 dB.
    EXPECT_NEAR (magnitudeDb (eqResponseAt (bands, 1000.0, 48000.0, -1)), -60.0, 0.5);
    // Far outside, the crossover sums to an all-pass.
    for (const double hz : { 20.0, 30.0, 20000.0 })
        EXPECT_NEAR (std::abs (eqResponseAt (bands, hz, 48000.0, -1)), 1.0, 1.0e-3) << hz << " Hz";

    bands[1].gain = -12.0f;
    EXPECT_NEAR (magnitudeDb (eqResponseAt (bands, 1000.0, 48000.0, -1)), -12.0, 0.1);
}

TEST (EqDesign, CrossoverFiltersAreSquaredButterworths)
{
    const double rate = 48000.0;
    for (const float edge : { 200.0f, 4000.0f })
    {
        const double omega = 2.0 * juce::MathConstants<double>::pi * edge / rate;
        // The third argument picks the high-pass. A Butterworth filter is at 0.7071 on its edge,
        // and squaring that gives 0.5, or -6.02 dB.
        const auto lp = crossoverResponse (rate, edge, false, omega);
        const auto hp = crossoverResponse (rate, edge, true, omega);
        // Linkwitz-Riley: -6 dB at the edge for both, summing to an all-pass.
        EXPECT_NEAR (magnitudeDb (lp), -6.02, 0.02);
        EXPECT_NEAR (magnitudeDb (hp), -6.02, 0.02);
        for (const double hz : { 50.0, 500.0, 5000.0, 15000.0 })
        {
            const double w = 2.0 * juce::MathConstants<double>::pi * hz / rate;
            // The two outputs are added as complex numbers before taking the magnitude, because
            // their phases decide whether they sum to one.
            EXPECT_NEAR (std::abs (crossoverResponse (rate, edge, false, w) + crossoverResponse (rate, edge, true, w)), 1.0, 2.0e-3)
                << edge << " Hz edge at " << hz << " Hz";
        }
    }
}

TEST (EqDesign, CountsAndFindsBandsBySlotAndRole)
{
    auto bands = emptyBands();
    bands[1] = makeBand (highShelf, 8000.0f, 3.0f, 0.4f);
    bands[1].role = static_cast<EqRole> (roleHigh);
    bands[2] = makeBand (bell, 500.0f, 2.0f, 1.0f);
    bands[4] = makeBand (highShelf, 9000.0f, -5.0f, 0.4f);
    bands[4].role = static_cast<EqRole> (roleHigh);
    bands[6] = makeBand (lowCut, 50.0f, 0.0f, 1.0f);
    bands[6].role = static_cast<EqRole> (roleLowCut);
    // Clearing the flag leaves the role in place, so lookups must test both or they would still
    // find this band.
    bands[6].used = false;

    // Just the bell in slot 2 counts: slots 1 and 4 carry a role and the others are unused.
    EXPECT_EQ (countPlainBands (bands), 1);
    EXPECT_EQ (findRoleBand (bands, roleHigh), 1);
    EXPECT_EQ (findRoleBand (bands, roleLowCut), -1);
    // A shelf role reports its gain, here from slot 1, the lower of the two. A role without a used
    // band reports its neutral value, which for the cuts is a frequency: 20 or 20000 Hz.
    EXPECT_EQ (roleValue (bands, roleHigh), 3.0f);
    EXPECT_EQ (roleValue (bands, roleLowCut), 20.0f);
    EXPECT_EQ (roleValue (bands, roleHighCut), 20000.0f);
    EXPECT_EQ (roleValue (bands, roleLow), 0.0f);

    EXPECT_EQ (static_cast<int> (roleBandType (roleLowCut)), lowCut);
    EXPECT_EQ (static_cast<int> (roleBandType (roleLow)), lowShelf);
    EXPECT_EQ (static_cast<int> (roleBandType (roleHigh)), highShelf);
    EXPECT_EQ (static_cast<int> (roleBandType (roleHighCut)), highCut);
    EXPECT_EQ (static_cast<int> (roleBandType (roleNone)), bell);
    // A number that is no known role falls back to a bell, as roleNone does.
    EXPECT_EQ (static_cast<int> (roleBandType (9)), bell);

    // Neutral is a small zone, not one value: cuts are neutral up to 20.2 Hz or from 19800 Hz,
    // both included, while a shelf gain must stay under 0.05 dB in size.
    EXPECT_TRUE (isNeutralRoleValue (roleLowCut, 20.2f));
    EXPECT_FALSE (isNeutralRoleValue (roleLowCut, 20.3f));
    EXPECT_TRUE (isNeutralRoleValue (roleHighCut, 19800.0f));
    EXPECT_FALSE (isNeutralRoleValue (roleHighCut, 19799.0f));
    EXPECT_TRUE (isNeutralRoleValue (roleLow, -0.049f));
    EXPECT_FALSE (isNeutralRoleValue (roleHigh, 0.05f));
    EXPECT_TRUE (isNeutralRoleValue (roleNone, 0.0f));
}

TEST (EqDesign, ToneDialsOwnTheirBand)
{
    // In order: low shelf frequency and Q, then high shelf frequency and Q. The expected shelf
    // bands below take their settings from here.
    const ShelfDefaults partShelves{ 150.0f, 0.6f, 8000.0f, 0.4f };

    struct Expect
    {
        int slot, type;
        float freq, gain, q;
        int slope;
    };
    // A cut dial sets the frequency, and here 5000 Hz for the low cut and 500 Hz for the high cut
    // both end at 1000 Hz. A shelf dial sets the gain, with 20 dB held to 12.
    const struct
    {
        int role;
        float value;
        Expect band;
    } cases[] = {
        { roleLowCut, 5000.0f, { 0, lowCut, 1000.0f, 0.0f, 0.7071f, 12 } },
        { roleLowCut, 80.0f, { 0, lowCut, 80.0f, 0.0f, 0.7071f, 12 } },
        { roleHighCut, 500.0f, { 0, highCut, 1000.0f, 0.0f, 0.7071f, 12 } },
        { roleLow, 20.0f, { 0, lowShelf, 150.0f, 12.0f, 0.6f, 12 } },
        { roleHigh, -3.0f, { 0, highShelf, 8000.0f, -3.0f, 0.4f, 12 } },
    };

    for (const auto& c : cases)
    {
        // Each case starts from an empty set, so the new band lands in slot 0.
        auto bands = emptyBands();
        ASSERT_TRUE (setRoleBand (bands, c.role, c.value, partShelves)) << "role " << c.role;
        const auto& b = bands[static_cast<size_t> (c.band.slot)];
        EXPECT_TRUE (b.used);
        EXPECT_TRUE (b.on);
        EXPECT_EQ (static_cast<int> (b.role), c.role);
        EXPECT_EQ (static_cast<int> (b.type), c.band.type);
        EXPECT_EQ (b.freq, c.band.freq) << "role " << c.role;
        EXPECT_EQ (b.gain, c.band.gain) << "role " << c.role;
        EXPECT_EQ (b.q, c.band.q);
        EXPECT_EQ (b.slope, c.band.slope);
    }
}

TEST (EqDesign, ToneDialEditsKeepAdvancedSettingsAndFreeTheBandWhenNeutral)
{
    const ShelfDefaults roomShelves{ 300.0f, 0.5f, 4000.0f, 0.5f };
    auto bands = emptyBands();
    // A plain bell takes slot 0, so the dial's band has to go to slot 1, the first free one.
    bands[0] = makeBand (bell, 500.0f, 2.0f, 1.0f);

    ASSERT_TRUE (setRoleBand (bands, roleLow, 4.0f, roomShelves));
    EXPECT_EQ (findRoleBand (bands, roleLow), 1);
    EXPECT_EQ (bands[1].freq, 300.0f);

    // A user's edits of the role band survive a dial move, and a switched-off band comes back on.
    bands[1].freq = 220.0f;
    bands[1].q = 0.9f;
    bands[1].on = false;
    // The dial still reads 4 dB from a switched-off band, because the lookup asks whether a band
    // is used, not whether it is on.
    EXPECT_EQ (roleValue (bands, roleLow), 4.0f);
    ASSERT_TRUE (setRoleBand (bands, roleLow, -2.0f, roomShelves));
    EXPECT_TRUE (bands[1].on);
    EXPECT_EQ (bands[1].freq, 220.0f);
    EXPECT_EQ (bands[1].q, 0.9f);
    EXPECT_EQ (bands[1].gain, -2.0f);

    // Two bands of one role: only the lower slot is edited.
    bands[5] = bands[1];
    bands[5].gain = 7.0f;
    ASSERT_TRUE (setRoleBand (bands, roleLow, 1.0f, roomShelves));
    EXPECT_EQ (bands[1].gain, 1.0f);
    EXPECT_EQ (bands[5].gain, 7.0f);

    // Neutral frees the slot back to the empty band.
    ASSERT_TRUE (setRoleBand (bands, roleLow, 0.0f, roomShelves));
    EXPECT_FALSE (bands[1].used);
    EXPECT_EQ (bands[1].freq, 1000.0f);
    EXPECT_EQ (static_cast<int> (bands[1].role), roleNone);
    // With slot 1 freed, the search goes on to the duplicate in slot 5, so the dial now belongs to
    // that band.
    EXPECT_EQ (findRoleBand (bands, roleLow), 5);
}

TEST (EqDesign, ToneDialEditsThatCannotApplyChangeNothing)
{
    const ShelfDefaults shelves;
    auto bands = emptyBands();
    const auto before = bands;

    // A neutral value with no band to free succeeds without creating one; a request for roleNone
    // is refused.
    EXPECT_TRUE (setRoleBand (bands, roleHighCut, 20000.0f, shelves));
    EXPECT_FALSE (setRoleBand (bands, roleNone, 5.0f, shelves));
    EXPECT_FALSE (isEqFlat (before) != isEqFlat (bands));
    for (size_t i = 0; i < bands.size(); ++i)
        EXPECT_FALSE (bands[i].used);

    // Fills every slot with plain bands, so a dial that needs a new one finds no room.
    for (auto& b : bands)
        b = makeBand (bell, 700.0f, 1.0f, 1.0f);
    const auto full = bands;
    // Failure must not take over a plain band: the loop checks that each slot keeps its type and
    // still has no role.
    EXPECT_FALSE (setRoleBand (bands, roleLowCut, 200.0f, shelves));
    for (size_t i = 0; i < bands.size(); ++i)
    {
        EXPECT_EQ (static_cast<int> (bands[i].type), static_cast<int> (full[i].type));
        EXPECT_EQ (static_cast<int> (bands[i].role), roleNone);
    }
}
} // namespace
} // namespace rev
