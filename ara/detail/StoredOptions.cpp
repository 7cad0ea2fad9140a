/*
 * Parses the text first, then puts the default part back unless the text asked for one.
 */
#include "ara/detail/StoredOptions.h"

namespace rev::detail
{
AnalysisOptions storedOptionsFromText (const juce::String& text)
{
    auto parsed = AnalysisOptions::fromText (text);
    if (!parsed.single)
        parsed.stem = AnalysisOptions{}.stem;
    return parsed;
}
} // namespace rev::detail
