#pragma once

#include "core/realtime/OwnedJob.h"
#include "ui/panels/settings/SettingsServices.h"
#include "ui/shell/model/Model.h"
#include "ui/shell/widgets/Pill.h"
#include "ui/shell/widgets/Segmented.h"
#include "ui/shell/widgets/UpdateNotice.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace rev::ui
{
/** The editor's full-window overlay for its few settings and its cache: the removal amount, what
    changing rooms does to the reverb controls, the output limiter, the cache folder, how much the
    cache holds and moving it to the Trash, with the version line and the update notice. Every
    control reads and writes through the model or the settings file; the page keeps no settings.

    Thread contract: everything runs on the message thread, the 250 ms timer included. The cache's
    measuring ("Corvane cache size") and clearing ("Corvane cache clear") run on the one worker of
    `job`, which touches only its captured copies and the file system and reports back by posted
    messages that check `alive` and a weak reference to the page first. */
class SettingsPage : public juce::Component,
                     private juce::Timer
{
public:
    struct Row
    {
        juce::String label;
        juce::String detail;
        std::vector<juce::Component*> controls; // left to right; the page owns them
        std::function<juce::String()> detailProvider;
        bool twoLineDetail = false;
    };

    struct Card
    {
        juce::String title;
        int column = 0;
        std::vector<Row> rows;
        juce::Rectangle<int> bounds;
    };

    /** The scrolling surface of the cards; the parent of the row controls. */
    class Canvas : public juce::Component
    {
    public:
        explicit Canvas (SettingsPage& owner)
            : page (owner)
        {
        }
        void paint (juce::Graphics& g) override { page.paintCards (g); }

    private:
        SettingsPage& page;
    };

    /** The move-to-Trash confirmation over the whole page. */
    class Confirm : public juce::Component
    {
    public:
        explicit Confirm (SettingsPage& owner)
            : page (owner)
        {
        }
        void mouseDown (const juce::MouseEvent& e) override;
        void paint (juce::Graphics& g) override;
        void resized() override;

    private:
        juce::Rectangle<int> box() const;
        SettingsPage& page;
    };

    explicit SettingsPage (Model& model, SettingsServices services = {});
    ~SettingsPage() override;

    std::function<void()> onClose;
    std::function<void()> onOpenDownloadPage;

    void open();
    void close();
    void refresh();
    /** The timer's work, reachable for tests. */
    void tick() { refresh(); }

    /** Starts a new measurement of the cache (cancelling a running measurement or move). */
    void measureCacheNow();

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    void layoutCards (int width);
    void paintCards (juce::Graphics& g);

    const std::vector<Card>& getCards() const noexcept { return cards; }
    const Canvas& getCanvas() const noexcept { return canvas; }
    const juce::Viewport& getViewport() const noexcept { return viewport; }
    int getConfirmKind() const noexcept { return confirmKind; }
    int getBusyKind() const noexcept { return busyKind; }
    const juce::String& getAllText() const noexcept { return allText; }
    const juce::String& getTrackText() const noexcept { return trackText; }
    /** Whether a worker of the page is running. */
    bool isWorking() const { return job != nullptr && !job->isDone(); }

    juce::String cacheFolderText() const;
    juce::String confirmBody() const;
    juce::String versionLine() const;

    static juce::String sizeText (juce::int64 bytes);
    /** A first line shortened in the middle ("…") until it fits the width, keeping a third of its
        characters from the start; a candidate of 8 characters or fewer is taken as it is. */
    static juce::String shortenedInMiddle (const juce::String& line, const juce::Font& font, float width);

    Pill backButton{ "Back", Pill::secondary, 7 };
    Segmented removalSwitch{ juce::StringArray{ "Low", "Medium", "High", "X-High" } };
    Segmented roomsSwitch{ juce::StringArray{ "Reset", "Keep" } };
    Segmented limiterSwitch{ juce::StringArray{ "On", "Off" } };
    Pill showButton{ "Show", Pill::secondary };
    Pill changeButton{ "Change...", Pill::secondary };
    Pill clearTrackButton{ "Clear...", Pill::secondary };
    Pill clearAllButton{ "Clear all...", Pill::secondary };
    Pill cancelButton{ "Cancel", Pill::secondary };
    Pill moveButton{ "Move to Trash", Pill::danger };
    UpdateNotice updateNotice;

    /** What the measuring worker reports; the gallery shows a state through it too. */
    struct CacheReport
    {
        juce::int64 allBytes = 0, trackBytes = 0;
        int allCount = 0, trackCount = 0;
        bool isAra = false;
    };

    /** Takes a measurement's figures into the rows' texts and ends a move's busy state. */
    void cacheMeasured (const CacheReport& report);
    /** Notes the folders a move of this track (kind 1) or of everything (2) could not put into
        the Trash; the next measurement's row says so. */
    void noteNotMoved (int folders, int kind);

private:
    void timerCallback() override { tick(); }
    void buildCards();
    void installActions();
    bool isCompact() const { return getHeight() < 420; }
    int headerHeight() const { return isCompact() ? 44 : 56; }
    juce::String removalDetail();
    void refreshCacheControls();
    void paintRow (juce::Graphics& g, const Card& card, const Row& row, int index);

    void showCacheFolder();
    void moveConfirmed();
    void trash (std::vector<juce::File> folders, bool everything, std::vector<juce::File> keep);
    void trashAll();
    void chooseCacheFolder();
    void useCacheFolder (const juce::File& chosen);

    Model& model;
    SettingsServices services;
    juce::Viewport viewport;
    Canvas canvas{ *this };
    Confirm confirm{ *this };
    std::vector<Card> cards;
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<OwnedJob> job;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    juce::String allText{ "Measuring..." }, trackText{ "Measuring..." };
    juce::int64 allBytes = -1, trackBytes = -1;
    int allCount = 0, trackCount = 0;
    int confirmKind = 0; // 0 none, 1 this track, 2 everything
    int busyKind = 0;    // 0 idle, 1 this track is moving to the Trash, 2 everything is
    int notMoved = 0;    // folders the last move left because the Trash refused them
    int notMovedKind = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SettingsPage)
    JUCE_DECLARE_NON_COPYABLE (SettingsPage)
};
} // namespace rev::ui
