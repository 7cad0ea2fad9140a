/*
 * Paints a title and the name of the current recording. A timer polls the model for that name and
 * copies it into shownName, the only model data that paint reads.
 */
#include "ui/shell/window/CorvaneEditor.h"

namespace rev
{
CorvaneEditor::CorvaneEditor (juce::AudioProcessor& p, std::unique_ptr<ui::Model> editorModel)
    : AudioProcessorEditor (p)
    , model (std::move (editorModel))
{
    jassert (model != nullptr);
    setSize (960, 600);
    // At 200 ms a new name appears about a fifth of a second late at most, if the message thread
    // is free.
    startTimer (200);
}

CorvaneEditor::~CorvaneEditor() = default;

void CorvaneEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1b1d22));
    // removeFromTop shrinks this area, so the second text lands directly below the title.
    auto area = getLocalBounds().reduced (32);
    g.setColour (juce::Colours::white);
    g.setFont (juce::FontOptions (32.0f));
    g.drawText ("Corvane", area.removeFromTop (48), juce::Justification::centredLeft);

    g.setColour (juce::Colours::lightgrey);
    g.setFont (juce::FontOptions (18.0f));
    g.drawText (shownName.isEmpty() ? juce::String ("No recording") : shownName, area.removeFromTop (32),
                juce::Justification::centredLeft);
}

void CorvaneEditor::timerCallback()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto name = model->sourceState().name;
    if (name != shownName)
    {
        shownName = name;
        repaint();
    }
}
} // namespace rev
