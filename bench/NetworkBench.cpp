// Seconds per network window on the CPU with every core, for separation and de-reverb models of
// the real size (depth 12, the engine's band layout), and the FLOP rate they reach beside
// ggml's own matrix-product peak measured in the same run.
#include "native/src/device/ComputeDevices.h"
#include "native/src/net/Demixer.h"
#include "native/src/tools/ModelMaker.h"

#include <benchmark/benchmark.h>
#include <ggml-alloc.h>

#include <chrono>
#include <complex>
#include <random>

namespace
{
using namespace rvb;

// Given to both selectDevice and Demixer, so the ggml probes and the networks run on the same
// device.
constexpr int cpuDevice = 5;
constexpr int depth = kRealModelDepth;

/** Multiply-adds count two. Matrix products, band projections and attention; the element-wise
    operations are left out. */
double flopsPerWindow (const NetRunner& r)
{
    // T is the number of tokens, one for each frame and band: 1151 frames of 63 bands make 72513.
    // The values are doubles because the products below soon exceed 32 bits.
    const double D = r.dim(), H = r.heads(), E = r.headWidth(), F = r.frames(), B = r.bandCount(), T = F * B;
    double flops = 0.0;
    double maskWidth = 0.0;
    for (const auto& g : r.groups())
    {
        flops += 2.0 * g.count * F * g.paddedWidth * D;
        maskWidth += static_cast<double> (g.count) * g.width;
    }
    // The layer widths are written out here, not read from the runner, so a network with other
    // widths needs this line changed as well.
    const double linear = 2.0 * T * D * (1536.0 + H + 512.0 + 2.0 * 1024.0);
    // Attention takes two products, scores and weighted values, at two operations per
    // multiply-add, hence the 4. Along time each band compares F frames with F, along frequency
    // each frame compares B bands with B, so the first costs F / B times the second: about 18
    // times for 1151 and 63. A layer holds one of each, which is why linear is doubled below.
    const double timeAttention = 4.0 * F * F * E * H * B;
    const double freqAttention = 4.0 * B * B * E * H * F;
    flops += r.depth() * (2.0 * linear + timeAttention + freqAttention);
    flops += r.estimators() * (2.0 * T * D * 1024.0 + 4.0 * F * 1024.0 * maskWidth);
    return flops;
}

// Returns 1025 complex values per frame. The braces fix the order of the two draws, real part
// first, so a seed gives the same sequence whichever compiler builds this.
std::vector<std::complex<float>> noiseSpectrum (int frames, uint64_t seed)
{
    std::mt19937 engine (static_cast<uint32_t> (seed));
    std::normal_distribution<float> normal;
    std::vector<std::complex<float>> spectrum (static_cast<size_t> (1025 * frames));
    for (auto& z : spectrum)
        z = { normal (engine), normal (engine) };
    return spectrum;
}

/** ggml's own 32-bit matrix product on the CPU back end with every core, made once and run on
    demand: the peak to compare with. */
class MatMulProbe
{
public:
    MatMulProbe (int64_t inputs, int64_t outputs, int64_t tokens)
        : flops (2.0 * static_cast<double> (inputs * outputs * tokens))
    {
        // The back end must exist before tensors can be placed on it, and this constructor leaves
        // the probe ready to time.
        loadBackendsOnce();
        const auto cpu = selectDevice (cpuDevice, {});
        backend = ggml_backend_dev_init (cpu.handle, nullptr);
        setBackendThreads (backend);
        // The final true is no_alloc: the context holds only tensor and graph descriptions, and
        // the data gets its memory from the back end's buffer.
        ggml_init_params params{ ggml_tensor_overhead() * 8 + ggml_graph_overhead(), nullptr, true };
        ctx = ggml_init (params);
        auto* a = ggml_new_tensor_2d (ctx, GGML_TYPE_F32, inputs, outputs);
        auto* b = ggml_new_tensor_2d (ctx, GGML_TYPE_F32, inputs, tokens);
        graph = ggml_new_graph (ctx);
        ggml_build_forward_expand (graph, ggml_mul_mat (ctx, a, b));
        // Comes after the graph is built, so that the product's result, which also belongs to the
        // context, gets memory along with the two inputs.
        buffer = ggml_backend_alloc_ctx_tensors (ctx, backend);
        // Both inputs are filled from the start of this one array, so it must be as long as the
        // larger: for 1024 inputs, 256 outputs and 72513 tokens, 1024 * 72513 floats, about 297
        // MB.
        std::vector<float> values (static_cast<size_t> (inputs * std::max (outputs, tokens)));
        std::mt19937 engine (7);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        for (auto& v : values)
            v = uniform (engine);
        ggml_backend_tensor_set (a, values.data(), 0, ggml_nbytes (a));
        ggml_backend_tensor_set (b, values.data(), 0, ggml_nbytes (b));
        // An untimed first run, so that first-use costs don't fall into a measurement.
        run();
    }

    ~MatMulProbe()
    {
        // Freed in reverse order of creation, the back end last because the buffer was allocated
        // from it.
        ggml_backend_buffer_free (buffer);
        ggml_free (ctx);
        ggml_backend_free (backend);
    }

    void run() { ggml_backend_graph_compute (backend, graph); }

    /** The best FLOP rate of a few runs. */
    double bestRate (int runs)
    {
        double best = 0.0;
        for (int i = 0; i < runs; ++i)
        {
            const auto start = std::chrono::steady_clock::now();
            run();
            const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            // Other work on the machine can only slow a run down, so the fastest one is nearest to
            // the peak. With no runs the result is 0.
            best = std::max (best, flops / seconds);
        }
        return best;
    }

    const double flops;

private:
    ggml_backend_t backend = nullptr;
    ggml_context* ctx = nullptr;
    ggml_cgraph* graph = nullptr;
    ggml_backend_buffer_t buffer = nullptr;
};

// Measures one model shape: builds it with random weights, warms it up, then times whole windows
// between two readings of the matrix-product peak. The fixed seeds give each run the same weights
// and input.
void runWindows (benchmark::State& state, const ModelShape& shape)
{
    auto parts = makeRandomModel (shape, 1234);
    ModelFile model (std::move (parts.weights), parts.manifest, parts.metadata);
    model.name = "benchmark model";
    Demixer demixer (model, cpuDevice, 1);
    // The demixer is built from the model, so the weights can be released only after that.
    model.releaseWeights();
    auto& runner = demixer.runner();

    const auto left = noiseSpectrum (runner.frames(), 1), right = noiseSpectrum (runner.frames(), 2);
    std::vector<std::complex<float>> outLeft (left.size()), outRight (right.size());
    // One window's full work: features in, the network, then the masks of each estimator. The
    // estimators share one pair of output buffers because nothing reads the results.
    auto window = [&]
    {
        runner.setFeatures (0, left.data(), right.data());
        runner.compute();
        for (int k = 0; k < runner.estimators(); ++k)
            runner.applyMasks (k, 0, left.data(), right.data(), outLeft.data(), outRight.data());
    };
    window(); // the first computation settles the device's memory and caches

    // The machine may be shared: the peak is measured right before and after the windows.
    MatMulProbe probe (1024, 256, 72513);
    double peak = probe.bestRate (3);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        window();
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    // Keeps the higher reading, so a disturbance during just one of them doesn't lower the peak
    // and flatter the share.
    peak = std::max (peak, probe.bestRate (3));

    const double flops = flopsPerWindow (runner);
    // Two windows of 500 GFLOP in 10 s are 100 GFLOP/s; against a peak of 400 GFLOP/s the share is
    // 0.25.
    state.counters["share_of_peak"] = flops * static_cast<double> (state.iterations()) / seconds / peak;
    // kIsRate divides the count by the elapsed time and kInvert turns that over: 2 windows in 10 s
    // give 0.2 per second, shown as 5 s per window.
    state.counters["s_per_window"] = benchmark::Counter (static_cast<double> (state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["FLOP/s"] = benchmark::Counter (flops * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
    state.counters["GFLOP_per_window"] = flops / 1e9;
    // Already a rate, so it must not be divided by the elapsed time again.
    state.counters["peak_FLOP/s"] = benchmark::Counter (peak, benchmark::Counter::kDefaults, benchmark::Counter::kIs1000);
    state.SetLabel (demixer.deviceName() + ", " + std::to_string (runner.frames()) + " frames x " + std::to_string (runner.bandCount()) + " bands");
}

void BM_SeparationWindow (benchmark::State& state)
{
    runWindows (state, separationShape (depth));
}

void BM_DereverbWindow (benchmark::State& state)
{
    runWindows (state, dereverbShape (depth));
}

/** Sizes of the network's largest products: 256 inputs to 1024 or 1544 outputs and 1024 to 256,
    over the separation window's 72513 tokens, and a square one. */
void BM_GgmlMatMulPeak (benchmark::State& state)
{
    MatMulProbe probe (state.range (0), state.range (1), state.range (2));
    for (auto _ : state)
        probe.run();
    // An average over the iterations, unlike bestRate(), so it can come out lower than the peak
    // reported beside the windows.
    state.counters["FLOP/s"] = benchmark::Counter (probe.flops * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}
/** ggml's flash attention on the CPU at the sizes of the separation network's time and frequency
    transformers (and, with 16-bit keys and values, the form GPUs use). */
void BM_GgmlFlashAttention (benchmark::State& state)
{
    const int64_t length = state.range (0), sequences = state.range (1);
    const auto type = state.range (2) == 16 ? GGML_TYPE_F16 : GGML_TYPE_F32;
    loadBackendsOnce();
    const auto cpu = selectDevice (cpuDevice, {});
    ggml_backend_t backend = ggml_backend_dev_init (cpu.handle, nullptr);
    setBackendThreads (backend);
    ggml_init_params params{ ggml_tensor_overhead() * 8 + ggml_graph_overhead(), nullptr, true };
    ggml_context* ctx = ggml_init (params);
    auto* q = ggml_new_tensor_4d (ctx, GGML_TYPE_F32, 64, length, 8, sequences);
    auto* k = ggml_new_tensor_4d (ctx, type, 64, length, 8, sequences);
    auto* v = ggml_new_tensor_4d (ctx, type, 64, length, 8, sequences);
    // The scale 0.125 is 1 / sqrt (64), for the 64 values of each head; the null pointer means no
    // mask.
    auto* attention = ggml_flash_attn_ext (ctx, q, k, v, nullptr, 0.125f, 0.0f, 0.0f);
    ggml_prec_set_acc (attention, GGML_PREC_F32);
    auto* graph = ggml_new_graph (ctx);
    ggml_build_forward_expand (graph, attention);
    auto* buffer = ggml_backend_alloc_ctx_tensors (ctx, backend);
    // Fresh buffer memory has no defined contents, so the inputs are set to zero. The run after it
    // is an untimed warm-up.
    ggml_backend_buffer_clear (buffer, 0);
    ggml_backend_graph_compute (backend, graph);

    for (auto _ : state)
        ggml_backend_graph_compute (backend, graph);

    // The product inside the cast is 64-bit, as it must be: 1151 * 1151 * 64 * 8 * 63 is about
    // 42.7 billion, or 171 GFLOP after the factor 4. The swapped sizes, 63 and 1151, come to about
    // 9.4.
    const double flops = 4.0 * static_cast<double> (length * length * 64 * 8 * sequences);
    state.counters["FLOP/s"] = benchmark::Counter (flops * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
    ggml_backend_buffer_free (buffer);
    ggml_free (ctx);
    ggml_backend_free (backend);
}
} // namespace

// The arguments are sequence length, number of sequences and bits of the keys and values; a third
// argument other than 16 selects 32-bit floats.
BENCHMARK (BM_GgmlFlashAttention)->Args ({ 1151, 63, 32 })->Args ({ 1151, 63, 16 })->Args ({ 63, 1151, 32 })->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_GgmlMatMulPeak)->Args ({ 256, 1024, 72513 })->Args ({ 256, 1544, 72513 })->Args ({ 1024, 256, 72513 })->Args ({ 1024, 1024, 8192 })->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_SeparationWindow)->Unit (benchmark::kSecond)->Iterations (2)->UseRealTime();
BENCHMARK (BM_DereverbWindow)->Unit (benchmark::kSecond)->Iterations (3)->UseRealTime();
