/*
 * Checks how a RealtimeNet takes in a model: which metadata and tensors make load throw and with
 * what text, what the getters report before and after a load, and when two nets hold the same
 * packed weights. The failure tests build small models in memory and compare the text that
 * loadFailure makes of the exception. The sharing test also writes a real file, because sharing
 * depends on a path whose status can be read.
 */
#include "live/RealtimeNet.h"
#include "live/RealtimeRuntime.h"
#include "live/tests/LiveTestModels.h"
#include "native/src/model/ModelContainer.h"
#include "platform/cpu/CpuFeatures.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>

namespace rev
{
namespace
{
// Gives the exception's text, or the empty string when the load succeeds, so an expected success
// is compared with "". The net is local, so no case sees state left by an earlier one.
std::string loadFailure (std::unique_ptr<rvb::ModelFile> model)
{
    rvb::RealtimeNet net;
    try
    {
        net.load (std::move (model));
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return {};
}

// The tensors come from the plain small model, so a failure is down to the metadata alone. The
// name m.cvm given here is the one the expected messages end in.
std::string failureWith (const std::string& metadata)
{
    return loadFailure (testing::liveModel (rvb::makeLiveIdentityModel (testing::smallLiveShape()), metadata, "m.cvm"));
}
} // namespace

TEST (RealtimeNetModel, RejectsEveryMalformedShapeBeforeSizingAnything)
{
    const std::string shape = "unsupported realtime model shape in m.cvm";
    struct Case
    {
        const char* label;
        const char* metadata;
        std::string message;
    };
    // Head width is channels over heads: 130 / 1 = 130 is over 128, 255 / 3 = 85 is odd, and 256
    // doesn't divide by 6. The lists with a negative or zero band still add up to the right 129
    // bins (16 + 16 + 32 - 32 + 97), so they fail for the bad width and not for the sum. 16 + 16 +
    // 32 + 32 + 32 = 128 is one bin short and gets its own message.
    const Case cases[] = {
        { "format 2", "1 2\n", "R701" },
        { "format text", "1 three\n", "invalid stoi argument" },
        { "width 256 with 6 heads", "3 256\n5 6\n", shape },
        { "head width over 128", "3 130\n5 1\n", shape },
        { "odd head width", "3 255\n5 3\n", shape },
        { "one channel", "17 1\n", shape },
        { "no heads", "5 0\n", shape },
        { "negative heads", "5 -4\n", shape },
        { "FFT size 0", "7 0\n", shape },
        { "odd FFT size", "7 255\n", shape },
        { "hop 0", "8 0\n", shape },
        { "hop above half the FFT", "8 129\n", shape },
        { "no time context", "19 0\n", shape },
        { "negative look-ahead", "20 -1\n", shape },
        { "no taps", "21 0\n", shape },
        { "huge layer count", "4 2000000000\n", shape },
        { "huge context", "19 100000000\n", shape },
        { "huge feature width", "22 1000000\n", shape },
        { "buffers over the cap", "19 1024\n4 64\n3 4096\n5 32\n", shape },
        { "negative band width", "27 16,16,32,-32,97\n", shape },
        { "zero band width", "27 0,16,16,32,32,33\n", shape },
        { "bands short of the spectrum", "27 16,16,32,32,32\n", "the bands don't cover the spectrum in m.cvm" },
        { "no bands", "27 \n", "the bands don't cover the spectrum in m.cvm" },
        { "band text", "27 16,x\n", "invalid stoi argument" },
        { "xhigh text", "28 high\n", "invalid stof argument" },
        { "smoothing text", "24 fast\n", "invalid stod argument" },
        { "width out of range", "3 99999999999\n", "stoi argument out of range" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (failureWith (c.metadata), c.message) << c.label;
}

TEST (RealtimeNetModel, ReportsAMissingOrMisshapenTensor)
{
    // A changed manifest line gives R141 and a removed one R140, so a wrong shape and an absent
    // tensor stay distinguishable.
    auto misshapen = rvb::makeLiveIdentityModel (testing::smallLiveShape());
    testing::editManifestLine (misshapen, 0x1010008, "2 32 96");
    EXPECT_EQ (loadFailure (testing::liveModel (std::move (misshapen))), "R141");
    auto missing = rvb::makeLiveIdentityModel (testing::smallLiveShape());
    testing::removeManifestLine (missing, 0x1030000);
    EXPECT_EQ (loadFailure (testing::liveModel (std::move (missing))), "R140");
    // A model built without conditioning is a valid variant and must load without an error.
    auto unconditioned = testing::smallLiveShape();
    unconditioned.conditioned = false;
    EXPECT_EQ (loadFailure (testing::liveModel (rvb::makeLiveIdentityModel (unconditioned))), "");
}

TEST (RealtimeNetModel, ReadsBandsStrengthsAndLatency)
{
    rvb::RealtimeNet net;
    // The getters must answer before the first load too, with these defaults.
    EXPECT_EQ (net.latency(), 8192);
    EXPECT_EQ (net.strengthPosition ("high"), 1.0f);
    auto shape = testing::smallLiveShape();
    shape.xhigh = "1.25";
    // Empty pieces are skipped, a blank before a number is accepted, trailing text ignored.
    net.load (testing::liveModel (rvb::makeLiveIdentityModel (shape), "27 16,16,, 32,32x,33\n"));
    EXPECT_TRUE (net.hasStrength ("xhigh"));
    EXPECT_FLOAT_EQ (net.strengthPosition ("xhigh"), 1.25f);
    EXPECT_FLOAT_EQ (net.strengthPosition ("low"), 0.3f);
    EXPECT_FLOAT_EQ (net.strengthPosition ("medium"), 0.4f);
    // Four hops of 64 plus 128 make 384 samples.
    EXPECT_EQ (net.latency(), (2 + 2) * 64 + 128);
    EXPECT_EQ (net.hopSize(), 64);
    // 129 is 256 / 2 + 1. The band list above reads as 16 + 16 + 32 + 32 + 33 = 129, which is why
    // that load succeeds.
    EXPECT_EQ (net.binCount(), 129);

    // A second load on the same net must drop the xhigh value of the previous model; a name
    // without a value falls back to 1.0.
    net.load (testing::liveModel (rvb::makeLiveIdentityModel (testing::smallLiveShape())));
    EXPECT_FALSE (net.hasStrength ("xhigh"));
    EXPECT_EQ (net.strengthPosition ("xhigh"), 1.0f);
    EXPECT_EQ (net.strengthPosition ("unknown"), 1.0f);
}

TEST (RealtimeNetModel, AFailedLoadLeavesNoHopRunning)
{
    rvb::RealtimeNet net;
    net.load (testing::liveModel (rvb::makeLiveIdentityModel (testing::smallLiveShape())));
    // One band of width 1 can't cover 129 bins, so this load throws on a net that already held a
    // working model.
    EXPECT_THROW (net.load (testing::liveModel (rvb::makeLiveIdentityModel (testing::smallLiveShape()), "27 1\n")), std::runtime_error);
    // 4096 samples are far beyond the 384 of latency, so the first model would have queued output
    // had it stayed active.
    std::vector<float> input (4096, 0.5f), output (4096);
    net.processHop (input.data(), nullptr, 4096);
    EXPECT_EQ (net.queuedOutput(), 0);
}
} // namespace rev

namespace rev
{
TEST (RealtimeNetModel, SharesPackedWeightsOnlyBetweenTheSameWeights)
{
    if (!platform::cpuHasAvx2AndFma())
        GTEST_SKIP() << "packed weights belong to the AVX2 kernels";
    rev::testing::TempDir dir;
    const auto path = dir / "rt.cvm";
    const auto shape = testing::smallLiveShape();
    rvb::writeModelFile (path, rvb::makeLiveRandomModel (shape, 1));
    struct stat before
    {
    };
    ASSERT_EQ (::stat (path.c_str(), &before), 0);
    const auto load = [] (rvb::RealtimeNet& net, const std::string& file)
    { net.load (std::make_unique<rvb::ModelFile> (rvb::readModelFile (file)), rtIsaAvx2); };

    // The nets stay alive until the end of the test, so the pointers compared below belong to nets
    // that exist at the same time.
    rvb::RealtimeNet first, second, replaced, unnamed, alsoUnnamed;
    load (first, path);
    load (second, path);
    ASSERT_NE (first.packedWeightsIdentity(), nullptr);
    EXPECT_EQ (first.packedWeightsIdentity(), second.packedWeightsIdentity());

    // Other weights in a file of the same name, size and time must not reuse the packed copy.
    rvb::writeModelFile (path, rvb::makeLiveRandomModel (shape, 2));
    // The order is access time, then modification time, as utimensat expects. The same shape keeps
    // the file size equal; the change time can't be put back this way.
    const timespec times[2] = { before.st_atim, before.st_mtim };
    ASSERT_EQ (::utimensat (AT_FDCWD, path.c_str(), times, 0), 0);
    load (replaced, path);
    EXPECT_NE (replaced.packedWeightsIdentity(), first.packedWeightsIdentity());

    // Without a readable file status nothing is shared.
    unnamed.load (testing::liveModel (rvb::makeLiveRandomModel (shape, 1), {}, dir / "missing.cvm"), rtIsaAvx2);
    // Both models come from seed 1 and hold equal weights, so the difference below comes from the
    // absent file and not from the content.
    alsoUnnamed.load (testing::liveModel (rvb::makeLiveRandomModel (shape, 1), {}, dir / "missing.cvm"), rtIsaAvx2);
    EXPECT_NE (unnamed.packedWeightsIdentity(), alsoUnnamed.packedWeightsIdentity());

    // The portable kernels use no packed copy, which shows as a null identity.
    rvb::RealtimeNet portable;
    portable.load (testing::liveModel (rvb::makeLiveRandomModel (shape, 1)), rtIsaPortable);
    EXPECT_EQ (portable.packedWeightsIdentity(), nullptr);
}
} // namespace rev
