#pragma once

#include <ggml-backend.h>
#include <ggml.h>

#include <functional>
#include <string>
#include <vector>

namespace rvb
{
/** The device codes: which compute device a run asks for. */
struct DeviceCode
{
    static constexpr int automatic = 0;
    static constexpr int gpu = 1; // a discrete GPU first
    static constexpr int integratedGpu = 2;
    static constexpr int cuda = 3;
    static constexpr int vulkan = 4;
    static constexpr int cpu = 5;
};

/** The device code of a --device word; DeviceCode::automatic for any other word. */
int deviceCode (const std::string& word);

/** ggml's log callback: warnings and errors go to standard error unchanged, the rest is dropped. */
void ggmlLogToStderr (ggml_log_level level, const char* text, void* user);

/** Loads every back end of the installed back-end folder, once per process, with ggml's log on
    standard error and GGML_EXACT_FATTN set to "0". Back ends are never loaded from a folder that
    users can write to. */
void loadBackendsOnce();

/** A compute device as the choice sees it. */
struct ComputeDevice
{
    ggml_backend_dev_t handle = nullptr;
    enum ggml_backend_dev_type type = GGML_BACKEND_DEVICE_TYPE_CPU;
    std::string name;        // "CUDA0", "Vulkan0", "CPU", "BLAS" ...
    std::string description; // the adapter, may be empty

    bool isCpu() const { return type == GGML_BACKEND_DEVICE_TYPE_CPU; }
    bool operator== (const ComputeDevice& other) const { return handle == other.handle; }
};

using DeviceList = std::vector<ComputeDevice>;

/** ggml's devices in ggml's order. */
DeviceList allDevices();

/** The device of the given code's order of preference that is not excluded; an empty device
    (no handle) when there is none. May time an integrated GPU against the CPU. */
ComputeDevice selectDevice (int code, const DeviceList& excluded);

/** The integrated GPU when its test product is faster than the CPU's; decided once per pair. */
ComputeDevice pickIntegratedOrCpu (const DeviceList& integratedGpus, const DeviceList& cpus);

/** A GPU's short start-up test (four test products); CPUs and devices that passed before pass. */
bool passesStartupTest (const ComputeDevice& device);

/** The shortest of up to 64 timed runs of a 1024 x 256 by 256 x 16384 product with GELU, in
    seconds; 1e30 when the device can't run it. */
double timeTestProduct (const ComputeDevice& device, ggml_type type, double budgetSeconds);

/** timeTestProduct, with any fault inside it answered by 2e30. */
double timeTestProductGuarded (const ComputeDevice& device, ggml_type type, double budgetSeconds);

/** Gives a back end every hardware thread this process may use, when its registry allows it. */
void setBackendThreads (ggml_backend_t backend);

/** Whether a back end runs ggml's flash attention (32-bit precision, no mask) with keys and values
    of `keyValueType`, for heads of `headWidth` values over `frames` positions. */
bool supportsFlashAttention (ggml_backend_t backend, ggml_type keyValueType, int headWidth, int frames, int heads);

/** Opens a device; nullptr when it can't be opened. */
ggml_backend_t openDevice (const ComputeDevice& device);

/** The device choice of a network runner: the candidates of the code, each proven by its start-up
    test, then the CPU. Throws "the requested compute device isn't available", "the requested
    compute device can't start" or "no compute backend available". */
struct OpenedDevice
{
    ComputeDevice device;
    ggml_backend_t backend = nullptr;
};
OpenedDevice openComputeDevice (int code);

/** What the device choice reaches in ggml, replaceable by tests that need devices which fail. */
struct DeviceHooks
{
    std::function<DeviceList()> devices;
    std::function<double (const ComputeDevice&, ggml_type, double)> timeGuarded;
    std::function<ggml_backend_t (const ComputeDevice&)> open;
};

/** Replaces the hooks (empty members keep ggml's own) and forgets every decision made so far. */
void setDeviceHooks (DeviceHooks hooks);
} // namespace rvb
