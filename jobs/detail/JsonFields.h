#pragma once

#include "core/text/JsonValue.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string_view>

namespace rev::detail
{
/** The plug-in's JSON files and the engine's event lines read through the project's own JSON
    reader, and their members read with a fallback for anything missing or of the wrong type, so
    that a damaged settings value, engine line or meta.json never yields a value out of range.
    Pure functions, any thread. */

/** The object the text holds (white space before it and any text after it are allowed); null for
    an array, malformed text and nesting deeper than the reader takes. */
JsonValue parseJsonObject (const juce::String& text);

/** The most bytes readJsonObjectFile takes. */
constexpr std::uint64_t jsonFileMaxBytes = 64u << 20;

/** The object a JSON file of the program's folders (meta.json, decaytrack.json) holds, read as a
    regular file of at most jsonFileMaxBytes that is valid UTF-8; null for anything else, a
    missing file included. Any thread but the audio thread. */
JsonValue readJsonObjectFile (const juce::File& file);

inline bool isJsonObject (const JsonValue& v)
{
    return v.kind() == JsonKind::object;
}

/** The member with this key, the last one when the key is given twice; null when there is none or
    when this is not an object. */
const JsonValue& jsonMember (const JsonValue& object, std::string_view key);
bool hasJsonMember (const JsonValue& object, std::string_view key);

/** A number's value when it is finite as a double (a value too small for a double reads as 0),
    else the fallback. */
double jsonNumberValue (const JsonValue& v, double fallback);

/** As jsonNumberValue(), and the fallback also for a value beyond the range of a float. */
float jsonFloatValue (const JsonValue& v, float fallback);

double jsonNumber (const JsonValue& object, std::string_view key, double fallback);
float jsonFloat (const JsonValue& object, std::string_view key, float fallback);
/** A number truncated towards zero and limited to the 32-bit range. */
std::int32_t jsonInt (const JsonValue& object, std::string_view key, std::int32_t fallback);
bool jsonBool (const JsonValue& object, std::string_view key, bool fallback);
/** A string member's text; empty for anything else. */
juce::String jsonText (const JsonValue& object, std::string_view key);
} // namespace rev::detail
