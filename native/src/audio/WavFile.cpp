/*
 * Turns WAV bytes into two float channels and back. Reading walks the chunks in order: a format
 * chunk fills a Format, and the data chunk is then converted block by block, so the format has to
 * come first. Chunk sizes are checked against or cut to the file's real size before memory is
 * reserved for them. Writing puts a 44-byte header and interleaved float blocks into a temporary
 * file, which commit then puts in place. Failures in both directions leave as std::runtime_error
 * with the path in the text.
 */
#include "native/src/audio/WavFile.h"

#include "platform/files/AtomicFile.h"
#include "platform/files/RegularFile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

static_assert (std::endian::native == std::endian::little, "WAV samples are read and written as little-endian memory");

namespace rvb
{
namespace
{
struct FileCloser
{
    void operator() (std::FILE* file) const { std::fclose (file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

uint16_t read16 (const unsigned char* p)
{
    return static_cast<uint16_t> (p[0] | (p[1] << 8));
}

uint32_t read32 (const unsigned char* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would land
    // in the sign bit.
    return static_cast<uint32_t> (p[0]) | (static_cast<uint32_t> (p[1]) << 8) | (static_cast<uint32_t> (p[2]) << 16)
           | (static_cast<uint32_t> (p[3]) << 24);
}

void put16 (unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char> (v);
    p[1] = static_cast<unsigned char> (v >> 8);
}

void put32 (unsigned char* p, uint32_t v)
{
    put16 (p, v);
    put16 (p + 2, v >> 16);
}

struct Format
{
    bool valid = false;
    uint32_t code = 0;
    uint32_t channels = 0;
    int32_t sampleRate = 0;
    uint32_t bits = 0;

    /** Whether the engine can read the layout: channels, a rate it can resample from and whole
        bytes per sample. A rate far below any real one (1 or 2 Hz) would make the processing
        copy of a small file many gigabytes. */
    bool isReadable() const { return valid && channels > 0 && sampleRate >= kMinWavRate && sampleRate <= kMaxWavRate && bits >= 8; }
};

enum class Sample
{
    float32,
    float64,
    pcm8,
    pcm16,
    pcm24,
    pcm32,
    unsupported
};

// isReadable lets through layouts such as 12-bit PCM; they end here as unsupported, and readFrames
// then throws.
Sample sampleKind (const Format& format)
{
    if (format.code == 3 && format.bits == 32)
        return Sample::float32;
    if (format.code == 3 && format.bits == 64)
        return Sample::float64;
    if (format.code == 1)
    {
        switch (format.bits)
        {
            case 8:
                return Sample::pcm8;
            case 16:
                return Sample::pcm16;
            case 24:
                return Sample::pcm24;
            case 32:
                return Sample::pcm32;
            default:
                break;
        }
    }
    return Sample::unsupported;
}

// Reads one sample at p, which must have the kind's full width behind it. Integer kinds are
// divided by half their range, so the lowest value gives exactly -1.
float decode (Sample kind, const unsigned char* p)
{
    switch (kind)
    {
        case Sample::float32:
        {
            float v;
            std::memcpy (&v, p, 4);
            return v;
        }
        case Sample::float64:
        {
            double v;
            std::memcpy (&v, p, 8);
            return static_cast<float> (v);
        }
        case Sample::pcm8:
            // 8-bit samples are unsigned with silence at 128: 0 gives -1, 128 gives 0 and 255
            // gives 0.9921875.
            return static_cast<float> ((static_cast<int> (p[0]) - 128) / 128.0);
        case Sample::pcm16:
            return static_cast<float> (static_cast<int16_t> (read16 (p)) / 32768.0);
        case Sample::pcm24:
        {
            const auto u = static_cast<uint32_t> (p[0]) | (static_cast<uint32_t> (p[1]) << 8) | (static_cast<uint32_t> (p[2]) << 16);
            // Shifting up by 8 puts the sample's sign bit in bit 31, and shifting back copies it
            // down: FF FF FF becomes 0xFFFFFF00, which is -256, then -1.
            const auto s = static_cast<int32_t> (u << 8) >> 8;
            return static_cast<float> (s / 8388608.0);
        }
        case Sample::pcm32:
            return static_cast<float> (static_cast<int32_t> (read32 (p)) / 2147483648.0);
        case Sample::unsupported:
            break;
    }
    return 0.0f;
}

/** A sample as a float; one that is not finite (a float file's NaN or infinity, or a 64-bit value
    beyond float range) is read as silence and counted, so that it can't spread through a run. */
float convert (Sample kind, const unsigned char* p, int64_t& replaced)
{
    const float value = decode (kind, p);
    if (std::isfinite (value))
        return value;
    ++replaced;
    return 0.0f;
}

/** Reads the data chunk's frames, converting as it goes. */
Stereo readFrames (std::FILE* file, const std::string& path, const Format& format, uint64_t dataBytes, int64_t& replaced)
{
    const uint64_t sampleBytes = format.bits / 8;
    // Can't be zero, because readWav calls this only for a readable format, with at least one
    // channel and 8 bits; the divisions below rely on it.
    const uint64_t frameBytes = format.channels * sampleBytes;
    const uint64_t frames = dataBytes / frameBytes;
    // An empty data chunk returns before the kind is looked at, so it is accepted even in an
    // unsupported sample format.
    if (frames == 0)
        return {};

    const auto kind = sampleKind (format);
    if (kind == Sample::unsupported)
        throw std::runtime_error (path + ": unsupported sample format");

    Stereo audio (static_cast<size_t> (frames));
    // A block holds whole frames, so no frame straddles two reads: 16-bit stereo has 4-byte frames
    // and gets 262144 of them in 1 MiB.
    const uint64_t framesPerBlock = std::max<uint64_t> (1, (1u << 20) / frameBytes);
    std::vector<unsigned char> block (static_cast<size_t> (framesPerBlock * frameBytes));

    uint64_t done = 0;
    while (done < frames)
    {
        const auto want = std::min (framesPerBlock, frames - done);
        // The division drops a frame cut off by the end of the file: 10 bytes of 4-byte frames
        // count as 2.
        const auto got = std::fread (block.data(), 1, static_cast<size_t> (want * frameBytes), file) / frameBytes;
        for (uint64_t f = 0; f < got; ++f)
        {
            const auto* frame = block.data() + f * frameBytes;
            audio.left[done + f] = convert (kind, frame, replaced);
            // A mono file's one sample fills both channels and counts once.
            audio.right[done + f] = format.channels > 1 ? convert (kind, frame + sampleBytes, replaced) : audio.left[done + f];
        }
        done += got;
        if (got < want)
            break;
    }
    // The buffers were sized for the frames expected; after a short read this removes the tail
    // that was never filled.
    audio.resize (static_cast<size_t> (done));
    return audio;
}
} // namespace

std::string joinPath (const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

Stereo readWav (const std::string& path, int32_t& sampleRate, int* channelCount, int64_t* replacedSamples)
{
    // A FIFO or a device in the input's place is refused rather than waited on or read forever.
    auto checked = rev::platform::openRegularFile (path, std::numeric_limits<uint64_t>::max());
    File file (checked.isOpen() ? ::fdopen (checked.fd(), "rb") : nullptr);
    if (file == nullptr)
        throw std::runtime_error ("can't open " + path);
    // The stream now owns the descriptor and will close it, so the first owner must let go. Doing
    // this only after fdopen succeeded leaves the descriptor with its first owner on failure.
    checked.release();

    // The size of the file bounds every chunk, so a size field can't make us allocate more.
    const uint64_t fileSize = checked.size();

    unsigned char riff[12];
    if (std::fread (riff, 1, 12, file.get()) != 12 || std::memcmp (riff, "RIFF", 4) != 0 || std::memcmp (riff + 8, "WAVE", 4) != 0)
        throw std::runtime_error (path + " is not a WAV file");

    Format format;
    uint64_t position = 12;
    Stereo audio;
    bool sawData = false;
    int64_t replaced = 0;

    for (;;)
    {
        unsigned char header[8];
        if (std::fread (header, 1, 8, file.get()) != 8)
            break;
        position += 8;
        const uint64_t size = read32 (header + 4);
        // A skipped chunk may have claimed more than the file holds; the test keeps the unsigned
        // subtraction from wrapping to a huge count.
        const uint64_t left = fileSize > position ? fileSize - position : 0;

        if (std::memcmp (header, "fmt ", 4) == 0)
        {
            if (size > left)
                break;
            std::vector<unsigned char> chunk (static_cast<size_t> (size));
            if (std::fread (chunk.data(), 1, chunk.size(), file.get()) != chunk.size())
                break;
            position += size;

            // A chunk too short for its own fields describes no layout we can read.
            format = {};
            // The basic fields end at byte 16. An extensible header, code 0xFFFE, keeps its real
            // code in the first two bytes of the field at 24, hence the need for at least 26
            // bytes.
            if (size >= 16)
            {
                format.valid = true;
                format.code = read16 (chunk.data());
                format.channels = read16 (chunk.data() + 2);
                // A rate of 2^31 or more turns negative here and fails isReadable's lower limit.
                format.sampleRate = static_cast<int32_t> (read32 (chunk.data() + 4));
                format.bits = read16 (chunk.data() + 14);
                if (format.code == 0xFFFE && size > 25)
                    format.code = read16 (chunk.data() + 24);
            }
            // RIFF pads chunks to an even length without counting the pad byte: a size of 17 takes
            // up 18. Without this step the next header would be read one byte early.
            if ((size & 1) != 0 && fseeko (file.get(), 1, SEEK_CUR) == 0)
                ++position;
        }
        else if (std::memcmp (header, "data", 4) == 0)
        {
            sawData = true;
            // A size of 0xFFFFFFFF is taken as an unknown length and means the rest of the file; a
            // smaller one is cut to what is there.
            const uint64_t dataBytes = size == 0xFFFFFFFF ? left : std::min (size, left);
            if (!format.isReadable())
                throw std::runtime_error (path + ": unsupported WAV layout");
            audio = readFrames (file.get(), path, format, dataBytes, replaced);
            break;
        }
        else
        {
            // The sum is 64-bit, so 0xFFFFFFFF with its pad byte gives 4294967296 and not 0.
            // Seeking past the end is allowed; the next header read then fails and ends the loop.
            const uint64_t skip = size + (size & 1);
            if (fseeko (file.get(), static_cast<off_t> (skip), SEEK_CUR) != 0)
                break;
            position += skip;
        }
    }

    // A readable format without a data chunk is accepted and gives empty audio at its rate.
    if (!sawData && !format.isReadable())
        throw std::runtime_error (path + ": unsupported WAV layout");

    // The caller's variables are written only after the last throw, so a failed read leaves them
    // as they were. The channel count is the file's own, not the two returned.
    sampleRate = format.sampleRate;
    if (channelCount != nullptr)
        *channelCount = static_cast<int> (format.channels);
    if (replacedSamples != nullptr)
        *replacedSamples = replaced;
    return audio;
}

namespace
{
/** An output's temporary file, opened for writing; throws when it can't be. The temporary name is
    fixed so a reader of the output folder can tell it from a result. */
class OutputFile : public rev::platform::AtomicFile
{
public:
    explicit OutputFile (const std::string& path)
        : AtomicFile (path, rev::platform::FixedTemporary{ path + ".part.wav" }, rev::platform::FileAccess::writableAsUmaskAllows)
    {
        if (!isWritable())
            throw std::runtime_error (writeFailureText (path, status()));
    }
};
} // namespace

// The frame count is the left channel's, so the right one must be at least as long.
void writeWav (const std::string& path, const Stereo& audio, int32_t sampleRate)
{
    writeWav (path, audio.left.data(), audio.right.data(), audio.frames(), sampleRate);
}

void writeWav (const std::string& path, const float* left, const float* right, size_t frames, int32_t sampleRate)
{
    // Beyond this the header's size fields would wrap; a wrapped header reads as a short file.
    if (frames > kMaxWavFrames)
        throw std::runtime_error ("can't write " + path);

    OutputFile file (path);

    // At the limit of 536870907 frames this is 4294967256, and the 36 added below makes
    // 4294967292, which still fits in 32 bits.
    const auto dataBytes = static_cast<uint32_t> (frames * 8);
    const auto rate = static_cast<uint32_t> (sampleRate);
    unsigned char header[44];
    std::memcpy (header, "RIFF", 4);
    put32 (header + 4, 36 + dataBytes);
    std::memcpy (header + 8, "WAVEfmt ", 8);
    put32 (header + 16, 16);
    // Code 3 is float. A frame is two samples of 4 bytes, so the frame size below is 8 and the
    // byte rate at 48000 is 384000.
    put16 (header + 20, 3);
    put16 (header + 22, 2);
    put32 (header + 24, rate);
    put32 (header + 28, rate * 8);
    put16 (header + 32, 8);
    put16 (header + 34, 32);
    std::memcpy (header + 36, "data", 4);
    put32 (header + 40, dataBytes);

    bool ok = file.write (header, sizeof (header));

    constexpr size_t framesPerBlock = 65536;
    std::vector<float> block (std::min (frames, framesPerBlock) * 2);
    // 100000 frames go out as 65536 and then 34464; zero frames leave just the header. A failed
    // write ends the loop early.
    for (size_t done = 0; ok && done < frames; done += framesPerBlock)
    {
        const auto count = std::min (framesPerBlock, frames - done);
        for (size_t i = 0; i < count; ++i)
        {
            block[2 * i] = left[done + i];
            block[2 * i + 1] = right[done + i];
        }
        ok = file.write (block.data(), count * 2 * sizeof (float));
    }

    // Reached after a failed write too: ok only stops the loop, and the status returned here is
    // what becomes the exception.
    const auto status = file.commit();
    if (!status.isOk())
        throw std::runtime_error (writeFailureText (path, status));
}

void checkCanWrite (const std::string& path)
{
    // The constructor is the test: it opens the same temporary name that writeWav will use and
    // throws when it can't.
    OutputFile (path).abandon();
}

std::string writeFailureText (const std::string& name, const rev::platform::FileStatus& status)
{
    const auto text = "can't write " + name;
    return status.errorNumber != 0 ? text + ": " + status.systemMessage() : text;
}
} // namespace rvb
