#include "native/src/cli/RunMemory.h"

#include <gtest/gtest.h>

namespace rvb
{
namespace
{
TEST (RunMemory, MemAvailableIsReadInBytesAndAnythingElseSaysNothing)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::optional<uint64_t> bytes;
    };
    const Case cases[] = {
        { "a real listing", "MemTotal:       32791008 kB\nMemFree:         1203400 kB\nMemAvailable:   23745108 kB\nBuffers:  1 kB\n", 23745108ull * 1024 },
        { "the last line without a line feed", "MemFree: 5 kB\nMemAvailable: 7 kB", 7ull * 1024 },
        { "no such line (an old kernel)", "MemTotal: 1000 kB\nMemFree: 500 kB\n", std::nullopt },
        { "no number", "MemAvailable:  kB\n", std::nullopt },
        { "another unit", "MemAvailable: 5 MB\n", std::nullopt },
        { "beyond 64 bits once in bytes", "MemAvailable: 18446744073709551615 kB\n", std::nullopt },
        { "empty", "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseMemAvailable (c.text), c.bytes) << c.name;
}

/** The estimate of a six-part mix of stereo audio at 44.1 kHz with networks of the real size
    (depth 12, 63 bands: weight files of 705 and 208 MB), in MiB. */
double realMixMiB (double seconds)
{
    RunFootprint f;
    f.inputFrames = f.processingFrames = static_cast<int64_t> (seconds * 44100);
    f.parts = 6;
    f.isMix = true;
    f.separatorBytes = 2 * 704956237ull + (500ull << 20);
    f.dereverbBytes = 2 * 208457279ull + (200ull << 20);
    return static_cast<double> (estimatePeakBytes (f)) / 1048576.0;
}

TEST (RunMemory, TheEstimateCoversTheMeasuredPeaksOfRealSizedRuns)
{
    // Measured maximum resident sizes of whole runs on the CPU (MiB): a second of audio is all
    // networks; a long input is all audio, at about 9.5 copies of the signal while separating.
    EXPECT_GT (realMixMiB (1.0), 1921.0);
    EXPECT_LT (realMixMiB (1.0), 1.5 * 1921.0);
    // The per-second slope measured on pass-through models between 30 s and 120 s.
    const double slope = (1051.0 - 744.0) / 90.0;
    EXPECT_GT ((realMixMiB (600.0) - realMixMiB (300.0)) / 300.0, slope);
    EXPECT_LT ((realMixMiB (600.0) - realMixMiB (300.0)) / 300.0, 2.5 * slope);
}

TEST (RunMemory, ASingleRunNeedsNoSeparatorAndLessThanAMix)
{
    RunFootprint single;
    single.inputFrames = single.processingFrames = 44100 * 60;
    single.separatorBytes = 1ull << 40; // not used without separation
    single.dereverbBytes = 1ull << 20;
    auto mix = single;
    mix.isMix = true;
    mix.parts = 6;
    EXPECT_LT (estimatePeakBytes (single), 1ull << 30);
    EXPECT_GT (estimatePeakBytes (mix), 1ull << 40);
}
} // namespace
} // namespace rvb
