/*
 * Runs the processing dialog around one request, options, which open() fills from the model and
 * the clicks then edit. Changes from the switches and part rows end in refresh(), which pushes the
 * request back into the controls and repaints; a mode change must also run resized(), because the
 * box height and the part rows depend on the mode. The dialog ends through onProcess(), which
 * sends the request, or close(), which may discard new audio. While it is open, a timer polls the
 * estimate, since the speed test finishes without notifying the panel.
 */
#include "ui/panels/process/ProcessPanel.h"

#include "core/words/PartTable.h"
#include "jobs/EngineSpeed.h"
#include "jobs/StemSource.h"
#include "ui/shell/look/DialogDrawing.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"

namespace rev::ui
{
namespace
{
// Bits 0 to 5, one for each part: 0b111111.
constexpr std::uint32_t allParts = 63;
// Rows are laid out 165 apart across and 36 down, so this size leaves gaps of 8 and 4 pixels.
constexpr int rowWidth = 157;
constexpr int rowHeight = 32;

juce::Font noteFont()
{
    return font (archivoRegular, 11.5f, 0.01f);
}
} // namespace

juce::String strengthDescription (int strength)
{
    switch (strength)
    {
        case 0:
            return "Removes halls, plates and long rooms; keeps short rooms.";
        case 1:
            return "Also removes medium rooms; keeps small rooms and ambience.";
        case 3:
            return "Removes even more of a small room's ring. Drum hits can soften a little.";
        // Strength 2 lands here, along with values outside 0..3.
        default:
            return "Removes all reverb, including small drum rooms.";
    }
}

juce::String lengthText (double seconds)
{
    // Minutes are not folded into hours: 3725 s gives 62 whole minutes and 5 s left, "62:05".
    const auto minutes = static_cast<int> (seconds / 60.0);
    const auto rest = static_cast<int> (seconds - minutes * 60.0);
    return juce::String (minutes) + ":" + juce::String (rest).paddedLeft ('0', 2);
}

ProcessPanel::ProcessPanel (Model& modelToUse, Services servicesToUse)
    : model (modelToUse)
    , services (std::move (servicesToUse))
{
    // The shared service is taken only if at least one function was left empty, so a caller that
    // supplies all three never touches it. The lambdas keep a plain pointer, which relies on
    // engineSpeed holding the service for as long as the panel lives.
    if (!services.estimateSeconds || !services.isMeasuring || !services.measureIfStale)
    {
        engineSpeed = std::make_unique<SharedServiceHandle<EngineSpeed>>();
        auto* speed = engineSpeed->get();
        if (!services.estimateSeconds)
            services.estimateSeconds = [speed] (double audioSeconds, double rate, const AnalysisOptions& request)
            { return speed->estimateSeconds (audioSeconds, rate, request); };
        if (!services.isMeasuring)
            services.isMeasuring = [speed]
            { return speed->isMeasuring(); };
        if (!services.measureIfStale)
            services.measureIfStale = [speed]
            { speed->measureIfStale(); };
    }

    // A valid request to draw and lay out from before the first open(), which replaces it with the
    // model's.
    options.single = false;
    options.stem = 0;
    options.stems = allParts;
    options.strength = 2;

    for (auto* control : std::initializer_list<juce::Component*>{ &modeSwitch, &strengthSwitch, &processButton, &cancelButton })
        addAndMakeVisible (*control);
    // Capturing this is sound because the controls are members and cannot outlive the panel.
    modeSwitch.onChange = [this] (int index)
    { onModeChanged (index); };
    strengthSwitch.onChange = [this] (int index)
    { onStrengthChanged (index); };
    processButton.onClick = [this]
    { onProcess(); };
    cancelButton.onClick = [this]
    { close(); };
    modeSwitch.setTooltip ("Full Mix splits a whole song into parts. Single Track treats the audio as one part, like a vocal, a drum kit or a guitar.");
    strengthSwitch.setTooltip ("How much of the recorded reverb to remove.");
}

ProcessPanel::~ProcessPanel()
{
    // Ends the callbacks before the members they read are destroyed.
    stopTimer();
}

void ProcessPanel::open (bool forNewAudio)
{
    JUCE_ASSERT_MESSAGE_THREAD
    openedForNewAudio = forNewAudio;
    options = model.analysisOptions();
    // A result with parts overrides the model's request, so the dialog offers again what was last
    // made. A result without parts is ignored and the model's mode, part and strength stand.
    if (const auto result = model.sourceState().result; result != nullptr && result->partCount() > 0)
    {
        options.single = result->isSingle();
        // The loop runs on after a match, so the highest present part wins: parts 2 and 4 give 4.
        if (options.single)
            for (int part = 0; part < kPartCount; ++part)
                if (result->isPresent (part))
                    options.stem = part;
        options.strength = result->strength();
    }
    // The part choice is not carried over: a model mask of 0b11 still opens with all six parts
    // ticked.
    options.stems = allParts;
    services.measureIfStale();

    setVisible (true);
    toFront (true);
    // Called directly because the mode may differ from the last time while the panel's size does
    // not, and an unchanged size triggers no layout.
    resized();
    refresh();
    startTimer (timerMs);
}

void ProcessPanel::close()
{
    setVisible (false);
    stopTimer();
    // The flag is cleared before the model is called, so closing twice discards once.
    if (std::exchange (openedForNewAudio, false))
        model.discardUnprocessed();
}

void ProcessPanel::refresh()
{
    modeSwitch.setSelected (options.single ? 1 : 0);
    strengthSwitch.setSelected (options.strength);
    processButton.setEnabled (partCount() > 0);
    repaint();
}

// A missing part choice takes precedence over any time. A negative estimate means there is no
// speed record yet, which reads as measuring while the test runs and as nothing otherwise.
juce::String ProcessPanel::estimateText()
{
    if (partCount() == 0)
        return "Choose at least one part.";
    const auto seconds = services.estimateSeconds (model.durationSeconds(), model.sampleRate(), options);
    if (seconds < 0.0)
        return services.isMeasuring() ? "Measuring this computer's speed..." : juce::String();
    return formatDuration (seconds);
}

// Computed from the current mode on each call, so layout, painting and the outside-press test
// agree. In a 1240 x 818 panel the Full Mix box starts at (340, 175) and the Single Track box at
// (340, 228).
juce::Rectangle<int> ProcessPanel::boxBounds() const
{
    const auto height = options.single ? singleTrackHeight : fullMixHeight;
    return { (getWidth() - boxWidth) / 2, (getHeight() - height) / 2, boxWidth, height };
}

void ProcessPanel::resized()
{
    const auto box = boxBounds();
    const int bx = box.getX(), by = box.getY(), x = bx + 32;
    const bool isMix = !options.single;
    inputLabelArea = { x, by + 96, 496, 20 };
    modeSwitch.setBounds (x, by + 116, 264, 32);
    partsLabelArea = isMix ? juce::Rectangle<int> (x, by + 168, 496, 20) : juce::Rectangle<int>();
    // Three columns by two rows: part 4 is column 1, row 1, at (bx + 197, by + 224). In Single
    // Track the rows are empty rectangles, which contain no point and so cannot be hit.
    for (int part = 0; part < kPartCount; ++part)
        partRows[static_cast<size_t> (part)] = isMix ? juce::Rectangle<int> (bx + 32 + 165 * (part % 3), by + 188 + 36 * (part / 3), rowWidth, rowHeight)
                                                     : juce::Rectangle<int>();
    // Full Mix puts the note below the part rows (188 + 2 * 36 = 260). The 106 pixels between the
    // two offsets equal the difference in box height, so the gap down to the buttons is the same
    // in both modes.
    const int noteY = by + (isMix ? 260 : 154);
    modeNoteArea = { x, noteY, 496, 20 };
    strengthLabelArea = { x, noteY + 36, 496, 20 };
    strengthSwitch.setBounds (x, noteY + 56, 264, 32);
    strengthNoteArea = { x, noteY + 88, 496, 22 };
    const int bottomY = by + box.getHeight() - 62;
    estimateArea = { x, bottomY, 260, 34 };
    cancelButton.setBounds (bx + 304, bottomY, 92, 34);
    processButton.setBounds (bx + 404, bottomY, 124, 34);
}

void ProcessPanel::onModeChanged (int index)
{
    // The part mask is left alone, so going to Single Track and back keeps the ticks.
    options.single = index == 1;
    resized();
    refresh();
}

void ProcessPanel::onStrengthChanged (int index)
{
    options.strength = index;
    refresh();
}

void ProcessPanel::onProcess()
{
    // Guards calls that bypass the disabled button.
    if (partCount() == 0)
        return;
    // From here the audio is in use, so a later close() must not discard it.
    openedForNewAudio = false;
    setVisible (false);
    stopTimer();
    model.startProcessing (options);
}

void ProcessPanel::mouseMove (const juce::MouseEvent& e)
{
    int hovered = -1;
    // Single Track skips the loop, which leaves -1 and clears any earlier hover.
    for (int part = 0; part < kPartCount && !options.single; ++part)
        if (partRows[static_cast<size_t> (part)].contains (e.getPosition()))
            hovered = part;
    if (hovered != hoverPart)
    {
        hoverPart = hovered;
        repaint();
    }
    setMouseCursor (hoverPart >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void ProcessPanel::mouseExit (const juce::MouseEvent&)
{
    hoverPart = -1;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint();
}

// Presses on the switches and buttons go to those children, so this sees only the bare panel.
// Outside the box counts as Cancel.
void ProcessPanel::mouseDown (const juce::MouseEvent& e)
{
    if (!boxBounds().contains (e.getPosition()))
        return close();
    if (options.single)
        return;
    for (int part = 0; part < kPartCount; ++part)
    {
        if (partRows[static_cast<size_t> (part)].contains (e.getPosition()))
        {
            // XOR flips just this part's bit: 63 with part 2 pressed becomes 59, and a second
            // press restores 63.
            options.stems ^= 1u << part;
            refresh();
            return;
        }
    }
}

juce::String ProcessPanel::subtitle()
{
    const auto name = model.sourceState().name;
    auto text = name.isNotEmpty() ? name : juce::String ("The audio");
    // A length of zero is left out, so the line is the name alone.
    if (const auto seconds = model.durationSeconds(); seconds > 0.0)
        text << ", " << lengthText (seconds);
    return text;
}

void ProcessPanel::paint (juce::Graphics& g)
{
    const auto box = boxBounds();
    drawDialogBox (g, getLocalBounds(), box, "Process");
    drawCentredLeft (g, subtitle(), { box.getX() + 32, box.getY() + 56, 496, 20 }, noteFont(), colour (Palette::textMuted));
    drawSectionLabel (g, "Input", inputLabelArea);
    if (!options.single)
        paintParts (g);
    drawCentredLeft (g,
                     options.single ? "The whole track is processed as one part. Nothing is separated."
                                    : "Unselected parts play unchanged and are hidden from the parts list.",
                     modeNoteArea, noteFont(), colour (Palette::textMuted));
    drawSectionLabel (g, "Removal amount", strengthLabelArea);
    auto strengthNote = strengthNoteArea.withTrimmedTop (4);
    drawCentredLeft (g, strengthDescription (options.strength), strengthNote, noteFont(), colour (Palette::textMuted));
    paintEstimate (g);
}

void ProcessPanel::paintParts (juce::Graphics& g)
{
    drawSectionLabel (g, "Parts to process", partsLabelArea);
    for (int part = 0; part < kPartCount; ++part)
    {
        const auto row = partRows[static_cast<size_t> (part)];
        const bool isChosen = (options.stems >> part) & 1u;
        if (part == hoverPart)
        {
            g.setColour (colour (Palette::text, 10));
            // The highlight reaches 2 pixels past the row on both sides and is drawn first, so the
            // check box and name stay on top of it.
            g.fillRoundedRectangle (row.toFloat().withX (static_cast<float> (row.getX() - 2)).withWidth (static_cast<float> (row.getWidth() + 4)), 6.0f);
        }
        drawCheckBox (g, { static_cast<float> (row.getX() + 2), static_cast<float> (row.getY() + row.getHeight() / 2 - 9) }, isChosen);
        drawCentredLeft (g, partDisplayName (part), row.withTrimmedLeft (std::min (30, row.getWidth())), font (archivoRegular, 14.0f),
                         colour (isChosen ? Palette::text : Palette::textSoft));
    }
}

void ProcessPanel::paintEstimate (juce::Graphics& g)
{
    const auto text = estimateText();
    if (text.isEmpty())
        return;
    const bool hasParts = partCount() > 0;
    auto area = estimateArea;
    // removeFromTop shrinks the local copy, so the second call below gets the lower 17 pixels. The
    // message therefore stays on the second line even when the heading is not drawn.
    const auto top = area.removeFromTop (17);
    if (hasParts)
    {
        g.setFont (noteFont());
        g.setColour (colour (Palette::textMuted));
        g.drawText ("Estimated time", top, juce::Justification::bottomLeft, true);
    }
    g.setFont (font (archivoMedium, 12.5f, 0.01f));
    g.setColour (colour (hasParts ? Palette::text : Palette::textMuted));
    g.drawText (text, area.removeFromTop (17), juce::Justification::topLeft, true);
}

void ProcessPanel::timerCallback()
{
    // The estimate follows the speed test and the record as they change, and only then repaints.
    if (auto text = estimateText(); text != shownEstimate)
    {
        shownEstimate = std::move (text);
        repaint (estimateArea.expanded (4));
    }
    // Catches a panel hidden by other means than close() or onProcess(), which stop the timer
    // themselves.
    if (!isVisible())
        stopTimer();
}
} // namespace rev::ui
