#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace rev::ui
{
class RoomBrowser;

/** The pointer's area over one row of the room browser's list: it takes the row's presses in place
    of the list, so that a press on a room's star only stars it, without selecting and playing the
    room first. It draws nothing; the list paints the row beneath it. Message thread only. */
class RoomRowArea : public juce::Component
{
public:
    explicit RoomRowArea (RoomBrowser& browser);

    int row = -1;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

private:
    RoomBrowser& owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RoomRowArea)
};
} // namespace rev::ui
