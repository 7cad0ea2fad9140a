#pragma once

#include "core/realtime/SharedService.h"
#include "core/words/AnalysisOptions.h"
#include "ui/shell/model/Model.h"
#include "ui/shell/widgets/Pill.h"
#include "ui/shell/widgets/Segmented.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace rev
{
class EngineSpeed;
}

namespace rev::ui
{
/** The dialog of the standalone workflow in which the user says what to process and starts it: Full
    Mix or Single Track, the parts of a mix, the removal amount, and the expected processing time.
    An overlay over the editor's whole content, drawn as a scrim with a box centred in it; it hands
    its request to the model's startProcessing and, when it was opened for new audio and is closed
    without processing, drops that audio through discardUnprocessed.

    Message thread only: construction, callbacks, mouse, timer and painting. The engine speed
    service is read under its own lock; the panel takes none of its own. */
class ProcessPanel : public juce::Component,
                     private juce::Timer
{
public:
    /** What the panel asks of the engine speed service; an empty function is served by the
        process-wide service, which the panel then holds while it lives. */
    struct Services
    {
        /** Expected seconds of processing, negative without a speed record. */
        std::function<double (double audioSeconds, double sampleRate, const AnalysisOptions& options)> estimateSeconds;
        /** True while the speed test runs. */
        std::function<bool()> isMeasuring;
        /** Starts the speed test when no usable speed record exists. */
        std::function<void()> measureIfStale;
    };

    static constexpr int boxWidth = 560;
    static constexpr int fullMixHeight = 468;
    static constexpr int singleTrackHeight = 362;
    static constexpr int timerMs = 250;

    explicit ProcessPanel (Model& model, Services services = {});
    ~ProcessPanel() override;

    /** Shows the panel over the model's current request and result, with every part of a mix
        chosen; forNewAudio makes a close without processing discard that audio. */
    void open (bool forNewAudio);
    /** Hides the panel, discarding the new audio it was opened for. */
    void close();
    void refresh();

    /** The second line of the estimate block: empty when there is nothing to say. */
    juce::String estimateText();
    juce::Rectangle<int> boxBounds() const;

    const AnalysisOptions& request() const noexcept { return options; }
    int partCount() const noexcept { return options.partCount(); }
    bool isOpenedForNewAudio() const noexcept { return openedForNewAudio; }
    int hoveredPart() const noexcept { return hoverPart; }
    juce::Rectangle<int> partRow (int part) const { return partRows[static_cast<size_t> (part)]; }
    juce::Rectangle<int> estimateBounds() const noexcept { return estimateArea; }

    /** The timer's work, reachable for tests. */
    void tick() { timerCallback(); }

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void timerCallback() override;
    void onModeChanged (int index);
    void onStrengthChanged (int index);
    void onProcess();
    void paintParts (juce::Graphics& g);
    void paintEstimate (juce::Graphics& g);
    juce::String subtitle();

    bool openedForNewAudio = false;
    Model& model;
    Services services;
    std::unique_ptr<SharedServiceHandle<EngineSpeed>> engineSpeed; // only when a service is left to it
    AnalysisOptions options;

public:
    // The controls, reachable for the editor's tests and the gallery.
    Segmented modeSwitch{ { "Full Mix", "Single Track" } };
    Segmented strengthSwitch{ { "Low", "Medium", "High", "X-High" } };
    Pill processButton{ "Process", Pill::primary };
    Pill cancelButton{ "Cancel", Pill::quiet };

private:
    std::array<juce::Rectangle<int>, 6> partRows;
    juce::Rectangle<int> inputLabelArea, partsLabelArea, modeNoteArea, strengthLabelArea, strengthNoteArea, estimateArea;
    int hoverPart = -1;
    juce::String shownEstimate;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessPanel)
};

/** The words under the removal amount for a strength 0..3 (any other value reads as High). */
juce::String strengthDescription (int strength);

/** A length as minutes ":" seconds, the seconds truncated and in two digits (187.6 s: "3:07"). */
juce::String lengthText (double seconds);
} // namespace rev::ui
