#pragma once

#include "native/src/device/ComputeDevices.h"
#include "native/src/model/ModelFile.h"
#include "native/src/stft/WindowNetwork.h"

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rvb
{
/** One band-split transformer network made ready on one compute device.

    init() checks the model against the shapes the engine supports, chooses and opens the device,
    uploads the weights in the graph's layouts, creates the per-batch inputs, builds the graph
    once and reserves its memory. After that a batch of up to batch() windows goes through the
    same graph: write each window's spectra with setFeatures(), launch(), synchronize(),
    readOutputs(), then take each window's masked spectra with applyMasks(). The features of the
    next batch may be written while the device computes (launch uploads them; uploads of the
    next batch wait for synchronize()).

    Spectra are one channel's 1025 bins x frames() complex values, bin by bin with the frames of
    a bin contiguous (bin b of frame f at b * frames() + f).

    Made and used on one thread; only the device computes in parallel with it. */
class NetRunner : public WindowNetwork
{
public:
    struct BandGroup
    {
        int first = 0;       // global index of its first band
        int count = 0;       // bands
        int width = 0;       // input values per band and frame, four per bin
        int paddedWidth = 0; // width rounded up to a multiple of 32
    };

    struct Band
    {
        int group = 0;
        int index = 0; // position in its group
        int firstBin = 0;
        int width = 0;
        int bins = 0;
    };

    NetRunner();
    ~NetRunner() override;
    NetRunner (const NetRunner&) = delete;
    NetRunner& operator= (const NetRunner&) = delete;

    /** The whole set-up; throws on any failure, leaving nothing allocated. */
    void init (ModelFile& model, int deviceCode, int batch);

    /** Builds attention from products and a softmax on any device, the form that Vulkan devices
        without 16-bit flash attention use; for checks of that form. Call before init. */
    void preferPlainAttention() { plainAttentionWanted = true; }

    /** Sets the strength conditioning; nothing on a model that isn't conditioned. */
    void setPosition (float position);

    /** Writes one window's band features (from its two spectra) into batch slot `slot`. */
    void setFeatures (int slot, const std::complex<float>* left, const std::complex<float>* right) override;
    /** Zeroes every slot's features (a batch with fewer windows leaves the others silent). */
    void clearFeatures() override;
    /** Uploads the features and starts the device on them; "the GPU stopped" when it refuses. */
    void launch() override;
    /** Waits for the computation that launch() started. */
    void synchronize() override;
    /** Reads every mask of the finished batch back from the device. */
    void readOutputs() override;
    /** launch, synchronize, readOutputs. */
    void compute();

    /** One window's spectra multiplied by estimator `estimator`'s masks; bin 0 becomes zero. */
    void applyMasks (int estimator, int slot, const std::complex<float>* left, const std::complex<float>* right,
                     std::complex<float>* outLeft, std::complex<float>* outRight) const override;
    /** The read-back mask of an estimator and band group, [width, frames, bands, batch] in ggml order. */
    const std::vector<float>& maskValues (int estimator, int group) const;

    int dim() const { return dimension; }
    int depth() const { return layers; }
    int heads() const { return headCount; }
    int headWidth() const { return headSize; }
    int estimators() const override { return estimatorCount; }
    int chunk() const override { return chunkSamples; }
    int frames() const { return frameCount; }
    int batch() const override { return batchSize; }
    int bandCount() const { return static_cast<int> (bandTable.size()); }
    bool isConditioned() const { return conditioned; }
    bool isDereverb() const override { return dereverb; }
    const std::vector<BandGroup>& groups() const { return groupTable; }
    const std::vector<Band>& bands() const { return bandTable; }
    /** The periodic Hann window of the STFT, 2048 values. */
    const std::vector<float>& window() const { return hann; }

    bool isGpu() const { return gpu; }
    bool isHalf() const { return half; }
    bool usesPlainAttention() const { return plainAttention; }
    bool usesHalfKeysValues() const { return halfKeysValues; }
    /** The back end's name and " fp16" or " fp32". */
    std::string backendName() const;
    /** The device's description, or empty. */
    std::string adapter() const;
    /** Number of graph splits between the back ends. */
    int splits() const;

    /** Throws DeviceFailure on a GPU, else std::runtime_error. */
    [[noreturn]] void fail (const std::string& message) const;

    /** Names of the graph's nodes, in graph order (for checks of its structure). */
    std::vector<std::string> nodeNames() const;

private:
    struct TransformerWeights;
    struct EstimatorWeights;
    struct Impl;

    void checkModel (const ModelFile& model);
    void readModelShape (const ModelFile& model);
    void countEstimators (const ModelFile& model);
    void readBandLayout (const ModelFile& model);
    void checkTensorShapes (const ModelFile& model) const;
    void openDevice (int deviceCode);
    void uploadWeights (ModelFile& model);
    void declareWeights();
    void uploadTransformerWeights (ModelFile& model);
    void uploadBandProjections (ModelFile& model);
    void uploadEstimatorWeights (ModelFile& model, uint32_t estimator);
    void keepConditioningWeights (ModelFile& model);
    void uploadTensor (ggml_tensor* tensor, const std::vector<float>& values);
    void createInputs();
    void buildGraph();
    ggml_tensor* transformerBlock (ggml_context* ctx, int index, ggml_tensor* x, int sequenceLength, int sequenceCount, ggml_tensor* positions);
    bool supportsFlashAttention (ggml_type keyValueType) const;
    void release();

    template <typename Call>
    decltype (auto) guarded (Call&& call) const;

    int dimension = 256, layers = 12, headCount = 8, headSize = 64;
    int estimatorCount = 1;
    int chunkSamples = 0;
    int frameCount = 0;
    bool conditioned = false;
    bool dereverb = false;
    int batchSize = 1;
    std::vector<BandGroup> groupTable;
    std::vector<Band> bandTable;
    std::vector<float> hann;

    ggml_backend_t backend = nullptr;
    ggml_backend_t secondBackend = nullptr;
    ComputeDevice device;
    bool gpu = false, cuda = false, vulkan = false, metal = false, half = false;
    bool halfKeysValues = false, plainAttention = false, fusedOps = false, fusedGate = false;
    bool plainAttentionWanted = false;

    std::unique_ptr<Impl> impl;
};
} // namespace rvb
