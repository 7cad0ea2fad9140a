/*
 * Checks the fake model that other tests rely on, so that a failure there points to the control
 * and not to the fake. Setter calls are recorded as text and passed on to a real scene when the
 * fake has one, while reads hand out whatever a test put into its values. The backing chosen at
 * construction decides whether there is a scene, and whether there is an undo history as well.
 * Where a test leaves a value unset, the base model's own behaviour shows through.
 */
#include "ui/shell/testing/FakeModel.h"

#include "core/scene/Scene.h"
#include "core/scene/UndoHistory.h"

#include <gtest/gtest.h>

namespace rev::ui
{
TEST (FakeModel, SettersReachItsSceneAsARealModelsDoAndAreRecorded)
{
    FakeModel model (FakeModel::Backing::scene);
    ASSERT_NE (model.scene(), nullptr);
    // This backing has a scene but no history, so the gesture calls below must work without one.
    EXPECT_EQ (model.history(), nullptr);

    model.beginParamGesture (0, StemRow::size);
    model.setParam (0, StemRow::size, 120.0f);
    model.setParam (0, StemRow::predelay, 900.0f);
    model.endParamGesture (0, StemRow::size);
    model.setRoom (1, "Halls/Studio Hall");
    auto bands = flatEqBands();
    bands[0] = usedEqBand (EqType::lowCut, 80.0f, 0.0f, 0.7071f, 12, EqRole::lowCut);
    model.setEqBands (2, bands, 1);
    model.setPreset (3, "Warm (User)");

    const auto& scene = *model.scene();
    EXPECT_EQ (scene.param (0, StemRow::size), 120.0f);
    EXPECT_EQ (scene.param (0, StemRow::predelay), 500.0f) << "clamped by the scene";
    EXPECT_EQ (scene.roomName (1), "Halls/Studio Hall");
    EXPECT_TRUE (sameEqBands (scene.eqBands (2, EqSet::part), bands));
    EXPECT_EQ (scene.presetName (3), "Warm (User)");

    // Calls are recorded in order with their arguments as given: the predelay appears as 900
    // although the scene holds 500. The numbers after a parameter call are the part and the row,
    // so size is row 6 here and predelay row 5. The bands themselves aren't written out.
    const std::vector<juce::String> expected{ "beginParamGesture 0 6", "setParam 0 6 120", "setParam 0 5 900",
                                              "endParamGesture 0 6", "setRoom 1 Halls/Studio Hall", "setEqBands 2 1",
                                              "setPreset 3 Warm (User)" };
    EXPECT_EQ (model.calls, expected) << model.callsText();
    // Counts by the start of the text, so the two calls for part 0 match whatever their row.
    EXPECT_EQ (model.countCalls ("setParam 0 "), 2);
}

TEST (FakeModel, RevisionIsTheScenesCounterPlusTheOffset)
{
    FakeModel bare;
    // Without a scene there is no counter to add, so the revision starts at 0 and moves when it's
    // bumped.
    EXPECT_EQ (bare.revision(), 0);
    bare.bumpRevision();
    EXPECT_EQ (bare.revision(), 1);

    FakeModel model (FakeModel::Backing::sceneAndHistory);
    ASSERT_NE (model.history(), nullptr);
    const int before = model.revision();
    model.setParam (0, StemRow::decay, 150.0f);
    EXPECT_EQ (model.revision(), before + 1);
    model.setParam (0, StemRow::decay, 150.0f);
    EXPECT_EQ (model.revision(), before + 1) << "no change, no new revision";
    model.values.revisionOffset = 10;
    // One change in the scene plus the offset of 10 makes 11 above the start.
    EXPECT_EQ (model.revision(), before + 11);
}

// Each value is given out once and then falls back to its resting value, which is 0 for the peaks,
// false for the flag and 2 for the limiter gain. A test that needs a value twice has to set it
// again.
TEST (FakeModel, TakeOperationsHandOutTheirValueOnce)
{
    FakeModel model;
    model.values.inputPeak = 0.7f;
    model.values.limiterGain = 0.5f;
    model.values.autoProcess = true;
    model.values.stemMeters[2][1] = 0.25f;

    EXPECT_EQ (model.takeInputPeak(), 0.7f);
    EXPECT_EQ (model.takeInputPeak(), 0.0f);
    EXPECT_EQ (model.takeLimiterGain(), 0.5f);
    EXPECT_EQ (model.takeLimiterGain(), 2.0f);
    EXPECT_TRUE (model.takeAutoProcess());
    EXPECT_FALSE (model.takeAutoProcess());
    EXPECT_EQ (model.takeStemMeter (2, 1), 0.25f);
    EXPECT_EQ (model.takeStemMeter (2, 1), 0.0f);
    // A part outside the range must give 0 and not read past the meters.
    EXPECT_EQ (model.takeStemMeter (7, 0), 0.0f) << "outside the parts";
    EXPECT_TRUE (model.calls.empty()) << "reads are not recorded";
}

TEST (FakeModel, ReadScopeCopiesTheNewestSamplesAndRemembersTheTap)
{
    FakeModel model;
    model.values.scopeSamples = { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f };
    model.values.scopeSampleRate = 44100.0;

    float dst[3] = {};
    double rate = 0.0;
    // Three of the five samples fit, so the newest three, 3 to 5, are copied with the oldest of
    // them first.
    EXPECT_EQ (model.readScope (4, dst, 3, &rate, true), 3);
    EXPECT_EQ (dst[0], 3.0f);
    EXPECT_EQ (dst[2], 5.0f);
    EXPECT_EQ (rate, 44100.0);
    EXPECT_EQ (model.scopeStem, 4);
    EXPECT_TRUE (model.scopePartSignal);

    float many[8] = {};
    // With more room than samples, the count returned is 5 and the copy starts at the oldest. The
    // null rate pointer must be accepted.
    EXPECT_EQ (model.readScope (1, many, 8, nullptr, false), 5);
    EXPECT_EQ (many[0], 1.0f);
}

TEST (FakeModel, UnsetDerivedValuesFallBackToTheBaseModelsDefaults)
{
    FakeModel model;
    // Strength and part kind are read from these options when no value of their own is set.
    model.values.analysisOptions.strength = 3;
    model.values.analysisOptions.stem = 4;
    EXPECT_EQ (model.strength(), 3);
    EXPECT_EQ (model.partKind(), 4);
    EXPECT_EQ (model.durationSeconds(), 0.0);
    EXPECT_EQ (model.sampleRate(), 44100.0);

    EXPECT_TRUE (model.processRange ({ 1.0, 2.5 }).isEmpty());
    // With no message set, the base version runs and goes on to start the processing, which is
    // recorded as a second call. The size is asserted first because both entries are read by
    // index.
    ASSERT_EQ (model.calls.size(), 2u);
    EXPECT_EQ (model.calls[0], "processRange 1 2.5");
    EXPECT_TRUE (model.calls[1].startsWith ("startProcessing ")) << model.calls[1];

    model.values.processRangeMessage = juce::String ("Nothing to process.");
    EXPECT_EQ (model.processRange ({ 1.0, 2.5 }), "Nothing to process.");

    // Once set, these must win over the values that were derived before.
    model.setStrength (1);
    model.setMode (0);
    EXPECT_EQ (model.strength(), 1);
    EXPECT_EQ (model.mode(), 0);
}
} // namespace rev::ui
