/*
 * Turns JSON text into an object value and reads members out of it, giving a fallback where
 * another reader would report an error. The typed readers find a member through jsonMember() and
 * then convert it. Number text becomes a double in one place, jsonNumberValue(); the float and
 * integer readers hand it NaN as the fallback, so that a refused number can be told from a real
 * one. Nothing is kept between calls.
 */
#include "jobs/detail/JsonFields.h"

#include "core/settings/OutsideFiles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace rev::detail
{
namespace
{
/** Whether a JSON number lies below 1 in magnitude, judged from its text alone: the power of ten
    of its first significant digit is negative. The exponent saturates, so no text can overflow it. */
bool isBelowOne (std::string_view text)
{
    // `leading` becomes the power of ten of the first significant digit: 2 for 250, -3 for 0.004.
    // A minus sign has no bearing on the magnitude and is skipped.
    size_t i = text.empty() || text[0] != '-' ? 0 : 1;
    long long leading = -1;
    long long integerDigits = 0;
    bool seenSignificant = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (seenSignificant || text[i] != '0')
            seenSignificant = true, ++integerDigits;
    if (seenSignificant)
        leading = integerDigits - 1;
    else if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && text[i] == '0'; ++i)
            --leading;
    while (i < text.size() && text[i] != 'e' && text[i] != 'E')
        ++i;

    long long exponent = 0;
    if (i < text.size())
    {
        ++i;
        const bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        // Capped after each digit, the next product is at most 1e10 + 9, which a long long holds
        // easily.
        for (; i < text.size(); ++i)
            exponent = std::min (exponent * 10 + (text[i] - '0'), 1000000000LL);
        exponent = negative ? -exponent : exponent;
    }
    // 12e-400 gives 1 - 400 = -399 and lies below 1; 0.001e400 gives -3 + 400 = 397 and does not.
    return leading + exponent < 0;
}
} // namespace

JsonValue parseJsonObject (const juce::String& text)
{
    const auto bytes = text.toStdString();
    size_t position = 0;
    auto parsed = parseJson (bytes, position);
    return parsed && isJsonObject (parsed.value) ? std::move (parsed.value) : JsonValue();
}

JsonValue readJsonObjectFile (const juce::File& file)
{
    // A file that can't be read and text that holds no object both end as null, so the caller
    // can't tell them apart.
    if (const auto text = readOutsideText (file, jsonFileMaxBytes))
        return parseJsonObject (*text);
    return {};
}

const JsonValue& jsonMember (const JsonValue& object, std::string_view key)
{
    const auto& members = object.members();
    // Searched from the back, so that {"a":1,"a":2} yields 2. The reference returned points into
    // the object and must not outlive it.
    const auto found = std::find_if (members.rbegin(), members.rend(), [key] (const JsonMember& m)
                                     { return m.key == key; });
    return found != members.rend() ? found->value : JsonValue::null;
}

bool hasJsonMember (const JsonValue& object, std::string_view key)
{
    const auto& members = object.members();
    return std::any_of (members.begin(), members.end(), [key] (const JsonMember& m)
                        { return m.key == key; });
}

double jsonNumberValue (const JsonValue& v, double fallback)
{
    if (v.kind() != JsonKind::number)
        return fallback;
    const auto text = v.numberText();
    double value = 0.0;
    // std::from_chars ignores the locale, so a decimal comma in the user's settings can't change
    // what is read.
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);
    // This error stands for both too large and too small and leaves `value` unset, so the text has
    // to decide: 1e-400 reads as 0, 1e400 as the fallback.
    if (error == std::errc::result_out_of_range)
        return isBelowOne (text) ? 0.0 : fallback;
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite (value))
        return fallback;
    return value;
}

float jsonFloatValue (const JsonValue& v, float fallback)
{
    constexpr double largest = std::numeric_limits<float>::max();
    const double value = jsonNumberValue (v, std::numeric_limits<double>::quiet_NaN());
    // NaN fails both comparisons, so a refused number takes the fallback along with one such as
    // 1e39.
    return value >= -largest && value <= largest ? static_cast<float> (value) : fallback;
}

double jsonNumber (const JsonValue& object, std::string_view key, double fallback)
{
    return jsonNumberValue (jsonMember (object, key), fallback);
}

float jsonFloat (const JsonValue& object, std::string_view key, float fallback)
{
    return jsonFloatValue (jsonMember (object, key), fallback);
}

std::int32_t jsonInt (const JsonValue& object, std::string_view key, std::int32_t fallback)
{
    const auto& v = jsonMember (object, key);
    if (v.kind() != JsonKind::number)
        return fallback;
    const double value = jsonNumberValue (v, std::numeric_limits<double>::quiet_NaN());
    if (std::isnan (value))
        return fallback;
    // Limited before the cast, since casting a double outside the 32-bit range is undefined: -3.9
    // gives -3, and 1e12 gives 2147483647.
    return static_cast<std::int32_t> (juce::jlimit (-2147483648.0, 2147483647.0, std::trunc (value)));
}

bool jsonBool (const JsonValue& object, std::string_view key, bool fallback)
{
    const auto& v = jsonMember (object, key);
    return v.kind() == JsonKind::boolean ? v.asBool() : fallback;
}

juce::String jsonText (const JsonValue& object, std::string_view key)
{
    const auto& v = jsonMember (object, key);
    if (v.kind() != JsonKind::string)
        return {};
    const auto bytes = v.asString();
    return juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
}
} // namespace rev::detail
