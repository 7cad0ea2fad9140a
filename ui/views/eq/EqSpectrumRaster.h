#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace rev::ui
{
/** What the analyser's spectrum looks like, in the device pixels of the image it is drawn into:
    one point per column, column i at x = firstX + i * columnWidth; the area under the display line
    down to the area's base, filled with a vertical gradient; the display line and the peak line
    stroked at their widths. */
struct SpectrumShape
{
    const std::vector<float>* displayY = nullptr; // device y of each column's display value
    const std::vector<float>* peakY = nullptr;    // device y of each column's peak
    float firstX = 0.0f, columnWidth = 1.0f;
    float areaLeft = 0.0f, areaRight = 0.0f, areaBaseY = 0.0f; // the area runs down to these corners
    juce::Colour areaTop, areaBottom;
    float gradientTopY = 0.0f, gradientBottomY = 1.0f;
    juce::Colour line, peak;
    float lineWidth = 1.0f, peakWidth = 1.0f;
};

/** Draws the spectrum into the pixels of an ARGB or RGB software image, over what they hold,
    touching only the pixels inside `area`. Each pixel gets the share of it that the area and each
    line's band cover (a stroke's band as high as its width across its slope), as a path's fill and
    stroke would give it, without building or scanning a path of a point per column. Any thread,
    one image at a time. */
void drawSpectrum (juce::Image::BitmapData& pixels, juce::Rectangle<int> area, const SpectrumShape& shape);
} // namespace rev::ui
