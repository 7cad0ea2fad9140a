#pragma once

namespace rev::ui
{
/** A per-part parameter's value on the 0..1 travel of its range (makePartParamRange: the row's
    centre at 0.5), where the controls do their pointer and wheel arithmetic. Any thread. */
float stemParamToNormalised (int param, float value);

/** The value at a travel position; the position is clamped to 0..1 first. */
float stemParamFromNormalised (int param, float normalised);

/** Whether the row is a switch (mute, solo, reverse, new room). */
bool isToggleParam (int param) noexcept;

/** Whether the row's bar grows from its zero point: early/late, signed percent, and decibels on
    any row but the level. */
bool isBipolarParam (int param) noexcept;
} // namespace rev::ui
