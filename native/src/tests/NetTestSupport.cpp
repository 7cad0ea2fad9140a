/*
 * Builds the tiny models, seeded spectra and back-end setup that the network tests share. The
 * shape feeds the model maker, whose parts modelFrom turns into a model, and the spectra have the
 * 1025 bins that shape covers. Load the back ends before asking for a Vulkan device.
 */
#include "native/src/tests/NetTestSupport.h"

#include "native/src/device/ComputeDevices.h"
#include "testing/ScopedEnvironmentVariable.h"

#include <cstdlib>
#include <random>
#include <string>

namespace rvb::testing
{
ModelShape tinyShape (int depth, bool conditioned)
{
    ModelShape s;
    s.depth = depth;
    s.chunk = 1536;
    s.estimators = 2;
    s.conditioned = conditioned;
    s.groups = { { 3, 5 }, { 2, 11 }, { 1, 988 } };
    return s;
}

ModelFile modelFrom (const ModelParts& parts)
{
    ModelFile model (parts.weights, parts.manifest, parts.metadata);
    model.name = "tiny";
    return model;
}

std::vector<std::complex<float>> randomSpectrum (int frames, uint64_t seed)
{
    std::mt19937_64 engine (seed);
    // Keeps the top 53 bits and divides by 2^53, which gives 0 up to 1, then stretches that to -1
    // up to 1. Unlike the standard distributions, this yields the same values with any standard
    // library.
    auto uniform = [&engine]
    { return static_cast<float> (static_cast<double> (engine() >> 11) / 9007199254740992.0 * 2.0 - 1.0); };
    std::vector<std::complex<float>> spectrum (static_cast<size_t> (1025 * frames));
    for (auto& z : spectrum)
        z = { uniform() * 10.0f, uniform() * 10.0f };
    return spectrum;
}

void loadBackendsWithVulkan()
{
    // The Vulkan back end reads its device list when it is loaded, once per process.
    const rev::testing::ScopedEnvironmentVariable visibleDevices ("GGML_VK_VISIBLE_DEVICES", "0");
    loadBackendsOnce();
}

bool vulkanPresent()
{
    for (const auto& d : allDevices())
        if (d.name.rfind ("Vulkan", 0) == 0)
            return true;
    return false;
}
} // namespace rvb::testing
