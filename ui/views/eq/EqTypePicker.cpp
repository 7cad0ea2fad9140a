/*
 * Shows a fixed column of clickable items and reports the one that was clicked. The constructor
 * lays everything out once into itemList, and painting, hover and clicks all work from that list,
 * telling the kinds of item apart by the range of their id. Which sections exist and how large the
 * component is depend on the values passed to the constructor, so another band needs another
 * picker. A click closes the surrounding box first and calls back afterwards.
 */
#include "ui/views/eq/EqTypePicker.h"

#include "rooms/EqDesign.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Icons.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/widgets/TextButtonWidth.h"
#include "ui/views/eq/BandTypeGlyph.h"

namespace rev::ui
{
namespace
{
constexpr int deleteIcon = 16, powerIcon = 21;

bool isCut (int type)
{
    return type == static_cast<int> (EqType::lowCut) || type == static_cast<int> (EqType::highCut);
}

juce::Font actionFont()
{
    return font (archivoRegular, 11.5f, 0.01f);
}
} // namespace

EqTypePicker::EqTypePicker (int type, int slope, bool isOn, bool hasBand, int maxHeight)
    : bandType (type)
    , bandSlope (slope)
    , bandOn (isOn)
    , editsBand (hasBand)
{
    layOut (maxHeight);
}

EqTypePicker::~EqTypePicker() = default;

// Builds the items from top to bottom, with bottom as the running edge, and sets the component's
// size from it. It appends to itemList without clearing it, so it must run once only.
void EqTypePicker::layOut (int maxHeight)
{
    int rowHeight = 34;
    if (maxHeight > 0)
    {
        // What is left for the six rows after the fixed parts: 30 for the title and bottom margin,
        // 40 more for the action buttons, 38 for the slope chips. An existing cut with maxHeight
        // 280 gets (280 - 38 - 70) / 6 = 28.
        const int fit = (maxHeight - (isCut (bandType) ? 38 : 0) - (editsBand ? 70 : 30)) / 6;
        // Rows don't shrink below 26, so a very small maxHeight is exceeded: with 250 the same cut
        // would fit 23, takes 26 and ends up 264 high.
        rowHeight = fit <= 25 ? 26 : juce::jmin (fit, 34);
    }

    for (int t = 0; t < 6; ++t)
        itemList.push_back ({ t, { 6, 24 + t * rowHeight, 220, rowHeight } });
    int bottom = 24 + 6 * rowHeight;

    // Decided by the type the picker was opened with. Without this section slopeArea stays empty,
    // which is how paint knows to leave out its separator.
    if (isCut (bandType))
    {
        slopeArea = { 6, bottom + 8, 220, 30 };
        const int slopes[] = { 12, 24, 48 }, xs[] = { 6, 80, 154 };
        // The chip ids come out as 112, 124 and 148; mouseUp and paintSlopeChip subtract the 100
        // again to get the slope.
        for (int i = 0; i < 3; ++i)
            itemList.push_back ({ 100 + slopes[i], { xs[i], bottom + 10, 70, 26 } });
        bottom += 38;
    }

    if (editsBand)
    {
        actionArea = { 6, bottom + 10, 220, 30 };
        itemList.push_back ({ toggleId, { 6, bottom + 12, 107, 26 } });
        itemList.push_back ({ deleteId, { 119, bottom + 12, 107, 26 } });
        bottom += 40;
    }

    setSize (232, bottom + 6);
}

juce::Rectangle<int> EqTypePicker::itemArea (int id) const
{
    for (const auto& item : itemList)
        if (item.id == id)
            return item.area;
    return {};
}

// Gives -1 in the gaps between items and in the margins, which mouseMove and mouseUp take as
// nothing hit.
int EqTypePicker::itemAt (juce::Point<int> p) const
{
    for (const auto& item : itemList)
        if (item.area.contains (p))
            return item.id;
    return -1;
}

juce::String EqTypePicker::title() const
{
    return editsBand ? "Band type" : "Add a band";
}

// Names what a click will do, not the present state: a band that is on offers "Bypass".
juce::String EqTypePicker::toggleText() const
{
    return bandOn ? "Bypass" : "Turn on";
}

void EqTypePicker::mouseMove (const juce::MouseEvent& e)
{
    const int now = itemAt (e.getPosition());
    // Repaints only when the pointer crosses into another item, not on every move.
    if (now != hovered)
    {
        hovered = now;
        repaint();
    }
    setMouseCursor (now >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void EqTypePicker::mouseExit (const juce::MouseEvent&)
{
    hovered = -1;
    repaint();
}

void EqTypePicker::mouseUp (const juce::MouseEvent& e)
{
    const int id = itemAt (e.getPosition());
    if (id < 0)
        return;

    // The box may delete the picker once it closes, so the callbacks travel as copies.
    auto typeChosen = onType;
    auto slopeChosen = onSlope;
    auto toggled = onToggle;
    auto deleted = onDelete;

    // From here on the code uses only locals and static constants, no members, because the picker
    // may already be gone. Outside a call-out box there is nothing to dismiss and the callback
    // still runs.
    if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
        box->dismiss();

    if (id <= 5)
    {
        if (typeChosen)
            typeChosen (static_cast<EqType> (id));
    }
    else if (id > 100 && id < 200)
    {
        if (slopeChosen)
            slopeChosen (id - 100);
    }
    else if (id == toggleId)
    {
        if (toggled)
            toggled();
    }
    else if (id == deleteId && deleted)
    {
        deleted();
    }
}

void EqTypePicker::paint (juce::Graphics& g)
{
    g.setFont (labelFont());
    g.setColour (colour (Palette::textMuted));
    g.drawText (title(), juce::Rectangle<int> (14, 6, 232, 16), juce::Justification::centredLeft, false);

    for (const auto& item : itemList)
    {
        // The order of the tests matters: type rows are 0 to 5, slope chips lie below 200, and
        // what remains are the two buttons.
        if (item.id <= 5)
            paintTypeRow (g, item);
        else if (item.id < 200)
            paintSlopeChip (g, item);
        else
            paintActionButton (g, item);
    }

    g.setColour (colour (Palette::text, 0x18));
    // Each separator lies 5 above its section, in the gap that layOut leaves there.
    for (const auto& section : { slopeArea, actionArea })
        if (!section.isEmpty())
            g.fillRect (10, section.getY() - 5, 212, 1);
}

void EqTypePicker::paintTypeRow (juce::Graphics& g, const Item& item) const
{
    const auto r = item.area.toFloat();
    // When a band is being added no row is marked as current, since bandType then describes no
    // existing band.
    const bool active = editsBand && item.id == bandType;
    const bool hot = item.id == hovered;

    if (active || hot)
    {
        g.setColour (colour (Palette::text, active ? 0x14 : 0x0d));
        g.fillRoundedRectangle (r, 6.0f);
    }
    if (active)
    {
        g.setColour (colour (Palette::accent));
        g.fillRoundedRectangle ({ r.getX() + 1.75f, r.getY() + 7.0f, 2.5f, r.getHeight() - 14.0f }, 1.25f);
    }

    // The glyph's box is 22 high and centred, so it still fits the smallest row of 26.
    const juce::Rectangle<float> box (r.getX() + 12.0f, r.getY() + r.getHeight() / 2.0f - 11.0f, 40.0f, 22.0f);
    g.setColour (colour (Palette::well));
    g.fillRoundedRectangle (box, 4.0f);
    drawBandTypeGlyph (g, item.id, { box.getX() + 5.0f, box.getY() + 4.0f, 30.0f, 14.0f },
                       colour (active || hot ? Palette::accent : Palette::textSoft), 1.5f);

    g.setFont (font (archivoMedium, 12.5f, 0.01f));
    g.setColour (colour (active || hot ? Palette::text : Palette::textSoft));
    g.drawText (eqTypeName (item.id), r.withTrimmedLeft (62.0f), juce::Justification::centredLeft, false);
}

void EqTypePicker::paintSlopeChip (juce::Graphics& g, const Item& item) const
{
    const auto r = item.area.toFloat();
    const int slope = item.id - 100;
    const bool current = slope == bandSlope;

    if (current || item.id == hovered)
    {
        g.setColour (colour (Palette::text, current ? 0x1c : 0x0d));
        g.fillRoundedRectangle (r, 4.0f);
    }
    g.setColour (colour (Palette::text, current ? 0x2b : 0x18));
    // Pulled in by half the stroke's width, so the outline stays within the chip's area.
    g.drawRoundedRectangle (r.reduced (0.5f), 4.0f, 1.0f);

    g.setFont (actionFont());
    g.setColour (colour (current ? Palette::text : Palette::textSoft));
    g.drawText (juce::String (slope) + " dB/oct", r, juce::Justification::centred, false);
}

void EqTypePicker::paintActionButton (juce::Graphics& g, const Item& item) const
{
    const auto r = item.area.toFloat();
    const bool isDelete = item.id == deleteId;
    const bool hot = item.id == hovered;

    if (hot)
    {
        g.setColour (isDelete ? colour (Palette::warm, 0x1f) : colour (Palette::text, 0x0f));
        g.fillRoundedRectangle (r, 4.0f);
    }
    g.setColour (colour (Palette::text, 0x18));
    g.drawRoundedRectangle (r.reduced (0.5f), 4.0f, 1.0f);

    const auto label = isDelete ? juce::String ("Delete") : toggleText();
    const auto f = actionFont();
    const float labelWidth = textWidth (f, label);
    // The label plus a 14 wide icon and a gap of 6, centred as one group: a label 40 wide makes a
    // group of 60, which starts 23.5 into a button of 107.
    const float groupWidth = labelWidth + 20.0f;
    const float x0 = r.getX() + (r.getWidth() - groupWidth) / 2.0f;
    const float y0 = r.getY() + (r.getHeight() - 14.0f) / 2.0f;
    const float iconWidth = juce::jmin (groupWidth, 14.0f);

    // The power icon shows the band's state, lit while it is on, whereas the label beside it names
    // the action.
    const auto iconColour = isDelete ? colour (hot ? Palette::warm : Palette::textMuted)
                                     : colour (bandOn ? Palette::accent : Palette::textMuted);
    drawIcon (g, isDelete ? deleteIcon : powerIcon, { x0, y0, iconWidth, 14.0f }, iconColour, 1.3f);

    g.setFont (f);
    g.setColour (colour (isDelete && hot ? Palette::warm : Palette::textSoft));
    g.drawText (label, juce::Rectangle<float> (x0 + iconWidth + 6.0f, y0, labelWidth, 14.0f), juce::Justification::centredLeft, false);
}
} // namespace rev::ui
