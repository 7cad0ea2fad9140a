/*
 * Pins down the words for parts, strengths and modes, and the three-word text that AnalysisOptions
 * writes and reads. The tables of cases feed toText and fromText separately, then round trips join
 * the two. Parts are bits in table order, from vocals at bit 0 to other at bit 5, so 63 means all
 * six. The last test sets the size limit above which a text reads as the defaults: mix, stem 0,
 * all parts, strength 2.
 */
#include "core/words/AnalysisOptions.h"
#include "core/words/PartTable.h"

#include <gtest/gtest.h>

namespace rev
{
namespace
{
TEST (PartWords, LookupsIgnoreCaseAndRejectAnythingElse)
{
    EXPECT_EQ (partIndexFromName ("vocals"), 0);
    EXPECT_EQ (partIndexFromName ("OTHER"), 5);
    EXPECT_EQ (partIndexFromName ("Piano"), 4);
    // Names must match as a whole: the empty text, a shortened word and a leading space all give
    // -1, since nothing is trimmed or completed.
    EXPECT_EQ (partIndexFromName (""), -1);
    EXPECT_EQ (partIndexFromName ("vocal"), -1);
    EXPECT_EQ (partIndexFromName (" drums"), -1);
    // One past the last part gives an empty string and not a null pointer, which EXPECT_STREQ
    // would tell apart.
    EXPECT_STREQ (partWord (6), "");
    EXPECT_STREQ (partDisplayName (2), "Bass");
}

TEST (StrengthWords, OldSpellingsAreReadAndUnknownWordsGiveMinusOne)
{
    // "full" reads as 2, the same as "high", and "X-High" as 3; the hyphen matters, since "x high"
    // is unknown. Digits are not accepted as strengths.
    const std::vector<std::pair<const char*, int>> cases{ { "low", 0 }, { "Medium", 1 }, { "HIGH", 2 }, { "xhigh", 3 }, { "full", 2 }, { "X-High", 3 }, { "x high", -1 }, { "", -1 }, { "2", -1 } };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (qualityFromName (text), expected) << text;
}

TEST (ModeWords, OnlyRealtimeAndGoodMeanLive)
{
    // Numbers outside 0 and 1 are not errors: zero and below give "realtime", 1 and above give
    // "best".
    EXPECT_EQ (modeName (-4), "realtime");
    EXPECT_EQ (modeName (0), "realtime");
    EXPECT_EQ (modeName (1), "best");
    EXPECT_EQ (modeName (7), "best");

    EXPECT_FALSE (isBestModeName ("realtime"));
    EXPECT_FALSE (isBestModeName ("RealTime"));
    EXPECT_FALSE (isBestModeName ("GOOD"));
    // Any word other than the two live ones counts as best, even the empty text and "live".
    EXPECT_TRUE (isBestModeName (""));
    EXPECT_TRUE (isBestModeName ("best"));
    EXPECT_TRUE (isBestModeName ("live"));
}

AnalysisOptions make (bool single, int stem, unsigned stems, int strength)
{
    AnalysisOptions o;
    o.single = single;
    o.stem = stem;
    o.stems = stems;
    o.strength = strength;
    return o;
}

TEST (AnalysisOptionsText, IsThreeWordsWithPartsInTableOrder)
{
    // A single text takes its part from stem and ignores the mask, so stem 2 with mask 63 gives
    // only "bass". A stem of -1 or 6 leaves the middle word empty, which shows as two spaces. Mask
    // bits above bit 5 are dropped: 0xffffffc1 keeps only vocals. Strengths are clamped, -5 to
    // "low" and 9 to "xhigh".
    const std::vector<std::pair<AnalysisOptions, const char*>> cases{
        { make (false, 0, 0b11, 2), "mix vocals,drums high" },
        { make (true, 2, 63, 1), "single bass medium" },
        { make (false, 0, 63, 3), "mix vocals,drums,bass,guitar,piano,other xhigh" },
        { make (false, 0, 0b110000, 0), "mix piano,other low" },
        { make (false, 0, 0, 2), "mix  high" },
        { make (true, -1, 63, 2), "single  high" },
        { make (true, 6, 63, 2), "single  high" },
        { make (false, 0, 0xffffffc1u, 2), "mix vocals high" },
        { make (false, 0, 1, -5), "mix vocals low" },
        { make (false, 0, 1, 9), "mix vocals xhigh" },
    };
    for (const auto& [options, text] : cases)
        EXPECT_EQ (options.toText(), text);
}

TEST (AnalysisOptionsText, ParsesTolerantlyAndFallsBackToDefaults)
{
    // The stem becomes the last part named, not the highest: "piano,bass" gives 2 with mask
    // 0b10100. "Single" with a capital reads as mix although part names ignore case. Unknown parts
    // are skipped, and a list with no known part means all six. A leading space shifts the words,
    // so "mix" is looked up as a part and "vocals" as a strength, and both fall back to defaults.
    const std::vector<std::pair<const char*, AnalysisOptions>> cases{
        { "mix vocals,drums high", make (false, 1, 0b11, 2) },
        { "Mix VOCALS,Drums X-HIGH", make (false, 1, 0b11, 3) },
        { "Single bass low", make (false, 2, 0b100, 0) },
        { "single piano,bass full", make (true, 2, 0b10100, 2) },
        { "mix  high", make (false, 0, 63, 2) },
        { "mix vocals", make (false, 0, 63, 2) },
        { "", make (false, 0, 63, 2) },
        { "mix vocals,,harp,drums loud extra words", make (false, 1, 0b11, 2) },
        { "mix harp medium", make (false, 0, 63, 1) },
        { "single  high", make (true, 0, 63, 2) },
        { " mix vocals high", make (false, 0, 63, 2) },
        { "mix \xc3\xbc,drums,\xe2\x82\xac \xc3\xa9 high", make (false, 1, 0b10, 2) },
    };
    for (const auto& [text, expected] : cases)
    {
        const auto parsed = AnalysisOptions::fromText (juce::String::fromUTF8 (text));
        EXPECT_EQ (parsed.single, expected.single) << text;
        EXPECT_EQ (parsed.stem, expected.stem) << text;
        EXPECT_EQ (parsed.stems, expected.stems) << text;
        EXPECT_EQ (parsed.strength, expected.strength) << text;
    }
}

TEST (AnalysisOptionsText, EmptyPartListsReadBackAsAllParts)
{
    // An empty mask is written as "mix  medium" and comes back as 63, so this round trip
    // deliberately does not return its input.
    const auto mix = AnalysisOptions::fromText (make (false, 0, 0, 1).toText());
    EXPECT_EQ (mix, make (false, 0, 63, 1));

    const auto single = AnalysisOptions::fromText (make (true, -1, 63, 3).toText());
    EXPECT_EQ (single, make (true, 0, 63, 3));

    // Equality holds here because the mask has just the bit of stem 4, which is what reading
    // "single piano low" sets.
    const auto roundTrip = make (true, 4, 0b10000, 0);
    EXPECT_EQ (AnalysisOptions::fromText (roundTrip.toText()), roundTrip);
}
TEST (AnalysisOptionsText, ATextLongerThanAnyRealOneIsRefusedUnreadAndReadsAsTheDefaults)
{
    // The head and as many fillers as fit in the given number of bytes.
    const auto padded = [] (const juce::String& head, size_t bytes, const juce::String& filler)
    {
        // The division rounds down, so the result never exceeds the requested bytes but may fall
        // short by part of a filler.
        const auto room = bytes - head.getNumBytesAsUTF8();
        return head + juce::String::repeatedString (filler, static_cast<int> (room / filler.getNumBytesAsUTF8()));
    };
    const auto manyParts = "mix " + juce::String::repeatedString ("vocals,", 40000) + "drums high";
    const auto umlaut = juce::String::fromUTF8 ("\xc3\xbc");
    // The first three texts stay within maxTextBytes and are parsed. The umlaut takes two bytes,
    // which shows that the limit counts bytes and not characters. One byte more turns "drums low"
    // into the defaults. manyParts has 280014 bytes and would otherwise read as vocals and drums.
    const std::vector<std::pair<juce::String, AnalysisOptions>> cases{
        { padded ("mix drums low ", AnalysisOptions::maxTextBytes, " "), make (false, 1, 0b10, 0) },
        { padded ("mix drums low ", AnalysisOptions::maxTextBytes, umlaut), make (false, 1, 0b10, 0) },
        { padded ("mix drums,", AnalysisOptions::maxTextBytes - 4, "bass,") + " low", make (false, 2, 0b110, 0) },
        { padded ("mix drums low ", AnalysisOptions::maxTextBytes, " ") + "x", make (false, 0, 63, 2) },
        { padded ("mix drums low  ", AnalysisOptions::maxTextBytes + 1, umlaut), make (false, 0, 63, 2) },
        { manyParts, make (false, 0, 63, 2) },
        { padded ("single bass medium ", 10 * 1024 * 1024, "         x"), make (false, 0, 63, 2) },
    };
    for (const auto& [text, expected] : cases)
    {
        // The size identifies a failing case without printing a text of up to 10 MiB.
        SCOPED_TRACE (static_cast<int> (text.getNumBytesAsUTF8()));
        EXPECT_EQ (AnalysisOptions::fromText (text), expected);
    }
    const auto longest = make (true, 5, 0b100000, 3);
    EXPECT_EQ (AnalysisOptions::fromText (longest.toText()), longest);
    // All six parts are named, so the last one sets the stem; any stem but 5 would not survive
    // this round trip.
    const auto widest = make (false, 5, 63, 1);
    EXPECT_EQ (AnalysisOptions::fromText (widest.toText()), widest);
}
} // namespace
} // namespace rev
