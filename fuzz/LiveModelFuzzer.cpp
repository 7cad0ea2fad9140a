// The live network's model binding on arbitrary metadata: the input's lines are appended to the
// metadata of a small identity model (later lines win), so mutations reach every shape check.
// A model is bound or refused with an exception, never a crash, a hang or an allocation that the
// counts alone ask for; a bound model then streams a few hundred samples.
#include "live/RealtimeNet.h"
#include "live/RealtimeRuntime.h"
#include "native/src/model/ModelFile.h"
#include "native/src/tools/LiveModelMaker.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace
{
const rvb::ModelParts& smallModel()
{
    static const rvb::ModelParts parts = []
    {
        rvb::LiveModelShape s;
        s.fftSize = 256;
        s.hop = 64;
        s.width = 32;
        s.layers = 1;
        s.heads = 2;
        s.feedForward = 2;
        s.context = 4;
        s.lookAhead = 2;
        s.taps = 3;
        s.binFeatures = 4;
        s.conditionWidth = 8;
        s.bands = { 16, 16, 32, 32, 33 };
        return rvb::makeLiveIdentityModel (s);
    }();
    return parts;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto& parts = smallModel();
    const std::string extra (reinterpret_cast<const char*> (data), size);
    try
    {
        auto model = std::make_unique<rvb::ModelFile> (std::vector<float> (parts.weights), parts.manifest, parts.metadata + extra);
        model->name = "fuzz";
        rvb::RealtimeNet net;
        net.load (std::move (model), rev::rtIsaPortable);
        const std::vector<float> input (300, 0.25f);
        net.processHop (input.data(), nullptr, static_cast<int> (input.size()));
        std::vector<float> out (static_cast<size_t> (net.queuedOutput()) + 1);
        net.pullOutput (out.data(), nullptr, net.queuedOutput());
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
