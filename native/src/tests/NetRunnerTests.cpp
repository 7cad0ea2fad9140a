/*
 * Runs small models built in memory through the mask network: parts become a model, init prepares
 * a runner for a device code, setFeatures fills each window, compute runs and the masks are read
 * back. The accuracy tests give the same seeded spectra to a plain reference and reduce the gap to
 * one relative error. Other tests cover refused shapes, derived sizes, device choice and the
 * demixer, which puts windowing around a runner. The back ends have to be loaded before a runner
 * or demixer is built, so the tests call loadBackendsWithVulkan first.
 */
#include "native/src/device/DeviceFailure.h"
#include "native/src/net/Demixer.h"
#include "native/src/net/NetRunner.h"
#include "native/src/tests/NetReference.h"
#include "native/src/tests/NetTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <regex>

namespace rvb
{
namespace
{
using namespace rvb::testing;

// Device codes as init and Demixer take them. Code 0, used further down, leaves the choice of
// device to the demixer.
constexpr int cpu = 5;
constexpr int vulkanDevice = 4;

/** ||runner - reference|| / ||reference|| over every mask of the batch. */
double maskError (const NetRunner& runner, const std::vector<NetReference>& references, const std::vector<std::vector<std::complex<float>>>& spectra)
{
    // Both sums run over the whole batch before the division, so the result is one overall ratio
    // and a band with tiny reference values can't dominate it. The reference needs at least one
    // non-zero mask value, because total is the divisor.
    double difference = 0.0, total = 0.0;
    for (int n = 0; n < runner.batch(); ++n)
    {
        // Window n has its left channel at 2 * n and its right at 2 * n + 1, the order in which
        // compareWithReference pushes them. The reference takes one window at a time, so a single
        // instance serves the whole batch.
        const auto expected = references.front().masks (spectra[static_cast<size_t> (2 * n)].data(), spectra[static_cast<size_t> (2 * n + 1)].data());
        for (int k = 0; k < runner.estimators(); ++k)
        {
            for (const auto& band : runner.bands())
            {
                // The runner stores masks per group of equally wide bands, the reference per band,
                // so the two need different indices for the same value.
                const auto& group = runner.groups()[static_cast<size_t> (band.group)];
                const auto& got = runner.maskValues (k, band.group);
                for (int f = 0; f < runner.frames(); ++f)
                {
                    for (int o = 0; o < band.width; ++o)
                    {
                        // The offset in the band runs fastest, then frame, band within the group
                        // and window. In the tiny shape's group of width 44 with 2 bands and 4
                        // frames, offset 3 of frame 2, band 1, window 1 is at 3 + 44 * (2 + 4 * (1
                        // + 2 * 1)) = 619. The stride is width, not paddedWidth: the padding isn't
                        // part of the mask values.
                        const auto at = static_cast<size_t> (o + group.width * (f + runner.frames() * (band.index + group.count * n)));
                        // band.index counts within its group, so group.first turns it into the
                        // model's band number: band 1 of a group that starts at 3 is band 4.
                        const double want = expected[static_cast<size_t> (k)][static_cast<size_t> (group.first + band.index)][static_cast<size_t> (f)][static_cast<size_t> (o)];
                        difference += (got[at] - want) * (got[at] - want);
                        total += want * want;
                    }
                }
            }
        }
    }
    return std::sqrt (difference / total);
}

/** Runs a batch of seeded windows through a runner and the reference; the normalised error. */
double compareWithReference (const ModelParts& parts, int deviceCode, int batch, float position, bool setPosition, uint64_t seed,
                             std::function<void (NetRunner&)> check = {}, bool plainAttention = false)
{
    // The runner and the reference are built from the same model object, so a difference between
    // them can't come from the weights.
    auto model = modelFrom (parts);
    NetRunner runner;
    // The preference has to be set before init, because init builds the graph; its node names can
    // be read without a compute.
    if (plainAttention)
        runner.preferPlainAttention();
    runner.init (model, deviceCode, batch);
    // The check sees the runner as init leaves it, before a position or features are set.
    if (check)
        check (runner);
    std::vector<NetReference> reference{ NetReference (model) };
    if (setPosition)
    {
        runner.setPosition (position);
        reference.front().setPosition (position);
    }
    else if (model.metaInt (12, 0) != 0)
    {
        // A conditioned model whose position isn't set is compared with the reference at 1, so
        // this branch also pins down the runner's default position.
        reference.front().setPosition (1.0);
    }
    std::vector<std::vector<std::complex<float>>> spectra;
    // Counts by the runner's own batch, since init may change the size asked for: 20 becomes 8.
    for (int n = 0; n < runner.batch(); ++n)
    {
        // Each channel of each window gets its own seed, so swapped channels or windows show up as
        // an error. Seed 1100 with two windows uses 1100 and 1101, then 1102 and 1103.
        spectra.push_back (randomSpectrum (runner.frames(), seed + 2 * static_cast<uint64_t> (n)));
        spectra.push_back (randomSpectrum (runner.frames(), seed + 2 * static_cast<uint64_t> (n) + 1));
        runner.setFeatures (n, spectra[spectra.size() - 2].data(), spectra.back().data());
    }
    runner.compute();
    return maskError (runner, reference, spectra);
}

TEST (NetRunner, MasksMatchAPlainReferenceOnTheCpu)
{
    loadBackendsWithVulkan();
    struct Case
    {
        int depth;
        bool conditioned;
        bool setPosition;
        float position;
        uint64_t seed;
    };
    // The cases cover no conditioning, two layers with a position set to 0.3, and conditioning
    // left at its default. With setPosition false the position in the case is ignored.
    for (const auto& c : { Case{ 1, false, false, 0.0f, 11 }, Case{ 2, true, true, 0.3f, 12 }, Case{ 1, true, false, 0.0f, 13 } })
    {
        const auto parts = makeRandomModel (tinyShape (c.depth, c.conditioned), c.seed);
        // A batch of 2 also tests the window part of the mask index, which stays 0 with a single
        // window.
        const double error = compareWithReference (parts, cpu, 2, c.position, c.setPosition, c.seed * 100,
                                                   [] (NetRunner& r)
                                                   {
                                                       EXPECT_FALSE (r.isGpu());
                                                       EXPECT_EQ (r.backendName(), "CPU fp32");
                                                       EXPECT_EQ (copyCurrentDevice().name, "CPU fp32");
                                                   });
        EXPECT_LT (error, 1e-4) << "depth " << c.depth << " conditioned " << c.conditioned << " seed " << c.seed;
    }
}

TEST (NetRunner, AttentionFromProductsAndASoftmaxMatchesWithinHalfPrecision)
{
    loadBackendsWithVulkan();
    const auto parts = makeRandomModel (tinyShape (1), 15);
    // The check proves that the plain path was taken. Without it, a runner that ignored the
    // preference would pass easily, as the limit here is 1e-2 against 1e-4 in the test above.
    const double error = compareWithReference (
        parts, cpu, 2, 0.0f, false, 1500, [] (NetRunner& r)
        { EXPECT_TRUE (r.usesPlainAttention()); },
        true);
    EXPECT_LT (error, 1e-2) << "seed 15";
}

TEST (NetRunner, OnTheSoftwareGpuMasksMatchWithinHalfPrecision)
{
    // Mesa's software driver compiles every shader the graph needs, half a minute on a cold cache:
    // this one runs under the CTest label "gpu" (ctest -L gpu).
    if (std::getenv ("CORVANE_GPU_TESTS") == nullptr)
        GTEST_SKIP() << "GPU tests run with ctest -L gpu";
    loadBackendsWithVulkan();
    // Devices are listed only after the back ends are loaded, so this question has to follow the
    // load.
    if (!vulkanPresent())
        GTEST_SKIP() << "no Vulkan device";
    const auto parts = makeRandomModel (tinyShape (1, true), 21);
    const double error = compareWithReference (parts, vulkanDevice, 1, 0.6f, true, 2100,
                                               [] (NetRunner& r)
                                               {
                                                   EXPECT_TRUE (r.isGpu());
                                                   EXPECT_TRUE (r.isHalf());
                                                   EXPECT_TRUE (r.usesHalfKeysValues());
                                                   EXPECT_EQ (r.backendName(), "Vulkan0 fp16");
                                                   // llvmpipe is Mesa's software rasteriser. Finding it
                                                   // in the adapter text shows that the run didn't land
                                                   // on a hardware GPU, whose rounding could differ.
                                                   EXPECT_NE (r.adapter().find ("llvmpipe"), std::string::npos) << r.adapter();
                                                   const auto device = copyCurrentDevice();
                                                   EXPECT_TRUE (device.gpu);
                                                   EXPECT_EQ (device.adapter, r.adapter());
                                               });
    EXPECT_LT (error, 2e-2) << "seed 21";
}

TEST (NetRunner, AVulkanDeviceThatFaultsLeavesAutoOnTheCpu)
{
    loadBackendsWithVulkan();
    if (!vulkanPresent())
        GTEST_SKIP() << "no Vulkan device";
    DeviceHooks hooks;
    // Replaces the timing of devices whose name starts with "Vulkan" by a huge value, which the
    // start-up test reports as a fault. Other devices still get the real timing, so the CPU can
    // pass and be chosen.
    hooks.timeGuarded = [] (const ComputeDevice& d, ggml_type type, double budget)
    { return d.name.rfind ("Vulkan", 0) == 0 ? 2e30 : timeTestProductGuarded (d, type, budget); };
    setDeviceHooks (hooks);
    auto model = modelFrom (makeRandomModel (tinyShape(), 81));
    ::testing::internal::CaptureStderr();
    {
        // Code 0 allows a fallback: the failed device is reported on stderr and the demixer
        // carries on with the CPU.
        Demixer demixer (model, 0, 1);
        EXPECT_EQ (demixer.deviceName(), "CPU fp32");
        EXPECT_FALSE (demixer.runner().isGpu());
    }
    EXPECT_NE (::testing::internal::GetCapturedStderr().find ("Vulkan0 failed its start-up test (fault)"), std::string::npos);
    // Asking for the Vulkan device by its code is stricter than code 0: the same fault now throws
    // instead of moving to the CPU.
    EXPECT_EQ (failureOf ([&]
                          { Demixer demixer (model, vulkanDevice, 1); }),
               "the requested compute device can't start");
    // The hooks outlive the local variable, so they are cleared here; otherwise later tests in
    // this process would get the faked timing.
    setDeviceHooks ({});
}

TEST (NetRunner, APassThroughModelScalesEveryBinButTheFirst)
{
    loadBackendsWithVulkan();
    const auto parts = makePassThroughModel (tinyShape (1, true), { 0.25f, 1.0f });
    auto model = modelFrom (parts);
    NetRunner runner;
    runner.init (model, cpu, 1);
    // The position is set away from the default to show that it leaves a pass-through model's
    // shares alone.
    runner.setPosition (0.75f);
    const auto left = randomSpectrum (runner.frames(), 5), right = randomSpectrum (runner.frames(), 6);
    runner.setFeatures (0, left.data(), right.data());
    runner.compute();
    std::vector<std::complex<float>> outLeft (left.size()), outRight (right.size());
    for (int k = 0; k < 2; ++k)
    {
        // Both shares are powers of two, so the products are exact in float and the comparisons
        // below can ask for equality instead of a tolerance.
        const float share = k == 0 ? 0.25f : 1.0f;
        runner.applyMasks (k, 0, left.data(), right.data(), outLeft.data(), outRight.data());
        for (size_t i = 0; i < left.size(); ++i)
        {
            // Spectra are stored bin by bin with the frames side by side. With 4 frames, values 0
            // to 3 are the first bin, which applyMasks sets to zero, and value 4 is frame 0 of the
            // second bin.
            const bool firstBin = i < static_cast<size_t> (runner.frames());
            ASSERT_EQ (outLeft[i], firstBin ? std::complex<float>() : left[i] * share) << "estimator " << k << " value " << i;
            ASSERT_EQ (outRight[i], firstBin ? std::complex<float>() : right[i] * share) << "estimator " << k << " value " << i;
        }
    }
}

/** A copy of the parts without the manifest record of one tensor. */
ModelParts without (ModelParts parts, uint32_t id)
{
    // The number must follow a line start and end at a space, so id 16 matches neither 116 nor
    // 160. Putting $1 back keeps the newline before the record; an empty line stays where the
    // record was.
    const std::regex record ("(^|\n)" + std::to_string (id) + " [^\n]*");
    parts.manifest = std::regex_replace (parts.manifest, record, "$1");
    return parts;
}

/** A copy of the parts whose record of one tensor lists other dims. */
ModelParts reshaped (ModelParts parts, uint32_t id, const std::string& countAndDims)
{
    // Keeps the id and the number after it and replaces the rest of the line with the value count,
    // the number of dims and the dims. "57 2 3 19" stands for 57 values in 2 dims, 3 by 19.
    const std::regex record ("(^|\n)(" + std::to_string (id) + " [0-9]+) [^\n]*");
    parts.manifest = std::regex_replace (parts.manifest, record, "$1$2 " + countAndDims);
    return parts;
}

// Appends metadata lines of the form "key value". A case that changes a setting relies on the
// appended line winning over one the parts already hold for that key.
ModelParts withMeta (ModelParts parts, const std::string& lines)
{
    parts.metadata += lines;
    return parts;
}

TEST (NetRunner, ModelsOfOtherShapesFailBeforeAnyDeviceWork)
{
    loadBackendsWithVulkan();
    const auto good = makeRandomModel (tinyShape (1, true), 31);
    ModelShape unequalBands = tinyShape();
    // One bin short of the full spectrum: 3 * 5 + 2 * 11 + 987 = 1024 instead of 1025.
    unequalBands.groups = { { 3, 5 }, { 2, 11 }, { 1, 987 } };
    ModelShape noEstimators = tinyShape();
    noEstimators.estimators = 0;
    ModelShape wideHeads = tinyShape();
    // 512 heads of width 1 have the same product as the supported 16 heads of width 32, so this
    // case fails on the head width itself.
    wideHeads.heads = 512;
    wideHeads.headWidth = 1;

    struct Case
    {
        const char* what;
        ModelParts parts;
        const char* failure;
    };
    // Each entry breaks one rule of a model that is otherwise usable. Heads of -8 and -64 multiply
    // to a valid 512, so the signs need a check of their own. Chunks must be whole hops of 512:
    // 588801 is one sample over 1150 hops, while 2097664 (4097 hops) and 2147483136 (the largest
    // multiple an int holds) divide evenly and fail on length. R140 stands for an absent tensor
    // record and R141 for one with unexpected dims, even when the value count is right, as in 3 by
    // 20 by 1.
    const Case cases[] = {
        { "width 192", withMeta (good, "3 192\n"), "unsupported model shape in tiny" },
        { "heads 16 of 16", withMeta (good, "5 16\n6 16\n"), "unsupported model shape in tiny" },
        { "heads -8 of -64", withMeta (good, "5 -8\n6 -64\n"), "unsupported model shape in tiny" },
        { "head width 1", makeRandomModel (wideHeads, 1), "unsupported model shape in tiny" },
        { "depth 0", withMeta (good, "4 0\n"), "unsupported model shape in tiny" },
        { "depth -3", withMeta (good, "4 -3\n"), "unsupported model shape in tiny" },
        { "FFT 4096", withMeta (good, "7 4096\n"), "unsupported model shape in tiny" },
        { "hop 256", withMeta (good, "8 256\n"), "unsupported model shape in tiny" },
        { "chunk 0", withMeta (good, "9 0\n"), "bad chunk size in tiny" },
        { "chunk 588801", withMeta (good, "9 588801\n"), "bad chunk size in tiny" },
        { "chunk beyond the token table", withMeta (good, "9 2147483136\n"), "bad chunk size in tiny" },
        { "chunk beyond the longest window", withMeta (good, "9 2097664\n"), "bad chunk size in tiny" },
        { "no estimators", makeRandomModel (noEstimators, 1), "model file has no mask estimators" },
        { "bins add up to 1024", makeRandomModel (unequalBands, 1), "the bands don't cover the spectrum" },
        { "band width not whole bins", reshaped (good, 131072 + 2, "57 2 3 19"), "the bands don't cover the spectrum" },
        { "band norm of three dims", reshaped (good, 131072 + 2, "60 3 3 20 1"), "R141" },
        { "final norm missing", without (good, 16), "R140" },
        { "gate weight of another shape", reshaped (good, 65536 + 4, "2048 2 256 8"), "R141" },
        { "strength bias missing", without (good, 33), "R140" },
        { "estimator output biases missing", without (good, 196608 + 256 + 8 + 3), "R140" },
        { "heads not a number", withMeta (good, "5 eight\n"), "invalid stoi argument" },
    };
    for (const auto& c : cases)
    {
        // Built outside failureOf, so the failure has to come from init. Even "eight" for the
        // heads is accepted here and refused only when init reads it as a number.
        auto model = modelFrom (c.parts);
        NetRunner runner;
        EXPECT_EQ (failureOf ([&]
                              { runner.init (model, cpu, 1); }),
                   c.failure)
            << c.what;
    }
}

TEST (NetRunner, SizesComeFromTheModel)
{
    loadBackendsWithVulkan();
    auto parts = makeRandomModel (tinyShape(), 41);
    struct Case
    {
        int batch, expected;
    };
    // The batch asked for is a wish: 0 is raised to 1 and 20 is cut to 8, while 1 and 3 stay as
    // they are.
    for (const auto c : { Case{ 0, 1 }, Case{ 1, 1 }, Case{ 20, 8 }, Case{ 3, 3 } })
    {
        auto model = modelFrom (parts);
        NetRunner runner;
        runner.init (model, cpu, c.batch);
        EXPECT_EQ (runner.batch(), c.expected) << "asked " << c.batch;
    }

    // Heads 16 of width 32 are a supported shape too.
    auto shape = tinyShape();
    shape.heads = 16;
    shape.headWidth = 32;
    shape.chunk = 588800;
    auto model = modelFrom (makeRandomModel (shape, 42));
    NetRunner runner;
    runner.init (model, cpu, 1);
    // A window of 588800 samples holds 1150 hops of 512, and the frames at both ends count: 1150 +
    // 1 = 1151.
    EXPECT_EQ (runner.frames(), 1151);
    EXPECT_EQ (runner.heads(), 16);
    EXPECT_EQ (runner.estimators(), 2);
    ASSERT_EQ (runner.groups().size(), 3u);
    EXPECT_EQ (runner.groups()[1].width, 44);
    EXPECT_EQ (runner.groups()[1].paddedWidth, 64);
    // The two groups before it hold 3 + 2 = 5 bands, so the third group starts at band 5.
    EXPECT_EQ (runner.groups()[2].first, 5);
    // The earlier bands take 3 * 5 + 2 * 11 = 37 bins, and 37 + 988 reaches the full 1025.
    EXPECT_EQ (runner.bands().back().firstBin, 37);
    EXPECT_EQ (runner.bands().back().bins, 988);
    // A periodic Hann window of 2048 samples gives 0.5 - 0.5 * cos (pi / 2) = 0.5 a quarter of the
    // way in. The symmetric form would miss 0.5 by more than this comparison allows.
    EXPECT_FLOAT_EQ (runner.window()[512], 0.5f);
    EXPECT_FALSE (runner.isDereverb());
}

TEST (NetRunner, EachLayerBuildsOneTimeAndOneFrequencyTransformer)
{
    loadBackendsWithVulkan();
    // Builds a model of the given depth and counts the graph nodes with exactly this name. No
    // compute is needed, as init has already built the graph.
    auto count = [] (int depth, const char* name)
    {
        auto model = modelFrom (makeRandomModel (tinyShape (depth), 51));
        NetRunner runner;
        runner.init (model, cpu, 1);
        const auto names = runner.nodeNames();
        return std::count (names.begin(), names.end(), std::string (name));
    };
    const auto time1 = count (1, "time:"), freq1 = count (1, "freq:");
    // Guards the two comparisons below, which would also hold if no node had the name and the
    // counts were all 0.
    EXPECT_GT (time1, 20);
    EXPECT_EQ (freq1, time1);
    EXPECT_EQ (count (2, "time:"), 2 * time1);
}

TEST (NetRunner, SetPositionChangesOnlyConditionedModels)
{
    loadBackendsWithVulkan();
    for (const bool conditioned : { false, true })
    {
        auto model = modelFrom (makeRandomModel (tinyShape (1, conditioned), 61));
        NetRunner runner;
        runner.init (model, cpu, 1);
        const auto left = randomSpectrum (runner.frames(), 7), right = randomSpectrum (runner.frames(), 8);
        runner.setFeatures (0, left.data(), right.data());
        runner.compute();
        // Plain auto makes a copy. A reference could end up showing the values of the second
        // compute and make the comparison pointless.
        const auto before = runner.maskValues (0, 2);
        runner.setPosition (0.1f);
        runner.compute();
        // Exact equality is intended: without conditioning, the same features must give the same
        // values bit for bit, whatever the position.
        EXPECT_EQ (runner.maskValues (0, 2) == before, !conditioned) << "conditioned " << conditioned;
    }
}

TEST (NetRunner, TheModelsWeightsMayGoOnceTheRunnerIsReady)
{
    loadBackendsWithVulkan();
    auto model = modelFrom (makePassThroughModel (tinyShape (1, true), { 0.5f, 0.5f }));
    Demixer demixer (model, cpu, 0);
    // The runner must hold what it needs by now, because the compute below happens after the
    // release. The model's settings remain readable, as the position lookup shows.
    model.releaseWeights();
    EXPECT_FLOAT_EQ (model.dereverbPosition ("xhigh"), 1.0f);
    const auto left = randomSpectrum (demixer.runner().frames(), 9);
    demixer.runner().setFeatures (0, left.data(), left.data());
    demixer.runner().compute();
    // The first value belongs to the first bin and still holds the share, so the zeroing of that
    // bin happens in applyMasks and not in the masks.
    EXPECT_FLOAT_EQ (demixer.runner().maskValues (1, 0)[0], 0.5f);
}

TEST (Demixer, WindowingSettingsAreChecked)
{
    loadBackendsWithVulkan();
    auto shape = tinyShape();
    shape.chunk = 588800;
    auto parts = makeRandomModel (shape, 71);
    // Keys 10 and 11 carry the overlap and the group size that the demixer reports below.
    parts.metadata += "10 2\n11 1\n";
    auto model = modelFrom (parts);
    Demixer demixer (model, cpu, 0);
    EXPECT_EQ (demixer.chunk(), 588800);
    EXPECT_EQ (demixer.overlap(), 2);
    EXPECT_EQ (demixer.group(), 1);
    EXPECT_EQ (demixer.deviceName(), "CPU fp32");
    EXPECT_FALSE (demixer.isConditioned());

    demixer.setJoin (441728, 58880);
    EXPECT_EQ (demixer.join().step, 441728);
    // Step and fade together may not exceed the window. The room left is 588800 - 441728 = 147072,
    // and this fade is one sample more.
    EXPECT_EQ (failureOf ([&]
                          { demixer.setJoin (441728, 588800 - 441728 + 1); }),
               "bad window join");
    EXPECT_EQ (failureOf ([&]
                          { demixer.setJoin (0, 100); }),
               "bad window join");
    EXPECT_EQ (failureOf ([&]
                          { demixer.setJoin (100, -1); }),
               "bad window join");
    // The sum of these two values doesn't fit in an int, so the limit has to hold without a
    // wrapped sum slipping under it.
    EXPECT_EQ (failureOf ([&]
                          { demixer.setJoin (2147483647, 2147483647); }),
               "bad window join");
    // The refused joins have left the earlier one untouched.
    EXPECT_EQ (demixer.join().fade, 58880);

    // An overlap of 0 keeps the join, while a positive one such as 3 replaces it and sets its step
    // back to 0.
    demixer.setOverlap (0);
    EXPECT_EQ (demixer.join().step, 441728);
    // A single sample beyond the window length needs a second window.
    EXPECT_EQ (demixer.windowCount (588801), 2);
    demixer.setOverlap (3);
    EXPECT_EQ (demixer.overlap(), 3);
    EXPECT_EQ (demixer.join().step, 0);
    // More windows than samples would leave less than one sample between window starts.
    EXPECT_EQ (failureOf ([&]
                          { demixer.setOverlap (588801); }),
               "bad window overlap 588801: it must be 1 to 588800 windows per window length");
    EXPECT_EQ (failureOf ([&]
                          { demixer.demixUnits (Stereo (10), {}, {}); }),
               "demixUnits needs a join");
}

TEST (Demixer, APassThroughModelGivesEachPartItsShareOfTheSignal)
{
    loadBackendsWithVulkan();
    auto model = modelFrom (makePassThroughModel (tinyShape(), { 0.25f, 0.75f }));
    Demixer demixer (model, cpu, 0);
    model.releaseWeights();
    // Step and fade add up to exactly the window of 1536 samples, the longest fade this step
    // allows.
    demixer.setJoin (1024, 512);

    Stereo signal (9000);
    for (size_t i = 0; i < signal.frames(); ++i)
    {
        // The channels differ in level, frequency and phase, so a swap would show. Over 2048
        // samples the tones lie near bins 23 and 36, far enough from the first bin that its
        // removal costs little.
        signal.left[i] = 0.5f * static_cast<float> (std::sin (0.07 * static_cast<double> (i)));
        signal.right[i] = 0.3f * static_cast<float> (std::sin (0.11 * static_cast<double> (i) + 1.0));
    }
    int calls = 0;
    const auto outputs = demixer.demix (signal, [&calls] (double)
                                        { ++calls; return true; });
    ASSERT_EQ (outputs.size(), 2u);
    // Progress is reported once per window, and the callback returns true each time so that the
    // run goes on to the end.
    EXPECT_EQ (calls, demixer.windowCount (9000));
    EXPECT_GT (demixer.secondsPerWindow(), 0.0);
    for (size_t k = 0; k < 2; ++k)
    {
        const float share = k == 0 ? 0.25f : 0.75f;
        double error = 0.0, energy = 0.0;
        for (size_t i = 0; i < signal.frames(); ++i)
        {
            error += std::pow (outputs[k].left[i] - share * signal.left[i], 2.0) + std::pow (outputs[k].right[i] - share * signal.right[i], 2.0);
            energy += std::pow (share * signal.left[i], 2.0) + std::pow (share * signal.right[i], 2.0);
        }
        // Only the first bin (the level of each frame) is taken out.
        EXPECT_LT (std::sqrt (error / energy), 2e-2) << "estimator " << k;
    }
}
} // namespace
} // namespace rvb
