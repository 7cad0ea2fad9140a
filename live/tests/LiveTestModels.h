#pragma once

#include "native/src/model/ModelFile.h"
#include "native/src/tools/LiveModelMaker.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rev::testing
{
/** A small live shape that runs in microseconds: FFT 256, hop 64, width 32, two layers. */
rvb::LiveModelShape smallLiveShape();

/** A model object from model parts, named `name`; `extraMetadata` lines are appended (later lines
    win) and `manifestEdit` may rewrite the manifest first. */
std::unique_ptr<rvb::ModelFile> liveModel (rvb::ModelParts parts, const std::string& extraMetadata = {},
                                           const std::string& name = "test-live-model");

/** Replaces the dims of one tensor's manifest line (the id in decimal) or removes the line. */
void editManifestLine (rvb::ModelParts& parts, std::uint32_t id, const std::string& newDims);
void removeManifestLine (rvb::ModelParts& parts, std::uint32_t id);
} // namespace rev::testing
