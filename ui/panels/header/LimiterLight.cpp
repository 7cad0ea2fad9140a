/*
 * Turns the limiter's gain readings into a lamp, a label colour and a tooltip. Each refresh takes
 * one reading, updates the held gain, converts it to dB and asks for a repaint only if the
 * displayed step changed. Painting uses the state stored by the last refresh and does not ask the
 * model, so a click refreshes at once.
 */
#include "ui/panels/header/LimiterLight.h"

#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"

#include <cmath>

namespace rev::ui
{
namespace
{
// Keeps the logarithm finite: a gain of 0 is held as this value and reads as 120 dB.
constexpr float smallestGain = 0.000001f;
constexpr float fullLampDb = 12.0f;

juce::String tooltipFor (bool on, float reductionDb)
{
    if (!on)
        return "Output limiter: off. Click to turn it on.";
    if (reductionDb > 0.0f)
        return "Output limiter: " + juce::String (-reductionDb, 1) + " dB. Click to turn it off.";
    return juce::String ("Output limiter: on. ") + "Prevents clipping." + " Click to turn it off.";
}
} // namespace

LimiterLight::LimiterLight (Model& modelToShow)
    : juce::Button ("Output limiter")
    , model (modelToShow)
{
    setButtonText ("Output limiter");
    setTooltip ("Output limiter: on");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void LimiterLight::clicked()
{
    model.setLimiterOn (!model.limiterOn());
    refresh();
}

void LimiterLight::updateHeldGain (float gain, double now)
{
    // A value above 1 means nothing new since the last take.
    if (gain <= 1.0f)
    {
        heldGain = juce::jmax (gain, smallestGain);
        holdStartMs = now;
    }
    else if (now - holdStartMs > holdMs && lastRefreshMs > 0.0)
    {
        // Real elapsed time drives the release, so its speed does not depend on the refresh rate;
        // a long pause counts as one second at most.
        const double dt = juce::jlimit (0.0, 1.0, (now - lastRefreshMs) / 1000.0);
        // The distance to unity decays exponentially: from a held gain of 0.5, 0.6 s shrinks 0.5
        // to 0.0545, which gives a gain of about 0.946.
        const double distance = std::pow (releaseFactor, dt / releaseSeconds) * (1.0 - static_cast<double> (heldGain));
        heldGain = static_cast<float> (1.0 - distance);
    }
}

void LimiterLight::refresh()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const bool on = model.limiterOn();
    const float gain = model.takeLimiterGain();
    const double now = clock();

    updateHeldGain (gain, now);
    // Stored after the update, which needs the previous refresh time to measure the release.
    lastRefreshMs = now;
    if (!on)
        heldGain = 1.0f;

    reductionDb = heldGain < 1.0f ? -20.0f * std::log10 (heldGain) : 0.0f;
    // Anything that would round to 0.0 dB counts as no reduction, so the tooltip does not show a
    // negative zero.
    if (reductionDb < 0.05f)
        reductionDb = 0.0f;

    const auto tip = tooltipFor (on, reductionDb);
    if (tip != getTooltip())
        setTooltip (tip);
    shownOn = on;

    // Off is -2 and on without reduction is 0; the initial -1 matches neither, so the first
    // refresh repaints. Above 12 dB the step stays at 120, as the lamp is already full.
    const int tenths = !on ? -2 : reductionDb > 0.0f ? juce::roundToInt (juce::jmin (fullLampDb, reductionDb) * 10.0f)
                                                     : 0;
    if (tenths != shownTenths)
    {
        shownTenths = tenths;
        repaint();
    }
}

void LimiterLight::paintButton (juce::Graphics& g, bool isHighlighted, bool)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    if (isHighlighted)
    {
        g.setColour (colour (Palette::text, 0x0d));
        g.fillRoundedRectangle (0.0f, 2.0f, w, h - 4.0f, 4.0f);
    }

    const juce::Rectangle<float> lamp (w - 8.0f, static_cast<float> (getHeight() / 2 - 8), 4.0f, 16.0f);
    const juce::Rectangle<float> textArea (4.0f, 0.0f, juce::jmax (0.0f, w - 16.0f), h);

    juce::Colour labelColour;
    if (shownOn)
    {
        paintLamp (g, lamp);
        // The label turns from the text colour at 1 dB to fully warm at 6 dB; 3.5 dB is halfway.
        const float b = juce::jlimit (0.0f, 1.0f, (reductionDb - 1.0f) / 5.0f);
        labelColour = reductionDb > 0.0f ? colour (Palette::text).interpolatedWith (colour (Palette::warm), b)
                      : isHighlighted    ? colour (Palette::text)
                                         : colour (Palette::textSoft);
    }
    else
    {
        g.setColour (colour (Palette::text, 0x2b));
        g.drawRoundedRectangle (lamp, 1.5f, 1.0f);
        labelColour = isHighlighted ? colour (Palette::textSoft) : colour (Palette::textMuted);
    }

    g.setColour (labelColour);
    g.setFont (font (expandedSemiBold, 9.0f, 0.08f));
    g.drawText ("LIMIT", textArea, juce::Justification::centredRight, false);
}

void LimiterLight::paintLamp (juce::Graphics& g, juce::Rectangle<float> lamp)
{
    g.setColour (colour (Palette::well));
    g.fillRoundedRectangle (lamp, 1.5f);

    const float a = juce::jlimit (0.0f, 1.0f, reductionDb / fullLampDb);
    const float b = juce::jlimit (0.0f, 1.0f, (reductionDb - 1.0f) / 5.0f);
    if (a > 0.0f)
    {
        g.setColour (colour (Palette::warm).withAlpha (0.65f + 0.35f * b));
        // The fill grows down from the top: 6 dB covers 8 of the 16 units, and the smallest
        // reduction still shows 2.
        g.fillRoundedRectangle (lamp.getX(), lamp.getY(), 4.0f, juce::jmax (2.0f, 16.0f * a), 1.5f);
    }

    g.setColour (colour (Palette::text, 0x2b));
    g.drawRoundedRectangle (lamp, 1.5f, 1.0f);
}
} // namespace rev::ui
