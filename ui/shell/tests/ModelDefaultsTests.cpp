/*
 * Checks the behaviour Model supplies itself when a subclass overrides only the operations it
 * must. RequiredOnlyModel feeds those defaults through two fields, the scene it shows and the
 * source state it reports, and records every startProcessing() call they make. The tests first
 * read the fixed defaults, then set one field at a time to see which values are derived from the
 * result or the scene.
 */
#include "ui/shell/model/Model.h"

#include "core/scene/Scene.h"
#include "jobs/StemSource.h"
#include "jobs/tests/StemSourceTestAccess.h"

#include <gtest/gtest.h>

namespace rev::ui
{
namespace
{
/** Supplies only what every model must, and remembers what the defaults call back into. */
class RequiredOnlyModel : public Model
{
public:
    // Hands out a borrowed pointer: the test owns the scene and keeps it alive while the model is
    // used.
    Scene* scene() override { return shown; }
    std::shared_ptr<const ShapedIr> roomIr (int) override { return nullptr; }
    SourceState sourceState() override { return source; }
    void cancelProcessing() override {}
    // Keeps a copy of the options instead of starting anything, so a test can see what a default
    // asked for.
    void startProcessing (const AnalysisOptions& options) override { started.push_back (options); }
    double playheadSeconds() override { return -1.0; }
    bool isPlaying() override { return false; }
    bool isComparing() override { return false; }
    void setComparing (bool) override {}
    float outputGainDb() override { return 0.0f; }
    void setOutputGainDb (float) override {}
    float originalTrimDb() override { return 0.0f; }
    void setOriginalTrimDb (float) override {}
    float takeStemMeter (int, int) override { return 0.0f; }
    int revision() override { return 0; }
    void beginParamGesture (int, int) override {}
    void setParam (int, int, float) override {}
    void endParamGesture (int, int) override {}
    void setRoom (int, const juce::String&) override {}
    void setEqBands (int, const EqBands&, int) override {}

    // Null stands for a model without a scene, the state every test starts from.
    Scene* shown = nullptr;
    SourceState source;
    std::vector<AnalysisOptions> started;
};

// A result with just a rate and a length, enough to derive a duration. The contents are filled in
// through the test access before the source is returned as const.
std::shared_ptr<const StemSource> resultOf (double sampleRate, std::int64_t length)
{
    auto source = std::make_shared<StemSource>();
    auto& contents = StemSourceTestAccess::contents (*source);
    contents.sampleRate = sampleRate;
    contents.length = length;
    return source;
}
} // namespace

TEST (ModelDefaults, AModelWithOnlyTheRequiredOperationsReportsTheQuietDefaults)
{
    RequiredOnlyModel model;

    EXPECT_EQ (model.history(), nullptr);
    EXPECT_EQ (model.mode(), 1) << "Studio";
    EXPECT_FALSE (model.acceptsFiles());
    EXPECT_FALSE (model.canRecord());
    EXPECT_FALSE (model.liveOverloaded());
    EXPECT_FALSE (model.liveTuning());
    EXPECT_FALSE (model.hasTransport());
    EXPECT_FALSE (model.hasTrack());
    EXPECT_FALSE (model.isAra());
    EXPECT_FALSE (model.usesProcessPanel());
    EXPECT_FALSE (model.canSeek());
    EXPECT_FALSE (model.liveAvailable());
    EXPECT_FALSE (model.liveHasXHigh());
    EXPECT_FALSE (model.hasRoomsMaster());
    EXPECT_TRUE (model.limiterOn());
    EXPECT_TRUE (model.roomsOn());
    EXPECT_EQ (model.roomsMix(), 1.0f);
    EXPECT_TRUE (model.canExport());
    EXPECT_EQ (model.takeLimiterGain(), 2.0f);
    EXPECT_EQ (model.takeInputPeak(), 0.0f);
    EXPECT_FALSE (model.takeAutoProcess());
    EXPECT_TRUE (model.title().isEmpty());
    EXPECT_EQ (model.scopeGeneration(), 0);
    EXPECT_EQ (model.hostStartSeconds(), 0.0);
    // An empty range can still start anywhere, so its start is checked as well.
    EXPECT_TRUE (model.loopRange().isEmpty());
    EXPECT_EQ (model.loopRange().getStart(), 0.0);
    EXPECT_TRUE (model.focusRange().isEmpty());
    EXPECT_EQ (model.focusRange().getStart(), 0.0);
    EXPECT_TRUE (model.processedRanges().empty());
    EXPECT_TRUE (model.clipRanges().empty());
    EXPECT_TRUE (model.trackCacheFolders().empty());
    EXPECT_TRUE (model.releaseTrackCache().empty());

    const auto options = model.analysisOptions();
    // The extra parentheses are needed: without them the preprocessor would split the braced list
    // at its commas into more macro arguments. trackOptions() below differs from this set in its
    // first field alone.
    EXPECT_EQ (options, (AnalysisOptions{ false, 0, 63, 2 }));
    EXPECT_EQ (model.strength(), 2);
    EXPECT_EQ (model.partKind(), 0);
    EXPECT_EQ (model.trackOptions(), (AnalysisOptions{ true, 0, 63, 2 }));

    // The buffer and the rate pointer are both valid, so the count of 0 is the default's own
    // answer and not a reaction to null arguments.
    float scope[4] = { 7.0f, 7.0f, 7.0f, 7.0f };
    double rate = 0.0;
    EXPECT_EQ (model.readScope (0, scope, 4, &rate, true), 0);
}

TEST (ModelDefaults, DurationAndRateComeFromTheResultAndStandInWithoutOne)
{
    struct Case
    {
        const char* label;
        std::shared_ptr<const StemSource> result;
        double duration, rate;
    };
    // Duration is length divided by rate: 96000 / 48000 = 2 seconds. Without a result the rate
    // falls back to 44100, while an empty result keeps its own rate and lasts 0 seconds.
    const Case cases[] = {
        { "no result", nullptr, 0.0, 44100.0 },
        { "two seconds at 48 kHz", resultOf (48000.0, 96000), 2.0, 48000.0 },
        { "an empty result at 22.05 kHz", resultOf (22050.0, 0), 0.0, 22050.0 },
    };
    for (const auto& c : cases)
    {
        // A fresh model for each case, so no result carries over.
        RequiredOnlyModel model;
        model.source.result = c.result;
        EXPECT_DOUBLE_EQ (model.durationSeconds(), c.duration) << c.label;
        EXPECT_DOUBLE_EQ (model.sampleRate(), c.rate) << c.label;
    }
}

TEST (ModelDefaults, EqBandsWithoutASceneAreEightFreeDefaultBands)
{
    RequiredOnlyModel model;
    for (const int which : { 0, 1 })
        EXPECT_TRUE (sameEqBands (model.eqBands (0, which), flatEqBands())) << which;

    // The bands are stored in the part set of part 4. Index 1 must return them and index 0, the
    // room set, must stay flat, which would fail if the two indices were swapped.
    Scene scene;
    auto bands = flatEqBands();
    bands[2] = usedEqBand (EqType::highShelf, 8000.0f, 3.0f, 0.7f, 12);
    scene.setEqBands (4, bands, EqSet::part);
    model.shown = &scene;
    EXPECT_TRUE (sameEqBands (model.eqBands (4, 1), bands));
    EXPECT_TRUE (sameEqBands (model.eqBands (4, 0), flatEqBands()));
}

TEST (ModelDefaults, ProcessRangeIgnoresTheRangeAndProcessesTheWholeAudioAsOneTrack)
{
    RequiredOnlyModel model;
    EXPECT_TRUE (model.processRange ({ 3.0, 4.5 }).isEmpty());
    // Has to stop the test on failure, since the next line indexes the first entry.
    ASSERT_EQ (model.started.size(), 1u);
    EXPECT_EQ (model.started[0], model.trackOptions());
}

TEST (ModelDefaults, SetPresetStoresIntoTheSceneAndDoesNothingWithoutOne)
{
    RequiredOnlyModel model;
    model.setPreset (0, "Mine"); // no scene: must not crash

    Scene scene;
    model.shown = &scene;
    // With a scene present the default writes the name straight into it, so the test reads it back
    // from the scene and not from the model.
    model.setPreset (2, "Mine");
    EXPECT_EQ (scene.presetName (2), "Mine");
}
} // namespace rev::ui
