#pragma once

#include "ui/shell/controls/ParamEdit.h"
#include "ui/shell/widgets/Pill.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <utility>
#include <vector>

namespace rev
{
struct ShapedIr;
}

namespace rev::ui
{
class Model;

/** The Reverb section's view of one part: the level envelope of its shaped new room (the model's
    roomIr) on a time axis against the decay of the room recorded with the part, with five handles
    that drag the pre-delay, attack, early/late balance, decay and length, a wheel that scales the
    decay, double-clicks that reset a handle's control and a Reset pill for all eleven reverb
    controls. A drag is one undo step from press to release; a double-click and the pill are one
    step each; wheel steps merge.

    It holds the model and the shape it last took from it (shared, immutable; kept alive until the
    next one arrives), and nothing else of the processing side. Its 33 ms timer runs from
    construction to destruction, also while hidden, and repaints only when the shape, the model's
    revision or the smoothed original decay changes. Message thread only; the model outlives it. */
class TailCanvas : public juce::Component,
                   public juce::Timer
{
public:
    enum Handle : int
    {
        none = 0,
        predelayHandle = 1,
        attackHandle = 2,
        earlyLateHandle = 3,
        decayHandle = 4,
        lengthHandle = 5
    };

    explicit TailCanvas (Model& model);
    ~TailCanvas() override;

    /** Shows another part; the next paint chooses the time span anew. */
    void setStem (int stemToShow);
    int getStem() const noexcept { return stem; }

    /** The right end of the read-out row in the canvas's coordinates; 0 for none. */
    void setReadoutLimit (float limit);
    float getReadoutLimit() const noexcept { return readoutLimit; }

    /** The seconds shown across the plot; 0 until a paint chose them. */
    double getSpan() const noexcept { return span; }
    /** The span for a wanted length: the first of the fixed steps at least 8 % longer, else 48. */
    static double spanFor (double want);
    /** Below 1 s whole milliseconds ("250 ms"), then seconds with two decimals below 10, one from 10. */
    static juce::String timeText (double seconds);
    /** The part's reverb control that a handle moves; -1 for none. */
    static int controlOf (int handle) noexcept;

    // Geometry, in the canvas's coordinates.
    juce::Rectangle<float> plotArea() const noexcept;
    float timeToX (double seconds) const noexcept;
    double xToTime (float x) const noexcept;
    /** The end of the shaped tail: after its last level above -59.5 dB; 0 without a shape. */
    double tailEnd() const noexcept;
    /** The original room's decay at the playhead: 0 in Live or when the result lacks the part. */
    double originalNow();
    juce::Point<float> handlePosition (int handle) const;
    /** The handle under the point, trying 4, 5, 2, 3, 1; none without a shape. */
    int handleAt (juce::Point<float> point) const;
    /** The read-out row's items from the left, as (label, value): "Decay", "Original room" (only
        above 0.05 s), "Pre-delay", "Length"; empty without a shape. */
    std::vector<std::pair<juce::String, juce::String>> readoutItems (double originalSeconds) const;
    /** The bubble's text for a handle; empty for none. */
    juce::String bubbleText (int handle) const;

    int hoveredHandle() const noexcept { return hoverHandle; }
    int draggedHandle() const noexcept { return dragHandle; }
    float shownOriginalDecay() const noexcept { return originalDecay; }
    const std::shared_ptr<const ShapedIr>& heldShape() const noexcept { return shape; }
    Pill& getResetButton() noexcept { return resetButton; }

    /** Puts the part's eleven reverb controls back to their defaults as one step "reset". */
    void resetReverb();

    /** The 33 ms tick. */
    void timerCallback() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    struct Plot;

    float value (int control) const;
    double predelaySeconds() const { return value (5) / 1000.0; }
    bool hasScene() const;
    bool isHandleLit (int handle) const noexcept { return handle != none && (hoverHandle == handle || dragHandle == handle); }
    void chooseSpan (double originalSeconds);
    void refreshResetButton();

    void paintGrid (juce::Graphics& g, const Plot& plot) const;
    void paintLegend (juce::Graphics& g, const Plot& plot) const;
    void paintOriginal (juce::Graphics& g, const Plot& plot) const;
    bool paintMessage (juce::Graphics& g, const Plot& plot) const;
    void paintEnvelope (juce::Graphics& g, const Plot& plot, bool active) const;
    void paintLines (juce::Graphics& g, const Plot& plot) const;
    void paintHandles (juce::Graphics& g) const;
    void paintReadouts (juce::Graphics& g, double originalSeconds) const;
    void paintBubble (juce::Graphics& g, const Plot& plot) const;

    Model& model;
    int stem = 0;
    std::shared_ptr<const ShapedIr> shape;
    double span = 0.0;
    float originalDecay = 0.0f;
    float originalShown = 0.0f;
    float readoutLeft = 16.0f;
    float readoutLimit = 0.0f;
    int hoverHandle = none;
    int dragHandle = none;
    float dragStartValue = 0.0f;
    float dragStartTime = 0.0f;
    float dragFullLength = 0.0f;
    juce::Point<float> dragStart;
    int lastRevision = 0;
    Pill resetButton{ "Reset", Pill::secondary };
    ParamEdit edit;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TailCanvas)
};
} // namespace rev::ui
