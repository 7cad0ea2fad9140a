#pragma once

#include "ui/shell/controls/ParamEdit.h"
#include "ui/shell/widgets/Pill.h"
#include "ui/views/transient/TransientCurves.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace rev::ui
{
class Model;

/** Shows and edits one part's transient shaper (tattack and tsustain): the level of a fixed
    example hit, untouched and passed through the same rev::TransientShaper that the mixer runs, with
    an Attack handle at the shaped peak and a Sustain handle later in the decay that are dragged up
    and down. A drag is one undo step, a double-click on a handle resets that amount, the wheel
    over a handle makes mergeable steps, and the Reset pill puts both back to 0 as one step.

    The shaped curve is rendered again only when the part's amounts differ from the ones it was
    rendered with, and its drawing is kept as an image (TransientCurves) between renderings; the
    50 ms timer, running while the view is visible, reads the two amounts.
    Without a scene it shows both as 0 and ignores the mouse. Message thread only; the model
    outlives the view. */
class TransientView : public juce::Component,
                      public juce::Timer
{
public:
    enum Handle : int
    {
        none = 0,
        attackHandle = 1,
        sustainHandle = 2
    };

    explicit TransientView (Model& model);
    ~TransientView() override;

    /** Shows another part, rendering its curve anew even when its amounts equal the last ones. */
    void setStem (int stem);
    int getStem() const noexcept { return stem; }

    /** Reads the part's amounts, enables Reset when either is away from 0 and renders the shaped
        curve when they differ from the rendered ones. */
    void refresh();

    /** Forgets the amounts the curve was rendered with, so that the next refresh renders. */
    void invalidateRendering();

    /** Puts Attack and Sustain back to 0 as one step labelled "Reset transients". */
    void resetTransients();

    /** The 50 ms tick while visible: refresh. */
    void timerCallback() override;

    // Geometry: the plot area, a handle's point on the shaped curve ((0, 0) before the first
    // rendering) and the handle within reach of a point.
    juce::Rectangle<float> plotBounds() const;
    juce::Point<float> handlePoint (int handle) const;
    int handleAt (juce::Point<float> point) const;
    /** The envelope through the plot; closed, it runs down to the plot's bottom at both ends. */
    juce::Path envelopePath (const std::vector<float>& envelope, bool closed) const;
    juce::Point<float> levelPoint (int index, float levelDb) const;

    const std::vector<float>& untouchedLevels() const noexcept { return untouchedEnvelope; }
    const std::vector<float>& shapedLevels() const noexcept { return shapedEnvelope; }
    /** How many times the shaped example has been rendered. */
    int renderCount() const noexcept { return renders; }
    int hoveredHandle() const noexcept { return hoverHandle; }
    int draggedHandle() const noexcept { return dragHandle; }
    Pill& getResetButton() noexcept { return resetButton; }

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

private:
    struct Amounts
    {
        float attack = 0.0f;
        float sustain = 0.0f;
    };

    Amounts currentAmounts() const;
    float amountOf (int handle) const;
    void paintHeader (juce::Graphics& g, Amounts amounts) const;
    void paintGrid (juce::Graphics& g, juce::Rectangle<float> plot) const;
    void updateCurves();
    void paintHandles (juce::Graphics& g) const;
    void paintReadout (juce::Graphics& g, juce::Rectangle<float> plot, Amounts amounts) const;
    static void paintLegend (juce::Graphics& g, juce::Rectangle<float> plot);

    Model& model;
    int stem = 0;
    int hoverHandle = none;
    int dragHandle = none;
    float dragStartValue = 0.0f;
    std::vector<float> untouchedEnvelope;
    std::vector<float> shapedEnvelope;
    float shownAttack = -1000.0f;
    float shownSustain = -1000.0f;
    TransientCurves curves;
    Pill resetButton{ "Reset", Pill::secondary };
    ParamEdit edit;
    int renders = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransientView)
};
} // namespace rev::ui
