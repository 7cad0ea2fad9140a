#pragma once

#include <string>
#include <string_view>

namespace rvb
{
/** Escapes a text for a JSON string byte by byte: \t, \n, \", \\ and \u00xx for the other control
    bytes; every other byte, UTF-8 included, is copied unchanged. */
std::string jsonEscape (std::string_view text);

/** A number with exactly `decimals` digits after the point ("%.*f"). Values that are not finite
    are written as 0: JSON has no form for them. */
std::string formatFixed (double value, int decimals);

/** A number with 6 significant digits, trailing zeros removed ("%g"); 0 for values that are not
    finite. */
std::string formatGeneral (double value);

/** One JSON object on one line, members joined by ", " and written as "key": value. Keys are
    the engine's fixed words and are written as they are. */
class JsonLine
{
public:
    JsonLine& text (std::string_view key, std::string_view value);    // escaped
    JsonLine& word (std::string_view key, std::string_view value);    // a fixed word, unescaped
    JsonLine& raw (std::string_view key, std::string_view jsonValue); // an already formatted value
    JsonLine& boolean (std::string_view key, bool value);
    JsonLine& integer (std::string_view key, long long value);
    JsonLine& fixed (std::string_view key, double value, int decimals);
    JsonLine& general (std::string_view key, double value);

    std::string str() const { return body + "}"; }

private:
    void key (std::string_view name);

    std::string body{ "{" };
};
} // namespace rvb
