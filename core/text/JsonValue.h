#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rev
{
struct JsonMember;

/** How JsonValue writes its text. compact: no blanks; backspace and form feed as "\u0008" and
    "\u000c". spaced: ", " between items and members and ": " after a key, backspace and form feed
    as "\b" and "\f" (the single-line form of the telemetry and census wire texts). Both write every
    other byte below 0x20 as "\u" and four lower-case digits and non-ASCII text as its UTF-8 bytes. */
enum class JsonLayout
{
    compact,
    spaced
};

/** What a JSON value holds. */
enum class JsonKind
{
    null,
    boolean,
    number,
    string,
    array,
    object
};

/** The program's own small JSON value, used by telemetry and crash reporting for records,
    envelopes and reports. Numbers keep the text they were read or built from, so 64-bit
    identifiers and timestamps pass through unchanged; strings are UTF-8 byte strings.
    Lookups never fail: they give the shared null, an empty text, 0, false or the caller's
    fallback. The writer always emits valid JSON: bytes that are not valid UTF-8 are written as
    U+FFFD and a number whose text is not a JSON number as 0. A value is a plain value type (any
    thread, one at a time). */
class JsonValue
{
public:
    /** The shared, immutable null that lookups return when there is nothing to return. */
    static const JsonValue null;

    static JsonValue fromString (std::string bytes);
    static JsonValue fromNumberText (std::string numberText);
    static JsonValue fromBool (bool value);
    static JsonValue makeArray();
    static JsonValue makeObject();

    JsonKind kind() const noexcept { return valueKind; }

    /** The first member with exactly this key, else null (also when this is not an object). */
    const JsonValue& get (std::string_view key) const;
    const JsonValue& at (size_t index) const;

    std::string asString() const;
    std::int64_t asInt (std::int64_t fallback) const;
    std::uint64_t asUInt() const;
    /** The value of a bool; false for any other kind. */
    bool asBool() const noexcept;
    /** A number's text as it was read or built; empty for any other kind. */
    std::string numberText() const;

    /** An array's items; empty for any other kind. */
    const std::vector<JsonValue>& items() const noexcept { return arrayItems; }
    /** An object's members in order of insertion (a key read twice is kept twice); empty for any
        other kind. */
    const std::vector<JsonMember>& members() const noexcept { return objectMembers; }

    /** On an object: replaces the first member with the key, or appends one. */
    void set (std::string key, JsonValue value);
    /** On an object: appends a member even when one has the key already, as reading does. */
    void append (std::string key, JsonValue value);
    /** On an array: appends an item. */
    void push (JsonValue item);

    void writeTo (std::string& output, JsonLayout layout = JsonLayout::compact) const;
    std::string toJson (JsonLayout layout = JsonLayout::compact) const;

private:
    JsonKind valueKind = JsonKind::null;
    bool boolValue = false;
    std::string text; // a number's text or a string's bytes
    std::vector<JsonValue> arrayItems;
    std::vector<JsonMember> objectMembers;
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

    // One line, not a long function: some function-size tools count it on to the end of the file.
    explicit operator bool() const noexcept { return engaged; }
};

/** Parses one value at position; on success moves position just past it (trailing text is left to
    the caller), on any error leaves it unchanged and returns an empty result. At most 96 values
    nest inside each other. */
OptionalJson parseJson (std::string_view text, size_t& position);

/** Whether the text is a number by the JSON grammar ("-0.5e3" is, "1.2.3", "+5" and "01" are not). */
bool isJsonNumber (std::string_view text);
} // namespace rev
