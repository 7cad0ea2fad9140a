#pragma once

#include "ui/views/eq/EqView.h"

#include <memory>

namespace rev::ui
{
/** The band type picker for a request of the EQ graph, its callbacks connected. */
std::unique_ptr<juce::Component> makeEqTypePicker (const EqTypePickerRequest& request);

/** The EQ preset picker for a request of the EQ graph; a choice hands on the preset's bands. */
std::unique_ptr<juce::Component> makeEqPresetPicker (const EqPresetPickerRequest& request);

/** Lets the view open both pickers (what the room panel does for each EQ view it builds). */
void useEqPickers (EqView& view);
} // namespace rev::ui
