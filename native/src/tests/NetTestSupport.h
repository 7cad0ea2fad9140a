#pragma once

#include "native/src/model/ModelFile.h"
#include "native/src/tools/ModelMaker.h"

#include <complex>
#include <cstdint>
#include <vector>

namespace rvb::testing
{
/** Small model shapes: six bands in three groups (one of width 44, padded to 64) over 1025
    bins, a window of 1536 samples (4 frames), two estimators. */
ModelShape tinyShape (int depth = 1, bool conditioned = false);

/** A model object from its parts, named "tiny". */
ModelFile modelFrom (const ModelParts& parts);

/** Seeded random spectra of one channel for a runner's frame count. */
std::vector<std::complex<float>> randomSpectrum (int frames, uint64_t seed);

/** Loads ggml's back ends once, with the software Vulkan device visible. */
void loadBackendsWithVulkan();

/** Whether a Vulkan device is present after loadBackendsWithVulkan. */
bool vulkanPresent();

/** The text of whatever f throws, or "no failure". */
template <typename F>
std::string failureOf (F&& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "no failure";
}
} // namespace rvb::testing
