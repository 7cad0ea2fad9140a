#include "jobs/tests/JobsTestSupport.h"
#include "native/src/tools/ModelMaker.h"

namespace rev::testing
{
juce::File installTinyEngineModels (const juce::File& dataFolder)
{
    // One layer, five wide bands (constant masks need no fine ones) and windows of 131072 samples, so
    // that one window covers a recording of up to three seconds: the engine's whole path at a small
    // part of the shipped shapes' cost. Separation gives each part a sixth; de-reverb keeps the part.
    const auto bands = rvb::coarseBandLayout();
    auto separation = rvb::separationShape (1);
    separation.chunk = 131072;
    separation.groups = bands;
    auto dereverb = rvb::dereverbShape (1);
    dereverb.chunk = 131072;
    dereverb.groups = bands;

    const auto models = dataFolder.getChildFile ("Ostrand Works/Corvane/Models");
    models.createDirectory();
    const auto path = [&models] (const char* name)
    { return models.getChildFile (name).getFullPathName().toStdString(); };
    rvb::writeModelFile (path ("separate.cvm"), rvb::makePassThroughModel (separation, std::vector<float> (6, 1.0f / 6.0f)));
    rvb::writeModelFile (path ("dereverb.cvm"), rvb::makePassThroughModel (dereverb, { 1.0f }));
    return models;
}
} // namespace rev::testing
