/*
 * Shows the mode choice and fades a badge in under the hovered item. A hover switches the timer to
 * its fast period, each tick moves both badges towards their goals by the elapsed time, and the
 * timer slows again once they arrive. Every tick also reads the mode and Live's availability back
 * from the model, so changes made elsewhere appear here.
 */
#include "ui/panels/header/ModeSwitch.h"

#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/widgets/TextButtonWidth.h"

#include <cmath>

namespace rev::ui
{
namespace
{
constexpr int badgeBand = 14;
constexpr int badgeHeight = 20;

const char* const badgeLabels[] = { "Lower quality", "Best quality" };

juce::Font badgeFont()
{
    return font (archivoRegular, 11.5f, 0.01f);
}

// The ends are handled apart so that a value outside 0 to 1 cannot wrap in the 8-bit result.
juce::uint8 alphaOf (float g)
{
    if (g <= 0.0f)
        return 0;
    if (g >= 1.0f)
        return 255;
    return static_cast<juce::uint8> (juce::roundToInt (g * 255.0f));
}
} // namespace

ModeSwitch::ModeSwitch (Model& modelToShow)
    : model (modelToShow)
{
    // The switch itself lets clicks through to what lies behind it, while its child control still
    // receives them.
    setInterceptsMouseClicks (false, true);
    addAndMakeVisible (choice);
    choice.setItemColours ({ colour (Palette::danger), colour (Palette::accent) });
    choice.onChange = [this] (int index)
    {
        model.setMode (index);
        // Reads the mode back, so the selection shows what the model accepted and not just what
        // was clicked.
        refresh();
    };
    choice.onHover = [this] (int)
    {
        // The fade is timed from the hover. Counting from the last resting tick, up to 200 ms ago,
        // could finish the 90 ms fade in one step.
        lastTickMs = clock();
        startTimer (fadingIntervalMs);
    };
    refresh();
    startTimer (restingIntervalMs);
}

ModeSwitch::~ModeSwitch() = default;

void ModeSwitch::refresh()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const int mode = model.mode();
    if (choice.getSelected() != mode)
    {
        choice.setSelected (mode);
        choice.repaint();
    }
    const auto reason = model.isAra() ? "Not available in ARA mode in this DAW. Use Corvane as a regular insert for Live."
                                      : "Live isn't installed yet.";
    choice.setItemEnabled (liveItem, model.liveAvailable(), reason);
}

void ModeSwitch::tick()
{
    JUCE_ASSERT_MESSAGE_THREAD
    refresh();
    const double now = clock();
    const double dt = juce::jlimit (0.0, 100.0, now - lastTickMs);
    lastTickMs = now;

    int target = choice.getHover();
    // A disabled item gets no badge, and -1 makes both badges fade out.
    if (target < 0 || !choice.isItemEnabled (target))
        target = -1;

    bool isMoving = false;
    for (int i = 0; i < 2; ++i)
    {
        auto& g = glow[static_cast<size_t> (i)];
        const float goal = target == i ? 1.0f : 0.0f;
        if (juce::exactlyEqual (g, goal))
            continue;
        // A 16 ms tick adds about 0.18 or removes about 0.23, so a full fade takes six ticks in
        // and five out. The clamp lands exactly on the goal, which the exact comparisons rely on
        // to end the fade.
        g = goal > g ? juce::jmin (1.0f, g + static_cast<float> (dt / fadeInMs))
                     : juce::jmax (0.0f, g - static_cast<float> (dt / fadeOutMs));
        repaint();
        isMoving = isMoving || !juce::exactlyEqual (g, goal);
    }
    startTimer (isMoving ? fadingIntervalMs : restingIntervalMs);
}

void ModeSwitch::resized()
{
    const int h = compact ? 30 : 34;
    // Room for the badge is set aside below, so the control sits above the middle: at a height of
    // 62 and not compact, y is 7.
    choice.setBounds (0, (getHeight() - h - badgeBand) / 2, 172, h);
}

juce::Rectangle<int> ModeSwitch::badgeBounds (int item) const
{
    const auto bounds = choice.getBounds();
    const int w = static_cast<int> (std::ceil (textWidth (badgeFont(), badgeLabels[item]))) + 18;
    // Centres the badge on its item's half: with a width of 172 the centres are 43 and 129 from
    // the control's left edge.
    const int x = bounds.getX() + (2 * item + 1) * bounds.getWidth() / 4 - w / 2;
    return { x, bounds.getBottom() + 4, w, badgeHeight };
}

void ModeSwitch::paint (juce::Graphics& g)
{
    const auto bounds = choice.getBounds();
    g.setColour (colour (Palette::text, 0x18));
    g.fillRect (188, bounds.getY() + bounds.getHeight() / 2 - 15, 1, 30);

    g.setFont (badgeFont());
    for (int i = 0; i < 2; ++i)
    {
        const float v = glow[static_cast<size_t> (i)];
        if (v <= 0.0f)
            continue;
        const auto badge = badgeBounds (i).toFloat();
        g.setColour (colour (Palette::raised, alphaOf (v)));
        g.fillRoundedRectangle (badge, 4.0f);
        g.setColour (colour (Palette::text, static_cast<juce::uint8> (juce::jmin (255, juce::roundToInt (0x2b * v)))));
        // The half-unit inset keeps the one-unit outline inside the badge, so its height is 19 for
        // a badge of 20.
        g.drawRoundedRectangle (badge.getX() + 0.5f, badge.getY() + 0.5f, juce::jmax (badge.getWidth() - 1.0f, 0.0f), 19.0f, 4.0f, 1.0f);
        g.setColour (colour (Palette::text, alphaOf (v)));
        g.drawText (badgeLabels[i], badge, juce::Justification::centred, true);
    }
}

void ModeSwitch::setCompact (bool isCompact)
{
    if (compact == isCompact)
        return;
    compact = isCompact;
    // A change of layout alone leaves the component's bounds as they were, so no resize would
    // follow by itself.
    resized();
    repaint();
}
} // namespace rev::ui
