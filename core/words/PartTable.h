#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace rev
{
/** The six parts, four strengths and two processing modes, by index and by their fixed words.
    Every file name, parameter id, tree key and engine argument that names a part uses these
    words; they are a stored format. Pure functions, callable from any thread. */
constexpr int kPartCount = 6;
constexpr std::array<const char*, kPartCount> kPartWords{ "vocals", "drums", "bass", "guitar", "piano", "other" };
constexpr std::array<const char*, kPartCount> kPartDisplayNames{ "Vocals", "Drums", "Bass", "Guitar", "Piano", "Other" };

constexpr int kStrengthCount = 4;
constexpr std::array<const char*, kStrengthCount> kStrengthWords{ "low", "medium", "high", "xhigh" };

/** Mode 0 is Live (real-time de-reverb), mode 1 Studio (the engine program). */
constexpr std::array<const char*, 2> kModeWords{ "realtime", "best" };

/** The part word of an index, or "" outside 0..5. */
const char* partWord (int part) noexcept;

/** The display name of a part ("Vocals"), or "" outside 0..5. */
const char* partDisplayName (int part) noexcept;

/** Index of the part word equal to the text ignoring case, else -1. */
int partIndexFromName (const juce::String& text);

/** Strength index of the text ignoring case ("full" is 2, "x-high" is 3), else -1. */
int qualityFromName (const juce::String& text);

/** "realtime" for 0 and below, "best" otherwise. */
juce::String modeName (int mode);

/** False only for "realtime" and "good" (any case): every other word means Studio. */
bool isBestModeName (const juce::String& text);
} // namespace rev
