/*
 * Lays out, paints and edits the rows of an EQ's used bands. Geometry starts at usedBands, passes
 * through rowBounds and cellBounds, and is shared by painting, hit-testing and the text editor, so
 * these can't drift apart. A press stores the cell and a copy of its band; dragging derives new
 * values from that copy, and a release without a drag steps a slope or opens the editor. Changes
 * are made on a copy of a band and handed to the view with setBand. The view's beginEdit and
 * endEdit enclose a drag.
 */
#include "ui/views/eq/EqBandList.h"

#include "rooms/EqDesign.h"
#include "rooms/presets/EqPresets.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Icons.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/widgets/TextButtonWidth.h"
#include "ui/views/eq/BandTypeGlyph.h"
#include "ui/views/eq/EqValueText.h"
#include "ui/views/eq/EqView.h"

#include <cmath>

namespace rev::ui
{
namespace
{
constexpr int addIcon = 15, chevronIcon = 14, deleteIcon = 16, powerIcon = 21;
const char* const addTip = "Add a band (or click the graph where you want it)";
const char* const fullTip = "All 8 bands are in use";

// These two types have a slope in place of a gain and a Q. A band cut isn't one of them: it has a
// depth and a Q.
bool isCut (const EqBand& band)
{
    return band.type == EqType::lowCut || band.type == EqType::highCut;
}

bool isValueColumn (int column)
{
    return column == EqBandList::frequency || column == EqBandList::gain || column == EqBandList::shape;
}

// Static, so bandAt can return a reference to it that outlives the call.
const EqBand& unusedBand()
{
    static const EqBand band{};
    return band;
}
} // namespace

EqBandList::EqBandList (EqView& viewToEdit)
    : view (viewToEdit)
    , addButton ("Add band", Pill::secondary, addIcon)
    , presetsButton ("Presets", Pill::secondary, chevronIcon, true)
{
    setWantsKeyboardFocus (true);
    setRepaintsOnMouseActivity (true);

    addButton.setTooltip (addTip);
    addButton.onClick = [this]
    {
        view.addBand();
        // JUCE expects a component to be on screen when it grabs the focus, hence this check here
        // and in the other handlers. With the focus back on the list, the delete keys reach
        // keyPressed.
        if (isShowing())
            grabKeyboardFocus();
    };
    addAndMakeVisible (addButton);

    presetsButton.setTooltip ("EQ presets: common curves for a room, and your own");
    presetsButton.onClick = [this]
    { view.openPresets (presetsButton.getScreenBounds()); };
    addAndMakeVisible (presetsButton);

    editor.setMultiLine (false);
    editor.setFont (font (archivoSemiBold, 12.0f));
    editor.setJustification (juce::Justification::centredLeft);
    editor.setIndents (6, 4);
    editor.onReturnKey = [this]
    { commitEditor(); };
    editor.onEscapeKey = [this]
    { cancelEditor(); };
    // Clicking elsewhere keeps the typed text. Committing and cancelling hide the editor, which
    // can itself cost it the focus; the visibility check stops that from committing a second time.
    editor.onFocusLost = [this]
    {
        if (editor.isVisible())
            commitEditor();
    };
    // Added hidden; showEditor places it over a cell when needed.
    addChildComponent (editor);
}

EqBandList::~EqBandList() = default;

const EqBand& EqBandList::bandAt (int index) const
{
    // An index outside the slots, such as the -1 of no band, yields the default band instead of
    // reading past the array.
    return index >= 0 && index < kEqBandCount ? view.bands()[static_cast<size_t> (index)] : unusedBand();
}

juce::Colour EqBandList::eqColour() const
{
    return view.eqColour();
}

// Slot indices in ascending order. Slots may have gaps, so an index here isn't a row number.
std::vector<int> EqBandList::usedBands() const
{
    std::vector<int> used;
    for (int i = 0; i < kEqBandCount; ++i)
        if (bandAt (i).used)
            used.push_back (i);
    return used;
}

// Rows are packed without gaps: with slots 0, 3 and 5 in use, band 5 is the third row and starts
// at 34 + 24 * 2 = 82. An unused band gets an empty rectangle.
juce::Rectangle<int> EqBandList::rowBounds (int band) const
{
    const auto used = usedBands();
    const auto found = std::find (used.begin(), used.end(), band);
    if (found == used.end())
        return {};
    const int k = static_cast<int> (found - used.begin());
    return { 0, 34 + 24 * k, getWidth(), 24 };
}

// Cuts the row from left to right, so the order of the cuts is the layout: remove at x 6 to 34,
// power 64 to 92, type 98 to 268, frequency 280 to 384, gain to 494, shape to 604. JUCE limits a
// cut to what is left, so in a narrow list the right-hand cells shrink or come out empty.
juce::Rectangle<int> EqBandList::cellBounds (int band, int column) const
{
    auto row = rowBounds (band);
    if (row.isEmpty())
        return {};
    row.removeFromLeft (6);
    const auto removeCell = row.removeFromLeft (28);
    // Leaves x 34 to 64 free for the numbered circle that paintRow draws at 42; the circle has no
    // hit cell of its own.
    row.removeFromLeft (4 + 26);
    const auto powerCell = row.removeFromLeft (28);
    row.removeFromLeft (6);
    const auto typeCell = row.removeFromLeft (170);
    row.removeFromLeft (12);
    const auto frequencyCell = row.removeFromLeft (104);
    const auto gainCell = row.removeFromLeft (110);
    const auto shapeCell = row.removeFromLeft (110);

    switch (column)
    {
        case power:
            return powerCell;
        case type:
            return typeCell;
        case frequency:
            return frequencyCell;
        case gain:
            return gainCell;
        case shape:
            return shapeCell;
        case remove:
            return removeCell;
        default:
            return {};
    }
}

// Gives the band and column under a point, the band with none in a gap between cells, and -1, -1
// off the rows. Callers test the band, not the column, to tell whether a row was hit.
std::pair<int, int> EqBandList::cellAt (int x, int y) const
{
    for (const int band : usedBands())
    {
        if (!rowBounds (band).contains (x, y))
            continue;
        // Relies on the column values running without a gap from power to remove.
        for (int column = power; column <= remove; ++column)
            if (cellBounds (band, column).contains (x, y))
                return { band, column };
        return { band, none };
    }
    return { -1, -1 };
}

bool EqBandList::isEditable (const EqBand& band, int column) const
{
    return column == frequency || column == shape || (column == gain && !isCut (band));
}

//==================================================================================================
void EqBandList::refresh()
{
    const int n = static_cast<int> (usedBands().size());
    addButton.setEnabled (n < kEqBandCount);
    addButton.setTooltip (n < kEqBandCount ? addTip : fullTip);

    const auto text = presetsText();
    if (presetsButton.getButtonText() != text)
        presetsButton.setButtonText (text);
    // The width follows the text, so this comes after the text is set, and the position follows
    // the Add band button, which resized must place first.
    presetsButton.setBounds (addButton.getRight() + 8, 1, juce::jlimit (110, 280, presetsButton.idealWidth() + 4), 28);
}

juce::String EqBandList::presetsText() const
{
    // The button shows a preset's name while the bands match one and falls back to the plain label
    // when they don't.
    const auto* preset = matchingEqPreset (view.bands());
    return preset != nullptr ? preset->name : juce::String ("Presets");
}

void EqBandList::setHeaderInset (int inset)
{
    if (inset == headerInset)
        return;
    headerInset = inset;
    // The component's own size hasn't changed, so JUCE won't call resized by itself.
    resized();
    repaint();
}

void EqBandList::resized()
{
    addButton.setBounds (headerInset + 4, 1, addButton.idealWidth() + 6, 28);
    refresh();
}

//==================================================================================================
void EqBandList::paint (juce::Graphics& g)
{
    g.setColour (colour (Palette::text, 0x18));
    g.fillRect (8, 30, getWidth() - 8, 1);

    const auto used = usedBands();
    if (used.empty())
    {
        g.setFont (font (archivoMedium, 12.5f, 0.01f));
        g.setColour (colour (Palette::textSoft));
        g.drawText ("No bands yet", juce::Rectangle<int> (0, 60, getWidth(), 20), juce::Justification::centred, false);
        g.setFont (font (archivoRegular, 11.5f, 0.01f));
        g.setColour (colour (Palette::textMuted));
        g.drawText ("Click the graph where you want one, or Add band.", juce::Rectangle<int> (0, 80, getWidth(), 20),
                    juce::Justification::centred, false);
        return;
    }
    for (const int band : used)
        paintRow (g, band);
}

void EqBandList::paintHover (juce::Graphics& g, int band, int column) const
{
    // Called for a cell whether or not it is hovered; the test here decides, so the callers need
    // no condition.
    if (hoverBand != band || hoverColumn != column)
        return;
    const auto cell = cellBounds (band, column).toFloat();
    g.setColour (colour (Palette::text, 0x0f));
    g.fillRoundedRectangle (cell.getX(), cell.getY() + 1.0f, cell.getWidth(), cell.getHeight() - 2.0f, 4.0f);
}

// Paints from back to front: row tint, selection bar, number, hover patches, then icons and text.
// A different order would lay the translucent tints over the content.
void EqBandList::paintRow (juce::Graphics& g, int index) const
{
    const auto& band = bandAt (index);
    const auto row = rowBounds (index);
    const auto r = row.toFloat();
    const bool selected = index == view.selectedBand();
    const auto eq = eqColour();

    if (selected || index == hoverBand)
    {
        // Selection wins over hover, so a selected row keeps its stronger tint under the mouse.
        g.setColour (colour (Palette::text, selected ? 0x12 : 0x09));
        g.fillRoundedRectangle (r.getX() + 2.0f, r.getY() + 1.0f, r.getWidth() - 4.0f, r.getHeight() - 2.0f, 6.0f);
    }
    if (selected)
    {
        g.setColour (eq);
        g.fillRoundedRectangle (r.getX() + 3.75f, r.getY() + 5.0f, 2.5f, r.getHeight() - 10.0f, 1.25f);
    }

    const juce::Rectangle<float> circle (r.getX() + 42.0f, static_cast<float> (row.getY() + row.getHeight() / 2 - 9), 18.0f, 18.0f);
    const auto numberColour = band.on ? eq : colour (Palette::textDim);
    g.setColour (numberColour);
    if (selected)
        g.fillEllipse (circle);
    else
        g.drawEllipse (circle.reduced (0.7f), 1.4f);
    g.setFont (font (archivoSemiBold, 10.5f));
    g.setColour (selected ? colour (Palette::background) : colour (band.on ? Palette::text : Palette::textMuted));
    // The number is the slot plus one, not the row's place: slot 3 shows 4 even as the second row,
    // and keeps it when a band above is removed.
    g.drawText (juce::String (index + 1), circle, juce::Justification::centred, false);

    paintHover (g, index, power);
    paintHover (g, index, type);
    paintHover (g, index, remove);

    const auto powerCell = cellBounds (index, power).toFloat();
    drawIcon (g, powerIcon, juce::Rectangle<float> (14.0f, 14.0f).withCentre (powerCell.getCentre()),
              band.on ? eq : colour (Palette::textDim), 1.4f);

    paintType (g, band, cellBounds (index, type));

    drawCell (g, index, frequency, {}, bandFrequencyText (band.freq), true);
    // A cut has no gain, so its cell shows a dash and is passed as not editable, which dims it and
    // leaves out the hover patch.
    if (isCut (band))
        drawCell (g, index, gain, "Gain", juce::String::charToString (static_cast<juce::juce_wchar> (0x2013)), false);
    else
        drawCell (g, index, gain, band.type == EqType::bandCut ? "Depth" : "Gain", bandGainText (band.gain), true);
    // One column carries three quantities: the slope of a cut, the Q of a bell or band cut, and
    // the knee of the remaining types.
    if (isCut (band))
        drawCell (g, index, shape, "Slope", juce::String (band.slope) + " dB/oct", true);
    else
        drawCell (g, index, shape, band.type == EqType::bell || band.type == EqType::bandCut ? "Q" : "Knee", juce::String (band.q, 2), true);

    const bool removeHot = hoverBand == index && hoverColumn == remove;
    drawIcon (g, deleteIcon, { r.getX() + 13.5f, r.getY() + (r.getHeight() - 13.0f) / 2.0f, 13.0f, 13.0f },
              colour (removeHot ? Palette::warm : Palette::textMuted), 1.3f);
}

void EqBandList::paintType (juce::Graphics& g, const EqBand& band, juce::Rectangle<int> cell) const
{
    const auto c = cell.toFloat();
    const float cy = c.getY() + c.getHeight() / 2.0f;
    g.setColour (colour (Palette::well));
    g.fillRoundedRectangle (c.getX() + 3.0f, cy - 9.0f, 34.0f, 18.0f, 4.0f);
    const int typeIndex = static_cast<int> (band.type);
    drawBandTypeGlyph (g, typeIndex, { c.getX() + 7.0f, cy - 5.5f, 26.0f, 11.0f }, band.on ? eqColour() : colour (Palette::textMuted), 1.3f);

    g.setFont (font (archivoMedium, 12.5f, 0.01f));
    g.setColour (colour (band.on ? Palette::text : Palette::textMuted));
    // Keeps the name clear of the glyph on the left and the chevron on the right: a 170 wide cell
    // leaves 170 - 44 - 18 = 108, and longer names are shortened with an ellipsis.
    const float nameWidth = juce::jmax (0.0f, juce::jmax (0.0f, c.getWidth() - 44.0f) - 18.0f);
    g.drawText (eqTypeName (typeIndex), juce::Rectangle<float> (c.getX() + 44.0f, c.getY(), nameWidth, c.getHeight()),
                juce::Justification::centredLeft, true);
    drawIcon (g, chevronIcon, { c.getRight() - 14.5f, cy - 4.5f, 9.0f, 9.0f }, colour (Palette::textMuted), 1.3f);
}

void EqBandList::drawCell (juce::Graphics& g, int band, int column, const juce::String& label, const juce::String& value, bool editable) const
{
    if (editable)
        paintHover (g, band, column);

    const auto cell = cellBounds (band, column);
    auto inner = juce::Rectangle<int> (cell.getX() + 6, cell.getY(), juce::jmax (cell.getWidth() - 12, 0), cell.getHeight()).toFloat();

    const auto labelFace = font (archivoRegular, 11.5f, 0.01f);
    // The label takes its own width plus a gap of 5, at most the whole cell, and the value gets
    // what remains.
    const float labelWidth = juce::jmin (inner.getWidth(), textWidth (labelFace, label) + 5.0f);
    g.setFont (labelFace);
    g.setColour (colour (Palette::textDim));
    g.drawText (label, inner.removeFromLeft (labelWidth), juce::Justification::centredLeft, true);

    const auto& b = bandAt (band);
    juce::Colour valueColour = colour (b.on ? Palette::text : Palette::textMuted);
    if (!editable)
        valueColour = colour (Palette::textDim);
    else if (pressBand == band && pressColumn == column && dragged)
        valueColour = eqColour();
    g.setFont (font (archivoSemiBold, 12.0f));
    g.setColour (valueColour);
    g.drawText (value, inner, juce::Justification::centredLeft, true);
}

//==================================================================================================
void EqBandList::mouseMove (const juce::MouseEvent& e)
{
    const auto [band, column] = cellAt (e.x, e.y);
    // Repaints when the hovered cell changes, not on each movement inside it.
    if (band != hoverBand || column != hoverColumn)
    {
        hoverBand = band;
        hoverColumn = column;
        repaint();
    }
    if (column == power || column == type || column == remove)
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
    else if (isValueColumn (column))
        setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    else
        setMouseCursor (juce::MouseCursor::NormalCursor);
}

void EqBandList::mouseExit (const juce::MouseEvent&)
{
    hoverBand = hoverColumn = -1;
    repaint();
}

void EqBandList::mouseDown (const juce::MouseEvent& e)
{
    // Taking the focus also takes it from an open editor, whose onFocusLost then commits its text.
    if (isShowing())
        grabKeyboardFocus();
    const auto [band, column] = cellAt (e.x, e.y);
    pressBand = band;
    pressColumn = column;
    pressPosition = e.position;
    dragged = false;
    if (band < 0)
        return;

    // Drags work from this copy. Working from the current band would add the full distance again
    // on each mouse event.
    pressBandSnapshot = bandAt (band);
    if (band != view.selectedBand())
        view.setSelectedBand (band);

    // These three columns act on the press itself. Clearing pressBand afterwards makes mouseDrag
    // and mouseUp ignore the rest of the click, which matters after a removal, when the rows below
    // have moved up.
    if (column == power || column == type || column == remove)
    {
        if (column == power)
        {
            auto flipped = bandAt (band);
            flipped.on = !flipped.on;
            view.setBand (band, flipped);
        }
        else if (column == type)
        {
            view.openPicker (band, localAreaToGlobal (cellBounds (band, type)), {});
        }
        else
        {
            view.removeBand (band);
        }
        pressBand = -1;
    }
    repaint();
}

// Gives the pressed band as it is after a drag of d pixels, upwards positive. Frequency and Q move
// by ratio, so a distance feels the same across the range: 80 pixels up takes 1000 Hz to 4000 Hz,
// and 100 pixels up takes a Q of 1 to 4. Columns other than frequency and gain are treated as
// shape, so the caller must check for a value column first.
EqBand EqBandList::draggedBand (float d) const
{
    auto band = pressBandSnapshot;
    if (pressColumn == frequency)
    {
        band.freq = juce::jlimit (20.0f, 20000.0f, pressBandSnapshot.freq * std::pow (2.0f, d / 40.0f));
    }
    else if (pressColumn == gain)
    {
        // A band cut's depth runs from -60 to 0 dB at 0.2 dB per pixel, so 50 pixels up takes -36
        // to -26. Other gains span 24 dB either way at 0.1 dB per pixel. A cut's band comes back
        // unchanged.
        if (band.type == EqType::bandCut)
            band.gain = juce::jlimit (-60.0f, 0.0f, pressBandSnapshot.gain + 0.2f * d);
        else if (!isCut (band))
            band.gain = juce::jlimit (-24.0f, 24.0f, pressBandSnapshot.gain + 0.1f * d);
    }
    else if (!isCut (band))
    {
        band.q = juce::jlimit (0.1f, 18.0f, pressBandSnapshot.q * std::pow (2.0f, d / 50.0f));
    }
    else if (d > 20.0f)
    {
        band.slope = pressBandSnapshot.slope < 24 ? 24 : 48;
    }
    else if (d < -20.0f)
    {
        band.slope = pressBandSnapshot.slope <= 24 ? 12 : 24;
    }
    return band;
}

void EqBandList::mouseDrag (const juce::MouseEvent& e)
{
    if (pressBand < 0 || !isValueColumn (pressColumn))
        return;
    float d = pressPosition.y - e.position.y;
    // Ignores the jitter of a click. Once a drag has begun the threshold no longer applies, so the
    // value can be brought back to where it started.
    if (!dragged && std::abs (d) < 2.0f)
        return;
    dragged = true;
    // Opens the edit once per drag; mouseUp closes it. Coming after the threshold, it isn't opened
    // by a plain click.
    if (!gestureOpen)
    {
        gestureOpen = true;
        view.beginEdit (false);
    }
    // Shift scales the whole distance since the press, not just the further movement: 100 pixels
    // count as 20.
    if (e.mods.isShiftDown())
        d *= 0.2f;
    view.setBand (pressBand, draggedBand (d));
    repaint();
}

void EqBandList::mouseUp (const juce::MouseEvent& e)
{
    // The second release of a double click reports two clicks, so it doesn't step the slope again
    // before mouseDoubleClick resets it.
    if (pressBand >= 0 && !dragged && e.getNumberOfClicks() == 1)
    {
        const auto& band = bandAt (pressBand);
        if (pressColumn == shape && isCut (band))
        {
            auto stepped = band;
            // Cycles 12, 24, 48 and back to 12.
            stepped.slope = band.slope == 12 ? 24 : (band.slope == 24 ? 48 : 12);
            view.setBand (pressBand, stepped);
        }
        else if (pressColumn == shape || pressColumn == frequency || (pressColumn == gain && !isCut (band)))
        {
            showEditor (pressBand, pressColumn);
        }
    }
    // The press state is cleared before endEdit, so nothing that runs from there sees a drag in
    // progress.
    pressBand = pressColumn = -1;
    dragged = false;
    if (gestureOpen)
    {
        gestureOpen = false;
        view.endEdit();
    }
    repaint();
}

void EqBandList::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto [index, column] = cellAt (e.x, e.y);
    if (index < 0)
        return;
    // Hiding the editor and clearing its band drops the typed text, so a late commit can't
    // overwrite the reset.
    editor.setVisible (false);
    editBand = -1;

    auto band = bandAt (index);
    if (column == gain && !isCut (band))
    {
        band.gain = band.type == EqType::bandCut ? -36.0f : 0.0f;
        view.setBand (index, band);
    }
    else if (column == shape)
    {
        // Resets both Q and slope, though a row shows one of them; the hidden one is back at its
        // default if the type changes later.
        band.q = band.type == EqType::bandCut ? 0.7f : (band.type == EqType::bell ? 1.0f : 0.7071f);
        band.slope = 24;
        view.setBand (index, band);
    }
}

bool EqBandList::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const bool plain = !mods.isShiftDown() && !mods.isCtrlDown() && !mods.isAltDown();
    if (plain && (key.getKeyCode() == juce::KeyPress::deleteKey || key.getKeyCode() == juce::KeyPress::backspaceKey)
        && view.selectedBand() >= 0)
    {
        view.removeBand (view.selectedBand());
        return true;
    }
    // Keys not handled here return false, so JUCE offers them to the parent.
    return false;
}

//==================================================================================================
void EqBandList::showEditor (int band, int column)
{
    // Records the target cell first, because commitEditor reads it to know what the text belongs
    // to.
    editBand = band;
    editColumn = column;
    const auto& b = bandAt (band);
    juce::String text;
    // Gives a short text without a unit: 440 Hz becomes 440 and 2500 Hz becomes 2.50k.
    if (column == frequency)
        text = b.freq < 1000.0f ? juce::String (juce::roundToInt (b.freq)) : juce::String (b.freq / 1000.0f, 2) + "k";
    else if (column == gain)
        text = juce::String (b.gain, 1);
    else
        text = juce::String (b.q, 2);

    const auto cell = cellBounds (band, column);
    editor.setBounds (cell.getX(), cell.getY() + 1, juce::jmax (cell.getWidth(), 0), juce::jmax (cell.getHeight() - 2, 0));
    editor.setText (text, false);
    editor.setVisible (true);
    if (editor.isShowing())
        editor.grabKeyboardFocus();
    // Selected after the text is set, so the first key typed replaces the old value.
    editor.selectAll();
}

void EqBandList::commitEditor()
{
    // Target and text are copied before the editor is hidden. With editBand at -1, a repeated call
    // ends at the next check, as does one for a band removed while its editor was open.
    const int band = editBand;
    const int column = editColumn;
    const auto text = editor.getText();
    editor.setVisible (false);
    editBand = -1;
    if (band < 0 || !bandAt (band).used)
        return;

    auto changed = bandAt (band);
    const float value = parseBandValueText (text, column == frequency);
    if (column == frequency)
    {
        // Written as a negation so that a NaN is refused along with zero and negative values; the
        // band then stays as it was.
        if (!(value > 0.0f))
            return;
        changed.freq = juce::jlimit (20.0f, 20000.0f, value);
    }
    else if (column == gain)
    {
        // A depth can be typed with or without its minus sign: 12 and -12 both give -12 dB, and 80
        // is limited to -60.
        changed.gain = changed.type == EqType::bandCut ? juce::jlimit (-60.0f, 0.0f, -std::abs (value)) : juce::jlimit (-24.0f, 24.0f, value);
    }
    else
    {
        if (!(value > 0.0f))
            return;
        // An entry outside the range is moved to its nearest end, so 25 becomes 18.
        changed.q = juce::jlimit (0.1f, 18.0f, value);
    }
    view.setBand (band, changed);
    if (isShowing())
        grabKeyboardFocus();
}

void EqBandList::cancelEditor()
{
    // Hidden without reading the text, and the focus loss this may cause finds the editor
    // invisible and commits nothing.
    editor.setVisible (false);
    editBand = -1;
}
} // namespace rev::ui
