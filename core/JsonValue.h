#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rev
{
struct JsonMember;

/** The program's own small JSON value, used by telemetry and crash reporting for records,
    envelopes and reports. Numbers keep the text they were read or built from, so 64-bit
    identifiers and timestamps pass through unchanged; strings are UTF-8 byte strings.
    Lookups never fail: they give the shared null, an empty text, 0 or the caller's fallback.
    The writer always emits valid JSON: bytes that are not valid UTF-8 are written as U+FFFD and a
    number whose text is not a JSON number as 0. A value is a plain value type (any thread, one at
    a time). */
struct JsonValue
{
    static constexpr std::int32_t nullKind = 0, boolKind = 1, numberKind = 2, stringKind = 3, arrayKind = 4, objectKind = 5;

    std::int32_t kind = nullKind;
    bool boolValue = false;
    std::string text; // a number's text or a string's bytes
    std::vector<JsonValue> items;
    std::vector<JsonMember> members; // in order of insertion; a key read twice is kept twice

    /** The shared, immutable null that lookups return when there is nothing to return. */
    static const JsonValue null;

    static JsonValue fromString (std::string bytes);
    static JsonValue fromNumberText (std::string numberText);
    static JsonValue fromBool (bool value);
    static JsonValue makeArray();
    static JsonValue makeObject();

    /** The first member with exactly this key, else null (also when this is not an object). */
    const JsonValue& get (std::string_view key) const;
    const JsonValue& at (size_t index) const;

    std::string asString() const;
    std::int64_t asInt (std::int64_t fallback) const;
    std::uint64_t asUInt() const;

    /** On an object: replaces the first member with the key, or appends one. */
    void set (std::string key, JsonValue value);
    void push (JsonValue item);

    void writeTo (std::string& output) const;
    std::string toJson() const;
};

struct JsonMember
{
    std::string key;
    JsonValue value;
};

struct OptionalJson
{
    JsonValue value;
    bool engaged = false;

    explicit operator bool() const noexcept { return engaged; }
};

/** Parses one value at position; on success moves position just past it (trailing text is left to
    the caller), on any error leaves it unchanged and returns an empty result. At most 96 values
    nest inside each other. */
OptionalJson parseJson (std::string_view text, size_t& position);

/** Whether the text is a number by the JSON grammar ("-0.5e3" is, "1.2.3", "+5" and "01" are not). */
bool isJsonNumber (std::string_view text);
} // namespace rev
