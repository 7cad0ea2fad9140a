/*
 * Turns one room's measures into what the browser works with: a rough distance between rooms,
 * words for searching, and labels for display. The functions keep no state and depend only on
 * their arguments. describeRoom reads both the measures and the name, so an entry needs these
 * filled in before its search words are made.
 */
#include "rooms/library/RoomEntry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rev
{
juce::String importedIrId (const juce::File& file)
{
    return "file:" + file.getFullPathName();
}

double RoomEntry::roughDistance (const RoomEntry& other) const
{
    // Decay times and brightness below these floors count as the floor.
    constexpr float shortestRt60 = 0.05f;
    constexpr float darkestHz = 500.0f;
    constexpr float otherFamily = 0.35f;

    // Ratios in octaves make a doubling count the same anywhere: 2 s against 1 s gives 1, as does
    // 4 s against 2 s, and adds 4 to the result. The floors also keep a zero measure out of the
    // logarithm.
    const float decay = std::log2 (std::max (rt60, shortestRt60) / std::max (other.rt60, shortestRt60));
    const float tone = std::log2 (std::max (brightness, darkestHz) / std::max (other.brightness, darkestHz));
    float shape = 0.0f;
    if (isEnvelopeValid && other.isEnvelopeValid)
        for (size_t k = 0; k < envelope.size(); ++k)
            shape += std::abs (envelope[k] - other.envelope[k]);
    const float familyTerm = family == other.family ? 0.0f : otherFamily;
    // An average envelope gap of 10 dB over the 64 slices sums to 640 and so adds 1.
    return 6.0f * tone * tone + 4.0f * decay * decay + shape / 640.0f + familyTerm;
}

juce::String describeRoom (const RoomEntry& entry)
{
    juce::StringArray phrases;
    if (entry.rt60 > 0.0f)
    {
        if (entry.rt60 < 0.6f)
            phrases.add ("short tight small");
        else if (entry.rt60 < 1.6f)
            phrases.add ("medium");
        else if (entry.rt60 < 3.5f)
            phrases.add ("long big large");
        else
            phrases.add ("long huge epic");
    }
    if (entry.brightness > 7200.0f)
        phrases.add ("bright airy");
    if (entry.brightness > 0.0f && entry.brightness < 5000.0f)
        phrases.add ("dark warm");
    if (entry.spread > 0.85f)
        phrases.add ("wide");
    if (entry.spread > 0.0f && entry.spread < 0.4f)
        phrases.add ("narrow mono");
    // A plain substring test, so a room named "Sunrise" matches too.
    const bool isNamedAsSwell = entry.name.containsIgnoreCase ("reverse") || entry.name.containsIgnoreCase ("swell")
                                || entry.name.containsIgnoreCase ("rise");
    if (entry.swells || isNamedAsSwell)
        phrases.add ("reverse swell");
    return phrases.joinIntoString (" ");
}

juce::String roomTypeName (const juce::String& family)
{
    if (family == "Special FX")
        return "Special effect";
    if (family == "Ambience" || family == "Gated" || family == "Modulated" || family == "Other")
        return family;
    if (family.endsWithChar ('s'))
        return family.dropLastCharacters (1);
    return family;
}

juce::String formatDecayTime (float seconds)
{
    // Written as a negation so that NaN also gives the empty text.
    if (!(seconds > 0.0f))
        return {};
    if (seconds < 1.0f)
        return juce::String (juce::roundToInt (seconds * 1000.0f)) + " ms";
    if (seconds < 10.0f)
        return juce::String (seconds, 1) + " s";
    // The general number form: at most six significant digits, no trailing zeros.
    char text[32];
    std::snprintf (text, sizeof (text), "%g", static_cast<double> (seconds));
    return juce::String (text) + " s";
}
} // namespace rev
