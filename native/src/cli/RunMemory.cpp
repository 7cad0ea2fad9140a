#include "native/src/cli/RunMemory.h"

#include "native/src/model/ModelLocation.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace rvb
{
namespace
{
constexpr double kBytesPerFrame = 8.0; // two float channels

/** The program itself before any audio: its libraries, the compute back ends, FFT plans and
    thread stacks. */
constexpr uint64_t kProgramBytes = 160ull << 20;

/** A network's window buffers and graph memory beside its weights, for the engine's window
    lengths and its 63-band layout, on the CPU with one window a batch: measured at about 400 MB
    for the separator (500 MB allowed), the de-reverb's window being under half as long. */
constexpr uint64_t kSeparatorWindowBytes = 500ull << 20;
constexpr uint64_t kDereverbWindowBytes = 200ull << 20;

/** Copies of the signal held at once: the input and its processing copy, the separator's six
    outputs with their weight sums and the complement; or, once the parts are separated, the
    input, its processing copy and the assembly's residual, each part at both rates, and the one
    finishing task's dry result, room and output files beside the de-reverb's output with its
    sums. */
struct StageCopies
{
    double atInputRate = 0.0, atProcessingRate = 0.0;
};

StageCopies separationCopies()
{
    return { 1.0, 1.0 + 6.0 + 0.5 + 1.0 };
}

StageCopies dereverbCopies (int parts)
{
    return { 4.0 + parts, 4.5 + parts };
}

double audioBytes (const StageCopies& copies, const RunFootprint& f)
{
    return kBytesPerFrame * (copies.atInputRate * static_cast<double> (f.inputFrames) + copies.atProcessingRate * static_cast<double> (f.processingFrames));
}

uint64_t fileBytes (const std::string& path)
{
    struct stat info
    {
    };
    return ::stat (path.c_str(), &info) == 0 && info.st_size > 0 ? static_cast<uint64_t> (info.st_size) : 0;
}
} // namespace

uint64_t estimatePeakBytes (const RunFootprint& footprint)
{
    const double separation = footprint.isMix ? audioBytes (separationCopies(), footprint) + static_cast<double> (footprint.separatorBytes) : 0.0;
    const double dereverb = audioBytes (dereverbCopies (std::max (footprint.parts, 1)), footprint) + static_cast<double> (footprint.dereverbBytes);
    return kProgramBytes + static_cast<uint64_t> (std::max (separation, dereverb));
}

uint64_t installedNetworkBytes (NetworkKind kind)
{
    const bool isSeparator = kind == NetworkKind::separation;
    const auto weights = fileBytes (isSeparator ? separationModelPath() : dereverbModelPath());
    return 2 * weights + (isSeparator ? kSeparatorWindowBytes : kDereverbWindowBytes);
}

std::optional<uint64_t> parseMemAvailable (std::string_view meminfo)
{
    constexpr std::string_view key = "MemAvailable:";
    for (size_t at = 0; at < meminfo.size();)
    {
        const auto end = std::min (meminfo.find ('\n', at), meminfo.size());
        auto line = meminfo.substr (at, end - at);
        at = end + 1;
        if (line.substr (0, key.size()) != key)
            continue;
        line.remove_prefix (key.size());
        line.remove_prefix (std::min (line.find_first_not_of (' '), line.size()));
        uint64_t kilobytes = 0;
        const auto [rest, error] = std::from_chars (line.data(), line.data() + line.size(), kilobytes);
        if (error != std::errc() || std::string_view (rest, static_cast<size_t> (line.data() + line.size() - rest)) != " kB"
            || kilobytes > UINT64_MAX / 1024)
            return std::nullopt;
        return kilobytes * 1024;
    }
    return std::nullopt;
}

MemorySource systemMemory()
{
    return { installedNetworkBytes, []() -> std::optional<uint64_t>
             {
                 std::ifstream file ("/proc/meminfo");
                 const std::string text ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
                 return parseMemAvailable (text);
             } };
}

void checkRunMemory (const RunFootprint& footprint, const MemorySource& memory)
{
    const auto available = memory.availableBytes();
    if (available.has_value() && estimatePeakBytes (footprint) > *available)
        throw std::runtime_error ("not enough memory for the audio");
}
} // namespace rvb
