/*
 * Finds the compute devices, ranks them, tests them and opens one as a ggml back end.
 * openComputeDevice drives the path: it loads the back ends, lets selectDevice propose a
 * candidate, runs the start-up test and falls back to the CPU if nothing was opened. The same
 * timed matrix product serves as the start-up test and as the race between an integrated GPU and
 * the CPU. Test passes and the race's result are remembered for the process, each under its own
 * lock, until setDeviceHooks replaces the hooks and clears them.
 */
#include "native/src/device/ComputeDevices.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sched.h>
#include <stdexcept>
#include <thread>

#ifndef CORVANE_GGML_BACKEND_DIR
#error "CORVANE_GGML_BACKEND_DIR names the installed back-end folder"
#endif

namespace rvb
{
namespace
{
// The answers of a timed test product that gave no time.
constexpr double cantRun = 1e30;
constexpr double faulted = 2e30;

// The limit lies below both failure values, which are so large that a failed device also loses a
// plain comparison with a timed one.
bool isTimed (double seconds)
{
    return seconds < 1e29;
}

bool isFault (double seconds)
{
    return seconds > 1.5e30;
}

// Guards the hooks. currentHooks hands out a copy, so a hook runs without this lock being held.
std::mutex hooksLock;
DeviceHooks hooks;

DeviceHooks currentHooks()
{
    const std::lock_guard lock (hooksLock);
    return hooks;
}

// Devices that passed the start-up test. Failures aren't recorded, so a failed device is tested
// again when it is next proposed.
std::mutex passedLock;
DeviceList passed;

// A race's two entrants and its winner; the result is reused only while both entrants are the
// same.
struct IntegratedDecision
{
    ComputeDevice integrated, cpu, chosen;
};
std::mutex integratedLock;
std::optional<IntegratedDecision> integratedDecision;

bool startsWith (const std::string& text, const char* prefix)
{
    return text.rfind (prefix, 0) == 0;
}

bool contains (const DeviceList& list, const ComputeDevice& device)
{
    return std::find (list.begin(), list.end(), device) != list.end();
}

// Counts the processors this process may run on, so a process pinned to 4 of 16 gets 4 threads.
// hardware_concurrency may return 0, hence the minimum of 1.
int usableThreads()
{
    cpu_set_t set;
    CPU_ZERO (&set);
    if (sched_getaffinity (0, sizeof (set), &set) == 0 && CPU_COUNT (&set) > 0)
        return CPU_COUNT (&set);
    return std::max (1, static_cast<int> (std::thread::hardware_concurrency()));
}

double timeGuarded (const ComputeDevice& device, ggml_type type, double budget)
{
    const auto h = currentHooks();
    return h.timeGuarded ? h.timeGuarded (device, type, budget) : timeTestProductGuarded (device, type, budget);
}
} // namespace

// Words are matched exactly, except that anything starting with "cuda" counts, so "cuda:1" gives
// the same code as "cuda". Unknown words mean automatic.
int deviceCode (const std::string& word)
{
    if (word == "gpu" || word == "mps" || word == "metal")
        return DeviceCode::gpu;
    if (word == "igpu")
        return DeviceCode::integratedGpu;
    if (startsWith (word, "cuda"))
        return DeviceCode::cuda;
    if (word == "vulkan")
        return DeviceCode::vulkan;
    if (word == "cpu")
        return DeviceCode::cpu;
    return DeviceCode::automatic;
}

void ggmlLogToStderr (ggml_log_level level, const char* text, void*)
{
    if ((level == GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_ERROR) && text != nullptr)
        std::fputs (text, stderr);
}

void loadBackendsOnce()
{
    static std::once_flag once;
    std::call_once (once, []
                    {
                        // The log callback is set first so that messages from loading the back
                        // ends already pass through it.
                        ggml_log_set (ggmlLogToStderr, nullptr);
                        ::setenv ("GGML_EXACT_FATTN", "0", 1);
                        ggml_backend_load_all_from_path (CORVANE_GGML_BACKEND_DIR); });
}

DeviceList allDevices()
{
    if (const auto h = currentHooks(); h.devices)
        return h.devices();
    DeviceList list;
    for (size_t i = 0; i < ggml_backend_dev_count(); ++i)
    {
        const auto handle = ggml_backend_dev_get (i);
        const char* description = ggml_backend_dev_description (handle);
        // A std::string can't be made from a null pointer, so a missing description becomes empty
        // text.
        list.push_back ({ handle, ggml_backend_dev_type (handle), ggml_backend_dev_name (handle), description != nullptr ? description : "" });
    }
    return list;
}

// Sorts the devices that aren't excluded into groups and takes the first of the best non-empty
// group. The groups overlap: a device named "CUDA0" of type GPU is in both gpus and cuda. A result
// with a null handle means that nothing matched. An explicit code doesn't fall back to the CPU
// here; the automatic one tries CUDA, then other GPUs, then the integrated GPU against the CPU.
ComputeDevice selectDevice (int code, const DeviceList& excluded)
{
    DeviceList gpus, integrated, cpus, cuda, vulkan;
    for (const auto& d : allDevices())
    {
        if (contains (excluded, d))
            continue;
        if (d.type == GGML_BACKEND_DEVICE_TYPE_GPU)
            gpus.push_back (d);
        else if (d.type == GGML_BACKEND_DEVICE_TYPE_IGPU)
            integrated.push_back (d);
        else if (d.type == GGML_BACKEND_DEVICE_TYPE_CPU)
            cpus.push_back (d);
        if (startsWith (d.name, "CUDA"))
            cuda.push_back (d);
        if (startsWith (d.name, "Vulkan"))
            vulkan.push_back (d);
    }
    auto first = [] (std::initializer_list<const DeviceList*> lists)
    {
        for (const auto* l : lists)
            if (!l->empty())
                return l->front();
        return ComputeDevice{};
    };
    switch (code)
    {
        case DeviceCode::gpu:
            return first ({ &cuda, &gpus, &integrated });
        case DeviceCode::integratedGpu:
            return first ({ &integrated, &gpus });
        case DeviceCode::cuda:
            return first ({ &cuda });
        case DeviceCode::vulkan:
            // A discrete GPU goes before an integrated one, whatever order the Vulkan devices are
            // listed in.
            for (const auto& d : vulkan)
                if (d.type == GGML_BACKEND_DEVICE_TYPE_GPU)
                    return d;
            return first ({ &vulkan });
        case DeviceCode::cpu:
            return first ({ &cpus });
        default:
            break;
    }
    if (const auto d = first ({ &cuda, &gpus }); d.handle != nullptr)
        return d;
    return pickIntegratedOrCpu (integrated, cpus);
}

ComputeDevice pickIntegratedOrCpu (const DeviceList& integratedGpus, const DeviceList& cpus)
{
    if (integratedGpus.empty())
        return cpus.empty() ? ComputeDevice{} : cpus.front();
    if (cpus.empty())
        return integratedGpus.front();
    const auto& gpu = integratedGpus.front();
    const auto& cpu = cpus.front();

    // Held during the timing too, so a second caller waits for the result instead of running its
    // own race and disturbing this one.
    const std::lock_guard lock (integratedLock);
    if (integratedDecision && integratedDecision->integrated == gpu && integratedDecision->cpu == cpu)
        return integratedDecision->chosen;

    // The GPU gets half a second of repeats to reach its working speed; the CPU's zero budget
    // stops after the minimum number of runs.
    const double gpuSeconds = timeGuarded (gpu, GGML_TYPE_F16, 0.5);
    const double cpuSeconds = timeGuarded (cpu, GGML_TYPE_F32, 0.0);
    if (isTimed (gpuSeconds))
        std::fprintf (stderr, "corvane_engine: %s %.1f ms vs CPU %.1f ms per test product\n", gpu.name.c_str(), gpuSeconds * 1000.0, cpuSeconds * 1000.0);
    else
        std::fprintf (stderr, "corvane_engine: %s can't run the test product: the CPU\n", gpu.name.c_str());
    // The strict comparison gives a tie to the CPU, including the case where neither could run and
    // both times are 1e30.
    const auto chosen = gpuSeconds < cpuSeconds ? gpu : cpu;
    integratedDecision = IntegratedDecision{ gpu, cpu, chosen };
    return chosen;
}

// A null handle and the CPU pass untested, which leaves the CPU as the fallback that needs no
// test.
bool passesStartupTest (const ComputeDevice& device)
{
    if (device.handle == nullptr || device.isCpu())
        return true;
    {
        // The lock is released before the slow test. Two threads may then test the same device and
        // both add it, which does no harm as the list is only searched.
        const std::lock_guard lock (passedLock);
        if (contains (passed, device))
            return true;
    }
    const double seconds = timeGuarded (device, GGML_TYPE_F16, 0.0);
    if (!isTimed (seconds))
    {
        std::fprintf (stderr, "corvane_engine: %s failed its start-up test (%s)\n", device.name.c_str(), isFault (seconds) ? "fault" : "no result");
        return false;
    }
    const std::lock_guard lock (passedLock);
    passed.push_back (device);
    return true;
}

// Returns the shortest time of one product in seconds, or cantRun when a step fails. The budget is
// the time to keep repeating, not a limit on a single run.
double timeTestProduct (const ComputeDevice& device, ggml_type type, double budgetSeconds)
{
    if (device.handle == nullptr)
        return cantRun;
    ggml_backend_t backend = ggml_backend_dev_init (device.handle, nullptr);
    if (backend == nullptr)
        return cantRun;
    if (device.isCpu())
        setBackendThreads (backend);

    // The last field turns allocation off: the context holds just the tensor descriptions and the
    // graph, and the data goes into a buffer on the device.
    ggml_init_params params{ ggml_tensor_overhead() * 16 + ggml_graph_overhead(), nullptr, true };
    ggml_context* ctx = ggml_init (params);
    ggml_backend_buffer_t buffer = nullptr;
    double best = cantRun;
    if (ctx != nullptr)
    {
        // ggml multiplies along the shared first dimension of 256, giving a 1024 by 16384 product,
        // about 4.3 billion multiply-adds.
        auto* a = ggml_new_tensor_2d (ctx, type, 256, 1024);
        auto* b = ggml_new_tensor_2d (ctx, type, 256, 16384);
        auto* product = ggml_mul_mat (ctx, a, b);
        auto* out = ggml_gelu_erf (ctx, product);
        auto* graph = ggml_new_graph (ctx);
        ggml_build_forward_expand (graph, out);
        buffer = ggml_backend_alloc_ctx_tensors (ctx, backend);
        if (buffer != nullptr && ggml_backend_supports_op (backend, product) && ggml_backend_supports_op (backend, out))
        {
            // New buffer memory has no defined content; clearing it gives the runs known inputs.
            ggml_backend_buffer_clear (buffer, 0);
            using Clock = std::chrono::steady_clock;
            const auto start = Clock::now();
            for (int run = 0; run < 64; ++run)
            {
                const auto before = Clock::now();
                if (ggml_backend_graph_compute (backend, graph) != GGML_STATUS_SUCCESS)
                {
                    // One failed run discards the times already measured, so a device that fails
                    // part way counts as unable to run.
                    best = cantRun;
                    break;
                }
                const auto after = Clock::now();
                // The first run is left out because it can include one-time set-up.
                if (run > 0)
                    best = std::min (best, std::chrono::duration<double> (after - before).count());
                // At least four runs are made, so a zero budget gives the best of runs 1 to 3.
                // With 0.5 s and runs of 10 ms it stops after about 50; the loop ends at 64 in any
                // case.
                if (run >= 3 && std::chrono::duration<double> (after - start).count() >= budgetSeconds)
                    break;
            }
        }
    }
    // The buffer and the context go before the back end, since the buffer was allocated from it.
    if (buffer != nullptr)
        ggml_backend_buffer_free (buffer);
    if (ctx != nullptr)
        ggml_free (ctx);
    ggml_backend_free (backend);
    return best;
}

double timeTestProductGuarded (const ComputeDevice& device, ggml_type type, double budgetSeconds)
{
    // A hardware fault can't be caught on this platform; what a back end throws can.
    try
    {
        return timeTestProduct (device, type, budgetSeconds);
    }
    catch (...)
    {
        return faulted;
    }
}

// The setter is looked up by name in the back end's registry because back ends are loaded at run
// time. One that doesn't offer it is left unchanged.
void setBackendThreads (ggml_backend_t backend)
{
    if (backend == nullptr)
        return;
    auto* device = ggml_backend_get_device (backend);
    auto* reg = device != nullptr ? ggml_backend_dev_backend_reg (device) : nullptr;
    if (reg == nullptr)
        return;
    if (auto set = reinterpret_cast<ggml_backend_set_n_threads_t> (ggml_backend_reg_get_proc_address (reg, "ggml_backend_set_n_threads")))
        set (backend, usableThreads());
}

// Describes an attention operation of the given shape and asks the back end whether it supports
// it. Nothing is allocated on the device or computed, so the tensors need no data. A null back end
// counts as unsupported.
bool supportsFlashAttention (ggml_backend_t backend, ggml_type keyValueType, int headWidth, int frames, int heads)
{
    ggml_init_params params{ ggml_tensor_overhead() * 8, nullptr, true };
    ggml_context* ctx = ggml_init (params);
    if (ctx == nullptr || backend == nullptr)
    {
        if (ctx != nullptr)
            ggml_free (ctx);
        return false;
    }
    auto* q = ggml_new_tensor_4d (ctx, GGML_TYPE_F32, headWidth, frames, heads, 1);
    auto* k = ggml_new_tensor_4d (ctx, keyValueType, headWidth, frames, heads, 1);
    auto* v = ggml_new_tensor_4d (ctx, keyValueType, headWidth, frames, heads, 1);
    auto* attention = ggml_flash_attn_ext (ctx, q, k, v, nullptr, 0.125f, 0.0f, 0.0f);
    ggml_prec_set_acc (attention, GGML_PREC_F32);
    const bool supported = ggml_backend_supports_op (backend, attention);
    ggml_free (ctx);
    return supported;
}

ggml_backend_t openDevice (const ComputeDevice& device)
{
    if (const auto h = currentHooks(); h.open)
        return h.open (device);
    return device.handle != nullptr ? ggml_backend_dev_init (device.handle, nullptr) : nullptr;
}

// Opens the device for a code or throws. A failed start-up test ends an explicit request with an
// error, while the automatic choice excludes the device and asks for the next. A device that
// passes the test but can't be opened leads to the CPU in both cases.
OpenedDevice openComputeDevice (int code)
{
    loadBackendsOnce();
    OpenedDevice opened;
    DeviceList excluded;
    auto candidate = selectDevice (code, excluded);
    if (candidate.handle == nullptr && code != DeviceCode::automatic)
        throw std::runtime_error ("the requested compute device isn't available");

    while (candidate.handle != nullptr)
    {
        if (passesStartupTest (candidate))
        {
            try
            {
                opened.backend = openDevice (candidate);
                if (opened.backend == nullptr)
                    throw std::runtime_error ("the back end didn't start");
                opened.device = candidate;
            }
            catch (const std::exception& e)
            {
                std::fprintf (stderr, "corvane_engine: %s can't be opened (%s)\n", candidate.name.c_str(), e.what());
                opened.backend = nullptr;
            }
            // Reached after a failed opening as well; the null back end then leads to the CPU
            // below.
            break;
        }
        if (code != DeviceCode::automatic)
            throw std::runtime_error ("the requested compute device can't start");
        // Each round excludes one more device, so the search ends.
        excluded.push_back (candidate);
        candidate = selectDevice (DeviceCode::automatic, excluded);
    }

    if (opened.backend == nullptr)
    {
        // Asks with an empty exclusion list, so the CPU is found whatever was ruled out above.
        const auto cpu = selectDevice (DeviceCode::cpu, {});
        opened.backend = cpu.handle != nullptr ? openDevice (cpu) : nullptr;
        if (opened.backend == nullptr)
            throw std::runtime_error ("no compute backend available");
        opened.device = cpu;
    }
    return opened;
}

// Remembered passes and race results came from the old hooks, so they are dropped. The locks are
// taken one after another, not nested: pickIntegratedOrCpu takes hooksLock while holding
// integratedLock, and nesting them the other way round here could deadlock.
void setDeviceHooks (DeviceHooks replacement)
{
    {
        const std::lock_guard lock (hooksLock);
        hooks = std::move (replacement);
    }
    {
        const std::lock_guard lock (passedLock);
        passed.clear();
    }
    const std::lock_guard lock (integratedLock);
    integratedDecision.reset();
}
} // namespace rvb
