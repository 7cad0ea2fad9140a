/*
 * Builds a board of four process panels, each over a model of its own, so that what one cell is
 * given cannot show in another. A panel's starting state comes from that model and the scripted
 * estimate; the states a user would reach by hand come from synthetic clicks and moves once the
 * panel is on the board.
 */
#include "ui/gallery/GalleryPage.h"

#include "ui/panels/process/ProcessPanel.h"
#include "ui/shell/testing/SyntheticMouse.h"

namespace rev::ui::gallery
{
namespace
{
constexpr int panelWidth = 600;
constexpr int panelHeight = 500;

/** A process panel over a model of its own, its estimate scripted: seconds, or negative with the
    speed test running or not. */
class ShownPanel : public juce::Component
{
public:
    ShownPanel (double estimateSeconds, bool isMeasuring, bool isSingle)
        : estimate (estimateSeconds)
        , measuring (isMeasuring)
    {
        model.values.source.name = "Late Night Take";
        model.values.durationSeconds = 187.6;
        model.values.analysisOptions = { isSingle, 1, 63, 2 };
        addAndMakeVisible (panel);
        panel.setBounds (0, 0, panelWidth, panelHeight);
        panel.open (false);
    }

    // The order of these members matters: panel is built from model, and its callbacks read
    // estimate and measuring through this, so all three are declared before it.
    FakeModel model;
    double estimate;
    bool measuring;
    ProcessPanel panel{ model, { [this] (double, double, const AnalysisOptions&)
                                 { return estimate; },
                                 [this]
                                 { return measuring; },
                                 [] {} } };
};
} // namespace

std::unique_ptr<juce::Component> processPanelPage (GalleryContext&)
{
    auto board = std::make_unique<Board> (2 * panelWidth + 48);
    board->heading ("ProcessPanel: modes");
    board->add (std::make_unique<ShownPanel> (130.0, false, false), panelWidth, panelHeight, "Full Mix, estimate 2 minutes, 10 seconds");
    board->add (std::make_unique<ShownPanel> (42.0, false, true), panelWidth, panelHeight, "Single Track (drums)");

    board->heading ("ProcessPanel: parts and estimate");
    auto& none = board->add (std::make_unique<ShownPanel> (130.0, false, false), panelWidth, panelHeight, "no part chosen");
    for (int part = 0; part < 6; ++part)
        testing::SyntheticMouse (none.panel).click (none.panel.partRow (part).getCentre().toFloat());
    auto& measuring = board->add (std::make_unique<ShownPanel> (-1.0, true, false), panelWidth, panelHeight, "measuring, Bass unticked and hovered, X-High");
    testing::SyntheticMouse mouse (measuring.panel);
    mouse.click (measuring.panel.partRow (2).getCentre().toFloat());
    // The click has unticked row 2; the move afterwards puts the pointer there, for the hover.
    mouse.move (measuring.panel.partRow (2).getCentre().toFloat());
    // 0.875 is the middle of the last of four equal items, (3 + 0.5) / 4. The point is local to
    // the switch, so it needs a mouse of its own.
    testing::SyntheticMouse (measuring.panel.strengthSwitch).click ({ measuring.panel.strengthSwitch.getWidth() * 0.875f, 16.0f });
    return board;
}
} // namespace rev::ui::gallery
