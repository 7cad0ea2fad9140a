/*
 * Draws and edits one value of the EQ as a rotary knob. The value is read from the view's bands,
 * turned into a position from 0 to 1 for drawing and for mouse movement, and turned back before
 * setValue hands it to the view. `shownValue` is the copy that paint uses, and syncValue must run
 * after the bands change for the knob to follow. Mouse edits and typed values open an edit on the
 * view or its model, set the value and close the edit again. The text entry outlives its own
 * closing for a moment, because it is deleted from a later message.
 */
#include "ui/views/eq/ToneDial.h"

#include "rooms/EqDesign.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/model/Model.h"
#include "ui/views/eq/EqValueText.h"
#include "ui/views/eq/EqView.h"
#include "ui/views/eq/ToneDefaults.h"

#include <cmath>

namespace rev::ui
{
namespace
{
// Radians clockwise from straight up, 135 degrees to either side, so the knob sweeps 270 degrees
// and leaves a gap at the bottom.
constexpr float arcStart = -2.356194f, arcEnd = 2.356194f;

// The cuts hold a frequency and are neutral at one end of the knob, while the shelves hold a gain
// and are neutral in the middle.
bool isCutRole (int role)
{
    return role == 1 || role == 4;
}

// Roles other than 2 get the high shelf, so this is meant for the two shelf roles, as its callers
// ensure.
float defaultShelfHz (int which, int role)
{
    const auto defaults = eqToneDefaults (which);
    return role == 2 ? defaults.lowShelfHz : defaults.highShelfHz;
}

juce::String tooltipFor (int which, int role)
{
    switch (role)
    {
        case 1:
            return "Takes the lows out of the sound under this frequency (12 dB per octave).";
        case 2:
            return "Turns the lows up or down: a gentle shelf around " + toneFrequencyText (defaultShelfHz (which, 2)) + ".";
        case 3:
            return "Turns the highs up or down: a gentle shelf around " + toneFrequencyText (defaultShelfHz (which, 3)) + ".";
        default:
            return "Takes the highs out of the sound over this frequency (12 dB per octave).";
    }
}

// 0.5 gives 0, the top of the knob, and 0.25 gives -1.178, halfway up the left side.
float angleOf (float t)
{
    return arcStart + (arcEnd - arcStart) * t;
}

juce::Path arc (juce::Point<float> centre, float radius, float from, float to)
{
    juce::Path p;
    // The last argument starts a new sub-path, so no line leads to the arc from the path's origin.
    p.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, from, to, true);
    return p;
}

void strokeArc (juce::Graphics& g, const juce::Path& path, float width, juce::Colour colour)
{
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

ToneDial::ToneDial (EqView& viewToEdit, int role)
    : view (viewToEdit)
    , toneRole (role)
    , shownValue (roleValue (viewToEdit.bands(), role))
{
    setRepaintsOnMouseActivity (true);
    setTooltip (tooltipFor (view.which(), role));
}

ToneDial::~ToneDial() = default;

float ToneDial::currentValue() const
{
    return roleValue (view.bands(), toneRole);
}

bool ToneDial::canEdit() const
{
    if (findRoleBand (view.bands(), toneRole) >= 0)
        return true;
    for (const auto& band : view.bands())
        if (!band.used)
            return true;
    return false;
}

void ToneDial::syncValue()
{
    const float now = currentValue();
    if (!(now == shownValue))
    {
        shownValue = now;
        repaint();
    }
}

void ToneDial::setValue (float value)
{
    // After a successful edit the value is read back from the bands, so the knob shows what was
    // stored rather than what was asked for.
    if (view.setRoleValue (toneRole, value))
        syncValue();
}

// A knob of 90 by 120 has 34 for the labels and 86 for the dial, which gives a diameter of 80, a
// centre at (45, 43) and a radius of 37.
ToneDial::Geometry ToneDial::geometry() const
{
    Geometry g{};
    g.w = static_cast<float> (getWidth());
    g.h = static_cast<float> (getHeight());
    g.labelHeight = juce::jmin (g.h, 34.0f);
    g.knobHeight = g.h - g.labelHeight;
    g.diameter = juce::jmin (g.knobHeight, g.w) - 6.0f;
    g.centre = { g.w / 2.0f, g.knobHeight / 2.0f };
    g.radius = g.diameter / 2.0f - 3.0f;
    return g;
}

juce::Rectangle<int> ToneDial::valueBox() const
{
    const auto g = geometry();
    // At 90 by 120 the dial's 80 is capped to 70, so the box is 70 by 24 at (10, 31).
    const float c = juce::jmin (juce::jmin (g.knobHeight, g.w) - 6.0f, 70.0f);
    return { juce::roundToInt (g.w / 2.0f - c / 2.0f), juce::roundToInt (g.knobHeight / 2.0f - 12.0f), juce::roundToInt (c), 24 };
}

juce::String ToneDial::subLabel() const
{
    if (!canEdit())
        return "All 8 bands in use";
    // Without a band, the label shows the 12 dB slope or the default shelf frequency in its place.
    const int slot = findRoleBand (view.bands(), toneRole);
    const auto* band = slot >= 0 ? &view.bands()[static_cast<size_t> (slot)] : nullptr;
    if (isCutRole (toneRole))
        return juce::String (band != nullptr ? band->slope : 12) + " dB/oct";
    return toneFrequencyText (band != nullptr ? band->freq : defaultShelfHz (view.which(), toneRole));
}

void ToneDial::paint (juce::Graphics& g)
{
    const auto geo = geometry();
    const bool editable = canEdit();
    const bool neutral = isNeutralRoleValue (toneRole, shownValue);
    const float t = toneValueToNormalised (toneRole, shownValue);
    const auto eq = view.eqColour();

    const auto track = arc (geo.centre, geo.radius, arcStart, arcEnd);
    strokeArc (g, track, 6.0f, colour (Palette::well));
    strokeArc (g, track, 1.0f, colour (Palette::text, 0x18));

    // The tick marks the neutral point of the shelves at the top. A cut has no middle to mark.
    if (!isCutRole (toneRole))
    {
        g.setColour (colour (Palette::textDim));
        g.fillRect (juce::Rectangle<float> (geo.w / 2.0f - 0.5f, geo.knobHeight / 2.0f - geo.diameter / 2.0f + 1.0f, 1.0f, 4.0f));
    }

    if (editable && !neutral)
    {
        // The coloured arc grows from the neutral end: from the left for role 1, from the right
        // for role 4, from the top for the shelves. A shelf at 0.25 thus fills from 0.25 to 0.5,
        // and the min and max keep the arc running clockwise on either side.
        const float origin = toneRole == 1 ? 0.0f : (toneRole == 4 ? 1.0f : 0.5f);
        const auto valueArc = arc (geo.centre, geo.radius, angleOf (juce::jmin (t, origin)), angleOf (juce::jmax (t, origin)));
        strokeArc (g, valueArc, 12.0f, eq.withAlpha (static_cast<juce::uint8> (0x1f)));
        strokeArc (g, valueArc, 3.0f, eq);
    }

    const float angle = angleOf (t);
    // The angle counts from straight up, so the sine gives x and the cosine gives y, subtracted
    // because y grows downwards.
    const juce::Point<float> tip (geo.centre.x + geo.radius * std::sin (angle), geo.centre.y - geo.radius * std::cos (angle));
    g.setColour (colour (!editable ? Palette::textDim : (neutral ? Palette::textMuted : Palette::text)));
    g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre (tip));

    // The open entry sits on the same spot, so the text is left out beneath it.
    if (editor == nullptr)
    {
        g.setFont (font (archivoSemiBold, 13.5f));
        g.setColour (!editable ? colour (Palette::textDim) : (dragging ? eq : colour (neutral ? Palette::textMuted : Palette::text)));
        g.drawText (toneValueText (toneRole, shownValue),
                    juce::Rectangle<float> (geo.w / 2.0f - (geo.diameter + 8.0f) / 2.0f, geo.knobHeight / 2.0f - 10.0f, geo.diameter + 8.0f, 20.0f),
                    juce::Justification::centred, false);
    }

    const float labelRow = juce::jmin (geo.labelHeight, 17.0f);
    g.setFont (font (archivoMedium, 12.5f, 0.01f));
    g.setColour (colour (!editable ? Palette::textDim : (isMouseOver() || dragging ? Palette::text : Palette::textSoft)));
    g.drawText (toneRoleName (toneRole), juce::Rectangle<float> (0.0f, geo.knobHeight, geo.w, labelRow), juce::Justification::centred, false);

    g.setFont (font (archivoRegular, 11.5f, 0.01f));
    g.setColour (colour (Palette::textDim));
    g.drawText (subLabel(), juce::Rectangle<float> (0.0f, geo.knobHeight + labelRow, geo.w, juce::jmin (geo.labelHeight - labelRow, 14.0f)),
                juce::Justification::centred, false);
}

//==================================================================================================
void ToneDial::mouseDown (const juce::MouseEvent&)
{
    // No edit opens yet, so a click without movement leaves no undo step behind.
    dragStart = toneValueToNormalised (toneRole, currentValue());
    dragging = false;
}

void ToneDial::mouseDrag (const juce::MouseEvent& e)
{
    if (!canEdit())
        return;
    // The first movement opens the edit, and mouseUp closes it because `dragging` is set.
    if (!dragging)
    {
        dragging = true;
        view.beginEdit (false);
    }
    const auto offset = e.position - e.mouseDownPosition;
    const float s = e.mods.isShiftDown() ? 900.0f : 220.0f;
    // The distance counts from the press, with right and up both raising the value: 55 pixels up
    // add 0.25, or about 0.06 with Shift.
    const float t = dragStart + (std::round (offset.x) - std::round (offset.y)) / s;
    setValue (toneNormalisedToValue (toneRole, t));
}

void ToneDial::mouseUp (const juce::MouseEvent&)
{
    if (!dragging)
        return;
    view.endEdit();
    dragging = false;
    repaint();
}

void ToneDial::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (!canEdit())
        return;
    // A wheel delta of 0.25 moves the knob by 0.02, or by 0.005 with Shift.
    const float a = (wheel.deltaX + wheel.deltaY) * (e.mods.isShiftDown() ? 0.02f : 0.08f);
    // Leaves before beginEdit, so a tiny movement opens no edit.
    if (std::abs (a) < 0.0001f)
        return;
    view.beginEdit (true);
    setValue (toneNormalisedToValue (toneRole, toneValueToNormalised (toneRole, currentValue()) + a));
    view.endEdit();
}

void ToneDial::mouseDoubleClick (const juce::MouseEvent& e)
{
    // The value text opens the entry and the rest of the knob resets the value. When the role
    // can't be edited, a double-click on the text goes on to the reset too.
    if (valueBox().contains (e.getPosition()) && canEdit())
    {
        showEditor();
        return;
    }
    view.model().beginEdit ({}, false);
    setValue (defaultRoleValue (toneRole));
    view.model().endEdit();
}

void ToneDial::mouseEnter (const juce::MouseEvent&)
{
    repaint();
}

void ToneDial::mouseExit (const juce::MouseEvent&)
{
    repaint();
}

//==================================================================================================
juce::String ToneDial::editorText() const
{
    const float v = currentValue();
    // A neutral cut has no number worth editing, so its entry starts empty, while a neutral shelf
    // starts at 0.
    if (isNeutralRoleValue (toneRole, v))
        return isCutRole (toneRole) ? juce::String() : juce::String ("0");
    const auto number = toneValueText (toneRole, v).upToFirstOccurrenceOf (" ", false, false);
    // Cutting at the space drops the unit and with it the k of kHz, so from 1000 Hz up it is put
    // back: a text of "1.2 kHz" becomes "1.2k".
    return isCutRole (toneRole) && v >= 1000.0f ? number + "k" : number;
}

void ToneDial::showEditor()
{
    editorClosing = false;
    editor = std::make_unique<juce::TextEditor>();
    editor->setBounds (valueBox().expanded (4, 1));
    editor->setFont (font (archivoSemiBold, 13.5f));
    editor->setJustification (juce::Justification::centred);
    editor->setIndents (2, 2);
    // The false keeps the initial text from sending a change message.
    editor->setText (editorText(), false);
    editor->onReturnKey = [this]
    { finishEditor (true); };
    // Clicking elsewhere commits like Return; Escape alone drops the text.
    editor->onFocusLost = [this]
    { finishEditor (true); };
    editor->onEscapeKey = [this]
    { finishEditor (false); };
    addAndMakeVisible (*editor);
    editor->selectAll();
    repaint();
    // A component that isn't on screen can't take the keyboard focus.
    if (editor->isShowing())
        editor->grabKeyboardFocus();
}

void ToneDial::finishEditor (bool commit)
{
    // Return commits first, and the entry may then lose its focus as it goes away. The flag keeps
    // that second callback from committing again.
    if (editor == nullptr || editorClosing)
        return;
    editorClosing = true;

    float typed = 0.0f;
    // Text that can't be parsed changes nothing, but the entry still closes.
    if (commit && parseToneText (toneRole, editor->getText(), typed))
    {
        view.beginEdit (false);
        setValue (typed);
        view.endEdit();
    }

    // The editor is inside its own callback here, so it goes from a posted message.
    juce::WeakReference<ToneDial> self (this);
    // The dial may be deleted before the message arrives, and the weak reference is then null.
    juce::MessageManager::callAsync ([self]
                                     {
        if (auto* dial = self.get())
        {
            // The entry goes while `editorClosing` is still set, so a focus loss during its
            // destruction is ignored.
            dial->editor.reset();
            dial->editorClosing = false;
            dial->syncValue();
            dial->repaint();
        } });
}
} // namespace rev::ui
