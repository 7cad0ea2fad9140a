#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>

namespace rev::detail
{
/** Members of parsed JSON read with a fallback for anything missing or of the wrong type, so that
    a damaged settings value, engine line or meta.json never yields a value out of range. */
/** A JSON object; JUCE's var also calls an array an object. */
inline bool isJsonObject (const juce::var& v)
{
    return v.getDynamicObject() != nullptr;
}

inline bool isFiniteNumber (const juce::var& v)
{
    return (v.isInt() || v.isInt64() || v.isDouble()) && std::isfinite (static_cast<double> (v));
}

inline double jsonNumber (const juce::var& object, const char* key, double fallback)
{
    const auto& v = object[key];
    return isFiniteNumber (v) ? static_cast<double> (v) : fallback;
}

inline std::int32_t jsonInt (const juce::var& object, const char* key, std::int32_t fallback)
{
    const auto& v = object[key];
    if (!isFiniteNumber (v))
        return fallback;
    if (v.isInt() || v.isInt64())
        return static_cast<std::int32_t> (juce::jlimit<juce::int64> (INT32_MIN, INT32_MAX, static_cast<juce::int64> (v)));
    return static_cast<std::int32_t> (juce::jlimit (-2147483648.0, 2147483647.0, std::trunc (static_cast<double> (v))));
}

inline bool jsonBool (const juce::var& object, const char* key, bool fallback)
{
    const auto& v = object[key];
    return v.isBool() ? static_cast<bool> (v) : fallback;
}

inline juce::String jsonText (const juce::var& object, const char* key)
{
    const auto& v = object[key];
    return v.isString() ? v.toString() : juce::String();
}
} // namespace rev::detail
