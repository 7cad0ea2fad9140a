/*
 * Shows the listed palette colours as swatches, each captioned with its name and hex value. Swatch
 * and caption come from the same table entry, so a new colour needs only a new line there.
 */
#include "ui/gallery/GalleryPage.h"

#include "ui/shell/look/Palette.h"

namespace rev::ui::gallery
{
namespace
{
class Swatch : public juce::Component
{
public:
    explicit Swatch (juce::uint32 argbToShow)
        : argb (argbToShow)
    {
    }

    void paint (juce::Graphics& g) override
    {
        g.setColour (juce::Colour (argb));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);
        // The faint outline (0x2b of 0xff, about 17 %) keeps the background swatch visible on a
        // board of the same colour. Insetting by half a pixel keeps the 1-pixel line inside the
        // bounds.
        g.setColour (colour (Palette::text, 0x2b));
        g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (0.5f), 6.0f, 1.0f);
    }

private:
    juce::uint32 argb;
};
} // namespace

std::unique_ptr<juce::Component> palettePage (GalleryContext&)
{
    struct Named
    {
        const char* name;
        juce::uint32 argb;
    };
    const Named colours[] = {
        { "background", Palette::background },
        { "band", Palette::band },
        { "card", Palette::card },
        { "raised", Palette::raised },
        { "well", Palette::well },
        { "text", Palette::text },
        { "textBright", Palette::textBright },
        { "textSoft", Palette::textSoft },
        { "textMuted", Palette::textMuted },
        { "textDim", Palette::textDim },
        { "accent", Palette::accent },
        { "warm", Palette::warm },
        { "danger", Palette::danger },
        { "cool", Palette::cool },
    };
    // Five swatches fit in a row, so the 14 colours take three rows.
    auto board = std::make_unique<Board> (760);
    board->heading ("Palette");
    for (const auto& named : colours)
        board->add (std::make_unique<Swatch> (named.argb), 130, 56, juce::String (named.name) + " " + juce::String::toHexString (static_cast<juce::int64> (named.argb)));
    return board;
}
} // namespace rev::ui::gallery
