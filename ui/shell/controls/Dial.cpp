/*
 * Draws a rotary knob and turns pointer gestures into writes to the model's scene. A gesture
 * converts the parameter to 0..1 travel, adds its movement there, converts back and writes through
 * the model, then refresh() reads the scene again. Painting uses the cached value, so a change
 * made elsewhere shows after the next refresh(). A drag keeps its undo step open in edit, while a
 * double-click closes that step and then begins and ends its own.
 */
#include "ui/shell/controls/Dial.h"

#include "core/realtime/SharedService.h"
#include "core/roomchoice/RoomChoice.h"
#include "core/scene/Scene.h"
#include "core/words/Parameters.h"
#include "jobs/StemSource.h"
#include "rooms/library/LibraryRoomChoices.h"
#include "ui/shell/controls/StemParamNormalised.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/model/Model.h"
#include "ui/shell/widgets/TextButtonWidth.h"

#include <cmath>

namespace rev::ui
{
namespace
{
// JUCE measures arc angles clockwise from twelve o'clock, so the travel runs from -135 to +135
// degrees and leaves the gap at the bottom. Travel 0.5 gives 0.5 * 270 - 135 = 0 degrees, straight
// up.
constexpr float startAngle = -0.75f * juce::MathConstants<float>::pi;
constexpr float sweep = 1.5f * juce::MathConstants<float>::pi;

// Null without a model as well as without a scene, so callers need one test before they use
// either.
Scene* sceneOf (Model* model)
{
    return model != nullptr ? model->scene() : nullptr;
}
} // namespace

// The first value is read while stem is still 0; after the owner sets another part, refresh() has
// to run before the knob shows that part's value.
Dial::Dial (Model* modelToUse, int paramToEdit, const juce::String& caption, juce::Colour accentColour)
    : model (modelToUse)
    , param (partParamSpec (paramToEdit).index)
    , name (caption)
    , accent (accentColour)
{
    jassert (paramToEdit >= 0 && paramToEdit < kStemParamCount);
    setRepaintsOnMouseActivity (true);
    value = currentValue();
}

float Dial::currentValue() const
{
    if (auto* scene = sceneOf (model))
        return scene->param (stem, param);
    return partParamSpec (param).defaultValue;
}

// The exact comparison keeps repeated calls cheap. A change of active alone leaves the value equal
// and causes no repaint from here.
void Dial::refresh()
{
    const auto now = currentValue();
    if (now == value)
        return;
    value = now;
    repaint();
}

void Dial::mouseDown (const juce::MouseEvent&)
{
    // A step still open here lost its mouse-up: it ends before the new press begins.
    edit.close();
    dragStart = stemParamToNormalised (param, currentValue());
}

void Dial::mouseDrag (const juce::MouseEvent& e)
{
    if (sceneOf (model) == nullptr)
        return;
    // Does nothing once the step is open, so all movements up to the release share one undo step
    // and a press without movement opens none.
    edit.open (*model, stem, param);
    const auto offset = e.getOffsetFromDragStart();
    // Right and up both raise the value, since y grows downwards: 55 px right and 55 px up give
    // (55 + 55) / 220 = half the travel. The sum starts from dragStart each time and n is not
    // clamped here, so a pointer that overshoots an end must come back the same distance before
    // the value moves.
    const float n = dragStart + static_cast<float> (offset.x - offset.y) / (e.mods.isShiftDown() ? 900.0f : 220.0f);
    model->setParam (stem, param, stemParamFromNormalised (param, n));
    refresh();
}

void Dial::mouseUp (const juce::MouseEvent&)
{
    edit.close();
    // The value text takes the accent colour while a step is open, so closing it needs a repaint
    // even when the value stayed the same.
    repaint();
}

void Dial::mouseDoubleClick (const juce::MouseEvent&)
{
    if (sceneOf (model) == nullptr)
        return;
    // Any drag step has to end before the reset begins its own, or the two would overlap on the
    // same parameter.
    edit.close();
    const float target = resetTarget();
    model->beginParamEdit (stem, param);
    model->setParam (stem, param, target);
    model->endParamEdit (stem, param);
    refresh();
}

// Needs a scene, which the double-click handler has checked. For Mix, the part's default room mix
// stands unless the source result has the part, its room was measured and the scene names a room
// for it.
float Dial::resetTarget()
{
    if (param != StemRow::mix)
        return partParamSpec (param).defaultValue;
    float target = defaultRoomForPart (stem).mix;
    const auto result = model->sourceState().result;
    const auto room = model->scene()->roomName (stem);
    if (result != nullptr && result->isPresent (stem) && result->measuredRoom (stem).isMeasured && room.isNotEmpty())
        target = matchedMix (room);
    return target;
}

// Reads the source result without a null test, so call it only after resetTarget() has found a
// result with this part measured.
float Dial::matchedMix (const juce::String& room)
{
    const auto& measured = model->sourceState().result->measuredRoom (stem);
    if (roomChoices != nullptr)
        return matchedRoomMix (room, measured, *roomChoices);
    // The handle stays in scope until the match is computed, because the library is used through
    // it.
    const SharedServiceHandle<LibraryRoomChoices> processChoices;
    return matchedRoomMix (room, measured, *processChoices);
}

void Dial::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (sceneOf (model) == nullptr)
        return;
    // Starts from the scene's value, not the cached one, so wheel events that follow each other
    // add up. A total delta of 0.5 moves 0.035 of the travel, or 0.01 with shift.
    const float n = stemParamToNormalised (param, currentValue()) + (wheel.deltaX + wheel.deltaY) * (e.mods.isShiftDown() ? 0.02f : 0.07f);
    model->editParamMerged (stem, param, stemParamFromNormalised (param, n));
    refresh();
}

void Dial::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const float captionHeight = juce::jmin (h, 18.0f);
    const float diameter = juce::jmin (h - captionHeight, w) - 6.0f;
    const juce::Point<float> centre (w / 2.0f, (h - captionHeight) / 2.0f);
    // Inset by half the 6 px track, so the track's outer edge lies on the diameter. In an 80 x 98
    // dial the diameter is 74 and r is 34; the 12 px glow then reaches 34 + 6 = 40, just to the
    // side edge.
    const float r = diameter / 2.0f - 3.0f;

    juce::Path track;
    track.addCentredArc (centre.x, centre.y, r, r, 0.0f, startAngle, startAngle + sweep, true);
    g.setColour (well);
    g.strokePath (track, juce::PathStrokeType (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (colour (Palette::text, 0x18));
    g.strokePath (track, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    paintValue (g, stemParamToNormalised (param, value), diameter, centre);

    g.setColour (isMouseOverOrDragging() ? colour (Palette::text) : colour (Palette::textSoft));
    g.setFont (buttonFont());
    g.drawText (name, juce::Rectangle<float> (0.0f, h - captionHeight, w, captionHeight), juce::Justification::centred, true);
}

void Dial::paintValue (juce::Graphics& g, float n, float diameter, juce::Point<float> centre)
{
    const float r = diameter / 2.0f - 3.0f;
    const float angle = n * sweep + startAngle;
    // Near zero the arc is left out, as its rounded caps have no length to join; the dot below
    // still marks the position.
    if (n > 0.001f)
    {
        juce::Path arc;
        arc.addCentredArc (centre.x, centre.y, r, r, 0.0f, startAngle, angle, true);
        const juce::PathStrokeType::JointStyle curved = juce::PathStrokeType::curved;
        if (active)
        {
            g.setColour (accent.withAlpha (static_cast<juce::uint8> (0x1f)));
            g.strokePath (arc, juce::PathStrokeType (12.0f, curved, juce::PathStrokeType::rounded));
        }
        g.setColour (active ? accent : colour (Palette::textDim));
        g.strokePath (arc, juce::PathStrokeType (3.0f, curved, juce::PathStrokeType::rounded));
    }

    g.setColour (active ? colour (Palette::text) : colour (Palette::textMuted));
    // Sine for x and negative cosine for y match the clockwise-from-top angle with y pointing
    // down: at travel 0 the dot sits at the lower left.
    g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre ({ centre.x + std::sin (angle) * r, centre.y - std::cos (angle) * r }));

    g.setColour (!active ? colour (Palette::textMuted) : edit.isOpen() ? accent
                                                                       : colour (Palette::text));
    g.setFont (font (archivoSemiBold, diameter > 80.0f ? 18.0f : 15.0f, 0.0f));
    g.drawText (formatPartParamValue (param, value), juce::Rectangle<float> (centre.x - diameter / 2.0f, centre.y - 11.0f, diameter, 22.0f),
                juce::Justification::centred, true);
}
} // namespace rev::ui
