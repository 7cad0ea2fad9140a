/*
 * Paints the canvas from back to front, with level shown as distance from a horizontal centre line
 * and each curve mirrored below it. The time span is chosen first, because every horizontal
 * position depends on it, and grid, legend and original outline follow. paintMessage then either
 * ends the painting with a text or establishes that scene, shape and room exist, which the later
 * steps use without checking. Handle positions come from handlePosition, the function the mouse
 * code tests against, so what is drawn and what can be grabbed agree.
 */
#include "ui/panels/room/TailCanvas.h"

#include "core/scene/Scene.h"
#include "core/words/Parameters.h"
#include "core/words/PartControls.h"
#include "rooms/ShapedIr.h"
#include "ui/shell/look/Drawing.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/model/Model.h"
#include "ui/shell/widgets/TextButtonWidth.h"

#include <algorithm>
#include <array>
#include <cmath>

// The drawing of the reverb-tail canvas: grid, legend, the original room's outline, the new room's
// envelope, the handles, the read-outs and the handle's bubble.
namespace rev::ui
{
// The plot's rectangle with its derived lines, worked out once per paint and handed to the
// helpers. With a half height of 100, a level of -30 dB lies 50 pixels from the centre; levels
// below -60 dB stay on the line and those above 0 dB stop at the edge.
struct TailCanvas::Plot
{
    float x = 14.0f, y = 30.0f, w = 0.0f, h = 0.0f;
    float half = 0.0f, centre = 0.0f, bottom = 0.0f;

    explicit Plot (juce::Rectangle<float> area)
        : x (area.getX())
        , y (area.getY())
        , w (area.getWidth())
        , h (area.getHeight())
        , half (area.getHeight() / 2.0f)
        , centre (area.getY() + area.getHeight() / 2.0f)
        , bottom (area.getBottom())
    {
    }

    /** How far from the centre line a level is drawn: 0 dB at the edge, -60 dB on the line. */
    float distanceOf (float levelDb) const noexcept { return juce::jlimit (0.0f, 1.0f, (levelDb + 60.0f) / 60.0f) * half; }
};

namespace
{
// Used for measuring as well as drawing, so computed widths fit the text that appears.
juce::Font smallFont()
{
    return font (archivoRegular, 11.5f, 0.01f);
}

constexpr float labelMargin = 4.0f; // between a time label and the canvas's edge

juce::Colour textAt (float alpha)
{
    return colour (Palette::text).withAlpha (alpha);
}
} // namespace

void TailCanvas::paint (juce::Graphics& g)
{
    g.setColour (colour (Palette::well));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 10.0f);

    const Plot plot (plotArea());
    // Read once and passed on, so the span and the read-out use the same figure. The outline uses
    // the smoothed originalDecay instead.
    const auto originalSeconds = originalNow();
    // Must come before the first timeToX: the grid divides by the span, and a later choice would
    // leave parts of one picture on different scales.
    chooseSpan (originalSeconds);
    paintGrid (g, plot);
    paintLegend (g, plot);
    paintOriginal (g, plot);
    if (paintMessage (g, plot))
        return;

    // Not null here, since paintMessage returns true without a scene.
    const auto* scene = model.scene();
    const bool active = scene->newRoomActive (stem);
    paintEnvelope (g, plot, active);
    paintLines (g, plot);
    // An inactive room shows its envelope in grey and without handles.
    if (active)
        paintHandles (g);
    paintReadouts (g, originalSeconds);
    // Last, so that no curve or handle covers the text.
    paintBubble (g, plot);
}

void TailCanvas::chooseSpan (double originalSeconds)
{
    // The scale stays put while the tail moves within 50 % to 97 % of it.
    const auto need = shape != nullptr ? std::max (predelaySeconds() + tailEnd(), 0.4) : 0.4;
    const auto want = originalSeconds > 0.0 ? std::max (need, originalSeconds * 1.05) : need;
    // With a span of 2 s, a want of 1.95 s exceeds 1.94 and moves to 3 s, and one of 0.9 s falls
    // below 1 and moves to 1 s. Below the 48 s cap a new span is filled to between about 61 % and
    // 93 %, inside the band, so the next paint keeps it and the scale does not flicker during a
    // drag.
    if (span <= 0.0 || want > 0.97 * span || want < 0.5 * span)
        span = spanFor (want);
}

void TailCanvas::paintGrid (juce::Graphics& g, const Plot& plot) const
{
    constexpr std::array<double, 8> steps{ 0.05, 0.1, 0.25, 0.5, 1.0, 2.0, 4.0, 8.0 };
    double step = 0.1;
    // Takes the first step whose lines stand at least 64 pixels apart, leaving room for the
    // labels. With 400 pixels for 2 s, 0.25 s gives 50 and is passed over, 0.5 s gives 100 and is
    // taken.
    for (const auto candidate : steps)
        if (candidate / span * plot.w >= 64.0)
        {
            step = candidate;
            break;
        }

    g.setFont (smallFont());
    for (int i = 0;; ++i)
    {
        // Multiplying instead of adding up keeps rounding errors from growing along the axis; the
        // small tolerance below saves a line that falls exactly on the span's end.
        const auto t = i * step;
        if (t > span + 0.000001)
            break;
        const auto x = timeToX (t);
        g.setColour (textAt (0.06f));
        g.fillRect (x, plot.y, 1.0f, plot.h);
        g.setColour (colour (Palette::textDim));
        // A label is centred under its line, but the last one stops short of the canvas's edge
        // rather than being cut by it.
        const auto label = i == 0 ? juce::String ("0") : timeText (t);
        const auto half = textWidth (smallFont(), label) / 2.0f + labelMargin;
        // On a canvas 428 wide, a label 40 wide has a half of 24, so its centre stops at 404
        // although the last line may stand at 414. The inner maximum keeps the limits in order
        // when the canvas is narrower than the label.
        const auto centre = juce::jlimit (half, std::max (half, static_cast<float> (getWidth()) - half), x);
        g.drawText (label, juce::Rectangle<float> (centre - 30.0f, plot.bottom + 5.0f, 60.0f, 14.0f), juce::Justification::centred, false);
    }

    g.setColour (textAt (0.06f));
    // -20 dB lies two thirds of the way from the centre to the edge and -40 dB one third, on both
    // sides.
    for (const float level : { -20.0f, -40.0f })
    {
        const auto distance = plot.distanceOf (level);
        g.fillRect (plot.x, plot.centre - distance, plot.w, 1.0f);
        g.fillRect (plot.x, plot.centre + distance, plot.w, 1.0f);
    }
    // The centre line, which stands for -60 dB and below, is a little stronger than the level
    // lines.
    g.setColour (textAt (0.095f));
    g.fillRect (plot.x, plot.centre - 0.5f, plot.w, 1.0f);
}

void TailCanvas::paintLegend (juce::Graphics& g, const Plot& plot) const
{
    // The row starts 22 pixels above the canvas's bottom edge, just under the time labels, which
    // end 25 above it.
    const auto row = juce::Rectangle<float> (plot.x, static_cast<float> (getHeight()) - 22.0f, plot.w, 16.0f);
    const auto middle = row.getCentreY();
    auto x = row.getX();
    g.setFont (smallFont());

    // Draws one entry and moves x past it, so the order of the calls is the order on screen: 24
    // pixels for the swatch and its gap, the label, then 22 before the next entry.
    const auto item = [&] (const juce::String& label, bool dashed)
    {
        if (dashed)
        {
            const float dashes[] = { 4.0f, 3.0f };
            juce::Path swatch, stroked;
            swatch.startNewSubPath (x, middle);
            swatch.lineTo (x + 18.0f, middle);
            // createDashedStroke yields the outline of the dashes as a shape of its own, which is
            // why it is filled and not stroked.
            juce::PathStrokeType (1.2f).createDashedStroke (stroked, swatch, dashes, 2);
            g.setColour (colour (Palette::cool).withAlpha (0.8f));
            g.fillPath (stroked);
        }
        else
        {
            g.setColour (colour (Palette::accent));
            g.fillRoundedRectangle (x, middle - 1.0f, 18.0f, 2.0f, 1.0f);
        }
        const auto labelX = x + 24.0f;
        const auto width = textWidth (smallFont(), label);
        g.setColour (colour (Palette::textMuted));
        g.drawText (label, juce::Rectangle<float> (labelX, row.getY(), std::max (0.0f, row.getRight() - labelX), row.getHeight()),
                    juce::Justification::centredLeft, false);
        x = labelX + width + 22.0f;
    };

    item ("New room", false);
    // originalNow gives 0 in mode 0, so there is no original room to explain.
    if (model.mode() != 0)
        item ("Original room", true);
}

void TailCanvas::paintOriginal (juce::Graphics& g, const Plot& plot) const
{
    // The timer sets originalShown to 1 only for a decay above 0.02 s, so the division by decay
    // below is well defined.
    if (originalShown < 1.0f)
        return;
    const auto decay = static_cast<double> (originalDecay);
    // The curve runs 15 % past the decay time, where its level is already under -60 dB and it lies
    // flat on the centre line. For 1 s it slopes to 1 s and ends at 1.15 s, unless the span ends
    // sooner.
    const auto d = std::min (1.15 * decay, span);

    // A linear decay from 0 dB at time 0 to -60 dB at the decay time, from time 0 without pre-delay.
    juce::Path outline;
    outline.startNewSubPath (timeToX (0.0), plot.centre);
    // 97 points bound 96 equal intervals, so the last one falls exactly on d.
    std::array<juce::Point<float>, 97> upper;
    for (size_t j = 0; j < upper.size(); ++j)
    {
        const auto t = static_cast<double> (j) * d / 96.0;
        const auto level = static_cast<float> (-60.0 * t / decay);
        upper[j] = { timeToX (t), plot.centre - plot.distanceOf (level) };
        outline.lineTo (upper[j]);
    }
    // Walks back along the upper edge and mirrors each point about the centre, which closes the
    // shape without computing the levels again. The test before the decrement lets the unsigned
    // index reach 0 and stop.
    for (auto j = upper.size(); j-- > 0;)
        outline.lineTo (upper[j].x, 2.0f * plot.centre - upper[j].y);
    outline.closeSubPath();

    g.setColour (colour (Palette::cool).withAlpha (0.08f * originalShown));
    g.fillPath (outline);
    const float dashes[] = { 4.0f, 4.0f };
    juce::Path dashed;
    juce::PathStrokeType (1.0f).createDashedStroke (dashed, outline, dashes, 2);
    g.setColour (colour (Palette::cool).withAlpha (0.55f * originalShown));
    g.fillPath (dashed);
}

// Returns true when it has painted a text and the rest must be left out. False promises a scene, a
// shape and a room for the part.
bool TailCanvas::paintMessage (juce::Graphics& g, const Plot& plot) const
{
    const auto* scene = model.scene();
    const bool hasRoom = scene != nullptr && scene->hasRoom (stem);
    if (scene != nullptr && shape != nullptr && hasRoom)
        return false;

    juce::String message ("Shaping the room...");
    // A room that is off takes precedence over one still being shaped, so a shape left from before
    // does not matter. The dashed outline is mentioned only when it is on screen and the decay
    // exceeds 0.05 s.
    if (scene != nullptr && !hasRoom)
        message = originalDecay > 0.05f && originalShown > 0.0f
                      ? "The new room is off. The dashed outline shows the original room."
                      : "The new room is off. Turn it on, or click the room's name to choose one.";
    const auto m = std::max (0.0f, plot.w - 40.0f);
    g.setFont (font (archivoRegular, 14.0f));
    g.setColour (colour (Palette::textMuted));
    // A canvas too narrow for the message (the strip layout's) takes it on two lines, about the
    // same centre, rather than cutting its end off.
    g.drawFittedText (message, juce::Rectangle<float> (plot.x + plot.w / 2.0f - m / 2.0f, plot.y + plot.h / 2.0f - 20.0f, m, 40.0f).toNearestInt(),
                      juce::Justification::centred, 2, 1.0f);
    return true;
}

void TailCanvas::paintEnvelope (juce::Graphics& g, const Plot& plot, bool active) const
{
    const auto& levels = shape->envelopeDb;
    const auto n = static_cast<int> (levels.size());
    const auto duration = static_cast<double> (shape->lengthSeconds);
    const auto end = tailEnd();
    const auto p = predelaySeconds();
    // The number of levels up to the tail's end. For an end at 1.5 s of 2 s and 100 levels this is
    // 75; the small subtraction keeps a rounding error such as 75.0000001 from being raised to 76.
    const auto k = std::min (n, static_cast<int> (std::ceil (end / std::max (duration, 0.000001) * n - 0.000001)));

    juce::Path path;
    path.startNewSubPath (timeToX (p), plot.centre);
    std::vector<juce::Point<float>> upper (static_cast<size_t> (std::max (k, 0)));
    for (int i = 0; i < k; ++i)
    {
        // Each level is placed at the middle of its time slice, limited to the tail's end, so the
        // curve does not run past the closing point on the centre line.
        const auto t = std::min ((i + 0.5) * duration / n, end) + p;
        upper[static_cast<size_t> (i)] = { timeToX (t), plot.centre - plot.distanceOf (levels[static_cast<size_t> (i)]) };
        path.lineTo (upper[static_cast<size_t> (i)]);
    }
    path.lineTo (timeToX (end + p), plot.centre);
    // The lower edge mirrors the stored upper points in reverse order. With no levels the loops do
    // nothing and the path is just a stretch of the centre line.
    for (auto i = upper.size(); i-- > 0;)
        path.lineTo (upper[i].x, 2.0f * plot.centre - upper[i].y);
    path.closeSubPath();

    // Keeps the glow off the read-outs and time labels, with 4 pixels to spare above and below the
    // plot. The saved state lifts the clip on either way out of the method.
    const juce::Graphics::ScopedSaveState clipped (g);
    g.reduceClipRegion (juce::Rectangle<float> (plot.x, 26.0f, plot.w, plot.h + 8.0f).toNearestInt());
    if (active)
    {
        const auto mix = model.scene()->param (stem, StemRow::mix);
        // The glow follows the Mix control up to 50: 0 gives 0.4875, 25 gives 0.775, and 50 or
        // more gives 1.35. The lower limit of 0.25 keeps the tail visible at a Mix of 0.
        drawGlow (g, path, colour (Palette::accent), juce::jlimit (0.25f, 1.0f, mix / 50.0f) * 1.15f + 0.2f, 1.0f);
        g.setColour (colour (Palette::accent).withAlpha (0.85f));
        g.strokePath (path, juce::PathStrokeType (1.1f));
        return;
    }
    g.setColour (textAt (0.05f));
    g.fillPath (path);
    g.setColour (textAt (0.22f));
    g.strokePath (path, juce::PathStrokeType (1.0f));
    g.setFont (smallFont());
    g.setColour (colour (Palette::textMuted));
    g.drawText ("The new room is off", juce::Rectangle<float> (plot.x, 38.0f, plot.w, 16.0f), juce::Justification::centred, false);
}

void TailCanvas::paintLines (juce::Graphics& g, const Plot& plot) const
{
    const auto p = predelaySeconds();
    // The split is stored in the shape's own time, so it moves along with the pre-delay, as its
    // handle does.
    const auto splitX = timeToX (shape->earlyEndSeconds + p);
    juce::Path split, dashed;
    split.startNewSubPath (splitX, 34.0f);
    split.lineTo (splitX, plot.bottom - 4.0f);
    const float dashes[] = { 2.0f, 4.0f };
    juce::PathStrokeType (1.0f).createDashedStroke (dashed, split, dashes, 2);
    g.setColour (colour (Palette::text, 0x38));
    g.fillPath (dashed);

    const auto predelayX = timeToX (p);
    g.setColour (colour (Palette::accent).withAlpha (isHandleLit (predelayHandle) ? 0.9f : 0.45f));
    g.fillRect (predelayX - 0.5f, plot.y, 1.0f, plot.h);
    // Up to 2 ms the gap would be hardly wider than the line itself, so it is not tinted.
    if (p > 0.002)
    {
        g.setColour (colour (Palette::accent).withAlpha (0.05f));
        g.fillRect (timeToX (0.0), plot.y, predelayX - timeToX (0.0), plot.h);
    }

    g.setColour (textAt (isHandleLit (lengthHandle) ? 0.7f : 0.25f));
    // The same time as the length handle's, so the pill sits on this line.
    g.fillRect (timeToX (tailEnd() + p) - 0.5f, plot.y, 1.0f, plot.h);
}

void TailCanvas::paintHandles (juce::Graphics& g) const
{
    // The pills are drawn first, so a round handle or the diamond lies on top where they meet.
    for (const int handle : { predelayHandle, lengthHandle })
    {
        const auto at = handlePosition (handle);
        g.setColour (isHandleLit (handle) ? colour (handle == predelayHandle ? Palette::accent : Palette::text) : colour (Palette::textMuted));
        g.fillRoundedRectangle (at.x - 3.5f, at.y - 7.0f, 7.0f, 14.0f, 2.0f);
    }

    for (const int handle : { attackHandle, earlyLateHandle, decayHandle })
    {
        const auto at = handlePosition (handle);
        const bool lit = isHandleLit (handle);
        const auto s = lit ? 11.0f : 9.0f;
        if (lit)
        {
            // The halo's radius of 10.5 roughly marks the 11 pixels within which handleAt accepts
            // the pointer.
            g.setColour (colour (Palette::accent, 0x38));
            g.fillEllipse (juce::Rectangle<float> (21.0f, 21.0f).withCentre (at));
        }
        // The handle that moves up and down is a diamond, a square turned by 45 degrees about its
        // own centre. Its side is 2 pixels shorter than the circles' diameter because turning
        // makes it wider: 7 becomes about 9.9 across.
        if (handle == earlyLateHandle)
        {
            juce::Path diamond;
            diamond.addRectangle (juce::Rectangle<float> (s - 2.0f, s - 2.0f).withCentre (at));
            diamond.applyTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::pi / 4.0f, at.x, at.y));
            g.setColour (colour (Palette::background));
            g.fillPath (diamond);
            g.setColour (lit ? colour (Palette::accent) : colour (Palette::textSoft));
            g.strokePath (diamond, juce::PathStrokeType (1.4f));
            continue;
        }
        const auto circle = juce::Rectangle<float> (s, s).withCentre (at);
        // Filling with the background first hides the curve and lines behind the ring.
        g.setColour (colour (Palette::background));
        g.fillEllipse (circle);
        g.setColour (lit ? colour (Palette::accent) : colour (Palette::text));
        g.drawEllipse (circle, 1.5f);
    }
}

void TailCanvas::paintReadouts (juce::Graphics& g, double originalSeconds) const
{
    // Without a limit the row ends 16 pixels before the canvas's right edge; a limit can only
    // shorten it.
    auto right = std::max (0.0f, static_cast<float> (getWidth()) - 32.0f) + 16.0f;
    if (readoutLimit > 0.0f)
        right = std::min (right, readoutLimit);
    auto left = std::max (0.0f, right - readoutLeft);
    auto x = readoutLeft;

    const auto items = readoutItems (originalSeconds);
    const auto labelFont = smallFont();
    const auto valueFont = font (archivoSemiBold, 12.0f);
    for (const auto& [label, text] : items)
    {
        const auto lw = textWidth (labelFont, label) + 5.0f;
        const auto vw = textWidth (valueFont, text);
        const auto need = lw + vw + 18.0f;
        // The needed width includes an 18 pixel gap, of which up to 10 may be missing. With 45 for
        // the label and 45 for the value, 108 is needed and 98 is enough, still leaving 53 for the
        // value. The first item that does not fit ends the row, so earlier items have priority.
        if (left < need - 10.0f)
            break;
        const auto width = std::min (left, need);
        g.setFont (labelFont);
        g.setColour (colour (Palette::textMuted));
        g.drawText (label, juce::Rectangle<float> (x, 0.0f, std::min (lw, width), 30.0f), juce::Justification::centredLeft, false);
        g.setFont (valueFont);
        g.setColour (colour (Palette::text));
        g.drawText (text, juce::Rectangle<float> (x + lw, 0.0f, std::max (0.0f, width - lw), 30.0f), juce::Justification::centredLeft,
                    false);
        x += width;
        left -= width;
    }
}

std::vector<std::pair<juce::String, juce::String>> TailCanvas::readoutItems (double originalSeconds) const
{
    std::vector<std::pair<juce::String, juce::String>> items;
    if (shape == nullptr)
        return items;
    // This figure and the tail's end come from the shape and change when a new one arrives; the
    // pre-delay follows its control at once.
    items.emplace_back ("Decay", timeText (shape->decaySeconds));
    if (originalSeconds > 0.05)
        items.emplace_back ("Original room", timeText (originalSeconds));
    items.emplace_back ("Pre-delay", formatPartParamValue (StemRow::predelay, value (StemRow::predelay)));
    // Counted from time 0 and so including the pre-delay, which matches the position of the length
    // line on the axis.
    items.emplace_back ("Length", timeText (tailEnd() + predelaySeconds()));
    return items;
}

void TailCanvas::paintBubble (juce::Graphics& g, const Plot& plot) const
{
    // The dragged handle comes first, because the pointer may have left it or be over another.
    const auto handle = dragHandle != none ? dragHandle : hoverHandle;
    if (handle == none)
        return;
    const auto text = bubbleText (handle);
    const auto at = handlePosition (handle);
    const auto boxW = textWidth (smallFont(), text) + 16.0f;
    // The right limit is the plot's right edge less the box, and the maximum keeps a box wider
    // than the plot at the left edge.
    const auto x = juce::jlimit (plot.x, std::max (plot.x, plot.w + 14.0f - boxW), at.x + 10.0f);
    // The box normally ends 8 pixels above the handle's centre. The lower limit, plot.h + 10, is
    // the plot's bottom less the box's height of 20; a handle at y 38 would put the box at 10, so
    // it is held at 30.
    const auto y = juce::jlimit (plot.y, std::max (plot.y, plot.h + 10.0f), at.y - 28.0f);
    const juce::Rectangle<float> box (x, y, boxW, 20.0f);
    g.setColour (colour (Palette::raised));
    g.fillRoundedRectangle (box, 3.0f);
    g.setFont (smallFont());
    g.setColour (colour (Palette::text));
    g.drawText (text, box, juce::Justification::centred, false);
}
} // namespace rev::ui
