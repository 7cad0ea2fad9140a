/*
 * Checks the WAV reader and writer against bytes built by hand and against the sox and soxi
 * programs, which have to be installed. Small helpers assemble chunks, and parameterized tables
 * feed them to readWav as valid or broken files. The writer's output is compared byte by byte,
 * read back by both sides, and tested for failures: a failed write must name the final path, keep
 * the old target and leave no temporary file ending in .part.wav.
 */
#include "native/src/audio/WavFile.h"
#include "native/src/tests/EngineTestSupport.h"
#include "testing/ScopedFileSizeLimit.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <sys/mman.h>
#include <unistd.h>

namespace rvb
{
namespace
{
using testing::TempDir;

// Low byte first on any host: 44100 is 0xAC44 and becomes 44 AC. Higher bits are dropped, which
// lets le32 pass its whole value for the lower half.
std::string le16 (uint32_t v)
{
    return { static_cast<char> (v & 255), static_cast<char> ((v >> 8) & 255) };
}
std::string le32 (uint32_t v)
{
    return le16 (v) + le16 (v >> 16);
}

// The size field counts the body without the pad byte. "abc" gives size 3 but takes 12 bytes in
// all: 8 of header, 3 of body and a zero that keeps the next chunk at an even offset.
std::string chunk (const std::string& id, const std::string& body, bool pad = true)
{
    return id + le32 (static_cast<uint32_t> (body.size())) + body + (pad && body.size() % 2 == 1 ? std::string (1, '\0') : "");
}

std::string fmtBody (uint32_t code, uint32_t channels, uint32_t rate, uint32_t bits)
{
    // Whole bytes only: 12 bits count as 1 byte and 4 bits as 0, so odd widths get a block size
    // that follows from this division. Stereo at 16 bits gives 4 bytes a frame.
    const uint32_t block = channels * (bits / 8);
    return le16 (code) + le16 (channels) + le32 (rate) + le32 (rate * block) + le16 (block) + le16 (bits);
}

// The RIFF size leaves out its own 8 header bytes but includes the 4 of "WAVE".
std::string wav (const std::string& chunks)
{
    return "RIFF" + le32 (static_cast<uint32_t> (4 + chunks.size())) + "WAVE" + chunks;
}

std::string pcm16 (std::initializer_list<int> samples)
{
    std::string bytes;
    // The mask keeps the two's complement pattern: -32768 becomes 0x8000, stored as 00 80.
    for (const int s : samples)
        bytes += le16 (static_cast<uint32_t> (s) & 0xFFFF);
    return bytes;
}

// The channel count is that of the file; the audio is held as left and right whatever the count.
struct Decoded
{
    Stereo audio;
    int32_t rate = 0;
    int channels = 0;
};

Decoded read (const std::string& path)
{
    Decoded d;
    d.audio = readWav (path, d.rate, &d.channels);
    return d;
}

// Turns an exception into its text so that tests can compare whole messages. The text for success
// equals none of the expected errors, so an action that wrongly succeeds fails the comparison, and
// a test can also demand success by it.
std::string failureOf (const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(no failure)";
}

void runSox (const std::vector<std::string>& arguments)
{
    // The -D option turns dithering off; with it on, sox could add noise when it reduces the
    // sample width and exact comparisons would fail.
    std::vector<std::string> argv{ "sox", "-D" };
    argv.insert (argv.end(), arguments.begin(), arguments.end());
    const auto result = testing::runProgram (argv);
    ASSERT_EQ (result.exitCode, 0) << result.err;
}

struct SoxCase
{
    // The name also steers the test: "loat" in it selects floating-point input, and "plain" makes
    // sox write the basic PCM header. Renaming a case can change what it tests.
    const char* name;
    std::vector<std::string> encoding; // sox options of the raw input and the WAV output
    int channels, bytesPerSample;
    // Decodes one sample from its raw bytes, independently of the reader under test.
    std::function<float (const unsigned char*)> expected;
};

// Test listings name the case instead of dumping its bytes.
void PrintTo (const SoxCase& c, std::ostream* os)
{
    *os << c.name;
}

class SoxWrittenFiles : public ::testing::TestWithParam<SoxCase>
{
};

TEST_P (SoxWrittenFiles, ReadAsTheirSamples)
{
    const auto& c = GetParam();
    TempDir dir;
    constexpr int frames = 1237;
    const unsigned seed = 42;
    std::mt19937 random (seed);
    std::string raw (static_cast<size_t> (frames * c.channels * c.bytesPerSample), '\0');
    // The cast keeps the lowest 8 bits, so integer samples cover their whole range, extremes
    // included.
    for (auto& byte : raw)
        byte = static_cast<char> (random());
    // The first letter is left out so that both "float32" and "extensibleFloat32" match.
    const bool isFloat = std::string (c.name).find ("loat") != std::string::npos;
    if (isFloat)
    {
        // Random bytes would make NaNs; use real sample values.
        std::uniform_real_distribution<double> uniform (-1.0, 1.0);
        for (int i = 0; i < frames * c.channels; ++i)
        {
            if (c.bytesPerSample == 4)
            {
                const auto v = static_cast<float> (uniform (random));
                std::memcpy (raw.data() + 4 * i, &v, 4);
            }
            else
            {
                const double v = uniform (random);
                std::memcpy (raw.data() + 8 * i, &v, 8);
            }
        }
    }
    testing::writeFile (dir / "in.raw", raw);

    std::vector<std::string> arguments{ "-t", "raw", "-r", "48000", "-c", std::to_string (c.channels) };
    // Options of sox apply to the file named next, so the encoding has to come before the raw
    // input, and the output type before the output path.
    arguments.insert (arguments.end(), c.encoding.begin(), c.encoding.end());
    arguments.insert (arguments.end(), { dir / "in.raw" });
    if (std::string (c.name).find ("plain") != std::string::npos)
        arguments.insert (arguments.end(), { "-t", "wavpcm" });
    arguments.push_back (dir / "out.wav");
    runSox (arguments);

    const auto d = read (dir / "out.wav");
    EXPECT_EQ (d.rate, 48000);
    EXPECT_EQ (d.channels, c.channels);
    ASSERT_EQ (d.audio.frames(), static_cast<size_t> (frames));
    // The right channel must be full length for a mono file too.
    ASSERT_EQ (d.audio.right.size(), static_cast<size_t> (frames));
    const auto* bytes = reinterpret_cast<const unsigned char*> (raw.data());
    // A mono sample is expected on both sides. With six channels the first two become left and
    // right and the other four are ignored.
    const int rightChannel = c.channels > 1 ? 1 : 0;
    // sox carries samples as 32-bit integers inside, so floats come out of it within 2^-25.
    const float tolerance = isFloat ? 3e-8f : 0.0f;
    for (int f = 0; f < frames; ++f)
    {
        const auto* frame = bytes + f * c.channels * c.bytesPerSample;
        ASSERT_NEAR (d.audio.left[static_cast<size_t> (f)], c.expected (frame), tolerance) << "frame " << f << " (seed " << seed << ")";
        ASSERT_NEAR (d.audio.right[static_cast<size_t> (f)], c.expected (frame + rightChannel * c.bytesPerSample), tolerance) << "frame " << f;
    }
}

// The two bytes form 0 to 65535, and the cast to int16_t brings the sign back: 00 80 is 32768,
// then -32768, then -1.0. The largest value is 32767 / 32768, just below 1.
float fromS16 (const unsigned char* p)
{
    return static_cast<float> (static_cast<int16_t> (p[0] | (p[1] << 8)) / 32768.0);
}
float fromS24 (const unsigned char* p)
{
    const auto u = static_cast<uint32_t> (p[0]) | (static_cast<uint32_t> (p[1]) << 8) | (static_cast<uint32_t> (p[2]) << 16);
    // Shifting up by 8 puts the sign bit on top, and shifting back down copies it: FF FF FF
    // becomes -256, then -1, so the sample is -1 / 8388608.
    return static_cast<float> ((static_cast<int32_t> (u << 8) >> 8) / 8388608.0);
}
float fromS32 (const unsigned char* p)
{
    int32_t v;
    std::memcpy (&v, p, 4);
    // The division is exact in double, so rounding happens once, in the cast. The largest integer,
    // 2147483647, rounds to 1.0f.
    return static_cast<float> (v / 2147483648.0);
}
float fromU8 (const unsigned char* p)
{
    // WAV stores 8-bit samples unsigned around 128: 0 gives -1, 128 gives 0 and 255 gives
    // 0.9921875.
    return static_cast<float> ((p[0] - 128) / 128.0);
}
float fromF32 (const unsigned char* p)
{
    float v;
    std::memcpy (&v, p, 4);
    return v;
}
float fromF64 (const unsigned char* p)
{
    double v;
    std::memcpy (&v, p, 8);
    // Rounds to the nearest float, as the reader is expected to do; the 32-bit case needs no
    // conversion.
    return static_cast<float> (v);
}

// Channels and bytes per sample size the raw input, so in each row they have to agree with the -b
// option, and the decoder with the encoding.
const SoxCase soxCases[] = {
    { "plain16BitMono", { "-e", "signed-integer", "-b", "16" }, 1, 2, fromS16 },
    { "plain16BitStereo", { "-e", "signed-integer", "-b", "16" }, 2, 2, fromS16 },
    { "extensible24BitStereo", { "-e", "signed-integer", "-b", "24" }, 2, 3, fromS24 },
    { "extensible32BitInteger", { "-e", "signed-integer", "-b", "32" }, 2, 4, fromS32 },
    { "plain8BitUnsigned", { "-e", "unsigned-integer", "-b", "8" }, 2, 1, fromU8 },
    { "float32WithFactChunk", { "-e", "floating-point", "-b", "32" }, 2, 4, fromF32 },
    { "float64", { "-e", "floating-point", "-b", "64" }, 1, 8, fromF64 },
    { "extensibleFloat32SixChannels", { "-e", "floating-point", "-b", "32" }, 6, 4, fromF32 },
    { "extensible16BitSixChannels", { "-e", "signed-integer", "-b", "16" }, 6, 2, fromS16 },
};

// The names become part of the test names, so they have to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P (Sox, SoxWrittenFiles, ::testing::ValuesIn (soxCases),
                          [] (const ::testing::TestParamInfo<SoxCase>& testInfo)
                          { return std::string (testInfo.param.name); });

struct LayoutCase
{
    const char* name;
    std::string bytes;
    std::string failure; // after the path; empty: reads
    // Whole frames only: five 16-bit samples after a data header claiming 4000 bytes make 2 stereo
    // frames, and the fifth sample is dropped. Rows that expect a failure leave this and the first
    // samples at 0, as they are not compared.
    size_t frames;
    float firstLeft, firstRight;
};

// Test listings name the case instead of dumping its bytes.
void PrintTo (const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class HandMadeFiles : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P (HandMadeFiles, ReadOrFailByTheirLayout)
{
    const auto& c = GetParam();
    TempDir dir;
    const auto path = dir / "x.wav";
    testing::writeFile (path, c.bytes);
    if (!c.failure.empty())
    {
        // The message has to be the path and the listed text, with nothing added.
        EXPECT_EQ (failureOf ([&]
                              { read (path); }),
                   path + c.failure);
        return;
    }
    const auto d = read (path);
    ASSERT_EQ (d.audio.frames(), c.frames);
    ASSERT_EQ (d.audio.right.size(), c.frames);
    // Empty audio has no first sample to look at.
    if (c.frames > 0)
    {
        EXPECT_EQ (d.audio.left[0], c.firstLeft);
        EXPECT_EQ (d.audio.right[0], c.firstRight);
    }
}

// Defined before the table because objects in one source file are initialized in the order of
// their definitions, and the table's rows copy it.
const std::string stereo16 = fmtBody (1, 2, 44100, 16);

// The rows also fix the order of the checks. A bad layout or rate fails even without a data chunk,
// while an unsupported sample format fails only if there is a whole frame to decode: 12-bit stereo
// with one data byte is empty audio, with four it is an error. Rates from 1000 to 768000 are
// accepted, both ends included. A data size of all ones means up to the end of the file.
const LayoutCase layoutCases[] = {
    { "oddListChunkBeforeFmtIsSkippedWithItsPad", wav (chunk ("LIST", "abc") + chunk ("fmt ", stereo16) + chunk ("data", pcm16 ({ 16384, -32768 }))), "", 1, 0.5f, -1.0f },
    { "dataClaimingMoreThanTheFileGivesWhatIsThere", wav (chunk ("fmt ", stereo16) + "data" + le32 (4000) + pcm16 ({ 1, 2, 3, 4, 5 })), "", 2, 1.0f / 32768, 2.0f / 32768 },
    { "dataSizeOfAllOnesRunsToTheEnd", wav (chunk ("fmt ", stereo16) + "data" + le32 (0xFFFFFFFF) + pcm16 ({ 8192, 0, 1, 2, 3, 4 })), "", 3, 0.25f, 0.0f },
    { "chunksAfterDataAreNotRead", wav (chunk ("fmt ", stereo16) + chunk ("data", pcm16 ({ 0, 0 })) + chunk ("fmt ", fmtBody (9, 0, 0, 0))), "", 1, 0.0f, 0.0f },
    { "aLaterFmtReplacesAnEarlierOne", wav (chunk ("fmt ", fmtBody (1, 1, 8000, 8)) + chunk ("fmt ", stereo16) + chunk ("data", pcm16 ({ 100, 200 }))), "", 1, 100.0f / 32768, 200.0f / 32768 },
    { "noDataChunkIsEmptyAudio", wav (chunk ("fmt ", stereo16)), "", 0, 0, 0 },
    { "twelveBitWithoutFramesIsEmpty", wav (chunk ("fmt ", fmtBody (1, 2, 44100, 12)) + chunk ("data", "\x01")), "", 0, 0, 0 },
    { "noFmtChunk", wav (chunk ("data", pcm16 ({ 1, 2 }))), ": unsupported WAV layout", 0, 0, 0 },
    { "fmtAfterData", wav (chunk ("data", pcm16 ({ 1, 2 })) + chunk ("fmt ", stereo16)), ": unsupported WAV layout", 0, 0, 0 },
    { "fmtShorterThanItsFields", wav (chunk ("fmt ", stereo16.substr (0, 14)) + chunk ("data", pcm16 ({ 1, 2 }))), ": unsupported WAV layout", 0, 0, 0 },
    { "fmtLongerThanTheFile", wav ("fmt " + le32 (1000) + stereo16), ": unsupported WAV layout", 0, 0, 0 },
    { "sampleWidthBelowOneByte", wav (chunk ("fmt ", fmtBody (1, 2, 44100, 4)) + chunk ("data", pcm16 ({ 1, 2 }))), ": unsupported WAV layout", 0, 0, 0 },
    { "zeroChannels", wav (chunk ("fmt ", fmtBody (1, 0, 44100, 16)) + chunk ("data", pcm16 ({ 1, 2 }))), ": unsupported WAV layout", 0, 0, 0 },
    { "zeroRate", wav (chunk ("fmt ", fmtBody (1, 2, 0, 16)) + chunk ("data", pcm16 ({ 1, 2 }))), ": unsupported WAV layout", 0, 0, 0 },
    { "negativeRate", wav (chunk ("fmt ", fmtBody (1, 2, 0x80000000u, 16)) + chunk ("data", pcm16 ({ 1, 2 }))), ": unsupported WAV layout", 0, 0, 0 },
    { "rateOfOneHertz", wav (chunk ("fmt ", fmtBody (1, 2, 1, 16)) + chunk ("data", pcm16 ({ 1, 2 }))), ": unsupported WAV layout", 0, 0, 0 },
    { "rateOfTwoHertz", wav (chunk ("fmt ", fmtBody (1, 2, 2, 16)) + chunk ("data", pcm16 ({ 1, 2 }))), ": unsupported WAV layout", 0, 0, 0 },
    { "rateJustBelowTheLowest", wav (chunk ("fmt ", fmtBody (1, 2, 999, 16)) + chunk ("data", pcm16 ({ 1, 2 }))), ": unsupported WAV layout", 0, 0, 0 },
    { "rateJustAboveTheHighest", wav (chunk ("fmt ", fmtBody (1, 2, 768001, 16)) + chunk ("data", pcm16 ({ 1, 2 }))), ": unsupported WAV layout", 0, 0, 0 },
    { "badRateWithoutData", wav (chunk ("fmt ", fmtBody (1, 2, 1, 16))), ": unsupported WAV layout", 0, 0, 0 },
    { "lowestRateIsRead", wav (chunk ("fmt ", fmtBody (1, 2, 1000, 16)) + chunk ("data", pcm16 ({ 16384, 0 }))), "", 1, 0.5f, 0.0f },
    { "highestRateIsRead", wav (chunk ("fmt ", fmtBody (1, 2, 768000, 16)) + chunk ("data", pcm16 ({ 0, 16384 }))), "", 1, 0.0f, 0.5f },
    { "twelveBitPcm", wav (chunk ("fmt ", fmtBody (1, 2, 44100, 12)) + chunk ("data", pcm16 ({ 1, 2 }))), ": unsupported sample format", 0, 0, 0 },
    { "aLawCode", wav (chunk ("fmt ", fmtBody (6, 1, 8000, 8)) + chunk ("data", "\x10\x20")), ": unsupported sample format", 0, 0, 0 },
    { "extensibleWithoutSubFormat", wav (chunk ("fmt ", fmtBody (0xFFFE, 2, 44100, 16) + le16 (0)) + chunk ("data", pcm16 ({ 1, 2 }))), ": unsupported sample format", 0, 0, 0 },
    { "notRiff", "RIFX" + le32 (4) + "WAVE", " is not a WAV file", 0, 0, 0 },
    { "notWave", "RIFF" + le32 (4) + "AVI ", " is not a WAV file", 0, 0, 0 },
    { "tooShortForTheRiffHeader", "RIFF" + le32 (4), " is not a WAV file", 0, 0, 0 },
};

INSTANTIATE_TEST_SUITE_P (Layouts, HandMadeFiles, ::testing::ValuesIn (layoutCases),
                          [] (const ::testing::TestParamInfo<LayoutCase>& testInfo)
                          { return std::string (testInfo.param.name); });

template <typename Sample>
std::string floatBytes (std::initializer_list<Sample> samples)
{
    std::string bytes (samples.size() * sizeof (Sample), '\0');
    // Copies the bits unchanged, so NaN and infinity reach the file as given. The bytes are in
    // host order, which matches WAV on a little-endian machine.
    std::memcpy (bytes.data(), std::data (samples), bytes.size());
    return bytes;
}

struct NonFiniteCase
{
    const char* name;
    std::string file;
    std::vector<float> left, right;
    // Counts samples, not frames. In the first case the frames are (nan, 0.5), (inf, -inf) and
    // (0.25, -nan), so 4 samples become 0 and their finite neighbours stay.
    int64_t replaced;
};

TEST (ReadWav, SamplesThatAreNotFiniteAreReadAsSilenceAndCounted)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const NonFiniteCase cases[] = {
        { "float32 stereo", wav (chunk ("fmt ", fmtBody (3, 2, 48000, 32)) + chunk ("data", floatBytes<float> ({ nan, 0.5f, inf, -inf, 0.25f, -nan }))), { 0.0f, 0.0f, 0.25f }, { 0.5f, 0.0f, 0.0f }, 4 },
        // Beyond float range is infinite once read; a mono sample counts once.
        { "float64 mono", wav (chunk ("fmt ", fmtBody (3, 1, 44100, 64)) + chunk ("data", floatBytes<double> ({ 1.0e300, std::nan (""), -0.5 }))), { 0.0f, 0.0f, -0.5f }, { 0.0f, 0.0f, -0.5f }, 2 },
        { "finite float32", wav (chunk ("fmt ", fmtBody (3, 2, 44100, 32)) + chunk ("data", floatBytes<float> ({ 1.0f, -1.0f }))), { 1.0f }, { -1.0f }, 0 },
        { "pcm16", wav (chunk ("fmt ", stereo16) + chunk ("data", pcm16 ({ 16384, -16384 }))), { 0.5f }, { -0.5f }, 0 },
    };
    for (const auto& c : cases)
    {
        TempDir dir;
        testing::writeFile (dir / "in.wav", c.file);
        int32_t rate = 0;
        // Starts at -1 so that the finite files prove a count of 0 is written, not just left
        // alone.
        int64_t replaced = -1;
        const auto audio = readWav (dir / "in.wav", rate, nullptr, &replaced);
        EXPECT_EQ (audio.left, c.left) << c.name;
        EXPECT_EQ (audio.right, c.right) << c.name;
        EXPECT_EQ (replaced, c.replaced) << c.name;
    }
}

TEST (ReadWav, FailsOnAMissingFileWithItsPath)
{
    TempDir dir;
    // A failed open reports the path without the system's reason, unlike the write errors.
    EXPECT_EQ (failureOf ([&]
                          { read (dir / "none.wav"); }),
               "can't open " + (dir / "none.wav"));
}

// The channels differ, so swapped sides would show. The left is a slow sine and the right steps
// from 0 down to -100/101 every 101 frames; both stay within ±1, where sox doesn't clip.
Stereo testSignal (size_t frames)
{
    Stereo audio (frames);
    for (size_t i = 0; i < frames; ++i)
    {
        audio.left[i] = static_cast<float> (std::sin (0.001 * static_cast<double> (i)));
        audio.right[i] = static_cast<float> (i % 101) / -101.0f;
    }
    return audio;
}

TEST (WriteWav, WritesTheFixedHeaderAndNothingElse)
{
    TempDir dir;
    const auto path = dir / "dry_vocals.wav";
    writeWav (path, testSignal (3), 44100);
    const auto bytes = testing::readFile (path);
    // Three frames of two 4-byte floats are 24 bytes, after a header of 44.
    ASSERT_EQ (bytes.size(), 68u);
    // Format code 3 is floating point. The RIFF size 60 is the file less its first 8 bytes, and
    // 352800 is 44100 frames of 8 bytes each second.
    const std::string expectedHeader = "RIFF" + le32 (60) + "WAVE" + "fmt " + le32 (16) + le16 (3) + le16 (2) + le32 (44100)
                                       + le32 (352800) + le16 (8) + le16 (32) + "data" + le32 (24);
    EXPECT_EQ (bytes.substr (0, 44), expectedHeader);
    // The temporary name must be gone after a success too.
    EXPECT_FALSE (testing::fileExists (path + ".part.wav"));
}

TEST (WriteWav, FilesReadBackBySoxSampleForSample)
{
    TempDir dir;
    const auto path = dir / "room_drums.wav";
    const auto audio = testSignal (70001); // more than one block of 65536 frames
    writeWav (path, audio, 48000);

    // soxi prints one property per call, followed by a line feed.
    for (const auto& [option, expected] : std::vector<std::pair<std::string, std::string>>{
             { "-r", "48000" }, { "-c", "2" }, { "-s", "70001" }, { "-e", "Floating Point PCM" }, { "-b", "32" } })
        EXPECT_EQ (testing::runProgram ({ "soxi", option, path }).out, expected + "\n") << option;

    runSox ({ path, "-t", "raw", "-e", "floating-point", "-b", "32", dir / "back.raw" });
    const auto raw = testing::readFile (dir / "back.raw");
    // Headerless output: 8 bytes for each stereo frame.
    ASSERT_EQ (raw.size(), audio.frames() * 8);
    std::vector<float> interleaved (audio.frames() * 2);
    std::memcpy (interleaved.data(), raw.data(), raw.size());
    // sox carries samples as 32-bit integers inside: floats come back within 2^-25.
    for (size_t i = 0; i < audio.frames(); ++i)
    {
        ASSERT_NEAR (interleaved[2 * i], audio.left[i], 3e-8f) << i;
        ASSERT_NEAR (interleaved[2 * i + 1], audio.right[i], 3e-8f) << i;
    }

    const auto again = read (path);
    EXPECT_EQ (again.rate, 48000);
    // Exact equality holds here, because floats are stored and read without any conversion.
    EXPECT_EQ (again.audio.left, audio.left);
    EXPECT_EQ (again.audio.right, audio.right);
}

TEST (WriteWav, RefusesDataBeyondTheHeadersSizeFieldsAndWritesNothing)
{
    // The samples are never touched: reserved address space is enough.
    const size_t frames = kMaxWavFrames + 1;
    const size_t bytes = frames * sizeof (float);
    // Nearly 2 GiB of addresses, with no memory or swap set aside. Both channels point at the same
    // range, so one mapping serves.
    void* left = mmap (nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE (left, MAP_FAILED);
    TempDir dir;
    const auto path = dir / "huge.wav";
    // No system call has failed at this point, so the message ends with the path.
    EXPECT_EQ (failureOf ([&]
                          { writeWav (path, static_cast<const float*> (left), static_cast<const float*> (left), frames, 44100); }),
               "can't write " + path);
    munmap (left, bytes);
    EXPECT_FALSE (testing::fileExists (path));
    EXPECT_FALSE (testing::fileExists (path + ".part.wav"));
    // The RIFF size is the data plus 36 bytes. At 536870907 frames it is 4294967292, the largest
    // such value that fits in 32 bits.
    EXPECT_EQ (kMaxWavFrames * 8 + 36, 0xFFFFFFFFull - 3);
}

TEST (WriteWav, FailuresNameTheFinalFileWithTheSystemsReasonAndLeaveTheTargetAlone)
{
    TempDir dir;
    const auto audio = testSignal (1000);

    const auto missingFolder = dir / "nowhere/dry_bass.wav";
    EXPECT_EQ (failureOf ([&]
                          { writeWav (missingFolder, audio, 44100); }),
               "can't write " + missingFolder + ": No such file or directory");

    // A full disk: a file-size limit fails the writes as one would, and the temporary goes.
    const auto full = dir / "dry_piano.wav";
    testing::writeFile (full, "old");
    {
        // The file would take 44 + 1000 * 8 = 8044 bytes, so writing stops partway. The braces end
        // the limit before the later steps write files of their own.
        const rev::testing::ScopedFileSizeLimit limit (1000);
        EXPECT_EQ (failureOf ([&]
                              { writeWav (full, audio, 44100); }),
                   "can't write " + full + ": File too large");
    }
    EXPECT_EQ (testing::readFile (full), "old");
    EXPECT_FALSE (testing::fileExists (full + ".part.wav"));

    // The target can't be replaced.
    const auto blocked = dir / "room_piano.wav";
    // A folder at the target path, with something in it, can't be replaced by a file. The failure
    // comes after the temporary could be written, so this also checks that it is removed.
    std::filesystem::create_directories (blocked + "/inside");
    EXPECT_EQ (failureOf ([&]
                          { writeWav (blocked, audio, 44100); }),
               "can't write " + blocked + ": Is a directory");
    EXPECT_TRUE (std::filesystem::is_directory (blocked));
    EXPECT_FALSE (testing::fileExists (blocked + ".part.wav"));
}

TEST (CheckCanWrite, FailsLikeTheWriteWouldAndLeavesTheFolderAsItWas)
{
    TempDir dir;
    const auto kept = dir / "rest.wav";
    testing::writeFile (kept, "old");
    // Success has to be without traces: the existing file keeps its content and the temporary name
    // is free again.
    EXPECT_EQ (failureOf ([&]
                          { checkCanWrite (kept); }),
               "(no failure)");
    EXPECT_EQ (testing::readFile (kept), "old");
    EXPECT_FALSE (testing::fileExists (kept + ".part.wav"));

    // A file where the folder should be: no one, root included, can write there.
    testing::writeFile (dir / "plain", "");
    // The same wording as a failed writeWav, so a caller can report either one alike.
    EXPECT_EQ (failureOf ([&]
                          { checkCanWrite (dir / "plain/dry_vocals.wav"); }),
               "can't write " + dir / "plain/dry_vocals.wav: Not a directory");
}

TEST (WriteWav, ALinkAtTheTemporaryNameIsRemovedAndNeverWrittenThrough)
{
    TempDir dir;
    const auto path = dir / "dry_drums.wav";
    testing::writeFile (dir / "victim", "keep");
    // Opening the temporary name without removing the link first would follow it and overwrite the
    // victim.
    std::filesystem::create_symlink (dir / "victim", path + ".part.wav");
    writeWav (path, testSignal (10), 44100);
    EXPECT_EQ (testing::readFile (dir / "victim"), "keep");
    EXPECT_EQ (read (path).audio.frames(), 10u);
    // symlink_status looks at the link itself. A check that follows links would miss a leftover
    // one whose target is gone.
    EXPECT_FALSE (std::filesystem::exists (std::filesystem::symlink_status (path + ".part.wav")));
}

TEST (JoinPath, PutsTheNameInsideTheFolder)
{
    // An empty folder gives the bare name, relative to the current directory; adding a slash would
    // point to the root.
    EXPECT_EQ (joinPath ("", "meta.json"), "meta.json");
    EXPECT_EQ (joinPath ("/tmp/a", "meta.json"), "/tmp/a/meta.json");
    // A slash already at the end is not doubled.
    EXPECT_EQ (joinPath ("/tmp/a/", "rest.wav"), "/tmp/a/rest.wav");
}
} // namespace
} // namespace rvb
