/*
 * Runs the export dialog: it collects what to export and where, hands the work to a background
 * Exporter and shows how it goes. start() copies the choices into a job and starts the thread; a
 * timer polls the thread for progress while the panel is visible, and exportFinished() brings the
 * outcome back on the message thread. The status band shows the progress bar or else the last
 * message. The panel is meant to be shown through open(), which starts the timer: the button texts
 * and the Export button's enabled state are set in timerCallback().
 */
#include "ui/panels/export/ExportPanel.h"

#include "core/status/Diagnostics.h"
#include "export/Exporter.h"
#include "platform/process/RevealFolder.h"
#include "ui/panels/export/ExportFolder.h"
#include "ui/shell/look/DialogDrawing.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"

namespace rev::ui
{
namespace
{
// The box's bands, from its top. The status line has a band of its own under the folder row, so
// the box is 40 taller than the folder row and the buttons alone would need.
constexpr int formatY = 346;
constexpr int folderRowY = 392;
constexpr int statusY = 428;
constexpr int buttonsY = 464;
constexpr int contentWidth = 496;

juce::Font noteFont()
{
    return font (archivoRegular, 11.5f, 0.01f);
}
} // namespace

// The order of kinds must follow the indices fullMix, parts, dryParts, newRooms and originalRooms
// that start() uses; only the full mix starts ticked.
ExportPanel::ExportPanel (Model& modelToUse, Services servicesToUse)
    : model (modelToUse)
    , services (std::move (servicesToUse))
    , kinds ({ { "Full mix", "Every part with its new room, mixed together", true, {} },
               { "Parts", "Each part with its new room, one file per part", false, {} },
               { "Dry parts", "Each part without any room, ready for your own reverb", false, {} },
               { "New rooms", "Only the new room of each part", false, {} },
               { "Original rooms", "Only the room each part was recorded in", false, {} } })
    , folder (defaultExportFolder())
{
    for (auto* control : std::initializer_list<juce::Component*>{ &formatSwitch, &chooseFolderButton, &exportButton, &closeButton, &showButton })
        addAndMakeVisible (*control);
    // Hidden again after the loop, which makes every control visible; it appears once an export
    // has written files.
    showButton.setVisible (false);
    chooseFolderButton.onClick = [this]
    { chooseFolder(); };
    exportButton.onClick = [this]
    { start(); };
    closeButton.onClick = [this]
    { onClose(); };
    showButton.onClick = [this]
    { showInFinder(); };
}

ExportPanel::~ExportPanel()
{
    stopTimer();
    chooser.reset();
    exporter.reset(); // stops its thread; a completion not yet delivered is dropped
}

void ExportPanel::open()
{
    JUCE_ASSERT_MESSAGE_THREAD
    message.clear();
    showButton.setVisible (false);
    setVisible (true);
    toFront (true);
    startTimer (timerMs);
    // Runs one tick at once, so that the buttons are right before the first interval has passed.
    timerCallback();
}

bool ExportPanel::isExporting() const
{
    // A set preview counts as a running export, and progress() then returns its value instead of
    // the thread's.
    return preview.has_value() || (exporter != nullptr && exporter->isThreadRunning());
}

float ExportPanel::progress() const
{
    if (preview)
        return *preview;
    return exporter != nullptr ? exporter->progress() : 0.0f;
}

void ExportPanel::start()
{
    const auto state = model.sourceState();
    auto* scene = model.scene();
    if (state.result == nullptr || scene == nullptr)
        return;

    // The job takes the choices as they are now, so ticking a kind or choosing a folder during the
    // export affects only the next one.
    Exporter::Job job;
    job.folder = folder;
    job.trackName = state.name.isNotEmpty() ? state.name : juce::String ("Corvane");
    job.mix = kinds[fullMix].selected;
    job.parts = kinds[parts].selected;
    job.dry = kinds[dryParts].selected;
    job.newRooms = kinds[newRooms].selected;
    job.originalRooms = kinds[originalRooms].selected;
    job.float32 = formatSwitch.getSelected() == 1;
    job.outputGainDb = model.outputGainDb();
    job.processedRanges = model.processedRanges();

    message.clear();
    showButton.setVisible (false);
    exporter.reset(); // the last export ends before the next one starts writing
    exporter = std::make_unique<Exporter> (state.result, *scene, std::move (job),
                                           [this] (bool ok, const juce::String& text, const juce::Array<juce::File>& files)
                                           { exportFinished (ok, text, files); });
    exporter->startThread();
    timerCallback();
}

void ExportPanel::exportFinished (bool ok, const juce::String& text, const juce::Array<juce::File>& files)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!ok)
        diag::reportErrorDialog (exporter != nullptr ? exporter->failure() : Failure::uncoded (text), diag::Where::exportPanel);
    message = text;
    writtenFiles = files;
    // A success that wrote no files has nothing to reveal, so the button stays hidden.
    showButton.setVisible (ok && !files.isEmpty());
    repaint (statusBounds());
}

void ExportPanel::chooseFolder()
{
    // The chooser runs asynchronously and the panel may be deleted meanwhile; the safe pointer
    // then turns null and the result is dropped.
    const auto chosen = [safe = juce::Component::SafePointer<ExportPanel> (this)] (const juce::File& result)
    {
        if (safe != nullptr)
            safe->onFolderChosen (result);
    };
    if (services.chooseFolder)
        return services.chooseFolder (folder, chosen);
    // Kept in a member because launchAsync() returns at once and the chooser has to live until it
    // is done.
    chooser = openExportFolderChooser (folder);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [chosen] (const juce::FileChooser& done)
                          { chosen (done.getResult()); });
}

void ExportPanel::onFolderChosen (const juce::File& chosen)
{
    // Cancelling the chooser gives an empty file; the old folder stays.
    if (chosen == juce::File())
        return;
    folder = chosen;
    repaint();
}

void ExportPanel::showInFinder()
{
    // Goes by the files written, so after an export the button opens their folder even if another
    // has been chosen since.
    const auto shown = writtenFiles.isEmpty() ? folder : writtenFiles.getFirst().getParentDirectory();
    if (services.revealFolder)
        services.revealFolder (shown);
    else
        platform::revealFolder (shown.getFullPathName().toStdString());
}

// During an export the button reads Cancel: it only asks the thread to stop and leaves the panel
// open, and the timer changes the text back to Close once the thread has ended.
void ExportPanel::onClose()
{
    if (isExporting())
        exporter->signalThreadShouldExit();
    else
        setVisible (false);
}

void ExportPanel::mouseDown (const juce::MouseEvent& e)
{
    if (!boxBounds().contains (e.getPosition()))
    {
        if (!isExporting())
            setVisible (false);
        return;
    }
    for (auto& k : kinds)
    {
        if (k.area.contains (e.getPosition()))
        {
            k.selected = !k.selected;
            repaint();
        }
    }
}

juce::Rectangle<int> ExportPanel::boxBounds() const
{
    return { (getWidth() - boxWidth) / 2, (getHeight() - boxHeight) / 2, boxWidth, boxHeight };
}

juce::Rectangle<int> ExportPanel::statusBounds() const
{
    const auto box = boxBounds();
    return { box.getX() + 32, box.getY() + statusY, contentWidth, 30 };
}

void ExportPanel::resized()
{
    const auto box = boxBounds();
    const int x = box.getX() + 32, y = box.getY();
    // Rows are 46 high and start 48 apart, at 92, 140 and so on to 284; the last ends at 330,
    // above the format row at 346.
    for (size_t i = 0; i < kinds.size(); ++i)
        kinds[i].area = { x, y + 92 + 48 * static_cast<int> (i), contentWidth, 46 };
    formatSwitch.setBounds (x, y + formatY, 300, 32);
    chooseFolderButton.setBounds (x, y + folderRowY, std::min (chooseFolderButton.idealWidth() + 8, contentWidth), 32);
    const int pathX = chooseFolderButton.getRight() + 12;
    // The path fills the row up to 528 from the box's left, the right edge of the content. A
    // button at its full 496 puts pathX at 540, and max() turns the width of -12 into 0.
    folderPathArea = { pathX, y + folderRowY, std::max (0, box.getX() + 528 - pathX), 32 };
    // At most 272 wide, so that it ends where the Close button starts: 32 + 272 = 304.
    showButton.setBounds (x, y + buttonsY, std::min (showButton.idealWidth(), 272), 34);
    closeButton.setBounds (box.getX() + 304, y + buttonsY, 92, 34);
    exportButton.setBounds (box.getX() + 404, y + buttonsY, 124, 34);
}

void ExportPanel::paint (juce::Graphics& g)
{
    const auto box = boxBounds();
    drawDialogBox (g, getLocalBounds(), box, "Export");
    drawCentredLeft (g, "Files use the song's sample rate. The rooms ring out past the end of the song.",
                     { box.getX() + 32, box.getY() + 56, contentWidth, 20 }, noteFont(), colour (Palette::textMuted));
    paintKinds (g);
    drawCentredLeft (g, folder.getFullPathName(), folderPathArea, noteFont(), colour (Palette::textMuted));
    paintStatus (g);
}

void ExportPanel::paintKinds (juce::Graphics& g)
{
    for (const auto& k : kinds)
    {
        const auto area = k.area;
        drawCheckBox (g, { static_cast<float> (area.getX()), static_cast<float> (area.getY() + area.getHeight() / 2 - 9) }, k.selected);
        const auto text = area.withTrimmedLeft (std::min (32, area.getWidth()));
        // Divides the row between label and description: 0.52 * 46 = 23.92, cut to 23, which
        // leaves 23 for the description.
        const auto labelHeight = static_cast<int> (std::min (static_cast<float> (area.getHeight()), 0.52f * static_cast<float> (area.getHeight())));
        g.setColour (colour (Palette::text));
        g.setFont (font (archivoRegular, 14.0f));
        g.drawText (k.label, text.withHeight (labelHeight), juce::Justification::bottomLeft, true);
        g.setColour (colour (Palette::textMuted));
        g.setFont (noteFont());
        g.drawText (k.description, text.withTrimmedTop (labelHeight), juce::Justification::topLeft, true);
    }
}

void ExportPanel::paintStatus (juce::Graphics& g)
{
    const auto area = statusBounds();
    if (isExporting())
    {
        const auto track = juce::Rectangle<float> (static_cast<float> (area.getX()), static_cast<float> (area.getY() + 13), static_cast<float> (contentWidth), 4.0f);
        g.setColour (colour (Palette::well));
        g.fillRoundedRectangle (track, 2.0f);
        g.setColour (colour (Palette::accent));
        g.fillRoundedRectangle (track.withWidth (std::max (progress() * static_cast<float> (contentWidth), 0.0f)), 2.0f);
    }
    else if (message.isNotEmpty())
    {
        drawCentredLeft (g, message, area, font (archivoRegular, 14.0f), colour (Palette::textSoft));
    }
}

void ExportPanel::timerCallback()
{
    const bool exporting = isExporting();
    if (exporting)
    {
        exportButton.setEnabled (false);
        exportButton.setButtonText ("Exporting " + juce::String (juce::roundToInt (progress() * 100.0f)) + "%");
    }
    else
    {
        exportButton.setEnabled (std::any_of (kinds.begin(), kinds.end(), [] (const Kind& k)
                                              { return k.selected; }));
        exportButton.setButtonText ("Export");
    }
    closeButton.setButtonText (exporting ? "Cancel" : "Close");

    // The buttons repaint themselves when they change; of the panel only the status line moves.
    const auto barWidth = exporting ? juce::roundToInt (progress() * static_cast<float> (contentWidth)) : -1;
    // -1 stands for no bar, so the start of an export at width 0 and its end both count as a
    // change and repaint the band. Between them it repaints only when the bar changes by a whole
    // pixel, as from 0.5 (248) to 0.502 (249).
    if (barWidth != shownBarWidth)
    {
        shownBarWidth = barWidth;
        repaint (statusBounds());
    }
    // Once the panel is hidden the timer stops itself; open() starts it again.
    if (!isVisible())
        stopTimer();
}
} // namespace rev::ui
