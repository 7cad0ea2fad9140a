/*
 * Turns font files embedded as byte arrays into typefaces and builds fonts from them. The first
 * call to get() creates the single Fonts object, whose constructor parses the whole table; font()
 * takes a typeface from it and adds height and kerning, and the four named helpers are presets on
 * top of font().
 */
#include "ui/shell/look/Fonts.h"

#include "CorvaneLookData.h"

namespace rev::ui
{
namespace
{
struct EmbeddedFont
{
    const char* data;
    int size;
};

// In style-index order.
const std::array<EmbeddedFont, Fonts::count> embeddedFonts{ {
    { CorvaneLookData::ArchivoRegular_ttf, CorvaneLookData::ArchivoRegular_ttfSize },
    { CorvaneLookData::ArchivoMedium_ttf, CorvaneLookData::ArchivoMedium_ttfSize },
    { CorvaneLookData::ArchivoSemiBold_ttf, CorvaneLookData::ArchivoSemiBold_ttfSize },
    { CorvaneLookData::ArchivoExpandedSemiBold_ttf, CorvaneLookData::ArchivoExpandedSemiBold_ttfSize },
    { CorvaneLookData::ArchivoExpandedBold_ttf, CorvaneLookData::ArchivoExpandedBold_ttfSize },
    { CorvaneLookData::ArchivoSemiExpandedMedium_ttf, CorvaneLookData::ArchivoSemiExpandedMedium_ttfSize },
} };
} // namespace

Fonts::Fonts()
{
    for (size_t i = 0; i < typefaces.size(); ++i)
    {
        // Slot i takes entry i, so the table must keep the order of FontStyle.
        const auto& embedded = embeddedFonts[i];
        typefaces[i] = juce::Typeface::createSystemTypefaceFor (embedded.data, static_cast<size_t> (embedded.size));
        jassert (typefaces[i] != nullptr);
    }
}

const Fonts& Fonts::get()
{
    static const Fonts fonts;
    return fonts;
}

juce::Typeface::Ptr Fonts::typeface (int style) const noexcept
{
    // The range is tested before the cast, since -1 as a size_t would be a huge index.
    return typefaces[static_cast<size_t> (style >= 0 && style < count ? style : archivoRegular)];
}

juce::Font font (int style, float height, float kerning)
{
    return juce::Font (juce::FontOptions (Fonts::get().typeface (style)).withHeight (height).withKerningFactor (kerning));
}

juce::Font labelFont()
{
    // Kerning is a share of the height: 0.06 x 11 adds 0.66 units per character.
    return font (expandedSemiBold, 11.0f, 0.06f);
}
juce::Font titleFont()
{
    return font (expandedSemiBold, 22.0f);
}
juce::Font headingFont()
{
    return font (expandedSemiBold, 20.0f);
}
juce::Font boldTitleFont()
{
    return font (expandedBold, 22.0f);
}
} // namespace rev::ui
