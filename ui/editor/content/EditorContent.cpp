/*
 * Owns the editor's panels and places them in one of two arrangements, chosen by stripLayout. A
 * change of size or of arrangement ends in resized, which runs the matching layout, then stretches
 * the export and process overlays over everything, the header included. The mode switch comes last
 * because its place is derived from the laid-out header.
 */
#include "ui/editor/content/EditorContent.h"

#include "ui/editor/content/ContentPanels.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/model/Model.h"

#include <cmath>

namespace rev::ui
{
namespace
{
constexpr int headerHeight = 62, stripHeaderHeight = 52;
constexpr int timelineHeight = 176;
constexpr int partsListWidth = 352;
} // namespace

EditorContent::EditorContent (Model& model)
    : headerBar (makeHeader (model))
    , timelineView (model)
    , parts (model)
    , roomEditor (makeRoomPanel (model))
    , modeSwitchView (makeModeSwitch (model))
    , browser (model)
    , exportOverlay (makeExportPanel (model))
    , processOverlay (makeProcessPanel (model))
    , settingsOverlay (makeSettingsPage (model))
    , partsListWanted (model.usesProcessPanel())
{
    // The order is the stacking order, later children in front: the browser lies over the parts
    // list and room editor whose area it shares, and the overlays lie over the browser.
    for (auto* child : { headerBar.get(), static_cast<juce::Component*> (&timelineView), static_cast<juce::Component*> (&parts),
                         roomEditor.get(), modeSwitchView.get(), static_cast<juce::Component*> (&browser), exportOverlay.get(),
                         processOverlay.get() })
        addAndMakeVisible (*child);
    addChildComponent (*settingsOverlay);
    // Takes back the visibility that the loop above gave the list when the model does not use it.
    parts.setVisible (partsListWanted);
    // The standalone application has its own transport and no Studio/Live switch.
    modeSwitchView->setVisible (!model.hasTransport());
}

EditorContent::~EditorContent() = default;

void EditorContent::paint (juce::Graphics& g)
{
    g.fillAll (colour (Palette::background));
}

void EditorContent::resized()
{
    if (stripLayout)
        layoutStrip (getWidth(), getHeight());
    else
        layoutNormal (getWidth(), getHeight());
    exportOverlay->setBounds (getLocalBounds());
    processOverlay->setBounds (getLocalBounds());
    placeModeSwitch();
}

void EditorContent::layoutNormal (int width, int height)
{
    const int hh = juce::jmin (height, headerHeight);
    headerBar->setBounds (0, 0, width, hh);
    settingsOverlay->setBounds (0, hh, width, height - hh);
    // Each height is cut to what is left, so none goes negative: at a height of 200 the header
    // takes 62, the timeline 138 and the panels below 0.
    const int th = juce::jmin (height - hh, timelineHeight);
    timelineView.setBounds (0, hh, width, th);
    const int y = hh + th;
    const int rest = height - y;
    browser.setBounds (0, y, width, rest);
    if (partsListWanted)
    {
        const int lw = juce::jmin (width, partsListWidth);
        parts.setBounds (0, y, lw, rest);
        roomEditor->setBounds (lw, y, width - lw, rest);
    }
    else
    {
        roomEditor->setBounds (0, y, width, rest);
    }
}

void EditorContent::layoutStrip (int width, int height)
{
    const int c = juce::jmax (width - 732, 1040);
    const int d = juce::jlimit (620, 1040, static_cast<int> (c * 0.46));
    // At a width of 2400, c is 1668, d is 767 and the left column gets 901. At 1200 the lower
    // limits give 1040, 620 and 420. The last jmin keeps the room editor's width from going
    // negative in a narrower window.
    const int left = juce::jmin (juce::jmax (c - d, 420), width);
    const int hh = juce::jmin (height, stripHeaderHeight);
    headerBar->setBounds (0, 0, width, hh);
    settingsOverlay->setBounds (0, hh, width, height - hh);
    timelineView.setBounds (0, hh, left, height - hh);
    roomEditor->setBounds (left, hh, width - left, height - hh);
    browser.setBounds (roomEditor->getBounds());
}

void EditorContent::placeModeSwitch()
{
    const auto bar = headerBar->getBounds();
    const auto brandX = static_cast<int> (std::floor (headerBrandBounds (*headerBar).getX()));
    // The brand's x is relative to the header, so the header's own x is added. The switch ends 15
    // pixels left of the brand (204 - 189) and reaches 14 below the header.
    modeSwitchView->setBounds (brandX + bar.getX() - 204, bar.getY(), 189, bar.getHeight() + 14);
    setPanelCompact (*modeSwitchView, stripLayout);
}

void EditorContent::setStripLayout (bool strip)
{
    if (strip == stripLayout)
        return;
    stripLayout = strip;
    // The header turns compact before resized runs, since placeModeSwitch reads the brand's
    // position from its layout. The parts list is hidden in the strip, where layoutStrip gives it
    // no bounds.
    setPanelCompact (*headerBar, strip);
    timelineView.setTopHeight (strip ? 30 : 36);
    setPanelCompact (*roomEditor, strip);
    parts.setVisible (partsListWanted && !strip);
    resized();
}
} // namespace rev::ui
