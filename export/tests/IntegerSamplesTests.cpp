#include "export/detail/IntegerSamples.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>
#include <random>

namespace rev
{
namespace
{
/** The bytes of a 16- or 24-bit stereo WAV file of audio, written by JUCE from floats, or from
    the integers our conversion makes. */
juce::MemoryBlock wavBytes (const juce::AudioBuffer<float>& audio, int bits, bool fromOurIntegers)
{
    juce::MemoryBlock bytes;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), 44100.0, 2, bits, {}, 0));
        if (!fromOurIntegers)
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        else
        {
            std::vector<int> left (static_cast<size_t> (audio.getNumSamples())), right (left.size());
            detail::floatsToIntegerSamples (audio.getReadPointer (0), left.data(), audio.getNumSamples());
            detail::floatsToIntegerSamples (audio.getReadPointer (1), right.data(), audio.getNumSamples());
            const int* channels[] = { left.data(), right.data(), nullptr };
            writer->write (channels, audio.getNumSamples());
        }
    }
    return bytes;
}
} // namespace

// Full scale and past it, the halfway points of the integer steps, the smallest values, values
// that are not numbers and seeded noise: every byte as JUCE's own conversion writes it.
TEST (IntegerSamples, WriteTheBytesJucesFloatConversionWrites)
{
    std::vector<float> values{ 0.0f, -0.0f, 1.0f, -1.0f, 1.0000001f, -1.0000001f, 0.99999994f, -0.99999994f, 2.0f, -3.0f,
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min(),
                               -std::numeric_limits<float>::min(), 0.5f, -0.5f };
    for (int k = -40; k <= 40; ++k)
        values.push_back (static_cast<float> ((k + 0.5) / 8388608.0)); // halfway between 24-bit steps
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> noise (-1.2f, 1.2f);
    for (int k = 0; k < 5000; ++k)
        values.push_back (noise (rng));

    juce::AudioBuffer<float> audio (2, static_cast<int> (values.size()));
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        audio.setSample (0, i, values[static_cast<size_t> (i)]);
        audio.setSample (1, i, -values[static_cast<size_t> (audio.getNumSamples() - 1 - i)]);
    }
    for (const int bits : { 16, 24 })
    {
        SCOPED_TRACE (juce::String (bits) + "-bit");
        EXPECT_TRUE (wavBytes (audio, bits, true) == wavBytes (audio, bits, false));
    }
}
} // namespace rev
