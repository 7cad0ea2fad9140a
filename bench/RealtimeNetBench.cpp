// The live network's hop (1024 samples at 44.1 kHz, 23.22 ms of audio) with seeded random weights
// of the default shape, for the AVX2 and portable kernels at 1, 2, 3, 4, 6 and 8 threads:
// median, p95, p99 and the slowest hop, and the real-time factor (23.22 ms / median); the same hops
// played at the audio's pace (pacedHop: one hop period apart, so the workers fall idle between
// hops as in play) with the hops that missed their deadline. Beside it
// the same layer products of one hop (ten layers, two sub-blocks of four dense layers over the
// 32 band rows) through our kernels, OpenBLAS sgemm and ggml's CPU matrix product at the same
// thread counts, and kernelsBesideSgemm: our AVX2 kernels at one thread against single-thread
// cblas_sgemm over the same products in one run (GFLOP/s of each and their ratio). Every figure
// carries the machine's load. OpenBLAS runs on one thread except in its own products.
#include "bench/MachineLoad.h"
#include "live/RealtimeKernels.h"
#include "live/RealtimeNet.h"
#include "live/RealtimeRuntime.h"
#include "live/WorkerPool.h"
#include "native/src/device/ComputeDevices.h"
#include "native/src/model/ModelFile.h"
#include "native/src/tools/LiveModelMaker.h"
#include "platform/cpu/CpuFeatures.h"

#include <benchmark/benchmark.h>
#include <cblas.h>
#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml-cpu.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

extern "C" void openblas_set_num_threads (int);

namespace
{
// OpenBLAS's own threads busy-wait after each call they serve; held to one thread from the start,
// they leave the cores to the hop cases. Its products set their own count and restore this one.
const bool isOpenBlasSingleThreaded = []
{
    openblas_set_num_threads (1);
    return true;
}();

constexpr double hopMs = 1024.0 / 44.1;
const rvb::LiveModelShape defaultShape;

const rvb::ModelParts& randomModel()
{
    static const auto parts = rvb::makeLiveRandomModel (defaultShape, 2026);
    return parts;
}

std::unique_ptr<rvb::ModelFile> modelObject()
{
    const auto& parts = randomModel();
    auto model = std::make_unique<rvb::ModelFile> (std::vector<float> (parts.weights), parts.manifest, parts.metadata);
    model->name = "benchmark live model";
    return model;
}

std::vector<float> noise (size_t count)
{
    std::mt19937 engine (5);
    std::uniform_real_distribution<float> uniform (-0.3f, 0.3f);
    std::vector<float> values (count);
    for (auto& v : values)
        v = uniform (engine);
    return values;
}

double percentile (std::vector<double> sorted, double fraction)
{
    std::sort (sorted.begin(), sorted.end());
    return sorted[std::min (sorted.size() - 1, static_cast<size_t> (fraction * static_cast<double> (sorted.size())))];
}

void hop (benchmark::State& state)
{
    const int isa = static_cast<int> (state.range (0)), threads = static_cast<int> (state.range (1));
    if (isa == rev::rtIsaAvx2 && !rev::platform::cpuHasAvx2AndFma())
        return state.SkipWithError ("no AVX2 on this processor");
    rvb::RealtimeNet net;
    net.load (modelObject(), isa);
    net.setThreadCount (threads);
    const auto input = noise (1024);
    std::vector<float> left (4096), right (4096);
    for (int i = 0; i < 12; ++i)
    {
        net.processHop (input.data(), input.data(), 1024);
        net.pullOutput (left.data(), right.data(), 4096);
    }
    std::vector<double> ms;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        net.processHop (input.data(), input.data(), 1024);
        ms.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
        net.pullOutput (left.data(), right.data(), 4096);
    }
    state.counters["median_ms"] = percentile (ms, 0.5);
    state.counters["p95_ms"] = percentile (ms, 0.95);
    state.counters["p99_ms"] = percentile (ms, 0.99);
    state.counters["max_ms"] = *std::max_element (ms.begin(), ms.end());
    state.counters["realtime_factor"] = hopMs / percentile (ms, 0.5);
    state.counters["load"] = rev::bench::loadAverage();
    state.SetLabel (rev::rtIsaName (net.kernelSet()) + ", " + std::to_string (threads) + " threads");
}

/** Hops played at the audio's pace: each hop starts one hop period (23.22 ms) after the one
    before, as the hop thread meets them in play, so the workers have fallen idle in between and
    must be woken. A hop that takes longer than the period misses its deadline. */
void pacedHop (benchmark::State& state)
{
    const int threads = static_cast<int> (state.range (0));
    if (!rev::platform::cpuHasAvx2AndFma())
        return state.SkipWithError ("no AVX2 on this processor");
    rvb::RealtimeNet net;
    net.load (modelObject(), rev::rtIsaAvx2);
    net.setThreadCount (threads);
    net.pinCurrentThread();
    const auto input = noise (1024);
    std::vector<float> left (4096), right (4096);
    for (int i = 0; i < 12; ++i)
    {
        net.processHop (input.data(), input.data(), 1024);
        net.pullOutput (left.data(), right.data(), 4096);
    }
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double, std::milli> (hopMs));
    auto due = std::chrono::steady_clock::now() + period;
    std::vector<double> ms;
    int missed = 0;
    for (auto _ : state)
    {
        std::this_thread::sleep_until (due);
        const auto start = std::chrono::steady_clock::now();
        net.processHop (input.data(), input.data(), 1024);
        const auto end = std::chrono::steady_clock::now();
        ms.push_back (std::chrono::duration<double, std::milli> (end - start).count());
        net.pullOutput (left.data(), right.data(), 4096);
        missed += ms.back() > hopMs ? 1 : 0;
        due = std::max (due + period, end);
    }
    state.counters["median_ms"] = percentile (ms, 0.5);
    state.counters["p99_ms"] = percentile (ms, 0.99);
    state.counters["max_ms"] = *std::max_element (ms.begin(), ms.end());
    state.counters["missed"] = missed;
    state.counters["realtime_factor"] = hopMs / percentile (ms, 0.5);
    state.counters["load"] = rev::bench::loadAverage();
    state.SetLabel ("avx2, " + std::to_string (threads) + " threads, at the audio's pace");
}

/** The four dense layers of one sub-block: outputs x inputs, over 32 band rows. Each of the 20
    sub-blocks of a hop has weights of its own (63 MB in all), as in the network, so no product
    finds its weights in the cache from the sub-block before. */
struct LayerShape
{
    int outputs, inputs;
};
const LayerShape layerShapes[] = { { 768, 256 }, { 256, 256 }, { 1024, 256 }, { 256, 1024 } };
constexpr int bandRows = 32;
constexpr int productsPerHop = 2 * 10; // sub-blocks per hop, each the four shapes once

struct LayerSet
{
    LayerSet()
    {
        std::mt19937 engine (11);
        std::uniform_real_distribution<float> uniform (-0.05f, 0.05f);
        for (int copy = 0; copy < productsPerHop; ++copy)
            for (const auto& s : layerShapes)
            {
                weights.emplace_back (static_cast<size_t> (s.outputs * s.inputs));
                for (auto& v : weights.back())
                    v = uniform (engine);
                packed.emplace_back (static_cast<size_t> (rvb::rtk::packedSize (s.outputs, s.inputs)));
                rvb::rtk::packPanels (weights.back().data(), s.outputs, s.inputs, packed.back().data());
            }
        bias.assign (1024, 0.01f);
        x.assign (bandRows * 1024, 0.5f);
        y.assign (bandRows * 1024, 0.0f);
    }
    std::vector<std::vector<float>> weights, packed;
    std::vector<float> bias, x, y;
};

void ourProducts (benchmark::State& state)
{
    const int isa = static_cast<int> (state.range (0)), threads = static_cast<int> (state.range (1));
    if (isa == rev::rtIsaAvx2 && !rev::platform::cpuHasAvx2AndFma())
        return state.SkipWithError ("no AVX2 on this processor");
    static const LayerSet set;
    auto& y = const_cast<std::vector<float>&> (set.y);
    const auto& kernels = rvb::rtk::kernelsFor (isa);
    rvb::WorkerPool pool;
    pool.resize (threads);
    for (auto _ : state)
        for (int r = 0; r < productsPerHop; ++r)
            for (size_t i = 0; i < 4; ++i)
            {
                const auto& s = layerShapes[i];
                const size_t at = static_cast<size_t> (r) * 4 + i;
                const rvb::rtk::DenseLayer layer{ set.weights[at].data(), set.bias.data(), isa == rev::rtIsaAvx2 ? set.packed[at].data() : nullptr,
                                                  s.outputs, s.inputs };
                rvb::rtk::parallelLinear (kernels, pool, layer, bandRows, set.x.data(), s.inputs, y.data(), s.outputs, false);
            }
    state.counters["load"] = rev::bench::loadAverage();
    state.SetLabel (rev::rtIsaName (isa) + ", " + std::to_string (threads) + " threads, the layer products of one hop");
}

void openBlasProducts (benchmark::State& state)
{
    const int threads = static_cast<int> (state.range (0));
    static const LayerSet set;
    auto& y = const_cast<std::vector<float>&> (set.y);
    openblas_set_num_threads (threads);
    for (auto _ : state)
        for (int r = 0; r < productsPerHop; ++r)
            for (size_t i = 0; i < 4; ++i)
            {
                const auto& s = layerShapes[i];
                cblas_sgemm (CblasRowMajor, CblasNoTrans, CblasTrans, bandRows, s.outputs, s.inputs, 1.0f, set.x.data(), s.inputs,
                             set.weights[static_cast<size_t> (r) * 4 + i].data(), s.inputs, 0.0f, y.data(), s.outputs);
            }
    openblas_set_num_threads (1);
    state.counters["load"] = rev::bench::loadAverage();
    state.SetLabel ("OpenBLAS sgemm, " + std::to_string (threads) + " threads, the layer products of one hop");
}

constexpr double flopsPerHop = 2.0 * bandRows * productsPerHop * (768.0 * 256 + 256.0 * 256 + 1024.0 * 256 + 256.0 * 1024);

/** Seconds of one pass over the products of a hop, the best of `passes`. */
template <typename Pass>
double bestPassSeconds (int passes, Pass&& pass)
{
    double best = 1.0e30;
    for (int i = 0; i < passes; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        pass();
        best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

/** Our AVX2 kernels at one thread and OpenBLAS sgemm at one thread over the same products,
    alternating in one run, so that the ratio sees the same machine load. */
void kernelsBesideSgemm (benchmark::State& state)
{
    if (!rev::platform::cpuHasAvx2AndFma())
        return state.SkipWithError ("no AVX2 on this processor");
    static const LayerSet set;
    auto& y = const_cast<std::vector<float>&> (set.y);
    const auto& kernels = rvb::rtk::kernelsFor (rev::rtIsaAvx2);
    rvb::WorkerPool pool;
    pool.resize (1);
    openblas_set_num_threads (1);
    const auto ours = [&]
    {
        for (int r = 0; r < productsPerHop; ++r)
            for (size_t i = 0; i < 4; ++i)
            {
                const auto& s = layerShapes[i];
                const size_t at = static_cast<size_t> (r) * 4 + i;
                const rvb::rtk::DenseLayer layer{ set.weights[at].data(), set.bias.data(), set.packed[at].data(), s.outputs, s.inputs };
                rvb::rtk::parallelLinear (kernels, pool, layer, bandRows, set.x.data(), s.inputs, y.data(), s.outputs, false);
            }
    };
    const auto sgemm = [&]
    {
        for (int r = 0; r < productsPerHop; ++r)
            for (size_t i = 0; i < 4; ++i)
            {
                const auto& s = layerShapes[i];
                cblas_sgemm (CblasRowMajor, CblasNoTrans, CblasTrans, bandRows, s.outputs, s.inputs, 1.0f, set.x.data(), s.inputs,
                             set.weights[static_cast<size_t> (r) * 4 + i].data(), s.inputs, 0.0f, y.data(), s.outputs);
            }
    };
    double oursSeconds = 1.0e30, sgemmSeconds = 1.0e30;
    for (auto _ : state)
    {
        oursSeconds = std::min (oursSeconds, bestPassSeconds (5, ours));
        sgemmSeconds = std::min (sgemmSeconds, bestPassSeconds (5, sgemm));
    }
    state.counters["ours_gflops"] = flopsPerHop / oursSeconds * 1.0e-9;
    state.counters["sgemm_gflops"] = flopsPerHop / sgemmSeconds * 1.0e-9;
    state.counters["ours_over_sgemm"] = sgemmSeconds / oursSeconds;
    state.counters["load"] = rev::bench::loadAverage();
    state.SetLabel ("1 thread each, the layer products of one hop");
}

/** ggml's CPU back end: one graph holding the 80 products of a hop, each with weights of its own. */
void ggmlProducts (benchmark::State& state)
{
    const int threads = static_cast<int> (state.range (0));
    rvb::loadBackendsOnce();
    const auto cpu = rvb::selectDevice (5, {});
    ggml_backend_t backend = ggml_backend_dev_init (cpu.handle, nullptr);
    auto* reg = ggml_backend_dev_backend_reg (ggml_backend_get_device (backend));
    if (auto setThreads = reinterpret_cast<ggml_backend_set_n_threads_t> (ggml_backend_reg_get_proc_address (reg, "ggml_backend_set_n_threads")))
        setThreads (backend, threads);
    ggml_init_params params{ ggml_tensor_overhead() * 4 * 3 * productsPerHop + ggml_graph_overhead(), nullptr, true };
    ggml_context* ctx = ggml_init (params);
    ggml_cgraph* graph = ggml_new_graph (ctx);
    for (int r = 0; r < productsPerHop; ++r)
        for (const auto& s : layerShapes)
        {
            auto* w = ggml_new_tensor_2d (ctx, GGML_TYPE_F32, s.inputs, s.outputs);
            auto* x = ggml_new_tensor_2d (ctx, GGML_TYPE_F32, s.inputs, bandRows);
            ggml_build_forward_expand (graph, ggml_mul_mat (ctx, w, x));
        }
    auto* buffer = ggml_backend_alloc_ctx_tensors (ctx, backend);
    ggml_backend_buffer_clear (buffer, 0);
    ggml_backend_graph_compute (backend, graph);
    for (auto _ : state)
        ggml_backend_graph_compute (backend, graph);
    ggml_backend_buffer_free (buffer);
    ggml_free (ctx);
    ggml_backend_free (backend);
    state.counters["load"] = rev::bench::loadAverage();
    state.SetLabel ("ggml CPU mul_mat, " + std::to_string (threads) + " threads, the layer products of one hop");
}

void threadCounts (benchmark::internal::Benchmark* b, bool withIsa)
{
    for (const int isa : { rev::rtIsaAvx2, rev::rtIsaPortable })
    {
        for (const int threads : { 1, 2, 3, 4, 6, 8 })
            withIsa ? b->Args ({ isa, threads }) : b->Args ({ threads });
        if (!withIsa)
            break;
    }
    b->Unit (benchmark::kMillisecond)->UseRealTime();
}
} // namespace

BENCHMARK (hop)->Apply ([] (benchmark::internal::Benchmark* b)
                        { threadCounts (b, true); })
    ->Iterations (200);
BENCHMARK (pacedHop)->Arg (1)->Arg (2)->Arg (4)->Iterations (300)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (ourProducts)->Apply ([] (benchmark::internal::Benchmark* b)
                                { threadCounts (b, true); });
BENCHMARK (openBlasProducts)->Apply ([] (benchmark::internal::Benchmark* b)
                                     { threadCounts (b, false); });
BENCHMARK (kernelsBesideSgemm)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (10);
BENCHMARK (ggmlProducts)->Apply ([] (benchmark::internal::Benchmark* b)
                                 { threadCounts (b, false); });
