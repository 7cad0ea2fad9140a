#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace rev
{
class CorvaneProcessor;

/** The plug-in's editor. So far it shows the product's name and the session's imported file; the
    panels and views join it later. Message thread only; the host owns it and it never outlives
    its processor. */
class CorvaneEditor : public juce::AudioProcessorEditor,
                      private juce::Timer
{
public:
    explicit CorvaneEditor (CorvaneProcessor& processor);
    ~CorvaneEditor() override;

    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override;

    CorvaneProcessor& processor;
    juce::File shownFile;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneEditor)
};
} // namespace rev
