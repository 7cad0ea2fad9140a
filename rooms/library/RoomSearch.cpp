/*
 * Turns a typed query into the positions of the matching rooms in display order. searchRooms
 * parses the query into words and a favourites flag, then filters the catalogue into Match records
 * that carry a position and a name score. Distances to the reference are filled in before the
 * sort, because the comparator only reads them. Matches leave the filter in catalogue order and
 * the sort is stable, so rooms that tie keep that order. Nothing is kept between calls.
 */
#include "rooms/library/RoomSearch.h"

#include "rooms/library/IrFingerprint.h"

#include <algorithm>
#include <array>
#include <optional>

namespace rev
{
namespace
{
// Compared with whole tokens that are already in lower case, so a word added here must be lower
// case too; "favs" stays an ordinary search word.
constexpr std::array<const char*, 4> favoriteWords{ "favorite", "favorites", "fav", "starred" };

/** The query's words: lower case, split at spaces except between double quotes, blank ones
    dropped. */
juce::StringArray queryTokens (const juce::String& query)
{
    juce::StringArray tokens;
    juce::String current;
    bool isInsideQuotes = false;
    // The query Big "Stone Hall" fav gives big, stone hall and fav. A quote mark only toggles the
    // state and ends no token, so ab"c d" becomes the single token abc d, and an unclosed quote
    // runs to the end of the query.
    for (const auto c : query.toLowerCase())
    {
        if (c == '"')
            isInsideQuotes = !isInsideQuotes;
        else if (c == ' ' && !isInsideQuotes)
        {
            tokens.add (current);
            current.clear();
        }
        else
            current += juce::String::charToString (c);
    }
    tokens.add (current);

    // Runs of spaces and an empty query leave blank tokens behind. The trim only tests for
    // blankness: spaces typed inside quotes stay in the kept token and must match too.
    juce::StringArray kept;
    for (const auto& token : tokens)
        if (token.trim().isNotEmpty())
            kept.add (token);
    return kept;
}

/** Removes every favourite word from the tokens; true when there was one. */
bool takeFavoriteWords (juce::StringArray& tokens)
{
    bool isFavoritesOnly = false;
    for (const auto* word : favoriteWords)
    {
        if (!tokens.contains (word))
            continue;
        tokens.removeString (word);
        isFavoritesOnly = true;
    }
    return isFavoritesOnly;
}

/** How well the name matches the tokens: lower is better. A name that begins with a token earns
    most, one with a later word beginning with it less, one that only contains it least. */
int nameScore (const RoomEntry& entry, const juce::StringArray& tokens)
{
    const auto lower = entry.name.toLowerCase();
    int score = 0;
    // For the name Stone Hall, the words stone and hall score -3 and -2, so -5 in all. A word
    // found only in the search text adds 0: the room still matches but gains no rank.
    for (const auto& token : tokens)
    {
        if (lower.startsWith (token))
            score -= 3;
        else if (lower.contains (" " + token))
            score -= 2;
        else if (lower.contains (token))
            score -= 1;
    }
    return score;
}

struct Match
{
    const RoomEntry* entry = nullptr;
    int position = 0;
    int score = 0;
    double distance = 0.0; // to the reference; -1 for the reference itself
};

std::vector<Match> findMatches (const RoomCatalogue& catalogue,
                                const juce::StringArray& favorites,
                                const RoomQueryWords& query,
                                const juce::String& family)
{
    std::vector<Match> matches;
    const auto& entries = catalogue.entries();
    for (int position = 0; position < catalogue.size(); ++position)
    {
        const auto& entry = entries[static_cast<size_t> (position)];
        if (family.isNotEmpty() && entry.family != family)
            continue;
        if (query.isFavoritesOnly && !favorites.contains (entry.id))
            continue;
        if (!hasEveryWord (entry, query.words))
            continue;
        matches.push_back ({ &entry, position, nameScore (entry, query.words) });
    }
    return matches;
}

/** Whether a goes before b under the sort alone. */
bool isBeforeBySort (const Match& a, const Match& b, RoomSort sort, bool hasDistances)
{
    switch (sort)
    {
        case RoomSort::byName:
            return a.entry->name.compareNatural (b.entry->name, false) < 0;
        case RoomSort::shortestFirst:
            return a.entry->rt60 < b.entry->rt60;
        case RoomSort::longestFirst:
            return a.entry->rt60 > b.entry->rt60;
        case RoomSort::brightestFirst:
            return a.entry->brightness > b.entry->brightness;
        case RoomSort::darkestFirst:
            return a.entry->brightness < b.entry->brightness;
        case RoomSort::mostSimilar:
            // Without a reference no distance was filled in, so position decides.
            return hasDistances ? a.distance < b.distance : a.position < b.position;
        case RoomSort::catalogueOrder:
        default:
            return a.position < b.position;
    }
}
} // namespace

RoomQueryWords roomQueryWords (const juce::String& query)
{
    RoomQueryWords parsed{ queryTokens (query) };
    parsed.isFavoritesOnly = takeFavoriteWords (parsed.words);
    return parsed;
}

bool hasEveryWord (const RoomEntry& entry, const juce::StringArray& words)
{
    // True for an empty list, so a blank query, or one of favourite words alone, drops no room by
    // its text.
    return std::all_of (words.begin(), words.end(), [&] (const juce::String& word)
                        { return entry.searchText.contains (word); });
}

double roomDistance (const RoomEntry& a, const RoomEntry& b)
{
    IrFingerprint fingerprintA, fingerprintB;
    // Both conversions must succeed; one room without a usable fingerprint sends the pair to the
    // rough distance.
    if (fingerprintA.fromVector (a.features) && fingerprintB.fromVector (b.features))
        return fingerprintA.distance (fingerprintB);
    return a.roughDistance (b);
}

std::vector<int> searchRooms (const RoomCatalogue& catalogue,
                              const juce::StringArray& favorites,
                              const juce::String& query,
                              const juce::String& family,
                              RoomSort sort,
                              const RoomEntry* reference)
{
    const auto words = roomQueryWords (query);
    auto matches = findMatches (catalogue, favorites, words, family);

    const bool hasDistances = sort == RoomSort::mostSimilar && reference != nullptr;
    // The reference gets -1 so that it comes before another room at distance 0.
    if (hasDistances)
        for (auto& match : matches)
            match.distance = match.entry->id == reference->id ? -1.0 : roomDistance (*match.entry, *reference);

    // Name scores lead only while words remain and the order isn't by similarity.
    const bool isByScoreFirst = !words.words.isEmpty() && sort != RoomSort::mostSimilar;
    // With scores leading, a room at -3 precedes one at -2 whatever the sort says; the chosen sort
    // then only orders rooms of equal score.
    std::stable_sort (matches.begin(), matches.end(), [&] (const Match& a, const Match& b)
                      {
        if (isByScoreFirst && a.score != b.score)
            return a.score < b.score;
        return isBeforeBySort (a, b, sort, hasDistances); });

    std::vector<int> positions;
    positions.reserve (matches.size());
    for (const auto& match : matches)
        positions.push_back (match.position);
    return positions;
}
} // namespace rev
