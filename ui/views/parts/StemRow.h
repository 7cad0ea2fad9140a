#pragma once

#include "core/realtime/SharedService.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace rev
{
class RoomLibrary;
}

namespace rev::ui
{
class Model;

/** A meter's peak as the height fraction of its bar: -60..0 dB over 0..1, and 0 for silence. */
float meterFraction (float peak) noexcept;

/** One part's row of the parts list: its name, mute and solo buttons, its new room with the
    room's level shape and Mix, a waveform of the part as it now sounds, its level and a small
    meter. Every change goes through the model as one undo step. The waveform is an image rendered
    when it is stale and painted as an image otherwise; the list marks it stale when what it shows
    changed. Message thread only. */
class StemRow : public juce::Component,
                public juce::SettableTooltipClient
{
public:
    /** The zones under the mouse. */
    enum Zone : int
    {
        noZone = 0,
        levelZone = 2,
        muteZone = 3,
        soloZone = 4
    };

    StemRow (Model& model, int part);
    ~StemRow() override;

    /** Called with the row's part on every mouse down. */
    std::function<void (int)> onClick;

    int part() const noexcept { return stem; }

    /** True when the mark changed. */
    bool setSelected (bool shouldBeSelected);
    bool isSelected() const noexcept { return selected; }

    /** The waveform is rendered again before the next paint. */
    void markStale() noexcept { imageStale = true; }
    bool isImageStale() const noexcept { return imageStale; }
    bool hasWaveformImage() const noexcept { return waveformImage.isValid(); }

    /** Takes the part's two meters once (they reset as they are read), lets the shown values fall
        by 0.86 a tick and repaints the meter strip when either moved by more than 0.002 since it
        was last repainted, or fell silent. */
    void updateMeters();
    float shownMeter (int which) const noexcept { return shownMeters[which == 0 ? 0 : 1]; }

    int hitZone (juce::Point<int> point) const;

    juce::Rectangle<int> muteBounds() const noexcept { return muteBox; }
    juce::Rectangle<int> soloBounds() const noexcept { return soloBox; }
    juce::Rectangle<int> levelBounds() const noexcept { return levelBox; }
    juce::Rectangle<int> waveformBounds() const noexcept { return waveformBox; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

private:
    void setHoverZone (int zone);
    void toggle (int row, bool everyPart);
    void paintCard (juce::Graphics& g) const;
    void paintRoomLine (juce::Graphics& g, bool present, bool silenced);
    void paintWaveform (juce::Graphics& g, bool silenced);
    void paintMeter (juce::Graphics& g) const;
    void renderEnvelopeImage();
    static void drawToggle (juce::Graphics& g, juce::Rectangle<int> box, const juce::String& letter, bool on, bool hovered);

    Model& model;
    const int stem;
    SharedServiceHandle<RoomLibrary> library; // kept, so the library is built once for the list's life
    bool selected = false;
    bool hovered = false;
    int hoverZone = noZone;
    int downZone = noZone;
    bool dragging = false;
    float dragStartLevel = 0.0f;
    float shownMeters[2] = { 0.0f, 0.0f };
    float paintedMeters[2] = { 0.0f, 0.0f }; // as the meter strip was last repainted
    juce::Image waveformImage;
    bool imageStale = true;
    juce::Rectangle<int> nameBox, muteBox, soloBox, roomLine, waveformBox, levelBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StemRow)
};
} // namespace rev::ui
