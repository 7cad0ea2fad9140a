/*
 * Places the panel's children and paints what lies around them. The standard and compact layouts
 * work out rectangles and hand them to the same helpers, so most children are positioned in one
 * place for both. Views of different sections get the same bounds, since showSection leaves one of
 * them visible at a time. The helpers also store the header and card rectangles that paint reads
 * later, so a change of layout needs a repaint as well.
 */
#include "ui/panels/room/SpacePanel.h"

#include "ui/panels/room/RoomControls.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"

#include <algorithm>

// The room panel's layout, standard and strip, and its painting around its children.
namespace rev::ui
{
namespace
{
constexpr int margin = 28;
constexpr int dialHeight = 90;
// The mode switch starts 4 in and is 152 wide, ending at 156, so the headers beneath it begin 2
// further on.
constexpr int eqSwitchInset = 158;
} // namespace

void SpacePanel::resized()
{
    if (compact)
        layoutCompact();
    else
        layoutStandard();
}

void SpacePanel::layoutStandard()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto a = std::max (0, w - 2 * margin);

    headerInset = 0;
    topBarArea = { margin, 18, a, 56 };
    layoutRoomRow ({ margin, 18, a, 52 });

    // At a width of 900, a is 844: the section view gets 844 - 156 - 16 = 672 and spans 28 to 700,
    // and the dial card spans 716 to 872. On a narrow panel the card takes its width first.
    const auto dialW = std::min (a, 156);
    const auto sectionW = a - dialW - std::min (a - dialW, 16);
    sectionTabs.setBounds (margin, 92, a, 28);
    layoutSectionViews ({ margin, 128, sectionW, 200 }, { a - dialW + margin, 128, dialW, 200 }, 131);

    // At a height of 600 the controls start at 346 and are 240 high, ending 14 above the bottom.
    // At 360 or less nothing is left for them.
    const auto lowerY = std::min (h - 14, 346);
    const auto lowerH = std::max (0, h - 360);
    layoutLowerEq ({ margin, lowerY - 6, a, std::max (0, lowerH + 6) });
    layoutControls ({ margin, lowerY, a, lowerH }, 28, 24);
}

void SpacePanel::layoutCompact()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // 732 is what the right block takes with its spacing: 28 margin, 32 gap, 648 for the controls
    // and 24 at the right edge.
    const auto leftW = w - 732;

    topBarArea = { margin, 24, leftW, 52 };
    layoutRoomRow (topBarArea);

    const auto dialW = std::min (leftW, 156);
    const auto sectionW = leftW - dialW - std::min (leftW - dialW, 16);
    // Makes the section view end level with the controls on the right. At a height of 400, e is
    // 290, the view is 254 high from 124, and both end at 378. The floor of 120 keeps some height
    // on a very low panel.
    const auto e = std::max (120, h - 110);
    sectionTabs.setBounds (margin, 88, std::max (0, leftW), 28);
    layoutSectionViews ({ margin, 124, sectionW, e - 36 }, { margin + leftW - dialW, 124, dialW, e - 36 }, 127);

    layoutLowerEq ({ w - 672, 85, 648, std::max (0, h - 107) });
    // Read by paintHeader, not by the layout; layoutStandard sets it back to 0, so switching
    // layouts leaves nothing behind.
    headerInset = 3;
    layoutControls ({ w - 672, 88, 648, h - 110 }, 24, 28);
}

void SpacePanel::layoutSectionViews (juce::Rectangle<int> sectionArea, juce::Rectangle<int> card, int buttonY)
{
    for (juce::Component* view : std::initializer_list<juce::Component*>{ &tailCanvas, &roomEqView, &partEqView, &transientView })
        view->setBounds (sectionArea);

    // The EQ's Reset pill sits 14 inside the section view's right edge, the bypass switch before it.
    const auto sectionW = sectionArea.getWidth();
    const auto pw = eqResetButton.idealWidth();
    // Worked from the width alone, so it counts on the section starting at the 28 margin: the pill
    // ends at sectionW + 14, the section at sectionW + 28.
    eqResetButton.setBounds (sectionW - pw + 14, buttonY + 1, pw, 22);
    bypassButton.setBounds (sectionW - pw - 16, buttonY, 24, 24);
    // Read from the pill's position, so it must come after the pill has its bounds.
    tailCanvas.setReadoutLimit (static_cast<float> (eqResetButton.getX() - 38));
    tailCanvas.repaint();

    dialCardArea = card;
    // Centres the two dials as one stack: a card 200 high leaves 20, so 10 above and 10 below.
    const auto top = card.getY() + (card.getHeight() - 2 * dialHeight) / 2;
    mixDial.setBounds (card.getX(), top, card.getWidth(), dialHeight);
    originalRoomDial.setBounds (card.getX(), top + dialHeight, card.getWidth(), dialHeight);
}

void SpacePanel::layoutLowerEq (juce::Rectangle<int> area)
{
    for (juce::Component* lower : std::initializer_list<juce::Component*>{ &roomEqBandList, &roomEqTone, &partEqBandList, &partEqTone })
        lower->setBounds (area);
    eqModeSwitch.setBounds (area.getX() + 4, area.getY() + 3, 152, 24);
    for (const int which : { 0, 1 })
    {
        getEqBandList (which).setHeaderInset (eqSwitchInset);
        getEqTone (which).setHeaderInset (eqSwitchInset);
    }
}

void SpacePanel::layoutControls (juce::Rectangle<int> area, int gap, int headerHeight)
{
    const auto x = area.getX();
    const auto y = area.getY();
    const auto w = area.getWidth();
    const auto h = area.getHeight();
    // Three equal columns with two gaps: the compact 648 with gaps of 24 gives 200 each.
    const auto colW = std::max (0, (w - 2 * gap) / 3);
    const auto hdr = std::min (h, headerHeight);
    const auto y0 = y + hdr + std::min (h - hdr, 4);

    // Stacks strips 30 high with gaps of 2 and shrinks them where space runs out, so none passes
    // the bottom. With 50 left, the first gets 30, the second 18 and the rest 0.
    const auto stack = [y0, bottom = y + h] (auto strips, int columnX, int columnW)
    {
        auto top = y0;
        for (auto* strip : strips)
        {
            const auto left = std::max (0, bottom - top);
            const auto height = std::min (left, 30);
            strip->setBounds (columnX, top, columnW, height);
            top += height + std::min (std::max (0, bottom - top - height), 2);
        }
    };

    // The transient strips reuse the place of the first reverb column, as the two sets never show
    // together.
    transientHeaderArea = { x, y, colW, hdr };
    stack (std::vector<ValueStrip*>{ transientStrips[0].get(), transientStrips[1].get() }, x, colW);

    auto columnX = x;
    auto remaining = w;
    for (int column = 0; column < 3; ++column)
    {
        const auto width = std::min (remaining, colW);
        groupHeaderAreas[static_cast<size_t> (column)] = { columnX, y, width, hdr };
        std::vector<ValueStrip*> strips;
        // Strips keep their table order within a column, so reordering the table reorders the
        // panel.
        for (size_t i = 0; i < roomStrips.size(); ++i)
            if (roomStripControls[i].column == column)
                strips.push_back (roomStrips[i].get());
        stack (strips, columnX, width);
        remaining -= width;
        const auto step = std::min (remaining, gap);
        columnX += width + step;
        remaining -= step;
    }
}

//==================================================================================================
void SpacePanel::paint (juce::Graphics& g)
{
    // JUCE paints a component before its children, so this background and the card lie under the
    // dials and views.
    g.fillAll (colour (Palette::background));
    g.setColour (colour (Palette::well));
    g.fillRoundedRectangle (dialCardArea.toFloat(), 10.0f);
    paintRoomRow (g);

    if (getSection() == transientSection)
        paintHeader (g, transientHeaderArea, "Transient shaper");
    if (getSection() == reverbSection)
        for (size_t i = 0; i < roomColumnNames.size(); ++i)
            paintHeader (g, groupHeaderAreas[i], roomColumnNames[i]);
}

void SpacePanel::paintHeader (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text) const
{
    // The inset shortens the text's box alone; the rule below stays on the last pixel row of the
    // area.
    const juce::Rectangle<int> box (area.getX() + 8, area.getY(), std::max (0, area.getWidth() - 8),
                                    std::max (0, area.getHeight() - headerInset));
    g.setFont (labelFont());
    g.setColour (colour (Palette::textMuted));
    g.drawText (text, box, juce::Justification::centredLeft, true);
    g.setColour (colour (Palette::text, 0x18));
    g.fillRect (area.getX() + 8, area.getBottom() - 1, std::max (0, area.getWidth() - 8), 1);
}
} // namespace rev::ui
