/*
 * Writes AAC or ALAC packets from a CAF file into a small MPEG-4 file without decoding them.
 * rewrapAsM4a first settles the codec configuration (codecOf) and the packet sizes
 * (packetSizesOf), so input it can't describe is refused before a byte is written. It then writes
 * three boxes in order: 'ftyp', 'mdat' with the packets copied in one run, and 'moov' with the
 * tables that locate them. As the total size is known up front, the output needs no seeking back.
 * The boxes are built in memory from the innermost outwards, since a box starts with its own
 * length.
 */
#include "media/CafFile.h"

#include <cmath>
#include <optional>
#include <string_view>

namespace rev::caf
{
namespace
{
// Stays below 2^31, so the 'mdat' size, which adds 8 header bytes, fits its 32-bit field.
constexpr std::uint64_t maxPacketBytes = 0x7FFF0000u;
constexpr int copyBlockBytes = 65536;

/** Big-endian bytes of the boxes being built. */
struct Bytes
{
    std::vector<std::uint8_t> b;

    // Keeps just the low 8 bits. The wider writers rely on that: u16 (0x1234) passes 0x12 and then
    // 0x1234, and appends 0x12 0x34.
    Bytes& u8 (std::uint32_t v)
    {
        b.push_back (static_cast<std::uint8_t> (v));
        return *this;
    }
    Bytes& u16 (std::uint32_t v) { return u8 (v >> 8).u8 (v); }
    Bytes& u24 (std::uint32_t v) { return u8 (v >> 16).u16 (v); }
    Bytes& u32 (std::uint32_t v) { return u16 (v >> 16).u16 (v); }
    Bytes& zeros (size_t n)
    {
        b.insert (b.end(), n, 0);
        return *this;
    }
    Bytes& text (std::string_view t)
    {
        b.insert (b.end(), t.begin(), t.end());
        return *this;
    }
    Bytes& add (const Bytes& other)
    {
        b.insert (b.end(), other.b.begin(), other.b.end());
        return *this;
    }
    Bytes& add (const std::vector<std::uint8_t>& other)
    {
        b.insert (b.end(), other.begin(), other.end());
        return *this;
    }
    Bytes& matrix() { return u32 (0x00010000).u32 (0).u32 (0).u32 (0).u32 (0x00010000).u32 (0).u32 (0).u32 (0).u32 (0x40000000); }
};

// The length counts its own 4 bytes and the 4 of the type, so an empty box says 8. The type must
// therefore be exactly four characters.
Bytes box (std::string_view type, const Bytes& content)
{
    Bytes out;
    out.u32 (static_cast<std::uint32_t> (content.b.size() + 8)).text (type).add (content);
    return out;
}

// Writes the length in four 7-bit groups, the first three marked as continued, even when fewer
// would do: 300 becomes 0x80 0x80 0x82 0x2C. openDescriptor reads the same form.
Bytes descriptor (std::uint32_t tag, const Bytes& content)
{
    const auto n = static_cast<std::uint32_t> (content.b.size());
    Bytes out;
    out.u8 (tag).u8 (((n >> 21) & 0x7F) | 0x80).u8 (((n >> 14) & 0x7F) | 0x80).u8 (((n >> 7) & 0x7F) | 0x80).u8 (n & 0x7F);
    return out.add (content);
}

/** The codec of the packets and what the sample entry needs of it. */
struct Codec
{
    bool isAac = true;
    std::vector<std::uint8_t> configuration;
    // Bits per sample for the sample entry; codecOf replaces the default for ALAC alone.
    std::uint32_t sampleSize = 16;
};

/** Reads one descriptor's tag and 1 to 4 length bytes; the content must fit. */
std::optional<size_t> openDescriptor (const std::vector<std::uint8_t>& c, size_t& at, std::uint8_t tag)
{
    // On success `at` ends on the first content byte, so nested descriptors can be opened by
    // calling this again. After a failure its position means nothing.
    if (at >= c.size() || c[at++] != tag)
        return std::nullopt;
    size_t length = 0;
    for (int i = 0; i < 4; ++i)
    {
        if (at >= c.size())
            return std::nullopt;
        const auto byte = c[at++];
        length = (length << 7) | (byte & 0x7Fu);
        // `at` is at most c.size() here, so the subtraction can't wrap, and a caller may take
        // `length` bytes from `at` without another check.
        if ((byte & 0x80u) == 0)
            return length <= c.size() - at ? std::optional<size_t> (length) : std::nullopt;
    }
    return std::nullopt;
}

// Finds the decoder's configuration in the cookie, which holds either those bytes bare or a
// descriptor of tag 3 with tag 4 inside it and tag 5 inside that. The innermost content is
// returned.
std::optional<std::vector<std::uint8_t>> aacConfiguration (const std::vector<std::uint8_t>& c)
{
    if (c.empty() || c[0] != 3)
    {
        // A cookie that doesn't start with tag 3 is taken as the bare configuration, as long as it
        // has at most 64 bytes.
        if (c.empty() || c.size() > 64)
            return std::nullopt;
        return c;
    }
    size_t at = 0;
    if (!openDescriptor (c, at, 3) || c.size() - at < 3)
        return std::nullopt;
    // Two id bytes come first, then the flags, whose upper bits announce optional fields: 0x80 and
    // 0x20 add two bytes each, 0x40 a length byte and as many bytes as it says.
    const auto flags = c[at + 2];
    at += 3;
    if ((flags & 0x80u) != 0)
        at += 2;
    if ((flags & 0x40u) != 0)
    {
        // The two bytes skipped above may have led past the end, so this comes before the length
        // byte is read.
        if (at >= c.size())
            return std::nullopt;
        at += 1 + c[at];
    }
    if ((flags & 0x20u) != 0)
        at += 2;
    if (at > c.size() || !openDescriptor (c, at, 4) || c.size() - at < 13)
        return std::nullopt;
    // The fixed fields ahead of the nested descriptor, 1 + 1 + 3 + 4 + 4 bytes, the same ones
    // sampleEntry writes.
    at += 13;
    const auto length = openDescriptor (c, at, 5);
    if (!length || *length == 0)
        return std::nullopt;
    return std::vector<std::uint8_t> (c.begin() + static_cast<std::ptrdiff_t> (at),
                                      c.begin() + static_cast<std::ptrdiff_t> (at + *length));
}

// Gives nothing for another codec or for a cookie too short or damaged to yield a configuration.
std::optional<Codec> codecOf (const CafInfo& info)
{
    const auto& c = info.magicCookie;
    Codec codec;
    if (info.formatId == fourCc ("aac ") || info.formatId == fourCc ("aach") || info.formatId == fourCc ("aacp"))
    {
        auto configuration = aacConfiguration (c);
        if (!configuration)
            return std::nullopt;
        codec.configuration = std::move (*configuration);
        return codec;
    }
    if (info.formatId != fourCc ("alac"))
        return std::nullopt;
    codec.isAac = false;
    const auto isType = [&c] (size_t at, std::string_view type)
    {
        return c.size() >= at + 8 && std::string_view (reinterpret_cast<const char*> (c.data() + at + 4), 4) == type;
    };
    // The 24 configuration bytes may stand alone or behind a 12-byte 'frma' part, a 12-byte 'alac'
    // header or both. With both, they start at 24 and the cookie needs 48 bytes; alone, they start
    // at 0.
    size_t at = isType (0, "frma") ? 12 : 0;
    if (isType (at, "alac"))
        at += 12;
    if (c.size() < at + 24)
        return std::nullopt;
    codec.configuration.assign (c.begin() + static_cast<std::ptrdiff_t> (at), c.begin() + static_cast<std::ptrdiff_t> (at + 24));
    // Byte 5 of the ALAC configuration is its bit depth. A zero there is replaced for the sample
    // entry, while the configuration itself is copied as it is.
    codec.sampleSize = codec.configuration[5] != 0 ? codec.configuration[5] : 16;
    return codec;
}

/** The packet sizes, when they match the packet count and fit in the data. */
std::optional<std::vector<std::uint32_t>> packetSizesOf (const CafInfo& info, std::uint64_t& total)
{
    const auto count = static_cast<std::uint64_t> (info.packetCount);
    // Constant packet sizes come without a table from parseCaf. Its limit of 2^28 packets keeps
    // the product with a 32-bit size within 64 bits.
    if (info.packetSizes.empty() && info.bytesPerPacket != 0)
    {
        // The product is checked before a table of that many entries is made.
        total = count * info.bytesPerPacket;
        if (total > static_cast<std::uint64_t> (info.dataSize) || total > maxPacketBytes)
            return std::nullopt;
        return std::vector<std::uint32_t> (static_cast<size_t> (count), info.bytesPerPacket);
    }
    // The count goes into several tables next to these sizes, so a mismatch would make the tables
    // disagree.
    if (info.packetSizes.size() != count)
        return std::nullopt;
    total = 0;
    for (auto size : info.packetSizes)
        total += size;
    if (total > static_cast<std::uint64_t> (info.dataSize) || total > maxPacketBytes)
        return std::nullopt;
    return info.packetSizes;
}

/** The numbers every box of the movie shares. */
struct Movie
{
    // Set to the sample rate, so durations are counted in frames.
    std::uint32_t timescale = 0;
    std::uint32_t duration = 0;
    std::uint32_t packets = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t channels = 0;
    // Where the first packet lies, counted from the start of the output.
    std::uint32_t chunkOffset = 0;
};

Bytes sampleEntry (const Movie& m, const Codec& codec)
{
    Bytes entry;
    entry.zeros (6).u16 (1).zeros (8).u16 (std::min<std::uint32_t> (m.channels, 65535)).u16 (codec.sampleSize).zeros (4);
    // The rate is a 16.16 fixed-point number with room for 65535 at most, so 96000 is capped here;
    // the 'mdhd' box still carries the full rate as its timescale.
    entry.u32 (std::min<std::uint32_t> (m.timescale, 65535) << 16);
    if (codec.isAac)
    {
        Bytes decoderSpecific;
        decoderSpecific.add (codec.configuration);
        Bytes decoderConfig;
        // The descriptors nest as 3, 4 and 5, with 6 beside 4, and are built from the inside
        // because each length needs finished content.
        decoderConfig.u8 (0x40).u8 (0x15).u24 (0).u32 (0).u32 (0).add (descriptor (5, decoderSpecific));
        Bytes sl;
        sl.u8 (2);
        Bytes es;
        es.u16 (0).u8 (0).add (descriptor (4, decoderConfig)).add (descriptor (6, sl));
        Bytes esds;
        esds.u32 (0).add (descriptor (3, es));
        return box ("mp4a", entry.add (box ("esds", esds)));
    }
    Bytes alac;
    // codecOf has removed any header from the cookie, so the zero version word is added back here
    // once.
    alac.u32 (0).add (codec.configuration);
    return box ("alac", entry.add (box ("alac", alac)));
}

Bytes sampleTable (const Movie& m, const Codec& codec, const std::vector<std::uint32_t>& sizes)
{
    Bytes stsd, stts, stsc, stsz, stco;
    stsd.u32 (0).u32 (1).add (sampleEntry (m, codec));
    // One entry gives all packets the same frame count, which is why rewrapAsM4a refuses a
    // framesPerPacket of 0.
    stts.u32 (0).u32 (1).u32 (m.packets).u32 (m.framesPerPacket);
    // All packets form a single chunk, so one entry here and one offset in 'stco' locate them; a
    // reader finds each packet by adding up the sizes before it.
    stsc.u32 (0).u32 (1).u32 (1).u32 (m.packets).u32 (1);
    // The second zero means that sizes differ and a table follows, which must hold m.packets
    // entries; packetSizesOf has checked that.
    stsz.u32 (0).u32 (0).u32 (m.packets);
    for (auto size : sizes)
        stsz.u32 (size);
    stco.u32 (0).u32 (1).u32 (m.chunkOffset);
    Bytes stbl;
    stbl.add (box ("stsd", stsd)).add (box ("stts", stts)).add (box ("stsc", stsc)).add (box ("stsz", stsz)).add (box ("stco", stco));
    return box ("stbl", stbl);
}

// Describes one audio track. The movie and its media share one timescale, so the same duration
// serves 'mvhd', 'tkhd' and 'mdhd' without conversion.
Bytes movieBox (const Movie& m, const Codec& codec, const std::vector<std::uint32_t>& sizes)
{
    Bytes mvhd, tkhd, mdhd, hdlr, smhd, dref, url;
    mvhd.u32 (0).u32 (0).u32 (0).u32 (m.timescale).u32 (m.duration).u32 (0x00010000).u16 (0x0100).zeros (10).matrix().zeros (24).u32 (2);
    tkhd.u32 (7).u32 (0).u32 (0).u32 (1).u32 (0).u32 (m.duration).zeros (8).u16 (0).u16 (0).u16 (0x0100).u16 (0).matrix().u32 (0).u32 (0);
    mdhd.u32 (0).u32 (0).u32 (0).u32 (m.timescale).u32 (m.duration).u16 (0x55C4).u16 (0);
    hdlr.u32 (0).u32 (0).text ("soun").zeros (12).u8 (0);
    smhd.u32 (0).u16 (0).u16 (0);
    // Flag 1 says that the audio is in this same file, so no address follows.
    url.u32 (1);
    dref.u32 (0).u32 (1).add (box ("url ", url));
    Bytes dinf, minf, mdia, trak, moov;
    dinf.add (box ("dref", dref));
    minf.add (box ("smhd", smhd)).add (box ("dinf", dinf)).add (sampleTable (m, codec, sizes));
    mdia.add (box ("mdhd", mdhd)).add (box ("hdlr", hdlr)).add (box ("minf", minf));
    trak.add (box ("tkhd", tkhd)).add (box ("mdia", mdia));
    moov.add (box ("mvhd", mvhd)).add (box ("trak", trak));
    return box ("moov", moov);
}

bool copyPackets (juce::InputStream& caf, std::int64_t offset, std::uint64_t bytes, juce::OutputStream& out)
{
    if (!caf.setPosition (offset))
        return false;
    std::vector<char> block (copyBlockBytes);
    while (bytes > 0)
    {
        const auto wanted = static_cast<int> (std::min<std::uint64_t> (bytes, copyBlockBytes));
        const auto got = caf.read (block.data(), wanted);
        // A short read just leads to another pass, but one that gives nothing fails, since the
        // size already written promises these bytes and the loop would otherwise not end.
        if (got <= 0 || !out.write (block.data(), static_cast<size_t> (got)))
            return false;
        bytes -= static_cast<std::uint64_t> (got);
    }
    return true;
}
} // namespace

// `info` must come from parsing this same stream, as its offsets are used directly. A failed read
// or write can leave part of a file in `out`.
bool rewrapAsM4a (juce::InputStream& caf, const CafInfo& info, juce::OutputStream& out)
{
    if (info.packetCount < 1 || info.framesPerPacket == 0 || info.dataSize < 1)
        return false;
    const auto codec = codecOf (info);
    std::uint64_t total = 0;
    const auto sizes = codec ? packetSizesOf (info, total) : std::nullopt;
    // Sizes exist only when the codec does, so testing them first makes it valid to look into
    // codec.
    if (!sizes || codec->configuration.empty())
        return false;

    Bytes ftypContent;
    ftypContent.text ("M4A ").u32 (0).text ("M4A ").text ("mp42").text ("isom");
    const auto ftyp = box ("ftyp", ftypContent);
    Movie m;
    m.timescale = static_cast<std::uint32_t> (std::llround (info.sampleRate));
    // The product is taken in 64 bits and capped to the 32-bit field: 100 packets of 1024 frames
    // give 102400.
    m.duration = static_cast<std::uint32_t> (std::min<std::uint64_t> (static_cast<std::uint64_t> (info.packetCount) * info.framesPerPacket, 0xFFFFFFFFu));
    m.packets = static_cast<std::uint32_t> (info.packetCount);
    m.framesPerPacket = info.framesPerPacket;
    m.channels = info.channelsPerFrame;
    // 'ftyp' takes 8 + 20 bytes and the 'mdat' header 8, so the first packet lies at byte 36. This
    // holds when `out` starts empty and nothing is written between the two.
    m.chunkOffset = static_cast<std::uint32_t> (ftyp.b.size() + 8);

    Bytes mdatHeader;
    mdatHeader.u32 (static_cast<std::uint32_t> (total + 8)).text ("mdat");
    if (!out.write (ftyp.b.data(), ftyp.b.size()) || !out.write (mdatHeader.b.data(), mdatHeader.b.size())
        || !copyPackets (caf, info.dataOffset, total, out))
        return false;
    const auto moov = movieBox (m, *codec, *sizes);
    return out.write (moov.b.data(), moov.b.size());
}

bool rewrapAsM4a (const juce::File& caf, const CafInfo& info, juce::OutputStream& out)
{
    juce::FileInputStream input (caf);
    return input.openedOk() && rewrapAsM4a (input, info, out);
}
} // namespace rev::caf
