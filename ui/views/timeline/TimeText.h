#pragma once

#include <juce_core/juce_core.h>

namespace rev::ui
{
/** A time as the timeline writes it: whole minutes, then two-digit seconds ("0:05", "12:40");
    negative times read as 0. */
juce::String formatTime (double seconds);

/** The same with the tenths of a second after a point ("1:02.5"), or without them. */
juce::String formatTimeTenths (double seconds, bool withTenths = true);
} // namespace rev::ui
