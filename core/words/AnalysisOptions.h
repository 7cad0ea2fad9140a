#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace rev
{
/** What one processing request covers, with the one-line text form that the settings, the session
    tree and the ARA archive store ("mix vocals,drums high"). A plain value, copied freely. */
struct AnalysisOptions
{
    /** True: the recording is one track, and stem says which part it is. */
    bool single = false;
    std::int32_t stem = 0;
    /** Bit i set: part i is wanted (63 = all six). */
    std::uint32_t stems = 63;
    std::int32_t strength = 2;

    /** How many parts the request covers: 1 or 0 for a single track, the set bits 0..5 of a mix. */
    int partCount() const;

    juce::String toText() const;

    /** The longest text fromText reads, in UTF-8 bytes: every real text is under a hundred. */
    static constexpr size_t maxTextBytes = 4096;

    /** Never fails: unknown words fall back to the defaults, and so does a text longer than
        maxTextBytes, unread. */
    static AnalysisOptions fromText (const juce::String& text);

    bool operator== (const AnalysisOptions&) const = default;
};
} // namespace rev
