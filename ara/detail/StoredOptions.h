#pragma once

#include "core/words/AnalysisOptions.h"

namespace rev::detail
{
/** The request a saved options text stands for (a session's state, an ARA document or one of its
    sources): AnalysisOptions::fromText, except that a mix keeps the default part. A mix's text
    lists the parts it covers, not a part of its own, so its last listed part is not the part that
    was saved. Any thread; no state. */
AnalysisOptions storedOptionsFromText (const juce::String& text);
} // namespace rev::detail
