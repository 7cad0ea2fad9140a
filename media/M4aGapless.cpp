/*
 * Finds how many frames of an MPEG-4 sound track to drop and keep, by reading the file's box
 * structure without touching the audio. readMoov loads the 'moov' box into memory, and the other
 * functions look into that one buffer through Bytes ranges that own nothing. The sound track and
 * its time scale must be found first, because both sources of trimming are expressed in that
 * scale. The edit list is asked first and the iTunSMPB text only when it gives nothing; a failure
 * on the way ends in a GaplessInfo that isn't valid.
 */
#include "media/M4aGapless.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace rev
{
namespace
{
// At 67108864 bytes the limit also keeps the content size within int, which the casts in readMoov
// rely on.
constexpr std::int64_t maxMoovBytes = 64 * 1024 * 1024;

/** A range of bytes inside the 'moov' content. */
struct Bytes
{
    // Points into the vector that readM4aGapless holds, so a range must not outlive that call.
    const std::uint8_t* data = nullptr;
    size_t size = 0;
};

std::uint32_t be32 (const std::uint8_t* p)
{
    // The caller has to know that four bytes are there. The bytes 00 00 AC 44 give 44100.
    return (static_cast<std::uint32_t> (p[0]) << 24) | (static_cast<std::uint32_t> (p[1]) << 16)
           | (static_cast<std::uint32_t> (p[2]) << 8) | static_cast<std::uint32_t> (p[3]);
}

std::uint64_t be64 (const std::uint8_t* p)
{
    return (static_cast<std::uint64_t> (be32 (p)) << 32) | be32 (p + 4);
}

/** The content of the first box of a type inside a range; the walk stops at a size below its
    header or beyond the range. */
std::optional<Bytes> findBox (Bytes range, std::string_view type)
{
    size_t at = 0;
    while (range.size - at >= 8)
    {
        const auto* p = range.data + at;
        std::uint64_t size = be32 (p);
        size_t header = 8;
        // A size counts its own header. The value 1 means that a 64-bit size follows the type, and
        // 0 that the box runs to the end of the range.
        if (size == 1)
        {
            if (range.size - at < 16)
                return std::nullopt;
            size = be64 (p + 8);
            header = 16;
        }
        else if (size == 0)
            size = range.size - at;
        // Keeps the content inside the range and at within it, and makes each step go forward by
        // at least 8 bytes. A size of 4 would otherwise make the content length wrap around.
        if (size < header || size > range.size - at)
            return std::nullopt;
        if (std::string_view (reinterpret_cast<const char*> (p + 4), 4) == type)
            return Bytes{ p + header, static_cast<size_t> (size) - header };
        at += static_cast<size_t> (size);
    }
    return std::nullopt;
}

std::optional<Bytes> findPath (Bytes range, std::initializer_list<std::string_view> types)
{
    std::optional<Bytes> found = range;
    for (auto type : types)
        if (found)
            found = findBox (*found, type);
    return found;
}

/** The content of the first top-level 'moov' box, read whole. */
std::optional<std::vector<std::uint8_t>> readMoov (juce::InputStream& input)
{
    const auto total = input.getTotalLength();
    if (total < 8)
        return std::nullopt;
    std::int64_t at = 0;
    while (total - at >= 8)
    {
        std::uint8_t header[16];
        // Boxes before 'moov' are passed by seeking, so their content is never read, however large
        // it is.
        if (!input.setPosition (at) || input.read (header, 8) != 8)
            return std::nullopt;
        std::uint64_t size = be32 (header);
        std::int64_t headerBytes = 8;
        if (size == 1)
        {
            if (total - at < 16 || input.read (header + 8, 8) != 8)
                return std::nullopt;
            size = be64 (header + 8);
            headerBytes = 16;
        }
        else if (size == 0)
            size = static_cast<std::uint64_t> (total - at);
        if (size < static_cast<std::uint64_t> (headerBytes) || size > static_cast<std::uint64_t> (total - at))
            return std::nullopt;
        const auto contentBytes = static_cast<std::int64_t> (size) - headerBytes;
        if (std::string_view (reinterpret_cast<const char*> (header + 4), 4) == "moov")
        {
            if (contentBytes > maxMoovBytes)
                return std::nullopt;
            std::vector<std::uint8_t> content (static_cast<size_t> (contentBytes));
            if (input.read (content.data(), static_cast<int> (contentBytes)) != static_cast<int> (contentBytes))
                return std::nullopt;
            return content;
        }
        at += static_cast<std::int64_t> (size);
    }
    return std::nullopt;
}

std::uint32_t movieTimescale (Bytes moov)
{
    const auto mvhd = findBox (moov, "mvhd");
    if (!mvhd || mvhd->size < 1)
        return 0;
    // Version 0 has two 4-byte times ahead of the time scale, which puts it at 4 + 4 + 4 = 12;
    // version 1 has 8-byte times, so 4 + 8 + 8 = 20.
    if (mvhd->data[0] == 0 && mvhd->size > 19)
        return be32 (mvhd->data + 12);
    if (mvhd->data[0] == 1 && mvhd->size > 23)
        return be32 (mvhd->data + 20);
    return 0;
}

std::optional<Bytes> soundTrack (Bytes moov)
{
    size_t at = 0;
    while (at < moov.size)
    {
        const Bytes rest{ moov.data + at, moov.size - at };
        const auto trak = findBox (rest, "trak");
        if (!trak)
            return std::nullopt;
        const auto hdlr = findPath (*trak, { "mdia", "hdlr" });
        // The handler type comes after 4 bytes of version and flags and 4 more bytes, hence offset
        // 8 and at least 12 bytes.
        if (hdlr && hdlr->size >= 12 && std::string_view (reinterpret_cast<const char*> (hdlr->data + 8), 4) == "soun")
            return trak;
        // The next search starts where this track's content ends, so a video track that comes
        // first is passed over.
        at = static_cast<size_t> (trak->data + trak->size - moov.data);
    }
    return std::nullopt;
}

std::int64_t mediaTimescale (Bytes trak)
{
    const auto mdhd = findPath (trak, { "mdia", "mdhd" });
    if (!mdhd || mdhd->size < 1)
        return 0;
    if (mdhd->data[0] == 1)
        return mdhd->size < 24 ? 0 : be32 (mdhd->data + 20);
    return mdhd->size < 20 ? 0 : be32 (mdhd->data + 12);
}

std::optional<GaplessInfo> fromEditList (Bytes trak, std::int64_t mediaScale, std::uint32_t movieScale)
{
    const auto elst = findPath (trak, { "edts", "elst" });
    if (!elst || elst->size < 8)
        return std::nullopt;
    const bool isLong = elst->data[0] == 1;
    // An entry is a duration, a media time and a 4-byte rate: 8 + 8 + 4 or 4 + 4 + 4 bytes. The
    // loop stops at the declared count or where no whole entry is left, whichever comes first.
    const size_t entryBytes = isLong ? 20 : 12;
    const auto count = be32 (elst->data + 4);
    size_t at = 8;
    for (std::uint32_t i = 0; i < count && elst->size - at >= entryBytes; ++i, at += entryBytes)
    {
        const auto* p = elst->data + at;
        const auto duration = isLong ? be64 (p) : be32 (p);
        // The 32-bit time goes through int32_t to keep its sign: FFFFFFFF must become -1, an empty
        // edit that is passed over, and not 4294967295.
        const auto mediaTime = isLong ? static_cast<std::int64_t> (be64 (p + 8))
                                      : static_cast<std::int64_t> (static_cast<std::int32_t> (be32 (p + 4)));
        if (mediaTime < 0)
            continue;
        GaplessInfo info;
        info.valid = true;
        info.delay = mediaTime;
        // The duration counts in the movie's time scale, the result in the track's: 5000 at a
        // movie scale of 1000 and a media scale of 44100 gives 220500. A duration of 0 or an
        // unknown movie scale leaves the length open.
        info.length = duration > 0 && movieScale > 0
                          ? std::llround (static_cast<double> (duration) * static_cast<double> (mediaScale) / movieScale)
                          : -1;
        info.timescale = static_cast<double> (mediaScale);
        return info;
    }
    return std::nullopt;
}

/** The leading hexadecimal digits of a part of the text; 0 without any, -1 beyond 63 bits. */
std::int64_t hexValue (std::string_view part)
{
    std::uint64_t value = 0;
    // Reading stops at the first character that is no hexadecimal digit: 00000840 gives 2112, and
    // a part that starts with another character gives 0.
    const auto read = std::from_chars (part.data(), part.data() + part.size(), value, 16);
    if (read.ec == std::errc::result_out_of_range || value > static_cast<std::uint64_t> (INT64_MAX))
        return -1;
    return read.ec == std::errc() ? static_cast<std::int64_t> (value) : 0;
}

std::optional<GaplessInfo> fromItunSmpb (Bytes moov, std::int64_t mediaScale)
{
    const std::string_view all (reinterpret_cast<const char*> (moov.data), moov.size);
    const auto key = all.find ("iTunSMPB");
    if (key == std::string_view::npos)
        return std::nullopt;
    auto data = std::string_view::npos;
    // Tries the 56 offsets after the key. Requiring 16 bytes from each one guarantees that the
    // text, which starts 12 bytes after the match, begins inside the range; substr would throw
    // beyond its end.
    for (size_t at = key + 8; at < key + 64 && at + 16 <= all.size(); ++at)
        if (all.compare (at, 4, "data") == 0)
        {
            data = at;
            break;
        }
    if (data == std::string_view::npos)
        return std::nullopt;
    // The text is outside input of any bytes: it is split and read here, never decoded as UTF-8.
    const auto text = all.substr (data + 12, 96);
    std::vector<std::string_view> parts;
    for (size_t at = 0; at < text.size();)
    {
        // The last part has no space after it, so the end of the text stands in for one. Repeated
        // spaces add no empty parts, which would shift the indexes used below.
        const auto space = std::min (text.find (' ', at), text.size());
        if (space > at)
            parts.push_back (text.substr (at, space - at));
        at = space + 1;
    }
    if (parts.size() < 4)
        return std::nullopt;
    GaplessInfo info;
    info.valid = true;
    // With 00000840 as the second part and 000000000000AC44 as the fourth, the delay is 2112 and
    // the length 44100.
    info.delay = hexValue (parts[1]);
    info.length = hexValue (parts[3]);
    info.timescale = static_cast<double> (mediaScale);
    // A delay of 1048576 or more, a value that overflowed to -1, or a length of 0 makes the text
    // unusable, while a delay of 0 is accepted.
    if (info.delay < 0 || info.delay > 1048575 || info.length <= 0)
        return std::nullopt;
    return info;
}
} // namespace

GaplessInfo readM4aGapless (juce::InputStream& input)
{
    const auto content = readMoov (input);
    if (!content || content->size() <= 15)
        return {};
    const Bytes moov{ content->data(), content->size() };
    const auto movieScale = movieTimescale (moov);
    const auto trak = soundTrack (moov);
    if (!trak)
        return {};
    const auto mediaScale = mediaTimescale (*trak);
    if (mediaScale <= 0)
        return {};
    // An edit that starts at 0 counts too, and then the text isn't consulted. A movie scale of 0
    // doesn't end the search; it only leaves the edit's length unknown.
    if (const auto edit = fromEditList (*trak, mediaScale, movieScale))
        return *edit;
    if (const auto smpb = fromItunSmpb (moov, mediaScale))
        return *smpb;
    return {};
}

GaplessInfo readM4aGapless (const juce::File& file)
{
    juce::FileInputStream input (file);
    if (!input.openedOk())
        return {};
    return readM4aGapless (input);
}
} // namespace rev
