#pragma once

#include "core/realtime/SharedService.h"
#include "core/words/EqBand.h"
#include "ui/shell/widgets/IconButton.h"
#include "ui/shell/widgets/Pill.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace rev
{
class RoomLibrary;
class RoomPresetStore;
struct RoomEntry;
} // namespace rev

namespace rev::ui
{
class Model;

/** The overlay in which the user picks the new room of one part: the rooms of the room library by
    category (all, favourites, recent, each family, imported files, user room presets), filtered by
    a search text and sorted by a column or by similarity to the current room. Every room the user
    moves to plays at once; Return, a double-click or the close button keeps it, Escape puts the
    part back as it was when the browser opened, and the whole visit is one "room change" step.
    It also imports impulse-response files and renames and deletes user preset rows.

    It holds the editor's model, through which every change goes, and the process's room library
    and preset store for its whole life. Rows borrow entries of the library and the store until
    the next refresh. Message thread only; its timer runs every 100 ms while it is open. */
class RoomBrowser : public juce::Component,
                    public juce::ListBoxModel,
                    public juce::Timer,
                    public juce::KeyListener
{
public:
    enum SortKey : int
    {
        sortByType = 0,
        sortByName = 1,
        sortByDecay = 2,
        sortByTone = 3,
        sortBySimilarity = 4
    };

    /** A column header: its label, the sort key it selects and where the layout put it. */
    struct Column
    {
        juce::String label;
        int sortKey;
        juce::Rectangle<int> bounds;
    };

    /** The rectangles of the layout, in the browser's coordinates. */
    struct Layout
    {
        juce::Rectangle<int> sidebar, header, columnHeader, footer, similarButton, list;
        bool isCompact = false;
    };

    static constexpr int rowHeight = 40;
    static constexpr int starColumnWidth = 44;

    explicit RoomBrowser (Model& model);
    ~RoomBrowser() override;

    /** Called at the end of every close. */
    std::function<void()> onClose;

    /** Shows the browser for a part; on a hidden browser it begins the "room change" edit. */
    void open (int part);
    /** Keeps the current room or puts the part back, ends the edit and hides; nothing while hidden. */
    void close (bool keep);

    void refresh (bool keepSelection);
    std::vector<const RoomEntry*> rowsForCategory (int category);
    void auditionRow (int row);
    void keepSelected();
    void toggleSimilar();
    juce::String currentRoomId();

    // Categories: All rooms, Favorites, Recent, one per family, Imported, User presets.
    int categoryCount() const noexcept { return families.size() + 5; }
    int importedCategory() const noexcept { return families.size() + 3; }
    int presetsCategory() const noexcept { return families.size() + 4; }
    juce::String categoryName (int index) const;
    int categoryIcon (int index) const;
    juce::Rectangle<int> categoryBounds (int index) const;

    // What it shows.
    int part() const noexcept { return editedPart; }
    int category() const noexcept { return shownCategory; }
    int count (int category) const;
    int sortKey() const noexcept { return sort; }
    bool isDescending() const noexcept { return descending; }
    const juce::String& similarityReference() const noexcept { return reference; }
    const juce::String& statusText() const noexcept { return status; }
    const std::vector<const RoomEntry*>& rows() const noexcept { return shownRows; }
    const juce::StringArray& familyNames() const noexcept { return families; }
    const Layout& layout() const noexcept { return areas; }
    const std::vector<Column>& columnHeaders() const noexcept { return columns; }
    juce::TextEditor& searchField() noexcept { return search; }
    juce::ListBox& roomList() noexcept { return list; }
    Pill& importButton() noexcept { return importPill; }
    IconButton& closeButton() noexcept { return closeIcon; }
    /** The inline rename editor of a user preset row, or null. */
    juce::TextEditor* renameEditor() noexcept { return rename.get(); }

    /** The search words of the search field (the favourite words taken out). */
    juce::StringArray queryWords() const;
    /** "Bright" above 7200 Hz, "Dark" below 5000 Hz, else "Flat"; empty for 0 or less. */
    static juce::String toneWord (float brightnessHz);

    // Import and user preset rows.
    void loadFile();
    void importChosenFile (const juce::File& file);
    void presetMenu (int row, juce::Point<int> screenPosition);
    /** Deletes a user preset (to the Trash) and clears it from the parts that name it. */
    void deletePreset (const juce::String& name);
    void renamePresetRow (int row);
    void finishRename (bool commit);

    //==============================================================================================
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool isSelected) override;
    juce::Component* refreshComponentForRow (int row, bool isSelected, juce::Component* existing) override;
    /** A press on a row: a room's star only stars it; elsewhere the row is selected (and plays)
        before the click is handled. */
    void rowPressed (int row, const juce::MouseEvent& e);
    void listBoxItemClicked (int row, const juce::MouseEvent& e) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent& e) override;
    void selectedRowsChanged (int lastRowSelected) override;

    /** Repaints the rows when the model moved, so that their current-room marks follow changes
        made elsewhere (undo, the host). */
    void timerCallback() override;

private:
    struct Remembered
    {
        juce::String room;
        std::array<float, 19> params{};
        EqBands roomEq = flatEqBands();
        EqBands partEq = flatEqBands();
        juce::String preset;
    };

    void revert();
    void sortRows (std::vector<const RoomEntry*>& rows) const;
    int categoryOfRoom (const juce::String& id);
    int rowWithId (const juce::String& id) const;
    void selectQuietly (int row);
    void moveSelection (int delta);
    bool isRowInStarColumn (const juce::MouseEvent& e) const;
    bool isCurrentRow (const RoomEntry& entry);
    /** Places the similar button for the current room and returns its label; empty (and no
        button) when there is no current room or Imported is shown. */
    juce::String similarLabel();
    void focusSearch();
    int pageStep() const;

    void layoutTall (int width, int height);
    void layoutShort (int width, int height);
    void layoutList (int x, int y, int width, int height);
    void layoutColumns();
    void paintCategories (juce::Graphics& g);
    void paintHeaderRow (juce::Graphics& g);
    void paintColumnHeaders (juce::Graphics& g);
    void paintEmptyList (juce::Graphics& g);
    void paintFooter (juce::Graphics& g);

    Model& model;
    const SharedServiceHandle<RoomLibrary> library;
    const SharedServiceHandle<RoomPresetStore> presets;

    int editedPart = 0;
    Remembered remembered;
    juce::String reference;
    juce::TextEditor search;
    juce::ListBox list{ "rooms" };
    const juce::StringArray families;
    int shownCategory = 0;
    std::vector<int> counts;
    int sort = sortByType;
    bool descending = false;
    std::vector<Column> columns;
    Pill importPill;
    IconButton closeIcon;
    Layout areas;
    int hoveredCategory = -1;
    int hoveredColumn = -1;
    bool isSimilarHovered = false;
    bool suppressAudition = false;
    juce::String status;
    bool isUnavailableReported = false;
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<juce::TextEditor> rename;
    juce::String renamedName;
    std::vector<const RoomEntry*> shownRows;
    int drawnRevision = -1;

    JUCE_DECLARE_WEAK_REFERENCEABLE (RoomBrowser)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RoomBrowser)
};

/** The chooser of an impulse-response file: "Load an impulse response", WAV, AIFF or FLAC. */
std::unique_ptr<juce::FileChooser> openIrFileChooser();
} // namespace rev::ui
