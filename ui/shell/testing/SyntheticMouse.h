#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace rev::ui::testing
{
/** Drives a component's mouse handlers directly with synthetic events, as the views' tests and
    the gallery do where no window is needed. One press at a time: press() fixes the point that
    the following drags and the release measure from. Message thread only. */
class SyntheticMouse
{
public:
    explicit SyntheticMouse (juce::Component& target)
        : component (target)
    {
    }

    juce::ModifierKeys mods;
    int clicks = 1;

    juce::MouseEvent at (juce::Point<float> position, bool dragged = false) const
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(),
                 position,
                 mods,
                 juce::MouseInputSource::defaultPressure,
                 juce::MouseInputSource::defaultOrientation,
                 juce::MouseInputSource::defaultRotation,
                 juce::MouseInputSource::defaultTiltX,
                 juce::MouseInputSource::defaultTiltY,
                 &component,
                 &component,
                 now,
                 downAt,
                 now,
                 clicks,
                 dragged };
    }

    void move (juce::Point<float> position) { component.mouseMove (at (position)); }
    void exit() { component.mouseExit (at (downAt)); }

    void press (juce::Point<float> position)
    {
        downAt = position;
        component.mouseDown (at (position));
    }

    void drag (juce::Point<float> position) { component.mouseDrag (at (position, position != downAt)); }
    void release (juce::Point<float> position) { component.mouseUp (at (position, position != downAt)); }
    void release() { release (downAt); }

    /** A press and release on the spot. */
    void click (juce::Point<float> position)
    {
        press (position);
        release (position);
    }

    /** The second click of a double-click on the spot, ending in the double-click handler. */
    void doubleClick (juce::Point<float> position)
    {
        click (position);
        clicks = 2;
        click (position);
        component.mouseDoubleClick (at (position));
        clicks = 1;
    }

    void wheel (float deltaX, float deltaY)
    {
        juce::MouseWheelDetails details{};
        details.deltaX = deltaX;
        details.deltaY = deltaY;
        component.mouseWheelMove (at (downAt), details);
    }

private:
    juce::Component& component;
    juce::Point<float> downAt;
};
} // namespace rev::ui::testing
