/*
 * Paints the EQ graph in layers and turns its values into texts and screen positions. A paint
 * first brings the cached frame up to date for the current pixel scale and copies it out, then
 * puts ghost, handles and value bubble on top. The response curves start as decibels in a cache
 * keyed on bands, plot and column count; curvePath maps these to pixels and paintCurves strokes
 * them. Simple and advanced mode share the frame but part ways at the handles. Hover, drag, ghost
 * and selection state is only read here, so painting changes nothing but the caches.
 */
#include "ui/views/eq/EqView.h"

#include "rooms/EqDesign.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"

#include <cmath>

namespace rev::ui
{
namespace
{
using namespace rev::eqdetail;

constexpr double eqRate = 48000.0; // the rate every view computes the EQ's response at
const juce::String minus = juce::String::charToString (0x2212);

juce::Font labelTextFont()
{
    return font (archivoRegular, 11.5f, 0.01f);
}

// Takes the full diameter, not the radius, so the sizes in the paint methods are widths in pixels.
juce::Rectangle<float> circle (juce::Point<float> centre, float diameter)
{
    return juce::Rectangle<float> (diameter, diameter).withCentre (centre);
}

// An unknown role, such as the 0 that stands for no role, gives an empty string.
juce::String roleName (int role)
{
    switch (role)
    {
        case roleLowCut:
            return "Low cut";
        case roleLow:
            return "Low";
        case roleHigh:
            return "High";
        case roleHighCut:
            return "High cut";
        default:
            return {};
    }
}
} // namespace

juce::String EqView::freqText (float hz)
{
    if (hz < 1000.0f)
        return juce::String (juce::roundToInt (hz)) + " Hz";

    // Two decimals below 10 kHz and one from there on, so the text stays about equally long.
    auto text = juce::String (hz / 1000.0f, hz < 10000.0f ? 2 : 1);
    // Zeros go first, then the point they leave behind: 2000 Hz runs "2.00", "2.", "2". The point
    // also stops the first trim, so 10000 Hz ("10.0") keeps the zero of its 10.
    text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text + " kHz";
}

juce::String EqView::gainText (float dB)
{
    // The sign is chosen apart from the digits, which use the absolute value. Within 0.05 dB of
    // zero the digits round to about 0.0, so no sign is shown there; -3 dB gives the typographic
    // minus and "3.0 dB".
    const juce::String sign = dB > 0.05f ? "+" : (dB < -0.05f ? minus : juce::String());
    return sign + juce::String (std::abs (dB), 1) + " dB";
}

float EqView::spectrumToY (float dB) const noexcept
{
    const auto plot = plotArea();
    // At or below the floor the row lies 3 px under the plot, so silence leaves no line along the
    // bottom edge once clipped to the plot.
    if (dB <= -96.0f)
        return plot.getBottom() + 3.0f;
    // The scale spans 84 dB, from -96 dB at the bottom to -12 dB at the top: -54 dB gives 42 / 84
    // = 0.5, the middle. Louder values stay at the top edge. This scale is separate from the one
    // gainToY uses for the curves.
    return plot.getY() + plot.getHeight() - plot.getHeight() * juce::jlimit (0.0f, 1.0f, (dB + 96.0f) / 84.0f);
}

// Computes a curve only when it is asked for and its slot is stale; a negative band means the
// whole EQ. The returned reference points into the cache, so a later call after a change of bands
// or plot can overwrite what it refers to.
const std::vector<float>& EqView::curveDecibels (int band) const
{
    const auto plot = plotArea();
    const int n = spectrum.columnCount();
    // One band's change makes the whole set stale, since the last slot combines the bands. Only
    // the flags are cleared; the vectors keep their storage for the next fill.
    if (!sameEqBands (curveCache.bands, eqBands) || curveCache.plot != plot || curveCache.columns != n)
    {
        curveCache.bands = eqBands;
        curveCache.plot = plot;
        curveCache.columns = n;
        curveCache.isValid.fill (false);
    }

    const auto slot = static_cast<size_t> (band < 0 ? kEqBandCount : band);
    auto& decibels = curveCache.decibels[slot];
    if (!curveCache.isValid[slot])
    {
        const auto design = designEqResponse (eqBands, eqRate, band);
        // One value more than there are columns, so both the left edge of the first column and the
        // right edge of the last have a point.
        decibels.resize (static_cast<size_t> (n + 1));
        for (int i = 0; i <= n; ++i)
        {
            // Point i lies i pixels right of the plot's left edge; curvePath rebuilds x the same
            // way, so the two must change together.
            const auto response = eqResponseAt (design, xToFreq (plot.getX() + static_cast<float> (i)));
            // The floor of 1.0e-6 equals -120 dB. Without it a response of zero would give minus
            // infinity and put an unusable coordinate in the path.
            decibels[static_cast<size_t> (i)] = static_cast<float> (20.0 * std::log10 (std::max (1.0e-6, std::abs (response))));
        }
        curveCache.isValid[slot] = true;
    }
    return decibels;
}

juce::Path EqView::curvePath (int band) const
{
    const auto plot = plotArea();
    const auto& decibels = curveDecibels (band);
    juce::Path path;
    const int n = static_cast<int> (decibels.size()) - 1;
    // A line point takes three floats in a juce::Path: a marker, x and y.
    path.preallocateSpace (3 * (n + 1));
    for (int i = 0; i <= n; ++i)
    {
        const float x = plot.getX() + static_cast<float> (i);
        const float y = gainToY (decibels[static_cast<size_t> (i)]);
        if (i == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }
    return path;
}

juce::String EqView::toneText (int role, float value) const
{
    if (toneValueText)
        return toneValueText (role, value);
    // The two cut roles carry a frequency as their value, the other two a gain.
    return role == roleLowCut || role == roleHighCut ? freqText (value) : gainText (value);
}

void EqView::paintGrid (juce::Graphics& g) const
{
    const auto plot = plotArea();

    g.setColour (colour (Palette::well));
    // The well fills the whole view, not just the plot, because the labels sit outside the plot,
    // below it and to its right.
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 10.0f);
    g.setFont (labelTextFont());

    for (const auto hz : { 50, 100, 200, 500, 1000, 2000, 5000, 10000 })
    {
        const float x = freqToX (static_cast<float> (hz));
        g.setColour (colour (Palette::text, 0x0f));
        g.fillRect (x, plot.getY(), 1.0f, plot.getHeight());
        g.setColour (colour (Palette::textDim));
        const auto label = hz < 1000 ? juce::String (hz) : juce::String (hz / 1000) + "k";
        g.drawText (label, juce::Rectangle<float> (x - 24.0f, plot.getBottom() + 5.0f, 48.0f, 14.0f), juce::Justification::centred, true);
    }

    for (const auto dB : { 12, 0, -12 })
    {
        const float y = gainToY (static_cast<float> (dB));
        g.setColour (colour (Palette::text, dB == 0 ? 0x18 : 0x0f));
        g.fillRect (plot.getX(), y, plot.getWidth(), 1.0f);
        g.setColour (colour (Palette::textDim));
        const auto label = dB > 0 ? "+" + juce::String (dB) : (dB < 0 ? minus + juce::String (-dB) : juce::String ("0"));
        g.drawText (label, juce::Rectangle<float> (plot.getRight() + 4.0f, y - 7.0f, 24.0f, 14.0f), juce::Justification::centredLeft, true);
    }
}

void EqView::paintCurves (juce::Graphics& g) const
{
    const auto plot = plotArea();
    const auto eqInk = eqColour();
    const juce::Graphics::ScopedSaveState clip (g);
    // Keeps strokes and fill out of the label margins; the saved state drops this clip again on
    // return.
    g.reduceClipRegion (plot.toNearestInt());

    for (int i = 0; i < kEqBandCount; ++i)
    {
        const auto& band = eqBands[static_cast<size_t> (i)];
        if (!band.used || !band.on)
            continue;
        const auto curve = curvePath (i);
        if (i == selected)
        {
            // A copy is closed along the 0 dB line, so a boost fills downwards to it and a cut
            // upwards. The open curve is kept for the stroke, which would otherwise also draw the
            // closing edges.
            auto area = curve;
            area.lineTo (plot.getRight(), gainToY (0.0f));
            area.lineTo (plot.getX(), gainToY (0.0f));
            area.closeSubPath();
            g.setColour (eqInk.withAlpha (static_cast<juce::uint8> (0x21)));
            g.fillPath (area);
        }
        g.setColour (i == selected ? eqInk.withAlpha (static_cast<juce::uint8> (0x80)) : colour (Palette::text, 0x2e));
        g.strokePath (curve, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    // The whole EQ's curve comes last, so it lies over the thinner band curves. It is drawn even
    // when no band is on.
    g.setColour (eqInk);
    g.strokePath (curvePath (-1), juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void EqView::paint (juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    const auto eqInk = eqColour();
    const auto plot = plotArea();

    const auto scale = static_cast<float> (g.getInternalContext().getPhysicalPixelScaleFactor());
    // Must run before drawFrame, with the physical scale rather than the logical one, so that the
    // cached images match the display's pixels.
    prepareFrame (scale);
    drawFrame (g);

    if (!simple && ghostShown && draggedBand < 0)
    {
        // The pointer's height goes through gain and back, which holds the ghost within -24 to +24
        // dB even if the pointer is beyond that.
        const juce::Point<float> centre (ghostPoint.x, gainToY (juce::jlimit (-24.0f, 24.0f, yToGain (ghostPoint.y))));
        g.setColour (eqInk.withAlpha (static_cast<juce::uint8> (0x73)));
        g.drawEllipse (circle (centre, 12.0f), 1.2f);
        g.fillRect (centre.x - 3.0f, centre.y - 0.5f, 6.0f, 1.0f);
        g.fillRect (centre.x - 0.5f, centre.y - 3.0f, 1.0f, 6.0f);
    }

    paintBandHandles (g);

    if (simple)
    {
        paintToneHandles (g);
        return;
    }

    bool anyUsed = false;
    for (const auto& band : eqBands)
        anyUsed = anyUsed || band.used;
    if (!anyUsed)
    {
        g.setColour (colour (Palette::textMuted));
        g.setFont (labelTextFont());
        g.drawText ("Click anywhere on the graph to add a band", juce::Rectangle<float> (plot.getX(), plot.getY() + 8.0f, plot.getWidth(), 18.0f),
                    juce::Justification::centred, true);
    }

    // A dragged band wins over a hovered one, so the bubble stays with the drag when the pointer
    // passes other handles. The check for a used band below keeps an index of an emptied slot from
    // showing a bubble.
    const int shown = draggedBand >= 0 ? draggedBand : hoveredBand;
    if (shown >= 0 && eqBands[static_cast<size_t> (shown)].used)
    {
        const auto& band = eqBands[static_cast<size_t> (shown)];
        auto text = eqTypeName (static_cast<int> (band.type)) + "  " + freqText (band.freq);
        // Cut filters show only type and frequency; the gain is left out for them.
        if (band.type != EqType::lowCut && band.type != EqType::highCut)
            text += "  " + gainText (band.gain);
        paintBubble (g, bandHandle (shown), text);
    }
}

void EqView::paintBandHandles (juce::Graphics& g) const
{
    const auto eqInk = eqColour();
    for (int i = 0; i < kEqBandCount; ++i)
    {
        const auto& band = eqBands[static_cast<size_t> (i)];
        if (!band.used)
            continue;
        const auto centre = bandHandle (i);
        // The spectrum repaints small areas often: a handle outside them costs nothing.
        if (!g.clipRegionIntersects (circle (centre, 30.0f).getSmallestIntegerContainer()))
            continue;

        // In simple mode a band without a role is just a small dot, and one with a role is skipped
        // because paintToneHandles draws it.
        if (simple)
        {
            if (band.role == EqRole::none)
            {
                g.setColour (colour (Palette::textDim));
                g.fillEllipse (circle (centre, 7.0f));
            }
            continue;
        }

        const bool isSelected = i == selected;
        const bool isPointed = i == hoveredBand || i == draggedBand;
        // The largest shape here is the halo, 18 + 8 = 26 px across. It must stay inside the 30 px
        // circle of the clip test above, or partial repaints would leave pieces of it out.
        const float diameter = isSelected || isPointed ? 18.0f : 16.0f;
        const auto ink = band.on ? eqInk : colour (Palette::textMuted);

        if (isPointed && !isSelected)
        {
            g.setColour (eqInk.withAlpha (static_cast<juce::uint8> (0x2e)));
            g.fillEllipse (circle (centre, diameter + 8.0f));
        }
        g.setColour (isSelected ? ink : colour (Palette::background));
        g.fillEllipse (circle (centre, diameter));
        g.setColour (ink);
        g.drawEllipse (circle (centre, diameter), 1.4f);

        g.setColour (isSelected ? colour (Palette::background) : (band.on ? colour (Palette::text) : colour (Palette::textMuted)));
        g.setFont (font (archivoSemiBold, 10.5f));
        g.drawText (juce::String (i + 1), circle (centre, diameter), juce::Justification::centred, true);
    }
}

void EqView::paintToneHandles (juce::Graphics& g) const
{
    const auto eqInk = eqColour();
    // Counts through the roles, so their constants must be consecutive from roleLowCut to
    // roleHighCut.
    for (int role = roleLowCut; role <= roleHighCut; ++role)
    {
        const auto centre = roleHandle (role);
        if (!g.clipRegionIntersects (circle (centre, 30.0f).getSmallestIntegerContainer()))
            continue;
        const bool isPointed = role == hoveredRole || role == draggedRole;
        const float diameter = isPointed ? 16.0f : 14.0f;
        if (isPointed)
        {
            g.setColour (eqInk.withAlpha (static_cast<juce::uint8> (0x2e)));
            g.fillEllipse (circle (centre, 24.0f));
        }
        g.setColour (colour (Palette::background));
        g.fillEllipse (circle (centre, diameter));

        // A role with a band gets a coloured ring and a centre dot; one without still shows a
        // dimmer, empty ring at the place roleHandle gives.
        if (findRoleBand (eqBands, role) >= 0)
        {
            g.setColour (eqInk);
            g.drawEllipse (circle (centre, diameter), 1.4f);
            g.fillEllipse (circle (centre, 4.0f));
        }
        else
        {
            g.setColour (colour (role == hoveredRole ? Palette::textSoft : Palette::textDim));
            g.drawEllipse (circle (centre, diameter), 1.2f);
        }
    }

    if (ghostShown && draggedRole == 0 && ghostRole != 0)
    {
        g.setColour (eqInk.withAlpha (static_cast<juce::uint8> (0x73)));
        g.drawEllipse (circle (ghostPoint, 12.0f), 1.2f);
    }

    // One bubble at most: the dragged role comes first, then the hovered one, then the ghost. The
    // ghost brings its own value and position, while the others read theirs from the bands.
    const int shown = draggedRole != 0 ? draggedRole : (hoveredRole != 0 ? hoveredRole : (ghostShown ? ghostRole : 0));
    if (shown == 0)
        return;
    const bool isGhost = draggedRole == 0 && hoveredRole == 0;
    const float value = isGhost ? ghostValue : roleValue (eqBands, shown);
    paintBubble (g, isGhost ? ghostPoint : roleHandle (shown), roleName (shown) + "  " + toneText (shown, value));
}

// Places the box 12 px right of the anchor and 30 px above it, then pushes it back into the plot.
// With the plot's right edge at 600, a width of 90 and an anchor at 580, x becomes min(592, 510) =
// 510.
void EqView::paintBubble (juce::Graphics& g, juce::Point<float> anchor, const juce::String& text) const
{
    const auto plot = plotArea();
    const auto bubbleFont = labelTextFont();
    const float width = juce::GlyphArrangement::getStringWidth (bubbleFont, text) + 16.0f;
    // The lower bound wins when the plot is too small.
    const float x = juce::jmax (plot.getX(), juce::jmin (anchor.x + 12.0f, plot.getRight() - width));
    const float y = juce::jmax (plot.getY(), juce::jmin (anchor.y - 30.0f, plot.getBottom() - 20.0f));
    const juce::Rectangle<float> box (x, y, width, 20.0f);

    g.setColour (colour (Palette::raised));
    g.fillRoundedRectangle (box, 3.0f);
    g.setColour (colour (Palette::text));
    g.setFont (bubbleFont);
    g.drawText (text, box, juce::Justification::centred, true);
}
} // namespace rev::ui
