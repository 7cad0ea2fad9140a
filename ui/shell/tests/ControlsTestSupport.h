#pragma once

#include "core/roomchoice/RoomChoice.h"
#include "core/scene/Scene.h"
#include "core/scene/UndoHistory.h"
#include "ui/shell/testing/FakeModel.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace rev::ui::testing
{
/** The steps a history holds, by label, for comparing in one line. */
inline std::vector<juce::String> stepLabels (UndoHistory& history)
{
    std::vector<juce::String> labels;
    for (int i = 0; i < history.numSteps(); ++i)
        labels.push_back (history.step (i).label);
    return labels;
}

/** A FakeModel over a real scene and undo history. */
struct ControlsTest : ::testing::Test
{
    FakeModel model{ FakeModel::Backing::sceneAndHistory };
    Scene& scene = *model.scene();
    UndoHistory& history = *model.history();

    std::vector<juce::String> labels() { return stepLabels (history); }
};

/** Rooms whose responses are a click: every named room exists and has a spectrum. */
struct ClickRooms : RoomChoiceLibrary
{
    std::set<juce::String> names;

    bool isPackOpen() override { return true; }
    std::optional<float> roomRt60 (const juce::String& room) override
    {
        return names.count (room) != 0 ? std::optional<float> (1.0f) : std::nullopt;
    }
    std::shared_ptr<const juce::AudioBuffer<float>> roomIr (const juce::String& room, double& sampleRate) override
    {
        if (names.count (room) == 0)
            return nullptr;
        sampleRate = 48000.0;
        auto click = std::make_shared<juce::AudioBuffer<float>> (2, 256);
        click->clear();
        for (int i = 0; i < 8; ++i)
            click->setSample (i % 2, i * 3, 1.0f / static_cast<float> (i + 1));
        return click;
    }
};
} // namespace rev::ui::testing
