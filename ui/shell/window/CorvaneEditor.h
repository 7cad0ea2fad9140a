#pragma once

#include "ui/shell/model/Model.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace rev
{
/** The plug-in's editor. So far it shows the product's name and the name of the audio that its
    model reports; the panels and views join it later. It owns its model for its whole life and
    sees the processing side only through it. Message thread only; the host owns it and it never
    outlives its processor. */
class CorvaneEditor : public juce::AudioProcessorEditor,
                      private juce::Timer
{
public:
    CorvaneEditor (juce::AudioProcessor& processor, std::unique_ptr<ui::Model> model);
    ~CorvaneEditor() override;

    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override;

    std::unique_ptr<ui::Model> model;
    juce::String shownName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneEditor)
};
} // namespace rev
