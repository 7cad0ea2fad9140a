/*
 * Joins part word, underscore and attribute into an id, finds the parameter child carrying it and
 * reads that child's value as a number.
 */
#include "core/scene/LegacyAttribute.h"

#include "core/text/TreeNumbers.h"
#include "core/words/PartTable.h"

namespace rev
{
float readLegacyAttribute (const juce::ValueTree& params, int part, const juce::String& attribute, float defaultValue)
{
    if (!params.isValid())
        return defaultValue;
    const auto id = juce::String (partWord (juce::jlimit (0, kPartCount - 1, part))) + "_" + attribute;
    return treeFloat (params.getChildWithProperty ("id", id), "value", defaultValue);
}
} // namespace rev
