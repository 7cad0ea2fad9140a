#include "plugin/tests/AppUnderTest.h"
#include "testing/DesktopInput.h"
#include "testing/TestSupport.h"
#include "testing/Waits.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <iostream>

// The standalone application in a musician's hands: started with a song on its command line, the
// pass-through models and the default room pack, and driven only by real input on the display at
// the places its own components show.
namespace
{
using rev::testing::DesktopInput;
using rev::testing::Screen;
using rev::testing::ScreenItem;
using rev::testing::StandaloneApp;
using rev::testing::waitFor;

constexpr int shortWaitMs = 20000;

/** A home the application lives in: its models and rooms installed machine-wide, a silent sound
    card (ALSA's null device) so that it plays in time, and the folder its log goes to. */
struct MusicianHome
{
    MusicianHome()
    {
        const auto data = home.getChildFile ("share/Ostrand Works/Corvane");
        data.createDirectory();
        juce::ChildProcess tool;
        modelsMade = tool.start (juce::StringArray{ CORVANE_MAKE_MODELS, "--out", data.getChildFile ("Models").getFullPathName() })
                     && tool.waitForProcessToFinish (120000) && tool.getExitCode() == 0;
        juce::File (CORVANE_TEST_ROOM_PACK).createSymbolicLink (data.getChildFile ("Rooms"), false);
        home.getChildFile (".asoundrc").replaceWithText ("pcm.!default { type null }\n");
        home.getChildFile ("Desktop/corvane").createDirectory();
    }

    std::map<juce::String, juce::String> environment() const
    {
        return { { "CORVANE_ENGINE", CORVANE_ENGINE_PROGRAM },
                 { "CORVANE_TEST_SCREEN", screenFile.getFullPathName() },
                 { "CORVANE_TEST_SNAPSHOT", snapshotFile.getFullPathName() } };
    }

    juce::String log() const { return home.getChildFile ("Desktop/corvane/corvane.log").loadFileAsString(); }

    rev::testing::TempFolder folder;
    juce::File home = folder / "home";
    juce::File screenFile = folder / "screen.jsonl";
    juce::File snapshotFile = folder / "snapshot.png";
    bool modelsMade = false;
};

/** Reads what the window shows until it shows what a step waits for. */
class Eyes
{
public:
    explicit Eyes (const MusicianHome& where)
        : home (where)
    {
    }

    Screen now() const { return Screen::read (home.screenFile); }

    /** The screen once the condition holds; nullopt after the time-out. */
    std::optional<Screen> waitUntil (const std::function<bool (const Screen&)>& condition, int timeoutMs = shortWaitMs) const
    {
        std::optional<Screen> seen;
        const bool ok = waitFor ([&]
                                 {
                                     seen = now();
                                     return condition (*seen); },
                                 timeoutMs);
        return ok ? seen : std::nullopt;
    }

    /** The latest picture of the window, and where the window's top left sits on the screen. */
    juce::Image picture() const { return juce::ImageFileFormat::loadFrom (home.snapshotFile); }

    /** A fresh picture: one written after this call. */
    juce::Image freshPicture() const
    {
        const auto before = home.snapshotFile.getLastModificationTime();
        waitFor ([&]
                 { return home.snapshotFile.getLastModificationTime() > before; },
                 shortWaitMs);
        return picture();
    }

private:
    const MusicianHome& home;
};

std::optional<ScreenItem> findIn (const Screen& screen, const juce::String& holderKind, const std::function<bool (const ScreenItem&)>& match)
{
    const auto holder = screen.findKind (holderKind);
    if (!holder)
        return std::nullopt;
    for (const auto& item : screen.inside (*holder))
        if (match (item))
            return item;
    return std::nullopt;
}

std::optional<ScreenItem> pillIn (const Screen& screen, const juce::String& holderKind, const juce::String& text)
{
    return findIn (screen, holderKind, [&] (const ScreenItem& i)
                   { return i.kind.contains ("Pill") && i.text == text; });
}

std::optional<ScreenItem> buttonNamed (const Screen& screen, const juce::String& name)
{
    for (const auto& item : screen.items())
        if (item.name == name)
            return item;
    return std::nullopt;
}

bool exportEnabled (const Screen& screen)
{
    const auto pill = pillIn (screen, "Header", "Export");
    return pill && pill->enabled;
}

/** How many pixels of an area differ between two pictures of the window. */
int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++count;
    return count;
}

juce::Rectangle<int> inWindow (const Screen& screen, juce::Rectangle<int> box)
{
    const auto window = screen.findKind ("StandaloneFilterWindowE");
    return window ? box - window->box.getPosition() : box;
}

/** Presses a place until the screen shows what the press does. A press that sits unread in the
    program's X queue is what DesktopInput's nudging prevents; should one still show no effect,
    the output says where, and the press is made again rather than ending the test for a reason
    it doesn't test. Each wait is long enough for the screen's once-a-second record. */
std::optional<Screen> pressUntil (DesktopInput& hands, const Eyes& eyes, juce::Point<int> place, const std::function<bool (const Screen&)>& done)
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        hands.click (place.x, place.y);
        if (auto screen = eyes.waitUntil (done, 8000))
            return screen;
        // Left in the test's output, so that a missed press can be traced.
        std::cerr << "press at " << place.x << ", " << place.y << " not seen to act; the screen then:\n"
                  << eyes.now().summary() << "\n";
    }
    return std::nullopt;
}

/** Types a key until the screen shows what it does, as pressUntil presses; only for a key that
    changes nothing once it has acted (a redo with nothing left to redo). */
std::optional<Screen> keyUntil (DesktopInput& hands, const Eyes& eyes, const std::string& key, bool control, bool shift,
                                const std::function<bool (const Screen&)>& done)
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        hands.key (key, control, shift);
        if (auto screen = eyes.waitUntil (done, 8000))
            return screen;
        std::cerr << "key " << key << " not seen to act; the screen then:\n"
                  << eyes.now().summary() << "\n";
    }
    return std::nullopt;
}

/** Puts the keyboard focus in the editor with a click where nothing reacts: the header's brand. */
void focusEditor (DesktopInput& hands, const Screen& screen)
{
    if (const auto header = screen.findKind ("Header"))
        hands.click (header->box.getX() + 60, header->box.getCentreY());
}

juce::Array<juce::File> wavFilesIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, true, "*.wav");
}

TEST (StandaloneInHands, ProcessesPlaysKeepsARoomWithUndoExportsAndStartsAgainFresh)
{
    DesktopInput hands;
    if (!hands.isOpen())
        GTEST_SKIP() << "needs a display with XTEST (tools/test.sh runs the tests under Xvfb)";

    MusicianHome where;
    ASSERT_TRUE (where.modelsMade);
    const auto song = where.folder / "song.wav";
    ASSERT_TRUE (rev::testing::makeWav (song, 6.0));
    Eyes eyes (where);

    std::vector<juce::File> exported;
    {
        StandaloneApp app (where.home, where.environment(), { song.getFullPathName() });
        ASSERT_TRUE (app.started);

        // New audio opens the process panel: Full Mix, then Process.
        auto screen = eyes.waitUntil ([] (const Screen& s)
                                      { return s.findKind ("ProcessPanel").has_value() && pillIn (s, "ProcessPanel", "Process").has_value(); },
                                      rev::testing::realWorkTimeoutMs);
        ASSERT_TRUE (screen) << eyes.now().summary();
        const auto input = findIn (*screen, "ProcessPanel", [] (const ScreenItem& i)
                                   { return i.kind.contains ("Segmented"); });
        ASSERT_TRUE (input);
        hands.click (input->box.getX() + input->box.getWidth() / 4, input->box.getCentreY());
        const auto process = pillIn (*screen, "ProcessPanel", "Process");

        // The engine runs; the timeline offers to cancel it, then the result can be exported.
        ASSERT_TRUE (pressUntil (hands, eyes, process->centre(), [] (const Screen& s)
                                 { return !s.findKind ("ProcessPanel").has_value(); }))
            << "the panel closes when processing starts";
        screen = eyes.waitUntil (exportEnabled, rev::testing::realWorkTimeoutMs);
        ASSERT_TRUE (screen) << where.log();
        EXPECT_TRUE (where.log().contains ("D 0x0204 0")) << where.log();

        // Space plays: the parts list's meters move, and Space stops again.
        const auto parts = screen->findKind ("StemList");
        ASSERT_TRUE (parts);
        const auto still = eyes.freshPicture();
        focusEditor (hands, *screen);
        hands.key ("space");
        ASSERT_TRUE (eyes.waitUntil ([] (const Screen& s)
                                     {
                                         const auto play = buttonNamed (s, "Play or stop (Space)");
                                         return play && play->on; }))
            << "Space starts playing";
        const auto playing = [] (const Screen& s)
        {
            const auto play = buttonNamed (s, "Play or stop (Space)");
            return play && play->on;
        };
        bool metersMoved = false;
        for (int i = 0; i < 10 && !metersMoved; ++i)
        {
            // A song that played to its end is started again.
            if (!playing (eyes.now()))
                hands.key ("space");
            metersMoved = differingPixels (still, eyes.freshPicture(), inWindow (*screen, parts->box)) > 50;
        }
        EXPECT_TRUE (metersMoved);
        if (playing (eyes.now()))
            hands.key ("space");
        EXPECT_TRUE (eyes.waitUntil ([] (const Screen& s)
                                     {
                                         const auto play = buttonNamed (s, "Play or stop (Space)");
                                         return play && !play->on; }));

        // The room browser on Vocals: try a room, keep it, undo and redo the choice. The room's
        // name row shows which room the part has.
        screen = eyes.now();
        const auto roomPanel = screen->findKind ("SpacePanel");
        const auto tabs = screen->findKind ("TabBar");
        ASSERT_TRUE (roomPanel && tabs);
        const auto nameRow = inWindow (*screen, roomPanel->box.withBottom (tabs->box.getY()));
        const auto rowNow = [&]
        { return eyes.freshPicture().getClippedImage (nameRow); };
        const auto firstRoom = rowNow();
        const auto roomOn = buttonNamed (*screen, "Turn the new room on or off");
        const auto previous = buttonNamed (*screen, "Previous room");
        ASSERT_TRUE (roomOn && previous);
        hands.click ((roomOn->box.getRight() + previous->box.getX()) / 2, previous->centre().y);
        screen = eyes.waitUntil ([] (const Screen& s)
                                 { return findIn (s, "RoomBrowser", [] (const ScreenItem& i)
                                                  { return i.kind.contains ("RowComponent"); })
                                       .has_value(); });
        ASSERT_TRUE (screen) << "a click on the room's name opens the browser";
        std::vector<ScreenItem> rows;
        for (const auto& item : screen->inside (*screen->findKind ("RoomBrowser")))
            if (item.kind.contains ("RowComponent"))
                rows.push_back (item);
        ASSERT_GE (rows.size(), 3u);
        hands.click (rows[2].centre().x, rows[2].centre().y);
        const auto close = findIn (*screen, "RoomBrowser", [] (const ScreenItem& i)
                                   { return i.kind.contains ("IconButton"); });
        ASSERT_TRUE (close);
        hands.click (close->centre().x, close->centre().y);
        screen = eyes.waitUntil ([] (const Screen& s)
                                 { return !s.findKind ("RoomBrowser").has_value(); });
        ASSERT_TRUE (screen) << "the close button keeps the room";
        const auto undoNamed = [] (const Screen& s)
        {
            const auto undo = buttonNamed (s, "Undo");
            return undo && undo->enabled ? undo->tooltip : juce::String();
        };
        screen = eyes.waitUntil ([&] (const Screen& s)
                                 { return undoNamed (s).isNotEmpty(); });
        ASSERT_TRUE (screen);
        const auto stepName = undoNamed (*screen);
        EXPECT_TRUE (stepName.startsWith ("Undo ")) << stepName;
        const auto keptRoom = rowNow();
        EXPECT_GT (differingPixels (firstRoom, keptRoom, firstRoom.getBounds()), 50) << "another room's name";

        focusEditor (hands, *screen);
        hands.key ("z", true);
        EXPECT_TRUE (eyes.waitUntil ([&] (const Screen& s)
                                     { return undoNamed (s) != stepName; }))
            << "Ctrl+Z undoes the room change";
        EXPECT_LT (differingPixels (firstRoom, rowNow(), firstRoom.getBounds()), 20) << "the first room again";
        const auto redoNamed = [] (const Screen& s)
        {
            const auto redo = buttonNamed (s, "Redo");
            return redo && redo->enabled ? redo->tooltip : juce::String();
        };
        EXPECT_EQ (redoNamed (eyes.now()), "Redo" + stepName.substring (4).replace ("(Ctrl+Z)", "(Ctrl+Y)"));
        const auto redone = [&] (const Screen& s)
        { return undoNamed (s) == stepName && redoNamed (s).isEmpty(); };
        EXPECT_TRUE (keyUntil (hands, eyes, "z", true, true, redone)) << "Ctrl+Shift+Z redoes it";
        hands.key ("z", true);
        EXPECT_TRUE (eyes.waitUntil ([&] (const Screen& s)
                                     { return undoNamed (s) != stepName; }));
        EXPECT_TRUE (keyUntil (hands, eyes, "y", true, false, redone)) << "Ctrl+Y redoes it";
        EXPECT_LT (differingPixels (keptRoom, rowNow(), keptRoom.getBounds()), 20) << "the kept room again";

        // Export the mix and the parts into the home (no Music or Documents folder there).
        const auto exportPill = pillIn (eyes.now(), "Header", "Export");
        ASSERT_TRUE (exportPill);
        screen = pressUntil (hands, eyes, exportPill->centre(), [] (const Screen& s)
                             { return pillIn (s, "ExportPanel", "Export").has_value(); });
        ASSERT_TRUE (screen) << eyes.now().summary();
        const auto panel = screen->findKind ("ExportPanel");
        const auto box = juce::Rectangle<int> (560, 526).withCentre (panel->box.getCentre());
        hands.click (box.getX() + 60, box.getY() + 92 + 48 + 23); // "Parts"
        const auto start = pillIn (*screen, "ExportPanel", "Export");
        const auto exporting = [] (const Screen& s)
        {
            return pillIn (s, "ExportPanel", "Show in Finder").has_value()
                   || findIn (s, "ExportPanel", [] (const ScreenItem& i)
                              { return i.kind.contains ("Pill") && i.text.startsWith ("Exporting"); })
                          .has_value();
        };
        ASSERT_TRUE (pressUntil (hands, eyes, start->centre(), exporting)) << eyes.now().summary();
        screen = eyes.waitUntil ([] (const Screen& s)
                                 { return pillIn (s, "ExportPanel", "Show in Finder").has_value(); },
                                 rev::testing::realWorkTimeoutMs);
        ASSERT_TRUE (screen) << "Show appears after an export that wrote files\n"
                             << eyes.now().summary() << where.log();
        for (const auto& f : wavFilesIn (where.home.getChildFile ("Corvane Exports")))
            exported.push_back (f);
        hands.key ("Escape");
        screen = eyes.waitUntil ([] (const Screen& s)
                                 { return !s.findKind ("ExportPanel").has_value(); });
        ASSERT_TRUE (screen) << "Escape closes the export panel";

        EXPECT_EQ (app.terminate (shortWaitMs), 0);
    }

    // The mix and the six parts, each as long as the song at least, none silent.
    EXPECT_EQ (exported.size(), 7u);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const auto& file : exported)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        ASSERT_NE (reader, nullptr) << file.getFullPathName();
        EXPECT_GE (reader->lengthInSamples, static_cast<juce::int64> (6.0 * reader->sampleRate) - 1) << file.getFileName();
        juce::Range<float> levels[2];
        reader->readMaxLevels (0, reader->lengthInSamples, levels, 2);
        EXPECT_GT (levels[0].getEnd() - levels[0].getStart(), 0.01f) << file.getFileName() << " is silent";
    }

    // Started again, it begins fresh: the standalone application keeps no project between runs, so
    // nothing asks to be processed and the part has no room yet.
    StandaloneApp again (where.home, where.environment(), {});
    ASSERT_TRUE (again.started);
    const auto screen = eyes.waitUntil ([] (const Screen& s)
                                        { return pillIn (s, "Timeline", "Choose a file").has_value(); },
                                        rev::testing::realWorkTimeoutMs);
    ASSERT_TRUE (screen) << "the timeline asks for a song";
    EXPECT_FALSE (screen->findKind ("ProcessPanel").has_value());
    EXPECT_EQ (again.terminate (shortWaitMs), 0);
}
} // namespace
