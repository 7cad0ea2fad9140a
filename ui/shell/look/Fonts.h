#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace rev::ui
{
/** The six embedded Archivo cuts, by style index. */
enum FontStyle : int
{
    archivoRegular = 0,
    archivoMedium = 1,
    archivoSemiBold = 2,
    expandedSemiBold = 3,
    expandedBold = 4,
    semiExpandedMedium = 5
};

/** The six Archivo cuts compiled into the program, parsed from memory once per process on first use
    (from any thread: the creation is a one-time initialisation) and kept until the process ends.
    The typefaces are shared and never change, so any thread may read them. */
class Fonts
{
public:
    static constexpr int count = 6;

    static const Fonts& get();

    /** The typeface of style index `style`; an index outside 0..5 gives Archivo Regular. */
    juce::Typeface::Ptr typeface (int style) const noexcept;

private:
    Fonts();

    std::array<juce::Typeface::Ptr, count> typefaces;
};

/** A font of the embedded typeface `style` (outside 0..5: Archivo Regular) at `height` (a font
    height in content units, not points) with `kerning` as its extra kerning factor. The typefaces
    are parsed once per process, on first use from any thread. */
juce::Font font (int style, float height, float kerning = 0.0f);

juce::Font labelFont();
juce::Font titleFont();
juce::Font headingFont();
juce::Font boldTitleFont();
} // namespace rev::ui
