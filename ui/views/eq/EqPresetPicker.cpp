/*
 * Shows the EQ presets in a scrolled list, applies the chosen one, and saves or deletes the user's
 * own. A rescan fills presetList, and buildRows lays rowList out from it; preset indices point
 * into the first, row indices into the second, and both go stale at the next rescan. Clicks in the
 * nested List and the arrow keys end in choose, which replaces the held bands and calls onChoose.
 * The marked preset is not stored but found by comparing bands, so it follows that change on the
 * next repaint.
 */
#include "ui/views/eq/EqPresetPicker.h"

#include "core/Failure.h"
#include "core/logging/Logger.h"
#include "core/status/Diagnostics.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Icons.h"
#include "ui/shell/look/Palette.h"
#include "ui/views/eq/EqThumbnail.h"

namespace rev::ui
{
namespace
{
constexpr int presetHeight = 46, headerHeight = 30, noteHeight = 40;
constexpr int folderIcon = 11, deleteIcon = 16;

// A 28 pixel square centred in the row, 8 pixels off the right edge: at width 434, a preset row at
// y 0 gets x 398 and y 9.
juce::Rectangle<int> deleteBox (int width, const EqPresetPicker::Row& row)
{
    return { width - 36, row.y + (row.height - 28) / 2, 28, 28 };
}

EqPreset flatPreset()
{
    EqPreset flat;
    flat.name = "Flat";
    flat.description = "No bands: the room as it is";
    return flat;
}

int usedBandCount (const EqBands& bands)
{
    int n = 0;
    for (const auto& band : bands)
        n += band.used ? 1 : 0;
    return n;
}

// The file manager opens the folder's parent, with the program's arguments passed as such: no shell
// ever reads the path.
void revealInFileManager (const juce::File& folder)
{
    // Static, so the process object outlives this call; the flags of 0 ask for no output, as
    // nothing reads it.
    static juce::ChildProcess opener;
    opener.start (juce::StringArray{ "xdg-open", folder.getParentDirectory().getFullPathName() }, 0);
}
} // namespace

//==================================================================================================
/** The scrolled rows of the picker; it paints and takes the mouse, the picker holds the data. */
class EqPresetPicker::List : public juce::Component
{
public:
    explicit List (EqPresetPicker& owner)
        : picker (owner)
    {
    }

    ~List() override = default;

    // An index into rowList, not presetList; -1 while the mouse is over no row.
    int hoveredRow = -1;
    bool deleteHovered = false;

    // A row owns its top edge but not its bottom one, so y 46 belongs to the row after Flat; below
    // the last row the result is -1.
    int rowAt (int y) const
    {
        for (int i = 0; i < static_cast<int> (picker.rowList.size()); ++i)
        {
            const auto& row = picker.rowList[static_cast<size_t> (i)];
            if (y >= row.y && y < row.y + row.height)
                return i;
        }
        return -1;
    }

    // The pointer leads into rowList, so it dangles once the rows are rebuilt; take what is needed
    // from it before a delete.
    const Row* rowPtr (int index) const
    {
        return index >= 0 && index < static_cast<int> (picker.rowList.size()) ? &picker.rowList[static_cast<size_t> (index)] : nullptr;
    }

    // Only user presets have the box; on a built-in row the same spot counts as part of the row
    // and chooses the preset.
    bool isInDeleteBox (const Row& row, juce::Point<int> p) const
    {
        return row.kind == Row::Kind::preset && picker.isUserPreset (row.preset) && p.x >= getWidth() - 36 && p.x < getWidth() - 8
               && deleteBox (getWidth(), row).contains (p);
    }

    void mouseMove (const juce::MouseEvent& e) override
    {
        const int row = rowAt (e.getPosition().y);
        const auto* r = rowPtr (row);
        const bool onDelete = r != nullptr && isInDeleteBox (*r, e.getPosition());
        if (row != hoveredRow || onDelete != deleteHovered)
        {
            hoveredRow = row;
            deleteHovered = onDelete;
            repaint();
        }
        setMouseCursor (r != nullptr && r->kind == Row::Kind::preset ? juce::MouseCursor::PointingHandCursor
                                                                     : juce::MouseCursor::NormalCursor);
    }

    void mouseExit (const juce::MouseEvent&) override
    {
        hoveredRow = -1;
        deleteHovered = false;
        repaint();
    }

    // The second release of a double click also arrives here, before mouseDoubleClick, and is
    // ignored. The first click has then already applied the preset, and mouseDoubleClick applies
    // it again and closes the box. In the delete box, a double click removes one preset and not
    // two.
    void mouseUp (const juce::MouseEvent& e) override
    {
        if (e.mouseWasDraggedSinceMouseDown() || e.getNumberOfClicks() > 1)
            return;
        const int row = rowAt (e.getPosition().y);
        const auto* r = rowPtr (row);
        if (r == nullptr || r->kind != Row::Kind::preset)
            return;

        picker.pressed = row;
        if (isInDeleteBox (*r, e.getPosition()))
        {
            // Cleared before the delete, because the rows move up and the old index would
            // highlight whichever row takes its place.
            hoveredRow = -1;
            deleteHovered = false;
            picker.deletePreset (r->preset);
            return;
        }
        picker.choose (r->preset, false);
        // Focus moves to the picker so that the arrow keys reach its keyPressed; JUCE expects a
        // component to be showing when it grabs focus.
        if (picker.isShowing())
            picker.grabKeyboardFocus();
    }

    void mouseDoubleClick (const juce::MouseEvent& e) override
    {
        const auto* r = rowPtr (rowAt (e.getPosition().y));
        if (r == nullptr || r->kind != Row::Kind::preset || isInDeleteBox (*r, e.getPosition()))
            return;
        picker.choose (r->preset, true);
    }

    void paint (juce::Graphics& g) override
    {
        const auto clip = g.getClipBounds();
        // Found once per paint, since it compares the bands of one preset after another.
        const int current = picker.currentPreset();
        for (int i = 0; i < static_cast<int> (picker.rowList.size()); ++i)
        {
            const auto& row = picker.rowList[static_cast<size_t> (i)];
            if (row.y + row.height <= clip.getY() || row.y >= clip.getBottom())
                continue;
            if (row.kind == Row::Kind::header)
                paintHeader (g, row);
            else if (row.kind == Row::Kind::note)
                paintNote (g, row);
            else
                paintPreset (g, row, i, current);
        }
    }

private:
    void paintHeader (juce::Graphics& g, const Row& row) const
    {
        const int w = getWidth();
        g.setFont (labelFont());
        g.setColour (colour (Palette::textMuted));
        g.drawText (row.text, juce::Rectangle<int> (8, row.y + 8, w - 8, row.height - 8), juce::Justification::centredLeft, true);
        g.setColour (colour (Palette::text, 0x0f));
        g.fillRect (8, row.y + row.height - 1, w - 16, 1);
    }

    void paintNote (juce::Graphics& g, const Row& row) const
    {
        g.setFont (font (archivoRegular, 11.5f, 0.01f));
        g.setColour (colour (Palette::textMuted));
        g.drawFittedText (row.text, juce::Rectangle<int> (8, row.y + 4, getWidth() - 16, row.height - 8), juce::Justification::centredLeft, 2);
    }

    void paintPreset (juce::Graphics& g, const Row& row, int rowIndex, int current) const
    {
        const auto& preset = picker.presetList[static_cast<size_t> (row.preset)];
        const juce::Rectangle<float> r (2.0f, static_cast<float> (row.y + 2), static_cast<float> (getWidth() - 4), static_cast<float> (row.height - 4));
        const bool isCurrent = row.preset == current;
        // The pressed row stays lit as well, so that stepping with the arrow keys shows without
        // the mouse.
        const bool hot = rowIndex == hoveredRow || rowIndex == picker.pressed;

        if (isCurrent || hot)
        {
            g.setColour (colour (Palette::text, isCurrent ? 0x14 : 0x0d));
            g.fillRoundedRectangle (r, 6.0f);
        }
        if (isCurrent)
        {
            g.setColour (colour (Palette::accent));
            g.fillRoundedRectangle ({ 3.75f, r.getY() + 8.0f, 2.5f, r.getHeight() - 16.0f }, 1.25f);
        }

        const juce::Rectangle<float> box (14.0f, r.getY() + r.getHeight() / 2.0f - 15.0f, 76.0f, 30.0f);
        g.setColour (colour (Palette::well));
        g.fillRoundedRectangle (box, 4.0f);
        drawEqThumbnail (g, preset.bands, { 19.0f, box.getY() + 4.0f, 66.0f, 22.0f },
                         colour (isCurrent || hot ? Palette::accent : Palette::textSoft), 18.0f);

        // User presets give up 40 pixels on the right, so the text ends before the delete box: at
        // width 434 it is 290 wide and ends at 392, and the box starts at 398. Factory presets get
        // 322.
        const float textWidth = juce::jmax (0.0f, juce::jmax (0.0f, r.getWidth() + 2.0f - 102.0f) - (preset.isFactory ? 8.0f : 40.0f));
        g.setFont (font (archivoMedium, 12.5f, 0.01f));
        g.setColour (colour (isCurrent || hot ? Palette::text : Palette::textSoft));
        g.drawText (preset.name, juce::Rectangle<float> (102.0f, r.getY() + 5.0f, textWidth, 18.0f), juce::Justification::centredLeft, true);

        g.setFont (font (archivoRegular, 11.5f, 0.01f));
        g.setColour (colour (Palette::textMuted));
        const auto second = preset.isFactory ? preset.description : juce::String (usedBandCount (preset.bands)) + " bands";
        g.drawText (second, juce::Rectangle<float> (102.0f, r.getY() + 23.0f, textWidth, 16.0f), juce::Justification::centredLeft, true);

        if (!preset.isFactory && rowIndex == hoveredRow)
        {
            const auto del = deleteBox (getWidth(), row).toFloat();
            if (deleteHovered)
            {
                g.setColour (colour (Palette::warm, 0x1f));
                g.fillRoundedRectangle (del, 4.0f);
            }
            drawIcon (g, deleteIcon, { del.getX() + 7.0f, del.getY() + 7.0f, 14.0f, 14.0f },
                      colour (deleteHovered ? Palette::warm : Palette::textMuted), 1.3f);
        }
    }

    EqPresetPicker& picker;
};

//==================================================================================================
EqPresetPicker::EqPresetPicker (const EqBands& current, int maxHeight)
    : bands (current)
    , list (std::make_unique<List> (*this))
    , folderButton (folderIcon, "Show the folder your presets are kept in")
{
    setWantsKeyboardFocus (true);
    onRevealFolder = revealInFileManager;

    // False leaves ownership of the list with the picker's unique_ptr. The list is declared before
    // the viewport, so the viewport is destroyed first and never outlives what it shows.
    viewport.setViewedComponent (list.get(), false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (8);
    addAndMakeVisible (viewport);

    nameEditor.setFont (font (archivoRegular, 13.0f));
    nameEditor.setIndents (10, 7);
    nameEditor.setTextToShowWhenEmpty (emptyHint, colour (Palette::textDim));
    nameEditor.setInputRestrictions (60);
    nameEditor.onTextChange = [this]
    { refreshSaveRow(); };
    // Return saves while the name field has the focus; on the picker itself keyPressed takes it as
    // close.
    nameEditor.onReturnKey = [this]
    { save(); };
    nameEditor.onEscapeKey = [this]
    { closeBox(); };
    addAndMakeVisible (nameEditor);

    saveButton.onClick = [this]
    { save(); };
    addAndMakeVisible (saveButton);
    folderButton.onClick = [this]
    {
        if (onRevealFolder)
            onRevealFolder (eqPresetFolder());
    };
    addAndMakeVisible (folderButton);

    // Comes before setSize, which needs the height of the rows. Flat and the last header are there
    // even without other presets, so back() is valid.
    rescanAndRebuild();

    const auto& last = rowList.back();
    const int contentHeight = last.y + last.height;
    // The 82 pixels are the title above the list and the save row below it. A maxHeight of 400
    // gives the list up to 318; from 478 on it gets the full 396, and the floor of 92 keeps two
    // preset rows in view.
    const int limit = maxHeight < 1 ? 396 : juce::jlimit (92, 396, maxHeight - 82);
    setSize (452, juce::jmin (contentHeight, limit) + 82);
    refreshSaveRow();

    // Scrolls to the marked preset, leaving 76 pixels above it, enough for a header and one preset
    // row: a row at y 122 gives position 46. This has to follow setSize, as the viewport limits
    // the position by its own size.
    if (const int row = rowOfPreset (currentPreset()); row >= 0)
    {
        const int y = rowList[static_cast<size_t> (row)].y;
        viewport.setViewPosition (0, y >= 77 ? y - 76 : 0);
    }
}

// Defined here, where List is a complete type, as the unique_ptr needs it to delete the list.
EqPresetPicker::~EqPresetPicker() = default;

juce::Component& EqPresetPicker::listForTests() noexcept
{
    return *list;
}

int EqPresetPicker::hoveredRowForTests() const noexcept
{
    return list->hoveredRow;
}

// Flat and the factory presets come first in the list, so a user preset with the same bands as one
// of them leaves the built-in one marked.
int EqPresetPicker::currentPreset() const
{
    for (int i = 0; i < static_cast<int> (presetList.size()); ++i)
        if (sameEq (presetList[static_cast<size_t> (i)].bands, bands))
            return i;
    return -1;
}

int EqPresetPicker::rowOfPreset (int index) const
{
    if (index < 0)
        return -1;
    for (int i = 0; i < static_cast<int> (rowList.size()); ++i)
        if (rowList[static_cast<size_t> (i)].kind == Row::Kind::preset && rowList[static_cast<size_t> (i)].preset == index)
            return i;
    return -1;
}

bool EqPresetPicker::isUserPreset (int index) const
{
    return index >= 0 && index < static_cast<int> (presetList.size()) && !presetList[static_cast<size_t> (index)].isFactory;
}

juce::String EqPresetPicker::trimmedName() const
{
    return nameEditor.getText().trim();
}

// The order is a rule that buildRows relies on: Flat at index 0, then the factory presets, then
// the user's.
void EqPresetPicker::rescanAndRebuild()
{
    presetList.clear();
    presetList.push_back (flatPreset());
    for (const auto& preset : factoryEqPresets())
        presetList.push_back (preset);
    for (const auto& preset : userEqPresets (true))
        presetList.push_back (preset);
    buildRows();
}

// Stacks the rows without gaps, y being the running height: Flat takes 0 to 46, a group header
// after it 46 to 76, and the group's first preset starts at 76. A header is added whenever the
// group differs from the previous preset's, so presets of one group must be neighbours in the
// list.
void EqPresetPicker::buildRows()
{
    rowList.clear();
    int y = 0;
    const auto add = [&] (Row::Kind kind, const juce::String& text, int preset, int height)
    {
        rowList.push_back ({ kind, text, preset, y, height });
        y += height;
    };

    add (Row::Kind::preset, {}, 0, presetHeight);
    juce::String group;
    int i = 1;
    for (; i < static_cast<int> (presetList.size()) && presetList[static_cast<size_t> (i)].isFactory; ++i)
    {
        const auto& preset = presetList[static_cast<size_t> (i)];
        if (preset.group != group)
        {
            group = preset.group;
            add (Row::Kind::header, group, -1, headerHeight);
        }
        add (Row::Kind::preset, {}, i, presetHeight);
    }

    add (Row::Kind::header, "Your presets", -1, headerHeight);
    // The loop above stopped at the first preset that is not a factory one; reaching the end
    // instead means the user has none.
    if (i == static_cast<int> (presetList.size()))
        add (Row::Kind::note, "None yet. Name the EQ below and save it, to load it in any session.", -1, noteHeight);
    for (; i < static_cast<int> (presetList.size()); ++i)
        add (Row::Kind::preset, {}, i, presetHeight);

    // The width is provisional, as resized fits it to the viewport. It is skipped while the picker
    // has no size yet, during construction. The pressed row is forgotten because its index
    // belonged to the old rows.
    list->setSize (434, y);
    pressed = -1;
    if (getWidth() > 0)
        resized();
    list->repaint();
}

// Has to run after a change of the name or of presetList, since both decide between Save and
// Replace. Case is ignored, so typing "warm" offers to replace a user preset "Warm". The new text
// has another ideal width, hence the new layout.
void EqPresetPicker::refreshSaveRow()
{
    const auto name = trimmedName();
    bool replaces = false;
    for (const auto& preset : presetList)
        replaces = replaces || (!preset.isFactory && preset.name.equalsIgnoreCase (name));

    const juce::String text = replaces ? "Replace" : "Save";
    if (saveButton.getButtonText() != text)
    {
        saveButton.setButtonText (text);
        resized();
    }
    saveButton.setEnabled (name.isNotEmpty());
    saveButton.setTooltip (replaces ? "Replace your preset " + name.quoted() + " with this EQ" : juce::String ("Save this EQ as one of your presets"));
}

// Does nothing when the picker is not inside a call-out box.
void EqPresetPicker::closeBox()
{
    if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
        box->dismiss();
}

void EqPresetPicker::choose (int index, bool close)
{
    if (index < 0 || index >= static_cast<int> (presetList.size()))
        return;
    // Preset and callback are copied because the box owns the picker: once it is told to close,
    // the rest of this method uses locals only. The held bands change too, so a later save stores
    // the chosen curve.
    const auto chosen = presetList[static_cast<size_t> (index)];
    bands = chosen.bands;
    list->repaint();
    auto chosenCallback = onChoose;
    if (close)
        closeBox();
    if (chosenCallback)
        chosenCallback (chosen);
}

void EqPresetPicker::save()
{
    const auto name = trimmedName();
    // Return in the field gets here even while the save button is disabled.
    if (name.isEmpty())
    {
        if (nameEditor.isShowing())
            nameEditor.grabKeyboardFocus();
        return;
    }

    // A default-constructed File is the sign that nothing was written.
    const auto written = saveUserEqPreset (name, bands);
    const bool saved = written != juce::File();
    logEvent (LogCode::eqPresetSaved, saved ? LogFields (1, 0) : LogFields (0, 502));

    if (!saved)
    {
        const Failure failure (ErrorCode::eqPresetSaveFailed, "Couldn't save to " + eqPresetFolder().getFullPathName() + ".");
        // The message is shown as the field's hint, which appears only while the field is empty,
        // so the typed name has to go.
        nameEditor.clear();
        nameEditor.setTextToShowWhenEmpty (failure.text(), colour (Palette::warm));
        refreshSaveRow();
        diag::reportErrorDialog (failure, diag::Where::eqPresets);
        return;
    }

    rescanAndRebuild();
    nameEditor.clear();
    nameEditor.setTextToShowWhenEmpty ("Saved as " + name.quoted(), colour (Palette::textMuted));
    refreshSaveRow();
    // Brings the saved preset to the bottom edge of the list: a row at y 600 in a viewport 396
    // high gives position 250. The name is compared without case, as for Replace.
    for (const auto& row : rowList)
        if (row.kind == Row::Kind::preset && isUserPreset (row.preset) && presetList[static_cast<size_t> (row.preset)].name.equalsIgnoreCase (name))
        {
            viewport.setViewPosition (0, juce::jmax (0, row.y + row.height - viewport.getHeight()));
            break;
        }
}

// The held bands stay as they are, so deleting the marked preset does not change the EQ. The
// scroll position is put back after the rebuild, and the save row is refreshed because a typed
// name may no longer replace anything.
void EqPresetPicker::deletePreset (int index)
{
    if (!isUserPreset (index))
        return;
    presetList[static_cast<size_t> (index)].remove();
    const auto position = viewport.getViewPosition();
    rescanAndRebuild();
    viewport.setViewPosition (position);
    refreshSaveRow();
}

bool EqPresetPicker::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Keys with a modifier are left to the parent components.
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;
    if (key == juce::KeyPress::escapeKey || key == juce::KeyPress::returnKey)
    {
        closeBox();
        return true;
    }
    if (key == juce::KeyPress::upKey || key == juce::KeyPress::downKey)
    {
        // Handled even when step finds no further preset, so an arrow key at either end of the
        // list goes no further.
        step (key == juce::KeyPress::upKey ? -1 : 1);
        return true;
    }
    return false;
}

bool EqPresetPicker::step (int direction)
{
    // The pressed row goes before the marked one because two presets may have equal bands. If rows
    // 5 and 9 match, the mark is on 5, and Down from 9 would jump back to 6. With neither, row is
    // -1: Down starts at Flat and Up does nothing.
    int row = pressed >= 0 ? pressed : rowOfPreset (currentPreset());
    const int count = static_cast<int> (rowList.size());
    row += direction;
    if (row < 0)
        return false;
    while (row >= 0 && row < count && rowList[static_cast<size_t> (row)].kind != Row::Kind::preset)
        row += direction;
    if (row < 0 || row >= count)
        return false;

    // The choice comes last, as its callback runs code outside the picker.
    pressed = row;
    showRow (row);
    choose (rowList[static_cast<size_t> (row)].preset, false);
    return true;
}

// Scrolls no further than needed and not at all for a row in full view; the index must be valid.
// Going up, a header right above comes into view too: a row at y 76 gives position 46.
void EqPresetPicker::showRow (int rowIndex)
{
    const auto& row = rowList[static_cast<size_t> (rowIndex)];
    const int top = viewport.getViewPositionY();
    const int viewHeight = viewport.getViewHeight();
    if (row.y < top)
    {
        const bool headerAbove = rowIndex > 0 && rowList[static_cast<size_t> (rowIndex - 1)].kind == Row::Kind::header;
        viewport.setViewPosition (0, juce::jmax (0, row.y - (headerAbove ? 30 : 0)));
    }
    else if (row.y + row.height > top + viewHeight)
    {
        viewport.setViewPosition (0, row.y + row.height - viewHeight);
    }
}

// The list takes the width left beside the scroll bar, so its delete boxes stay uncovered. The
// save row hangs below the viewport and moves up when the list gets shorter than the space. With a
// button 100 wide, the name field spans 8 to 298 and the button 306 to 406.
void EqPresetPicker::resized()
{
    viewport.setBounds (8, 30, 436, juce::jmin (list->getHeight(), getHeight() - 82));
    const int visible = viewport.getMaximumVisibleWidth();
    list->setSize (visible > 0 ? visible : 434, list->getHeight());

    const int g = viewport.getBottom() + 12;
    saveRow = { 8, g, 436, 32 };
    folderButton.setBounds (413, g + 1, 30, 30);
    const int s = juce::jlimit (84, 398, saveButton.idealWidth());
    saveButton.setBounds (406 - s, g + 1, s, 30);
    nameEditor.setBounds (8, g + 1, juce::jmax (0, 390 - s), 30);
}

// The dividing line follows saveRow, which resized sets, and so lies 5 pixels below the viewport.
void EqPresetPicker::paint (juce::Graphics& g)
{
    g.setFont (labelFont());
    g.setColour (colour (Palette::textMuted));
    g.drawText ("EQ presets", juce::Rectangle<int> (16, 8, 452, 16), juce::Justification::centredLeft, false);
    g.setColour (colour (Palette::text, 0x18));
    g.fillRect (12, saveRow.getY() - 7, 428, 1);
}
} // namespace rev::ui
