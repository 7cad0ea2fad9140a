/*
 * Lets the user search, sort and try out rooms for one part of the scene, then keep or undo the
 * choice. open begins an edit, remembers the part's state and fills the list; picking a row
 * applies its room at once through the model; close records the room as recent or calls revert,
 * then ends the edit. refresh rebuilds the counts and shownRows from category, search text and
 * sort order, and has to run after any of them changes. Selecting a row auditions it through
 * selectedRowsChanged, so code that only moves the highlight sets suppressAudition first.
 */
#include "ui/views/browser/RoomBrowser.h"

#include "core/scene/Scene.h"
#include "core/words/PartControls.h"
#include "rooms/library/RoomLibrary.h"
#include "rooms/library/RoomSearch.h"
#include "rooms/presets/RoomPresets.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/model/Model.h"
#include "ui/views/browser/RoomRowArea.h"

#include <algorithm>

// The browser's state, its rows and what the user's clicks and keys do with them.
namespace rev::ui
{
namespace
{
// The prefix of an id tells its kind; an id with neither prefix is looked up in the catalogue.
const juce::String presetPrefix ("preset:");
const juce::String filePrefix ("file:");
const juce::String favoriteWord (" favorite");
constexpr int timerIntervalMs = 100;

bool isPresetId (const juce::String& id)
{
    return id.startsWith (presetPrefix);
}
} // namespace

RoomBrowser::RoomBrowser (Model& modelToUse)
    : model (modelToUse)
    , families (library->families())
    , columns{ { "Name", sortByName, {} }, { "Type", sortByType, {} }, { "Decay", sortByDecay, {} }, { "Tone", sortByTone, {} } }
    , importPill ("Load IR file...", Pill::secondary, 23)
    , closeIcon (9, "Close (Escape)")
{
    search.setFont (font (archivoRegular, 14.0f, 0.0f));
    search.setIndents (38, 11);
    search.setTextToShowWhenEmpty ("Search rooms: hall, bright plate, short drum room, wide, reverse", colour (Palette::textDim));
    // Typing drops the selection, so refresh highlights the first match instead, without playing
    // it.
    search.onTextChange = [this]
    { refresh (false); };
    search.onReturnKey = [this]
    { keepSelected(); };
    search.onEscapeKey = [this]
    { close (false); };
    addAndMakeVisible (search);

    list.setModel (this);
    list.setRowHeight (rowHeight);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    list.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    list.getViewport()->setScrollBarThickness (10);
    // The keyboard stays with the search field; keyPressed moves the selection from there.
    list.setWantsKeyboardFocus (false);
    addAndMakeVisible (list);

    importPill.setTooltip ("Use an impulse response of your own (WAV, AIFF or FLAC). It's kept under Imported.");
    importPill.onClick = [this]
    { loadFile(); };
    addAndMakeVisible (importPill);

    closeIcon.onClick = [this]
    { close (true); };
    addAndMakeVisible (closeIcon);

    setWantsKeyboardFocus (true);
    // Key listeners run before the field's own key handling, so the arrows, page keys, Return and
    // Escape are taken here and other keys still reach the text.
    search.addKeyListener (this);
    setVisible (false);
}

RoomBrowser::~RoomBrowser()
{
    // Both members hold a pointer to this object, so they are detached before they are destroyed.
    search.removeKeyListener (this);
    list.setModel (nullptr);
}

//==================================================================================================
void RoomBrowser::open (int partToEdit)
{
    JUCE_ASSERT_MESSAGE_THREAD
    editedPart = juce::jlimit (0, Scene::kParts - 1, partToEdit);
    // Opening again while already shown starts no second edit, which keeps beginEdit paired with
    // the single endEdit in close.
    if (!isVisible())
        model.beginEdit ("room change", false);

    // The snapshot that revert puts back, taken before any row can be auditioned. Without a scene
    // it stays empty.
    remembered = {};
    if (auto* scene = model.scene())
    {
        remembered.room = scene->roomName (editedPart);
        for (int row = 0; row < Scene::kRows; ++row)
            remembered.params[static_cast<size_t> (row)] = scene->param (editedPart, row);
        remembered.roomEq = scene->eqBands (editedPart, EqSet::room);
        remembered.partEq = scene->eqBands (editedPart, EqSet::part);
        remembered.preset = scene->presetName (editedPart);
    }

    // The false keeps onTextChange from running refresh while the fields below still hold the last
    // session's values.
    search.setText ({}, false);
    shownCategory = remembered.preset.isNotEmpty() ? presetsCategory() : categoryOfRoom (remembered.room);
    sort = sortByType;
    reference.clear();
    descending = false;
    status.clear();

    setVisible (true);
    // The search is empty and nothing is kept, so this selects no row; the current room's row is
    // chosen below.
    refresh (false);

    // Preset rows carry the prefix in their id: a preset named Small is found as preset:Small.
    const auto target = rowWithId (remembered.preset.isNotEmpty() ? presetPrefix + remembered.preset : remembered.room);
    if (target >= 0)
    {
        const auto last = static_cast<int> (shownRows.size()) - 1;
        // Quiet, because this room is already in place and must not be chosen again.
        selectQuietly (target);
        // Brings 3 rows above and 4 below into view for context, clamped to the list: for row 10
        // of 50 it scrolls to row 7 and then to row 14.
        list.scrollToEnsureRowIsOnscreen (juce::jmax (0, target - 3));
        list.scrollToEnsureRowIsOnscreen (juce::jmin (last, target + 4));
    }

    focusSearch();
    startTimer (timerIntervalMs);
}

// Return, a double click and the close button pass true, Escape passes false. A call while hidden
// does nothing, so the edit isn't ended twice.
void RoomBrowser::close (bool keep)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!isVisible())
        return;

    if (keep)
    {
        // Only the room that is kept becomes recent, not those tried on the way.
        if (auto* scene = model.scene())
            library->addRecent (scene->roomName (editedPart));
    }
    else
    {
        revert();
    }

    // Comes after revert, so that the restoring changes belong to the same edit as the auditions
    // they undo.
    model.endEdit();
    stopTimer();
    // Hidden before onClose runs, so a handler finds the browser already closed.
    setVisible (false);
    if (onClose)
        onClose();
}

// Puts the room back first and compares the other values afterwards, so anything that step changed
// is caught as well. Only values that differ from the snapshot are written.
void RoomBrowser::revert()
{
    model.chooseRoom (editedPart, remembered.room);
    auto* scene = model.scene();
    if (scene == nullptr)
        return;

    // Solo stays as the user left it: it is how they listened while trying rooms.
    for (int row = 0; row < Scene::kRows; ++row)
    {
        const auto value = remembered.params[static_cast<size_t> (row)];
        if (row != StemRow::solo && scene->param (editedPart, row) != value)
            model.editParam (editedPart, row, value);
    }
    // The last argument picks the set of bands: 0 for the room's, 1 for the part's.
    if (!sameEqBands (scene->eqBands (editedPart, EqSet::room), remembered.roomEq))
        model.editEqBands (editedPart, remembered.roomEq, 0);
    if (!sameEqBands (scene->eqBands (editedPart, EqSet::part), remembered.partEq))
        model.editEqBands (editedPart, remembered.partEq, 1);
    model.editPreset (editedPart, remembered.preset);
}

// Whatever can't be placed falls back to category 0, All rooms: an empty id, a file that isn't
// imported, a room outside the catalogue or one whose family isn't listed.
int RoomBrowser::categoryOfRoom (const juce::String& id)
{
    if (id.isEmpty())
        return 0;
    if (id.startsWith (filePrefix))
        return library->importedEntry (id) != nullptr ? importedCategory() : 0;

    const auto index = library->indexOf (id);
    if (index < 0)
        return 0;
    const auto family = families.indexOf (library->catalogue().entries()[static_cast<size_t> (index)].family);
    // Categories 0 to 2 are All rooms, Favorites and Recent, so the first family is category 3.
    return family >= 0 ? 3 + family : 0;
}

//==================================================================================================
juce::StringArray RoomBrowser::queryWords() const
{
    return roomQueryWords (search.getText()).words;
}

// Collects the rows of one category that match the search text, then orders them. The result
// points at entries held elsewhere rather than copying them, so those entries must outlive its
// use.
std::vector<const RoomEntry*> RoomBrowser::rowsForCategory (int categoryIndex)
{
    const auto words = queryWords();
    // For the sources that library->search doesn't cover: imported files, recents and presets.
    const auto matches = [&words] (const RoomEntry& entry)
    { return hasEveryWord (entry, words); };
    const bool isFamily = categoryIndex >= 3 && categoryIndex < importedCategory();
    std::vector<const RoomEntry*> found;

    if (categoryIndex == 0 || categoryIndex == 1 || isFamily)
    {
        const bool isSimilar = sort == sortBySimilarity;
        // Favorites are asked for through the query itself: a search for hall is sent as "hall
        // favorite".
        const auto query = search.getText() + (categoryIndex == 1 ? favoriteWord : juce::String());
        const auto family = isFamily ? families[categoryIndex - 3] : juce::String();
        const auto& entries = library->catalogue().entries();
        for (const auto index : library->search (query, family, isSimilar ? RoomSort::mostSimilar : RoomSort::catalogueOrder,
                                                 isSimilar ? reference : juce::String()))
            found.push_back (&entries[static_cast<size_t> (index)]);

        // Imported files come from a list of their own, so the favorites among them are added
        // after the catalogue's.
        if (categoryIndex == 1)
            for (const auto* entry : library->importedEntries())
                if (library->isFavorite (entry->id) && matches (*entry))
                    found.push_back (entry);
    }
    else if (categoryIndex == 2)
    {
        // Keeps the order of the recents list and skips an id that no longer leads to an entry.
        for (const auto& id : library->recents())
            if (const auto* entry = library->entryFor (id); entry != nullptr && matches (*entry))
                found.push_back (entry);
    }
    else if (categoryIndex == importedCategory())
    {
        for (const auto* entry : library->importedEntries())
            if (matches (*entry))
                found.push_back (entry);
    }
    else if (categoryIndex == presetsCategory())
    {
        // The address of each row is kept after the loop, so browserRows has to return a reference
        // to a lasting list, not a temporary.
        for (const auto& row : presets->browserRows())
            if (matches (row))
                found.push_back (&row);
    }

    sortRows (found);
    // Reversing the finished list also flips the order of rows with equal keys.
    if (descending)
        std::reverse (found.begin(), found.end());
    return found;
}

// Orders by name, decay or tone; for other keys the rows stay as they were collected. The stable
// sort keeps that order among equal keys too.
void RoomBrowser::sortRows (std::vector<const RoomEntry*>& rowsToSort) const
{
    const auto byKey = [this] (const RoomEntry* a, const RoomEntry* b)
    {
        switch (sort)
        {
            case sortByName:
                // Natural order reads digits as numbers, so Hall 2 comes before Hall 10; case is
                // ignored.
                return a->name.compareNatural (b->name, false) < 0;
            case sortByDecay:
                return a->rt60 < b->rt60;
            case sortByTone:
                // Brightest first, whereas decay starts with the shortest.
                return a->brightness > b->brightness;
            default:
                return false;
        }
    };
    if (sort == sortByName || sort == sortByDecay || sort == sortByTone)
        std::stable_sort (rowsToSort.begin(), rowsToSort.end(), byKey);
}

int RoomBrowser::count (int categoryIndex) const
{
    // counts is filled by refresh, so the range check also gives 0 before the first one.
    return juce::isPositiveAndBelow (categoryIndex, static_cast<int> (counts.size())) ? counts[static_cast<size_t> (categoryIndex)] : 0;
}

// With keepSelection the selected room is found again by id, because its row number can change; if
// it is no longer listed, nothing is selected. Without a kept room, a non-empty search selects its
// first match.
void RoomBrowser::refresh (bool keepSelection)
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::String keptId;
    // Read before shownRows is replaced below, after which the old row number would mean another
    // room.
    if (const auto selected = list.getSelectedRow(); keepSelection && juce::isPositiveAndBelow (selected, static_cast<int> (shownRows.size())))
        keptId = shownRows[static_cast<size_t> (selected)]->id;

    counts.assign (static_cast<size_t> (categoryCount()), 0);
    // Every category is searched again, not just the shown one, so that all counts follow the
    // search text.
    for (int c = 0; c < categoryCount(); ++c)
        counts[static_cast<size_t> (c)] = static_cast<int> (rowsForCategory (c).size());

    // Nothing selected here plays: the rows change under the list, the room stays.
    const juce::ScopedValueSetter<bool> quiet (suppressAudition, true);
    shownRows = rowsForCategory (shownCategory);
    list.updateContent();
    // The list remembers row numbers, which may now stand for other rooms.
    list.deselectAllRows();
    if (keptId.isNotEmpty())
    {
        if (const auto row = rowWithId (keptId); row >= 0)
            list.selectRow (row);
    }
    else if (search.getText().isNotEmpty() && !shownRows.empty())
    {
        list.selectRow (0);
        list.scrollToEnsureRowIsOnscreen (0);
    }
    repaint();
}

int RoomBrowser::rowWithId (const juce::String& id) const
{
    for (size_t row = 0; row < shownRows.size(); ++row)
        if (shownRows[row]->id == id)
            return static_cast<int> (row);
    return -1;
}

void RoomBrowser::selectQuietly (int row)
{
    // selectRow calls selectedRowsChanged before it returns, so the flag is needed only for this
    // scope; the setter then restores its earlier value.
    const juce::ScopedValueSetter<bool> quiet (suppressAudition, true);
    list.selectRow (row);
}

void RoomBrowser::auditionRow (int row)
{
    // Also covers the -1 that selectedRowsChanged passes on when nothing is selected.
    if (!juce::isPositiveAndBelow (row, static_cast<int> (shownRows.size())))
        return;
    model.chooseRoom (editedPart, shownRows[static_cast<size_t> (row)]->id);
    // Picking a room also switches the part's new room on.
    if (auto* scene = model.scene(); scene != nullptr && scene->param (editedPart, StemRow::roomon) <= 0.5f)
        model.editParam (editedPart, StemRow::roomon, 1.0f);
}

// The selected row takes precedence over the part's room in the scene; the result is empty when
// neither exists.
juce::String RoomBrowser::currentRoomId()
{
    if (const auto row = list.getSelectedRow(); juce::isPositiveAndBelow (row, static_cast<int> (shownRows.size())))
        return shownRows[static_cast<size_t> (row)]->id;
    if (auto* scene = model.scene())
        return scene->roomName (editedPart);
    return {};
}

void RoomBrowser::keepSelected()
{
    const auto row = list.getSelectedRow();
    auto* scene = model.scene();
    // After a search the first match is highlighted but not yet applied, so Return applies it
    // here. A room that is already in place isn't chosen again.
    if (juce::isPositiveAndBelow (row, static_cast<int> (shownRows.size())) && scene != nullptr
        && scene->roomName (editedPart) != shownRows[static_cast<size_t> (row)]->id)
        auditionRow (row);
    close (true);
}

void RoomBrowser::toggleSimilar()
{
    const auto id = currentRoomId();
    if (id.isEmpty())
        return;
    // Asking again for the same room switches the similarity order off; asking for another one
    // makes that the new reference.
    if (sort == sortBySimilarity && reference == id)
    {
        sort = sortByType;
        reference.clear();
    }
    else
    {
        sort = sortBySimilarity;
        reference = id;
    }
    descending = false;
    refresh (true);
    // Goes to the top first, so the view moves down only as far as the selected row needs.
    list.scrollToEnsureRowIsOnscreen (0);
    if (const auto selected = list.getSelectedRow(); selected >= 0)
        list.scrollToEnsureRowIsOnscreen (selected);
    focusSearch();
}

void RoomBrowser::focusSearch()
{
    // JUCE expects a component to be on screen when it takes the focus.
    if (search.isShowing())
        search.grabKeyboardFocus();
}

//==================================================================================================
juce::String RoomBrowser::categoryName (int index) const
{
    if (index == 0)
        return "All rooms";
    if (index == 1)
        return "Favorites";
    if (index == 2)
        return "Recent";
    if (index == importedCategory())
        return "Imported";
    if (index == presetsCategory())
        return "User presets";
    // Skips the three fixed categories: index 4 is the second family.
    return families[index - 3];
}

int RoomBrowser::categoryIcon (int index) const
{
    if (index == 1)
        return 6;
    if (index == 2)
        return 22;
    if (index == importedCategory())
        return 23;
    if (index == presetsCategory())
        return 11;
    return -1;
}

juce::String RoomBrowser::toneWord (float brightnessHz)
{
    if (brightnessHz <= 0.0f)
        return {};
    // Both limits belong to Flat: 5000 and 7200 give Flat, 7201 gives Bright and 4999 gives Dark.
    if (brightnessHz > 7200.0f)
        return "Bright";
    if (brightnessHz < 5000.0f)
        return "Dark";
    return "Flat";
}

//==================================================================================================
void RoomBrowser::mouseMove (const juce::MouseEvent& e)
{
    const auto point = e.getPosition();
    int category = -1;
    for (int i = 0; i < categoryCount() && category < 0; ++i)
        if (categoryBounds (i).contains (point))
            category = i;
    int column = -1;
    for (size_t i = 0; i < columns.size() && column < 0; ++i)
        if (columns[i].bounds.contains (point))
            column = static_cast<int> (i);
    similarLabel();
    const bool overSimilar = areas.similarButton.contains (point) && currentRoomId().isNotEmpty();

    if (category != hoveredCategory || column != hoveredColumn || overSimilar != isSimilarHovered)
    {
        hoveredCategory = category;
        hoveredColumn = column;
        isSimilarHovered = overSimilar;
        repaint();
    }
    const bool isOverAny = category >= 0 || column >= 0 || overSimilar;
    // Set on each move rather than only on a change, because mouseExit clears the hover state but
    // leaves the cursor as it was.
    setMouseCursor (isOverAny ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void RoomBrowser::mouseExit (const juce::MouseEvent&)
{
    hoveredCategory = -1;
    hoveredColumn = -1;
    isSimilarHovered = false;
    repaint();
}

// Tests the categories, then the column headers, then the similarity button, and acts on the first
// hit only.
void RoomBrowser::mouseDown (const juce::MouseEvent& e)
{
    const auto point = e.getPosition();
    for (int i = 0; i < categoryCount(); ++i)
    {
        if (!categoryBounds (i).contains (point))
            continue;
        shownCategory = i;
        // Only library->search can order by a reference, and the imported list doesn't come from
        // it, so the sort goes back to Type.
        if (sort == sortBySimilarity && i == importedCategory())
        {
            sort = sortByType;
            reference.clear();
        }
        refresh (true);
        focusSearch();
        return;
    }

    for (const auto& column : columns)
    {
        if (!column.bounds.contains (point))
            continue;
        // A second click on the active column reverses it: Decay goes from shortest first to
        // longest first. Type keeps its one direction.
        if (column.sortKey == sort && sort != sortByType)
        {
            descending = !descending;
        }
        else
        {
            sort = column.sortKey;
            descending = false;
        }
        refresh (true);
        focusSearch();
        return;
    }

    similarLabel();
    if (areas.similarButton.contains (point) && currentRoomId().isNotEmpty())
        toggleSimilar();
}

void RoomBrowser::visibilityChanged()
{
    if (isVisible())
        focusSearch();
}

//==================================================================================================
bool RoomBrowser::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Keys typed in the search field arrive here and get the same handling as keys sent to the
    // browser itself.
    return keyPressed (key);
}

bool RoomBrowser::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Keys with a modifier pass through, so the search field can still use them, for example to
    // select text.
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return false;

    const auto code = key.getKeyCode();
    if (code == juce::KeyPress::escapeKey)
    {
        close (false);
        return true;
    }
    if (code == juce::KeyPress::returnKey)
    {
        keepSelected();
        return true;
    }
    // Placed after Escape and Return, which have to work with an empty list too. It also
    // guarantees moveSelection at least one row.
    if (shownRows.empty())
        return false;

    if (code == juce::KeyPress::upKey)
        moveSelection (-1);
    else if (code == juce::KeyPress::downKey)
        moveSelection (1);
    else if (code == juce::KeyPress::pageUpKey)
        moveSelection (-pageStep());
    else if (code == juce::KeyPress::pageDownKey)
        moveSelection (pageStep());
    else
        return false;
    return true;
}

int RoomBrowser::pageStep() const
{
    const auto visibleRows = list.getHeight() / rowHeight;
    // A page moves by one row less than fits, so one row stays in view: 12 visible rows give a
    // step of 11. A very short list still moves by 1, never by 0 or backwards.
    return visibleRows <= 2 ? 1 : visibleRows - 1;
}

void RoomBrowser::moveSelection (int delta)
{
    const auto rowCount = static_cast<int> (shownRows.size());
    auto start = list.getSelectedRow();
    // Without a selection, Down starts just before the first row and Up just after the last: -1 +
    // 1 = 0, or 20 - 1 = 19 with 20 rows.
    if (!juce::isPositiveAndBelow (start, rowCount))
        start = delta < 0 ? rowCount : -1;
    const auto target = juce::jlimit (0, rowCount - 1, start + delta);
    // Selected quietly and auditioned below, so a key press doesn't choose the room twice.
    selectQuietly (target);
    list.scrollToEnsureRowIsOnscreen (target);
    auditionRow (target);
}

//==================================================================================================
int RoomBrowser::getNumRows()
{
    return static_cast<int> (shownRows.size());
}

bool RoomBrowser::isRowInStarColumn (const juce::MouseEvent& e) const
{
    // The event has to be relative to the row, since its x is compared with the row's width.
    return e.x >= list.getVisibleRowWidth() - starColumnWidth;
}

juce::Component* RoomBrowser::refreshComponentForRow (int row, bool, juce::Component* existing)
{
    // The list hands back an earlier component for reuse and owns whatever is returned, so nothing
    // is deleted here. The cast relies on this method creating nothing but RoomRowArea; a reused
    // one gets its new row number next.
    auto* area = existing != nullptr ? static_cast<RoomRowArea*> (existing) : new RoomRowArea (*this);
    area->row = row;
    return area;
}

void RoomBrowser::rowPressed (int row, const juce::MouseEvent& e)
{
    if (!juce::isPositiveAndBelow (row, static_cast<int> (shownRows.size())))
        return;
    const bool isStar = isRowInStarColumn (e) && !isPresetId (shownRows[static_cast<size_t> (row)]->id);
    // Selecting a row auditions it, which a press on the star must not do. A menu click on a
    // selected row leaves the selection alone too. Preset rows have no star, so their full width
    // selects.
    if (!isStar && !(e.mods.isPopupMenu() && list.isRowSelected (row)))
        list.selectRow (row);
    listBoxItemClicked (row, e);
}

void RoomBrowser::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    if (!juce::isPositiveAndBelow (row, static_cast<int> (shownRows.size())))
        return;
    const auto id = shownRows[static_cast<size_t> (row)]->id;
    if (isPresetId (id) && e.mods.isRightButtonDown())
    {
        presetMenu (row, e.getScreenPosition());
    }
    else if (isRowInStarColumn (e) && !isPresetId (id))
    {
        library->setFavorite (id, !library->isFavorite (id));
        // A changed favorite can add or remove a row and alters the counts, so everything is
        // rebuilt.
        refresh (true);
    }
    else
    {
        // Needed for a click on the row that is already selected, which causes no
        // selectedRowsChanged.
        auditionRow (row);
        focusSearch();
    }
}

void RoomBrowser::listBoxItemDoubleClicked (int row, const juce::MouseEvent& e)
{
    // Two quick clicks on the star must not close the browser.
    if (isRowInStarColumn (e) || !juce::isPositiveAndBelow (row, static_cast<int> (shownRows.size())))
        return;
    auditionRow (row);
    close (true);
}

void RoomBrowser::selectedRowsChanged (int lastRowSelected)
{
    if (!suppressAudition)
        auditionRow (lastRowSelected);
    repaint (areas.header);
}

// Runs between open and close and redraws the rows only when the model's revision differs from the
// one last drawn.
void RoomBrowser::timerCallback()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto revision = model.revision();
    if (revision == drawnRevision)
        return;
    drawnRevision = revision;
    list.repaint();
}
} // namespace rev::ui
