#pragma once

#include "ui/panels/header/LimiterLight.h"
#include "ui/panels/header/OriginalTrim.h"
#include "ui/shell/look/Masks.h"
#include "ui/shell/model/Model.h"
#include "ui/shell/widgets/IconButton.h"
#include "ui/shell/widgets/Pill.h"
#include "ui/shell/widgets/Segmented.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace rev::ui
{
/** The band across the top of the editor: the wordmark with its tagline, the maker's badge, and
    the controls that act on the whole instance: compare with the original (and its trim while
    comparing), the output level, the limiter light, Undo, Redo, Export (the standalone application
    only) and Settings.

    It reads and changes the processing side only through the model. What Export, Settings, Undo
    and Redo do is the editor's: it sets the four callbacks (an empty one does nothing). The
    content gives it the full width and 62 units of height (52 with `compact`) and places the
    Studio/Live switch from `badgeArea`. Its 50 ms timer follows the model (compare state, trim,
    limiter, undo and redo, export) and repaints the band when the model's revision moves. The
    output level's drags are not undo steps. Message thread only. */
class Header : public juce::Component,
               private juce::Timer
{
public:
    static constexpr int timerIntervalMs = 50;
    static constexpr int trimFadeMs = 140;

    /** The children, for the editor's wiring and for tests. */
    enum class Child
    {
        compare,
        trim,
        exportButton,
        settings,
        undo,
        redo,
        limiter
    };

    explicit Header (Model& modelToShow);
    ~Header() override;

    std::function<void()> onExport;
    std::function<void()> onSettings;
    std::function<void()> onUndo;
    std::function<void()> onRedo;

    /** The content's compact strip layout; a change lays the header out again. */
    void setCompact (bool isCompact);
    bool isCompact() const noexcept { return compact; }

    /** Where the badge image sits; the content places the Studio/Live switch from it. */
    juce::Rectangle<float> getBadgeArea() const noexcept { return badgeArea; }

    juce::Component& child (Child which);
    Segmented& compareControl() noexcept { return compare; }
    OriginalTrim& trimControl() noexcept { return trim; }
    LimiterLight& limiterLight() noexcept { return limiter; }

    /** What the timer runs; tests call it directly. */
    void tick();

    /** Enables Undo and Redo and names their steps in the tooltips. */
    void refreshUndoRedo();

    /** Fades the trim in, or hides it at once while a copy of it fades out. */
    void showTrim (bool show);

    // What the layout and the pointer left behind, for tests and the content.
    juce::Rectangle<int> outputBounds() const noexcept { return outputArea; }
    juce::Rectangle<float> wordmarkBounds() const noexcept { return wordmarkArea; }
    float taglineBaselineY() const noexcept { return taglineBaseline; }
    float taglineFontHeight() const noexcept { return taglineHeight; }
    bool isOutputHovered() const noexcept { return outputHover; }
    bool isOutputDragging() const noexcept { return outputDragging; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

private:
    bool compact = false;
    juce::Rectangle<float> badgeArea;
    void timerCallback() override { tick(); }

    void followCompare();
    void enableExport();

    // The layout's stages.
    void layoutBrand (float scale);
    void layoutControls();
    void layoutTrim (int gapAfterCompare);
    void layoutTagline();

    /** A part of the band drawn once into an image at the context's pixel scale and kept until
        the layout or the scale changes: the brand images are large masks, costly to scale down. */
    struct Rendered
    {
        juce::Rectangle<int> area;
        float scale = 0.0f;
        juce::Image image;
    };

    // The paint's stages.
    void paintRendered (juce::Graphics& g, Rendered& part, const std::function<void (juce::Graphics&)>& draw);
    void paintWordmark (juce::Graphics& g);
    void paintBadge (juce::Graphics& g);
    void paintOutput (juce::Graphics& g);

    Model& model;
    std::shared_ptr<const Masks> masks = Masks::get(); // held, so that paint never decodes them again

    Segmented compare{ juce::StringArray{ "Original", "Corvane" } };
    OriginalTrim trim{ model };
    Pill exportButton{ "Export", Pill::primary, 10 };
    IconButton settingsButton{ 13, "Settings" };
    IconButton undoButton{ 24, "Undo" };
    IconButton redoButton{ 25, "Redo" };
    LimiterLight limiter{ model };

    juce::Rectangle<float> wordmarkArea;
    float taglineBaseline = 0.0f;
    float taglineHeight = 0.0f;
    juce::GlyphArrangement tagline; // laid out and placed by resized
    Rendered renderedWordmark, renderedBadge;
    juce::Rectangle<int> outputArea;
    bool outputHover = false;
    bool outputDragging = false;
    float dragStartDb = 0.0f;
    int lastRevision = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Header)
};
} // namespace rev::ui
