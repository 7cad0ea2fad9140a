#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace rev
{
/** One room EQ attribute of an older processor state, whose room EQs were extra parameters: the
    "value" of the PARAMS child whose "id" is the part's word (part clamped to 0..5), "_" and the
    attribute, as a number; the default when there is no such child, PARAMS is invalid, or the
    value is missing or no finite number. Any thread but the audio thread. */
float readLegacyAttribute (const juce::ValueTree& params, int part, const juce::String& attribute, float defaultValue);
} // namespace rev
