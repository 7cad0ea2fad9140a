#pragma once

#include "core/scene/Scene.h"
#include "core/scene/UndoHistory.h"
#include "testing/TestFiles.h"
#include "ui/shell/look/LookAndFeel.h"
#include "ui/shell/testing/FakeModel.h"
#include "ui/views/envelopes/tests/TestSources.h"

#include <gtest/gtest.h>

namespace rev::ui::testing
{
/** A model that counts the meter reads, which hand each peak out once. */
struct MeterCountingModel : FakeModel
{
    using FakeModel::FakeModel;
    int meterTakes = 0;
    float takeStemMeter (int stem, int which) override
    {
        ++meterTakes;
        return FakeModel::takeStemMeter (stem, which);
    }
};

/** A processed six-part-less result (no guitar) on a model with a real scene and history, in
    Studio mode, with the editor's look as the default look. */
struct PartsFixture : ::testing::Test
{
    static constexpr int vocals = 0, drums = 1, guitar = 3;

    rev::testing::TempDir work;
    LookAndFeel look;
    MeterCountingModel model{ FakeModel::Backing::sceneAndHistory };
    Scene& scene = *model.scene();
    UndoHistory& history = *model.history();

    PartsFixture()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        model.values.source.state = SourceState::State::processed;
        model.values.source.result = processedSource (juce::File (work.path()).getChildFile ("analysis"), 16, 0.5f, 0.1f,
                                                      { { 0, 0.4f, 0.2f }, { 1, 0.3f, 0.1f }, { 2, 0.3f, 0.1f }, { 4, 0.2f, 0.1f }, { 5, 0.2f, 0.05f } });
    }
    ~PartsFixture() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    template <typename C>
    static juce::Image snapshot (C& component)
    {
        return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    }
};
} // namespace rev::ui::testing
