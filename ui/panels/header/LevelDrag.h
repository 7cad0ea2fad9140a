#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace rev::ui
{
/** The dragged level controls' one law (the header's output level and the original trim): 0.1 dB
    per unit of pointer travel, 0.02 dB while Shift is held, right or up raising the level, within
    -24 to +12 dB. The travel is the distance from the press, rounded to whole units. */
struct LevelDrag
{
    static constexpr float minDb = -24.0f;
    static constexpr float maxDb = 12.0f;
    static constexpr float dbPerUnit = 0.1f;
    static constexpr float fineDbPerUnit = 0.02f;

    /** The level a drag of the event's travel gives from `startDb`. */
    static float levelFor (float startDb, const juce::MouseEvent& e);

    /** The same from a travel in content units. */
    static float levelFor (float startDb, juce::Point<float> travel, bool isFine);
};
} // namespace rev::ui
