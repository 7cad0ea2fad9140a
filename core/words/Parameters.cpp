/*
 * Builds the plugin's parameter layout and converts parameter values to and from the text shown
 * for them. Each part gets a group with one parameter per row of the spec table, and the global
 * parameters follow. The row number ties it together: the text functions of a float parameter keep
 * it and look up its spec on each call, so unit and range come from the same table as the layout.
 * The parser undoes the formatter's units and signs, so a change to one needs a matching change to
 * the other.
 */
#include "core/words/Parameters.h"

#include "core/words/PartTable.h"

#include <cmath>

namespace rev
{
namespace
{
const juce::String minusSign = juce::String::charToString (static_cast<juce::juce_wchar> (0x2212));
const juce::String infinitySign = juce::String::charToString (static_cast<juce::juce_wchar> (0x221e));

// Halves go to the even neighbour, as the knobs have always shown them.
int nearestWhole (float x) noexcept
{
    return static_cast<int> (std::nearbyint (x));
}

float clampToRow (const StemParamSpec& spec, float v) noexcept
{
    // NaN fails both comparisons of a limit and would pass through it, so it is sent to the
    // minimum first.
    if (std::isnan (v))
        return spec.min;
    return juce::jlimit (spec.min, spec.max, v);
}

/** The number at the start of a text: optional sign, digits and one decimal point; 0 when none. */
float leadingNumber (const juce::String& text)
{
    // Works on a prefix: "-12.5 db" gives -12.5 and "1.2.3" gives 1.2. An exponent is not read, so
    // "1e5" gives 1.
    auto t = text.trimStart();
    int i = 0;
    const int length = t.length();
    if (i < length && (t[i] == '+' || t[i] == '-'))
        ++i;
    bool digits = false, point = false;
    for (; i < length; ++i)
    {
        const auto c = t[i];
        if (c >= '0' && c <= '9')
            digits = true;
        else if (c == '.' && !point)
            point = true;
        else
            break;
    }
    // A lone sign or point is no number.
    if (!digits)
        return 0.0f;
    return static_cast<float> (t.substring (0, i).getDoubleValue());
}
} // namespace

// The exponent that puts the row's centre at the middle of the knob, from ((centre - min) / (max -
// min)) ^ skew = 0.5. For 0..100 with centre 25 it is log 0.5 / log 0.25 = 0.5, and the square
// root of 0.25 is indeed 0.5. A centre on or outside the ends would give a logarithm of zero, one
// or a negative number, so such a row stays linear.
float partParamSkew (const StemParamSpec& spec) noexcept
{
    if (spec.min < spec.centre && spec.centre < spec.max)
        return std::log (0.5f) / std::log ((spec.centre - spec.min) / (spec.max - spec.min));
    return 1.0f;
}

juce::NormalisableRange<float> makePartParamRange (const StemParamSpec& spec)
{
    // An interval of 1 snaps a toggle to whole values; 0 leaves the other rows continuous.
    const float interval = spec.unit == ParamUnit::toggle ? 1.0f : 0.0f;
    return { spec.min, spec.max, interval, partParamSkew (spec), false };
}

juce::String formatDecibels (float x)
{
    juce::String sign;
    // The sign is left out for values that show as zero: 0.04 gives "0.0 dB", not "+0.0 dB". The
    // number itself is written from its absolute value, so the true minus sign replaces the ASCII
    // hyphen.
    if (x > 0.05f)
        sign = "+";
    else if (x < -0.05f)
        sign = minusSign;
    return sign + juce::String (std::abs (x), 1) + " dB";
}

// Compares with a tolerance of one ten-thousandth of the row's range, so that rounding on the way
// through a normalised value does not count as a change. On a range of 100 the values must be more
// than 0.01 apart.
bool partParamDiffers (int row, float value, float reference) noexcept
{
    const auto& spec = partParamSpec (row);
    const auto tolerance = (static_cast<double> (spec.max) - static_cast<double> (spec.min)) * 0.0001;
    return std::abs (static_cast<double> (value) - static_cast<double> (reference)) > tolerance;
}

juce::String formatPartParamValue (int row, float x)
{
    const auto& spec = partParamSpec (row);
    switch (spec.unit)
    {
        case ParamUnit::decibel:
            // Only the level row shows its floor as silence; other decibel rows show the number.
            // The 0.01 margin catches a floor that is slightly off after conversion.
            if (spec.index == StemRow::level && x <= spec.min + 0.01f)
                return minusSign + infinitySign + " dB";
            return formatDecibels (x);
        case ParamUnit::percent:
            return juce::String (nearestWhole (x)) + "%";
        case ParamUnit::milliseconds:
            // The unit is chosen before rounding: 999.6 shows as "1000 ms", while 1500 shows as
            // "1.50 s".
            if (x >= 1000.0f)
                return juce::String (x / 1000.0f, 2) + " s";
            if (x < 10.0f)
                return juce::String (x, 1) + " ms";
            return juce::String (nearestWhole (x)) + " ms";
        case ParamUnit::hertz:
            // Two decimals below 10 kHz and one from there on: 1500 gives "1.50 kHz", 12500 gives
            // "12.5 kHz".
            if (x >= 1000.0f)
                return juce::String (x / 1000.0f, x >= 10000.0f ? 1 : 2) + " kHz";
            return juce::String (nearestWhole (x)) + " Hz";
        case ParamUnit::toggle:
            return x > 0.5f ? "On" : "Off";
        case ParamUnit::earlyLate:
        {
            // Rounding comes before the choice of word, so -0.3 shows as "Even" and not as "Early
            // 0".
            const int n = nearestWhole (x);
            if (n == 0)
                return "Even";
            return n < 0 ? "Early " + juce::String (-n) : "Late " + juce::String (n);
        }
        case ParamUnit::signedPercent:
        {
            const int n = nearestWhole (x);
            if (n >= 1)
                return "+" + juce::String (n) + "%";
            if (n == 0)
                return "0%";
            return minusSign + juce::String (-n) + "%";
        }
    }
    return juce::String (x);
}

float parsePartParamText (int row, const juce::String& text)
{
    const auto& spec = partParamSpec (row);
    // Lower case and an ASCII hyphen let the tests below and leadingNumber read the formatter's
    // own output, such as "−20%".
    const auto t = text.trim().toLowerCase().replace (minusSign, "-");

    // Holds for every unit, and must precede the number reading, which would take "off" as 0.
    if (t == "off")
        return spec.min;

    if (spec.unit == ParamUnit::toggle)
        return (t == "on" || t == "1" || t == "yes") ? 1.0f : 0.0f;

    // The level's own "−∞ dB" must read back as its floor, not as the 0 that has no digits.
    if (spec.unit == ParamUnit::decibel && (t.contains (infinitySign) || t.startsWith ("-inf")))
        return spec.min;

    float v = leadingNumber (t);
    switch (spec.unit)
    {
        case ParamUnit::hertz:
            // The text is already lower case, so "1.5 kHz" and "1.5k" both give 1500.
            if (t.containsChar ('k'))
                v *= 1000.0f;
            break;
        case ParamUnit::milliseconds:
            // "ms" ends in "s" too, so it is excluded: "1.5 s" gives 1500, "250 ms" stays 250.
            if (t.endsWith ("s") && !t.endsWith ("ms"))
                v *= 1000.0f;
            break;
        case ParamUnit::earlyLate:
            // The word hides the number from the first reading, so it is cut off and the rest read
            // again: "early 5" gives -5. "Even" has no digits and keeps the 0 it stands for, and a
            // plain "-5" keeps its sign.
            if (t.startsWith ("early"))
                v = -leadingNumber (t.substring (5));
            else if (t.startsWith ("late"))
                v = leadingNumber (t.substring (4));
            break;
        case ParamUnit::decibel:
        case ParamUnit::percent:
        case ParamUnit::toggle:
        case ParamUnit::signedPercent:
            break;
    }
    return clampToRow (spec, v);
}

// The identifier under which the parameter's value is stored in the state; changing its form would
// orphan values saved under the old one.
juce::String partParamId (int part, int row)
{
    return juce::String (partWord (part)) + "_" + partParamSpec (row).id;
}

juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int part = 0; part < kPartCount; ++part)
    {
        auto group = std::make_unique<juce::AudioProcessorParameterGroup> (partWord (part), partDisplayName (part), " | ");
        for (int row = 0; row < kStemParamCount; ++row)
        {
            const auto& spec = partParamSpec (row);
            const juce::ParameterID id{ partParamId (part, row), 1 };
            const auto name = juce::String (partDisplayName (part)) + " " + juce::String (spec.name).toLowerCase();

            if (spec.unit == ParamUnit::toggle)
            {
                group->addChild (std::make_unique<juce::AudioParameterBool> (id, name, spec.defaultValue > 0.5f));
                continue;
            }

            // The mix row's default differs from part to part, so it comes from the part's room
            // and not from the shared spec.
            const float defaultValue = row == StemRow::mix ? defaultRoomForPart (part).mix : spec.defaultValue;
            // The text functions capture row by value because the parameter keeps them after the
            // loop has ended.
            auto attributes = juce::AudioParameterFloatAttributes()
                                  .withStringFromValueFunction ([row] (float v, int)
                                                                { return formatPartParamValue (row, v); })
                                  .withValueFromStringFunction ([row] (const juce::String& t)
                                                                { return parsePartParamText (row, t); });
            group->addChild (std::make_unique<juce::AudioParameterFloat> (id, name, makePartParamRange (spec), defaultValue, attributes));
        }
        layout.add (std::move (group));
    }

    // The level's parser, but "off" and "−∞" mean the global range's own floor of -24 dB.
    const auto dbAttributes = juce::AudioParameterFloatAttributes()
                                  .withStringFromValueFunction ([] (float v, int)
                                                                { return formatDecibels (v); })
                                  .withValueFromStringFunction ([] (const juce::String& t)
                                                                { return juce::jmax (-24.0f, parsePartParamText (StemRow::level, t)); });

    // Output and original trim share dbAttributes, so typing "off" gives the level row's floor,
    // raised to -24 by the jmax.
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{ globalParam::output, 1 }, "Output",
                                                             juce::NormalisableRange<float> (-24.0f, 12.0f), 0.0f, dbAttributes));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID{ globalParam::compare, 1 }, "Compare with original", false));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{ globalParam::origTrim, 1 }, "Original trim",
                                                             juce::NormalisableRange<float> (-24.0f, 12.0f), 0.0f, dbAttributes));
    // Runs to 200, with 100 as the default. Only the display is custom here; typed text goes
    // through JUCE's default reading.
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID{ globalParam::roomsMix, 1 }, "All rooms mix", juce::NormalisableRange<float> (0.0f, 200.0f), 100.0f,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction ([] (float v, int)
                                                                           { return juce::String (nearestWhole (v)) + "%"; })));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID{ globalParam::roomsOn, 1 }, "All rooms on", true));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID{ globalParam::limiter, 1 }, "Output limiter", true));
    return layout;
}
} // namespace rev
