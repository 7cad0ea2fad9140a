#pragma once

#include "ui/shell/testing/FakeModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace rev::ui::gallery
{
/** What a page builds on: a model with a real scene and undo history that a page may script. */
struct GalleryContext
{
    FakeModel& model;
};

/** One picture of the gallery: a board of components in the states a person should look at,
    written as <name>@1x.png and <name>@2x.png. A page is one function that builds its board; the
    list in Gallery.cpp names every page. Message thread only. */
struct GalleryPage
{
    const char* name;
    std::function<std::unique_ptr<juce::Component> (GalleryContext&)> build;
};

/** Every page, in the order they are written. */
std::vector<GalleryPage> galleryPages();

/** Installs the default room pack that the build made for the browser's tests in the gallery's
    private home (once), so that the browser and the room panel show real rooms. */
void installGalleryRooms();

/** A board: a dark panel that lays its children out in captioned cells, row by row. */
class Board : public juce::Component
{
public:
    explicit Board (int width);

    /** Adds a component of the given size in the next cell, with a caption under it; the board owns
        it. Returns it, for a page to put it into its state afterwards. */
    template <typename C>
    C& add (std::unique_ptr<C> item, int width, int height, const juce::String& caption)
    {
        auto& added = *item;
        place (std::move (item), width, height, caption);
        return added;
    }

    /** Starts a new row under a heading. */
    void heading (const juce::String& text);

    void paint (juce::Graphics& g) override;

private:
    void place (std::unique_ptr<juce::Component> item, int width, int height, const juce::String& caption);

    struct Caption
    {
        juce::Rectangle<int> area;
        juce::String text;
        bool isHeading;
    };

    std::vector<std::unique_ptr<juce::Component>> items;
    std::vector<Caption> captions;
    int x = 0, y = 0, rowHeight = 0;
};

/** Paints a button with forced pointer states (over, down), which a snapshot can't otherwise show. */
template <typename ButtonType>
class ForcedButton : public juce::Component
{
public:
    template <typename... Args>
    ForcedButton (bool isOver, bool isDown, Args&&... args)
        : button (std::forward<Args> (args)...)
        , over (isOver)
        , down (isDown)
    {
    }

    ButtonType button;

    void paint (juce::Graphics& g) override
    {
        button.setBounds (getLocalBounds());
        button.paintButton (g, over, down);
    }

private:
    bool over, down;
};

// The pages.
std::unique_ptr<juce::Component> widgetsPage (GalleryContext& context);
std::unique_ptr<juce::Component> controlsPage (GalleryContext& context);
std::unique_ptr<juce::Component> iconsPage (GalleryContext& context);
std::unique_ptr<juce::Component> palettePage (GalleryContext& context);
std::unique_ptr<juce::Component> transientPage (GalleryContext& context);
std::unique_ptr<juce::Component> eqGraphPage (GalleryContext& context);
std::unique_ptr<juce::Component> partsPage (GalleryContext& context);
std::unique_ptr<juce::Component> timelinePage (GalleryContext& context);
std::unique_ptr<juce::Component> browserPage (GalleryContext& context);
std::unique_ptr<juce::Component> eqPickersPage (GalleryContext& context);
std::unique_ptr<juce::Component> headerPage (GalleryContext& context);
std::unique_ptr<juce::Component> settingsPage (GalleryContext& context);
std::unique_ptr<juce::Component> roomPanelPage (GalleryContext& context);
std::unique_ptr<juce::Component> editorPage (GalleryContext& context);
std::unique_ptr<juce::Component> editorSizesPage (GalleryContext& context);
std::unique_ptr<juce::Component> processPanelPage (GalleryContext& context);
std::unique_ptr<juce::Component> exportPanelPage (GalleryContext& context);
} // namespace rev::ui::gallery
