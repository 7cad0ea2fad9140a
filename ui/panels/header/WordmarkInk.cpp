/*
 * Finds the first and last column or row of an image that holds a pixel more opaque than a
 * threshold, scanning inwards from both ends, and gives the span as fractions of the image's size.
 * The wordmark's two spans come from this scan and are kept in function statics.
 */
#include "ui/panels/header/WordmarkInk.h"

#include "ui/shell/look/Masks.h"

namespace rev::ui
{
namespace
{
constexpr juce::uint8 inkAlpha = 32;

bool lineHasInk (const juce::Image::BitmapData& pixels, int line, bool alongColumns, int length)
{
    for (int i = 0; i < length; ++i)
    {
        const auto pixel = alongColumns ? pixels.getPixelColour (line, i) : pixels.getPixelColour (i, line);
        if (pixel.getAlpha() > inkAlpha)
            return true;
    }
    return false;
}
} // namespace

std::pair<float, float> inkSpan (const juce::Image& image, bool alongColumns)
{
    if (image.isNull())
        return { 0.0f, 1.0f };
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const int lines = alongColumns ? image.getWidth() : image.getHeight();
    const int length = alongColumns ? image.getHeight() : image.getWidth();
    int first = 0;
    while (first < lines && !lineHasInk (pixels, first, alongColumns, length))
        ++first;
    if (first == lines)
        return { 0.0f, 1.0f };
    int last = lines - 1;
    // The first loop found an inked line, so this one stops at first at the latest. Ink in columns
    // 10 to 89 of 100 gives (0.1, 0.9).
    while (last > first && !lineHasInk (pixels, last, alongColumns, length))
        --last;
    const auto size = static_cast<float> (lines);
    return { static_cast<float> (first) / size, static_cast<float> (last + 1) / size };
}

std::pair<float, float> wordmarkInkColumns()
{
    static const auto span = inkSpan (Masks::wordmark(), true);
    return span;
}

std::pair<float, float> wordmarkInkRows()
{
    static const auto span = inkSpan (Masks::wordmark(), false);
    return span;
}
} // namespace rev::ui
