/*
 * Runs a band-split transformer network through ggml and applies the masks it yields to a stereo
 * spectrum. Setting up checks the model, opens a device, uploads the weights and builds one graph
 * of fixed shape, which later runs reuse. For each batch, setFeatures fills host buffers slot by
 * slot, compute runs the graph and copies the masks back, and applyMasks multiplies a spectrum by
 * them. The launch, synchronize and readOutputs steps can also be called singly, in that order.
 * The band tables made from the model tie all of this together, since features, graph and masks
 * are indexed through them.
 */
#include "native/src/net/NetRunner.h"

#include "native/src/device/DeviceGuard.h"
#include "native/src/net/ModelMetaKeys.h"

#include <ggml-alloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace rvb
{
namespace
{
// The widths and transform sizes the graph is written for. readModelShape refuses a model whose
// metadata differ, and checkTensorShapes finds a different feed-forward or strength width.
constexpr int modelWidth = 256;
constexpr int attentionWidth = 512; // heads x head width
constexpr int feedForwardWidth = 1024;
constexpr int strengthWidth = 64;
constexpr int fftLength = 2048;
constexpr int hopLength = 512;
// A real transform of 2048 samples has 2048 / 2 + 1 = 1025 distinct bins.
constexpr int spectrumBins = fftLength / 2 + 1;
constexpr int maxBandGroups = 32; // an estimator's ids advance by 256, eight per group
constexpr int maxDepth = 256;
constexpr int maxEstimators = 64;
// A token is one band in one frame of one batch slot; the bound is 2^23 = 8,388,608 of them.
constexpr int64_t maxTokens = static_cast<int64_t> (1) << 23;
// Several times the longest real window; the window buffers and spectra grow with it whatever
// the band layout, so the token bound alone doesn't hold them.
constexpr int maxChunk = 1 << 21;
// Keeps the norm of an all-zero token from dividing by zero, yet is too small to shift the norm of
// ordinary values.
constexpr float normEpsilon = 1e-24f;
// Tensor ids in the model file. Transformers advance by 16 from their base, band groups by 8, and
// estimators by 256 with their groups 8 apart inside. The first-layer weight of estimator 2, group
// 3 is thus 196608 + 2 * 256 + 3 * 8 = 197144.
constexpr uint32_t finalNormId = 16;
constexpr uint32_t strengthWeightId = 32, strengthBiasId = 33;
constexpr uint32_t conditioningId = 256;
constexpr uint32_t transformerId = 65536;
constexpr uint32_t bandId = 131072;
constexpr uint32_t estimatorId = 196608;

// With a start of 0, rfind can match only at the beginning, so the rest of the text isn't
// searched.
bool startsWith (const std::string& text, const char* prefix)
{
    return text.rfind (prefix, 0) == 0;
}

std::vector<int64_t> dims (std::initializer_list<int64_t> list)
{
    return std::vector<int64_t> (list);
}
} // namespace

// One transformer's tensors on the device. The qkvg matrix stacks query, key, value and gate rows
// so that one product yields all four. Matrices are 16-bit when half is set, while norms and
// biases stay 32-bit.
struct NetRunner::TransformerWeights
{
    ggml_tensor* attentionNorm = nullptr;
    ggml_tensor* qkvg = nullptr;
    ggml_tensor* gateBias = nullptr;
    ggml_tensor* output = nullptr;
    ggml_tensor* feedForwardNorm = nullptr;
    ggml_tensor* up = nullptr;
    ggml_tensor* upBias = nullptr;
    ggml_tensor* down = nullptr;
    ggml_tensor* downBias = nullptr;
};

// One mask estimator: a first layer stacked over all bands, then a value layer and a gate layer
// per band group, indexed like groupTable.
struct NetRunner::EstimatorWeights
{
    ggml_tensor* first = nullptr;
    ggml_tensor* firstBias = nullptr;
    std::vector<ggml_tensor*> value, valueBias, gate, gateBias;
};

// The ggml side of the runner. The contexts hold tensor descriptions only; the data of weights and
// inputs sits in the two buffers. The raw pointers are freed by release and not by a destructor
// here, so dropping an Impl without release would leak them.
struct NetRunner::Impl
{
    ggml_context* weightsContext = nullptr;
    ggml_context* inputsContext = nullptr;
    ggml_context* graphContext = nullptr;
    ggml_backend_buffer_t weightsBuffer = nullptr;
    ggml_backend_buffer_t inputsBuffer = nullptr;
    ggml_backend_sched_t scheduler = nullptr;
    ggml_cgraph* graph = nullptr;

    // Even entries attend over time and odd ones over frequency: layer 3 owns entries 6 and 7.
    std::vector<TransformerWeights> transformers;
    ggml_tensor* finalNorm = nullptr;
    std::vector<ggml_tensor*> projection, projectionBias;
    std::vector<EstimatorWeights> estimatorWeights;

    // One input per band group, rewritten by each launch; the position tensors are written once,
    // in createInputs.
    std::vector<ggml_tensor*> bandInputs;
    ggml_tensor* timePositions = nullptr;
    ggml_tensor* frequencyPositions = nullptr;
    // One pair per transformer, written by setPosition; both stay empty when the model isn't
    // conditioned.
    std::vector<ggml_tensor*> scale, shift;

    std::vector<float> strengthWeight, strengthBias;
    std::vector<std::vector<float>> conditionWeight, conditionBias;

    std::vector<std::vector<ggml_tensor*>> masks; // [estimator][group]
    // Host copies of the masks under the same indices, overwritten by each readOutputs.
    std::vector<std::vector<std::vector<float>>> maskHost;
    std::vector<std::vector<float>> features; // per group, 32-bit
    // Room for the conversion in launch; the inner vectors stay empty when the inputs are 32-bit.
    std::vector<std::vector<ggml_fp16_t>> halfFeatures;
    // Capacity shared by the graph and its scheduler; buildGraph may raise it, so the scheduler
    // has to be made afterwards.
    int graphSize = 16384;
};

NetRunner::NetRunner() = default;

NetRunner::~NetRunner()
{
    release();
}

// Frees everything in order of dependence: the scheduler first, then contexts and buffers, and the
// backends last, because the buffers belong to them. Each step is skipped for a null pointer, so
// this also serves an init that stopped half-way.
void NetRunner::release()
{
    if (impl != nullptr)
    {
        // Work started by launch may still be using the buffers that are about to be freed.
        if (backend != nullptr)
            ggml_backend_synchronize (backend);
        if (impl->scheduler != nullptr)
            ggml_backend_sched_free (impl->scheduler);
        if (impl->graphContext != nullptr)
            ggml_free (impl->graphContext);
        if (impl->inputsBuffer != nullptr)
            ggml_backend_buffer_free (impl->inputsBuffer);
        if (impl->inputsContext != nullptr)
            ggml_free (impl->inputsContext);
        if (impl->weightsBuffer != nullptr)
            ggml_backend_buffer_free (impl->weightsBuffer);
        if (impl->weightsContext != nullptr)
            ggml_free (impl->weightsContext);
        impl.reset();
    }
    if (secondBackend != nullptr)
        ggml_backend_free (secondBackend);
    if (backend != nullptr)
        ggml_backend_free (backend);
    // With the pointers cleared, a second call finds nothing to free, as when the destructor
    // follows a failed init.
    secondBackend = nullptr;
    backend = nullptr;
}

// Passes a device call to guardedDeviceCall together with the gpu flag. The decltype (auto) return
// hands the result back as it is, references included.
template <typename Call>
decltype (auto) NetRunner::guarded (Call&& call) const
{
    return guardedDeviceCall (gpu, std::forward<Call> (call));
}

// Throws on both paths, so nothing after a call to it runs. The type tells a caller whether a GPU
// was in use: DeviceFailure then, a plain runtime_error otherwise.
void NetRunner::fail (const std::string& message) const
{
    if (gpu)
        throw DeviceFailure (message);
    throw std::runtime_error (message);
}

// The order of steps is fixed by what each one needs. The model check supplies the sizes,
// openDevice settles the precision the tensors are declared with, and the graph refers to weight
// and input tensors that must exist by then. The scheduler comes last because it is sized for the
// finished graph.
void NetRunner::init (ModelFile& model, int deviceCode, int requestedBatch)
{
    try
    {
        ggml_log_set (ggmlLogToStderr, nullptr);
        impl = std::make_unique<Impl>();
        checkModel (model);
        // A request of 0 becomes 1 and one of 12 becomes 8. The batch is part of the input shapes
        // and the graph, so changing it takes another init.
        batchSize = std::clamp (requestedBatch, 1, 8);

        // Far beyond any real window, and before a host buffer of that size is attempted.
        const int64_t tokens = static_cast<int64_t> (frameCount) * bandCount() * batchSize;
        // The separate limits on chunk and bands would still admit, for instance, 4097 frames *
        // 1025 bands * 8 slots = 33,595,400 tokens.
        if (tokens > maxTokens)
            throw std::runtime_error ("bad chunk size in " + model.name);

        hann.resize (fftLength);
        // The periodic form of the window, dividing by the length and not by the length less one:
        // it is 0 at sample 0, 1 at sample 1024, and doesn't return to 0 at sample 2047.
        for (int j = 0; j < fftLength; ++j)
            hann[static_cast<size_t> (j)] = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * M_PI * j / fftLength));

        openDevice (deviceCode);
        uploadWeights (model);
        createInputs();
        buildGraph();

        // The scheduler prefers back ends that come earlier in the list. On the CPU the second one
        // is BLAS, which goes first to take the operations it supports; on a GPU the second is the
        // CPU, which goes last to take what the GPU can't.
        const bool useSecondFirst = !gpu && secondBackend != nullptr;
        std::vector<ggml_backend_t> backends;
        if (useSecondFirst)
            backends = { secondBackend, backend };
        else
        {
            backends.push_back (backend);
            if (secondBackend != nullptr)
                backends.push_back (secondBackend);
        }
        // ggml's scheduler needs a CPU back end last, and asserts otherwise.
        auto* lastDevice = ggml_backend_get_device (backends.back());
        // A GPU whose CPU partner couldn't be selected ends here with an error instead of reaching
        // that assertion.
        if (lastDevice == nullptr || ggml_backend_dev_type (lastDevice) != GGML_BACKEND_DEVICE_TYPE_CPU)
            fail ("no compute backend available");
        bool reserved = false;
        guarded ([&]
                 {
                     // The graph is allocated once, here. Its shape doesn't change afterwards, so
                     // each launch computes it in the same memory.
                     impl->scheduler = ggml_backend_sched_new (backends.data(), nullptr, static_cast<int> (backends.size()),
                                                               static_cast<size_t> (impl->graphSize), false, false);
                     reserved = impl->scheduler != nullptr && ggml_backend_sched_reserve (impl->scheduler, impl->graph)
                                && ggml_backend_sched_alloc_graph (impl->scheduler, impl->graph); });
        if (!reserved)
            fail ("not enough memory for the model");

        // One split means that a single back end runs the whole graph; more mean that ggml placed
        // some operations elsewhere, which costs copies between devices.
        if (gpu && splits() > 1)
            std::fprintf (stderr, "corvane_engine: %s runs part of the model on the CPU (%d splits)\n", ggml_backend_name (backend), splits());

        // The two outer levels must exist because readOutputs indexes them; the value vectors get
        // their size there, on the first read.
        impl->maskHost.assign (static_cast<size_t> (estimatorCount), std::vector<std::vector<float>> (groupTable.size()));
        // createInputs leaves the scale tensors at zero, which would wipe out each transformer's
        // input, so a position has to be set before the first run.
        if (conditioned)
            setPosition (1.0f);
        dereverb = model.metaInt (ModelMetaKey::kind, 0) == modelKindDereverb;
    }
    catch (const std::bad_alloc&)
    {
        // Device memory is given back before the error leaves, and running out of host memory gets
        // the same message as a failed graph allocation.
        release();
        throw std::runtime_error ("not enough memory for the model");
    }
    catch (...)
    {
        release();
        throw;
    }
}

// The last check loops over the layer, estimator and group counts found by the three before it, so
// it can't move up.
void NetRunner::checkModel (const ModelFile& model)
{
    readModelShape (model);
    countEstimators (model);
    readBandLayout (model);
    checkTensorShapes (model);
}

// Missing entries take the defaults given here. The chunk's default of 0 is refused below, so a
// model has to state its window length.
void NetRunner::readModelShape (const ModelFile& model)
{
    dimension = model.metaInt (ModelMetaKey::dimension, 256);
    layers = model.metaInt (ModelMetaKey::depth, 12);
    headCount = model.metaInt (ModelMetaKey::heads, 8);
    headSize = model.metaInt (ModelMetaKey::headWidth, 64);
    chunkSamples = model.metaInt (ModelMetaKey::chunk, 0);
    conditioned = model.metaInt (ModelMetaKey::isConditioned, 0) != 0;

    // Rotary positions turn pairs of values, so a head is at least two wide. A model without any
    // layer would have nothing to run.
    const bool headsFit = headCount > 0 && headSize > 1 && headSize % 2 == 0 && static_cast<int64_t> (headCount) * headSize == attentionWidth;
    // Only the product of heads and head width is fixed: 8 heads of 64 and 16 heads of 32 both
    // give 512 and pass.
    if (dimension != modelWidth || !headsFit || model.metaInt (ModelMetaKey::fftLength, 2048) != fftLength || model.metaInt (ModelMetaKey::hopLength, 512) != hopLength
        || layers < 1 || layers > maxDepth)
        throw std::runtime_error ("unsupported model shape in " + model.name);

    if (chunkSamples < 1 || chunkSamples % hopLength != 0 || chunkSamples > maxChunk)
        throw std::runtime_error ("bad chunk size in " + model.name);
    // One frame more than there are hops: a chunk of 353,280 samples is 690 hops and gives 691
    // frames.
    frameCount = chunkSamples / hopLength + 1;
}

// Steps through the first-layer ids of group 0, 256 apart, until one is missing. The count may go
// one past the limit, to 65, so that a model with too many estimators can be told from one with
// exactly 64.
void NetRunner::countEstimators (const ModelFile& model)
{
    if (!model.hasTensor (estimatorId))
        throw std::runtime_error ("model file has no mask estimators");
    estimatorCount = 0;
    while (model.hasTensor (estimatorId + 256u * static_cast<uint32_t> (estimatorCount)) && estimatorCount <= maxEstimators)
        ++estimatorCount;
    if (estimatorCount > maxEstimators)
        throw std::runtime_error ("unsupported model shape in " + model.name);
}

// Derives the bands from the shapes of the norm tensors, which are bands by values per band. Bands
// lie end to end over the spectrum in group order. A group of 24 bands with 8 values each has 8 /
// 4 = 2 bins per band and so takes up 48 bins.
void NetRunner::readBandLayout (const ModelFile& model)
{
    groupTable.clear();
    bandTable.clear();
    int64_t bins = 0;
    for (uint32_t g = 0; model.hasTensor (bandId + 8 * g + 2); ++g)
    {
        if (g >= maxBandGroups)
            throw std::runtime_error ("unsupported model shape in " + model.name);
        // lookup is used here because the shape isn't known in advance: it is what this loop
        // reads.
        const auto& norm = model.lookup (bandId + 8 * g + 2);
        if (norm.dims.size() != 2)
            throw std::runtime_error ("R141");
        const auto count = norm.dims[0];
        const auto width = norm.dims[1];
        // Four values per bin; a group that passes the spectrum fails before any size is formed.
        if (width % 4 != 0 || count > spectrumBins || width / 4 > spectrumBins || bins + count * (width / 4) > spectrumBins)
            throw std::runtime_error ("the bands don't cover the spectrum");
        BandGroup group;
        group.first = static_cast<int> (bandTable.size());
        group.count = static_cast<int> (count);
        group.width = static_cast<int> (width);
        // Rounds up to a multiple of 32: 8 becomes 32, 32 stays and 100 becomes 128. The added
        // places hold zeros in both the features and the projection, so they don't alter the
        // result.
        group.paddedWidth = (group.width + 31) / 32 * 32;
        for (int b = 0; b < group.count; ++b)
        {
            // A band's position in this table is its group's first plus its index in the group;
            // the stacked estimator weights and the graph's band axis follow the same order.
            bandTable.push_back ({ static_cast<int> (g), b, static_cast<int> (bins), group.width, group.width / 4 });
            bins += group.width / 4;
        }
        groupTable.push_back (group);
    }
    // Too few bins fail as well, including a model without any band group. From here on each bin
    // belongs to exactly one band, which lets applyMasks fill a whole spectrum without clearing it
    // first.
    if (bins != spectrumBins)
        throw std::runtime_error ("the bands don't cover the spectrum");
}

// The calls are made for their shape check alone and the results are dropped. The file lists the
// slowest dimension first and ggml the fastest, so the same layout reads {1024, 256} here and
// {256, 1024} in declareWeights for the feed-forward input matrix.
void NetRunner::checkTensorShapes (const ModelFile& model) const
{
    // Every tensor is checked against its shape before a device is touched.
    const int64_t D = dimension, H = headCount;
    model.tensor (finalNormId, dims ({ D }));
    if (conditioned)
    {
        model.tensor (strengthWeightId, dims ({ strengthWidth, 4 }));
        model.tensor (strengthBiasId, dims ({ strengthWidth }));
    }
    // Two transformers per layer, time then frequency, share one running number.
    for (uint32_t t = 0; t < static_cast<uint32_t> (2 * layers); ++t)
    {
        if (conditioned)
        {
            model.tensor (conditioningId + 2 * t, dims ({ 2 * D, strengthWidth }));
            model.tensor (conditioningId + 2 * t + 1, dims ({ 2 * D }));
        }
        const uint32_t base = transformerId + 16 * t;
        model.tensor (base, dims ({ D }));
        model.tensor (base + 2, dims ({ 3 * attentionWidth, D }));
        model.tensor (base + 4, dims ({ H, D }));
        model.tensor (base + 5, dims ({ H }));
        model.tensor (base + 6, dims ({ D, attentionWidth }));
        model.tensor (base + 8, dims ({ D }));
        model.tensor (base + 10, dims ({ feedForwardWidth, D }));
        model.tensor (base + 11, dims ({ feedForwardWidth }));
        model.tensor (base + 12, dims ({ D, feedForwardWidth }));
        model.tensor (base + 13, dims ({ D }));
    }
    for (uint32_t g = 0; g < groupTable.size(); ++g)
    {
        const int64_t C = groupTable[g].count, W = groupTable[g].width;
        model.tensor (bandId + 8 * g, dims ({ C, W, D }));
        model.tensor (bandId + 8 * g + 1, dims ({ C, D }));
        for (uint32_t k = 0; k < static_cast<uint32_t> (estimatorCount); ++k)
        {
            const uint32_t base = estimatorId + 256 * k + 8 * g;
            model.tensor (base, dims ({ C, D, feedForwardWidth }));
            model.tensor (base + 1, dims ({ C, feedForwardWidth }));
            model.tensor (base + 2, dims ({ C, feedForwardWidth, 2 * W }));
            model.tensor (base + 3, dims ({ C, 2 * W }));
        }
    }
}

// Asks about this model's own head and frame sizes, so readModelShape must have run and a backend
// must be open. The rvb:: prefix reaches the free function, which the member of the same name
// hides.
bool NetRunner::supportsFlashAttention (ggml_type keyValueType) const
{
    return rvb::supportsFlashAttention (backend, keyValueType, headSize, frameCount, headCount);
}

// Opens the main and the second back end and sets the flags for precision and attention. Those
// flags decide tensor types and graph operations, so they must not change once declareWeights has
// run.
void NetRunner::openDevice (int deviceCode)
{
    auto opened = openComputeDevice (deviceCode);
    backend = opened.backend;
    device = opened.device;

    auto isMetal = [] (const std::string& name)
    { return startsWith (name, "MTL") || startsWith (name, "Metal"); };
    // Only an automatic choice is replaced: a Metal device with flash attention in neither
    // precision gives way to the CPU, while a device asked for by code is kept.
    if (deviceCode == DeviceCode::automatic && isMetal (ggml_backend_name (backend)) && !supportsFlashAttention (GGML_TYPE_F16)
        && !supportsFlashAttention (GGML_TYPE_F32))
    {
        ggml_backend_free (backend);
        // Cleared at once, so that release doesn't free it a second time if one of the next steps
        // throws.
        backend = nullptr;
        const auto cpu = selectDevice (DeviceCode::cpu, {});
        backend = cpu.handle != nullptr ? rvb::openDevice (cpu) : nullptr;
        if (backend == nullptr)
            throw std::runtime_error ("no compute backend available");
        device = cpu;
    }

    const std::string name = ggml_backend_name (backend);
    cuda = startsWith (name, "CUDA");
    vulkan = startsWith (name, "Vulkan");
    metal = isMetal (name);
    gpu = !device.isCpu();
    // GPUs get 16-bit matrices and features; the CPU works in 32 bits throughout.
    half = gpu;

    if (gpu)
    {
        // The scheduler list in init has to end with a CPU back end, so a GPU needs this partner
        // even if it can run the whole graph.
        const auto cpu = selectDevice (DeviceCode::cpu, {});
        if (cpu.handle != nullptr)
            secondBackend = rvb::openDevice (cpu);
    }
    else
    {
        setBackendThreads (backend);
        for (const auto& d : allDevices())
        {
            // BLAS is optional and speeds up matrix products; the first one listed is taken, and
            // without any the CPU works alone.
            if (startsWith (d.name, "BLAS"))
            {
                secondBackend = rvb::openDevice (d);
                break;
            }
        }
    }
    if (secondBackend != nullptr)
        setBackendThreads (secondBackend);

    // Keys and values are handed to flash attention in 16 bits on CUDA and Vulkan, and wherever
    // the backend doesn't take them in 32.
    halfKeysValues = cuda || vulkan || !supportsFlashAttention (GGML_TYPE_F32);
    // Attention is spelled out as separate products when that was asked for, or when Vulkan lacks
    // the 16-bit flash form.
    plainAttention = plainAttentionWanted || (vulkan && !supportsFlashAttention (GGML_TYPE_F16));
    // This ggml has no fused product or multiply-and-cast operations.
    fusedOps = false;
    fusedGate = false;

    // Comes last because the reported name includes the precision, which is settled above.
    setCurrentDevice ({ backendName(), adapter(), gpu });
}

// The suffix follows half and not the backend, so without an open backend the result is the suffix
// alone.
std::string NetRunner::backendName() const
{
    return std::string (backend != nullptr ? ggml_backend_name (backend) : "") + (half ? " fp16" : " fp32");
}

std::string NetRunner::adapter() const
{
    return device.description;
}

// Gives 0 until init has made the scheduler, so it can be called at any time.
int NetRunner::splits() const
{
    return impl != nullptr && impl->scheduler != nullptr ? ggml_backend_sched_get_n_splits (impl->scheduler) : 0;
}

// Takes 32-bit values in the tensor's own order and converts them if the tensor is 16-bit. Only
// the number of elements is compared, so a caller has to get the order of dimensions right itself.
void NetRunner::uploadTensor (ggml_tensor* tensor, const std::vector<float>& values)
{
    if (static_cast<int64_t> (values.size()) != ggml_nelements (tensor))
        throw std::runtime_error (std::string ("size mismatch for ") + ggml_get_name (tensor));
    if (tensor->type == GGML_TYPE_F16)
    {
        std::vector<ggml_fp16_t> converted (values.size());
        ggml_fp32_to_fp16_row (values.data(), converted.data(), static_cast<int64_t> (values.size()));
        guarded ([&]
                 { ggml_backend_tensor_set (tensor, converted.data(), 0, converted.size() * sizeof (ggml_fp16_t)); });
    }
    else
    {
        guarded ([&]
                 { ggml_backend_tensor_set (tensor, values.data(), 0, values.size() * sizeof (float)); });
    }
}

namespace
{
/** Declares named weight tensors of one to three dimensions in a context without memory. */
struct WeightDeclarer
{
    ggml_context* ctx = nullptr;

    // The shape is in ggml's order, with the fastest-running dimension first. One and two entries
    // have their own cases; the default reads three.
    ggml_tensor* declare (ggml_type type, std::initializer_list<int64_t> shape, const std::string& name) const
    {
        const std::vector<int64_t> ne (shape);
        ggml_tensor* t = nullptr;
        switch (ne.size())
        {
            case 1:
                t = ggml_new_tensor_1d (ctx, type, ne[0]);
                break;
            case 2:
                t = ggml_new_tensor_2d (ctx, type, ne[0], ne[1]);
                break;
            default:
                t = ggml_new_tensor_3d (ctx, type, ne[0], ne[1], ne[2]);
                break;
        }
        ggml_set_name (t, name.c_str());
        return t;
    }
};
} // namespace

// All tensors are declared before any memory exists, because ggml sizes one buffer for the whole
// context; only after that can values be written.
void NetRunner::uploadWeights (ModelFile& model)
{
    declareWeights();
    guarded ([&]
             { impl->weightsBuffer = ggml_backend_alloc_ctx_tensors (impl->weightsContext, backend); });
    if (impl->weightsBuffer == nullptr)
        fail ("not enough memory for the model weights");

    uploadTransformerWeights (model);
    uploadBandProjections (model);
    for (uint32_t k = 0; k < static_cast<uint32_t> (estimatorCount); ++k)
        uploadEstimatorWeights (model, k);
    keepConditioningWeights (model);
}

void NetRunner::declareWeights()
{
    const int64_t D = dimension, H = headCount, B = bandCount();
    const ggml_type matrixType = half ? GGML_TYPE_F16 : GGML_TYPE_F32;
    // Nine tensors per transformer make 18 per layer; the final norm, two per group, and two plus
    // four per group for each estimator are added. With 12 layers, 5 groups and 1 estimator that
    // is 1 + 216 + 10 + 22 = 249. A declaration added below has to be counted here too, as only
    // eight places are spare.
    const size_t tensorCount = 1 + 18 * static_cast<size_t> (layers) + 2 * groupTable.size()
                               + static_cast<size_t> (estimatorCount) * (2 + 4 * groupTable.size());
    ggml_init_params params{ ggml_tensor_overhead() * (tensorCount + 8), nullptr, true };
    impl->weightsContext = ggml_init (params);
    if (impl->weightsContext == nullptr)
        fail ("not enough memory for the model weights");
    const WeightDeclarer weights{ impl->weightsContext };

    impl->transformers.resize (static_cast<size_t> (2 * layers));
    for (size_t t = 0; t < impl->transformers.size(); ++t)
    {
        const auto prefix = std::string (t % 2 == 0 ? "time" : "freq") + std::to_string (t / 2) + ".";
        auto& w = impl->transformers[t];
        w.attentionNorm = weights.declare (GGML_TYPE_F32, { D }, prefix + "attention_norm");
        // One row per output value: with 8 heads, 1536 rows for queries, keys and values and 8 for
        // the gates, 1544 in all.
        w.qkvg = weights.declare (matrixType, { D, 3 * attentionWidth + H }, prefix + "qkvg");
        w.gateBias = weights.declare (GGML_TYPE_F32, { H }, prefix + "gate_bias");
        w.output = weights.declare (matrixType, { attentionWidth, D }, prefix + "output");
        w.feedForwardNorm = weights.declare (GGML_TYPE_F32, { D }, prefix + "ff_norm");
        w.up = weights.declare (matrixType, { D, feedForwardWidth }, prefix + "up");
        w.upBias = weights.declare (GGML_TYPE_F32, { feedForwardWidth }, prefix + "up_bias");
        w.down = weights.declare (matrixType, { feedForwardWidth, D }, prefix + "down");
        w.downBias = weights.declare (GGML_TYPE_F32, { D }, prefix + "down_bias");
    }
    impl->finalNorm = weights.declare (GGML_TYPE_F32, { D }, "final_norm");
    for (size_t g = 0; g < groupTable.size(); ++g)
    {
        const auto& group = groupTable[g];
        // The third dimension gives each band its own matrix, and ggml multiplies slice by slice.
        // The bias has a 1 in the middle so that it spreads over the frames.
        impl->projection.push_back (weights.declare (matrixType, { group.paddedWidth, D, group.count }, "band" + std::to_string (g) + ".projection"));
        impl->projectionBias.push_back (weights.declare (GGML_TYPE_F32, { D, 1, group.count }, "band" + std::to_string (g) + ".bias"));
    }
    impl->estimatorWeights.resize (static_cast<size_t> (estimatorCount));
    for (size_t k = 0; k < impl->estimatorWeights.size(); ++k)
    {
        auto& e = impl->estimatorWeights[k];
        const auto prefix = "estimator" + std::to_string (k) + ".";
        // Stacked over all bands in bandTable order, unlike the output layers, whose width differs
        // from group to group.
        e.first = weights.declare (matrixType, { D, feedForwardWidth, B }, prefix + "first");
        e.firstBias = weights.declare (GGML_TYPE_F32, { feedForwardWidth, 1, B }, prefix + "first_bias");
        for (size_t g = 0; g < groupTable.size(); ++g)
        {
            const auto& group = groupTable[g];
            const auto name = prefix + "band" + std::to_string (g) + ".";
            e.value.push_back (weights.declare (matrixType, { feedForwardWidth, group.width, group.count }, name + "value"));
            e.valueBias.push_back (weights.declare (GGML_TYPE_F32, { group.width, 1, group.count }, name + "value_bias"));
            e.gate.push_back (weights.declare (matrixType, { feedForwardWidth, group.width, group.count }, name + "gate"));
            e.gateBias.push_back (weights.declare (GGML_TYPE_F32, { group.width, 1, group.count }, name + "gate_bias"));
        }
    }
}

// The file's rows already run over the inputs fastest, as ggml wants, so these tensors are copied
// without being transposed.
void NetRunner::uploadTransformerWeights (ModelFile& model)
{
    const int64_t D = dimension, H = headCount;
    for (uint32_t t = 0; t < static_cast<uint32_t> (2 * layers); ++t)
    {
        const uint32_t base = transformerId + 16 * t;
        auto& w = impl->transformers[t];
        uploadTensor (w.attentionNorm, model.copyTensor (base, dims ({ D })));
        {
            // The attention gates' rows follow the query, key and value rows in one product.
            auto qkvg = model.copyTensor (base + 2, dims ({ 3 * attentionWidth, D }));
            const auto& gates = model.tensor (base + 4, dims ({ H, D }));
            // Each row holds D values in both tensors, so appending whole rows keeps the layout
            // intact.
            qkvg.insert (qkvg.end(), gates.data, gates.data + gates.count);
            uploadTensor (w.qkvg, qkvg);
        }
        uploadTensor (w.gateBias, model.copyTensor (base + 5, dims ({ H })));
        uploadTensor (w.output, model.copyTensor (base + 6, dims ({ D, attentionWidth })));
        uploadTensor (w.feedForwardNorm, model.copyTensor (base + 8, dims ({ D })));
        uploadTensor (w.up, model.copyTensor (base + 10, dims ({ feedForwardWidth, D })));
        uploadTensor (w.upBias, model.copyTensor (base + 11, dims ({ feedForwardWidth })));
        uploadTensor (w.down, model.copyTensor (base + 12, dims ({ D, feedForwardWidth })));
        uploadTensor (w.downBias, model.copyTensor (base + 13, dims ({ D })));
    }
    uploadTensor (impl->finalNorm, model.copyTensor (finalNormId, dims ({ D })));
}

void NetRunner::uploadBandProjections (ModelFile& model)
{
    const int64_t D = dimension;
    for (uint32_t g = 0; g < groupTable.size(); ++g)
    {
        const auto& group = groupTable[g];
        const int64_t C = group.count, W = group.width, P = group.paddedWidth;
        const auto& a = model.tensor (bandId + 8 * g, dims ({ C, W, D }));
        const auto& n = model.tensor (bandId + 8 * g + 2, dims ({ C, W }));
        // The band norm's weights fold into the projection; the padding inputs meet zeros.
        std::vector<float> folded (static_cast<size_t> (P * D * C), 0.0f);
        // Scaling input i by n and then multiplying by the matrix equals multiplying by a matrix
        // whose row i is scaled by n. The file runs over outputs m fastest and ggml over inputs i,
        // hence the transposed index: with P = 32 and D = 256, band 1, input 2, output 3 lands at
        // 2 + 32 * (3 + 256) = 8290.
        for (int64_t b = 0; b < C; ++b)
            for (int64_t i = 0; i < W; ++i)
                for (int64_t m = 0; m < D; ++m)
                    folded[static_cast<size_t> (i + P * (m + D * b))] = n.data[b * W + i] * a.data[(b * W + i) * D + m];
        uploadTensor (impl->projection[g], folded);
        uploadTensor (impl->projectionBias[g], model.copyTensor (bandId + 8 * g + 1, dims ({ C, D })));
    }
}

// The file stores these matrices with the outputs running fastest, so each is transposed on the
// way to ggml's order; the biases need no transposing.
void NetRunner::uploadEstimatorWeights (ModelFile& model, uint32_t estimator)
{
    const int64_t D = dimension, B = bandCount();
    auto& e = impl->estimatorWeights[estimator];
    // Every band's first layer in one tensor, so that one product serves all bands.
    std::vector<float> first (static_cast<size_t> (D * feedForwardWidth * B));
    std::vector<float> firstBias (static_cast<size_t> (feedForwardWidth * B));
    for (uint32_t g = 0; g < groupTable.size(); ++g)
    {
        const auto& group = groupTable[g];
        const int64_t C = group.count, W = group.width, f = group.first;
        const uint32_t base = estimatorId + 256 * estimator + 8 * g;
        const auto& fw = model.tensor (base, dims ({ C, D, feedForwardWidth }));
        // f + b is the band's place in bandTable, so the groups fill the stacked tensor one after
        // another without gaps.
        for (int64_t b = 0; b < C; ++b)
            for (int64_t m = 0; m < D; ++m)
                for (int64_t j = 0; j < feedForwardWidth; ++j)
                    first[static_cast<size_t> (m + D * (j + feedForwardWidth * (f + b)))] = fw.data[(b * D + m) * feedForwardWidth + j];
        const auto& fb = model.tensor (base + 1, dims ({ C, feedForwardWidth }));
        std::copy (fb.data, fb.data + fb.count, firstBias.begin() + f * feedForwardWidth);

        // The output layer's rows are the values then the gates; they split into two products.
        const auto& o = model.tensor (base + 2, dims ({ C, feedForwardWidth, 2 * W }));
        std::vector<float> value (static_cast<size_t> (feedForwardWidth * W * C)), gate (value.size());
        for (int64_t b = 0; b < C; ++b)
            for (int64_t j = 0; j < feedForwardWidth; ++j)
                for (int64_t v = 0; v < W; ++v)
                {
                    // The weights from hidden unit j to all 2 * W outputs of band b. With W = 8,
                    // entries 0 to 7 belong to the values and 8 to 15 to the gates.
                    const auto row = o.data + (b * feedForwardWidth + j) * 2 * W;
                    value[static_cast<size_t> (j + feedForwardWidth * (v + W * b))] = row[v];
                    gate[static_cast<size_t> (j + feedForwardWidth * (v + W * b))] = row[W + v];
                }
        uploadTensor (e.value[g], value);
        uploadTensor (e.gate[g], gate);

        const auto& ob = model.tensor (base + 3, dims ({ C, 2 * W }));
        std::vector<float> valueBias (static_cast<size_t> (W * C)), gateBias (valueBias.size());
        for (int64_t b = 0; b < C; ++b)
            for (int64_t v = 0; v < W; ++v)
            {
                valueBias[static_cast<size_t> (v + W * b)] = ob.data[b * 2 * W + v];
                gateBias[static_cast<size_t> (v + W * b)] = ob.data[b * 2 * W + W + v];
            }
        uploadTensor (e.valueBias[g], valueBias);
        uploadTensor (e.gateBias[g], gateBias);
    }
    // Sent after the loop, once every group has filled in its own bands.
    uploadTensor (e.first, first);
    uploadTensor (e.firstBias, firstBias);
}

void NetRunner::keepConditioningWeights (ModelFile& model)
{
    // The strength conditioning is computed on the host (setPosition); its weights stay there.
    if (!conditioned)
        return;
    const int64_t D = dimension;
    impl->strengthWeight = model.copyTensor (strengthWeightId, dims ({ strengthWidth, 4 }));
    impl->strengthBias = model.copyTensor (strengthBiasId, dims ({ strengthWidth }));
    for (uint32_t t = 0; t < static_cast<uint32_t> (2 * layers); ++t)
    {
        // Entry t serves transformer t. Of its 2 * D outputs, the first D give the scale and the
        // others the shift.
        impl->conditionWeight.push_back (model.copyTensor (conditioningId + 2 * t, dims ({ 2 * D, strengthWidth })));
        impl->conditionBias.push_back (model.copyTensor (conditioningId + 2 * t + 1, dims ({ 2 * D })));
    }
}

// The inputs have a buffer of their own and not the scheduler's, so what is written to them lasts
// from run to run. Positions need writing only once for that reason, and scale and shift only when
// the strength changes.
void NetRunner::createInputs()
{
    const int64_t tokens = static_cast<int64_t> (bandCount()) * batchSize * frameCount;
    // Room for one tensor per group, the two position tensors, four per layer (scale and shift for
    // two transformers) and eight spare.
    ggml_init_params params{ ggml_tensor_overhead() * (groupTable.size() + 2 + 4 * static_cast<size_t> (layers) + 8), nullptr, true };
    impl->inputsContext = ggml_init (params);
    if (impl->inputsContext == nullptr)
        fail ("input buffer allocation failed");
    auto* ctx = impl->inputsContext;
    const ggml_type featureType = half ? GGML_TYPE_F16 : GGML_TYPE_F32;
    for (size_t g = 0; g < groupTable.size(); ++g)
    {
        const auto& group = groupTable[g];
        // From fastest to slowest: value, frame, band in group, batch slot. setFeatures computes
        // its offsets in the same order.
        auto* input = ggml_new_tensor_4d (ctx, featureType, group.paddedWidth, frameCount, group.count, batchSize);
        ggml_format_name (input, "band%d.input", static_cast<int> (g));
        ggml_set_input (input);
        impl->bandInputs.push_back (input);
    }
    impl->timePositions = ggml_new_tensor_1d (ctx, GGML_TYPE_I32, tokens);
    impl->frequencyPositions = ggml_new_tensor_1d (ctx, GGML_TYPE_I32, tokens);
    ggml_set_name (impl->timePositions, "time_positions");
    ggml_set_name (impl->frequencyPositions, "freq_positions");
    ggml_set_input (impl->timePositions);
    ggml_set_input (impl->frequencyPositions);
    if (conditioned)
    {
        for (int t = 0; t < 2 * layers; ++t)
        {
            auto* s = ggml_new_tensor_1d (ctx, GGML_TYPE_F32, dimension);
            auto* h = ggml_new_tensor_1d (ctx, GGML_TYPE_F32, dimension);
            ggml_format_name (s, "scale%d", t);
            ggml_format_name (h, "shift%d", t);
            ggml_set_input (s);
            ggml_set_input (h);
            impl->scale.push_back (s);
            impl->shift.push_back (h);
        }
    }

    guarded ([&]
             { impl->inputsBuffer = ggml_backend_alloc_ctx_tensors (ctx, backend); });
    if (impl->inputsBuffer == nullptr)
        fail ("input buffer allocation failed");
    // New device memory holds arbitrary values, so everything starts from zero.
    guarded ([&]
             { ggml_backend_buffer_clear (impl->inputsBuffer, 0); });

    std::vector<int32_t> positions (static_cast<size_t> (tokens));
    // Tokens entering a time transformer run over frames fastest, so the position restarts with
    // each band: with 691 frames, token 691 has position 0 again.
    for (int64_t i = 0; i < tokens; ++i)
        positions[static_cast<size_t> (i)] = static_cast<int32_t> (i % frameCount);
    guarded ([&]
             { ggml_backend_tensor_set (impl->timePositions, positions.data(), 0, positions.size() * sizeof (int32_t)); });
    for (int64_t i = 0; i < tokens; ++i)
        positions[static_cast<size_t> (i)] = static_cast<int32_t> (i % bandCount());
    // Tokens entering a frequency transformer run over bands fastest, so here the position is the
    // band number. The host vector is reused, which works because the first upload has finished
    // with it.
    guarded ([&]
             { ggml_backend_tensor_set (impl->frequencyPositions, positions.data(), 0, positions.size() * sizeof (int32_t)); });

    impl->features.assign (groupTable.size(), {});
    impl->halfFeatures.assign (groupTable.size(), {});
    for (size_t g = 0; g < groupTable.size(); ++g)
    {
        const auto count = static_cast<size_t> (ggml_nelements (impl->bandInputs[g]));
        // The padding places get their zeros here and keep them, since setFeatures writes only the
        // first width values of a row.
        impl->features[g].assign (count, 0.0f);
        if (half)
            impl->halfFeatures[g].assign (count, ggml_fp32_to_fp16 (0.0f));
    }
}

// Turns one strength number into a scale and a shift for every transformer: four features, a
// hidden layer of 64, then one linear layer per transformer. It does nothing for an unconditioned
// model or before the inputs exist. The values hold for later runs until the next call, which
// belongs between runs and not between launch and synchronize.
void NetRunner::setPosition (float x)
{
    if (!conditioned || impl == nullptr || impl->scale.empty())
        return;
    const float pi = 3.1415927f;
    // At x = 1 the features are 1, 1, about 0 and -1.
    const float features[4] = { x, x * x, std::sin (pi * x), std::cos (pi * x) };
    std::vector<float> hidden (strengthWidth);
    for (int j = 0; j < strengthWidth; ++j)
    {
        float v = impl->strengthBias[static_cast<size_t> (j)];
        for (int i = 0; i < 4; ++i)
            v += impl->strengthWeight[static_cast<size_t> (j * 4 + i)] * features[i];
        // The exact form of GELU, by the error function: v = 0 gives 0 and v = 1 gives about
        // 0.841.
        hidden[static_cast<size_t> (j)] = 0.5f * v * (1.0f + std::erf (v / std::sqrt (2.0f)));
    }
    std::vector<float> scale (static_cast<size_t> (dimension)), shift (scale.size());
    for (size_t t = 0; t < impl->scale.size(); ++t)
    {
        const auto& weight = impl->conditionWeight[t];
        const auto& bias = impl->conditionBias[t];
        for (int r = 0; r < 2 * dimension; ++r)
        {
            float o = bias[static_cast<size_t> (r)];
            for (int j = 0; j < strengthWidth; ++j)
                o += weight[static_cast<size_t> (r * strengthWidth + j)] * hidden[static_cast<size_t> (j)];
            // With 1 added, an output of zero leaves the transformer's input unscaled.
            if (r < dimension)
                scale[static_cast<size_t> (r)] = 1.0f + o;
            else
                shift[static_cast<size_t> (r - dimension)] = o;
        }
        guarded ([&]
                 {
                     ggml_backend_tensor_set (impl->scale[t], scale.data(), 0, scale.size() * sizeof (float));
                     ggml_backend_tensor_set (impl->shift[t], shift.data(), 0, shift.size() * sizeof (float)); });
    }
}

// Adds one transformer to the graph without computing anything: attention, then feed-forward, each
// normalised at its input and added back to it. x holds one token per row, with the tokens of a
// sequence next to each other, so sequenceLength * sequenceCount must equal the number of tokens.
ggml_tensor* NetRunner::transformerBlock (ggml_context* ctx, int index, ggml_tensor* x, int sequenceLength, int sequenceCount, ggml_tensor* positions)
{
    const auto& w = impl->transformers[static_cast<size_t> (index)];
    const char* word = index % 2 == 0 ? "time" : "freq";
    // Puts the axis in front of node names, so that nodeNames shows which nodes belong to time and
    // which to frequency.
    auto named = [word] (ggml_tensor* t)
    {
        ggml_format_name (t, "%s:", word);
        return t;
    };
    // Gives the next product a 16-bit operand when half is set, and otherwise returns the tensor
    // without adding a node.
    auto toHalf = [&] (ggml_tensor* t)
    { return half && t->type != GGML_TYPE_F16 ? named (ggml_cast (ctx, t, GGML_TYPE_F16)) : t; };
    // Asks for sums in 32 bits, as long sums of 16-bit products can overflow or lose precision.
    auto product = [&] (ggml_tensor* a, ggml_tensor* b)
    {
        auto* p = ggml_mul_mat (ctx, a, b);
        ggml_prec_set_acc (p, GGML_PREC_F32);
        return named (p);
    };

    const int64_t H = headCount, E = headSize, tokens = x->ne[1];
    // Bytes of one token's row in the combined product, whose result is 32-bit even for 16-bit
    // operands: with 8 heads, 1544 * 4 = 6176.
    const int64_t rowBytes = (3 * attentionWidth + H) * static_cast<int64_t> (sizeof (float));

    auto* h = toHalf (named (ggml_mul (ctx, named (ggml_rms_norm (ctx, x, normEpsilon)), w.attentionNorm)));
    auto* p = product (w.qkvg, h);

    // Queries and keys lie side by side, so they are viewed as 2 * H heads and rotated in one
    // operation. The third dimension has to be the token, because the rotation takes one position
    // for each.
    auto* qk = named (ggml_view_3d (ctx, p, E, 2 * H, tokens, static_cast<size_t> (E * 4), static_cast<size_t> (rowBytes), 0));
    auto* rotated = named (ggml_rope_ext (ctx, qk, positions, nullptr, static_cast<int> (E), 0, 0, 10000.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f));
    // The rotated result is a tensor of its own with 1024 values per token, 4096 bytes. The values
    // below are still read from the product, with its longer rows.
    const size_t tokenBytes = static_cast<size_t> (2 * attentionWidth * 4);
    // The strides alone bring the tokens of a sequence together under each head, so no copy is
    // made. Keys start 512 values after the queries in the same row.
    auto* q = named (ggml_view_4d (ctx, rotated, E, sequenceLength, H, sequenceCount, tokenBytes, static_cast<size_t> (E * 4),
                                   static_cast<size_t> (sequenceLength) * tokenBytes, 0));
    auto* k = named (ggml_view_4d (ctx, rotated, E, sequenceLength, H, sequenceCount, tokenBytes, static_cast<size_t> (E * 4),
                                   static_cast<size_t> (sequenceLength) * tokenBytes, static_cast<size_t> (attentionWidth * 4)));
    // Values take no rotation, so they come straight from the product, 1024 values into each row.
    auto* v = named (ggml_view_4d (ctx, p, E, sequenceLength, H, sequenceCount, static_cast<size_t> (rowBytes), static_cast<size_t> (E * 4),
                                   static_cast<size_t> (sequenceLength * rowBytes), static_cast<size_t> (2 * attentionWidth * 4)));
    // Queries stay as they are here; the plain path makes its own casts below.
    if (!plainAttention && ((metal && half) || halfKeysValues))
    {
        k = named (ggml_cast (ctx, k, GGML_TYPE_F16));
        v = named (ggml_cast (ctx, v, GGML_TYPE_F16));
    }

    // The usual division by the root of the head width: 64 gives 1/8.
    const float scale = 1.0f / std::sqrt (static_cast<float> (E));
    ggml_tensor* out = nullptr;
    if (plainAttention)
    {
        // ggml_mul_mat sums over the first dimension of both operands, giving one score per key
        // and query, and the softmax then runs over the keys.
        auto* scores = product (named (ggml_cast (ctx, k, GGML_TYPE_F16)), named (ggml_cast (ctx, q, GGML_TYPE_F16)));
        auto* weights = named (ggml_soft_max_ext (ctx, scores, nullptr, scale, 0.0f));
        // Values are turned so that their tokens come first and can be summed against the weights.
        // The last permutation brings the result to head width, heads, tokens, sequences, the
        // shape that flash attention returns.
        auto* vt = named (ggml_cast (ctx, named (ggml_permute (ctx, v, 1, 0, 2, 3)), GGML_TYPE_F16));
        out = named (ggml_cont (ctx, named (ggml_permute (ctx, product (vt, weights), 0, 2, 1, 3))));
    }
    else
    {
        out = named (ggml_flash_attn_ext (ctx, q, k, v, nullptr, scale, 0.0f, 0.0f));
        ggml_prec_set_acc (out, GGML_PREC_F32);
    }

    // The last H values of each row, one gate per head and token.
    auto* gateValues = named (ggml_view_2d (ctx, p, H, tokens, static_cast<size_t> (rowBytes), static_cast<size_t> (3 * attentionWidth * 4)));
    auto* gates = named (ggml_sigmoid (ctx, named (ggml_add (ctx, gateValues, w.gateBias))));
    // The leading 1 spreads each gate over the full width of its head.
    gates = named (ggml_reshape_4d (ctx, gates, 1, H, sequenceLength, sequenceCount));

    auto* a = toHalf (named (ggml_mul (ctx, out, gates)));
    // Head width and heads are the two fastest dimensions, so the reshape joins the heads of a
    // token without a copy.
    a = named (ggml_reshape_2d (ctx, a, attentionWidth, tokens));
    auto* x1 = named (ggml_add (ctx, x, product (w.output, a)));
    auto* h2 = toHalf (named (ggml_mul (ctx, named (ggml_rms_norm (ctx, x1, normEpsilon)), w.feedForwardNorm)));
    auto* u = toHalf (named (ggml_gelu_erf (ctx, named (ggml_add (ctx, product (w.up, h2), w.upBias)))));
    // The second sum adds to x1, which already contains the attention's result, and not to x.
    return named (ggml_add (ctx, x1, named (ggml_add (ctx, product (w.down, u), w.downBias))));
}

void NetRunner::buildGraph()
{
    // Nodes per transformer stay below 64 and per estimator below 8 + 8 per group; room to spare.
    const int64_t nodes = 64 + 64 * 2 * static_cast<int64_t> (layers) + 16 * static_cast<int64_t> (groupTable.size())
                          + static_cast<int64_t> (estimatorCount) * (16 + 16 * static_cast<int64_t> (groupTable.size()));
    // With 12 layers, 5 groups and 1 estimator the estimate is 64 + 1536 + 80 + 96 = 1776 nodes;
    // doubled it is still below the floor of 16384, so the floor applies.
    impl->graphSize = static_cast<int> (std::max<int64_t> (16384, nodes * 2));
    const size_t graphSize = static_cast<size_t> (impl->graphSize);
    ggml_init_params params{ ggml_tensor_overhead() * graphSize + ggml_graph_overhead_custom (graphSize, false), nullptr, true };
    impl->graphContext = ggml_init (params);
    if (impl->graphContext == nullptr)
        fail ("not enough memory for the model");
    auto* ctx = impl->graphContext;
    impl->graph = ggml_new_graph_custom (ctx, graphSize, false);

    const int64_t D = dimension, F = frameCount, B = bandCount(), N = batchSize, tokens = F * B * N;
    ggml_tensor* xBands = nullptr;
    for (size_t g = 0; g < groupTable.size(); ++g)
    {
        auto* projected = ggml_mul_mat (ctx, impl->projection[g], impl->bandInputs[g]);
        ggml_prec_set_acc (projected, GGML_PREC_F32);
        projected = ggml_add (ctx, projected, impl->projectionBias[g]);
        // Stacks the groups along the band dimension in table order, which gives D, frames, bands,
        // slots.
        xBands = xBands == nullptr ? projected : ggml_concat (ctx, xBands, projected, 2);
    }

    // Returns the tensor itself for an unconditioned model, so no nodes are added.
    auto condition = [&] (ggml_tensor* t, int index)
    {
        if (!conditioned)
            return t;
        return ggml_add (ctx, ggml_mul (ctx, t, impl->scale[static_cast<size_t> (index)]), impl->shift[static_cast<size_t> (index)]);
    };
    // Takes tokens in which `first` runs fastest and returns them with `second` fastest. The
    // permutation changes only strides, so ggml_cont has to lay the data out anew before it can be
    // reshaped.
    auto swapBandsAndFrames = [&] (ggml_tensor* t, int64_t first, int64_t second)
    {
        auto* shaped = ggml_reshape_4d (ctx, t, D, first, second, N);
        return ggml_reshape_2d (ctx, ggml_cont (ctx, ggml_permute (ctx, shaped, 0, 2, 1, 3)), D, tokens);
    };

    ggml_tensor* y = nullptr;
    for (int l = 0; l < layers; ++l)
    {
        ggml_tensor* timeInput = nullptr;
        // The projected bands already have frames running fastest, as the time transformer needs.
        // Later layers get the output of a frequency transformer, with bands fastest, and have to
        // swap.
        if (l == 0)
            timeInput = condition (ggml_reshape_2d (ctx, xBands, D, tokens), 0);
        else
            timeInput = swapBandsAndFrames (condition (y, 2 * l), B, F);
        // Each band of each slot is a sequence of F frames here; in the frequency step each frame
        // of each slot is a sequence of B bands.
        auto* timeOut = transformerBlock (ctx, 2 * l, timeInput, static_cast<int> (F), static_cast<int> (B * N), impl->timePositions);
        auto* freqInput = swapBandsAndFrames (condition (timeOut, 2 * l + 1), F, B);
        y = transformerBlock (ctx, 2 * l + 1, freqInput, static_cast<int> (B), static_cast<int> (F * N), impl->frequencyPositions);
    }

    auto* normed = ggml_mul (ctx, ggml_rms_norm (ctx, y, normEpsilon), impl->finalNorm);
    // Moves the bands to the third dimension, where they line up with the per-band matrices of the
    // estimators.
    auto* s = ggml_cont (ctx, ggml_permute (ctx, ggml_reshape_4d (ctx, normed, D, B, F, N), 0, 2, 1, 3));
    if (half)
        s = ggml_cast (ctx, s, GGML_TYPE_F16);

    impl->masks.assign (static_cast<size_t> (estimatorCount), {});
    for (size_t k = 0; k < impl->estimatorWeights.size(); ++k)
    {
        const auto& e = impl->estimatorWeights[k];
        auto* hidden = ggml_mul_mat (ctx, e.first, s);
        ggml_prec_set_acc (hidden, GGML_PREC_F32);
        hidden = ggml_tanh (ctx, ggml_add (ctx, hidden, e.firstBias));
        if (half)
            hidden = ggml_cast (ctx, hidden, GGML_TYPE_F16);
        for (size_t g = 0; g < groupTable.size(); ++g)
        {
            const auto& group = groupTable[g];
            // Picks the group's bands out of the stacked result by offset and strides, without
            // copying.
            auto* view = ggml_view_4d (ctx, hidden, feedForwardWidth, F, group.count, N, hidden->nb[1], hidden->nb[2], hidden->nb[3],
                                       static_cast<size_t> (group.first) * hidden->nb[2]);
            auto* value = ggml_mul_mat (ctx, e.value[g], view);
            ggml_prec_set_acc (value, GGML_PREC_F32);
            value = ggml_add (ctx, value, e.valueBias[g]);
            auto* gate = ggml_mul_mat (ctx, e.gate[g], view);
            ggml_prec_set_acc (gate, GGML_PREC_F32);
            gate = ggml_sigmoid (ctx, ggml_add (ctx, gate, e.gateBias[g]));
            // The sigmoid lies between 0 and 1, so the gate can only shrink a value; the value
            // itself is unbounded, and so is the mask.
            auto* mask = ggml_mul (ctx, value, gate);
            ggml_format_name (mask, "mask%d.%d", static_cast<int> (k), static_cast<int> (g));
            // Marks the mask as a result, which keeps ggml from reusing its memory for later nodes
            // before readOutputs has copied it.
            ggml_set_output (mask);
            // Adds only nodes that aren't in the graph yet, so the transformers shared by all
            // masks are run once.
            ggml_build_forward_expand (impl->graph, mask);
            impl->masks[k].push_back (mask);
        }
    }
}

// Empties every slot on the host, so that a batch that isn't full runs with zeros and not with
// earlier windows. The device sees the change at the next launch.
void NetRunner::clearFeatures()
{
    for (auto& f : impl->features)
        std::fill (f.begin(), f.end(), 0.0f);
}

// Fills one batch slot from two spectra stored bin by bin, each bin with frameCount values. Every
// band is scaled, frame by frame, to a root mean square of 1; the learned part of that norm is
// already folded into the projection. The slot must be below the batch size.
void NetRunner::setFeatures (int slot, const std::complex<float>* left, const std::complex<float>* right)
{
    const std::complex<float>* channels[2] = { left, right };
    const int F = frameCount;
    std::vector<float> values;
    for (const auto& band : bandTable)
    {
        const auto& group = groupTable[static_cast<size_t> (band.group)];
        auto& buffer = impl->features[static_cast<size_t> (band.group)];
        values.resize (static_cast<size_t> (band.width));
        // Dividing by the root mean square equals multiplying by sqrt (width) / sqrt (energy).
        // Eight values of 0.5 have an energy of 2, so the factor is 2.828 / 1.414 = 2 and each
        // becomes 1.
        const double gain = std::sqrt (static_cast<double> (band.width));
        for (int f = 0; f < F; ++f)
        {
            double energy = 0.0;
            for (int i = 0; i < band.bins; ++i)
            {
                for (int c = 0; c < 2; ++c)
                {
                    const auto z = channels[c][static_cast<size_t> (band.firstBin + i) * static_cast<size_t> (F) + static_cast<size_t> (f)];
                    // Four values per bin: left real, left imaginary, right real, right imaginary.
                    // applyMasks reads the masks in the same order.
                    values[static_cast<size_t> (4 * i + 2 * c)] = z.real();
                    values[static_cast<size_t> (4 * i + 2 * c + 1)] = z.imag();
                    energy += static_cast<double> (z.real()) * z.real() + static_cast<double> (z.imag()) * z.imag();
                }
            }
            // In a silent band the floor keeps the factor finite, and the zeros stay zeros.
            const auto factor = static_cast<float> (gain / std::max (std::sqrt (energy), 1e-12));
            // With a padded width of 32 and 691 frames, frame 2 of band 1 in slot 0 starts at 32 *
            // (2 + 691) = 22176.
            const size_t at = static_cast<size_t> (group.paddedWidth)
                              * (static_cast<size_t> (f) + static_cast<size_t> (F) * (static_cast<size_t> (band.index) + static_cast<size_t> (group.count) * static_cast<size_t> (slot)));
            for (int i = 0; i < band.width; ++i)
                buffer[at + static_cast<size_t> (i)] = values[static_cast<size_t> (i)] * factor;
        }
    }
}

// Sends the features and starts the graph without waiting for it. The masks can be read once
// synchronize has returned.
void NetRunner::launch()
{
    for (size_t g = 0; g < groupTable.size(); ++g)
    {
        auto* input = impl->bandInputs[g];
        if (half)
        {
            auto& converted = impl->halfFeatures[g];
            ggml_fp32_to_fp16_row (impl->features[g].data(), converted.data(), static_cast<int64_t> (converted.size()));
            guarded ([&]
                     { ggml_backend_tensor_set (input, converted.data(), 0, converted.size() * sizeof (ggml_fp16_t)); });
        }
        else
        {
            const auto& values = impl->features[g];
            guarded ([&]
                     { ggml_backend_tensor_set (input, values.data(), 0, values.size() * sizeof (float)); });
        }
    }
    ggml_status status = GGML_STATUS_FAILED;
    guarded ([&]
             { status = ggml_backend_sched_graph_compute_async (impl->scheduler, impl->graph); });
    if (status != GGML_STATUS_SUCCESS)
    {
        // Waits for whatever was already queued, so that the exception doesn't leave work running
        // on the buffers.
        synchronize();
        fail ("the GPU stopped");
    }
}

void NetRunner::synchronize()
{
    guarded ([&]
             { ggml_backend_sched_synchronize (impl->scheduler); });
}

// Copies each mask to the host. Masks are 32-bit whatever the precision of the weights, so they
// need no conversion, and after the first call the vectors keep their size.
void NetRunner::readOutputs()
{
    for (size_t k = 0; k < impl->masks.size(); ++k)
    {
        for (size_t g = 0; g < impl->masks[k].size(); ++g)
        {
            auto* mask = impl->masks[k][g];
            auto& host = impl->maskHost[k][g];
            host.resize (static_cast<size_t> (ggml_nelements (mask)));
            guarded ([&]
                     { ggml_backend_tensor_get (mask, host.data(), 0, host.size() * sizeof (float)); });
        }
    }
}

void NetRunner::compute()
{
    launch();
    synchronize();
    readOutputs();
}

// Out-of-range indices throw, by way of at. The vector is empty before the first readOutputs, and
// the reference shows new values after each later one.
const std::vector<float>& NetRunner::maskValues (int estimator, int group) const
{
    return impl->maskHost.at (static_cast<size_t> (estimator)).at (static_cast<size_t> (group));
}

// Multiplies each bin of both channels by its complex mask value, using the masks of the last
// readOutputs. Every element is read before it is written at the same place, so an output may be
// the same array as its own channel's input.
void NetRunner::applyMasks (int estimator, int slot, const std::complex<float>* left, const std::complex<float>* right,
                            std::complex<float>* outLeft, std::complex<float>* outRight) const
{
    const std::complex<float>* in[2] = { left, right };
    std::complex<float>* out[2] = { outLeft, outRight };
    const auto F = static_cast<size_t> (frameCount);
    for (const auto& band : bandTable)
    {
        const auto& group = groupTable[static_cast<size_t> (band.group)];
        const auto& mask = impl->maskHost[static_cast<size_t> (estimator)][static_cast<size_t> (band.group)];
        const auto W = static_cast<size_t> (group.width);
        for (size_t f = 0; f < F; ++f)
        {
            // Steps by the plain width and not the padded one, because the masks carry no padding.
            const float* m = mask.data() + W * (f + F * (static_cast<size_t> (band.index) + static_cast<size_t> (group.count) * static_cast<size_t> (slot)));
            for (int i = 0; i < band.bins; ++i)
            {
                const auto bin = static_cast<size_t> (band.firstBin + i);
                for (size_t c = 0; c < 2; ++c)
                {
                    const std::complex<float> factor (m[4 * static_cast<size_t> (i) + 2 * c], m[4 * static_cast<size_t> (i) + 2 * c + 1]);
                    // Bin 0, the constant part of the signal, is set to zero whatever the mask
                    // holds.
                    out[c][bin * F + f] = bin == 0 ? std::complex<float> (0.0f, 0.0f) : in[c][bin * F + f] * factor;
                }
            }
        }
    }
}

// Lists the nodes in the order the graph holds them; the list is empty before init and after a
// failed one.
std::vector<std::string> NetRunner::nodeNames() const
{
    std::vector<std::string> names;
    if (impl == nullptr || impl->graph == nullptr)
        return names;
    for (int i = 0; i < ggml_graph_n_nodes (impl->graph); ++i)
        names.emplace_back (ggml_get_name (ggml_graph_node (impl->graph, i)));
    return names;
}
} // namespace rvb
