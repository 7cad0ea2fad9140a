/*
 * Converts parameter values to and from 0..1 travel through one shared table of ranges, and sorts
 * rows by their unit for the controls that draw them.
 */
#include "ui/shell/controls/StemParamNormalised.h"

#include "core/words/Parameters.h"

#include <array>

namespace rev::ui
{
namespace
{
const juce::NormalisableRange<float>& rangeOf (int param)
{
    // Built on the first call; C++ initialises a local static once even when threads race, and the
    // table is const afterwards.
    static const auto ranges = []
    {
        std::array<juce::NormalisableRange<float>, kStemParamCount> made;
        for (int row = 0; row < kStemParamCount; ++row)
            made[static_cast<size_t> (row)] = makePartParamRange (partParamSpec (row));
        return made;
    }();
    return ranges[static_cast<size_t> (partParamSpec (param).index)];
}
} // namespace

float stemParamToNormalised (int param, float value)
{
    return rangeOf (param).convertTo0to1 (value);
}

float stemParamFromNormalised (int param, float normalised)
{
    return rangeOf (param).convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised));
}

bool isToggleParam (int param) noexcept
{
    return partParamSpec (param).unit == ParamUnit::toggle;
}

bool isBipolarParam (int param) noexcept
{
    const auto& spec = partParamSpec (param);
    // Level is the decibel row left out, so its bar grows from the left end instead of from 0 dB.
    return spec.unit == ParamUnit::earlyLate || spec.unit == ParamUnit::signedPercent
           || (spec.unit == ParamUnit::decibel && spec.index != StemRow::level);
}
} // namespace rev::ui
