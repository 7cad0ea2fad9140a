#pragma once

#include <juce_core/juce_core.h>

namespace rev
{
/** Gives a user-facing failure text its numeric code: text + " (error " + code + ")". */
inline juce::String withErrorCode (const juce::String& text, int code)
{
    return text + " (error " + juce::String (code) + ")";
}
} // namespace rev
