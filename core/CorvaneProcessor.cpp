/*
 * Passes audio through as a JUCE plug-in: the wrapper gets each instance from createPluginFilter,
 * and processBlock leaves the input in place as the output.
 */
#include "core/CorvaneProcessor.h"

CorvaneProcessor::CorvaneProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

CorvaneProcessor::~CorvaneProcessor() = default;

void CorvaneProcessor::prepareToPlay (double, int) {}

void CorvaneProcessor::releaseResources() {}

bool CorvaneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void CorvaneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Only the main output must be stereo, so inputs can be fewer: with one input and two outputs,
    // channel 1 is cleared, as it may hold stale samples.
    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

juce::AudioProcessorEditor* CorvaneProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CorvaneProcessor();
}
