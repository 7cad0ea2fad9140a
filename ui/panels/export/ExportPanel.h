#pragma once

#include "ui/shell/model/Model.h"
#include "ui/shell/widgets/Pill.h"
#include "ui/shell/widgets/Segmented.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace rev
{
class Exporter;
}

namespace rev::ui
{
/** The dialog in which the user writes the processed result to WAV files: which kinds (the full
    mix, the parts, the dry parts, the new rooms, the original rooms), 24-bit or 32-bit float, and
    into which folder. It runs one rev::Exporter at a time, shows its progress, cancels it, shows
    its outcome (a failure also goes to the error report) and, after a success that wrote files,
    offers to show them in the file manager. An overlay over the editor's whole content, drawn as
    a scrim with a box centred in it.

    Message thread only. The exporter runs on its own thread; the panel reads its progress and
    whether it runs on its 66 ms timer, asks it to stop through the thread's exit flag, and gets its
    completion posted to the message thread only while that exporter exists. Destroying the panel
    destroys the exporter, which stops its thread. */
class ExportPanel : public juce::Component,
                    private juce::Timer
{
public:
    /** The outside world the panel reaches; an empty function is served by the system's own: the
        file manager started without a shell (rev::platform::revealFolder) and a juce::FileChooser
        launched asynchronously. */
    struct Services
    {
        /** Shows a folder in the file manager. */
        std::function<void (const juce::File& folder)> revealFolder;
        /** Asks for a folder, starting at `start`; calls `chosen` with it, or with juce::File() when
            the user cancels. May call back later, on the message thread. */
        std::function<void (const juce::File& start, std::function<void (const juce::File&)> chosen)> chooseFolder;
    };

    struct Kind
    {
        juce::String label;
        juce::String description;
        bool selected = false;
        juce::Rectangle<int> area;
    };

    enum KindIndex : int
    {
        fullMix = 0,
        parts = 1,
        dryParts = 2,
        newRooms = 3,
        originalRooms = 4
    };

    static constexpr int boxWidth = 560;
    static constexpr int boxHeight = 526;
    static constexpr int timerMs = 66;

    explicit ExportPanel (Model& model, Services services = {});
    ~ExportPanel() override;

    /** Shows the panel with its last choices; the last message and "Show in Finder" go. */
    void open();
    /** The Export click: starts an export of the current result, replacing the last exporter. */
    void start();
    /** The exporter's completion, on the message thread. */
    void exportFinished (bool ok, const juce::String& text, const juce::Array<juce::File>& files);
    void chooseFolder();
    void showInFinder();

    bool isExporting() const;
    /** The running or last export's progress, 0 to 1; 0 before any export. */
    float progress() const;
    juce::Rectangle<int> boxBounds() const;
    juce::Rectangle<int> statusBounds() const;
    juce::Rectangle<int> folderPathBounds() const noexcept { return folderPathArea; }
    const Kind& kind (int index) const { return kinds[static_cast<size_t> (index)]; }
    const juce::File& exportFolder() const noexcept { return folder; }
    const juce::String& lastMessage() const noexcept { return message; }
    const juce::Array<juce::File>& lastWrittenFiles() const noexcept { return writtenFiles; }

    /** Shows the running state at this progress without an exporter, for the gallery. */
    void previewExporting (float shownProgress)
    {
        preview = shownProgress;
        timerCallback();
    }

    /** The timer's work, reachable for tests. */
    void tick() { timerCallback(); }

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void timerCallback() override;
    void onClose();
    void onFolderChosen (const juce::File& chosen);
    void paintKinds (juce::Graphics& g);
    void paintStatus (juce::Graphics& g);

    Model& model;
    Services services;
    std::vector<Kind> kinds;

public:
    // The controls, reachable for the editor's tests and the gallery.
    Segmented formatSwitch{ { "24-bit WAV", "32-bit float WAV" } };
    Pill chooseFolderButton{ "Choose folder", Pill::secondary, 11 };
    Pill exportButton{ "Export", Pill::primary, 10 };
    Pill closeButton{ "Close", Pill::quiet };
    Pill showButton{ "Show in Finder", Pill::secondary };

private:
    juce::File folder;
    std::unique_ptr<Exporter> exporter;
    juce::String message;
    juce::Array<juce::File> writtenFiles;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::Rectangle<int> folderPathArea;
    std::optional<float> preview;
    int shownBarWidth = -1; // the progress bar's width as last painted, -1 while none is shown

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExportPanel)
};
} // namespace rev::ui
