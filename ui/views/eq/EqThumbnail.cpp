/*
 * Draws a still picture of an EQ's response: a faint centre line, then one stroked path through
 * points sampled from the designed response.
 */
#include "ui/views/eq/EqThumbnail.h"

#include "rooms/EqDesign.h"
#include "ui/shell/look/Palette.h"

#include <cmath>

namespace rev::ui
{
void drawEqThumbnail (juce::Graphics& g, const EqBands& bands, juce::Rectangle<float> area, juce::Colour colour, float rangeDb)
{
    const float midY = area.getY() + area.getHeight() / 2.0f;
    g.setColour (rev::ui::colour (Palette::text, 0x1a));
    g.fillRect (juce::Rectangle<float> (area.getX(), midY - 0.5f, area.getWidth(), 1.0f));

    constexpr int points = 72;
    const auto design = designEqResponse (bands, 48000.0, -1);
    juce::Path curve;
    for (int i = 0; i < points; ++i)
    {
        // t runs evenly from 0 to 1, so the frequencies are evenly spaced in octaves: 20 Hz at i =
        // 0, 20 kHz at i = 71.
        const double t = i / static_cast<double> (points - 1);
        const double hz = 20.0 * std::pow (1000.0, t);
        const double magnitude = std::abs (eqResponseAt (design, hz));
        // The floor of 1e-6 (-120 dB) keeps the logarithm finite where the response is zero. With
        // rangeDb 24, +12 dB gives v = 0.5, a quarter of the height above midY.
        const double v = 20.0 * std::log10 (std::max (1e-6, magnitude)) / rangeDb;
        const juce::Point<float> p (area.getX() + static_cast<float> (t) * area.getWidth(),
                                    midY - area.getHeight() * static_cast<float> (juce::jlimit (-1.0, 1.0, v)) * 0.5f);
        if (i == 0)
            curve.startNewSubPath (p);
        else
            curve.lineTo (p);
    }
    g.setColour (colour);
    g.strokePath (curve, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace rev::ui
