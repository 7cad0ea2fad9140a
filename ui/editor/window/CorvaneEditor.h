#pragma once

#include "core/realtime/SharedService.h"
#include "ui/editor/content/EditorContent.h"
#include "ui/shell/look/LookAndFeel.h"
#include "ui/shell/model/Model.h"
#include "ui/shell/update/UpdateChecker.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace rev
{
class RoomPresetStore;

namespace ui
{
struct Masks;

/** A window size that is wide and low: both sides above 0 and the width at least 2.4 times the
    height. */
bool isStripShape (juce::Point<int> size);
/** A strip shape that also leaves more than 80 pixels of the room the host offers, in either
    direction. */
bool isStripShapeInRoom (juce::Point<int> size, juce::Point<int> room);
} // namespace ui

/** What the processor knows of the host the editor opens in. */
struct EditorHost
{
    juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_Undefined;
    bool isBoundToAra = false;
    bool hasAraEditorView = false;
};

/** What the editor reaches outside itself, each replaceable by tests; an empty one is the real
    thing. */
struct EditorServices
{
    /** A request for one audio file to open. */
    struct FileRequest
    {
        juce::String title;
        juce::File initialLocation;
        juce::String patterns;
        int flags = 0;
    };
    /** Shows the request and later calls back with the chosen file (empty when cancelled). Empty:
        a juce::FileChooser that the editor owns, launched asynchronously. */
    std::function<void (const FileRequest&, std::function<void (const juce::File&)>)> chooseFile;
    /** Milliseconds on the clock of the model's undo history. Empty: the high-resolution counter. */
    std::function<double()> clockMs;
    /** Whether a mouse button is held now. Empty: JUCE's real-time modifier state. */
    std::function<bool()> isMouseButtonDown;
    /** The update checker's page fetch and address. */
    UpdateChecker::PageFetcher fetchPage = UpdateChecker::fetchVersionPage;
    juce::String pageAddress = updatecheck::configuredPageAddress();
};

/** The plug-in's editor window in every deliverable. It owns its look and feel (also JUCE's
    default while it lives), the brand images, a tooltip window, the update checker, the one UI
    model and the content that holds every panel and view. It lays the content out at 1240 x 818
    units and scales it into whatever size it has, in the normal, strip or letterbox layout; the
    user sizes it with a corner, or the host sizes it (an ARA host other than AAX, or AAX with its
    view-size notice, command CNAX). It wires the content's commands, handles the keys and runs a
    200 ms timer for the update notice, the host's rooms, the open-edit watchdog, automatic
    processing and the default part. Logs 0x701 when opened and 0x702 when closed.

    Message thread only: construction, destruction, every callback and the chooser's completion.
    The host or the standalone window deletes it; it never outlives its processor. */
class CorvaneEditor : public juce::AudioProcessorEditor,
                      private juce::Timer
{
public:
    using Content = ui::EditorContent;

    enum class SizingMode
    {
        user = 0,
        aaxHost = 1,
        araHost = 2
    };

    enum class Layout
    {
        normal = 0,
        strip = 1,
        letterbox = 2
    };

    static constexpr int contentWidth = 1240, contentHeight = 818;
    static constexpr double aspectRatio = 1240.0 / 818.0;
    static constexpr float minScale = 0.75f, maxScale = 1.6f;
    /** The command the AAX view-size notice posts: "CNAX", the first letter in the top byte. */
    static constexpr int viewSizeCommand = ('C' << 24) | ('N' << 16) | ('A' << 8) | 'X';
    static constexpr const char* maxViewWidthProperty = "corvane.aaxMaxViewW";
    static constexpr const char* maxViewHeightProperty = "corvane.aaxMaxViewH";
    static constexpr const char* chooserTitle = "Choose a song or a stem";
    static constexpr const char* chooserPatterns = "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.m4a;*.caf;*.ogg";

    CorvaneEditor (juce::AudioProcessor& processor, std::unique_ptr<ui::Model> model, EditorHost host,
                   EditorServices services = {});
    ~CorvaneEditor() override;

    int selectPart (int part);
    int defaultPart();
    void undoRedo (bool redo);
    void process();
    void showSettings();
    void chooseFile();
    void updateHostLayout();
    void setHostSized (bool hostSized);
    juce::Point<int> scaledDefaultSize() const;

    /** The two rooms of CORVANE_HOST_ROOM, each (-1, -1) when unknown; read afresh each call. */
    static std::pair<juce::Point<int>, juce::Point<int>> hostRoom();
    /** Parses CORVANE_HOST_ROOM into the two rooms; false when it is missing or empty. */
    static bool readHostRoomEnv (juce::Point<int>& first, juce::Point<int>& second);
    /** The room parse of one text, as readHostRoomEnv applies it to the variable. */
    static bool parseHostRooms (const juce::String& text, juce::Point<int>& first, juce::Point<int>& second);

    /** What the 200 ms timer runs; tests call it directly. */
    void tick();

    // What the editor decided, for tests and the gallery.
    SizingMode sizingMode() const noexcept { return sizing; }
    Layout layout() const noexcept { return shownLayout; }
    juce::Point<int> layoutSize() const noexcept { return shownLayoutSize; }
    juce::Point<double> maxViewSize() const noexcept { return maxView; }
    int selectedPart() const noexcept { return selected; }
    float lastNormalScale() const noexcept { return normalScale; }
    Content& content() noexcept { return *contentView; }
    ui::Model& model() noexcept { return *editorModel; }
    UpdateChecker& updateChecker() noexcept { return checker; }

    void parentSizeChanged() override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void handleCommandMessage (int commandId) override;

private:
    void timerCallback() override { tick(); }
    void wireContent();
    void chooseSizingMode (const EditorHost& host);
    void applyStandaloneColours();
    bool closeTopOverlay();
    void showUpdateNotice();
    void followHostRooms();
    void closeStaleEdit();
    void keepKeyboardFocus();
    void takeAutoProcess();
    void launchChooser (const EditorServices::FileRequest& request, std::function<void (const juce::File&)> done);
    double nowMs() const;
    bool isMouseButtonDown() const;
    bool isStandalone() const noexcept { return wrapper == juce::AudioProcessor::wrapperType_Standalone; }
    void layoutContent (int width, int height);

    const EditorServices services;
    const juce::AudioProcessor::WrapperType wrapper;
    const std::shared_ptr<const ui::Masks> masks;
    const SharedServiceHandle<RoomPresetStore> presets; // the room panel's and browser's store, kept while open
    ui::LookAndFeel look;
    std::unique_ptr<juce::TooltipWindow> tooltips;
    UpdateChecker checker;
    std::unique_ptr<ui::Model> editorModel;
    std::unique_ptr<Content> contentView;
    std::unique_ptr<juce::FileChooser> fileChooser;

    SizingMode sizing = SizingMode::user;
    Layout shownLayout = Layout::normal;
    juce::Point<int> shownLayoutSize;
    juce::Point<double> maxView{ -1.0, -1.0 };
    juce::Point<int> seenRoomA{ -2, -2 }, seenRoomB{ -2, -2 };
    int selected = 0;
    bool inHostLayout = false;
    float normalScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneEditor)
};
} // namespace rev
