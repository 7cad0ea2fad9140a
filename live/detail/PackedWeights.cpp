/*
 * Places weights in one aligned buffer and points the Linears into it, reusing a live buffer when
 * the same key comes up again. The key is built from the caller's weights first; then, under the
 * lock, the buffer is found or created and layOut fills it or merely sets the pointers. The
 * Linears don't own the buffer, so the returned pointer must outlive their use of it.
 */
#include "live/detail/PackedWeights.h"

#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace rvb
{
namespace
{
std::uint64_t mix (std::uint64_t hash, const float* values, std::int64_t count)
{
    // FNV-1a over 32-bit words with a final multiply-rotate, enough to tell weights apart.
    for (std::int64_t i = 0; i < count; ++i)
    {
        // Hashes the bit pattern, so 0.0 and -0.0 count as different.
        std::uint32_t bits = 0;
        std::memcpy (&bits, values + i, sizeof (bits));
        hash = (hash ^ bits) * 0x100000001b3ULL;
    }
    return hash;
}

void layOut (HugePageFloats& buffer, const std::vector<RealtimeNet::Linear*>& linears, const std::vector<RealtimeNet::Linear*>& copied,
             bool isNew)
{
    auto address = reinterpret_cast<std::uintptr_t> (buffer.data());
    // Skips to the next 64-byte boundary: an address 16 bytes past one moves on 48 bytes, or 12
    // floats. Packed sizes are multiples of 16 floats, so every packed Linear starts on a boundary
    // as well.
    float* at = buffer.data() + ((64 - address % 64) % 64) / sizeof (float);
    for (auto* lin : linears)
    {
        if (isNew)
            rtk::packPanels (lin->weight, lin->rows, lin->cols, at);
        lin->packed = at;
        at += rtk::packedSize (lin->rows, lin->cols);
    }
    for (auto* lin : copied)
    {
        const auto count = static_cast<size_t> (lin->rows) * static_cast<size_t> (lin->cols);
        // A reused buffer already holds this data at the same offsets, so only the pointers need
        // setting.
        if (isNew)
            std::memcpy (at, lin->weight, count * sizeof (float));
        lin->weight = at;
        at += count;
    }
}
} // namespace

std::uint64_t hashLinears (const std::vector<RealtimeNet::Linear*>& linears)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const auto* lin : linears)
    {
        hash = mix (hash, lin->weight, static_cast<std::int64_t> (lin->rows) * lin->cols);
        hash = mix (hash, lin->bias, lin->rows);
    }
    return hash ^ (hash >> 29);
}

std::shared_ptr<HugePageFloats> sharedPackedWeights (const std::string& modelName, const std::vector<RealtimeNet::Linear*>& linears,
                                                     const std::vector<RealtimeNet::Linear*>& copied)
{
    // Spare room for the alignment skip in layOut, which takes at most 15 floats.
    long long length = 16;
    for (const auto* lin : linears)
        length += rtk::packedSize (lin->rows, lin->cols);
    for (const auto* lin : copied)
        length += static_cast<long long> (lin->rows) * lin->cols;
    auto all = linears;
    all.insert (all.end(), copied.begin(), copied.end());

    struct stat status
    {
    };
    const bool isKnownFile = ::stat (modelName.c_str(), &status) == 0;
    if (!isKnownFile)
    {
        auto buffer = std::make_shared<HugePageFloats> (static_cast<size_t> (length), 0.0f);
        layOut (*buffer, linears, copied, true);
        return buffer;
    }
    const auto key = modelName + "|" + std::to_string (static_cast<long long> (status.st_size)) + "|"
                     + std::to_string (static_cast<long long> (status.st_mtim.tv_sec)) + "."
                     + std::to_string (static_cast<long long> (status.st_mtim.tv_nsec)) + "|"
                     + std::to_string (hashLinears (all));

    static std::mutex mutex;
    // Weak pointers let a buffer go when its last user does; lock() then yields null and the next
    // request packs again.
    static std::map<std::string, std::weak_ptr<HugePageFloats>> cache;
    std::lock_guard<std::mutex> lock (mutex);
    auto buffer = cache[key].lock();
    const bool isNew = buffer == nullptr;
    if (isNew)
    {
        buffer = std::make_shared<HugePageFloats> (static_cast<size_t> (length), 0.0f);
        cache[key] = buffer;
    }
    // Runs under the lock, so another thread can't pick up a new buffer before it is filled.
    layOut (*buffer, linears, copied, isNew);
    return buffer;
}
} // namespace rvb
