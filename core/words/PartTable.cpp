/*
 * Turns part and mode indices into their fixed words, and part and strength words back into
 * indices, without ever failing: a bad part index gives an empty string, and an unknown part or
 * strength text gives -1.
 */
#include "core/words/PartTable.h"

namespace rev
{
const char* partWord (int part) noexcept
{
    return part >= 0 && part < kPartCount ? kPartWords[static_cast<size_t> (part)] : "";
}

const char* partDisplayName (int part) noexcept
{
    return part >= 0 && part < kPartCount ? kPartDisplayNames[static_cast<size_t> (part)] : "";
}

int partIndexFromName (const juce::String& text)
{
    for (int i = 0; i < kPartCount; ++i)
        if (text.equalsIgnoreCase (kPartWords[static_cast<size_t> (i)]))
            return i;

    return -1;
}

int qualityFromName (const juce::String& text)
{
    // Older sessions wrote "full" and "x-high"; they stay readable.
    if (text.equalsIgnoreCase ("full"))
        return 2;
    if (text.equalsIgnoreCase ("x-high"))
        return 3;

    for (int i = 0; i < kStrengthCount; ++i)
        if (text.equalsIgnoreCase (kStrengthWords[static_cast<size_t> (i)]))
            return i;

    return -1;
}

juce::String modeName (int mode)
{
    return kModeWords[mode <= 0 ? 0 : 1];
}

bool isBestModeName (const juce::String& text)
{
    // Unknown and empty texts count as Studio too, so both words that modeName() returns read back
    // as the mode they came from.
    return !(text.equalsIgnoreCase ("realtime") || text.equalsIgnoreCase ("good"));
}
} // namespace rev
