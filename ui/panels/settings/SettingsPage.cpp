/*
 * Builds, lays out and paints the settings page: cards of rows whose controls act on the model,
 * the editor settings and the audio cache. buildCards() describes the cards as data, layoutCards()
 * gives them and their controls bounds on a scrolled canvas, and paintCards() draws from those
 * bounds, so layout must come before painting. open() and close() start and stop the timer along
 * with the page's visibility. Clearing audio takes two steps: a button sets confirmKind, and the
 * confirmation then moves the audio or drops the request. refresh() brings the controls back in
 * line with the current state.
 */
#include "ui/panels/settings/SettingsPage.h"

#include "core/CoreVersion.h"
#include "core/settings/EditorSettings.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/widgets/TextButtonWidth.h"

#include <cmath>

namespace rev::ui
{
namespace
{
juce::Font detailFont()
{
    return font (archivoRegular, 11.5f, 0.01f);
}

/** The width a row control takes in the grid. */
int controlWidth (const SettingsPage& page, const juce::Component* control)
{
    // Compared by address before the type tests, so that this switch gets its own width whatever
    // its type.
    if (control == &page.removalSwitch)
        return 268;
    if (dynamic_cast<const Segmented*> (control) != nullptr)
        return 140;
    if (const auto* pill = dynamic_cast<const Pill*> (control))
        return pill->idealWidth() + 8;
    return 92;
}
} // namespace

SettingsPage::SettingsPage (Model& modelToUse, SettingsServices servicesToUse)
    : model (modelToUse)
    , services (std::move (servicesToUse))
{
    setWantsKeyboardFocus (true);
    addAndMakeVisible (backButton);
    // The false keeps ownership with the page: the viewport must not delete the canvas, which is a
    // member.
    viewport.setViewedComponent (&canvas, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);
    // The controls become children of the canvas whether or not a card uses them. One without a
    // row, such as removalSwitch when the model uses the process panel, gets no bounds from
    // layoutCards() and so stays empty.
    for (auto* control : std::initializer_list<juce::Component*>{ &removalSwitch, &roomsSwitch, &limiterSwitch, &showButton, &changeButton,
                                                                  &clearTrackButton, &clearAllButton })
        canvas.addAndMakeVisible (control);
    // Both start hidden. `confirm` is added after the viewport and so lies over it when shown.
    addChildComponent (updateNotice);
    addChildComponent (confirm);
    confirm.addAndMakeVisible (cancelButton);
    confirm.addAndMakeVisible (moveButton);
    installActions();
    backButton.setTooltip ("Back (Esc)");
    showButton.setTooltip ("Shows the cache folder in the Finder");
    changeButton.setTooltip ("Choose where new analyses are kept");
    clearTrackButton.setTooltip ("Moves this track's recordings and processed audio to the Trash");
    clearAllButton.setTooltip ("Moves everything Corvane has saved on this computer to the Trash, except what is open now");
    buildCards();
}

SettingsPage::~SettingsPage()
{
    // Cleared first, so that whatever checks the flag while the timer, the job and the chooser are
    // taken down already finds the page gone.
    alive->store (false);
    stopTimer();
    job.reset();
    chooser.reset();
}

// Connects the controls to the model and the page. The switches pass on an index whose meaning
// differs: for rooms 1 means keep, while for the limiter 0 means on. refresh() maps the same way
// in reverse, so the two must change together.
void SettingsPage::installActions()
{
    backButton.onClick = [this]
    { close(); };
    removalSwitch.onChange = [this] (int index)
    { model.setStrength (index); };
    roomsSwitch.onChange = [] (int index)
    { setKeepsReverbSettings (index == 1); };
    limiterSwitch.onChange = [this] (int index)
    { model.setLimiterOn (index == 0); };
    showButton.onClick = [this]
    { showCacheFolder(); };
    changeButton.onClick = [this]
    { chooseCacheFolder(); };
    clearTrackButton.onClick = [this]
    {
        // Only asks. confirmKind is 1 for this track, 2 for all audio and 0 for no question;
        // nothing is moved until moveButton is clicked.
        confirmKind = 1;
        refresh();
    };
    clearAllButton.onClick = [this]
    {
        confirmKind = 2;
        refresh();
    };
    cancelButton.onClick = [this]
    {
        confirmKind = 0;
        refresh();
    };
    moveButton.onClick = [this]
    { moveConfirmed(); };
    updateNotice.onClick = [this]
    {
        if (onOpenDownloadPage)
            onOpenDownloadPage();
    };
}

// Describes the cards in the order in which they are laid out. Which rows exist is decided here,
// from the model at the time of the call, while texts that change come from providers that
// paintRow() calls at each painting.
void SettingsPage::buildCards()
{
    cards.clear();
    if (!model.usesProcessPanel())
        cards.push_back ({ "Reverb removal", 0, { { "Removal amount", {}, { &removalSwitch }, [this]
                                                    { return removalDetail(); },
                                                    false } },
                           {} });
    cards.push_back ({ "Rooms", 0, { { "When you change rooms", "Reset the reverb controls, or keep them as they are.", { &roomsSwitch }, {}, false } }, {} });
    cards.push_back ({ "Output", 0, { { "Output limiter", "Prevents clipping at the output.", { &limiterSwitch }, {}, false } }, {} });

    Card cache{ "Cache", 1, {}, {} };
    cache.rows.push_back ({ "Cache folder", {}, { &showButton, &changeButton }, [this]
                            { return cacheFolderText(); },
                            true });
    // The row for the track is left out when the model has none at this moment; clearTrackButton
    // then belongs to no row.
    if (model.hasTrack())
        cache.rows.push_back ({ "This track", {}, { &clearTrackButton }, [this]
                                { return busyKind == 1 ? juce::String ("Moving to the Trash...") : trackText; },
                                true });
    cache.rows.push_back ({ "All Corvane audio", {}, { &clearAllButton }, [this]
                            { return busyKind == 2 ? juce::String ("Moving to the Trash...") : allText; },
                            true });
    cards.push_back (std::move (cache));
}

// The text is in two parts split by a line break: a fixed first line, then when a change is heard.
// Mode 1 is tested first, so the note that X-High plays as High shows only outside it.
juce::String SettingsPage::removalDetail()
{
    const juce::String first = "How much of the original reverb is removed.\n";
    if (model.mode() == 1)
        return first + "Changes take effect when you process again.";
    if (model.strength() == 3 && !model.liveHasXHigh())
        return first + "In Live, X-High plays as High.";
    return first + "In Live, changes are heard right away.";
}

void SettingsPage::open()
{
    // A question left from an earlier visit must not come back with the page.
    confirmKind = 0;
    refresh();
    setVisible (true);
    // Focus needs a page on the screen; a page painted off screen (tests, the gallery) opens without.
    toFront (isShowing());
    if (isShowing())
        grabKeyboardFocus();
    measureCacheNow();
    // Four calls a second while the page is open; close() stops them.
    startTimer (250);
}

void SettingsPage::close()
{
    stopTimer();
    confirmKind = 0;
    setVisible (false);
    // Called last, when the timer is stopped and the page already hidden, and only if someone has
    // set it.
    if (onClose)
        onClose();
}

void SettingsPage::refresh()
{
    // Keeps the index within the four items, 0 to 3, whatever the model returns.
    removalSwitch.setSelected (juce::jlimit (0, 3, model.strength()));
    // Item 3 may be selected and disabled at once, when a strength of 3 was chosen in Studio and
    // Live lacks it. removalDetail() explains that case in the row's text.
    removalSwitch.setItemEnabled (3, model.mode() == 1 || model.liveHasXHigh(), "X-High is for Studio. In Live, it plays as High.");
    roomsSwitch.setSelected (keepsReverbSettings() ? 1 : 0);
    limiterSwitch.setSelected (model.limiterOn() ? 0 : 1);
    refreshCacheControls();
    confirm.repaint();
    canvas.repaint();
}

// Escape goes back one level at a time: it first drops an open question, and only with none open
// closes the page. With Shift, Ctrl or Alt held, the key is left for others to handle.
bool SettingsPage::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (key.getKeyCode() != juce::KeyPress::escapeKey || mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;
    if (confirmKind != 0)
    {
        confirmKind = 0;
        refresh();
    }
    else
    {
        close();
    }
    return true;
}

void SettingsPage::resized()
{
    const int w = getWidth(), h = getHeight();
    confirm.setBounds (0, 0, w, h);
    backButton.setBounds (24, isCompact() ? 8 : 14, backButton.idealWidth() + 4, 28);
    // The viewport keeps a height of at least 40, however short the page gets.
    viewport.setBounds (0, headerHeight(), w, std::max (40, h - (isCompact() ? 44 : 90)));
    // The notice gets its place only while it is visible, so showing it calls for another layout.
    if (updateNotice.isVisible())
    {
        const int n = textButtonWidth (updateNotice);
        // In the compact layout the notice stands left of the version line, which paint() ends 24
        // from the right edge. The 40 is made up of that margin and a gap of 16.
        if (isCompact())
            updateNotice.setBounds (w - static_cast<int> (std::ceil (textWidth (detailFont(), versionLine()))) - n - 40, 11, n, 22);
        else
            updateNotice.setBounds (w - n - 24, h - 27, n, 22);
    }
    // The scroll bar's width is taken off whether or not the bar shows, so the cards do not shift
    // when it appears.
    layoutCards (viewport.getWidth() - viewport.getScrollBarThickness());
}

// Places the cards in one, two or three columns. At a width of 1000 there are two, each (1000 - 40
// - 28) / 2 = 466 wide, starting at 24 and 510, which leaves 24 on both sides. At 1400 they stop
// at 620 and the pair is centred with 70 on both sides.
void SettingsPage::layoutCards (int width)
{
    const int w = std::max (width, 320);
    const int c = w >= 1960 ? 3 : (w >= 900 ? 2 : 1);
    const int cw = std::min (620, (w - 20 * c - 28) / c);
    const int x0 = std::max (24, (w - c * (cw + 20) + 20) / 2);
    std::vector<int> tops (static_cast<size_t> (c), 16);
    for (auto& card : cards)
    {
        // With one or two columns a card keeps its own column, or the last one there is. With
        // three, it goes to the shortest column, the leftmost if equal: after three cards of one
        // row the fourth goes below the first.
        int k = std::min (card.column, c - 1);
        if (c == 3)
            k = static_cast<int> (std::min_element (tops.begin(), tops.end()) - tops.begin());
        const int x = x0 + k * (cw + 20), y = tops[static_cast<size_t> (k)];
        // 40 for the title, 62 for each row and 8 below, so one row makes 110 and three make 234.
        // paintCards() and paintRow() use the same 40 and 62, so these must change together.
        const int height = 40 + 62 * static_cast<int> (card.rows.size()) + 8;
        card.bounds = { x, y, cw, height };
        tops[static_cast<size_t> (k)] = y + height + 16;
        for (size_t i = 0; i < card.rows.size(); ++i)
        {
            const int rowTop = y + 40 + 62 * static_cast<int> (i);
            int right = x + cw - 18;
            const auto& controls = card.rows[i].controls;
            // Goes from the last control to the first, since they are set from the right edge
            // inwards; on screen they keep the order of the list.
            for (auto it = controls.rbegin(); it != controls.rend(); ++it)
            {
                auto* control = *it;
                // The two clear buttons get bounds even when hidden, so they are in the right
                // place as soon as they are shown. Other hidden controls leave their room to the
                // ones before them.
                const bool keepsPlace = control == &clearTrackButton || control == &clearAllButton;
                if (!control->isVisible() && !keepsPlace)
                    continue;
                const int cwidth = controlWidth (*this, control);
                control->setBounds (right - cwidth, rowTop + 12, cwidth, 28);
                right -= cwidth + 8;
            }
        }
    }
    // The position is kept because the viewport scrolls by moving the canvas; setting it to 0
    // would jump back to the top at every layout.
    canvas.setBounds (canvas.getX(), canvas.getY(), w, *std::max_element (tops.begin(), tops.end()) + 8);
}

juce::String SettingsPage::versionLine() const
{
    // The dot is written as UTF-8 bytes and needs fromUTF8(), as a juce::String made from a plain
    // literal expects ASCII.
    return "Corvane " + juce::String (versionText()) + juce::String::fromUTF8 ("  \xc2\xb7  Ostrand Works");
}

void SettingsPage::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight(), header = headerHeight();
    g.fillAll (colour (Palette::background));
    g.setColour (colour (Palette::text));
    g.setFont (font (expandedBold, 17.0f, 0.06f));
    g.drawText ("SETTINGS", backButton.getRight() + 18, 0, 300, header, juce::Justification::centredLeft, true);
    g.setColour (colour (Palette::text, 0x18));
    g.fillRect (0, header - 1, w, 1);
    g.setFont (detailFont());
    if (isCompact())
    {
        g.setColour (colour (Palette::textMuted));
        g.drawText (versionLine(), w - 324, 0, 300, 44, juce::Justification::centredRight, true);
        // The compact layout has the version line in its header, so the strip at the bottom is not
        // drawn.
        return;
    }
    g.fillRect (0, h - 34, w, 1);
    g.setColour (colour (Palette::textMuted));
    g.drawText (versionLine(), 0, h - 34, w, 34, juce::Justification::centred, true);
}

void SettingsPage::paintCards (juce::Graphics& g)
{
    g.fillAll (colour (Palette::background));
    for (const auto& card : cards)
    {
        const auto b = card.bounds.toFloat();
        g.setColour (colour (Palette::band));
        g.fillRoundedRectangle (b, 10.0f);
        g.setColour (colour (Palette::text, 0x18));
        // The half pixel puts the one-pixel outline on pixel centres and keeps it sharp. The lower
        // limit of 0 covers cards without bounds yet, whose size less 1 would be negative.
        g.drawRoundedRectangle (b.getX() + 0.5f, b.getY() + 0.5f, std::max (b.getWidth() - 1.0f, 0.0f), std::max (b.getHeight() - 1.0f, 0.0f), 10.0f, 1.0f);
        const int x = card.bounds.getX(), y = card.bounds.getY(), w = card.bounds.getWidth();
        g.setColour (colour (Palette::textMuted));
        g.setFont (labelFont());
        g.drawText (card.title.toUpperCase(), x + 18, y + 10, w - 36, 20, juce::Justification::centredLeft, true);
        g.setColour (colour (Palette::text).withAlpha (0.095f));
        g.fillRect (x + 18, y + 34, w - 36, 1);
        for (size_t i = 0; i < card.rows.size(); ++i)
            paintRow (g, card, card.rows[i], static_cast<int> (i));
    }
}

// Draws the row's label and detail in the width that its controls leave free.
void SettingsPage::paintRow (juce::Graphics& g, const Card& card, const Row& row, int index)
{
    const int x = card.bounds.getX(), w = card.bounds.getWidth();
    const int t = card.bounds.getY() + 40 + 62 * index;
    if (index > 0)
    {
        g.setColour (colour (Palette::text, 0x0f));
        g.fillRect (x + 18, t - 1, w - 36, 1);
    }
    int r = x + w - 18;
    // The text ends 14 before the leftmost visible control whose top lies in this row. Hidden
    // controls do not count, even if they have bounds, so the text may then run up to the card's
    // margin.
    for (const auto* control : row.controls)
        if (control->isVisible() && control->getY() >= t && control->getY() < t + 62)
            r = std::min (r, control->getX() - 14);
    const int a = r - x - 18;
    g.setColour (colour (Palette::text));
    g.setFont (font (archivoSemiBold, 13.5f));
    g.drawText (row.label, x + 18, t + 8, a, 18, juce::Justification::centredLeft, true);

    const auto d = row.detailProvider ? row.detailProvider() : row.detail;
    const auto detail = detailFont();
    g.setFont (detail);
    // The part before the break is shortened in its middle, which keeps both ends of a long path
    // readable; the rest goes on a line of its own. Other texts, including those with a break but
    // without the flag, wrap onto two lines at most.
    if (row.twoLineDetail && d.containsChar ('\n'))
    {
        g.setColour (colour (Palette::textSoft));
        g.drawText (shortenedInMiddle (d.upToFirstOccurrenceOf ("\n", false, false), detail, static_cast<float> (a)), x + 18, t + 27, a, 14,
                    juce::Justification::centredLeft, false);
        g.setColour (colour (Palette::textMuted));
        g.drawFittedText (d.fromFirstOccurrenceOf ("\n", false, false), x + 18, t + 42, a, 15, juce::Justification::topLeft, 1, 1.0f);
        return;
    }
    g.setColour (colour (Palette::textMuted));
    g.drawFittedText (d, x + 18, t + 27, a, 30, juce::Justification::topLeft, 2, 1.0f);
}

// Replaces the middle of a line that is too wide with an ellipsis, dropping one character more at
// each try, so the first candidate that fits keeps the most text.
juce::String SettingsPage::shortenedInMiddle (const juce::String& line, const juce::Font& fontToUse, float width)
{
    if (textWidth (fontToUse, line) <= width)
        return line;
    const juce::String ellipsis = juce::String::charToString (0x2026);
    for (int k = line.length() - 1; k >= 0; --k)
    {
        // k characters are kept, a third from the start and the others from the end: for k = 30
        // that is 10 and 20. At k = 8, 2 and 6 remain, and that result is returned even if it is
        // still too wide.
        const auto candidate = line.substring (0, k / 3) + ellipsis + line.substring (line.length() - (k - k / 3));
        if (k <= 8 || textWidth (fontToUse, candidate) <= width)
            return candidate;
    }
    // Reached only for an empty line, for which the loop does not run.
    return ellipsis;
}
} // namespace rev::ui
