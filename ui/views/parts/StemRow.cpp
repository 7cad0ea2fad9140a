/*
 * Draws one part's card and turns mouse input on it into model edits. The row keeps no copy of the
 * parameters: each paint reads the scene and the source result afresh, so an edit is written to
 * the model and followed by a repaint. resized() fixes the boxes that painting and hit testing
 * share, and marks the waveform stale. The waveform image is rendered inside paint, and just when
 * the stale flag is set, while meters arrive separately through updateMeters() and repaint their
 * own strip. A level drag runs from mouseDown, which records the zone and start value, through
 * mouseDrag, which opens the gesture, to mouseUp, which closes it.
 */
#include "ui/views/parts/StemRow.h"

#include "core/scene/Scene.h"
#include "core/words/Parameters.h"
#include "core/words/PartControls.h"
#include "jobs/StemSource.h"
#include "rooms/library/RoomLibrary.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Icons.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/model/Model.h"
#include "ui/shell/widgets/TextButtonWidth.h"
#include "ui/views/envelopes/WaveEnvelope.h"

#include <algorithm>
#include <cmath>

namespace rev::ui
{
namespace
{
using Row = rev::StemRow;

// Applied per updateMeters() call, not per unit of time, so the fall speed depends on the caller's
// tick. One step is about -1.3 dB; from full scale to -60 dB takes 46 ticks, roughly 1.5 s at 33
// ms.
constexpr float meterFall = 0.86f;
const juce::String everyPartHint ("Alt-click: every part");

// Switches are stored as float parameters; exactly 0.5 counts as off.
bool isOn (float value) noexcept
{
    return value > 0.5f;
}

/** The processed result when it holds parts, else null. */
std::shared_ptr<const StemSource> resultWithParts (Model& model)
{
    // A result that is not processed is treated like no result, so the row reads as not processed
    // yet. The returned pointer keeps the result alive while the caller uses it, even if the model
    // swaps its own.
    auto result = model.sourceState().result;
    return result != nullptr && result->isProcessed() ? result : nullptr;
}
} // namespace

float meterFraction (float peak) noexcept
{
    // Written as a negated comparison so that NaN is caught along with zero and negative peaks
    // before the logarithm.
    if (!(peak > 0.0f))
        return 0.0f;
    // A peak of 0.1 is -20 dB, which gives 40 / 60 = 0.67. Peaks above 1.0 stay at a full bar.
    return std::clamp ((std::max (20.0f * std::log10 (peak), -60.0f) + 60.0f) / 60.0f, 0.0f, 1.0f);
}

StemRow::StemRow (Model& modelToUse, int partIndex)
    : model (modelToUse)
    , stem (partIndex)
{
}

StemRow::~StemRow() = default;

bool StemRow::setSelected (bool shouldBeSelected)
{
    if (selected == shouldBeSelected)
        return false;
    selected = shouldBeSelected;
    repaint();
    return true;
}

void StemRow::updateMeters()
{
    // A new peak lifts the value at once, and a lower one leaves it falling. Reading resets the
    // model's meter, so a second call in the same tick would lose peaks.
    shownMeters[0] = std::max (shownMeters[0] * meterFall, model.takeStemMeter (stem, 0));
    // The model's meter 2 is kept in slot 1, the same mapping shownMeter() uses.
    shownMeters[1] = std::max (shownMeters[1] * meterFall, model.takeStemMeter (stem, 2));
    // The fall goes on below the repaint step, so a meter left alone still reaches silence and goes.
    const auto isShown = [] (const float* m)
    { return m[0] >= 0.001f || m[1] >= 0.001f; };
    // The comparison is with the last painted values, so small moves add up until they pass the
    // step. The isShown test covers the last one: 0.0011 falls to 0.00095, far less than 0.002,
    // yet the meter must be erased.
    if (std::abs (shownMeters[0] - paintedMeters[0]) > 0.002f || std::abs (shownMeters[1] - paintedMeters[1]) > 0.002f
        || isShown (shownMeters) != isShown (paintedMeters))
    {
        paintedMeters[0] = shownMeters[0];
        paintedMeters[1] = shownMeters[1];
        // The strip has to cover what paintMeter() draws, which starts 14.5 px from the right
        // edge.
        repaint (getWidth() - 18, 0, 18, getHeight());
    }
}

// The boxes are widened to be easier to hit. Mute and solo are 6 px apart, so 2 px on each side
// still leaves a gap and the order of the tests does not matter.
int StemRow::hitZone (juce::Point<int> point) const
{
    if (muteBox.expanded (2).contains (point))
        return muteZone;
    if (soloBox.expanded (2).contains (point))
        return soloZone;
    if (levelBox.expanded (2, 4).contains (point))
        return levelZone;
    return noZone;
}

void StemRow::resized()
{
    // The content width between a left margin of 18 and a right margin of 24, which leaves room
    // for the meter. For a row 300 wide it is 258, putting mute at x 222, solo at 252 and level at
    // 212.
    const int a = std::max (getWidth() - 42, 0);
    soloBox = { 18 + a - 24, 12, 24, 20 };
    muteBox = { 18 + a - 54, 12, 24, 20 };
    nameBox = { 18, 12, a - 54, 20 };
    roomLine = { 18, 38, a, 18 };
    levelBox = { 18 + a - 64, 62, 64, 16 };
    // Leaves a gap of 10 before the level: 258 - 64 - 10 = 184 wide. When less than 10 remains,
    // the min takes away exactly what is there, so the width ends at 0 and does not go negative.
    waveformBox = { 18, 62, (a - 64) - std::min (a - 64, 10), 16 };
    // The image is rendered for the box's size, so a new layout needs a new one.
    markStale();
}

//==================================================================================================
void StemRow::paint (juce::Graphics& g)
{
    auto* scene = model.scene();
    const auto result = resultWithParts (model);
    // Before processing, nothing is known about which parts the song holds, so each counts as
    // present and its name is not dimmed.
    const bool present = result == nullptr || result->isPresent (stem);
    // Mute wins over solo: a part that is both muted and soloed is still silenced. Without a mute,
    // a part is silenced when some part is soloed and this one is not.
    const bool silenced = scene != nullptr
                          && (isOn (scene->param (stem, Row::mute)) || (anySolo (*scene) && !isOn (scene->param (stem, Row::solo))));

    paintCard (g);

    g.setFont (font (expandedSemiBold, 13.5f, 0.02f));
    // Absence is tested first, so a missing part looks the same whether or not it is muted.
    g.setColour (colour (!present ? Palette::textDim : silenced ? Palette::textMuted
                                                                : Palette::text));
    g.drawText (model.partName (stem), nameBox, juce::Justification::centredLeft, true);

    drawToggle (g, muteBox, "M", scene != nullptr && isOn (scene->param (stem, Row::mute)), hoverZone == muteZone);
    drawToggle (g, soloBox, "S", scene != nullptr && isOn (scene->param (stem, Row::solo)), hoverZone == soloZone);

    paintRoomLine (g, present, silenced);
    paintWaveform (g, silenced);

    g.setFont (font (archivoSemiBold, 13.0f));
    g.setColour (colour (dragging ? Palette::accent : hoverZone == levelZone ? Palette::text
                                                                             : Palette::textSoft));
    g.drawText (scene != nullptr ? formatPartParamValue (Row::level, scene->param (stem, Row::level)) : juce::String(), levelBox,
                juce::Justification::centredRight, true);

    paintMeter (g);
}

void StemRow::paintCard (juce::Graphics& g) const
{
    const auto w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());
    const auto band = colour (Palette::band), card = colour (Palette::card);
    g.setColour (selected ? card : band.interpolatedWith (card, hovered ? 0.75f : 0.45f));
    g.fillRoundedRectangle (8.0f, 3.0f, std::max (w - 16.0f, 0.0f), std::max (h - 6.0f, 0.0f), 6.0f);
    g.setColour (colour (Palette::text, selected ? 0x2b : hovered ? 0x22
                                                                  : 0x18));
    // The half-pixel inset puts the 1 px stroke on pixel centres, which keeps it sharp.
    g.drawRoundedRectangle (8.5f, 3.5f, std::max (w - 17.0f, 0.0f), std::max (h - 7.0f, 0.0f), 6.0f, 1.0f);
    if (selected)
    {
        g.setColour (colour (Palette::accent));
        g.fillRoundedRectangle (8.25f, 15.0f, 2.5f, h - 30.0f, 1.25f);
    }
}

void StemRow::drawToggle (juce::Graphics& g, juce::Rectangle<int> box, const juce::String& letter, bool on, bool isHovered)
{
    const auto inner = box.toFloat().reduced (0.5f);
    if (on || isHovered)
    {
        g.setColour (on ? colour (Palette::text, 0xd9) : colour (Palette::text, 0x14));
        g.fillRoundedRectangle (inner, 4.0f);
    }
    if (!on)
    {
        g.setColour (colour (Palette::text, 0x18));
        g.drawRoundedRectangle (inner, 4.0f, 1.0f);
    }
    g.setFont (font (archivoSemiBold, 11.0f));
    g.setColour (colour (on ? Palette::background : isHovered ? Palette::text
                                                              : Palette::textMuted));
    g.drawText (letter, box, juce::Justification::centred, false);
}

void StemRow::paintRoomLine (juce::Graphics& g, bool present, bool silenced)
{
    auto* scene = model.scene();
    // Null both without a scene and when the library has no entry for the part's room name. Past
    // the check below, the scene is therefore known to exist.
    const auto* entry = scene != nullptr ? library->entryFor (scene->roomName (stem)) : nullptr;
    if (entry == nullptr)
    {
        const auto result = resultWithParts (model);
        g.setFont (font (archivoRegular, 14.0f));
        g.setColour (colour (Palette::textMuted));
        g.drawText (result == nullptr ? "Not processed yet" : present ? "No new room"
                                                                      : "Not in this song",
                    roomLine,
                    juce::Justification::centredLeft, true);
        return;
    }

    // The room is off when either the part's own switch or the switch for all rooms is off; Mix
    // then reads "Off" instead of a percentage.
    const bool dim = !(isOn (scene->param (stem, Row::roomon)) && scene->isRoomsOn());
    const auto line = roomLine.toFloat();
    const juce::Rectangle<float> shapeBox (line.getX(), line.getY() + 3.0f, std::min (line.getWidth(), 44.0f), line.getHeight() - 6.0f);
    const auto shapeColour = colour (dim || silenced ? Palette::textMuted : Palette::accent);
    drawLevelShape (g, entry->envelope.data(), entry->length, shapeBox, shapeColour, dim ? 0.5f : 0.95f, dim || silenced ? 0.0f : 1.0f);

    const auto mixFont = font (archivoRegular, 11.5f, 0.01f);
    const juce::String mixText = dim ? juce::String ("Off") : juce::String (juce::roundToInt (scene->param (stem, Row::mix))) + "%";
    const float mixWidth = textWidth (mixFont, mixText);
    const auto textX = shapeBox.getRight() + 10.0f;
    const juce::Rectangle<float> rest (textX, line.getY(), std::max (line.getRight() - textX, 0.0f), line.getHeight());

    g.setFont (font (archivoRegular, 14.0f));
    g.setColour (colour (dim ? Palette::textMuted : Palette::textSoft));
    // The name gives up the Mix text's width plus 12 px, so a long name is shortened before it
    // runs into the right-aligned percentage.
    g.drawText (entry->name, rest.withWidth (std::max (rest.getWidth() - (4.0f + mixWidth) - 8.0f, 0.0f)), juce::Justification::centredLeft,
                true);
    g.setFont (mixFont);
    g.setColour (colour (Palette::textMuted));
    g.drawText (mixText, rest, juce::Justification::centredRight, true);
}

void StemRow::paintWaveform (juce::Graphics& g, bool silenced)
{
    // Rendering waits until here, so several changes between two paints cost one render.
    if (imageStale)
        renderEnvelopeImage();

    const auto box = waveformBox.toFloat();
    g.setColour (colour (Palette::well));
    g.fillRoundedRectangle (box.expanded (0.0f, 2.0f), 3.0f);
    if (waveformImage.isValid())
    {
        g.setOpacity (silenced ? 0.35f : 1.0f);
        g.drawImage (waveformImage, box, juce::RectanglePlacement::stretchToFit);
        g.setOpacity (1.0f);
    }

    // Uses the result directly, not resultWithParts(), so the playhead also moves over audio that
    // is not processed.
    if (const auto result = model.sourceState().result; result != nullptr && result->sampleRate() > 0.0)
    {
        const double length = static_cast<double> (result->lengthInSamples()) / result->sampleRate();
        const double playhead = model.playheadSeconds();
        // No line is drawn at the very start or from the end on. A zero length also fails this
        // test, which keeps the division below from dividing by zero.
        if (playhead > 0.0 && playhead < length)
        {
            g.setColour (colour (Palette::text, 0x73));
            g.fillRect (juce::Rectangle<float> (box.getX() + static_cast<float> (playhead / length) * box.getWidth(), box.getY() - 2.0f, 1.0f,
                                                box.getHeight() + 4.0f));
        }
    }
}

void StemRow::paintMeter (juce::Graphics& g) const
{
    // 0.001 is -60 dB, where meterFraction() reaches 0, so nothing visible is cut off. It must
    // match the threshold in updateMeters(), or the meter would not be erased on time.
    if (shownMeters[0] < 0.001f && shownMeters[1] < 0.001f)
        return;
    const auto w = static_cast<float> (getWidth());
    const auto span = static_cast<float> (getHeight()) - 30.0f;
    const auto bottom = 15.0f + span;
    g.setColour (colour (Palette::well));
    g.fillRoundedRectangle (w - 14.5f, 15.0f, 3.0f, span, 1.5f);
    const auto bar = span * meterFraction (shownMeters[0]);
    g.setColour (colour (Palette::textBright, 0xcc));
    g.fillRoundedRectangle (w - 14.5f, bottom - bar, 3.0f, bar, 1.5f);
    // The second meter is a mark at most 2.5 px tall whose top sits at its level, drawn over the
    // first meter's bar.
    const auto k = span * meterFraction (shownMeters[1]);
    g.setColour (colour (Palette::accent));
    g.fillRoundedRectangle (w - 14.5f, bottom - k, 3.0f, std::min (k, 2.5f), 1.0f);
}

void StemRow::renderEnvelopeImage()
{
    // Cleared before the early return, so a part without a waveform is not tried again on each
    // paint.
    imageStale = false;
    const auto result = resultWithParts (model);
    if (waveformBox.isEmpty() || result == nullptr || !result->isPresent (stem))
    {
        waveformImage = {};
        return;
    }

    // Rendering at the display's scale keeps the image sharp: a box 184 wide at scale 2 gives 368
    // pixels and asks for 184 envelope columns, one per two pixels.
    const auto scale = std::max (juce::Component::getApproximateScaleFactorForComponent (this), 1.0f);
    const int width = std::max (4, static_cast<int> (std::ceil (static_cast<float> (waveformBox.getWidth()) * scale)));
    const int height = std::max (4, static_cast<int> (std::ceil (static_cast<float> (waveformBox.getHeight()) * scale)));
    waveformImage = juce::Image (juce::Image::ARGB, width, height, true);

    const auto envelope = buildWaveEnvelope (*result, model.scene(), model, std::max (8, width / 2), stem);
    const int columns = static_cast<int> (envelope.dry.size());
    juce::Graphics g (waveformImage);
    const float middle = static_cast<float> (height) / 2.0f;
    // The two directions fill mirrored halves about the middle line. Within each, the room outline
    // goes first so that the dry core lies on top of it.
    for (const float direction : { -1.0f, 1.0f })
    {
        g.setColour (colour (Palette::accent, 0x80));
        g.fillPath (makeEnvelopePath (columns, 0.0f, static_cast<float> (width), middle, middle, direction,
                                      [&] (int i)
                                      { return roomOutlineLevel (envelope, i); }));
        g.setColour (colour (Palette::textBright, 0xad));
        g.fillPath (makeEnvelopePath (columns, 0.0f, static_cast<float> (width), middle, middle, direction,
                                      [&] (int i)
                                      { return dryCoreLevel (envelope, i); }));
    }
}

//==================================================================================================
void StemRow::setHoverZone (int zone)
{
    // Mouse moves inside one zone end here, without a repaint or a new tooltip.
    if (zone == hoverZone)
        return;
    hoverZone = zone;
    repaint();
    setTooltip (zone == muteZone ? "Mute (" + everyPartHint + ")" : zone == soloZone ? "Solo (" + everyPartHint + ")"
                                                                                     : juce::String());
    setMouseCursor (zone == levelZone                      ? juce::MouseCursor::UpDownResizeCursor
                    : zone == muteZone || zone == soloZone ? juce::MouseCursor::PointingHandCursor
                                                           : juce::MouseCursor::NormalCursor);
}

void StemRow::mouseEnter (const juce::MouseEvent& e)
{
    hovered = true;
    setHoverZone (hitZone (e.getPosition()));
    // Needed besides setHoverZone(), which does nothing when the mouse enters outside the zones,
    // although the card itself still has to brighten.
    repaint();
}

void StemRow::mouseMove (const juce::MouseEvent& e)
{
    setHoverZone (hitZone (e.getPosition()));
}

void StemRow::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    setHoverZone (noZone);
    repaint();
}

void StemRow::mouseDown (const juce::MouseEvent& e)
{
    // Comes before the scene check, so a row can be selected even when there is nothing to edit.
    if (onClick)
        onClick (stem);
    // The zone is fixed at the press, so a level drag goes on after the pointer leaves the level
    // box.
    downZone = hitZone (e.getPosition());
    dragging = false;
    auto* scene = model.scene();
    if (scene == nullptr)
        return;
    if (downZone == muteZone || downZone == soloZone)
        toggle (downZone == muteZone ? Row::mute : Row::solo, e.mods.isAltDown());
    else if (downZone == levelZone)
        dragStartLevel = scene->param (stem, Row::level);
}

// The caller must have checked that the scene exists. Here row is a parameter index such as
// Row::mute, not a row of the list.
void StemRow::toggle (int row, bool everyPart)
{
    // This part alone decides the new value. If it is muted and others are not, Alt-click unmutes
    // every part instead of flipping each one.
    const float value = isOn (model.scene()->param (stem, row)) ? 0.0f : 1.0f;
    if (everyPart)
    {
        model.beginEdit (row == Row::mute ? "Mute all" : "Solo all", false);
        for (int p = 0; p < kPartCount; ++p)
            model.editParam (p, row, value);
        model.endEdit();
        // The other rows show the changed switches too, and repainting the parent redraws them.
        if (auto* list = getParentComponent())
            list->repaint();
    }
    else
    {
        model.editParam (stem, row, value);
    }
    repaint();
}

void StemRow::mouseDrag (const juce::MouseEvent& e)
{
    if (downZone != levelZone || model.scene() == nullptr)
        return;
    // The gesture opens on the first movement, so a plain click on the level leaves no edit
    // behind.
    if (!dragging)
    {
        dragging = true;
        model.beginParamEdit (stem, Row::level);
    }
    const auto offset = e.getOffsetFromDragStart().toFloat();
    // Right and up both raise the level: 5 px right and 10 px up make 15 units, a change of 1.8,
    // or 0.3 with Shift.
    const int units = juce::roundToInt (offset.x) - juce::roundToInt (offset.y);
    // Computed from the value at the press, so rounding does not build up. Pressing Shift midway
    // rescales the whole offset, not just the rest of the drag.
    model.setParam (stem, Row::level, dragStartLevel + static_cast<float> (units) * (e.mods.isShiftDown() ? 0.02f : 0.12f));
    repaint();
}

void StemRow::mouseUp (const juce::MouseEvent&)
{
    // Ends just a gesture that mouseDrag() began, keeping begin and end paired.
    if (!dragging)
        return;
    dragging = false;
    model.endParamEdit (stem, Row::level);
    repaint();
}

void StemRow::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (hitZone (e.getPosition()) != levelZone || model.scene() == nullptr)
        return;
    // The reset to 0 is a complete gesture of its own; JUCE calls this after mouseUp(), so a drag
    // has already been closed.
    model.beginParamEdit (stem, Row::level);
    model.setParam (stem, Row::level, 0.0f);
    model.endParamEdit (stem, Row::level);
    repaint();
}
} // namespace rev::ui
