/*
 * Runs the editor around its content: it turns keys, header commands and polled state into calls
 * on the model, the undo history and the overlays, and fits the content to the window. Host rooms,
 * the reported view size and the editor's own size meet in updateHostLayout, which picks the
 * normal, strip or letterbox layout; layoutContent turns that into a transform and bounds. While
 * inHostLayout is set, a resize neither starts another choice of layout nor counts as the user's
 * window scale. Part selection goes through selectPart, which keeps the parts list and the room
 * panel in step.
 */
#include "ui/editor/window/CorvaneEditor.h"

#include "core/CoreVersion.h"
#include "core/logging/LogCode.h"
#include "core/logging/Logger.h"
#include "core/scene/UndoHistory.h"
#include "core/settings/EditorSettings.h"
#include "jobs/EngineSpeed.h"
#include "jobs/StemSource.h"
#include "rooms/presets/RoomPresets.h"
#include "ui/editor/content/ContentPanels.h"
#include "ui/shell/look/Masks.h"
#include "ui/shell/look/Palette.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace rev
{
namespace
{
// These are the 1240 x 818 design at 0.75 and at 1.6, cut to whole pixels: 613.5 becomes 613 and
// 1308.8 becomes 1308.
constexpr int userMinWidth = 930, userMinHeight = 613, userMaxWidth = 1984, userMaxHeight = 1308;
// Much looser limits for when the host decides the size; the layout then adapts to whatever shape
// comes.
constexpr int hostMinWidth = 320, hostMinHeight = 120, hostMaxSide = 16384;
// A room must exceed the editor by more than this many pixels in one direction before a wide shape
// counts as a strip.
constexpr int roomMargin = 80;
constexpr double staleEditMs = 2000.0;
// Top and bottom of the timeline in the normal layout, in design units: 62 below the header, then
// 176 high.
constexpr int bandTop = 62, bandBottom = 238;

/** The look and feel of every open editor, newest last, and JUCE's default from before the first
    of them: the default is the newest editor's look, and when one closes, the one before it, or
    at last the default that was there before. Message thread only. */
struct DefaultLooks
{
    std::vector<juce::LookAndFeel*> open;
    juce::WeakReference<juce::LookAndFeel> before;
};

DefaultLooks& defaultLooks()
{
    static DefaultLooks looks;
    return looks;
}

void becomeDefaultLook (juce::LookAndFeel& look)
{
    auto& looks = defaultLooks();
    // Only the first editor records the earlier default. A later one would record another editor's
    // look, which may be gone by the time it is put back.
    if (looks.open.empty())
        looks.before = &juce::LookAndFeel::getDefaultLookAndFeel();
    looks.open.push_back (&look);
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
}

// Editors may close in any order, so the look is removed wherever it stands. With A and then B
// open, closing A leaves B's look as the default; closing B then brings back the one from before
// A.
void leaveDefaultLook (juce::LookAndFeel& look)
{
    auto& looks = defaultLooks();
    looks.open.erase (std::remove (looks.open.begin(), looks.open.end(), &look), looks.open.end());
    if (!looks.open.empty())
    {
        juce::LookAndFeel::setDefaultLookAndFeel (looks.open.back());
        return;
    }
    // The weak reference gives null if that look has been deleted meanwhile, and JUCE then falls
    // back to a default of its own.
    juce::LookAndFeel::setDefaultLookAndFeel (looks.before.get());
    looks.before = nullptr; // holds no reference to a look that is not ours once every editor is gone
}

/** A decimal integer at the start of a text: leading blanks and a sign, digits up to the first
    other character; 0 when there are none. */
int leadingInteger (const juce::String& text)
{
    return text.trimStart().getIntValue();
}

// "1200x500" gives 1200 x 500. A lone "1200" gives 1200 x 0, which isKnown rejects.
juce::Point<int> roomFromToken (const juce::String& token)
{
    if (!token.containsChar ('x'))
        return { leadingInteger (token), 0 };
    return { leadingInteger (token.upToFirstOccurrenceOf ("x", false, false)), leadingInteger (token.fromFirstOccurrenceOf ("x", false, false)) };
}

// Rejects the -1 x -1 of a missing room as well as a room with a zero side from an incomplete
// token.
bool isKnown (juce::Point<int> room)
{
    return room.x > 0 && room.y > 0;
}

bool isReaperHost()
{
    return juce::PluginHostType().isReaper() || juce::SystemStats::getEnvironmentVariable ("CORVANE_HOST_IS_REAPER", {}) == "1";
}

/** The one part that all of a step's changes concern; -1 for several or none. */
int partOfStep (const UndoHistory::Step& step)
{
    // Here -1 also means that no part has been seen yet, so the first change is taken as it is.
    // Changes to parts 2 and 2 give 2; parts 2 and 4 give -1.
    int part = -1;
    for (const auto& change : step.changes)
    {
        if (part >= 0 && change.part != part)
            return -1;
        part = change.part;
    }
    return part;
}
} // namespace

namespace ui
{
// Wide means at least 2.4 times the height: 1200 x 500 passes and 1199 x 500 does not. A size with
// a zero side is no strip.
bool isStripShape (juce::Point<int> size)
{
    return size.x > 0 && size.y > 0 && static_cast<double> (size.x) >= static_cast<double> (size.y) * 2.4;
}

// Spare room in one direction is enough. A 1200 x 400 editor is no strip in a room of 1280 x 480,
// where exactly 80 is left each way, but is one in 1281 x 480.
bool isStripShapeInRoom (juce::Point<int> size, juce::Point<int> room)
{
    return isStripShape (size) && (room.x - size.x > roomMargin || room.y - size.y > roomMargin);
}
} // namespace ui

CorvaneEditor::CorvaneEditor (juce::AudioProcessor& owner, std::unique_ptr<ui::Model> model, EditorHost host,
                              EditorServices servicesToUse)
    : AudioProcessorEditor (owner)
    , services (std::move (servicesToUse))
    , wrapper (host.wrapper)
    , masks (ui::Masks::get())
    , tooltips (std::make_unique<juce::TooltipWindow> (this))
    , checker (versionText(), services.fetchPage, services.pageAddress)
    , editorModel (std::move (model))
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (editorModel != nullptr);
    setLookAndFeel (&look);
    // Must come before becomeDefaultLook, because it recolours the current default look, which
    // after that call would be this editor's own.
    if (isStandalone())
        applyStandaloneColours();
    becomeDefaultLook (look);

    contentView = std::make_unique<Content> (*editorModel);
    addAndMakeVisible (*contentView);
    // These three overlays are hidden here; the settings page already starts hidden.
    contentView->roomBrowser().setVisible (false);
    contentView->exportPanel().setVisible (false);
    contentView->processPanel().setVisible (false);
    wireContent();

    checker.start();
    SharedService<EngineSpeed>::ifExists ([] (EngineSpeed& speed)
                                          { speed.measureIfStale(); });

    // The mode must be known before the first setSize, because resized and layoutContent depend on
    // it.
    chooseSizingMode (host);
    {
        // In a host-sized mode the first size is not the user's choice, so it must not be recorded
        // as the window scale or start a layout choice from within resized. In user mode the flag
        // stays off and the scale is recorded.
        const juce::ScopedValueSetter<bool> hostLayout (inHostLayout, sizing != SizingMode::user);
        setResizable (true, true);
        setResizeLimits (userMinWidth, userMinHeight, userMaxWidth, userMaxHeight);
        getConstrainer()->setFixedAspectRatio (aspectRatio);
        if (sizing == SizingMode::araHost)
            setHostSized (true);
        const auto size = scaledDefaultSize();
        setSize (size.x, size.y);
    }
    // Comes after the first setSize because the ARA case judges the editor's current shape.
    if (sizing != SizingMode::user)
        updateHostLayout();

    setWantsKeyboardFocus (true);
    // The zero is a starting value only: where the workflow or the mode does not let the user
    // pick, selectPart puts the default part in its place.
    selectPart (0);
    startTimer (200);

    LogFields fields;
    fields.add (getWidth()).add (getHeight()).add (editorModel->isAra() ? 1 : 0);
    logEvent (LogCode::editorOpened, fields);
}

CorvaneEditor::~CorvaneEditor()
{
    JUCE_ASSERT_MESSAGE_THREAD
    logEvent (LogCode::editorClosed);
    // The scale of the last normal layout sized by the user is kept for the next editor, whose
    // scaledDefaultSize reads it. With none measured there is nothing to store.
    if (normalScale > 0.0f)
        setWindowScale (normalScale);
    stopTimer();
    // The content goes first, since its children hold references into the model and hooks that
    // capture this editor.
    contentView.reset();
    auto* history = editorModel->history();
    auto* scene = editorModel->scene();
    // Edits still open once the controls are gone are ended here, while the model that owns the
    // history and the scene still exists.
    if (history != nullptr && scene != nullptr)
        history->endAllEdits (*scene);
    // The editor must let go of its look before the look member is destroyed, and the look must
    // also leave the shared list of defaults.
    setLookAndFeel (nullptr);
    leaveDefaultLook (look);
    checker.stop();
    fileChooser.reset();
    tooltips.reset();
    // The model goes after everything above that may still use it.
    editorModel.reset();
}

void CorvaneEditor::applyStandaloneColours()
{
    auto* v4 = dynamic_cast<juce::LookAndFeel_V4*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    // With another editor open, the default is that editor's look, which must keep its own
    // colours.
    if (v4 == nullptr || dynamic_cast<ui::LookAndFeel*> (v4) != nullptr)
        return;
    using Scheme = juce::LookAndFeel_V4::ColourScheme;
    v4->setColourScheme (Scheme (0xff151412, 0xff0f0e0c, 0xff1c1b18, 0xfff2ede5, 0xffc4bdb2, 0xff23221e, 0xfff2ede5,
                                 juce::Colour (0xff23221e).brighter (0.1f).getARGB(), 0xfff2ede5));
    if (auto* top = getTopLevelComponent())
        top->repaint();
}

// The hooks capture this editor without a guard. That holds because the destructor deletes the
// content, and the hooks with it, before the members they use.
void CorvaneEditor::wireContent()
{
    auto& c = *contentView;
    c.partsList().onPartSelected = [this] (int part)
    { selectPart (part); };
    ui::setRoomPanelHooks (c.roomPanel(), [this]
                           { contentView->roomBrowser().open (selected); });
    // The room panel is shown again for the selected part after the browser closes. The focus is
    // taken only while the editor is on screen, as JUCE expects of grabKeyboardFocus.
    c.roomBrowser().onClose = [this]
    {
        ui::showRoomPanelPart (contentView->roomPanel(), selected);
        if (isShowing())
            grabKeyboardFocus();
    };
    ui::HeaderHooks hooks;
    hooks.openExport = [this]
    { ui::openExportPanel (contentView->exportPanel()); };
    hooks.chooseFile = [this]
    { chooseFile(); };
    hooks.openSettings = [this]
    { showSettings(); };
    hooks.openProcess = [this]
    { process(); };
    hooks.undo = [this]
    { undoRedo (false); };
    hooks.redo = [this]
    { undoRedo (true); };
    // Passing the same part again is not idle: selectPart looks at the new mode and may replace
    // the part with the default one.
    hooks.modeChanged = [this]
    { selectPart (selected); };
    ui::setHeaderHooks (c.header(), c.modeSwitch(), hooks);
    c.timeline().onChooseFile = [this]
    { chooseFile(); };
    c.timeline().onProcess = [this]
    { process(); };
    c.timeline().onUpdateClicked = [this]
    { checker.openDownloadPage(); };
    ui::setSettingsHooks (c.settingsPage(), [this]
                          { checker.openDownloadPage(); });
}

// The user's sizing applies unless the plug-in is bound to ARA, has an ARA editor view, and runs
// neither in REAPER nor standalone. Of the remaining hosts, AAX gets a mode of its own, as there
// the editor sets its own size.
void CorvaneEditor::chooseSizingMode (const EditorHost& host)
{
    if (!host.isBoundToAra || !host.hasAraEditorView || isReaperHost() || isStandalone())
        sizing = SizingMode::user;
    else
        sizing = host.wrapper == juce::AudioProcessor::wrapperType_AAX ? SizingMode::aaxHost : SizingMode::araHost;
}

//==================================================================================================
juce::Point<int> CorvaneEditor::scaledDefaultSize() const
{
    const auto s = juce::jlimit (minScale, maxScale, static_cast<float> (windowScale()));
    // The scale was measured from a whole width; its float error must not truncate that pixel away.
    constexpr float forgiven = 1.0e-3f;
    // For a window 1000 wide the scale is 1000 / 1240, and the product may come out just below
    // 1000; the added thousandth keeps the cast from giving 999.
    return { static_cast<int> (s * contentWidth + forgiven), static_cast<int> (s * contentHeight + forgiven) };
}

void CorvaneEditor::setHostSized (bool hostSized)
{
    if (getConstrainer() == nullptr)
        return;
    // Changing the limits can resize the editor at once, and that resize must not be taken for the
    // user's.
    const juce::ScopedValueSetter<bool> hostLayout (inHostLayout, true);
    if (hostSized)
    {
        // The ratio is dropped before the new limits are set, because setting limits also
        // constrains the current bounds, and a fixed ratio would reshape them.
        getConstrainer()->setFixedAspectRatio (0.0);
        setResizeLimits (hostMinWidth, hostMinHeight, hostMaxSide, hostMaxSide);
        // Only an ARA host may resize the editor; in AAX the size comes from updateHostLayout
        // alone. Neither shows the corner grip.
        setResizable (sizing == SizingMode::araHost, false);
    }
    else
    {
        setResizeLimits (userMinWidth, userMinHeight, userMaxWidth, userMaxHeight);
        getConstrainer()->setFixedAspectRatio (aspectRatio);
        setResizable (true, true);
    }
}

// "1800x600 1900x1000" fills both rooms, and one token leaves the second at -1 x -1. True only
// says that the text was not empty, so callers still have to test each room with isKnown. Tokens
// after the second are ignored.
bool CorvaneEditor::parseHostRooms (const juce::String& text, juce::Point<int>& first, juce::Point<int>& second)
{
    first = second = { -1, -1 };
    if (text.isEmpty())
        return false;
    // Split at every space, so two in a row give an empty token (a room of 0 x 0).
    juce::StringArray tokens;
    tokens.addTokens (text, " ", {});
    if (tokens.size() > 0)
        first = roomFromToken (tokens[0]);
    if (tokens.size() > 1)
        second = roomFromToken (tokens[1]);
    return true;
}

bool CorvaneEditor::readHostRoomEnv (juce::Point<int>& first, juce::Point<int>& second)
{
    return parseHostRooms (juce::SystemStats::getEnvironmentVariable ("CORVANE_HOST_ROOM", {}), first, second);
}

// Reads the environment at each call and keeps nothing, which lets followHostRooms notice a change
// while the editor is open.
std::pair<juce::Point<int>, juce::Point<int>> CorvaneEditor::hostRoom()
{
    juce::Point<int> a, b;
    readHostRoomEnv (a, b);
    return { a, b };
}

// Chooses the layout from the best information at hand: an ARA host's editor from its own current
// size, AAX from the first room, or failing that from the reported view size. Does nothing if
// neither the layout nor its size changed, so it may be called often.
void CorvaneEditor::updateHostLayout()
{
    if (sizing == SizingMode::user || contentView == nullptr)
        return;
    const auto [roomA, roomB] = hostRoom();
    auto next = Layout::normal;
    juce::Point<int> size;
    if (sizing == SizingMode::araHost)
    {
        const juce::Point<int> current (getWidth(), getHeight());
        if (current.x > 0 && current.y > 0)
        {
            // Without a known second room the shape alone decides; with one, the room must also
            // leave space beyond the editor.
            const bool strip = isKnown (roomB) ? ui::isStripShapeInRoom (current, roomB) : ui::isStripShape (current);
            next = strip ? Layout::strip : Layout::letterbox;
            size = current;
        }
    }
    else if (isKnown (roomA))
    {
        // A first room of 1800 x 600 within 1900 x 600 is a strip: 1800 is at least 1440, and 100
        // pixels are spare. If the second room is missing, its -1 makes both differences negative
        // and the result is the letterbox.
        const bool wide = roomA.x >= roomA.y * 2.4 && (roomB.x - roomA.x > roomMargin || roomB.y - roomA.y > roomMargin);
        next = wide ? Layout::strip : Layout::letterbox;
        size = roomA;
    }
    else
    {
        // The view size can only lead to the strip. In other cases the layout stays normal, with a
        // zero size that stands for the scaled default.
        const juce::Point<int> view (static_cast<int> (maxView.x), static_cast<int> (maxView.y));
        if (view.x > 0 && view.y > 0 && view.x >= view.y * 2.4)
        {
            next = Layout::strip;
            size = view;
        }
    }

    if (next == shownLayout && size == shownLayoutSize)
        return;
    const bool stripChanged = (next == Layout::strip) != (shownLayout == Layout::strip);
    shownLayout = next;
    shownLayoutSize = size;
    // The browser sits in a different place in the strip layout, so it is closed rather than moved
    // while open.
    if (stripChanged && contentView->roomBrowser().isVisible())
        contentView->roomBrowser().close (true);

    // The setSize and resized calls below would otherwise come back into this method through
    // resized, or record the size as the user's scale.
    const juce::ScopedValueSetter<bool> hostLayout (inHostLayout, true);
    if (sizing == SizingMode::aaxHost)
    {
        setHostSized (shownLayout != Layout::normal);
        const auto target = shownLayout == Layout::normal ? scaledDefaultSize() : shownLayoutSize;
        setSize (target.x, target.y);
    }
    // Called directly because setSize does nothing for an unchanged size, and an ARA host's editor
    // sets no size here at all.
    resized();
    repaint();
}

//==================================================================================================
void CorvaneEditor::resized()
{
    // The base class can resize the editor while there is no content, before it is built or after
    // it is deleted.
    if (contentView == nullptr)
        return;
    // A resize that comes from the host may change the shape, so the layout is chosen again before
    // the content is placed.
    if (sizing == SizingMode::araHost && !inHostLayout)
        updateHostLayout();
    layoutContent (getWidth(), getHeight());
}

void CorvaneEditor::layoutContent (int w, int h)
{
    auto& c = *contentView;
    const bool hasSize = w > 0 && h > 0;
    if (shownLayout == Layout::strip)
    {
        float s = 1.0f;
        if (hasSize)
        {
            // From 480 up the scale grows with the height, to 1.5 at 720 and at most 1.6. Between
            // 400 and 479 it stays 1, and below that it shrinks, to 0.5 at 200.
            const float byHeight = h >= 480 ? juce::jmin (1.6f, static_cast<float> (h) / 480.0f) : (h >= 400 ? 1.0f : static_cast<float> (h) / 400.0f);
            // The width may lower the scale further: at 1772 x 720 the height allows 1.5 but the
            // width only 1, so the result is 1.
            s = juce::jlimit (0.5f, 1.6f, juce::jmin (byHeight, static_cast<float> (w) / 1772.0f));
        }
        c.setStripLayout (true);
        c.setTransform (juce::AffineTransform::scale (s));
        // The bounds are divided by the scale so that the transformed content fills the editor. At
        // 886 x 532 the scale is 0.5 and the content is laid out at 1772 x 1064.
        if (hasSize)
            c.setBounds (0, 0, juce::roundToInt (static_cast<float> (w) / s), juce::roundToInt (static_cast<float> (h) / s));
        else
            c.setBounds (0, 0, 0, 0);
        return;
    }

    c.setStripLayout (false);
    // Outside the strip the content keeps its design size, and only the transform changes with the
    // window.
    c.setBounds (0, 0, contentWidth, contentHeight);
    if (shownLayout == Layout::letterbox)
    {
        int fw = 0, fh = 0;
        if (hasSize)
        {
            // The largest frame of the design's shape that fits, with the height rounded from the
            // width. For 1000 x 500 the width is floor(757.9) = 757 and the height 499; the spare
            // width of 243 puts the frame 121 pixels from the left.
            fw = juce::jmin (w, static_cast<int> (std::floor (h * 1240.0 / 818.0)));
            fh = juce::jmin (h, (fw * 818 + 620) / 1240);
        }
        // With no usable size the former transform stays, since a scale of zero could not be
        // inverted.
        if (fw > 0)
            c.setTransform (juce::AffineTransform::scale (static_cast<float> (fw) / 1240.0f)
                                .translated (static_cast<float> ((w - fw) / 2), static_cast<float> ((h - fh) / 2)));
        return;
    }

    // The width alone sets the scale, as the fixed aspect ratio of the user's limits ties the
    // height to it.
    const float s = static_cast<float> (w) / 1240.0f;
    // Only a size that the user chose is remembered; the destructor stores it.
    if (!inHostLayout && sizing != SizingMode::araHost)
        normalScale = s;
    if (s > 0.0f)
        c.setTransform (juce::AffineTransform::scale (s));
}

void CorvaneEditor::paint (juce::Graphics& g)
{
    g.fillAll (ui::colour (ui::Palette::background));
    if (shownLayout != Layout::letterbox || contentView == nullptr)
        return;
    // The header's and timeline's backgrounds run on beside the letterboxed content.
    const auto transform = contentView->getTransform();
    // The band edges go through the content's own transform, so the strips at the sides line up
    // with the header and the timeline at every scale and offset.
    const auto top = juce::Point<float> (0.0f, static_cast<float> (bandTop)).transformedBy (transform).y;
    const auto bottom = juce::Point<float> (0.0f, static_cast<float> (bandBottom)).transformedBy (transform).y;
    const auto width = static_cast<float> (getWidth());
    g.setColour (ui::colour (ui::Palette::band));
    g.fillRect (juce::Rectangle<float> (0.0f, top, width, bottom - top));
    // The transform only scales and moves, so mat11 is the length of one design unit. It gives the
    // thickness of the line drawn just above the band.
    const auto unit = transform.mat11;
    g.setColour (ui::colour (ui::Palette::text, 0x18));
    g.fillRect (juce::Rectangle<float> (0.0f, top - unit, width, unit));
}

void CorvaneEditor::parentSizeChanged()
{
    if (sizing != SizingMode::user)
        updateHostLayout();
    if (isStandalone())
        if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
            window->setBackgroundColour (ui::colour (ui::Palette::background));
}

// The sender leaves the view size in the component's properties and then posts the command. A
// missing height is read as 0, which updateHostLayout treats as no known view, and a missing width
// leaves the last view in place.
void CorvaneEditor::handleCommandMessage (int commandId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (commandId != viewSizeCommand)
        return;
    const auto& held = getProperties();
    if (held.contains (maxViewWidthProperty))
        maxView = { static_cast<double> (held[maxViewWidthProperty]), static_cast<double> (held.getWithDefault (maxViewHeightProperty, 0.0)) };
    updateHostLayout();
}

//==================================================================================================
bool CorvaneEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const auto code = key.getKeyCode();
    // With nothing open this returns false, so Escape stays available to whatever lies beyond the
    // editor.
    if (code == juce::KeyPress::escapeKey && !mods.isShiftDown() && !mods.isCtrlDown() && !mods.isAltDown())
        return closeTopOverlay();

    if (mods.isCtrlDown() || mods.isCommandDown())
    {
        // The key code can be of either case, so it is raised before the comparison. Shift is read
        // from the modifiers: Ctrl+Z undoes, while Ctrl+Shift+Z redoes, like Ctrl+Y.
        const auto letter = juce::CharacterFunctions::toUpperCase (static_cast<juce::juce_wchar> (code));
        if (letter == 'Z')
        {
            undoRedo (mods.isShiftDown());
            return true;
        }
        if (letter == 'Y')
        {
            undoRedo (true);
            return true;
        }
    }

    if (code == juce::KeyPress::spaceKey && !mods.isAnyModifierKeyDown() && editorModel->hasTransport())
    {
        editorModel->setPlaying (!editorModel->isPlaying());
        return true;
    }

    const auto typed = key.getTextCharacter();
    // The typed character counts here, not the key code. '1' is part 0 and '6' is part 5; outside
    // the application workflow the digits are left unhandled.
    if (typed >= '1' && typed <= '6' && contentView->isApplicationWorkflow())
    {
        selectPart (static_cast<int> (typed - '1'));
        return true;
    }
    if (typed == 'F' || typed == 'f')
    {
        contentView->roomBrowser().open (selected);
        return true;
    }
    return false;
}

// Tests the overlays from front to back and closes one per call, so repeated Escape presses peel
// them off in turn. Returns false if none was open.
bool CorvaneEditor::closeTopOverlay()
{
    auto& c = *contentView;
    if (c.settingsPage().isVisible())
        ui::closeSettingsPage (c.settingsPage());
    else if (c.processPanel().isVisible())
        ui::closeProcessPanel (c.processPanel());
    else if (c.exportPanel().isVisible())
        c.exportPanel().setVisible (false); // a running export goes on
    else if (c.roomBrowser().isVisible())
        c.roomBrowser().close (false);
    else
        return false;
    return true;
}

//==================================================================================================
int CorvaneEditor::defaultPart()
{
    // In a mode other than 0, a processed source decides: its first present part, so parts 2 and 4
    // give 2. Without such a result, or with no part present, the model's own part kind is used.
    if (editorModel->mode() != 0)
    {
        const auto source = editorModel->sourceState();
        if (source.result != nullptr && source.result->isProcessed())
            for (int part = 0; part < 6; ++part)
                if (source.result->isPresent (part))
                    return part;
    }
    return editorModel->partKind();
}

// The part asked for counts only in the application workflow and in a mode other than 0; otherwise
// the default part replaces it. The result is limited to 0 to 5, and callers get the part that was
// really selected.
int CorvaneEditor::selectPart (int part)
{
    if (editorModel != nullptr && (!contentView->isApplicationWorkflow() || editorModel->mode() == 0))
        part = defaultPart();
    selected = juce::jlimit (0, 5, part);
    contentView->partsList().setSelectedPart (selected);
    ui::showRoomPanelPart (contentView->roomPanel(), selected);
    return selected;
}

void CorvaneEditor::undoRedo (bool redo)
{
    // The browser keeps an edit open while it is shown, and an open edit would stop this method at
    // the depth test below.
    auto& browser = contentView->roomBrowser();
    if (browser.isVisible())
        browser.close (true);

    auto* history = editorModel->history();
    if (history == nullptr || editorModel->scene() == nullptr)
        return;
    history->syncGeneration();
    if (history->depth() > 0)
        return;
    // The position lies between steps: at position 3, undo concerns step 2 and redo step 3. At
    // position 0 undo gives -1, and at the end redo gives numSteps, so both stop at the range
    // test.
    const int index = redo ? history->position() : history->position() - 1;
    if (index < 0 || index >= history->numSteps())
        return;
    // Read before the step is applied, because undo and redo move the position that the index was
    // taken from.
    const int part = partOfStep (history->step (index));
    const auto apply = [this] (const SceneSnapshot& values, const UndoHistory::Changes& changes)
    { editorModel->applyChanges (values, changes); };
    if (redo)
        history->redo (apply);
    else
        history->undo (apply);
    // Moves the selection to the part that changed, so that the effect is visible. A step over
    // several parts gives -1 and leaves the selection alone.
    if (part >= 0 && part != selected && contentView->isApplicationWorkflow())
        selectPart (part);
}

void CorvaneEditor::process()
{
    // Without a process panel there is nothing to ask the user, so processing starts at once with
    // the track's options.
    if (!editorModel->usesProcessPanel())
    {
        editorModel->startProcessing (editorModel->trackOptions());
        return;
    }
    auto& c = *contentView;
    c.roomBrowser().close (true);
    c.exportPanel().setVisible (false);
    ui::openProcessPanel (c.processPanel(), false);
}

void CorvaneEditor::showSettings()
{
    auto& c = *contentView;
    // The same command closes the page when it is already open.
    if (c.settingsPage().isVisible())
    {
        ui::closeSettingsPage (c.settingsPage());
        return;
    }
    c.roomBrowser().close (true);
    c.exportPanel().setVisible (false);
    ui::pauseProcessPanel (c.processPanel());
    // The settings page keeps this callback, so it holds the header through a pointer that turns
    // null if the header is deleted.
    juce::Component::SafePointer<juce::Component> header (&c.header());
    ui::openSettingsPage (c.settingsPage(), [header]
                          {
                              if (auto* bar = header.getComponent())
                                  bar->repaint(); });
}

void CorvaneEditor::chooseFile()
{
    EditorServices::FileRequest request;
    request.title = chooserTitle;
    request.patterns = chooserPatterns;
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    // The chooser answers later, when the editor may already be closed; the safe pointer is null
    // then and the file is dropped.
    juce::Component::SafePointer<CorvaneEditor> self (this);
    launchChooser (request, [self] (const juce::File& chosen)
                   {
                       // A cancelled chooser gives an empty File, which must not reach the model.
                       if (self != nullptr && chosen != juce::File() && chosen.existsAsFile())
                           self->editorModel->loadFile (chosen); });
}

void CorvaneEditor::launchChooser (const EditorServices::FileRequest& request, std::function<void (const juce::File&)> done)
{
    // A chooser supplied by the services replaces the system dialog entirely and takes over the
    // callback.
    if (services.chooseFile)
    {
        services.chooseFile (request, std::move (done));
        return;
    }
    // The chooser is kept in a member because it must live until its asynchronous answer arrives.
    // A new request replaces the one before.
    fileChooser = std::make_unique<juce::FileChooser> (request.title, request.initialLocation, request.patterns);
    fileChooser->launchAsync (request.flags, [done = std::move (done)] (const juce::FileChooser& chooser)
                              { done (chooser.getResult()); });
}

//==================================================================================================
void CorvaneEditor::tick()
{
    JUCE_ASSERT_MESSAGE_THREAD
    showUpdateNotice();
    followHostRooms();
    closeStaleEdit();
    takeAutoProcess();
    // Outside the application workflow the selection follows the model. The argument does not
    // matter there, as selectPart looks up the default part itself.
    if (!contentView->isApplicationWorkflow() && selected != defaultPart())
        selectPart (selected);
    keepKeyboardFocus();
}

void CorvaneEditor::keepKeyboardFocus()
{
    // A focused control that is hidden or disabled (a button that starts an export, a panel that
    // closes) leaves the focus with nobody, and the window's keys then reach no one. Take it back,
    // but only while our own window has the system's focus, never from a host's window.
    auto* peer = getPeer();
    if (peer != nullptr && peer->isFocused() && isShowing() && juce::Component::getCurrentlyFocusedComponent() == nullptr)
        grabKeyboardFocus();
}

void CorvaneEditor::showUpdateNotice()
{
    const auto text = checker.noticeText();
    auto& timeline = contentView->timeline();
    // The timeline is laid out and painted again only when setText returns true, not at every
    // tick.
    if (timeline.updateNotice().setText (text))
    {
        timeline.layoutUpdateNotice();
        timeline.repaint();
    }
    ui::setSettingsUpdateNotice (contentView->settingsPage(), text);
}

void CorvaneEditor::followHostRooms()
{
    if (sizing == SizingMode::user)
        return;
    const auto [a, b] = hostRoom();
    // The comparison with the last rooms seen keeps an unchanged environment from running the
    // layout choice at each tick.
    if (a == seenRoomA && b == seenRoomB)
        return;
    seenRoomA = a;
    seenRoomB = b;
    updateHostLayout();
}

void CorvaneEditor::closeStaleEdit()
{
    auto* history = editorModel->history();
    // An edit is ended only when it is over 2000 ms old, the browser is hidden and no mouse button
    // is down, so a long drag is not cut in two.
    if (history == nullptr || history->depth() == 0)
        return;
    // The room browser keeps its own edit open while it is shown.
    if (nowMs() - history->editStartMs() > staleEditMs && !contentView->roomBrowser().isVisible() && !isMouseButtonDown())
        editorModel->endAllEdits();
}

void CorvaneEditor::takeAutoProcess()
{
    if (!editorModel->takeAutoProcess() || editorModel->mode() != 1)
        return;
    process();
    auto& panel = contentView->processPanel();
    // process may have started the work directly, without a panel; the second call is made only if
    // the panel did open.
    if (panel.isVisible())
        ui::openProcessPanel (panel, true);
}

// Edit ages are differences from the history's start time, so a replacement clock must count in
// the same milliseconds as the history does.
double CorvaneEditor::nowMs() const
{
    return services.clockMs ? services.clockMs() : juce::Time::getMillisecondCounterHiRes();
}

bool CorvaneEditor::isMouseButtonDown() const
{
    if (services.isMouseButtonDown)
        return services.isMouseButtonDown();
    // The buttons as the window's events left them. Asking the system instead (the realtime
    // modifiers) makes JUCE on X11 take a press the window hasn't read yet for part of the pointer
    // move before it, and send it to the component the pointer is leaving.
    return juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown();
}
} // namespace rev
