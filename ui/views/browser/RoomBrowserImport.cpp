/*
 * Puts a chosen audio file into the room library and shows and plays it at once, and lets the user
 * rename or delete a saved preset from its row. The file chooser, the row menu and the removal of
 * the rename editor finish in later messages, so each holds a weak reference to the browser and
 * checks it before use. A rename or a delete goes to the preset store first, then to the parts of
 * the scene that name the preset, and then the rows are rebuilt.
 */
#include "ui/views/browser/RoomBrowser.h"

#include "core/ErrorCode.h"
#include "core/Failure.h"
#include "core/logging/LogCode.h"
#include "core/logging/Logger.h"
#include "core/scene/Scene.h"
#include "core/status/Diagnostics.h"
#include "rooms/library/RoomLibrary.h"
#include "rooms/presets/RoomPresets.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/model/Model.h"

// The browser's import of an impulse-response file and the menu, rename and delete of its user
// preset rows.
namespace rev::ui
{
namespace
{
const juce::String presetPrefix ("preset:");
constexpr int renameItem = 1;
constexpr int deleteItem = 2;
} // namespace

std::unique_ptr<juce::FileChooser> openIrFileChooser()
{
    return std::make_unique<juce::FileChooser> ("Load an impulse response", juce::File(), "*.wav;*.aif;*.aiff;*.flac");
}

void RoomBrowser::loadFile()
{
    // The chooser is kept in a member because launchAsync returns at once, and JUCE needs the
    // object alive until its callback has run.
    chooser = openIrFileChooser();
    const juce::WeakReference<RoomBrowser> browser (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [browser] (const juce::FileChooser& chosen)
                          {
                              if (browser != nullptr)
                                  browser->importChosenFile (chosen.getResult());
                          });
}

void RoomBrowser::importChosenFile (const juce::File& file)
{
    // A cancelled chooser gives an empty File, which ends here without a log line or a message, as
    // a folder does.
    JUCE_ASSERT_MESSAGE_THREAD
    if (file == juce::File() || file.isDirectory())
        return;

    const auto* entry = library->importFile (file);
    logEvent (LogCode::impulseResponseImported, entry != nullptr ? LogFields (1, 0) : LogFields (0, static_cast<int> (ErrorCode::irImportFailed)));

    if (entry == nullptr)
    {
        const Failure failure (ErrorCode::irImportFailed, "Couldn't read " + file.getFileName() + " as audio.");
        status = failure.text();
        diag::reportErrorDialog (failure, diag::Where::roomBrowser);
        repaint();
        return;
    }

    // The id is copied, so finding the row after the refresh doesn't depend on the entry pointer.
    const auto id = entry->id;
    status.clear();
    shownCategory = importedCategory();
    sort = sortByType;
    descending = false;
    // The old search could hide the new file, so it is cleared. Passing false sends no change
    // message, and the refresh below rebuilds the rows once with category, order and search all
    // set.
    search.setText ({}, false);
    refresh (false);
    if (const auto row = rowWithId (id); row >= 0)
    {
        selectQuietly (row);
        list.scrollToEnsureRowIsOnscreen (row);
        auditionRow (row);
    }
    focusSearch();
}

//==================================================================================================
void RoomBrowser::presetMenu (int row, juce::Point<int> screenPosition)
{
    if (!juce::isPositiveAndBelow (row, static_cast<int> (shownRows.size())))
        return;
    // "preset:Warm Vocal" gives "Warm Vocal". The menu's callback takes its own copy of the name,
    // since it runs after this method has returned.
    const auto name = shownRows[static_cast<size_t> (row)]->id.substring (presetPrefix.length());

    juce::PopupMenu menu;
    menu.addSectionHeader (name);
    menu.addItem (renameItem, "Rename");
    menu.addItem (deleteItem, "Delete");
    const juce::WeakReference<RoomBrowser> browser (this);
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetScreenArea ({ screenPosition.x, screenPosition.y, 1, 1 })
                            .withMinimumWidth (140),
                        [browser, row, name] (int chosen)
                        {
                            if (browser == nullptr)
                                return;
                            if (chosen == renameItem)
                                browser->renamePresetRow (row);
                            else if (chosen == deleteItem)
                                browser->deletePreset (name);
                        });
}

void RoomBrowser::deletePreset (const juce::String& name)
{
    // The file goes to the Trash, never to a permanent delete; the store rescans either way.
    if (presets->find (name) != nullptr)
        presets->remove (name);

    // More than one part can name the same preset, so all of them are searched. An empty name
    // clears the part's preset and leaves this method's other work alone.
    if (auto* scene = model.scene())
        for (int part = 0; part < Scene::kParts; ++part)
            if (scene->presetName (part) == name)
                model.editPreset (part, {});
    refresh (false);
}

void RoomBrowser::renamePresetRow (int row)
{
    if (!juce::isPositiveAndBelow (row, static_cast<int> (shownRows.size())))
        return;
    // Room and imported rows have ids without the prefix, and they can't be renamed here.
    const auto& id = shownRows[static_cast<size_t> (row)]->id;
    if (!id.startsWith (presetPrefix))
        return;
    renamedName = id.substring (presetPrefix.length());

    rename = std::make_unique<juce::TextEditor>();
    addAndMakeVisible (*rename);
    const auto* viewport = list.getViewport();
    // The editor is a child of the browser, not of the list, so the scrolled distance is taken off
    // by hand. With rows of 40, row 3 in a list scrolled by 40 puts it 3 * 40 - 40 + 4 = 84 below
    // the list's top, 32 high.
    rename->setBounds (list.getX() + 136, list.getY() + row * rowHeight - viewport->getViewPositionY() + 4,
                       juce::jmax (list.getVisibleRowWidth() - 488, 160), rowHeight - 8);
    rename->setFont (font (archivoRegular, 14.0f, 0.0f));
    rename->setText (renamedName, false);
    rename->selectAll();
    rename->onReturnKey = [this]
    { finishRename (true); };
    rename->onEscapeKey = [this]
    { finishRename (false); };
    // Clicking elsewhere commits the name just as Return does; only Escape drops it.
    rename->onFocusLost = [this]
    { finishRename (true); };
    // JUCE expects a component to be on screen before it takes the focus, so a browser without a
    // window skips this.
    if (rename->isShowing())
        rename->grabKeyboardFocus();
}

void RoomBrowser::finishRename (bool commit)
{
    // A null onReturnKey marks an editor that is finished and only waits for its posted removal,
    // so a late focus loss ends here.
    if (rename == nullptr || rename->onReturnKey == nullptr)
        return;

    // An empty or unchanged name skips the store and simply closes the editor, as Escape does.
    const auto newName = rename->getText().trim();
    if (commit && newName.isNotEmpty() && newName != renamedName)
    {
        if (!presets->rename (renamedName, newName))
        {
            // The user can correct the name: the editor stays, its outline warns.
            rename->setColour (juce::TextEditor::outlineColourId, colour (Palette::warm));
            rename->setColour (juce::TextEditor::focusedOutlineColourId, colour (Palette::warm));
            rename->selectAll();
            return;
        }
        if (auto* scene = model.scene())
            for (int part = 0; part < Scene::kParts; ++part)
                if (scene->presetName (part) == renamedName)
                    model.editPreset (part, newName);
        // The remembered state is what a reverted visit puts back. Without this, Escape would give
        // the part a preset name that the store no longer has.
        if (remembered.preset == renamedName)
            remembered.preset = newName;
    }

    // The editor is finished: it may lose the focus on its way out without renaming again, and it
    // goes in a posted message, never inside its own callback.
    rename->onReturnKey = nullptr;
    rename->onEscapeKey = nullptr;
    rename->onFocusLost = nullptr;
    const juce::WeakReference<RoomBrowser> browser (this);
    juce::MessageManager::callAsync ([browser]
                                     {
                                         if (browser == nullptr)
                                             return;
                                         browser->rename.reset();
                                         browser->refresh (true);
                                         browser->focusSearch(); });
}
} // namespace rev::ui
