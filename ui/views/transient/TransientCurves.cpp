/*
 * Keeps the curves as paths in the component's own coordinates, so painting needs no conversion:
 * setCurves moves the parent's paths over and builds the dashes once, and paint just fills and
 * strokes them.
 */
#include "ui/views/transient/TransientCurves.h"

#include "ui/shell/look/Drawing.h"
#include "ui/shell/look/Palette.h"

#include <utility>

namespace rev::ui
{
TransientCurves::TransientCurves()
{
    setInterceptsMouseClicks (false, false);
    setBufferedToImage (true);
}

void TransientCurves::setCurves (juce::Path shapedArea, juce::Path shapedLine, const juce::Path& untouchedLine)
{
    // Uses the position at this moment, so the bounds must be set before the curves.
    const auto toLocal = juce::AffineTransform::translation (static_cast<float> (-getX()), static_cast<float> (-getY()));
    area = std::move (shapedArea);
    area.applyTransform (toLocal);
    line = std::move (shapedLine);
    line.applyTransform (toLocal);
    const float dashes[] = { 4.0f, 3.0f };
    dashed.clear();
    // The result is the outline of the dashes, which is why paint fills it instead of stroking it.
    juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt).createDashedStroke (dashed, untouchedLine, dashes, 2, toLocal);
    repaint();
}

void TransientCurves::paint (juce::Graphics& g)
{
    if (!line.isEmpty())
    {
        drawGlow (g, area, colour (Palette::textBright), 0.55f, 0.0f);
        g.setColour (colour (Palette::textBright, 0xd9));
        g.strokePath (line, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    g.setColour (colour (Palette::textMuted));
    g.fillPath (dashed);
}
} // namespace rev::ui
