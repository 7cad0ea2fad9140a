/*
 * These are the answers a model gives when its implementation overrides nothing: times come from
 * the processed result, EQ bands and preset names from the scene, each with a fallback when that
 * source is null.
 */
#include "ui/shell/model/Model.h"

#include "core/scene/Scene.h"
#include "jobs/StemSource.h"

namespace rev::ui
{
double Model::durationSeconds()
{
    const auto result = sourceState().result;
    // A zero or negative rate is caught here, since the length is divided by it.
    if (result == nullptr || result->sampleRate() <= 0.0)
        return 0.0;
    return static_cast<double> (result->lengthInSamples()) / result->sampleRate();
}

double Model::sampleRate()
{
    const auto result = sourceState().result;
    return result != nullptr ? result->sampleRate() : 44100.0;
}

AnalysisOptions Model::trackOptions()
{
    auto options = analysisOptions();
    options.single = true;
    options.stems = 63;
    return options;
}

juce::String Model::processRange (const Range&)
{
    startProcessing (trackOptions());
    return {};
}

EqBands Model::eqBands (int stem, int which)
{
    // Any value of which other than 0 selects the part EQ.
    if (auto* shown = scene(); shown != nullptr && stem >= 0 && stem < Scene::kParts)
        return shown->eqBands (stem, which == 0 ? EqSet::room : EqSet::part);
    EqBands bands;
    defaultEqBands (bands);
    return bands;
}

void Model::setPreset (int stem, const juce::String& name)
{
    if (auto* shown = scene(); shown != nullptr && stem >= 0 && stem < Scene::kParts)
        shown->setPresetName (stem, name);
}
} // namespace rev::ui
