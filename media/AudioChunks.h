#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

namespace rev
{
/** One chunk of a WAV or AIFF file as its header declares it. A plain value. */
struct AudioChunk
{
    std::array<char, 4> id{};
    std::uint64_t body = 0; // where its bytes start in the file
    std::uint64_t size = 0; // its bytes, the pad byte of an odd size left out; RF64's "data": the size in "ds64"

    bool is (const char* name) const noexcept { return std::memcmp (id.data(), name, 4) == 0; }
};

/** The container a chunk walk found. */
enum class ChunkedAudioKind
{
    none, // neither RIFF or RF64 with WAVE, nor FORM with AIFF or AIFC
    wav,
    aiff
};

/** What a chunk walk found: the container, whether every chunk it holds lay inside the file and
    was taken by the visitor, and where the last whole chunk ends (never past the file). */
struct ChunkWalk
{
    ChunkedAudioKind kind = ChunkedAudioKind::none;
    bool isWhole = false;
    std::uint64_t end = 0;
    /** The sound chunk ("data" or "SSND") of a recording cut short: it runs past the end of the
        file, its size here cut to the bytes the file holds, and the walk ends with it, not whole
        (end is then the file's end). */
    std::optional<AudioChunk> cutShort;
};

/** Walks the chunks of a WAV file (RIFF, or RF64 with its "ds64" chunk first) or an AIFF file
    (FORM with AIFF or AIFC) without trusting any size field: the chunks lie between byte 12 and the
    end the container's size gives (at most the file's end), each padded to an even size. Calls
    visit for each chunk in order; the walk stops, not whole, at the first chunk whose size goes
    past the end of the file, or whose visit returns false. A visit may read the stream anywhere.
    Any thread; the stream is the caller's. */
ChunkWalk walkAudioChunks (juce::InputStream& stream, const std::function<bool (const AudioChunk&)>& visit);
} // namespace rev
