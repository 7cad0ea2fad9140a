/*
 * Reads numbers out of tree properties, checking text against the JSON grammar before converting
 * it. A property goes through treeNumber to numberFromVar, and text from there to numberFromText.
 * An empty optional means "no finite number": treeFloat and treeInt answer it with the caller's
 * default, keepOnlyNumbers by removing the property.
 */
#include "core/text/TreeNumbers.h"

#include "core/text/JsonValue.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace rev
{
std::optional<double> numberFromText (std::string_view text) noexcept
{
    // The grammar check must come first: from_chars alone also accepts "inf" and "nan", and reads
    // "1abc" as 1.
    if (!isJsonNumber (text))
        return std::nullopt;
    double number = 0.0;
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), number);
    // "1e999" fits the grammar but is out of range for a double, so it ends here.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite (number))
        return std::nullopt;
    return number;
}

std::optional<double> numberFromVar (const juce::var& value)
{
    if (value.isString())
    {
        const auto* utf8 = value.toString().toRawUTF8();
        return numberFromText (utf8);
    }
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
    {
        const auto number = static_cast<double> (value);
        return std::isfinite (number) ? std::optional<double> (number) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<double> treeNumber (const juce::ValueTree& tree, const juce::Identifier& name)
{
    const auto* value = tree.getPropertyPointer (name);
    return value != nullptr ? numberFromVar (*value) : std::nullopt;
}

float treeFloat (const juce::ValueTree& tree, const juce::Identifier& name, float defaultValue)
{
    // Doubles up to half a float step above the largest float round to it: the text a double
    // property gets for the largest float is such a double, and must read back as that float.
    constexpr auto largest = static_cast<double> (std::numeric_limits<float>::max());
    // Half a step is 2^(128-24-1) = 2^103. A double exactly there is a tie that rounds to
    // infinity, hence the >= below; smaller excesses are clamped to the largest float before the
    // cast.
    const auto roundsToLargest = largest + std::ldexp (1.0, std::numeric_limits<float>::max_exponent - std::numeric_limits<float>::digits - 1);
    const auto number = treeNumber (tree, name);
    if (!number.has_value() || std::abs (*number) >= roundsToLargest)
        return defaultValue;
    return static_cast<float> (juce::jlimit (-largest, largest, *number));
}

int treeInt (const juce::ValueTree& tree, const juce::Identifier& name, int defaultValue, int lowest, int highest)
{
    const auto number = treeNumber (tree, name).value_or (static_cast<double> (defaultValue));
    // Limiting in double before the cast keeps 1e300 from overflowing the int. The default is
    // limited too.
    return static_cast<int> (juce::jlimit (static_cast<double> (lowest), static_cast<double> (highest), number));
}

bool treeBool (const juce::ValueTree& tree, const juce::Identifier& name, bool defaultValue)
{
    // JUCE reads a bool out of text without overflow: its integer reading wraps unsigned.
    return tree.hasProperty (name) ? static_cast<bool> (tree[name]) : defaultValue;
}

void keepOnlyNumbers (juce::ValueTree& tree, const juce::Identifier& name)
{
    if (tree.hasProperty (name))
    {
        if (const auto number = treeNumber (tree, name))
            tree.setProperty (name, *number, nullptr);
        else
            tree.removeProperty (name, nullptr);
    }
    // A ValueTree is a handle to shared data, so changing the copied child changes the real one.
    for (auto child : tree)
        keepOnlyNumbers (child, name);
}
} // namespace rev
