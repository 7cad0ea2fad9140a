/*
 * Puts an installed model file and the demixer built from it behind the AnalysisNetwork interface.
 * openInstalledNetwork picks and reads the file, and the resulting object forwards its calls to
 * the demixer, except for the strength positions, which come from the model's metadata.
 */
#include "native/src/cli/AnalysisNetwork.h"

#include "native/src/device/ComputeDevices.h"
#include "native/src/model/ModelContainer.h"
#include "native/src/model/ModelLocation.h"
#include "native/src/net/Demixer.h"

namespace rvb
{
namespace
{
/** An installed model on its compute device. The model keeps its metadata (the strength
    positions) after its host weights are released. */
class DemixerNetwork : public AnalysisNetwork
{
public:
    // The weights can be released only in the body: by then the demixer has been constructed from
    // them.
    DemixerNetwork (ModelFile modelFile, int deviceCode)
        : model (std::move (modelFile))
        , demixer (model, deviceCode, 0)
    {
        model.releaseWeights();
    }

    int32_t chunk() const override { return demixer.chunk(); }
    int32_t estimators() const override { return demixer.estimators(); }
    bool isConditioned() const override { return demixer.isConditioned(); }
    void setOverlap (int32_t n) override { demixer.setOverlap (n); }
    void setJoin (int32_t step, int32_t fade) override { demixer.setJoin (step, fade); }
    void setPosition (float position) override { demixer.setPosition (position); }
    float dereverbPosition (const std::string& strength) const override { return model.dereverbPosition (strength); }

    std::vector<Stereo> demix (const Stereo& signal, const WindowProgress& progress) override { return demixer.demix (signal, progress); }
    std::vector<Stereo> demixUnits (const Stereo& signal, const std::vector<WindowUnit>& units, const WindowProgress& progress) override
    {
        return demixer.demixUnits (signal, units, progress);
    }
    int64_t windowCount (int64_t length) const override { return demixer.windowCount (length); }

    std::string deviceName() const override { return demixer.deviceName(); }
    std::string adapter() const override { return demixer.adapter(); }
    bool isGpu() const override { return demixer.isGpu(); }
    double secondsPerWindow() const override { return demixer.secondsPerWindow(); }
    int64_t silentWindows() const override { return demixer.silentWindows(); }

private:
    // Must stay declared before the demixer. Members are initialised in declaration order and the
    // demixer's constructor reads this one; destruction runs in reverse, so the model also
    // outlives the demixer.
    ModelFile model;
    Demixer demixer;
};
} // namespace

// Every kind other than separation gets the de-reverb model. A device word that deviceCode doesn't
// know becomes the automatic choice, not an error.
std::unique_ptr<AnalysisNetwork> openInstalledNetwork (NetworkKind kind, const std::string& device)
{
    auto model = readModelFile (kind == NetworkKind::separation ? separationModelPath() : dereverbModelPath());
    return std::make_unique<DemixerNetwork> (std::move (model), deviceCode (device));
}
} // namespace rvb
