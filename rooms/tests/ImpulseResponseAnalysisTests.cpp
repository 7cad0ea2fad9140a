/*
 * Checks the measures that analyseImpulseResponse takes from an impulse response: length, decay,
 * pre-delay, brightness, spread, envelope and swell. The inputs are synthetic noise rooms, or
 * buffers with one or two samples set, whose right answers can be worked out by hand. Edge cases
 * cover silence, very short bursts, decays that stop early and the largest finite samples.
 */
#include "rooms/library/ImpulseResponseAnalysis.h"
#include "rooms/library/IrFingerprint.h"
#include "rooms/tests/RoomTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace rev
{
namespace
{
using testing::decayingNoiseRoom;

constexpr double rate = 48000.0;

// A new juce::AudioBuffer has undefined contents, so it must be cleared before single samples are
// placed in it.
juce::AudioBuffer<float> silence (int channels, int frames)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    buffer.clear();
    return buffer;
}

TEST (AnalyseImpulseResponse, MeasuresLengthDecayPreDelayAndSpreadOfADecayingNoiseRoom)
{
    const auto room = decayingNoiseRoom (rate, 2.0, 1.2, 61, 2400);
    const auto e = analyseImpulseResponse (room, rate);
    // The pre-delay of 2400 samples counts towards the length and is 50 ms at 48 kHz.
    EXPECT_FLOAT_EQ (e->length, 2.0f);
    EXPECT_NEAR (e->rt60, 1.2f, 0.05f);
    EXPECT_NEAR (e->predelayMs, 50.0f, 0.2f);
    EXPECT_GT (e->spread, 0.9f) << "independent channels";
    // White noise has its centroid near a quarter of the rate.
    EXPECT_NEAR (e->brightness, rate / 4.0, 1000.0);
    EXPECT_TRUE (e->isEnvelopeValid);
    EXPECT_FLOAT_EQ (*std::max_element (e->envelope.begin(), e->envelope.end()), 0.0f);
    EXPECT_FALSE (e->swells);
    EXPECT_EQ (e->features.size(), 90u);
    // Analysis alone does not know where a response belongs, so the entry comes back without a
    // pack, id, name or search text.
    EXPECT_EQ (e->packIndex, -1);
    EXPECT_TRUE (e->id.isEmpty() && e->name.isEmpty() && e->searchText.isEmpty());
}

TEST (AnalyseImpulseResponse, AFirstStrongSampleAtHalfASecondIsAPreDelayOf500Ms)
{
    auto ir = silence (2, 48000);
    ir.setSample (0, 24000, 1.0f);
    ir.setSample (1, 24000, 1.0f);
    // At 2 % of the peak this sample doesn't count as the onset. If it did, the pre-delay would be
    // about 2.1 ms.
    ir.setSample (0, 100, 0.02f); // below 5 % of the peak
    EXPECT_FLOAT_EQ (analyseImpulseResponse (ir, rate)->predelayMs, 500.0f);
}

TEST (AnalyseImpulseResponse, AMonoResponseHasNoSpreadAndTheFeaturesOfTheSameSamplesInBothChannels)
{
    const auto stereo = decayingNoiseRoom (rate, 0.8, 0.5, 9);
    juce::AudioBuffer<float> mono (1, stereo.getNumSamples());
    mono.copyFrom (0, 0, stereo, 0, 0, stereo.getNumSamples());
    juce::AudioBuffer<float> twin (2, stereo.getNumSamples());
    twin.copyFrom (0, 0, stereo, 0, 0, stereo.getNumSamples());
    twin.copyFrom (1, 0, stereo, 0, 0, stereo.getNumSamples());

    const auto fromMono = analyseImpulseResponse (mono, rate);
    const auto fromTwin = analyseImpulseResponse (twin, rate);
    // Mono gives exactly 0, while two equal channels may differ from it by rounding, hence the
    // tolerance on the next line only.
    EXPECT_EQ (fromMono->spread, 0.0f);
    EXPECT_NEAR (fromTwin->spread, 0.0f, 1e-6f);
    EXPECT_EQ (fromMono->features, fromTwin->features);
    EXPECT_EQ (fromMono->rt60, fromTwin->rt60);
}

TEST (AnalyseImpulseResponse, AReversedResponseSwells)
{
    auto room = decayingNoiseRoom (rate, 1.0, 0.6, 12);
    // Reversal puts the loudest part at the end, so the level rises through the response.
    room.reverse (0, room.getNumSamples());
    const auto e = analyseImpulseResponse (room, rate);
    EXPECT_TRUE (e->swells);
    EXPECT_TRUE (describeRoom (*e).contains ("reverse swell"));
}

TEST (AnalyseImpulseResponse, TheLoudestSliceDecidesTheSwellFromSlice26On)
{
    for (const auto& [slice, swells] : { std::pair{ 25, false }, std::pair{ 26, true } })
    {
        // 6400 samples make 64 slices. The first sample is weaker than the later one, so the
        // loudest slice is 25 or 26, the two sides of the limit. Slices without a sample lie at
        // the floor of -72 dB.
        auto ir = silence (1, 6400); // 100 samples a slice
        ir.setSample (0, 0, 0.5f);
        ir.setSample (0, slice * 100 + 50, 1.0f);
        const auto e = analyseImpulseResponse (ir, rate);
        EXPECT_EQ (e->swells, swells) << slice;
        EXPECT_FLOAT_EQ (e->envelope[static_cast<size_t> (slice)], 0.0f);
        EXPECT_FLOAT_EQ (e->envelope[1], -72.0f);
    }
}

TEST (AnalyseImpulseResponse, ABurstShorterThan256SamplesStillHasABrightness)
{
    const auto burst = [] (double hz)
    {
        juce::AudioBuffer<float> ir (1, 120);
        for (int i = 0; i < ir.getNumSamples(); ++i)
            ir.setSample (0, i, static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate)));
        return ir;
    };
    const float low = analyseImpulseResponse (burst (1000.0), rate)->brightness;
    const float high = analyseImpulseResponse (burst (8000.0), rate)->brightness;
    EXPECT_GT (low, 0.0f);
    // The frequencies are a factor of 8 apart, but a burst of 2.5 ms smears its spectrum widely,
    // so the test asks only for a factor of 2.
    EXPECT_GT (high, 2.0f * low);
}

TEST (AnalyseImpulseResponse, DecaysThatStopShortGiveTheirFallbackDecayTimes)
{
    const int n = 4800;
    // Falls 10.8 dB after the first sample and no further: -25 dB is never reached.
    auto shallow = silence (1, n);
    shallow.setSample (0, 0, 1.0f);
    shallow.setSample (0, n - 1, 0.3f);
    // The remaining energy is below -5 dB from sample 1 and ends at sample 4799 without reaching
    // -25 dB. That span stands for 20 dB and is tripled for 60 dB: 3 x 4798 / 48000 = 0.2999 s.
    EXPECT_NEAR (analyseImpulseResponse (shallow, rate)->rt60, 3.0 * (n - 2) / rate, 1e-6);

    // Never falls 5 dB: the length of the file.
    auto flat = silence (1, n);
    flat.setSample (0, 0, 1.0f);
    flat.setSample (0, n - 1, 0.9f);
    // The last sample holds 0.81 of 1.81 energy units, only 3.5 dB down, so the result is 4800 /
    // 48000 = 0.1 s.
    EXPECT_NEAR (analyseImpulseResponse (flat, rate)->rt60, n / rate, 1e-6);
}

TEST (AnalyseImpulseResponse, TheLargestFiniteSamplesGiveFiniteMeasures)
{
    auto room = decayingNoiseRoom (rate, 0.5, 0.3, 5, 0, 2);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 64; ++i)
            room.setSample (channel, 1000 + i, (i % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::max());
    const auto e = analyseImpulseResponse (room, rate);
    for (float measure : { e->rt60, e->predelayMs, e->brightness, e->spread })
        EXPECT_TRUE (std::isfinite (measure)) << measure;
    for (float level : e->envelope)
        EXPECT_TRUE (std::isfinite (level));
    for (float value : e->features)
        EXPECT_TRUE (std::isfinite (value));
}

TEST (AnalyseImpulseResponse, SilenceStillGivesAnEntry)
{
    for (int channels : { 1, 2 })
    {
        const auto e = analyseImpulseResponse (silence (channels, 96000), rate);
        EXPECT_EQ (e->predelayMs, 0.0f);
        // Silence has no decay to measure, so the length of 2 s is reported. Two silent channels
        // count as fully spread, while mono stays at 0.
        EXPECT_FLOAT_EQ (e->rt60, 2.0f);
        EXPECT_EQ (e->brightness, 0.0f);
        EXPECT_EQ (e->spread, channels == 2 ? 1.0f : 0.0f);
        for (float level : e->envelope)
            EXPECT_EQ (level, -72.0f);
        EXPECT_FALSE (e->swells);
    }
    EXPECT_FLOAT_EQ (analyseImpulseResponse (silence (1, 48000 * 40), rate)->rt60, 30.0f) << "at most 30 s";
}
} // namespace
} // namespace rev
