/*
 * Converts the values of bands and tones to display text and back, and tone values to and from a
 * dial's travel. Typed text first passes through one clean-up, so both parsers accept the
 * typographic minus that the display texts use. Tone roles 1 and 4 are handled as frequencies and
 * any other role as a gain in dB.
 */
#include "ui/views/eq/EqValueText.h"

#include "rooms/EqDesign.h"
#include "ui/views/eq/EqView.h"

#include <cmath>

namespace rev::ui
{
namespace
{
const juce::String minusSign = juce::String::charToString (static_cast<juce::juce_wchar> (0x2212));

bool isCutRole (int role)
{
    return role == 1 || role == 4;
}

juce::String cleaned (const juce::String& text)
{
    return text.trim().toLowerCase().replace (minusSign, "-");
}

bool holdsDigit (const juce::String& text)
{
    return text.containsAnyOf ("0123456789");
}
} // namespace

juce::String bandFrequencyText (float hz)
{
    return EqView::freqText (hz);
}

juce::String bandGainText (float dB)
{
    return EqView::gainText (dB);
}

float parseBandValueText (const juce::String& text, bool isFrequency)
{
    // Dropping inner spaces lets "12 500" read as 12500 and "1.5 kHz" as "1.5khz", which gives
    // 1500. The result is not limited to a range here.
    const auto clean = cleaned (text).removeCharacters (" ");
    const float value = clean.getFloatValue();
    return isFrequency && (clean.endsWith ("k") || clean.endsWith ("khz")) ? value * 1000.0f : value;
}

juce::String toneRoleName (int role)
{
    switch (role)
    {
        case 1:
            return "Low cut";
        case 2:
            return "Low";
        case 3:
            return "High";
        case 4:
            return "High cut";
        default:
            return {};
    }
}

float toneValueToNormalised (int role, float value)
{
    if (role == 1)
        return std::log (juce::jlimit (20.0f, 1000.0f, value) / 20.0f) / std::log (50.0f);
    if (role == 4)
        return std::log (juce::jlimit (1000.0f, 20000.0f, value) / 1000.0f) / std::log (20.0f);
    return (juce::jlimit (-12.0f, 12.0f, value) + 12.0f) / 24.0f;
}

float toneNormalisedToValue (int role, float t)
{
    t = juce::jlimit (0.0f, 1.0f, t);
    if (role == 1)
        return 20.0f * std::pow (50.0f, t);
    if (role == 4)
        return 1000.0f * std::pow (20.0f, t);
    const float gain = 24.0f * t - 12.0f;
    // Makes the neutral position easy to hit: t = 0.505 would be 0.12 dB and becomes 0.
    return std::abs (gain) < 0.25f ? 0.0f : gain;
}

juce::String toneFrequencyText (float hz)
{
    return EqView::freqText (hz);
}

juce::String toneValueText (int role, float value)
{
    if (isNeutralRoleValue (role, value))
        return isCutRole (role) ? "Off" : "0 dB";
    if (isCutRole (role))
        return toneFrequencyText (value);
    // The sign is written separately from the magnitude to get the typographic minus instead of a
    // hyphen.
    return (value > 0.0f ? juce::String ("+") : minusSign) + juce::String (std::abs (value), 1) + " dB";
}

bool parseToneText (int role, const juce::String& text, float& out)
{
    const auto clean = cleaned (text);
    if (clean.isEmpty())
        return false;

    // Gains are handled first, so "off" has no digit to offer and is refused for a shelf, while
    // "0" is an ordinary gain.
    if (!isCutRole (role))
    {
        if (!holdsDigit (clean))
            return false;
        out = juce::jlimit (-12.0f, 12.0f, clean.getFloatValue());
        return true;
    }

    if (clean == "off" || clean == "0")
    {
        out = defaultRoleValue (role);
        return true;
    }
    if (!holdsDigit (clean))
        return false;
    float value = clean.getFloatValue();
    if (clean.contains ("k"))
        value *= 1000.0f;
    if (!(value > 0.0f))
        return false;
    // Out of range entries are pulled to the nearest limit rather than refused: "2k" for role 1
    // gives 1000, "500" for role 4 gives 1000 as well.
    out = role == 1 ? juce::jlimit (20.0f, 1000.0f, value) : juce::jlimit (1000.0f, 20000.0f, value);
    return true;
}
} // namespace rev::ui
