#pragma once

#include "core/words/EqBand.h"
#include "ui/views/eq/EqAnalyser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace rev::ui
{
class Model;

/** What the band type picker starts from and reports back. Each callback reaches the view that
    asked only while that view lives. */
struct EqTypePickerRequest
{
    int type = 0;
    int slope = 24;
    bool isOn = true;
    bool hasBand = false;
    int maxHeight = 0;
    std::function<void (int type)> onType;
    std::function<void (int slope)> onSlope;
    std::function<void()> onToggleOn;
    std::function<void()> onDelete;
};

/** What the EQ preset picker starts from and reports back (the chosen preset's bands). */
struct EqPresetPickerRequest
{
    EqBands bands;
    int maxHeight = 0;
    std::function<void (const EqBands& bands)> onChoose;
};

/** The frequency-response graph of one eight-band EQ of one part: the room EQ (which 0) or the
    part EQ (which 1). It draws the response of the filters that play, the bands as handles that
    the user adds, drags, retypes and removes (advanced mode) or the four tone handles (simple mode),
    and the live spectrum of the signal after the EQ. Every gesture is one undo step through the
    model; wheel steps merge.

    It holds the model and a copy of the bands, and nothing else of the processing side. The
    pickers are built by whoever sets makeTypePicker and makePresetPicker; the view shows them in a
    call-out box. Message thread only; its 33 ms timer runs while it is visible. */
class EqView : public juce::Component, private juce::Timer
{
public:
    EqView (Model& model, int which);
    ~EqView() override;

    /** Called after the view changed the band set or the selection; set by the owning panel. */
    std::function<void()> onChange;

    /** Builds the band type picker for a request; empty: the right button opens nothing. */
    std::function<std::unique_ptr<juce::Component> (const EqTypePickerRequest&)> makeTypePicker;
    /** Builds the EQ preset picker for a request; empty: openPresets opens nothing. */
    std::function<std::unique_ptr<juce::Component> (const EqPresetPickerRequest&)> makePresetPicker;
    /** The tone bubble's value text (role, value); empty: the graph's own frequency and gain texts. */
    std::function<juce::String (int role, float value)> toneValueText;
    /** The millisecond clock of the analyser's hold; the high-resolution counter unless a test sets
        its own. */
    std::function<double()> clock;

    // What the band list, the tone dials, the pickers and the panel use.
    void setStem (int stemToShow);
    void setAdvanced (bool advanced);
    void setSelectedBand (int index);
    void applyBands (const EqBands& newBands);
    void setBand (int index, const EqBand& band);
    bool setRoleValue (int role, float value);
    void beginEdit (bool mergeable);
    void endEdit();
    void addBand();
    int addBandAt (juce::Point<float> at, int type, bool typeChosen);
    void removeBand (int index);
    void openPicker (int index, juce::Rectangle<int> screenArea, juce::Point<float> addAt = {});
    void openPresets (juce::Rectangle<int> screenArea);

    const EqBands& bands() const noexcept { return eqBands; }
    int selectedBand() const noexcept { return selected; }
    int which() const noexcept { return eq; }
    int stem() const noexcept { return shownStem; }
    bool isSimple() const noexcept { return simple; }
    Model& model() const noexcept { return uiModel; }

    /** The EQ's colour: the accent for the room EQ, textBright for the part EQ. */
    juce::Colour eqColour() const noexcept;

    // Geometry.
    juce::Rectangle<float> plotArea() const noexcept;
    float freqToX (float hz) const noexcept;
    float xToFreq (float x) const noexcept;
    float gainToY (float dB) const noexcept;
    float yToGain (float y) const noexcept;
    juce::Point<float> bandHandle (int index) const noexcept;
    juce::Point<float> roleHandle (int role) const noexcept;
    int bandAt (juce::Point<float> p) const noexcept;
    int roleAt (juce::Point<float> p) const noexcept;
    int nearestRole (juce::Point<float> p) const noexcept;
    float roleValueAt (int role, juce::Point<float> p) const noexcept;
    bool isInsidePlot (juce::Point<float> p) const noexcept;

    // Drawing.
    juce::Path curvePath (int band) const;
    float spectrumToY (float dB) const noexcept;
    static juce::String freqText (float hz);
    static juce::String gainText (float dB);
    const EqAnalyser& analyser() const noexcept { return spectrum; }

    /** One timer tick: follows the model's band set and measures the tap. True when it repainted:
        all of the graph for a band change, only the part of the plot that the spectrum moved in. */
    bool tick();

    /** The parts of the plot that the spectrum moved in since it was last drawn; empty if none. */
    juce::RectangleList<float> spectrumChanges() const;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

private:
    void timerCallback() override;
    void reloadBands();
    void changed();
    void showInCallOut (std::unique_ptr<juce::Component> content, juce::Rectangle<int> screenArea);
    void pickType (int index, int type, juce::Point<float> addAt);
    void advancedMove (juce::Point<float> p);
    void simpleMove (juce::Point<float> p);
    void advancedDown (const juce::MouseEvent& e, juce::Point<float> p);
    void simpleDown (const juce::MouseEvent& e, juce::Point<float> p);
    void paintGrid (juce::Graphics& g) const;
    void paintCurves (juce::Graphics& g) const;
    bool isSpectrumDrawn() const noexcept;
    void prepareFrame (float scale);
    void composeFrame (const juce::RectangleList<int>& areas);
    void drawFrame (juce::Graphics& g) const;
    juce::AffineTransform frameTransform (float scale) const noexcept;
    void paintBandHandles (juce::Graphics& g) const;
    void paintToneHandles (juce::Graphics& g) const;
    void paintBubble (juce::Graphics& g, juce::Point<float> anchor, const juce::String& text) const;
    juce::String toneText (int role, float value) const;
    const std::vector<float>& curveDecibels (int band) const;

    Model& uiModel;
    const int eq;
    int shownStem = 0;
    bool simple = false;
    int hoveredRole = 0, draggedRole = 0, ghostRole = 0;
    float dragStartValue = 0.0f, ghostValue = 0.0f;
    EqBands eqBands{};
    int selected = -1, hoveredBand = -1, draggedBand = -1;
    bool ghostShown = false;
    juce::Point<float> ghostPoint, downPoint;
    EqBand dragStartBand{};
    bool editOpen = false;

    /** The response in dB at each point of curvePath, per band and (last) for the whole EQ, kept
        until the bands or the plot change: the analyser repaints the graph far more often. */
    struct CurveCache
    {
        EqBands bands{};
        juce::Rectangle<float> plot{ -1.0f, -1.0f, -1.0f, -1.0f };
        int columns = -1;
        std::array<std::vector<float>, kEqBandCount + 1> decibels;
        std::array<bool, kEqBandCount + 1> isValid{};
    };
    mutable CurveCache curveCache;

    /** The graph in pixels at the scale it was last painted at: the well, the grid and its labels,
        and in the plot the spectrum and the curves over them. Paint copies it, opaque so that it
        copies fast but for the well's corners, and draws the handles and bubbles on top. The grid is drawn again only for a new size or scale, the
        curves for new bands, selection, plot or scale, and the spectrum only where it moved. */
    struct Frame
    {
        float scale = 0.0f;
        juce::Rectangle<int> bounds;     // the view's bounds it was drawn for
        juce::Rectangle<int> plotPixels; // the plot in the images' pixels
        int cornerPixels = 0;            // the side of the squares that hold the well's round corners
        juce::Image image;               // the well, the grid and the labels, with transparent corners
        juce::Image body;                // the same opaque, with the spectrum and curves in the plot
        juce::Image under;               // the plot's pixels as the grid left them (opaque)
        juce::Image curves;              // the plot's curves over transparency
        EqBands curveBands{};
        int curveSelected = -2;
        bool hasSpectrum = false;                    // the image shows the spectrum
        std::vector<float> shownDisplay, shownPeaks; // the values it shows
        std::vector<float> displayY, peakY;          // their rows, while drawing
    };
    Frame frame;

    EqAnalyser spectrum;
    int lastScopeGeneration = 0;
    int lastRevision = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (EqView)
    JUCE_DECLARE_NON_COPYABLE (EqView)
};
} // namespace rev::ui
