/*
 * Paints a fixed title and the name of the session's imported file. A 200 ms timer copies the file
 * from the session into shownFile, the one value paint reads, so a new import surfaces by polling.
 */
#include "ui/shell/CorvaneEditor.h"

#include "core/CorvaneProcessor.h"

namespace rev
{
CorvaneEditor::CorvaneEditor (CorvaneProcessor& p)
    : AudioProcessorEditor (p)
    , processor (p)
{
    setSize (960, 600);
    startTimer (200);
}

CorvaneEditor::~CorvaneEditor() = default;

void CorvaneEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1b1d22));
    auto area = getLocalBounds().reduced (32);
    g.setColour (juce::Colours::white);
    g.setFont (juce::FontOptions (32.0f));
    g.drawText ("Corvane", area.removeFromTop (48), juce::Justification::centredLeft);

    const auto file = shownFile;
    g.setColour (juce::Colours::lightgrey);
    g.setFont (juce::FontOptions (18.0f));
    g.drawText (file == juce::File() ? juce::String ("No recording") : file.getFileName(), area.removeFromTop (32),
                juce::Justification::centredLeft);
}

void CorvaneEditor::timerCallback()
{
    const auto file = processor.getSession().importedFile();
    // Repaints only on a real change, so an idle editor costs one comparison per tick.
    if (file != shownFile)
    {
        shownFile = file;
        repaint();
    }
}
} // namespace rev
