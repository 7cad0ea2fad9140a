#include "core/scene/EqTree.h"
#include "core/words/PartTable.h"
#include "plugin/tests/AppUnderTest.h"
#include "processor/CorvaneProcessor.h"
#include "rooms/library/RoomEntry.h"
#include "rooms/library/RoomPack.h"
#include "testing/DesktopInput.h"
#include "testing/TestSupport.h"
#include "ui/editor/window/CorvaneEditor.h"
#include "ui/panels/room/SpacePanel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <thread>
#include <unistd.h>

// The VST3 bundle's editor as a musician uses it, in the tests' host (JUCE's own VST3 hosting) on
// the X display: real clicks, drags and keys, and the checks a plug-in validator makes of an
// editor. The bundle carries its own copy of JUCE and of our code, so its components are out of
// this process's reach as objects: each test keeps a twin, the same editor built in this
// executable over the bundle's own state at the same size, and finds on it where the bundle's
// components sit. Everything the bundle does is seen through its state, its window's pixels and
// its standard error (where its JUCE writes a failed jassert).

namespace
{
using Box = rev::testing::DesktopInput::Box;

/** The editor's own background (CorvaneEditor::paint), where the header starts. */
constexpr std::uint32_t editorBackground = 0x151412u;

std::unique_ptr<juce::AudioPluginInstance> loadBundle()
{
    auto instance = rev::testing::loadVst3Bundle (48000.0, 512);
    if (instance != nullptr)
        instance->prepareToPlay (48000.0, 512);
    return instance;
}

/** The processor's own state inside the tests' host's VST3 state. */
juce::MemoryBlock processorState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    juce::MemoryBlock state;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize())))
        if (auto* component = xml->getChildByName ("IComponent"))
            state.fromBase64Encoding (component->getAllSubText());
    return state;
}

juce::ValueTree stateTree (juce::AudioPluginInstance& plugin)
{
    const auto bytes = processorState (plugin);
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), static_cast<int> (bytes.getSize())))
        return juce::ValueTree::fromXml (*xml);
    return {};
}

juce::String roomInState (juce::AudioPluginInstance& plugin, int part)
{
    return stateTree (plugin).getChildWithName ("ROOMS").getProperty (rev::partWord (part)).toString();
}

/** The part's part EQ (which 1) or room EQ (which 0) as the state keeps it. */
rev::EqBands eqInState (juce::AudioPluginInstance& plugin, int part, int which)
{
    const auto eqs = stateTree (plugin).getChildWithName (which == 1 ? "PARTEQS" : "EQS");
    for (const auto& child : eqs)
        if (child.getProperty ("stem").toString() == rev::partWord (part))
            return rev::readEqTree (child);
    return rev::flatEqBands();
}

const rev::EqBand* bandWithRole (const rev::EqBands& bands, rev::EqRole role)
{
    for (const auto& band : bands)
        if (band.used && band.role == role)
            return &band;
    return nullptr;
}

/** The same editor as the bundle's, built here over the bundle's state at the bundle's size, for
    where its components are. Never acted on in place of the bundle. */
class Twin
{
public:
    Twin (juce::AudioPluginInstance& bundle, Box shownAt)
        : box (shownAt)
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_VST3;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        processor = std::make_unique<rev::CorvaneProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
        const auto state = processorState (bundle);
        processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        window.reset (processor->createEditorIfNeeded());
        window->setSize (box.width, box.height);
    }

    ~Twin()
    {
        processor->editorBeingDeleted (window.get());
        window.reset();
    }

    rev::CorvaneEditor& editor() { return dynamic_cast<rev::CorvaneEditor&> (*window); }
    rev::ui::SpacePanel& roomPanel() { return dynamic_cast<rev::ui::SpacePanel&> (editor().content().roomPanel()); }
    rev::ui::RoomBrowser& browser() { return editor().content().roomBrowser(); }
    /** The EQ graph the room panel shows (the twin is on no desktop, so shown means visible). */
    rev::ui::EqView& shownEqView()
    {
        auto& panel = roomPanel();
        return panel.getEqView (1).isVisible() ? panel.getEqView (1) : panel.getEqView (0);
    }

    /** Where a point of one of the twin's components is on the bundle's window. */
    juce::Point<int> onScreen (juce::Component& component, juce::Point<float> local)
    {
        const auto p = editor().getLocalPoint (&component, local).roundToInt();
        return { box.x + p.x, box.y + p.y };
    }
    juce::Point<int> onScreen (juce::Component& component, juce::Rectangle<int> area)
    {
        return onScreen (component, area.getCentre().toFloat());
    }
    Box onScreenBox (juce::Component& component, juce::Rectangle<int> area)
    {
        const auto r = editor().getLocalArea (&component, area);
        return { box.x + r.getX(), box.y + r.getY(), r.getWidth(), r.getHeight() };
    }

private:
    Box box;
    std::unique_ptr<rev::CorvaneProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> window;
};

/** What the process writes to its standard error while it lives, also written on once it ends:
    the bundle's JUCE reports a failed jassert there, having no logger of ours. */
class StandardErrorCapture
{
public:
    StandardErrorCapture()
    {
        std::fflush (stderr);
        saved = ::dup (STDERR_FILENO);
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (saved >= 0 && fd >= 0)
            ::dup2 (fd, STDERR_FILENO);
        if (fd >= 0)
            ::close (fd);
    }

    ~StandardErrorCapture() { finish(); }

    /** Stops capturing and gives what came. */
    juce::String finish()
    {
        if (saved < 0)
            return {};
        std::cerr.flush();
        std::fflush (stderr);
        ::dup2 (saved, STDERR_FILENO);
        ::close (saved);
        saved = -1;
        const auto text = file.loadFileAsString();
        std::cerr << text;
        return text;
    }

private:
    rev::testing::TempFolder folder;
    juce::File file = folder / "stderr.txt";
    int saved = -1;
};

int screenWidth()
{
    return juce::Desktop::getInstance().getDisplays().getTotalBounds (false).getRight();
}

/** The threads of this process, for what an editor leaves running. */
int threadCount()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

/** Runs the message loop for a moment, so that the bundle handles what the display passed on. */
void settle()
{
    rev::testing::pumpUntil ([]
                             { return false; },
                             100);
}

/** Closes a shown editor between moments of the message loop: the tests' host (JUCE's
    XEmbedComponent) queues calls on its embedding window from resize events that it does not
    cancel when the window goes, and the bundle's JUCE asserts when its desktop goes (with the last
    instance) while a mouse update that the window's going queued has not run. */
struct SettledClose
{
    void operator() (juce::AudioProcessorEditor* editor) const
    {
        settle();
        delete editor;
        settle();
    }
};
using ShownEditor = std::unique_ptr<juce::AudioProcessorEditor, SettledClose>;

class PluginEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!input.isOpen())
            GTEST_SKIP() << "needs a display with XTEST (the test command runs the tests under Xvfb)";
        // The room browser lists the default pack, in the machine-wide data folder of the home.
        const auto folder = rev::RoomPack::defaultFolder();
        if (!folder.exists())
        {
            ASSERT_TRUE (folder.getParentDirectory().createDirectory());
            ASSERT_TRUE (juce::File (CORVANE_TEST_ROOM_PACK).createSymbolicLink (folder, false));
            packLink = folder;
        }
        bundleErrors.emplace();
    }

    void TearDown() override
    {
        if (bundleErrors.has_value())
        {
            const auto text = bundleErrors->finish();
            for (const auto& line : juce::StringArray::fromLines (text))
                if (line.contains ("JUCE Assertion failure in "))
                    ADD_FAILURE() << "the bundle's " << line;
        }
        if (packLink != juce::File())
            packLink.deleteFile();
    }

    /** Puts the instance's editor on the desktop at a point, titled, and waits until its window is
        mapped and the bundle has painted into it. */
    ShownEditor show (juce::AudioPluginInstance& plugin, const juce::String& title, juce::Point<int> at, Box& box)
    {
        ShownEditor editor (plugin.createEditorIfNeeded());
        if (editor == nullptr)
        {
            ADD_FAILURE() << "no editor";
            return {};
        }
        editor->setName (title);
        editor->setTopLeftPosition (at);
        editor->addToDesktop (0);
        editor->setVisible (true);
        const auto name = title.toStdString();
        EXPECT_TRUE (rev::testing::pumpUntil ([&]
                                              { return input.findWindow (name).has_value(); }))
            << title;
        box = input.findWindow (name).value_or (Box{});
        EXPECT_TRUE (rev::testing::pumpUntil ([&]
                                              { return input.pixelAt (box.x + 3, box.y + 3) == editorBackground; }))
            << title << " was never painted";
        return editor;
    }

    /** Waits until the bundle has drawn something else in a box of its window. */
    bool waitForChange (Box box, const std::vector<std::uint32_t>& before)
    {
        return rev::testing::pumpUntil ([&]
                                        { return input.capture (box) != before; });
    }

    rev::testing::DesktopInput input;
    std::optional<StandardErrorCapture> bundleErrors;
    juce::File packLink;
};

/** Feeds blocks of the given sizes on a thread of its own until stopped; finite output throughout. */
class AudioThread
{
public:
    AudioThread (juce::AudioPluginInstance& pluginToPlay, std::vector<int> sizes)
        : plugin (pluginToPlay)
        , blockSizes (std::move (sizes))
        , thread ([this]
                  { run(); })
    {
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    int blocks() const { return played.load(); }
    bool allFinite() const { return finite.load(); }

private:
    void run()
    {
        const int channels = juce::jmax (2, plugin.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, 512);
        juce::MidiBuffer midi;
        for (size_t i = 0; running.load(); ++i)
        {
            const int n = blockSizes[i % blockSizes.size()];
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, n);
            for (int s = 0; s < n; ++s)
                view.setSample (0, s, 0.5f * std::sin (static_cast<float> (i * 512 + static_cast<size_t> (s)) * 0.01f));
            plugin.processBlock (view, midi);
            for (int c = 0; c < channels; ++c)
                for (int s = 0; s < n; ++s)
                    if (!std::isfinite (view.getSample (c, s)))
                        finite = false;
            ++played;
        }
    }

    juce::AudioPluginInstance& plugin;
    const std::vector<int> blockSizes;
    std::atomic<bool> running{ true };
    std::atomic<bool> finite{ true };
    std::atomic<int> played{ 0 };
    std::thread thread;
};
} // namespace

TEST_F (PluginEditorTest, AMusicianTriesKeepsUndoesAndRedoesARoomShapesTheEqAndTheProjectKeepsBoth)
{
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr) << "could not load " << CORVANE_VST3_BUNDLE;
    Box box;
    auto editor = show (*plugin, "Corvane in the tests' host", { 0, 0 }, box);
    ASSERT_NE (editor, nullptr);
    auto twin = std::make_unique<Twin> (*plugin, box);
    const int part = twin->editor().selectedPart();
    const auto original = roomInState (*plugin, part);
    ASSERT_TRUE (original.isNotEmpty()) << "the pack gives the part its default room";

    // The room's name in the room panel opens the browser on the part's room.
    auto& panel = twin->roomPanel();
    auto& browser = twin->browser();
    browser.open (part);
    const auto sidebar = twin->onScreenBox (browser, browser.layout().sidebar);
    browser.close (false);
    const auto beforeOpening = input.capture (sidebar);
    input.click (twin->onScreen (panel, panel.getNameArea()).x, twin->onScreen (panel, panel.getNameArea()).y);
    ASSERT_TRUE (waitForChange (sidebar, beforeOpening)) << "the room browser did not open";

    browser.open (part);
    auto& list = browser.roomList();
    const int current = list.getSelectedRow();
    ASSERT_GE (current, 0) << "the browser selects the part's room";
    ASSERT_EQ (browser.rows()[static_cast<size_t> (current)]->id, original);
    const int target = current + 1 < static_cast<int> (browser.rows().size()) ? current + 1 : current - 1;
    const auto tried = browser.rows()[static_cast<size_t> (target)]->id;
    const auto triedName = browser.rows()[static_cast<size_t> (target)]->name;
    const auto row = list.getRowPosition (target, true);
    const auto rowPoint = twin->onScreen (list, juce::Point<float> (static_cast<float> (row.getX() + row.getWidth() / 3), static_cast<float> (row.getCentreY())));
    const auto close = twin->onScreen (browser.closeButton(), browser.closeButton().getLocalBounds());

    {
        SCOPED_TRACE ("a click on a row auditions its room");
        input.click (rowPoint.x, rowPoint.y);
        EXPECT_TRUE (rev::testing::pumpUntil ([&]
                                              { return roomInState (*plugin, part) == tried; }))
            << roomInState (*plugin, part).toStdString();
    }
    {
        SCOPED_TRACE ("the close button keeps it");
        const auto open = input.capture (sidebar);
        input.click (close.x, close.y);
        EXPECT_TRUE (waitForChange (sidebar, open)) << "the room browser did not close";
        EXPECT_EQ (roomInState (*plugin, part), tried);
    }
    struct Step
    {
        const char* what;
        const char* key;
        bool shift;
        juce::String room;
    };
    const Step steps[] = {
        { "Ctrl+Z undoes the visit", "z", false, original },
        { "Ctrl+Shift+Z redoes it", "z", true, tried },
        { "Ctrl+Z again", "z", false, original },
        { "Ctrl+Y redoes it", "y", false, tried },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        input.key (step.key, true, step.shift);
        EXPECT_TRUE (rev::testing::pumpUntil ([&]
                                              { return roomInState (*plugin, part) == step.room; }))
            << roomInState (*plugin, part).toStdString();
    }

    // The EQ tab shows the part EQ, where a drag up on the low handle raises the low shelf.
    auto& tabs = panel.getSectionTabs();
    const auto eqTab = twin->onScreen (tabs, tabs.tabBounds (rev::ui::SpacePanel::eqSection));
    const auto sectionArea = twin->onScreenBox (panel.getTailCanvas(), panel.getTailCanvas().getLocalBounds());
    const auto reverbShown = input.capture (sectionArea);
    input.click (eqTab.x, eqTab.y);
    ASSERT_TRUE (waitForChange (sectionArea, reverbShown)) << "the EQ tab did not show the EQ";
    panel.showSection (rev::ui::SpacePanel::eqSection);
    auto& eq = twin->shownEqView();
    ASSERT_TRUE (eq.isSimple()) << "a fresh home shows the simple EQ";
    const int which = eq.which();
    const auto eqBefore = eqInState (*plugin, part, which);
    const auto from = twin->onScreen (eq, eq.roleHandle (static_cast<int> (rev::EqRole::low)));
    input.drag (from.x, from.y, from.x, from.y - 60);
    ASSERT_TRUE (rev::testing::pumpUntil ([&]
                                          { return !rev::sameEqBands (eqInState (*plugin, part, which), eqBefore); }))
        << "the drag did not reach the EQ";
    const auto shaped = eqInState (*plugin, part, which);
    const auto* low = bandWithRole (shaped, rev::EqRole::low);
    ASSERT_NE (low, nullptr);
    EXPECT_GT (low->gain, 1.0f);
    EXPECT_EQ (roomInState (*plugin, part), tried);

    // The project: the host saves the state, a fresh instance takes it and opens its editor.
    input.moveTo (box.x + box.width + 40, box.y + box.height + 40);
    settle();
    const auto nameBox = twin->onScreenBox (panel, panel.getNameArea());
    const auto nameShown = input.capture (nameBox);
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    twin.reset();
    editor.reset();
    plugin.reset();

    auto fresh = loadBundle();
    ASSERT_NE (fresh, nullptr);
    fresh->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_EQ (roomInState (*fresh, part), tried);
    EXPECT_TRUE (rev::sameEqBands (eqInState (*fresh, part, which), shaped));
    editor = show (*fresh, "Corvane restored in the tests' host", { 0, 0 }, box);
    ASSERT_NE (editor, nullptr);
    twin = std::make_unique<Twin> (*fresh, box);
    EXPECT_EQ (twin->editor().selectedPart(), part);
    EXPECT_EQ (twin->roomPanel().roomRowTexts().name, triedName);
    EXPECT_TRUE (rev::sameEqBands (twin->roomPanel().getEqView (which).bands(), shaped));
    EXPECT_TRUE (rev::testing::pumpUntil ([&]
                                          { return input.capture (nameBox) == nameShown; }))
        << "the restored editor's room row differs from the one that chose the room";
    twin.reset();
    editor.reset();
}

// The checks a plug-in validator makes of an editor at its strictest, against the real editor.

TEST_F (PluginEditorTest, OpensAndClosesItsEditorTenTimesWhileAnotherThreadPlaysAndLeavesNothingBehind)
{
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    AudioThread audio (*plugin, { 512 });
    Box box;
    // A first round lets the bundle make what it keeps for the process; then nothing may stay.
    show (*plugin, "Corvane opened first", { 0, 0 }, box).reset();
    settle();
    const int windows = input.windowCount();
    const int threads = threadCount();
    for (int round = 0; round < 10; ++round)
    {
        const auto title = "Corvane opened " + juce::String (round);
        auto editor = show (*plugin, title, { 0, 0 }, box);
        ASSERT_NE (editor, nullptr) << round;
        EXPECT_EQ (plugin->getActiveEditor(), editor.get()) << round;
        editor.reset();
        EXPECT_EQ (plugin->getActiveEditor(), nullptr) << round;
        EXPECT_TRUE (rev::testing::pumpUntil ([&]
                                              { return !input.findWindow (title.toStdString()).has_value(); }))
            << round;
    }
    EXPECT_TRUE (rev::testing::pumpUntil ([&]
                                          { return input.windowCount() == windows && threadCount() <= threads; }))
        << input.windowCount() << " windows (" << windows << " before), " << threadCount() << " threads (" << threads << " before)";
    audio.stop();
    EXPECT_GT (audio.blocks(), 0);
    EXPECT_TRUE (audio.allFinite());
}

TEST_F (PluginEditorTest, ResizesThroughItsConstrainerWithinItsLimitsAndKeepsTheUsersScale)
{
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    Box box;
    auto editor = show (*plugin, "Corvane resized", { 0, 0 }, box);
    ASSERT_NE (editor, nullptr);
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    ASSERT_TRUE (editor->isResizable());

    struct Case
    {
        const char* what;
        int width, height;
        int expectedWidth, expectedHeight;
    };
    // The limits are 930 x 613 to 1984 x 1308 at the design's aspect 1240:818, within a pixel.
    const Case cases[] = {
        { "below the smallest size", 400, 300, 930, 613 },
        { "above the largest size", 3000, 2500, 1984, 1308 },
        { "a shape wider than the design", 1500, 700, 1061, 700 },
        { "1.2 times the design", 1488, 982, 1488, 982 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        constrainer->setBoundsForComponent (editor.get(), { 0, 0, c.width, c.height }, false, false, true, true);
        EXPECT_NEAR (editor->getWidth(), c.expectedWidth, 1);
        EXPECT_NEAR (editor->getHeight(), c.expectedHeight, 1);
        EXPECT_NEAR (static_cast<double> (editor->getWidth()) / editor->getHeight(), rev::CorvaneEditor::aspectRatio, 0.005);
        // The bundle's editor fills the new size: its background at both top corners.
        const int right = juce::jmin (box.x + editor->getWidth(), screenWidth()) - 3;
        EXPECT_TRUE (rev::testing::pumpUntil ([&]
                                              { return input.pixelAt (right, box.y + 3) == editorBackground
                                                       && input.pixelAt (box.x + 3, box.y + 3) == editorBackground; }));
    }
    editor.reset();

    // The user's size is the next editor's (1.2 x 818 = 981.6, truncated), which the host then
    // fits to the editor's aspect.
    editor = show (*plugin, "Corvane reopened", { 0, 0 }, box);
    ASSERT_NE (editor, nullptr);
    EXPECT_NEAR (editor->getWidth(), 1488, 1);
    EXPECT_NEAR (editor->getHeight(), 981, 1);
    constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    constrainer->setBoundsForComponent (editor.get(), { 0, 0, 1240, 818 }, false, false, true, true);
    EXPECT_EQ (editor->getWidth(), 1240);
    editor.reset();
    editor = show (*plugin, "Corvane at its design size", { 0, 0 }, box);
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1240);
    EXPECT_EQ (editor->getHeight(), 818);
}

TEST_F (PluginEditorTest, TheEditorGoesBeforeItsInstanceAndANewOneOpensInItsPlace)
{
    Box box;
    {
        // The first editor of the process lets both copies of JUCE make the windows they keep.
        auto warmUp = loadBundle();
        ASSERT_NE (warmUp, nullptr);
        show (*warmUp, "Corvane warming up", { 0, 0 }, box).reset();
    }
    settle();
    const int windows = input.windowCount();
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    auto editor = show (*plugin, "Corvane closed first", { 0, 0 }, box);
    ASSERT_NE (editor, nullptr);
    editor.reset();
    EXPECT_EQ (plugin->getActiveEditor(), nullptr);
    editor = show (*plugin, "Corvane opened again", { 0, 0 }, box);
    ASSERT_NE (editor, nullptr);
    editor.reset();
    plugin.reset();
    EXPECT_TRUE (rev::testing::pumpUntil ([&]
                                          { return input.windowCount() == windows; }))
        << input.windowCount() << " windows, " << windows << " before";
}

TEST_F (PluginEditorTest, TwoInstancesShowTheirEditorsAtOnceAndEachActsOnItsOwnPart)
{
    auto first = loadBundle();
    auto second = loadBundle();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    Box box;
    auto firstEditor = show (*first, "Corvane first instance", { 600, 380 }, box);
    auto secondEditor = show (*second, "Corvane second instance", { 600, 380 }, box);
    ASSERT_NE (firstEditor, nullptr);
    ASSERT_NE (secondEditor, nullptr);

    struct Shown
    {
        juce::AudioPluginInstance& plugin;
        juce::AudioProcessorEditor& editor;
        const char* title;
    };
    const Shown shown[] = { { *first, *firstEditor, "Corvane first instance" }, { *second, *secondEditor, "Corvane second instance" } };
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (shown[i].title);
        auto& self = shown[i];
        auto& other = shown[1 - i];
        // This one in front at the top left; the other behind it at the lower right, still shown.
        other.editor.setTopLeftPosition (600, 380);
        self.editor.setTopLeftPosition (0, 0);
        self.editor.toFront (true);
        ASSERT_TRUE (rev::testing::pumpUntil ([&]
                                              {
                                                  const auto at = input.findWindow (self.title);
                                                  return at.has_value() && at->x == 0 && at->y == 0; }));
        box = *input.findWindow (self.title);
        Twin twin (self.plugin, box);
        const int part = twin.editor().selectedPart();
        const auto original = roomInState (self.plugin, part);
        const auto otherRoom = roomInState (other.plugin, part);
        auto& panel = twin.roomPanel();
        auto& browser = twin.browser();
        browser.open (part);
        auto& list = browser.roomList();
        const int target = list.getSelectedRow() > 0 ? list.getSelectedRow() - 1 : list.getSelectedRow() + 1;
        const auto row = list.getRowPosition (target, true);
        const auto rowPoint = twin.onScreen (list, juce::Point<float> (static_cast<float> (row.getX() + row.getWidth() / 3), static_cast<float> (row.getCentreY())));
        const auto sidebar = twin.onScreenBox (browser, browser.layout().sidebar);
        browser.close (false);
        const auto name = twin.onScreen (panel, panel.getNameArea());

        // The room name opens this editor's browser; a row tries its room there alone.
        const auto closed = input.capture (sidebar);
        input.click (name.x, name.y);
        ASSERT_TRUE (waitForChange (sidebar, closed)) << "the room browser did not open";
        input.click (rowPoint.x, rowPoint.y);
        EXPECT_TRUE (rev::testing::pumpUntil ([&]
                                              { return roomInState (self.plugin, part) == browser.rows()[static_cast<size_t> (target)]->id; }));
        EXPECT_NE (roomInState (self.plugin, part), original);
        EXPECT_EQ (roomInState (other.plugin, part), otherRoom);
    }
    secondEditor.reset();
    firstEditor.reset();
}

TEST_F (PluginEditorTest, PlaysOddAndEmptyBlocksWhileTheEditorRepaints)
{
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    Box box;
    auto editor = show (*plugin, "Corvane repainting", { 0, 0 }, box);
    ASSERT_NE (editor, nullptr);
    Twin twin (*plugin, box);
    auto& panel = twin.roomPanel();
    const auto name = twin.onScreen (panel, panel.getNameArea());

    AudioThread audio (*plugin, { 0, 1, 7, 333, 0, 512, 31, 2 });
    // The pointer crosses the editor (hover marks repaint) and the browser opens and closes.
    for (int round = 0; round < 3; ++round)
    {
        for (int step = 0; step <= 10; ++step)
            input.moveTo (box.x + box.width * step / 10 - (step == 10 ? 2 : 0), box.y + box.height * (step % 5 + 1) / 6);
        input.click (name.x, name.y);
        input.key ("Escape");
        editor->repaint();
        settle();
    }
    const int played = audio.blocks();
    EXPECT_TRUE (rev::testing::pumpUntil ([&]
                                          { return audio.blocks() > played + 100; }));
    audio.stop();
    EXPECT_TRUE (audio.allFinite());
    EXPECT_EQ (plugin->getLatencySamples(), 25);
}
