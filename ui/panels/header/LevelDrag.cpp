/*
 * Adds the pointer's rounded travel to the starting level and clamps the result.
 */
#include "ui/panels/header/LevelDrag.h"

namespace rev::ui
{
float LevelDrag::levelFor (float startDb, const juce::MouseEvent& e)
{
    return levelFor (startDb, e.position - e.mouseDownPosition, e.mods.isShiftDown());
}

float LevelDrag::levelFor (float startDb, juce::Point<float> travel, bool isFine)
{
    const auto dx = static_cast<float> (juce::roundToInt (travel.x));
    const auto dy = static_cast<float> (juce::roundToInt (travel.y));
    const auto step = isFine ? fineDbPerUnit : dbPerUnit;
    // Screen y grows downwards, hence the minus: 30 right and 20 up from -6 dB gives -1 dB.
    return juce::jlimit (minDb, maxDb, startDb + (dx - dy) * step);
}
} // namespace rev::ui
