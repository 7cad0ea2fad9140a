/*
 * Builds small live models for the tests and edits the manifests they are made from. An edit goes
 * through the manifest text line by line and replaces it whole, so it has to come before
 * liveModel, which takes the parts and hands them to the ModelFile.
 */
#include "live/tests/LiveTestModels.h"

#include <sstream>
#include <vector>

namespace rev::testing
{
rvb::LiveModelShape smallLiveShape()
{
    rvb::LiveModelShape s;
    s.fftSize = 256;
    s.hop = 64;
    s.width = 32;
    s.layers = 2;
    s.heads = 2;
    s.feedForward = 2;
    s.context = 4;
    s.lookAhead = 2;
    s.taps = 3;
    s.binFeatures = 4;
    s.conditionWidth = 8;
    // The widths add up to 129, the bins of a 256-point real FFT (256 / 2 + 1).
    s.bands = { 16, 16, 32, 32, 33 };
    return s;
}

std::unique_ptr<rvb::ModelFile> liveModel (rvb::ModelParts parts, const std::string& extraMetadata, const std::string& name)
{
    auto model = std::make_unique<rvb::ModelFile> (std::move (parts.weights), parts.manifest, parts.metadata + extraMetadata);
    model->name = name;
    return model;
}

namespace
{
void rewrite (rvb::ModelParts& parts, std::uint32_t id, const std::string* newDims)
{
    std::istringstream in (parts.manifest);
    std::string line, result;
    const auto prefix = std::to_string (id) + " ";
    while (std::getline (in, line))
    {
        // The prefix ends in a space, so id 1 does not match the line of id 12.
        if (line.rfind (prefix, 0) == 0)
        {
            if (newDims == nullptr)
                continue;
            std::istringstream fields (line);
            std::string idText, offset, count;
            fields >> idText >> offset >> count;
            line = idText + " " + offset + " " + count + " " + *newDims;
        }
        result += line + "\n";
    }
    parts.manifest = result;
}
} // namespace

void editManifestLine (rvb::ModelParts& parts, std::uint32_t id, const std::string& newDims)
{
    rewrite (parts, id, &newDims);
}

void removeManifestLine (rvb::ModelParts& parts, std::uint32_t id)
{
    rewrite (parts, id, nullptr);
}
} // namespace rev::testing
