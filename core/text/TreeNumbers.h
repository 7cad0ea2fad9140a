#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>
#include <string_view>

namespace rev
{
/** The one way to read a number out of a value tree or an XML attribute that may have come from
    outside (a host's saved state, a scene, a preset file). A number held as text is checked
    against the JSON number grammar and converted here, never by JUCE's own text conversion,
    which overflows a signed integer on a long exponent: "1e9999999999", "inf", "nan", "0x10",
    " 1", "1 ", "" and "abc" are no numbers, and neither is one beyond the range of a double.
    Every reader gives its default for a property that is missing or no number. Pure functions,
    any thread but the audio thread (trees allocate). */

/** The finite double the text spells by the JSON grammar, if any. */
std::optional<double> numberFromText (std::string_view text) noexcept;

/** The finite number a var holds: its own value for a number or a bool, the text's for a string;
    nothing for any other kind. */
std::optional<double> numberFromVar (const juce::var& value);

/** The property as a finite double, if it is one. */
std::optional<double> treeNumber (const juce::ValueTree& tree, const juce::Identifier& name);

/** The property as a float, or the default when it is missing, no number or a number that
    rounds to no finite float. */
float treeFloat (const juce::ValueTree& tree, const juce::Identifier& name, float defaultValue);

/** The property limited to lowest..highest and cut to a whole number, or the default when it is
    missing or no number. */
int treeInt (const juce::ValueTree& tree, const juce::Identifier& name, int defaultValue, int lowest, int highest);

/** The property as a bool as JUCE reads one ("1", "true", "yes"), or the default when missing. */
bool treeBool (const juce::ValueTree& tree, const juce::Identifier& name, bool defaultValue);

/** Replaces the property, on the tree and every tree below it, with the number it holds, or
    removes it when it holds none, so that JUCE's code reading the tree afterwards (a parameter
    state, for instance) never converts text itself and takes its default for a bad value. */
void keepOnlyNumbers (juce::ValueTree& tree, const juce::Identifier& name);
} // namespace rev
