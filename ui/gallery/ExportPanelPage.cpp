/*
 * Shows the export panel idle, running, done and failed. Each cell has its own model, so clicks in
 * one don't reach the others, and the page ignores its context. A cell opens its panel while it is
 * built; the page then drives it by synthetic clicks and direct calls to reach the captioned
 * state.
 */
#include "ui/gallery/GalleryPage.h"

#include "ui/panels/export/ExportPanel.h"
#include "ui/shell/testing/SyntheticMouse.h"

namespace rev::ui::gallery
{
namespace
{
constexpr int panelWidth = 600;
constexpr int panelHeight = 560;

/** An export panel over a model of its own, its folder fixed so the page looks the same anywhere. */
class ShownPanel : public juce::Component
{
public:
    ShownPanel()
    {
        addAndMakeVisible (panel);
        panel.setBounds (0, 0, panelWidth, panelHeight);
        // Must be set before chooseFolder(), because the chooser given to the panel hands this
        // file back at once and opens no dialog.
        nextChoice = juce::File ("/home/you/Music/Corvane Exports");
        panel.chooseFolder();
        panel.open();
    }

    FakeModel model;
    juce::File nextChoice;
    // Comes last, since it is built from the model and its chooser reads nextChoice through this.
    ExportPanel panel{ model, { [] (const juce::File&) {}, [this] (const juce::File&, std::function<void (const juce::File&)> chosen)
                                { chosen (nextChoice); } } };
};
} // namespace

std::unique_ptr<juce::Component> exportPanelPage (GalleryContext&)
{
    // Exactly two panels fit: the second ends at 16 + 616 + 600 = 1232, which is 1248 less the
    // padding of 16.
    auto board = std::make_unique<Board> (2 * panelWidth + 48);
    board->heading ("ExportPanel: idle and running");
    board->add (std::make_unique<ShownPanel>(), panelWidth, panelHeight, "idle: the full mix in 24-bit");
    auto& running = board->add (std::make_unique<ShownPanel>(), panelWidth, panelHeight, "running at 42 %: parts and dry parts, 32-bit float");
    testing::SyntheticMouse mouse (running.panel);
    mouse.click (running.panel.kind (ExportPanel::parts).area.getCentre().toFloat());
    mouse.click (running.panel.kind (ExportPanel::dryParts).area.getCentre().toFloat());
    // Three quarters across lands in the right half of the switch, for 32-bit float.
    testing::SyntheticMouse (running.panel.formatSwitch).click ({ running.panel.formatSwitch.getWidth() * 0.75f, 16.0f });
    running.panel.previewExporting (0.42f);

    board->heading ("ExportPanel: outcomes");
    auto& done = board->add (std::make_unique<ShownPanel>(), panelWidth, panelHeight, "done, with Show in Finder");
    done.panel.exportFinished (true, "7 files saved to Corvane Exports", { juce::File ("/home/you/Music/Corvane Exports/Song Corvane mix.wav") });
    auto& failed = board->add (std::make_unique<ShownPanel>(), panelWidth, panelHeight, "failed, nothing selected");
    // The full mix starts out selected, so one click on it leaves nothing selected.
    testing::SyntheticMouse (failed.panel).click (failed.panel.kind (ExportPanel::fullMix).area.getCentre().toFloat());
    failed.panel.tick();
    failed.panel.exportFinished (false, "Corvane couldn't write the files to Corvane Exports. (error 403)", {});
    return board;
}
} // namespace rev::ui::gallery
