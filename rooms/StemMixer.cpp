#include "rooms/StemMixer.h"

#include <cmath>

namespace rev
{
StemMixer::StemMixer (Scene& sceneToRender)
    : scene (sceneToRender)
{
}

StemMixer::~StemMixer() = default;

void StemMixer::prepare (double sampleRate, int maxBlock)
{
    rate = sampleRate;
    blockSize = maxBlock;
}

void StemMixer::reset() {}

void StemMixer::process (const RenderContext& context, juce::AudioBuffer<float>& output, int start, int count, const Taps*) noexcept
{
    const int channels = juce::jmin (2, output.getNumChannels());
    if (count <= 0 || channels == 0 || start < 0 || start + count > output.getNumSamples())
        return;

    const float gain = context.outputDb <= -100.0f ? 0.0f : std::pow (10.0f, context.outputDb / 20.0f);
    const auto* input = context.input;
    for (int c = 0; c < channels; ++c)
    {
        if (input != nullptr && input->getNumChannels() > 0 && input->getNumSamples() >= start + count)
            output.copyFrom (c, start, input->getReadPointer (juce::jmin (c, input->getNumChannels() - 1), start), count, gain);
        else
            output.clear (c, start, count);
    }
}

void StemMixer::renderTails (juce::AudioBuffer<float>& buffer, int start, int count, bool, float) noexcept
{
    if (count <= 0 || start < 0 || start + count > buffer.getNumSamples())
        return;
    for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
        buffer.clear (c, start, count);
}

bool StemMixer::waitForRooms (int)
{
    return true;
}
} // namespace rev
