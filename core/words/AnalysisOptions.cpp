/*
 * Converts a processing request to and from its one-line text and counts its parts. The text is a
 * mode, a comma list of parts and a strength, parted by single spaces, and fromText relies on
 * those positions. The single flag decides whether stem or the stems bits are counted and written.
 */
#include "core/words/AnalysisOptions.h"

#include "core/words/PartTable.h"

namespace rev
{
namespace
{
// Splits at every separator: runs of them give empty words, nothing is trimmed. One pass over the
// characters, since finding a position in UTF-8 text walks it from the start.
juce::StringArray splitAt (const juce::String& text, juce::juce_wchar separator)
{
    juce::StringArray words;
    auto start = text.getCharPointer();
    for (auto at = start;; ++at)
    {
        const auto c = *at;
        if (c == 0 || c == separator)
        {
            // The last word is added at the terminator, so "a,,b" gives "a", "" and "b", and an
            // empty text gives one empty word.
            words.add (juce::String (start, at));
            if (c == 0)
                return words;
            start = at + 1;
        }
    }
}
} // namespace

int AnalysisOptions::partCount() const
{
    if (single)
        return stem >= 0 && stem < kPartCount ? 1 : 0;
    int count = 0;
    // Bits from kPartCount upwards are ignored; stems = 5 (bits 0 and 2) counts as 2.
    for (int i = 0; i < kPartCount; ++i)
        if ((stems >> i) & 1u)
            ++count;
    return count;
}

juce::String AnalysisOptions::toText() const
{
    juce::StringArray parts;

    if (single)
    {
        if (stem >= 0 && stem < kPartCount)
            parts.add (kPartWords[static_cast<size_t> (stem)]);
    }
    else
    {
        for (int i = 0; i < kPartCount; ++i)
            if ((stems >> i) & 1u)
                parts.add (kPartWords[static_cast<size_t> (i)]);
    }

    // Clamped because it indexes the word table: a negative strength writes the first word, one
    // too large the last.
    const int strengthIndex = juce::jlimit (0, kStrengthCount - 1, static_cast<int> (strength));
    return juce::String (single ? "single" : "mix") + " " + parts.joinIntoString (",") + " "
           + kStrengthWords[static_cast<size_t> (strengthIndex)];
}

AnalysisOptions AnalysisOptions::fromText (const juce::String& text)
{
    AnalysisOptions result;
    if (text.getNumBytesAsUTF8() > maxTextBytes)
        return result;
    const auto words = splitAt (text, ' ');

    if (words.size() < 3)
        return result;

    result.single = words[0] == "single";
    result.stems = 0;

    for (const auto& piece : splitAt (words[1], ','))
    {
        const int index = partIndexFromName (piece);
        if (index >= 0)
        {
            // Both fields are filled whatever the mode; with several known parts, stem ends as the
            // last one listed.
            result.stems |= 1u << index;
            result.stem = index;
        }
    }

    // With no known part named, all six are wanted and stem keeps its default of 0.
    if (result.stems == 0)
        result.stems = 63;

    const int quality = qualityFromName (words[2]);
    result.strength = quality >= 0 ? quality : 2;
    return result;
}
} // namespace rev
