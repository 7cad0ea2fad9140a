/*
 * Reads JSON text into a tree of values, gives lenient typed access to them and writes them back
 * as text. parseJson runs a recursive parser from a given position, and each nested object or
 * array goes back through the same entry point, which bounds the depth. Numbers stay the text they
 * were written as, so reading and writing loses no digits; they become integers only on request.
 * Accessors used on the wrong kind of value return an empty result, a fallback or one shared null.
 * Strings are kept as raw bytes and made valid UTF-8 only when written.
 */
#include "core/text/JsonValue.h"

#include "platform/files/Utf8.h"

#include <cstdio>
#include <limits>

namespace rev
{
// get and at return references, so a missing key or index needs an object that outlives the call.
// A lookup on this value leads back to it, so chained lookups need no check at each step.
const JsonValue JsonValue::null{};

namespace
{
// Bounds the parser's recursion and so its use of the stack. Scalars count as a level too: 96
// nested empty arrays are read, but a number inside the innermost would be level 97 and fails.
constexpr int maxDepth = 96;

bool isDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The value of one hexadecimal digit in either case, or -1, since 0 is a valid digit.
int hexValue (char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Appends the code point as one to four bytes, six bits in each byte after the first. 0xE9 takes
// two: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. Surrogates aren't checked here; parseString
// replaces lone ones before it calls this.
void appendUtf8 (std::string& out, std::uint32_t codePoint)
{
    if (codePoint < 0x80)
    {
        out += static_cast<char> (codePoint);
    }
    else if (codePoint < 0x800)
    {
        out += static_cast<char> (0xC0 | (codePoint >> 6));
        out += static_cast<char> (0x80 | (codePoint & 0x3F));
    }
    else if (codePoint < 0x10000)
    {
        out += static_cast<char> (0xE0 | (codePoint >> 12));
        out += static_cast<char> (0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (codePoint & 0x3F));
    }
    else
    {
        out += static_cast<char> (0xF0 | (codePoint >> 18));
        out += static_cast<char> (0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char> (0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (codePoint & 0x3F));
    }
}

// Stands for what can't be a character: a lone surrogate when parsing, an invalid byte when
// writing.
constexpr std::uint32_t replacementCharacter = 0xFFFD;

// Writes the bytes as a quoted JSON string that is valid UTF-8 whatever they hold. Valid
// characters beyond ASCII are copied as they are, not escaped. The layout changes only how
// backspace and form feed are spelled.
void writeString (std::string& out, std::string_view bytes, JsonLayout layout)
{
    out += '"';
    for (size_t i = 0; i < bytes.size();)
    {
        const auto c = static_cast<unsigned char> (bytes[i]);
        if (c < 0x80)
        {
            switch (c)
            {
                case '\t':
                    out += "\\t";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += layout == JsonLayout::spaced ? "\\b" : "\\u0008";
                    break;
                case '\f':
                    out += layout == JsonLayout::spaced ? "\\f" : "\\u000c";
                    break;
                default:
                    if (c < 0x20)
                    {
                        char escape[8];
                        std::snprintf (escape, sizeof (escape), "\\u%04x", static_cast<unsigned> (c));
                        out += escape;
                    }
                    else
                    {
                        out += static_cast<char> (c);
                    }
            }
            ++i;
            continue;
        }

        if (const auto length = platform::validUtf8Length (bytes, i); length > 0)
        {
            // The whole sequence is copied at once, so its later bytes are never examined as
            // starts of their own.
            out.append (bytes.substr (i, length));
            i += length;
        }
        else
        {
            appendUtf8 (out, replacementCharacter);
            // Moves on by a single byte, so each invalid byte gets its own replacement and a valid
            // character right after it is kept: the bytes FF FE give two.
            ++i;
        }
    }
    out += '"';
}

// A recursive descent parser over text it doesn't own, so the text must outlive it. The position
// only moves forward. A false return can leave the result partly filled, so parseJson then
// discards it.
class JsonParser
{
public:
    JsonParser (std::string_view source, size_t start)
        : text (source)
        , position (start)
    {
    }

    // Reads one value after optional space and leaves the position right behind it; what follows
    // is up to the caller. The first character picks the kind, and whatever fits no other kind is
    // tried as a number.
    bool parseValue (JsonValue& result)
    {
        skipSpace();
        if (position >= text.size())
            return false;
        // Counted before the descent, so input that is nested too deeply fails before it can
        // recurse any further.
        if (++depth > maxDepth)
            return false;

        bool ok = false;
        const char c = text[position];
        if (c == '{')
            ok = parseObject (result);
        else if (c == '[')
            ok = parseArray (result);
        else if (c == '"')
        {
            std::string bytes;
            ok = parseString (bytes);
            result = JsonValue::fromString (std::move (bytes));
        }
        else if (matchWord ("true"))
            result = JsonValue::fromBool (true), ok = true;
        else if (matchWord ("false"))
            result = JsonValue::fromBool (false), ok = true;
        else if (matchWord ("null"))
            result = JsonValue(), ok = true;
        else
            ok = parseNumber (result);

        --depth;
        return ok;
    }

    size_t getPosition() const noexcept { return position; }

private:
    void skipSpace() noexcept
    {
        while (position < text.size() && isSpace (text[position]))
            ++position;
    }

    // Consumes the word only on a match, so the next word can be tried from the same place. The
    // character after it isn't looked at: "truex" gives true and leaves the x, which an enclosing
    // array or object then refuses as a separator.
    bool matchWord (std::string_view word) noexcept
    {
        if (text.substr (position, word.size()) != word)
            return false;
        position += word.size();
        return true;
    }

    bool parseNumber (JsonValue& result)
    {
        const auto start = position;
        // Takes the longest run of characters that numbers use and judges it as a whole, so "1-2"
        // fails instead of being read as 1. An unknown word gives an empty run, which is no number
        // either.
        while (position < text.size() && std::string_view ("+-0123456789.eE").find (text[position]) != std::string_view::npos)
            ++position;

        const auto number = text.substr (start, position - start);
        if (!isJsonNumber (number))
            return false;
        // Kept as text, so digits beyond a double's precision survive.
        result = JsonValue::fromNumberText (std::string (number));
        return true;
    }

    // Expects the position on the opening brace. Members keep their order in the text.
    bool parseObject (JsonValue& result)
    {
        ++position;
        result = JsonValue::makeObject();
        skipSpace();
        // The only place where a closing brace may stand for a member. After a comma the loop
        // demands a quote, so a trailing comma is refused.
        if (position < text.size() && text[position] == '}')
        {
            ++position;
            return true;
        }

        for (;;)
        {
            skipSpace();
            if (position >= text.size() || text[position] != '"')
                return false;
            JsonMember member;
            if (!parseString (member.key))
                return false;
            skipSpace();
            if (position >= text.size() || text[position] != ':')
                return false;
            ++position;
            if (!parseValue (member.value))
                return false;
            // Duplicate keys are all kept and get finds the first: {"a":1,"a":2} gives 1 for "a"
            // and is written back with both.
            result.append (std::move (member.key), std::move (member.value));
            skipSpace();
            if (position >= text.size())
                return false;
            const char c = text[position++];
            if (c == '}')
                return true;
            if (c != ',')
                return false;
        }
    }

    // Expects the position on the opening bracket. As with objects, only the check for an empty
    // array accepts a bracket in place of an item: in "[1,]" the second item is an empty number
    // and fails.
    bool parseArray (JsonValue& result)
    {
        ++position;
        result = JsonValue::makeArray();
        skipSpace();
        if (position < text.size() && text[position] == ']')
        {
            ++position;
            return true;
        }

        for (;;)
        {
            JsonValue item;
            if (!parseValue (item))
                return false;
            result.push (std::move (item));
            skipSpace();
            if (position >= text.size())
                return false;
            const char c = text[position++];
            if (c == ']')
                return true;
            if (c != ',')
                return false;
        }
    }

    /** Four hexadecimal digits at the given place, or -1. */
    int readHex4 (size_t at) const noexcept
    {
        // An escape cut off by the end of the text is refused before any of it is read.
        if (at + 4 > text.size())
            return -1;
        int value = 0;
        for (size_t i = at; i < at + 4; ++i)
        {
            const int digit = hexValue (text[i]);
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
        }
        return value;
    }

    // Expects the position on the opening quote and ends after the closing one. Bytes other than
    // the quote and the backslash are taken as they come, so a raw line break or invalid UTF-8
    // stays in the value until writeString escapes or replaces it.
    bool parseString (std::string& out)
    {
        ++position;
        for (;;)
        {
            if (position >= text.size())
                return false;
            const char c = text[position++];
            if (c == '"')
                return true;
            if (c != '\\')
            {
                out += c;
                continue;
            }

            if (position >= text.size())
                return false;
            const char escape = text[position++];
            switch (escape)
            {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u':
                {
                    const int unit = readHex4 (position);
                    if (unit < 0)
                        return false;
                    position += 4;

                    auto codePoint = static_cast<std::uint32_t> (unit);
                    if (unit >= 0xD800 && unit <= 0xDBFF)
                    {
                        // Only a following low surrogate completes the pair; anything else leaves
                        // the high one alone, and a lone surrogate is no character.
                        const int low = position + 1 < text.size() && text[position] == '\\' && text[position + 1] == 'u'
                                            ? readHex4 (position + 2)
                                            : -1;
                        if (low >= 0xDC00 && low <= 0xDFFF)
                        {
                            // Each half carries ten bits. D83D and DE00 give 0x10000 + (0x3D <<
                            // 10) + 0x200 = 0x1F600.
                            codePoint = 0x10000 + ((static_cast<std::uint32_t> (unit) - 0xD800) << 10) + (static_cast<std::uint32_t> (low) - 0xDC00);
                            // Past the second escape: the backslash, the u and four digits.
                            position += 6;
                        }
                        else
                        {
                            codePoint = replacementCharacter;
                        }
                    }
                    else if (unit >= 0xDC00 && unit <= 0xDFFF)
                    {
                        // A low half that no high half came before.
                        codePoint = replacementCharacter;
                    }
                    appendUtf8 (out, codePoint);
                    break;
                }
                default:
                    // An unknown escape fails the whole parse.
                    return false;
            }
        }
    }

    std::string_view text;
    size_t position;
    int depth = 0;
};

/** strtoll/strtoull-like reading of a decimal number that saturates instead of failing. */
std::uint64_t readMagnitude (std::string_view text, size_t& i, std::uint64_t limit) noexcept
{
    std::uint64_t magnitude = 0;
    for (; i < text.size() && isDigit (text[i]); ++i)
    {
        const auto digit = static_cast<std::uint64_t> (text[i] - '0');
        // The test comes before the multiplication, so nothing can wrap round. With a limit of
        // 100, reading 101 reaches 10, and 10 > (100 - 1) / 10 = 9 gives 100; further digits keep
        // it there. The index still passes every digit and stops at the first other character, so
        // 2.9 reads as 2 and 1e3 as 1.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    return magnitude;
}

// Accepts more kinds of space than JSON does. This matters only for text given to fromNumberText
// directly, since parsed numbers hold no space.
size_t skipLeadingSpace (std::string_view text) noexcept
{
    size_t i = 0;
    while (i < text.size() && (isSpace (text[i]) || text[i] == '\v' || text[i] == '\f'))
        ++i;
    return i;
}
} // namespace

// True when the whole text is one number in JSON's grammar: an optional minus, a whole part, then
// an optional fraction and exponent. "-0.5e3" passes; "01", "+1", ".5", "1." and empty text don't.
bool isJsonNumber (std::string_view text)
{
    size_t i = 0;
    // Moves the shared index over a run of digits. The start is passed by value, so the comparison
    // tells whether there was at least one.
    const auto digitsFrom = [&] (size_t from)
    {
        while (i < text.size() && isDigit (text[i]))
            ++i;
        return i > from;
    };

    if (i < text.size() && text[i] == '-')
        ++i;
    // A leading zero ends the whole part, so in "01" the 1 is left over and the final check
    // refuses it.
    if (i < text.size() && text[i] == '0')
        ++i;
    else if (!digitsFrom (i))
        return false;

    if (i < text.size() && text[i] == '.')
    {
        ++i;
        if (!digitsFrom (i))
            return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!digitsFrom (i))
            return false;
    }
    return i == text.size();
}

JsonValue JsonValue::fromString (std::string bytes)
{
    JsonValue v;
    v.valueKind = JsonKind::string;
    v.text = std::move (bytes);
    return v;
}

// Takes the text unchecked. If it isn't a JSON number, writeTo puts 0 in its place, while
// numberText still returns it unchanged.
JsonValue JsonValue::fromNumberText (std::string numberText)
{
    JsonValue v;
    v.valueKind = JsonKind::number;
    v.text = std::move (numberText);
    return v;
}

JsonValue JsonValue::fromBool (bool value)
{
    JsonValue v;
    v.valueKind = JsonKind::boolean;
    v.boolValue = value;
    return v;
}

JsonValue JsonValue::makeArray()
{
    JsonValue v;
    v.valueKind = JsonKind::array;
    return v;
}

JsonValue JsonValue::makeObject()
{
    JsonValue v;
    v.valueKind = JsonKind::object;
    return v;
}

// A linear search that returns the first match. A missing key, a value that isn't an object and a
// member holding null all look the same to the caller.
const JsonValue& JsonValue::get (std::string_view key) const
{
    if (valueKind == JsonKind::object)
        for (const auto& member : objectMembers)
            if (member.key == key)
                return member.value;
    return null;
}

const JsonValue& JsonValue::at (size_t index) const
{
    return valueKind == JsonKind::array && index < arrayItems.size() ? arrayItems[index] : null;
}

std::string JsonValue::asString() const
{
    return valueKind == JsonKind::string ? text : std::string();
}

// Nothing is converted: the number 1 and the string "true" are both false.
bool JsonValue::asBool() const noexcept
{
    return valueKind == JsonKind::boolean && boolValue;
}

std::string JsonValue::numberText() const
{
    return valueKind == JsonKind::number ? text : std::string();
}

// Reads the whole part and stops at the first character that isn't a digit, saturating at the ends
// of the range. The fallback is for values that aren't numbers or have empty text; number text
// without leading digits gives 0.
std::int64_t JsonValue::asInt (std::int64_t fallback) const
{
    if (valueKind != JsonKind::number || text.empty())
        return fallback;

    size_t i = skipLeadingSpace (text);
    bool negative = false;
    // Steps over either sign, but only a minus makes the result negative.
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';

    constexpr auto maxPositive = static_cast<std::uint64_t> (std::numeric_limits<std::int64_t>::max());
    // The limit is 2^63, one above the largest positive value, because the lowest negative value
    // has that magnitude.
    const auto magnitude = readMagnitude (text, i, maxPositive + 1);
    // 2^63 doesn't fit the signed type, so it can't be converted and negated; the lowest value is
    // returned directly, for it and for anything beyond.
    if (negative)
        return magnitude > maxPositive ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t> (magnitude);
    return magnitude > maxPositive ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t> (magnitude);
}

// Negative numbers and other kinds give 0, and numbers too large give the highest value. Fractions
// and exponents are cut off as in asInt.
std::uint64_t JsonValue::asUInt() const
{
    if (valueKind != JsonKind::number || text.empty() || text[0] == '-')
        return 0;

    size_t i = skipLeadingSpace (text);
    if (i < text.size() && text[i] == '+')
        ++i;
    return readMagnitude (text, i, std::numeric_limits<std::uint64_t>::max());
}

// Replaces the value of the first member with this key in its place, so the order of members is
// kept; a new key goes to the end.
void JsonValue::set (std::string key, JsonValue value)
{
    for (auto& member : objectMembers)
    {
        if (member.key == key)
        {
            member.value = std::move (value);
            return;
        }
    }
    append (std::move (key), std::move (value));
}

// Adds without looking for the key, which spares the parser a search per member but allows
// duplicates. The kind isn't changed: unless the value is an object, get and writeTo don't see the
// member.
void JsonValue::append (std::string key, JsonValue value)
{
    objectMembers.push_back ({ std::move (key), std::move (value) });
}

// Like append, this leaves the kind alone, so the value has to come from makeArray for its items
// to be seen.
void JsonValue::push (JsonValue item)
{
    arrayItems.push_back (std::move (item));
}

// Adds to the end of the output, so nested values all write into one string. The spaced layout
// gives {"a": 1, "b": 2}, the other {"a":1,"b":2}.
void JsonValue::writeTo (std::string& output, JsonLayout layout) const
{
    const std::string_view itemSeparator = layout == JsonLayout::spaced ? ", " : ",";
    const std::string_view keySeparator = layout == JsonLayout::spaced ? ": " : ":";
    switch (valueKind)
    {
        case JsonKind::boolean:
            output += boolValue ? "true" : "false";
            break;
        case JsonKind::number:
            // The number's text goes out unchanged if it is valid JSON; anything else would spoil
            // the document around it, so it becomes 0.
            output += isJsonNumber (text) ? std::string_view (text) : std::string_view ("0");
            break;
        case JsonKind::string:
            writeString (output, text, layout);
            break;
        case JsonKind::array:
            output += '[';
            for (size_t i = 0; i < arrayItems.size(); ++i)
            {
                if (i > 0)
                    output += itemSeparator;
                arrayItems[i].writeTo (output, layout);
            }
            output += ']';
            break;
        case JsonKind::object:
            output += '{';
            for (size_t i = 0; i < objectMembers.size(); ++i)
            {
                if (i > 0)
                    output += itemSeparator;
                writeString (output, objectMembers[i].key, layout);
                output += keySeparator;
                objectMembers[i].value.writeTo (output, layout);
            }
            output += '}';
            break;
        case JsonKind::null:
            output += "null";
            break;
    }
}

std::string JsonValue::toJson (JsonLayout layout) const
{
    std::string output;
    writeTo (output, layout);
    return output;
}

// Reads one value starting at the position and moves the position past it. On failure the position
// is unchanged and the result isn't engaged. Text after the value is no error, so a caller that
// wants exactly one value has to check what is left.
OptionalJson parseJson (std::string_view text, size_t& position)
{
    // A position right at the end passes here and then fails in parseValue, which finds no value.
    if (position > text.size())
        return {};

    JsonParser parser (text, position);
    OptionalJson result;
    if (!parser.parseValue (result.value))
        return {};

    result.engaged = true;
    // Space after the value isn't consumed: "1 2" read from 0 leaves the position at 1, and the
    // next call skips the space itself.
    position = parser.getPosition();
    return result;
}
} // namespace rev
