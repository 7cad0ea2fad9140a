#pragma once

#include "core/logging/Logger.h"
#include "core/realtime/SharedService.h"
#include "core/scene/Scene.h"
#include "core/scene/SceneSnapshot.h"
#include "core/scene/UndoHistory.h"
#include "core/settings/EditorSettings.h"
#include "core/settings/SettingsFile.h"
#include "core/status/Diagnostics.h"
#include "rooms/library/RoomLibrary.h"
#include "rooms/library/RoomPack.h"
#include "rooms/presets/RoomPresets.h"
#include "ui/panels/room/SpacePanel.h"
#include "ui/shell/look/LookAndFeel.h"
#include "ui/shell/testing/FakeModel.h"
#include "ui/shell/testing/SyntheticMouse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace rev::ui::testing
{
/** How many "File not found" notices (log event 0x0703 with code 503) have been logged. */
inline std::atomic<int>& missingFileNotices()
{
    static std::atomic<int> count{ 0 };
    return count;
}

inline void countMissingFileNotices (const juce::String& line)
{
    if (line.contains ("D 0x0703 503 "))
        ++missingFileNotices();
}

/** The process's room library over the default pack that the build made, its preset store over an
    empty folder, settings without favourites or EQ forms, and a room panel of 888 x 580 (its size
    in a 1240 x 818 editor beside the parts list) over a FakeModel with a real scene and history
    whose clock stands still unless a test moves it. */
class RoomPanelFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto folder = RoomPack::defaultFolder();
        if (!folder.exists())
        {
            ASSERT_TRUE (folder.getParentDirectory().createDirectory());
            ASSERT_TRUE (juce::File (CORVANE_TEST_ROOM_PACK).createSymbolicLink (folder, false));
        }
        auto& settings = SettingsFile::instance();
        for (const auto* key : { "favoriteIrs", "recentIrs", "importedIrs", "roomEqAdvanced", "partEqAdvanced" })
            settings.removeValue (key);
        setKeepsReverbSettings (false);
        roomPresetFolder().deleteRecursively();
        diag::forgetReportedCodesForTests();
        missingFileNotices() = 0;
        logSinkHook = countMissingFileNotices;

        library.emplace();
        store.emplace();
        (*store)->rescan();
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        model.history()->setClock ([this]
                                   { return nowMs; });
        panel = makePanel();
    }

    void TearDown() override
    {
        panel.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        logSinkHook = nullptr;
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        store.reset();
        library.reset();
        if (model.history() != nullptr)
        {
            EXPECT_EQ (model.history()->depth(), 0) << "an edit stayed open";
        }
    }

    std::unique_ptr<SpacePanel> makePanel()
    {
        auto made = std::make_unique<SpacePanel> (model);
        made->setSize (888, 580);
        made->setStem (0);
        return made;
    }

    Scene& scene() { return *model.scene(); }
    UndoHistory& history() { return *model.history(); }
    RoomLibrary& rooms() { return **library; }
    RoomPresetStore& presets() { return **store; }

    bool undo()
    {
        return history().undo ([this] (const SceneSnapshot& values, const UndoHistory::Changes& changes)
                               { model.applyChanges (values, changes); });
    }

    /** Clicks a button as the user does, through its own mouse handling. */
    static void click (juce::Button& button)
    {
        ASSERT_TRUE (button.isEnabled()) << button.getName();
        button.triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    void clickTab (int tab)
    {
        auto& tabs = panel->getSectionTabs();
        SyntheticMouse (tabs).click (tabs.tabBounds (tab).getCentre().toFloat());
    }

    juce::Image snapshot() { return panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f); }

    LookAndFeel look;
    std::optional<SharedServiceHandle<RoomLibrary>> library;
    std::optional<SharedServiceHandle<RoomPresetStore>> store;
    FakeModel model{ FakeModel::Backing::sceneAndHistory };
    std::unique_ptr<SpacePanel> panel;
    double nowMs = 10000.0;
};
} // namespace rev::ui::testing
