/*
 * Reads and writes the model container: a 48-byte header, then manifest, metadata and weights
 * without gaps. Reading checks in a fixed order, header first, then lengths against the file's
 * size, and only then allocates, reads the body and compares its checksum; a failure carries a
 * reason that tells a missing, foreign, damaged or unreadable file apart. Writing goes the other
 * way through makeHeader, either into a string or into an atomic file. Numbers and weights are
 * little-endian in the file, and the checksums cover those file bytes.
 */
#include "native/src/model/ModelContainer.h"

#include "platform/files/AtomicFile.h"
#include "platform/files/RegularFile.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace rvb
{
namespace
{
constexpr char magic[8] = { 'C', 'V', 'M', 'O', 'D', 'E', 'L', 0x1A };
constexpr uint32_t formatVersion = 1;
constexpr size_t headerBytes = 48;
// Far above any real model, so that a damaged length fails before anything is allocated.
constexpr uint64_t maxTextBytes = 64u << 20;

using Table = std::array<std::array<uint32_t, 256>, 8>;

// Table 0 is the usual table for one byte. Table s gives the effect of a byte with s zero bytes
// after it, which lets modelChecksum take in eight bytes a step.
Table makeCrcTable()
{
    Table t{};
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (size_t s = 1; s < 8; ++s)
            t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}

const Table& crcTable()
{
    // A function's static is built on first use, and C++ makes other threads wait until it's
    // complete.
    static const Table table = makeCrcTable();
    return table;
}

// Shifting out one byte at a time gives the same file on every host: 48 is stored as 30 00 00 00
// in hexadecimal.
void putU32 (unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char> (v >> (8 * i));
}

void putU64 (unsigned char* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char> (v >> (8 * i));
}

uint32_t getU32 (const unsigned char* p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

uint64_t getU64 (const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void swapFloatsIfBigEndian (float* data, size_t count)
{
    if constexpr (std::endian::native == std::endian::big)
    {
        for (size_t i = 0; i < count; ++i)
        {
            uint32_t v;
            // The swapped pattern goes through an integer, since as a float it could be a special
            // value that a load or store may alter.
            std::memcpy (&v, data + i, 4);
            v = __builtin_bswap32 (v);
            std::memcpy (data + i, &v, 4);
        }
    }
    else
    {
        (void) data;
        (void) count;
    }
}

// Fixed offsets: magic at 0, version at 8, header size at 12, the three lengths at 16, 24 and 32,
// body checksum at 40, header checksum at 44. readModelParts uses the same offsets, so both must
// change together.
std::array<unsigned char, headerBytes> makeHeader (uint64_t manifestBytes, uint64_t metadataBytes, uint64_t weightCount, uint32_t bodyCrc)
{
    std::array<unsigned char, headerBytes> h{};
    std::memcpy (h.data(), magic, 8);
    putU32 (h.data() + 8, formatVersion);
    putU32 (h.data() + 12, static_cast<uint32_t> (headerBytes));
    putU64 (h.data() + 16, manifestBytes);
    putU64 (h.data() + 24, metadataBytes);
    putU64 (h.data() + 32, weightCount);
    putU32 (h.data() + 40, bodyCrc);
    // Has to come last, because it covers the 44 bytes before it.
    putU32 (h.data() + 44, modelChecksum (h.data(), 44));
    return h;
}

uint32_t bodyChecksum (const ModelParts& parts)
{
    auto crc = modelChecksum (parts.manifest.data(), parts.manifest.size());
    // Passing on the previous result gives the checksum of the pieces as if joined, so the order
    // must be that of the file.
    crc = modelChecksum (parts.metadata.data(), parts.metadata.size(), crc);
    if constexpr (std::endian::native == std::endian::little)
        return modelChecksum (parts.weights.data(), parts.weights.size() * 4, crc);
    auto copy = parts.weights;
    swapFloatsIfBigEndian (copy.data(), copy.size());
    return modelChecksum (copy.data(), copy.size() * 4, crc);
}

// Loops because read may deliver less than was asked for. An interrupted call is repeated; an
// error or the end of the file before the last byte gives false. Asking for 0 bytes succeeds at
// once.
bool readFully (int fd, void* destination, size_t bytes)
{
    auto* p = static_cast<unsigned char*> (destination);
    while (bytes > 0)
    {
        const auto got = ::read (fd, p, std::min<size_t> (bytes, static_cast<size_t> (1) << 30));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        bytes -= static_cast<size_t> (got);
    }
    return true;
}

[[noreturn]] void damaged (const std::string& path, const char* what)
{
    throw ModelFileError (ModelFileError::Reason::damaged, "the model file " + path + " is damaged (" + what + ")");
}
} // namespace

uint32_t modelChecksum (const void* data, size_t bytes, uint32_t crc)
{
    const auto& t = crcTable();
    const auto* p = static_cast<const unsigned char*> (data);
    // The state is inverted on entry and again on return. The two cancel out between chained
    // calls, which is what makes passing a former result as crc work.
    crc = ~crc;
    while (bytes >= 8)
    {
        const uint32_t lo = crc ^ (static_cast<uint32_t> (p[0]) | static_cast<uint32_t> (p[1]) << 8 | static_cast<uint32_t> (p[2]) << 16 | static_cast<uint32_t> (p[3]) << 24);
        // The first of the eight bytes still has seven after it and so uses table 7, the last uses
        // table 0. The byte loop below handles the remaining 0 to 7 bytes with table 0 alone.
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24]
              ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        bytes -= 8;
    }
    while (bytes-- > 0)
        crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

ModelParts readModelParts (const std::string& path)
{
    const auto file = rev::platform::openRegularFile (path, std::numeric_limits<uint64_t>::max());
    if (file.isMissing())
        throw ModelFileError (ModelFileError::Reason::missing, "the model file " + path + " isn't installed");
    if (file.refusal() == rev::platform::ReadRefusal::open)
        throw ModelFileError (ModelFileError::Reason::unreadable, "can't open the model file " + path + ": " + std::strerror (file.errorNumber()));
    if (!file.isOpen())
        throw ModelFileError (ModelFileError::Reason::unreadable, "the model file " + path + " isn't a readable file");
    const auto fileBytes = file.size();

    std::array<unsigned char, headerBytes> header{};
    // The magic is tested before the header's full length, so a short file of another kind is
    // reported as not a model and not as a damaged one.
    if (fileBytes < 8 || !readFully (file.fd(), header.data(), 8) || std::memcmp (header.data(), magic, 8) != 0)
        throw ModelFileError (ModelFileError::Reason::notAModel, path + " isn't a Corvane model file");
    if (fileBytes < headerBytes || !readFully (file.fd(), header.data() + 8, headerBytes - 8))
        damaged (path, "truncated header");
    // Checked before any other field is used, so a flipped bit in the version shows up as damage
    // and not as an unsupported format.
    if (getU32 (header.data() + 44) != modelChecksum (header.data(), 44))
        damaged (path, "header checksum");
    const auto version = getU32 (header.data() + 8);
    if (version != formatVersion || getU32 (header.data() + 12) != headerBytes)
        throw ModelFileError (ModelFileError::Reason::unsupportedVersion,
                              "the model file " + path + " has format version " + std::to_string (version) + ", which this program can't read");

    const auto manifestBytes = getU64 (header.data() + 16);
    const auto metadataBytes = getU64 (header.data() + 24);
    const auto weightCount = getU64 (header.data() + 32);
    const auto bodyBytes = fileBytes - headerBytes;
    // Each length is checked against what is left before any sum or product is formed.
    if (manifestBytes > maxTextBytes || metadataBytes > maxTextBytes)
        damaged (path, "lengths");
    // Both text lengths are at most 64 MiB here, so their sum can't overflow. Dividing the
    // remainder by 4, in place of multiplying weightCount, keeps a huge count from wrapping
    // around.
    if (manifestBytes + metadataBytes > bodyBytes || weightCount > (bodyBytes - manifestBytes - metadataBytes) / 4)
        damaged (path, "truncated");
    // With 100 body bytes, 20 of manifest and 40 of metadata, the count must be 10: 11 fails the
    // check above, and 9 fails here because 4 bytes would be left over.
    if (manifestBytes + metadataBytes + weightCount * 4 != bodyBytes)
        damaged (path, "lengths");

    ModelParts parts;
    parts.manifest.resize (static_cast<size_t> (manifestBytes));
    parts.metadata.resize (static_cast<size_t> (metadataBytes));
    // The weights have no limit but the file's own size, so running out of memory here is reported
    // as an unreadable model.
    try
    {
        parts.weights.resize (static_cast<size_t> (weightCount));
    }
    catch (const std::bad_alloc&)
    {
        throw ModelFileError (ModelFileError::Reason::unreadable, "not enough memory to read the model file " + path);
    }
    if (!readFully (file.fd(), parts.manifest.data(), parts.manifest.size())
        || !readFully (file.fd(), parts.metadata.data(), parts.metadata.size())
        || !readFully (file.fd(), parts.weights.data(), parts.weights.size() * 4))
        throw ModelFileError (ModelFileError::Reason::unreadable, "can't read the model file " + path);

    auto crc = modelChecksum (parts.manifest.data(), parts.manifest.size());
    crc = modelChecksum (parts.metadata.data(), parts.metadata.size(), crc);
    crc = modelChecksum (parts.weights.data(), parts.weights.size() * 4, crc);
    if (crc != getU32 (header.data() + 40))
        damaged (path, "checksum");
    // Only after the checksum, which covers the bytes in file order.
    swapFloatsIfBigEndian (parts.weights.data(), parts.weights.size());
    return parts;
}

ModelFile readModelFile (const std::string& path)
{
    auto parts = readModelParts (path);
    ModelFile model (std::move (parts.weights), parts.manifest, parts.metadata);
    model.name = path;
    return model;
}

// Gives the same bytes that writeModelFile puts on disk, but needs room for a second copy of the
// weights.
std::string encodeModel (const ModelParts& parts)
{
    const auto header = makeHeader (parts.manifest.size(), parts.metadata.size(), parts.weights.size(), bodyChecksum (parts));
    std::string bytes (reinterpret_cast<const char*> (header.data()), header.size());
    bytes += parts.manifest;
    bytes += parts.metadata;
    const auto start = bytes.size();
    bytes.resize (start + parts.weights.size() * 4);
    std::memcpy (bytes.data() + start, parts.weights.data(), parts.weights.size() * 4);
    swapFloatsIfBigEndian (reinterpret_cast<float*> (bytes.data() + start), parts.weights.size());
    return bytes;
}

void writeModelFile (const std::string& path, const ModelParts& parts)
{
    const auto header = makeHeader (parts.manifest.size(), parts.metadata.size(), parts.weights.size(), bodyChecksum (parts));
    rev::platform::AtomicFile file (path, rev::platform::FileAccess::readableByAll);
    // A failure to create the file gets its own message here. What goes wrong later is read from
    // the status that commit returns.
    if (file.status().failedStep == rev::platform::FileStep::create)
        throw std::runtime_error ("can't create a file beside " + path + ": " + file.status().systemMessage());

    file.write (header.data(), header.size());
    file.write (parts.manifest);
    file.write (parts.metadata);
    if constexpr (std::endian::native == std::endian::little)
    {
        file.write (parts.weights.data(), parts.weights.size() * 4);
    }
    else
    {
        auto copy = parts.weights;
        swapFloatsIfBigEndian (copy.data(), copy.size());
        file.write (copy.data(), copy.size() * 4);
    }

    const auto status = file.commit();
    if (!status.isOk())
        throw std::runtime_error ("can't write the model file " + path + ": " + status.systemMessage());
}
} // namespace rvb
