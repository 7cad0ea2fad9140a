/*
 * Shows one row per part under a header which, when at least two parts are visible and the model
 * offers it, also carries a switch and a percentage readout for all rooms together. The model
 * holds the state: tick polls it for changes, visibleParts derives which rows to show, and resized
 * caches that answer with the header boxes that painting and hit testing later read. Mouse input
 * on the header writes back to the model, while row clicks only go out through onPartSelected. The
 * highlight moves when setSelectedPart is called.
 */
#include "ui/views/parts/StemList.h"

#include "jobs/StemSource.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Icons.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/model/Model.h"

#include <algorithm>
#include <cmath>

namespace rev::ui
{
namespace
{
constexpr int headerHeight = 36;
constexpr int roomsSwitchIcon = 21;

/** A colour with each channel moved a sixth of the way to white, as a hovered switch shows. */
juce::Colour lightened (juce::Colour c)
{
    // The remaining distance to 255 is scaled by five sixths and the result truncated: 100 becomes
    // 125 and 255 stays 255. Alpha passes through unchanged.
    const auto lift = [] (juce::uint8 v)
    { return static_cast<juce::uint8> (255.0 - (255.0 - v) * 0.8333333); };
    return juce::Colour (lift (c.getRed()), lift (c.getGreen()), lift (c.getBlue()), c.getAlpha());
}
} // namespace

StemList::StemList (Model& modelToUse)
    : model (modelToUse)
{
    for (int p = 0; p < kPartCount; ++p)
    {
        auto& row = rows[static_cast<size_t> (p)];
        row = std::make_unique<StemRow> (model, p);
        // A click only reports the part. The row's selected look does not change until
        // setSelectedPart is called.
        row->onClick = [this] (int part)
        {
            if (onPartSelected)
                onPartSelected (part);
        };
        addAndMakeVisible (*row);
        visible[static_cast<size_t> (p)] = true;
    }
    rows[0]->setSelected (true);
    // The period is in milliseconds, so about 30 ticks a second.
    startTimer (33);
}

StemList::~StemList() = default;

void StemList::setSelectedPart (int part)
{
    selected = part;
    for (auto& row : rows)
        row->setSelected (row->part() == part);
}

std::array<bool, kPartCount> StemList::visibleParts()
{
    std::array<bool, kPartCount> shown{};
    const auto result = model.sourceState().result;
    // False for a null result, which lets the loop below skip the isPresent call through
    // short-circuiting.
    const bool withParts = result != nullptr && result->isProcessed();
    if (model.mode() == 1 && (model.usesProcessPanel() || withParts))
    {
        // Before there is a processed result every part is listed; afterwards only those present
        // in it, which can leave none.
        for (int p = 0; p < kPartCount; ++p)
            shown[static_cast<size_t> (p)] = !withParts || result->isPresent (p);
    }
    else
    {
        // Outside that case exactly one row shows. The clamp keeps an out-of-range kind from
        // indexing past the array.
        shown[static_cast<size_t> (std::clamp (model.partKind(), 0, kPartCount - 1))] = true;
    }
    return shown;
}

//==================================================================================================
void StemList::resized()
{
    const int w = getWidth(), h = getHeight();
    // Refreshed first because the strip, the rows and the hint below all depend on it, and tick
    // compares against this copy.
    visible = visibleParts();
    singleTrack = model.isSingleTrack();
    const auto shownCount = std::count (visible.begin(), visible.end(), true);

    // Cleared so that no old boxes remain when the strip is hidden.
    labelBox = switchBox = readoutBox = {};
    stripShown = model.hasRoomsMaster() && shownCount >= 2;
    if (stripShown)
    {
        // The boxes are packed from the right edge inwards, each taking at most what is left, so a
        // narrow list shrinks them instead of giving negative widths. At w = 300, b is 252: the
        // readout spans 236 to 276, the switch 214 to 236 and the label 148 to 212, after a gap of
        // 2.
        const int b = std::max (w - 48, 0);
        const int r = std::min (b, 40);
        readoutBox = { 24 + b - r, 0, r, headerHeight };
        const int s = std::min (b - r, 22);
        switchBox = { 24 + b - r - s, 0, s, headerHeight };
        const int rest = b - r - s - std::min (b - r - s, 2);
        const int l = std::min (rest, 64);
        labelBox = { 24 + rest - l, 0, l, headerHeight };
    }

    // The 42 is the 34 above the first row plus 8 spare at the bottom. Each row gets a sixth of
    // the remainder however many are visible, so rows keep their height as parts come and go: h =
    // 642 gives 100 each.
    const int rowSpace = std::max (h - 42, 0);
    int y = 34;
    for (int p = 0; p < kPartCount; ++p)
    {
        auto& row = *rows[static_cast<size_t> (p)];
        if (!visible[static_cast<size_t> (p)])
        {
            row.setVisible (false);
            continue;
        }
        const int height = std::min (std::max (h - y, 0), rowSpace / 6);
        row.setBounds (0, y, w, height);
        row.setVisible (true);
        y += height;
    }

    const int rest = std::max (h - y, 0);
    // With five or fewer rows a slot is free below them. For h = 642 and five rows, y is 534 and
    // the area is 44 high, or 32 for a single track.
    hintArea = shownCount <= 5 ? juce::Rectangle<int> (26, y + 8, std::max (w - 52, 0), std::max (std::min (rest, singleTrack ? 48 : 60) - 16, 0))
                               : juce::Rectangle<int>();
}

void StemList::tick()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const int revision = model.revision();
    // Called on its own line, not inside the || below, so that lastRooms is brought up to date
    // even when the revision has already changed.
    const bool roomsMoved = lastRooms.update (model);
    const bool changed = revision != lastRevision || roomsMoved;

    if (visibleParts() != visible || model.isSingleTrack() != singleTrack)
    {
        // The component's own size has not changed, so the layout is rerun by hand. This also
        // refreshes visible before the selection check below.
        resized();
        repaint();
    }

    // When the selected part has been hidden, the listener is asked to pick the first visible one.
    // The request repeats on each tick until setSelectedPart supplies a visible part.
    if (!visible[static_cast<size_t> (std::clamp (selected, 0, kPartCount - 1))] && onPartSelected)
        if (const auto first = std::find (visible.begin(), visible.end(), true); first != visible.end())
            onPartSelected (static_cast<int> (first - visible.begin()));

    if (changed && stripShown)
        repaintHeader();
    lastRevision = revision;

    for (auto& row : rows)
    {
        if (changed)
        {
            row->markStale();
            row->repaint();
        }
        row->updateMeters();
    }

    // During playback the rows are redrawn every tick, even if neither the revision nor the rooms
    // moved.
    if (model.isPlaying())
        for (auto& row : rows)
            row->repaint();
}

//==================================================================================================
void StemList::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (colour (Palette::band));
    g.setColour (colour (Palette::text, 0x18));
    g.fillRect (w - 1, 0, 1, h);

    const auto shownCount = std::count (visible.begin(), visible.end(), true);
    g.setFont (labelFont());
    g.setColour (colour (Palette::textMuted));
    g.drawText (shownCount == 1 ? "Part" : "Parts", juce::Rectangle<int> (26, 0, std::max (w - 52, 0), headerHeight),
                juce::Justification::centredLeft, true);

    if (stripShown)
        paintRoomsStrip (g);

    if (!hintArea.isEmpty() && !model.isSingleTrack())
    {
        g.setFont (font (archivoRegular, 11.5f, 0.01f));
        g.setColour (colour (Palette::textDim));
        g.drawFittedText ("Parts that weren't processed play unchanged. Process again to include them.", hintArea, juce::Justification::topLeft,
                          3);
    }
}

void StemList::paintRoomsStrip (juce::Graphics& g)
{
    const bool on = model.roomsOn();
    const float mix = model.roomsMix();

    g.setFont (font (archivoRegular, 11.5f, 0.01f));
    g.setColour (colour (Palette::textMuted));
    g.drawText ("All rooms", labelBox, juce::Justification::centredRight, true);

    const bool switchHovered = allRoomsHover == switchHover;
    const auto centre = switchBox.toFloat().getCentre();
    if (on)
    {
        g.setColour (colour (Palette::text, switchHovered ? 0xb2 : 0x80));
        // The half-pixel shift centres the one-pixel outline on whole pixels, which keeps it
        // sharp.
        g.drawRoundedRectangle (juce::Rectangle<float> (20.0f, 20.0f).withCentre (centre).translated (0.5f, 0.5f), 4.0f, 1.0f);
    }
    const auto iconColour = on ? (switchHovered ? lightened (colour (Palette::accent)) : colour (Palette::accent))
                               : colour (switchHovered ? Palette::textSoft : Palette::textDim);
    drawIcon (g, roomsSwitchIcon, juce::Rectangle<float> (13.0f, 13.0f).withCentre (centre), iconColour, 1.4f);

    g.setFont (font (archivoSemiBold, 12.0f));
    // The order sets priority: off wins over dragging, and dragging over hover or a mix away from
    // 100%. A mix of 1.003 still counts as 100% and stays muted.
    const auto readoutColour = !on                                                               ? Palette::textDim
                               : mixDragging                                                     ? Palette::accent
                               : std::abs (mix - 1.0f) > 0.004f || allRoomsHover == readoutHover ? Palette::text
                                                                                                 : Palette::textMuted;
    g.setColour (colour (readoutColour));
    g.drawText (on ? juce::String (juce::roundToInt (mix * 100.0f)) + "%" : juce::String ("Off"), readoutBox, juce::Justification::centredRight,
                false);
}

//==================================================================================================
int StemList::hoverAt (juce::Point<int> point) const
{
    // Needed because an empty box grown by the margins below would still catch points near the
    // origin.
    if (!stripShown)
        return noHover;
    // The two boxes touch, so their grown areas overlap; testing the switch first gives it the
    // shared pixels.
    if (switchBox.expanded (2).contains (point))
        return switchHover;
    if (readoutBox.expanded (2, 4).contains (point))
        return readoutHover;
    return noHover;
}

void StemList::setHover (int hover)
{
    // Mouse moves within the same zone cause no header repaint.
    if (hover == allRoomsHover)
        return;
    allRoomsHover = hover;
    repaintHeader();
}

void StemList::mouseMove (const juce::MouseEvent& e)
{
    const int hover = hoverAt (e.getPosition());
    setHover (hover);
    setMouseCursor (hover == switchHover    ? juce::MouseCursor::PointingHandCursor
                    : hover == readoutHover ? juce::MouseCursor::UpDownResizeCursor
                                            : juce::MouseCursor::NormalCursor);
    if (hover == switchHover)
        setTooltip (model.roomsOn() ? "Every part's new room is on. Click to turn them all off."
                                    : "Every part's new room is off. Click to turn them back on.");
    else if (hover == readoutHover)
        setTooltip ("Every part's Mix together: 100% plays each as set. Drag up or down; double-click for 100%.");
    else
        setTooltip ({});
}

void StemList::mouseExit (const juce::MouseEvent&)
{
    setHover (noHover);
}

void StemList::mouseDown (const juce::MouseEvent& e)
{
    const int hover = hoverAt (e.getPosition());
    if (hover == switchHover)
    {
        model.setRoomsOn (!model.roomsOn());
        repaint();
    }
    else if (hover == readoutHover && model.roomsOn())
    {
        mixDragging = true;
        // The drag works from this starting value, and the gesture opened here stays open until
        // mouseUp ends it.
        dragStart = model.roomsMix();
        model.beginRoomsMixGesture();
    }
}

void StemList::mouseDrag (const juce::MouseEvent& e)
{
    if (!mixDragging)
        return;
    const bool fine = e.mods.isShiftDown();
    const auto offset = e.getOffsetFromDragStart().toFloat();
    // Right and up both raise the value, since y grows downwards. From 1.0, 40 pixels up gives
    // 1.2, or 1.04 with Shift held.
    const int units = juce::roundToInt (offset.x) - juce::roundToInt (offset.y);
    auto value = std::clamp (dragStart + static_cast<float> (units) * (fine ? 0.001f : 0.005f), 0.0f, 2.0f);
    // Coarse drags snap to 100% when within 0.02 of it, so 0.985 becomes 1. Shift bypasses the
    // snap to allow values such as 1.01.
    if (!fine && std::abs (value - 1.0f) <= 0.02f)
        value = 1.0f;
    model.setRoomsMix (value);
    repaintHeader();
}

void StemList::mouseUp (const juce::MouseEvent&)
{
    // Ends only a gesture that mouseDown began; releases after a switch click or elsewhere stop
    // here.
    if (!mixDragging)
        return;
    mixDragging = false;
    model.endRoomsMixGesture();
    repaint();
}

void StemList::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (hoverAt (e.getPosition()) != readoutHover)
        return;
    // The reset needs its own begin and end, because mouseUp has already closed the gesture of the
    // second press.
    model.beginRoomsMixGesture();
    model.setRoomsMix (1.0f);
    model.endRoomsMixGesture();
    repaint();
}

void StemList::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (hoverAt (e.getPosition()) != readoutHover || !model.roomsOn())
        return;
    model.beginRoomsMixGesture();
    // Each wheel event is a complete gesture. A combined delta of 0.5 moves the mix by 0.05,
    // within 0 to 2 and with no snap at 100%.
    model.setRoomsMix (std::clamp (model.roomsMix() + (wheel.deltaX + wheel.deltaY) * 0.1f, 0.0f, 2.0f));
    model.endRoomsMixGesture();
    repaintHeader();
}
} // namespace rev::ui
