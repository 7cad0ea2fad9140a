/*
 * Runs the row that names the shown part's room. roomRowTexts turns the scene's room id and preset
 * name into the texts, and paintRoomRow draws them and records where the name sits, which
 * startRename uses to lay an editor over it. The buttons change the room through the model, except
 * the favourite, which belongs to the library. A rename ends in finishRename, which hides the
 * editor at once but leaves its deletion to a posted message.
 */
#include "ui/panels/room/SpacePanel.h"

#include "core/ErrorCode.h"
#include "core/Failure.h"
#include "core/realtime/SharedService.h"
#include "core/roomchoice/RoomChoice.h"
#include "core/scene/Scene.h"
#include "core/status/Diagnostics.h"
#include "core/words/PartControls.h"
#include "jobs/StemSource.h"
#include "rooms/library/LibraryRoomChoices.h"
#include "rooms/library/RoomLibrary.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Icons.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/model/Model.h"
#include "ui/shell/model/ScopedEdit.h"
#include "ui/shell/widgets/TextButtonWidth.h"

#include <algorithm>
#include <cmath>

// The room panel's top row: which room the shown part plays through, its switch, stepping through
// the catalogue, the favourite, saving as a preset and renaming a preset in place.
namespace rev::ui
{
namespace
{
// A room id that starts with this stands for an imported file, with the path after it. Other ids
// are looked up in the catalogue.
const juce::String fileIdPrefix ("file:");
// The middle dot is spelled as its UTF-8 bytes, so the text does not depend on the encoding the
// source is read in.
const juce::String separator (juce::CharPointer_UTF8 ("  \xc2\xb7  "));

juce::String fileRoomName (const juce::String& id)
{
    // "file:/rooms/Hall.wav" gives "Hall". The path comes from a saved id and may not suit this
    // system, so the file object is made without checking it.
    return juce::File::createFileWithoutCheckingPath (id.substring (fileIdPrefix.length())).getFileNameWithoutExtension();
}

juce::Font characterFont()
{
    return font (archivoRegular, 11.5f, 0.01f);
}
} // namespace

juce::String roomCharacterText (float rt60Seconds, float brightnessHz)
{
    auto text = rt60Seconds > 0.0f ? formatDecayTime (rt60Seconds) : juce::String();
    if (brightnessHz > 0.0f)
    {
        // Both comparisons are strict, so exactly 5000 or 7200 reads as "Flat tone".
        const auto* word = brightnessHz > 7200.0f ? "Bright tone" : brightnessHz < 5000.0f ? "Dark tone"
                                                                                           : "Flat tone";
        // The separator goes in only after a decay time: with no decay and a brightness of 8000
        // the line is just "Bright tone".
        text += (text.isNotEmpty() ? separator : juce::String()) + word;
    }
    return text;
}

bool SpacePanel::roomActive() const
{
    const auto* scene = model.scene();
    // The switch is kept as a float parameter, so above 0.5 counts as on. A part without a room
    // reads as off even if its switch is set.
    return scene != nullptr && scene->hasRoom (stem) && scene->param (stem, StemRow::roomon) > 0.5f;
}

bool SpacePanel::isFavourite()
{
    const auto* scene = model.scene();
    if (scene == nullptr || !scene->hasRoom (stem))
        return false;
    return library->isFavorite (scene->roomName (stem));
}

SpacePanel::RoomRowTexts SpacePanel::roomRowTexts()
{
    RoomRowTexts texts;
    // Without a scene both strings stay empty, and the row falls through to "No room chosen" and
    // "Choose a room".
    const auto* scene = model.scene();
    const auto id = scene != nullptr ? scene->roomName (stem) : juce::String();
    const auto preset = scene != nullptr ? scene->presetName (stem) : juce::String();
    const bool isFile = id.startsWith (fileIdPrefix);

    // Stays null for an empty id and for a room the library does not find; the texts below handle
    // each of those cases.
    const RoomEntry* entry = nullptr;
    if (isFile)
        entry = library->importedEntry (id);
    else if (id.isNotEmpty())
        entry = library->catalogue().find (id);
    texts.hasEntry = entry != nullptr;

    if (entry != nullptr)
        texts.character = roomCharacterText (entry->rt60, entry->brightness);
    else if (isFile)
    {
        const Failure missing (ErrorCode::roomFileMissing, "File not found");
        texts.character = missing.text();
        // Once per missing file, not on every paint.
        if (id != lastMissingRoomId)
        {
            // Noted before the report, so a paint that came during it would find the id already
            // recorded.
            lastMissingRoomId = id;
            diag::reportErrorDialog (missing, diag::Where::room);
        }
    }

    texts.type = entry != nullptr ? roomTypeName (entry->family) : isFile ? juce::String ("Imported IR")
                                                                          : juce::String ("No room chosen");
    if (model.usesProcessPanel())
        texts.type = model.partName (stem) + separator + texts.type;

    // The first that applies wins: the preset's name, the library's name for the room, the file's
    // own name, then the prompt. A missing import thus still shows which file it was.
    texts.name = preset.isNotEmpty() ? preset
                 : entry != nullptr  ? entry->name
                 : isFile            ? fileRoomName (id)
                                     : juce::String ("Choose a room");
    return texts;
}

//==================================================================================================
void SpacePanel::layoutRoomRow (juce::Rectangle<int> area)
{
    const auto x = area.getX();
    const auto y = area.getY();
    const auto w = area.getWidth();
    const auto h = area.getHeight();
    // In a row narrower than 36 the button keeps its size and is centred on the row: a width of 20
    // shifts it 8 to the left.
    roomOnButton.setBounds (x + std::min (w - 36, 0) / 2, y + (h - 36) / 2, 36, 36);

    auto left = x + std::min (w, 36);
    auto remaining = std::max (0, w - 36);
    // Moves the cursor by at most what is left and returns the amount it got, so the spaces handed
    // out never run past the row's right edge.
    const auto take = [&left, &remaining] (int amount)
    {
        const auto taken = std::min (remaining, amount);
        left += taken;
        remaining -= taken;
        return taken;
    };

    take (10);
    // Keeps 158 back for the gap and the four buttons with their spacing, which use 156. A row 844
    // wide has 798 left here, so the name is capped at 520. On a narrow row the name holds on to
    // 240 and the buttons are squeezed instead.
    const auto nameW = std::min (remaining, juce::jlimit (240, 520, remaining - 158));
    nameArea = { left, y, nameW, h };
    take (nameW);
    take (12);

    const auto place = [&] (juce::Component& button, int gapAfter)
    {
        const auto space = take (32);
        // A button short of space is centred on what it got and keeps its size: with 10 available,
        // it starts 21 before the cursor.
        const auto bx = space < 32 ? left - space + space / 2 - 16 : left - 32;
        button.setBounds (bx, y + (h - 32) / 2, 32, 32);
        take (gapAfter);
    };
    place (previousRoomButton, 2);
    place (nextRoomButton, 6);
    place (favoriteButton, 8);
    place (saveButton, 0);
}

void SpacePanel::paintRoomRow (juce::Graphics& g)
{
    const auto box = nameArea.toFloat();
    g.setColour (colour (nameHover ? Palette::raised : Palette::card));
    g.fillRoundedRectangle (box, 6.0f);
    g.setColour (colour (Palette::text, nameHover ? 0x2b : 0x18));
    // Half a pixel in, so that the one-pixel outline falls on whole pixels instead of blurring
    // over two.
    g.drawRoundedRectangle (box.getX() + 0.5f, box.getY() + 0.5f, std::max (0.0f, box.getWidth() - 1.0f),
                            std::max (0.0f, box.getHeight() - 1.0f), 6.0f, 1.0f);

    const auto x0 = nameArea.getX() + 14;
    const auto inner = std::max (0, nameArea.getWidth() - 28);
    const auto c = std::min (inner, 14);
    const auto iconCentre = juce::Point<float> (static_cast<float> (x0 + inner - c) + static_cast<float> (c) / 2.0f,
                                                static_cast<float> (nameArea.getY()) + static_cast<float> (std::max (0, nameArea.getHeight())) / 2.0f);
    drawIcon (g, 14, juce::Rectangle<float> (12.0f, 12.0f).withCentre (iconCentre), colour (nameHover ? Palette::text : Palette::textMuted), 1.4f);
    // t is the width left for text, counted from x0 and reduced from the right: first the icon,
    // then the character line. A name area of 520 gives 492 inside, 478 after the icon and 468
    // after its gap.
    auto t = inner - c;
    t -= std::min (t, 10);

    const auto texts = roomRowTexts();
    if (texts.character.isNotEmpty())
    {
        // Rounded up with 2 to spare, because the line is drawn without an ellipsis and a fraction
        // too little could cut its last letter.
        const auto sw = static_cast<int> (std::ceil (textWidth (characterFont(), texts.character)));
        const auto k = std::min (t, sw + 2);
        g.setFont (characterFont());
        g.setColour (colour (Palette::textMuted));
        g.drawText (texts.character, juce::Rectangle<int> (x0 + t - k, nameArea.getY(), k, std::max (0, nameArea.getHeight())),
                    juce::Justification::centredRight, false);
        t -= k;
        t -= std::min (t, 12);
    }

    g.setFont (labelFont());
    g.setColour (colour (Palette::textMuted));
    g.drawText (texts.type, juce::Rectangle<int> (x0, nameArea.getY() + 8, t, 14), juce::Justification::centredLeft, true);

    // Set while painting because its width depends on the character line. startRename places its
    // editor by this rectangle, so it uses the last painted position.
    nameTextArea = { x0, nameArea.getY() + 23, t, 26 };
    // The name is left out while the editor lies over it.
    if (renameEditor == nullptr)
    {
        g.setFont (titleFont());
        // Bright only when the library knows the room and the room is on, so a missing file looks
        // muted even with its switch on.
        g.setColour (colour (texts.hasEntry && roomActive() ? Palette::text : Palette::textMuted));
        g.drawText (texts.name, nameTextArea, juce::Justification::centredLeft, true);
    }
}

void SpacePanel::refreshRoomRowButtons()
{
    const bool isOn = roomActive();
    // The state is copied from the model, so the button must not report it as if the user had
    // changed it.
    roomOnButton.setToggleState (isOn, juce::dontSendNotification);
    roomOnButton.setTooltip (isOn ? "The new room is on. Click to turn it off." : "The new room is off. Click to turn it on.");

    const bool favourite = isFavourite();
    const auto* scene = model.scene();
    favoriteButton.icon = favourite ? 6 : 5;
    favoriteButton.setToggleState (favourite, juce::dontSendNotification);
    // There is nothing to mark as a favourite until the part has a room.
    favoriteButton.setEnabled (scene != nullptr && scene->hasRoom (stem));
    favoriteButton.repaint();
}

void SpacePanel::refreshSaveButton()
{
    const bool isEdited = model.roomEdited (stem);
    saveButton.setEnabled (isEdited);
    saveButton.setTooltip (isEdited ? "Save this room and its settings as your own preset (right-click its name to rename it)"
                                    : "Change the reverb, an EQ or the transients first: then they can be saved as a preset");
}

//==================================================================================================
void SpacePanel::toggleRoomOn()
{
    auto* scene = model.scene();
    if (scene == nullptr)
        return;
    // A part with no room counts as off, so its first click goes the turning-on way and finds it a
    // room below.
    const bool turnOn = !roomActive();
    {
        // One step, closed on every path; nothing is opened without a scene and a history.
        const ScopedEdit step (model, turnOn ? "turning the room on" : "turning the room off");
        if (turnOn && !scene->hasRoom (stem))
        {
            const auto result = model.sourceState().result;
            // 0 stands for no measured decay, either because there is no result yet or because the
            // part is not present in it.
            const double decay = result != nullptr && result->isPresent (stem) ? result->measuredRoom (stem).t60Seconds : 0.0;
            juce::String room;
            {
                // The inner braces let go of the service as soon as the pick is made.
                const SharedServiceHandle<LibraryRoomChoices> choices;
                room = pickRoomByDecay (stem, decay, *choices);
            }
            // The part's default room steps in when the pick comes back empty, so a room is chosen
            // either way.
            if (room.isEmpty())
                room = defaultRoomForPart (stem).room;
            model.chooseRoom (stem, room);

            // Looked at after chooseRoom, so it sees any mix that call has set. A mix below 0.5 is
            // replaced by the part's default, or by 6 if that default is not above 0.5: a default
            // of 20 gives 20, one of 0.3 gives 6. A higher mix is left alone.
            if (scene->param (stem, StemRow::mix) < 0.5f)
            {
                const auto defaultMix = defaultRoomForPart (stem).mix;
                model.editParam (stem, StemRow::mix, defaultMix > 0.5f ? defaultMix : 6.0f);
            }
        }
        // Within the same step as the room and the mix, so one undo takes back all three.
        model.editParam (stem, StemRow::roomon, turnOn ? 1.0f : 0.0f);
    }
    refreshRoomRowButtons();
    repaint (topBarArea);
}

void SpacePanel::stepRoom (int direction)
{
    const auto* scene = model.scene();
    if (scene == nullptr)
        return;
    const auto& catalogue = library->catalogue();
    const auto n = catalogue.size();
    if (n == 0)
        return;
    const auto i = catalogue.indexOf (scene->roomName (stem));
    // A room outside the catalogue, such as an imported file, has no index and steps to the first
    // entry in either direction. Otherwise the list wraps: of 5 rooms, back from 0 is (5 + 0 - 1)
    // % 5 = 4 and on from 4 is 10 % 5 = 0. Adding n keeps the sum from going negative for a step
    // of -1.
    const auto next = i < 0 ? 0 : (n + i + direction) % n;
    model.chooseRoom (stem, catalogue.entries()[static_cast<size_t> (next)].id);
}

void SpacePanel::toggleFavorite()
{
    const auto* scene = model.scene();
    if (scene == nullptr)
        return;
    const auto id = scene->roomName (stem);
    if (id.isEmpty())
        return;
    const bool favourite = isFavourite();
    // This goes to the library and not through the model, so the row is refreshed here instead of
    // waiting for the revision to change.
    library->setFavorite (id, !favourite);
    refreshRoomRowButtons();
    repaint (topBarArea);
}

void SpacePanel::saveAsPreset()
{
    // An empty result means no preset was saved, and the row has nothing new to show.
    if (model.saveRoomPreset (stem).isNotEmpty())
        repaint (topBarArea);
}

//==================================================================================================
void SpacePanel::startRename()
{
    const auto* scene = model.scene();
    if (scene == nullptr)
        return;
    // A preset's name can be changed, a catalogue room's or a file's cannot, so without a preset
    // nothing opens.
    const auto preset = scene->presetName (stem);
    if (preset.isEmpty())
        return;

    if (renameEditor != nullptr)
        closedEditors.push_back (std::move (renameEditor));
    renameEditor = std::make_unique<juce::TextEditor>();
    auto& editor = *renameEditor;
    addAndMakeVisible (editor);
    // Starts 2 left of the painted name, which the indent of 2 below makes up for, so the text
    // hardly moves when the editor opens. The least width of 224 leaves room to type when the name
    // area is narrow.
    editor.setBounds (nameTextArea.getX() - 2, nameTextArea.getY() - 1, std::max (nameTextArea.getWidth() + 4, 224),
                      nameTextArea.getHeight() + 2);
    editor.setFont (titleFont());
    editor.setIndents (2, 0);
    editor.setText (preset, false);
    editor.selectAll();
    editor.onReturnKey = [this]
    { finishRename (true); };
    editor.onEscapeKey = [this]
    { finishRename (false); };
    // Clicking elsewhere commits like Return; Escape is the way to drop the change. The destructor
    // clears this handler for that reason.
    editor.onFocusLost = [this]
    { finishRename (true); };
    // JUCE gives the keyboard focus only to a component that is on screen.
    if (editor.isShowing())
        editor.grabKeyboardFocus();
    repaint (topBarArea);
}

void SpacePanel::finishRename (bool commit)
{
    // Closing the editor also costs it the focus, so a second call can follow Return or Escape. It
    // finds no editor and ends here.
    if (renameEditor == nullptr)
        return;
    const auto text = renameEditor->getText().trim();
    // The model is asked only for a commit with some text left after trimming; an empty name
    // closes the editor and keeps the old one. If the model refuses, the editor stays open with a
    // warm outline and its text selected for another try.
    if (commit && text.isNotEmpty() && !model.renameRoomPreset (stem, text))
    {
        renameEditor->setColour (juce::TextEditor::outlineColourId, colour (Palette::warm));
        renameEditor->selectAll();
        return;
    }

    // The editor may be in its own handler: it goes at the next message, the name shows at once.
    renameEditor->setVisible (false);
    // The move leaves renameEditor null, which lets paintRoomRow draw the name again and makes
    // later calls return early.
    closedEditors.push_back (std::move (renameEditor));
    // The panel may be gone before the message arrives, so it is held by a weak reference and
    // checked first.
    juce::MessageManager::callAsync ([panel = juce::WeakReference<SpacePanel> (this)]
                                     {
                                         if (panel == nullptr)
                                             return;
                                         panel->closedEditors.clear();
                                         panel->repaint (panel->topBarArea); });
    repaint (topBarArea);
}

//==================================================================================================
void SpacePanel::setNameHover (bool isHovered)
{
    if (isHovered == nameHover)
        return;
    nameHover = isHovered;
    // Slightly larger than the name area, so its outline is redrawn in full.
    repaint (nameArea.expanded (2));
}

void SpacePanel::mouseMove (const juce::MouseEvent& e)
{
    const bool hover = nameArea.contains (e.getPosition());
    setNameHover (hover);
    // Set on each move because the cursor belongs to the whole panel, while the hand is meant for
    // the name area alone.
    setMouseCursor (hover ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void SpacePanel::mouseExit (const juce::MouseEvent&)
{
    setNameHover (false);
}

void SpacePanel::mouseDown (const juce::MouseEvent& e)
{
    if (!nameArea.contains (e.getPosition()))
        return;
    const auto* scene = model.scene();
    // A right-click on a room without a preset is not a rename and goes on to open the browser,
    // like a left-click.
    if (e.mods.isRightButtonDown() && scene != nullptr && scene->presetName (stem).isNotEmpty())
    {
        startRename();
        return;
    }
    // Calling an empty std::function throws, and the panel can be used without this callback.
    if (onNameClicked)
        onNameClicked();
}
} // namespace rev::ui
