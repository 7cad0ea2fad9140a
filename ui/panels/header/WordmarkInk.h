#pragma once

#include <juce_graphics/juce_graphics.h>

#include <utility>

namespace rev::ui
{
/** Where an image holds ink (alpha above 32 of 255) along one axis, as fractions of its size:
    (first ÷ size, (last + 1) ÷ size), the second never below the first; (0, 1) for a null image or
    one without such a pixel. */
std::pair<float, float> inkSpan (const juce::Image& image, bool alongColumns);

/** The wordmark's ink span across its columns and down its rows, each measured once per process
    on first use (from any thread) and kept. */
std::pair<float, float> wordmarkInkColumns();
std::pair<float, float> wordmarkInkRows();
} // namespace rev::ui
