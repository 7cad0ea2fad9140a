/*
 * Draws every icon id from 0 to iconCount - 1 at three sizes, one headed section per size. Each
 * icon sits centred on a card-coloured tile with its id as the caption.
 */
#include "ui/gallery/GalleryPage.h"

#include "ui/shell/look/Icons.h"
#include "ui/shell/look/Palette.h"

namespace rev::ui::gallery
{
namespace
{
/** One icon at a size, drawn as the widgets draw it. */
class IconCell : public juce::Component
{
public:
    IconCell (int iconId, float iconSize)
        : id (iconId)
        , side (iconSize)
    {
    }

    void paint (juce::Graphics& g) override
    {
        g.setColour (colour (Palette::card));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);
        const auto box = juce::Rectangle<float> (side, side).withCentre (getLocalBounds().toFloat().getCentre());
        // Sides 24 and 40 pass 2.0 here, side 14 passes 1.6.
        drawIcon (g, id, box, colour (Palette::text), side > 20.0f ? 2.0f : 1.6f);
    }

private:
    int id;
    float side;
};
} // namespace

std::unique_ptr<juce::Component> iconsPage (GalleryContext&)
{
    auto board = std::make_unique<Board> (1000);
    for (const float side : { 14.0f, 24.0f, 40.0f })
    {
        board->heading ("Icons at " + juce::String (static_cast<int> (side)));
        for (int id = 0; id < iconCount; ++id)
        {
            // Leaves 6 pixels around the icon: side 14 gives a 26-wide cell, and 13 of those fit
            // in a row.
            const int cell = static_cast<int> (side) + 12;
            board->add (std::make_unique<IconCell> (id, side), cell, cell, juce::String (id));
        }
    }
    return board;
}
} // namespace rev::ui::gallery
