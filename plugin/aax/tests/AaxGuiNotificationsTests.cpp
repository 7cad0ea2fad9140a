/*
 * Sends notifications to AaxGuiNotifications from threads of their own and looks at what reaches a
 * real editor. The fixture ties a CountingEditor to the object under test; a notice is only queued
 * when the sending thread ends, so a test has to pump messages before the properties and the
 * command count change. Tests that expect nothing further pump for a while and then check that
 * nothing came.
 */
#include "plugin/aax/AaxGuiNotifications.h"

#include "testing/TestSupport.h"
#include "ui/editor/window/CorvaneEditor.h"
#include "ui/shell/testing/FakeModel.h"
#include "ui/shell/testing/StubProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace rev::aax
{
namespace
{
/** A real editor in an AAX host that counts the view-size commands and where they arrived. */
struct CountingEditor : CorvaneEditor
{
    explicit CountingEditor (juce::AudioProcessor& owner)
        : CorvaneEditor (owner, std::make_unique<ui::FakeModel>(), aaxHost(), noUpdateCheck())
    {
    }

    // Describes the AAX wrapper with ARA bound and an ARA editor view, the host in which the
    // editor is tested.
    static EditorHost aaxHost()
    {
        EditorHost host;
        host.wrapper = juce::AudioProcessor::wrapperType_AAX;
        host.isBoundToAra = true;
        host.hasAraEditorView = true;
        return host;
    }

    static EditorServices noUpdateCheck()
    {
        EditorServices services;
        services.pageAddress = {};
        return services;
    }

    void handleCommandMessage (int commandId) override
    {
        if (commandId == viewSizeCommand)
        {
            ++commands;
            // Once false this stays false, so a single command on a wrong thread is still seen at
            // the end of a test.
            onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
        }
        // The base class still handles the command, which the layout tests depend on.
        CorvaneEditor::handleCommandMessage (commandId);
    }

    int commands = 0;
    bool onMessageThread = true;
};

// Lays the payload out as the host does, height first. The buffer holds at least 8 bytes while
// both floats are written and is cut to size afterwards, so bytes = 4 leaves the height alone.
std::vector<char> viewSizeData (float height, float width, size_t bytes = 8)
{
    std::vector<char> data (juce::jmax (bytes, size_t (8)), 0);
    std::memcpy (data.data(), &height, sizeof (float));
    std::memcpy (data.data() + 4, &width, sizeof (float));
    data.resize (bytes);
    return data;
}

/** Sends one notification from a thread of its own, as a host may, and waits for that call. */
AAX_Result sendFromHostThread (AaxGuiNotifications& gui, AAX_CTypeID type, const std::vector<char>& data, bool nullData = false)
{
    // Starts at -1 so that a 0 can come only from the call itself.
    std::atomic<AAX_Result> result{ -1 };
    // With nullData the pointer is null but the size is still that of the data, for instance 8.
    std::thread host ([&]
                      { result = gui.NotificationReceived (type, nullData ? nullptr : data.data(), static_cast<std::uint32_t> (data.size())); });
    host.join();
    return result;
}

// The processor is declared before the editor built on it, so it is destroyed after it.
struct NoticeFixture : ::testing::Test
{
    ui::testing::StubProcessor processor;
    std::unique_ptr<CountingEditor> editor = std::make_unique<CountingEditor> (processor);
    AaxGuiNotifications gui;

    NoticeFixture() { gui.setEditor (editor.get()); }

    const juce::NamedValueSet& properties() { return editor->getProperties(); }
    bool waitForCommands (int count)
    {
        return testing::pumpUntil ([this, count]
                                   { return editor->commands >= count; });
    }
};

TEST_F (NoticeFixture, HandsTheViewSizeToTheEditorOnTheMessageThread)
{
    EXPECT_EQ (sendFromHostThread (gui, viewSizeNotification, viewSizeData (600.0f, 900.0f)), 0);
    // The host's thread has finished, but no messages have been pumped yet, so the note must still
    // be waiting in the queue.
    EXPECT_TRUE (properties().isEmpty()) << "the host's thread never touches the editor";

    ASSERT_TRUE (waitForCommands (1));
    EXPECT_EQ (static_cast<double> (properties()[CorvaneEditor::maxViewHeightProperty]), 600.0);
    EXPECT_EQ (static_cast<double> (properties()[CorvaneEditor::maxViewWidthProperty]), 900.0);
    // The bytes of the code in order: 'A' is 0x41, 'X' 0x58, 'w' 0x77 and 's' 0x73.
    EXPECT_EQ (static_cast<int> (properties()[AaxGuiNotifications::noteTypeProperty]), 0x41587773);
    EXPECT_EQ (static_cast<int> (properties()[AaxGuiNotifications::noteBytesProperty]), 8);
    EXPECT_EQ (editor->maxViewSize(), juce::Point<double> (900.0, 600.0));
    EXPECT_TRUE (editor->onMessageThread);

    // A condition that never holds keeps the pump going until its time limit, which gives a
    // surplus command the chance to arrive.
    testing::pumpUntil ([]
                        { return false; },
                        30);
    EXPECT_EQ (editor->commands, 1) << "one command for one notice";
}

TEST_F (NoticeFixture, AWideViewSizeLaysTheEditorOutAsAStrip)
{
    // The height is the first argument, so this offers a view 3000 wide and 1000 high.
    sendFromHostThread (gui, viewSizeNotification, viewSizeData (1000.0f, 3000.0f));
    ASSERT_TRUE (waitForCommands (1));
    EXPECT_EQ (editor->layout(), CorvaneEditor::Layout::strip);
    EXPECT_EQ (editor->getWidth(), 3000);
}

TEST_F (NoticeFixture, OtherNotificationsAndShortPayloadsOnlyRecordTheNote)
{
    struct Case
    {
        const char* what;
        AAX_CTypeID type;
        std::vector<char> data;
        bool nullData;
    };
    // Each case breaks one of the conditions for reading a size: the type, the 8 bytes, or the
    // pointer, which is null in the last although the size still says 8.
    const Case cases[] = {
        { "another type", fourCharCode ('A', 'X', 'f', 'c'), viewSizeData (1.0f, 2.0f), false },
        { "four bytes", viewSizeNotification, viewSizeData (1.0f, 2.0f, 4), false },
        { "no data", viewSizeNotification, viewSizeData (1.0f, 2.0f), true },
    };
    // Leaves 900 by 600 on the editor, so that a case which wrongly wrote a size would change it.
    sendFromHostThread (gui, viewSizeNotification, viewSizeData (600.0f, 900.0f));
    int expected = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (sendFromHostThread (gui, c.type, c.data, c.nullData), 0);
        // The command is posted even when no size was read, so the count goes to 2, 3 and 4.
        ASSERT_TRUE (waitForCommands (++expected));
        EXPECT_EQ (static_cast<int> (properties()[AaxGuiNotifications::noteTypeProperty]), static_cast<int> (c.type));
        EXPECT_EQ (static_cast<int> (properties()[AaxGuiNotifications::noteBytesProperty]), static_cast<int> (c.data.size()));
        EXPECT_EQ (static_cast<double> (properties()[CorvaneEditor::maxViewWidthProperty]), 900.0) << "the earlier size stays";
        EXPECT_EQ (static_cast<double> (properties()[CorvaneEditor::maxViewHeightProperty]), 600.0);
    }
}

TEST_F (NoticeFixture, AnEditorClosedBeforeTheMessageArrivesIsLeftAlone)
{
    // The call returns with the message queued and the editor still alive; the message holds a
    // safe pointer, which turns null when the editor is deleted below.
    sendFromHostThread (gui, viewSizeNotification, viewSizeData (600.0f, 900.0f));
    editor.reset(); // the host closed the window before the message thread got to the notice
    testing::pumpUntil ([]
                        { return false; },
                        50);
    // Getting here is the result: the queued message ran into a deleted editor without touching
    // it.
    SUCCEED();
}

TEST_F (NoticeFixture, WithoutAnEditorANotificationDoesNothing)
{
    // The editor itself lives on, so its empty properties and zero count can show that nothing was
    // sent to it.
    gui.setEditor (nullptr);
    EXPECT_EQ (sendFromHostThread (gui, viewSizeNotification, viewSizeData (600.0f, 900.0f)), 0);
    testing::pumpUntil ([]
                        { return false; },
                        30);
    EXPECT_TRUE (properties().isEmpty());
    EXPECT_EQ (editor->commands, 0);
}

TEST_F (NoticeFixture, ManyHostThreadsAtOnceEachReachTheEditor)
{
    constexpr int notices = 16;
    std::vector<std::thread> hosts;
    // The threads share this one payload and only read it; it outlives them because they are
    // joined below.
    const auto data = viewSizeData (1000.0f, 3000.0f);
    for (int i = 0; i < notices; ++i)
        hosts.emplace_back ([&]
                            { gui.NotificationReceived (viewSizeNotification, data.data(), 8); });
    for (auto& host : hosts)
        host.join();
    // Each call queues a message of its own, so 16 notices must give 16 commands, none merged with
    // another.
    ASSERT_TRUE (waitForCommands (notices));
    EXPECT_TRUE (editor->onMessageThread);
    // The notices carry the same size, so the order in which they arrive doesn't matter here.
    EXPECT_EQ (editor->maxViewSize(), juce::Point<double> (3000.0, 1000.0));
}
} // namespace
} // namespace rev::aax
