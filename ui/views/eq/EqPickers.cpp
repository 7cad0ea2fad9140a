/*
 * Builds the two pickers as plain components, passes the request's callbacks on to them, and
 * installs both builders in a view. The wrappers turn the pickers' own types into what the
 * requests expect: an int for the band type, bare bands for a preset.
 */
#include "ui/views/eq/EqPickers.h"

#include "ui/views/eq/EqPresetPicker.h"
#include "ui/views/eq/EqTypePicker.h"

namespace rev::ui
{
std::unique_ptr<juce::Component> makeEqTypePicker (const EqTypePickerRequest& request)
{
    auto picker = std::make_unique<EqTypePicker> (request.type, request.slope, request.isOn, request.hasBand, request.maxHeight);
    // Wrapped only when set, since a lambda around an empty callback would look set to the picker
    // and fail when called.
    if (request.onType)
        picker->onType = [chosen = request.onType] (EqType type)
        { chosen (static_cast<int> (type)); };
    picker->onSlope = request.onSlope;
    picker->onToggle = request.onToggleOn;
    picker->onDelete = request.onDelete;
    return picker;
}

std::unique_ptr<juce::Component> makeEqPresetPicker (const EqPresetPickerRequest& request)
{
    auto picker = std::make_unique<EqPresetPicker> (request.bands, request.maxHeight);
    if (request.onChoose)
        picker->onChoose = [chosen = request.onChoose] (const EqPreset& preset)
        { chosen (preset.bands); };
    return picker;
}

void useEqPickers (EqView& view)
{
    view.makeTypePicker = makeEqTypePicker;
    view.makePresetPicker = makeEqPresetPicker;
}
} // namespace rev::ui
