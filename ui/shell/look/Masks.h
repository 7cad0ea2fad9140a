#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace rev::ui
{
/** The brand images of the header, decoded from PNG data compiled into the program and used only
    through their alpha. One set exists per process at a time: get() hands out the set that someone
    still holds, or decodes a new one, under a spin lock, so any thread may ask. The images are
    shared and never change after decoding. */
struct Masks
{
    static constexpr int wordmarkWidth = 1694, wordmarkHeight = 285;
    static constexpr int badgeWidth = 861, badgeHeight = 366;

    /** The product's wordmark (1694 x 285); null when its data could not be decoded. */
    juce::Image wordmarkImage;
    /** The maker's badge (861 x 366); null when its data could not be decoded. */
    juce::Image badgeImage;

    /** The current set; it lives while someone holds a pointer to it. */
    static std::shared_ptr<const Masks> get();

    /** The images of the current set, fetched through get() each time. */
    static juce::Image wordmark();
    static juce::Image badge();
};
} // namespace rev::ui
