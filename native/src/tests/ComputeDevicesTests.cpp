/*
 * Tests the choice of a compute device on invented machines, then the timing and the failure guard
 * on the real one. For an invented machine, hooks replace the device list, the timed test product
 * and the opening of a device, while the choice itself is the engine's own. A test calls install
 * to describe the machine and then chosen to get a device name or a failure text. Passed tests and
 * comparisons are remembered from one choice to the next, until install is called again.
 */
#include "native/src/device/ComputeDevices.h"
#include "native/src/device/DeviceGuard.h"
#include "native/src/tests/NetTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

namespace rvb
{
namespace
{
using namespace rvb::testing;

// The handle is a made-up number, 0x1030 for index 3: not null and different for each device, but
// with nothing behind it. It may be compared but not handed to ggml, so the hooks have to do the
// opening.
ComputeDevice fake (int index, enum ggml_backend_dev_type type, const std::string& name)
{
    return { reinterpret_cast<ggml_backend_dev_t> (static_cast<uintptr_t> (0x1000 + 16 * index)), type, name, name + " adapter" };
}

const auto cudaGpu = fake (0, GGML_BACKEND_DEVICE_TYPE_GPU, "CUDA0");
// Handle and name both differ from those of CUDA0, so excluding one leaves the other available.
const auto vulkanOfTheSameGpu = fake (1, GGML_BACKEND_DEVICE_TYPE_GPU, "Vulkan0");
// Its name says Vulkan but its type says CPU. Code 4 takes it when the other Vulkan devices are
// excluded.
const auto vulkanSoftware = fake (2, GGML_BACKEND_DEVICE_TYPE_CPU, "Vulkan1");
const auto integratedGpu = fake (3, GGML_BACKEND_DEVICE_TYPE_IGPU, "Vulkan2");
const auto otherGpu = fake (4, GGML_BACKEND_DEVICE_TYPE_GPU, "ROCm0");
// Not a candidate under code 0: when it's the only device left, the choice comes back empty.
const auto accelerator = fake (5, GGML_BACKEND_DEVICE_TYPE_ACCEL, "BLAS");
const auto theCpu = fake (6, GGML_BACKEND_DEVICE_TYPE_CPU, "CPU");

/** A machine of fake devices whose test products take the given seconds (1e-3 unless listed). */
class FakeMachine : public ::testing::Test
{
protected:
    // The hooks hold a pointer to this fixture, so they must be replaced before it's destroyed.
    void TearDown() override { setDeviceHooks ({}); }

    // Names missing from seconds take 1e-3 s, and names in unopenable yield no back end. In place
    // of a time, 1e30 means that the test product gave no result and 2e30 that it faulted, as the
    // messages in the tests show. A second call in the same test keeps the counts in timings.
    void install (DeviceList devices, std::map<std::string, double> seconds = {}, std::vector<std::string> unopenable = {})
    {
        DeviceHooks hooks;
        // Captured by value, because the hooks are called long after install has returned.
        hooks.devices = [devices]
        { return devices; };
        hooks.timeGuarded = [this, seconds] (const ComputeDevice& d, ggml_type, double)
        {
            // Counts both uses of the test product: the comparison with the CPU and the start-up
            // test.
            ++timings[d.name];
            const auto found = seconds.find (d.name);
            return found != seconds.end() ? found->second : 1e-3;
        };
        hooks.open = [this, unopenable] (const ComputeDevice& d) -> ggml_backend_t
        {
            opened.push_back (d.name);
            if (std::find (unopenable.begin(), unopenable.end(), d.name) != unopenable.end())
                return nullptr;
            // Every fake device opens as a real CPU back end, so the caller gets something that it
            // can free.
            return ggml_backend_init_by_type (GGML_BACKEND_DEVICE_TYPE_CPU, nullptr);
        };
        setDeviceHooks (hooks);
    }

    /** The device that a runner's choice ends on, or its failure. */
    std::string chosen (int code)
    {
        try
        {
            const auto d = openComputeDevice (code);
            // The caller owns the opened back end. Only the name is of interest here.
            ggml_backend_free (d.backend);
            return d.device.name;
        }
        catch (const std::exception& e)
        {
            // Name and failure text share one return value, so a test needs a single comparison
            // for either outcome.
            return e.what();
        }
    }

    std::map<std::string, int> timings;
    std::vector<std::string> opened;
};

TEST (ComputeDevices, DeviceWordsGiveTheirCodes)
{
    // Upper and lower case count, and blanks aren't trimmed. Words that match nothing, such as
    // "CUDA" or " cpu", give 0 like "auto", while "cuda1" and "cudaXYZ" count as "cuda" by their
    // beginning.
    const std::pair<const char*, int> cases[] = {
        { "auto", 0 },
        { "", 0 },
        { "CUDA", 0 },
        { "Vulkan", 0 },
        { "gpu", 1 },
        { "mps", 1 },
        { "metal", 1 },
        { "igpu", 2 },
        { "cuda", 3 },
        { "cuda1", 3 },
        { "cudaXYZ", 3 },
        { "vulkan", 4 },
        { "cpu", 5 },
        { " cpu", 0 },
    };
    for (const auto& [word, code] : cases)
        EXPECT_EQ (deviceCode (word), code) << "'" << word << "'";
}

TEST_F (FakeMachine, EachCodeHasItsOrderOfPreference)
{
    // The accelerator and the CPU stand first and Vulkan0 stands before CUDA0, so taking the first
    // device of the list would fail the table.
    install ({ accelerator, theCpu, vulkanSoftware, vulkanOfTheSameGpu, cudaGpu, otherGpu, integratedGpu });
    struct Case
    {
        int code;
        DeviceList excluded;
        std::string device;
    };
    // Codes 0 and 1 prefer CUDA0. Code 2 without its integrated GPU falls back to Vulkan0,
    // although CUDA0 is there too. Code 3 has no fallback and gives an empty name, whereas code 0
    // goes on to the CPU once the GPUs are excluded.
    const Case cases[] = {
        { 0, {}, "CUDA0" },
        { 1, {}, "CUDA0" },
        { 1, { cudaGpu }, "Vulkan0" },
        { 1, { cudaGpu, vulkanOfTheSameGpu, otherGpu }, "Vulkan2" },
        { 2, {}, "Vulkan2" },
        { 2, { integratedGpu }, "Vulkan0" },
        { 3, {}, "CUDA0" },
        { 3, { cudaGpu }, "" },
        { 4, {}, "Vulkan0" },
        { 4, { vulkanOfTheSameGpu, integratedGpu }, "Vulkan1" },
        { 5, {}, "CPU" },
        { 0, { cudaGpu }, "Vulkan0" },
        { 0, { cudaGpu, vulkanOfTheSameGpu, otherGpu, integratedGpu }, "CPU" },
        { 0, { cudaGpu, vulkanOfTheSameGpu, otherGpu, integratedGpu, theCpu, vulkanSoftware }, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (selectDevice (c.code, c.excluded).name, c.device) << "code " << c.code << ", " << c.excluded.size() << " excluded";
}

TEST_F (FakeMachine, AnIntegratedGpuIsTimedAgainstTheCpuOncePerProcess)
{
    // 4 ms against 10 ms, so the integrated GPU wins. The first choice times each device once for
    // the comparison and Vulkan2 once more for its start-up test. The second choice times nothing
    // and prints nothing.
    install ({ integratedGpu, theCpu }, { { "Vulkan2", 0.004 }, { "CPU", 0.010 } });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ (chosen (0), "Vulkan2");
    EXPECT_EQ (chosen (0), "Vulkan2");
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "corvane_engine: Vulkan2 4.0 ms vs CPU 10.0 ms per test product\n");
    EXPECT_EQ (timings["CPU"], 1);
    EXPECT_EQ (timings["Vulkan2"], 2) << "the comparison once, the start-up test once";

    // Installing again drops the remembered comparison. Without that, the old result would still
    // choose Vulkan2.
    install ({ integratedGpu, theCpu }, { { "Vulkan2", 1e30 }, { "CPU", 0.010 } });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ (chosen (0), "CPU");
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "corvane_engine: Vulkan2 can't run the test product: the CPU\n");
}

TEST_F (FakeMachine, AGpuThatFaultsInItsStartUpTestGivesWayUnderAuto)
{
    install ({ cudaGpu, vulkanOfTheSameGpu, theCpu }, { { "CUDA0", 2e30 }, { "Vulkan0", 1e30 } });
    ::testing::internal::CaptureStderr();
    // Each failed GPU is left out and the choice is made again: CUDA0, then Vulkan0, then the CPU.
    EXPECT_EQ (chosen (0), "CPU");
    EXPECT_EQ (::testing::internal::GetCapturedStderr(),
               "corvane_engine: CUDA0 failed its start-up test (fault)\n"
               "corvane_engine: Vulkan0 failed its start-up test (no result)\n");
    ::testing::internal::CaptureStderr();
    // A GPU asked for by its code isn't replaced by the CPU after a failed start-up test. A GPU
    // that merely can't be opened is treated differently: there, code 1 does end on the CPU.
    EXPECT_EQ (chosen (1), "the requested compute device can't start");
    EXPECT_EQ (chosen (4), "the requested compute device can't start");
    ::testing::internal::GetCapturedStderr();
    // One test for code 0 and one for code 1. Code 4 tries Vulkan0 instead.
    EXPECT_EQ (timings["CUDA0"], 2) << "failures are not remembered";
}

TEST_F (FakeMachine, ADeviceThatPassedIsNotTestedAgain)
{
    install ({ vulkanOfTheSameGpu, theCpu });
    // The pass is remembered for the device and not for the code, so the choice under code 0 uses
    // it too.
    EXPECT_EQ (chosen (4), "Vulkan0");
    EXPECT_EQ (chosen (0), "Vulkan0");
    EXPECT_EQ (timings["Vulkan0"], 1);
    EXPECT_EQ (timings["CPU"], 0) << "the CPU needs no start-up test";
}

TEST_F (FakeMachine, MissingAndUnopenableDevicesEndOnTheCpuOrFail)
{
    install ({ otherGpu, theCpu });
    // Code 3 accepts CUDA devices only, while code 2 makes do with the discrete GPU.
    EXPECT_EQ (chosen (3), "the requested compute device isn't available");
    EXPECT_EQ (chosen (2), "ROCm0");

    install ({ otherGpu, theCpu }, {}, { "ROCm0" });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ (chosen (1), "CPU");
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "corvane_engine: ROCm0 can't be opened (the back end didn't start)\n");

    install ({ otherGpu, theCpu }, {}, { "ROCm0", "CPU" });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ (chosen (0), "no compute backend available");
    ::testing::internal::GetCapturedStderr();

    // With no device at all, the text depends on the code: "auto" reports that there's no back
    // end, and an explicit wish reports that its device is missing.
    install ({});
    EXPECT_EQ (chosen (0), "no compute backend available");
    EXPECT_EQ (chosen (5), "the requested compute device isn't available");
}

TEST (ComputeDevices, OnTheRealMachineTheCpuRunsTheTestProduct)
{
    // The back ends have to be loaded before a device can be selected.
    loadBackendsWithVulkan();
    const auto cpu = selectDevice (5, {});
    ASSERT_NE (cpu.handle, nullptr);
    const double seconds = timeTestProductGuarded (cpu, GGML_TYPE_F32, 0.0);
    EXPECT_GT (seconds, 0.0);
    // Stays below the 1e30 that stands for "no result". The last line gets exactly that value from
    // a device without a handle, where an exception might be expected.
    EXPECT_LT (seconds, 1e29);
    EXPECT_EQ (timeTestProduct ({}, GGML_TYPE_F32, 0.0), 1e30);
}

TEST (ComputeDevices, TheSoftwareVulkanDevicePassesItsStartUpTest)
{
    loadBackendsWithVulkan();
    // A machine without Vulkan skips the test instead of failing it.
    if (!vulkanPresent())
        GTEST_SKIP() << "no Vulkan device";
    const auto vulkan = selectDevice (4, {});
    EXPECT_EQ (vulkan.type, GGML_BACKEND_DEVICE_TYPE_GPU);
    EXPECT_TRUE (passesStartupTest (vulkan));
    EXPECT_EQ (selectDevice (0, {}).name, vulkan.name) << "a GPU comes before the CPU";
}

TEST (DeviceGuard, OnAGpuEveryFailureBecomesADeviceFailure)
{
    // Has no base class, so only a catch-all handler can take it.
    struct NotAnException
    {
    };
    // Turns the outcome into a text whose prefix tells which handler caught it. The handler for
    // DeviceFailure stands first, so that a device failure isn't reported as "other".
    auto kindOf = [] (bool gpu, std::function<void()> call) -> std::string
    {
        try
        {
            guardedDeviceCall (gpu, call);
        }
        catch (const DeviceFailure& e)
        {
            return std::string ("device: ") + e.what();
        }
        catch (const std::exception& e)
        {
            return std::string ("other: ") + e.what();
        }
        catch (...)
        {
            return "unknown";
        }
        return "none";
    };
    EXPECT_EQ (kindOf (true, []
                       { throw std::runtime_error ("lost"); }),
               "device: lost");
    // An object that isn't an exception carries no text, so the guard supplies a fixed one.
    EXPECT_EQ (kindOf (true, []
                       { throw NotAnException(); }),
               "device: the compute device failed");
    // A DeviceFailure keeps its text and gets no second prefix.
    EXPECT_EQ (kindOf (true, []
                       { throw DeviceFailure ("gone"); }),
               "device: gone");
    // Off the GPU the guard changes nothing: type and text arrive as they were thrown.
    EXPECT_EQ (kindOf (false, []
                       { throw std::runtime_error ("lost"); }),
               "other: lost");
    EXPECT_EQ (kindOf (false, []
                       { throw NotAnException(); }),
               "unknown");
    // When nothing is thrown, the guard hands on the call's return value.
    EXPECT_EQ (guardedDeviceCall (true, []
                                  { return 7; }),
               7);
}
} // namespace
} // namespace rvb
