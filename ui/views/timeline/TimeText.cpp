/*
 * Writes times by counting whole tenths first, so both forms cut off rather than round up.
 */
#include "ui/views/timeline/TimeText.h"

#include <cmath>

namespace rev::ui
{
juce::String formatTime (double seconds)
{
    return formatTimeTenths (seconds, false);
}

juce::String formatTimeTenths (double seconds, bool withTenths)
{
    // The small addend absorbs floating-point error: 622.9999999 still counts as 623 tenths.
    const auto tenths = static_cast<juce::int64> (std::floor (juce::jmax (0.0, seconds) * 10.0 + 1.0e-6));
    const auto whole = tenths / 10;
    auto text = juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
    if (withTenths)
        text << "." << juce::String (tenths % 10);
    return text;
}
} // namespace rev::ui
