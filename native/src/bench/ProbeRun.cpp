/*
 * Picks a compute device, times one test product on it and reports both as a JSON event.
 * Candidates are tried in turn until one passes its start-up test; in an automatic search those
 * that fail go on an exclusion list, and the CPU is the last resort. An automatic choice can still
 * move from Metal to the CPU before the timing, so the name, kind and time reported belong to the
 * same final device.
 */
#include "native/src/bench/BenchmarkRun.h"

#include "native/src/device/ComputeDevices.h"
#include "native/src/events/Clock.h"
#include "native/src/events/EventStream.h"
#include "native/src/events/JsonFormat.h"

#include <stdexcept>

namespace rvb
{
namespace
{
bool startsWith (const std::string& text, const char* prefix)
{
    // With a start position of 0, rfind can match only at the beginning, so the rest of the text
    // isn't searched.
    return text.rfind (prefix, 0) == 0;
}

/** Whether a device runs flash attention with 16-bit or with 32-bit keys and values on the
    shape of the separator's time attention. */
bool runsFlashAttention (const ComputeDevice& device)
{
    ggml_backend_t backend = openDevice (device);
    // A device that can't be opened counts as one without flash attention.
    if (backend == nullptr)
        return false;
    const bool supported = supportsFlashAttention (backend, GGML_TYPE_F16, 64, 1151, 8) || supportsFlashAttention (backend, GGML_TYPE_F32, 64, 1151, 8);
    ggml_backend_free (backend);
    return supported;
}
} // namespace

ProbeResult probeDevice (int code)
{
    ggml_log_set (ggmlLogToStderr, nullptr);
    loadBackendsOnce();

    DeviceList excluded;
    ComputeDevice taken;
    // The requested code serves only for the first pick. Later rounds ask for code 0 and are
    // reached only when the request itself was 0, because the throw below ends a failed explicit
    // choice.
    for (auto candidate = selectDevice (code, excluded); candidate.handle != nullptr; candidate = selectDevice (0, excluded))
    {
        if (passesStartupTest (candidate))
        {
            taken = candidate;
            break;
        }
        if (code != 0)
            throw std::runtime_error ("the requested compute device can't start");
        excluded.push_back (candidate);
    }
    if (taken.handle == nullptr)
    {
        taken = selectDevice (5, {});
        if (taken.handle == nullptr)
            throw std::runtime_error ("no compute backend available");
    }
    // Only an automatic choice is changed: an explicitly requested Metal device stays, and so does
    // an automatic one when no CPU device is found.
    if (code == 0 && (startsWith (taken.name, "MTL") || startsWith (taken.name, "Metal")) && !runsFlashAttention (taken))
        if (const auto cpu = selectDevice (5, {}); cpu.handle != nullptr)
            taken = cpu;

    ProbeResult result;
    result.name = taken.name;
    result.adapter = taken.description;
    result.kind = taken.isCpu() ? "cpu" : startsWith (taken.name, "CUDA") ? "cuda"
                                      : startsWith (taken.name, "Vulkan") ? "vulkan"
                                                                          : "metal";
    result.productSeconds = timeTestProductGuarded (taken, taken.isCpu() ? GGML_TYPE_F32 : GGML_TYPE_F16, 0.0);
    // A time this large is taken as a failed product, not as a measurement.
    if (result.productSeconds > 1e29)
        throw std::runtime_error ("the compute device can't run the test product");
    return result;
}

int runProbe (const Args& args)
{
    const double began = monotonicSeconds();
    const auto probe = probeDevice (deviceCode (args.device));
    emitLine (JsonLine()
                  .word ("event", "probe")
                  .text ("device", probe.name)
                  .text ("adapter", probe.adapter)
                  .word ("kind", probe.kind)
                  .general ("productSeconds", probe.productSeconds)
                  .general ("seconds", monotonicSeconds() - began)
                  .str());
    return 0;
}
} // namespace rvb
