#pragma once

#include "core/words/PartTable.h"
#include "ui/views/envelopes/ShapedRooms.h"
#include "ui/views/parts/StemRow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace rev::ui
{
class Model;

/** The parts list: one StemRow per part in part order, shown by what the audio holds, under a
    header that carries the all-rooms switch and Mix where the model has them (the standalone
    application). Its 33 ms timer lays the rows out again when the shown parts change, takes the
    meters once a tick and redraws the waveforms only when the model's revision or the identity of
    the shaped rooms moved. Message thread only. */
class StemList : public juce::Component,
                 public juce::SettableTooltipClient,
                 private juce::Timer
{
public:
    explicit StemList (Model& model);
    ~StemList() override;

    /** Set by the owner; called with a part index. */
    std::function<void (int)> onPartSelected;

    void setSelectedPart (int part);
    int selectedPart() const noexcept { return selected; }

    /** Which rows the audio shows. */
    std::array<bool, kPartCount> visibleParts();

    StemRow& row (int part) { return *rows[static_cast<size_t> (part)]; }

    /** What the timer does every 33 ms; public for the tests. */
    void tick();

    /** The header's all-rooms boxes; empty while the strip is not shown. */
    juce::Rectangle<int> roomsSwitchBounds() const noexcept { return switchBox; }
    juce::Rectangle<int> roomsReadoutBounds() const noexcept { return readoutBox; }
    juce::Rectangle<int> hintBounds() const noexcept { return hintArea; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

private:
    enum Hover : int
    {
        noHover = 0,
        switchHover = 1,
        readoutHover = 2
    };

    void timerCallback() override { tick(); }
    int hoverAt (juce::Point<int> point) const;
    void setHover (int hover);
    void repaintHeader() { repaint (0, 0, getWidth(), 36); }
    void paintRoomsStrip (juce::Graphics& g);

    Model& model;
    std::array<std::unique_ptr<StemRow>, kPartCount> rows;
    int lastRevision = 0;
    ShapedRooms lastRooms;
    std::array<bool, kPartCount> visible{};
    bool singleTrack = false;
    int selected = 0;
    bool stripShown = false;
    juce::Rectangle<int> hintArea, labelBox, switchBox, readoutBox;
    int allRoomsHover = noHover;
    bool mixDragging = false;
    float dragStart = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StemList)
};
} // namespace rev::ui
