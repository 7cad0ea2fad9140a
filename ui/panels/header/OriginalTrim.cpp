/*
 * Shows the model's trim as text and turns drags and double-clicks into new levels for it. The
 * model holds the value; the control keeps only the level at the press, the value last shown and
 * whether a drag is under way. Both gestures write to the model and then call refresh, which does
 * its work only where the value moved. Hovering is read at paint time, so entering and leaving
 * just repaint.
 */
#include "ui/panels/header/OriginalTrim.h"

#include "core/words/Parameters.h"
#include "ui/panels/header/LevelDrag.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/widgets/TextButtonWidth.h"

namespace rev::ui
{
namespace
{
juce::Font labelTextFont()
{
    return font (archivoRegular, 11.5f, 0.01f);
}

juce::Font valueTextFont()
{
    return font (archivoSemiBold, 13.0f);
}

const juce::String label ("Trim");
} // namespace

OriginalTrim::OriginalTrim (Model& modelToShow)
    : model (modelToShow)
{
}

void OriginalTrim::refresh()
{
    const float value = model.originalTrimDb();
    if (juce::exactlyEqual (value, shownDb))
        return;
    shownDb = value;
    setTooltip ("Original trim: " + formatPartParamValue (0, value)
                + ". Sets the original's level while you compare, so you can match it to Corvane. It changes only what you "
                  "hear on Original. Drag to adjust, double-click for 0 dB.");
    repaint();
}

bool OriginalTrim::fitsLabel() const
{
    const auto valueText = formatPartParamValue (0, model.originalTrimDb());
    // At a width of 104 the padding is 10, which leaves 76 for the two texts after the gap of 8;
    // at 103 the padding drops to 6 and leaves 83.
    const float needed = textWidth (labelTextFont(), label) + 8.0f + textWidth (valueTextFont(), valueText)
                         + 2.0f * static_cast<float> (labelPadding());
    return needed <= static_cast<float> (getWidth());
}

void OriginalTrim::paint (juce::Graphics& g)
{
    if (isMouseOver() || dragging)
    {
        g.setColour (colour (Palette::text, 0x0f));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);
    }

    const auto valueText = formatPartParamValue (0, model.originalTrimDb());
    const auto valueColour = dragging ? colour (Palette::cool) : colour (Palette::text);
    if (fitsLabel())
    {
        const int pad = labelPadding();
        const juce::Rectangle<int> inset (pad, 0, getWidth() - 2 * pad, getHeight());
        g.setFont (labelTextFont());
        g.setColour (colour (Palette::textMuted));
        g.drawText (label, inset, juce::Justification::centredLeft, true);
        g.setFont (valueTextFont());
        g.setColour (valueColour);
        g.drawText (valueText, inset, juce::Justification::centredRight, true);
        return;
    }
    g.setFont (valueTextFont());
    g.setColour (valueColour);
    g.drawText (valueText, getLocalBounds(), juce::Justification::centred, true);
}

void OriginalTrim::mouseEnter (const juce::MouseEvent&)
{
    repaint();
}

void OriginalTrim::mouseExit (const juce::MouseEvent&)
{
    repaint();
}

void OriginalTrim::mouseDown (const juce::MouseEvent&)
{
    // Kept for the whole drag: levelFor gets this level with each event, not the one the previous
    // event set, so steps do not add up.
    dragStartDb = model.originalTrimDb();
}

void OriginalTrim::mouseDrag (const juce::MouseEvent& e)
{
    if (!dragging)
    {
        dragging = true;
        repaint(); // the value turns to the dragging colour even where the level stays put
    }
    model.setOriginalTrimDb (LevelDrag::levelFor (dragStartDb, e));
    refresh();
}

void OriginalTrim::mouseUp (const juce::MouseEvent&)
{
    dragging = false;
    // Needed even after a drag that moved nothing: the value must lose the dragging colour, and
    // refresh repaints only for a new level.
    repaint();
}

void OriginalTrim::mouseDoubleClick (const juce::MouseEvent&)
{
    model.setOriginalTrimDb (0.0f);
    refresh();
}
} // namespace rev::ui
