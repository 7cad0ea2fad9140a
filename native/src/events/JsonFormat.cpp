/*
 * Turns text and numbers into JSON and joins them into one-line objects. The JsonLine members each
 * append one key and value to a body that starts with an open brace, and return the object so that
 * calls chain. Members keep the order of the calls, and a repeated key is not detected.
 */
#include "native/src/events/JsonFormat.h"

#include <cmath>
#include <cstdio>

namespace rvb
{
std::string jsonEscape (std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve (text.size() + 8);
    for (const char c : text)
    {
        // Plain char may be signed; UTF-8 bytes from 0x80 up would then be negative and pass the
        // control-byte test below.
        const auto byte = static_cast<unsigned char> (c);
        switch (c)
        {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (byte < 0x20)
                {
                    out += "\\u00";
                    out += hex[byte >> 4];
                    out += hex[byte & 15];
                }
                else
                {
                    out += c;
                }
        }
    }
    return out;
}

std::string formatFixed (double value, int decimals)
{
    // JSON has no NaN or infinity; a reader would reject the whole line or file.
    if (!std::isfinite (value))
        value = 0.0;
    char buffer[64];
    // snprintf returns the length the full text needs, without the terminating zero, even when it
    // was cut short. A length of 64 therefore no longer fits.
    const int length = std::snprintf (buffer, sizeof (buffer), "%.*f", decimals, value);
    if (length >= 0 && length < static_cast<int> (sizeof (buffer)))
        return std::string (buffer, static_cast<size_t> (length));

    // Values beyond 1e40 or so need more room than the stack buffer.
    std::string big (static_cast<size_t> (length) + 1, '\0');
    std::snprintf (big.data(), big.size(), "%.*f", decimals, value);
    // Drops the extra character that held the terminating zero.
    big.resize (static_cast<size_t> (length));
    return big;
}

std::string formatGeneral (double value)
{
    if (!std::isfinite (value))
        value = 0.0;
    char buffer[32];
    // The buffer always suffices: with 6 significant digits the longest texts look like
    // -1.23457e+308, 13 characters.
    const int length = std::snprintf (buffer, sizeof (buffer), "%g", value);
    return std::string (buffer, static_cast<size_t> (length));
}

void JsonLine::key (std::string_view name)
{
    // A body of one character is just the opening brace, so the first member gets no separator.
    if (body.size() > 1)
        body += ", ";
    body += '"';
    body += name;
    body += "\": ";
}

JsonLine& JsonLine::text (std::string_view name, std::string_view value)
{
    key (name);
    body += '"';
    body += jsonEscape (value);
    body += '"';
    return *this;
}

JsonLine& JsonLine::word (std::string_view name, std::string_view value)
{
    // The value must need no escaping; text() is the member for anything else.
    key (name);
    body += '"';
    body += value;
    body += '"';
    return *this;
}

JsonLine& JsonLine::raw (std::string_view name, std::string_view jsonValue)
{
    // The value is not checked, so malformed JSON here would spoil the whole line.
    key (name);
    body += jsonValue;
    return *this;
}

JsonLine& JsonLine::boolean (std::string_view name, bool value)
{
    return raw (name, value ? "true" : "false");
}

JsonLine& JsonLine::integer (std::string_view name, long long value)
{
    return raw (name, std::to_string (value));
}

JsonLine& JsonLine::fixed (std::string_view name, double value, int decimals)
{
    return raw (name, formatFixed (value, decimals));
}

JsonLine& JsonLine::general (std::string_view name, double value)
{
    return raw (name, formatGeneral (value));
}
} // namespace rvb
