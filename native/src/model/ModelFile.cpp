/*
 * Turns a model's manifest and metadata texts into lookup tables over one block of float weights.
 * The constructor takes the weights first, has the whole manifest checked against their number,
 * then stores pointers into that block, so a tensor view is valid only while the block lives.
 * Shape-checked reads build on the plain lookup by number. Metadata stays text until it is read,
 * so a malformed number surfaces when its key is asked for, not when the model is built. Manifest
 * and lookup faults are thrown as short codes.
 */
#include "native/src/model/ModelFile.h"

#include "native/src/model/detail/ViewBuf.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <istream>
#include <limits>
#include <stdexcept>
#include <unordered_set>

namespace rvb
{
namespace
{
[[noreturn]] void fail (const char* code)
{
    throw std::runtime_error (code);
}

// The standard conversions' own failure texts differ between libraries; the engine reports these.
int32_t readInt (const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // Cleared first because strtoll sets errno on overflow but does not reset it on success.
    errno = 0;
    const long long value = std::strtoll (begin, &end, 10);
    if (end == begin)
        throw std::invalid_argument ("invalid stoi argument");
    // The value is read wider than the result, so 4294967296 is caught by the limits instead of
    // wrapping to 0.
    if (errno == ERANGE || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        throw std::out_of_range ("stoi argument out of range");
    return static_cast<int32_t> (value);
}

double readDouble (const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod (begin, &end);
    if (end == begin)
        throw std::invalid_argument ("invalid stod argument");
    if (errno == ERANGE)
        throw std::out_of_range ("stod argument out of range");
    return value;
}

float readFloat (const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof (begin, &end);
    if (end == begin)
        throw std::invalid_argument ("invalid stof argument");
    if (errno == ERANGE)
        throw std::out_of_range ("stof argument out of range");
    return value;
}

// A half-open span counted in floats, not bytes, so a span may begin exactly where another ends.
struct FloatRange
{
    int64_t start, end;
};
} // namespace

uint32_t ManifestEntry::numericId() const
{
    // Ten digits at most keep the sum below at 9999999999 or less, which 64 bits hold, so the
    // 32-bit limit can be tested after the loop.
    if (id.empty() || id.size() > 10 || !std::all_of (id.begin(), id.end(), [] (char c)
                                                      { return c >= '0' && c <= '9'; }))
        fail ("R311");
    uint64_t value = 0;
    for (const char c : id)
        value = value * 10 + static_cast<uint64_t> (c - '0');
    if (value > std::numeric_limits<uint32_t>::max())
        fail ("R312");
    return static_cast<uint32_t> (value);
}

std::vector<ManifestEntry> parseTensorManifest (std::string_view manifest, size_t weightCount)
{
    ViewBuf buffer (manifest);
    std::istream in (&buffer);
    std::vector<ManifestEntry> entries;
    std::vector<FloatRange> ranges;
    std::unordered_set<std::string> seen;
    // Kept signed, like the offsets and counts it is compared with.
    const auto available = static_cast<int64_t> (std::min<size_t> (weightCount, static_cast<size_t> (std::numeric_limits<int64_t>::max())));

    std::string id;
    // Records are split by whitespace alone, so line breaks carry no meaning and a blank manifest
    // gives an empty list.
    while (in >> id)
    {
        ManifestEntry entry;
        entry.id = id;
        int32_t dimCount = 0;
        if (!(in >> entry.offset) || !(in >> entry.count) || !(in >> dimCount))
            fail ("R301");
        // Offsets count bytes, four to a float, while counts are in floats.
        if (entry.offset < 0 || entry.offset % 4 != 0)
            fail ("R302");
        if (entry.count < 1)
            fail ("R303");
        if (dimCount < 1 || dimCount > 8)
            fail ("R304");

        int64_t product = 1;
        for (int32_t i = 0; i < dimCount; ++i)
        {
            int32_t size = 0;
            if (!(in >> size))
                fail ("R305");
            if (size < 1)
                fail ("R306");
            // Dividing avoids an overflowing multiplication: the product never passes the count.
            // With count 6 and sizes 4 4, the second step finds 6 / 4 = 1, below 4, and fails.
            if (entry.count / product < size)
                fail ("R307");
            product *= size;
            entry.dims.push_back (size);
        }
        if (product != entry.count)
            fail ("R307");

        // Ids are compared as text here, so "16" and "016" both pass and meet only in the model's
        // table.
        if (!seen.insert (entry.id).second)
            fail ("R308");

        const int64_t start = entry.offset / 4;
        // The start is tested first, so the subtraction can't go negative. With 16 weights and
        // offset 48, the start is 12 and at most 4 floats fit.
        if (start > available || entry.count > available - start)
            fail ("R309");

        ranges.push_back ({ start, start + entry.count });
        entries.push_back (std::move (entry));
    }

    // Once sorted, any overlap also shows between two neighbours, so one pass finds it whatever
    // the order of the records.
    std::sort (ranges.begin(), ranges.end(), [] (const FloatRange& a, const FloatRange& b)
               { return a.start != b.start ? a.start < b.start : a.end < b.end; });
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].start < ranges[i - 1].end)
            fail ("R310");

    return entries;
}

std::map<uint32_t, std::string> parseModelMetadata (std::string_view text)
{
    std::map<uint32_t, std::string> result;
    size_t lineStart = 0;
    while (lineStart < text.size())
    {
        auto lineEnd = text.find ('\n', lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = text.size();
        const auto line = text.substr (lineStart, lineEnd - lineStart);
        // After a last line without a line feed this lands one past the end, which ends the loop.
        lineStart = lineEnd + 1;

        const auto space = line.find (' ');
        if (space == std::string_view::npos)
            continue;

        // Leading whitespace such as a tab is skipped and reading stops at the first character
        // that isn't a digit; a key text without digits gives key 0.
        const auto keyText = line.substr (0, space);
        size_t i = 0;
        while (i < keyText.size() && std::isspace (static_cast<unsigned char> (keyText[i])))
            ++i;
        uint64_t key = 0;
        // Stays false once cleared, so a digit run long enough to wrap even the 64-bit key is
        // still dropped.
        bool inRange = true;
        for (; i < keyText.size() && keyText[i] >= '0' && keyText[i] <= '9'; ++i)
        {
            key = key * 10 + static_cast<uint64_t> (keyText[i] - '0');
            if (key > std::numeric_limits<uint32_t>::max())
                inRange = false;
        }
        // A key beyond 32 bits would otherwise wrap onto a real key.
        if (!inRange)
            continue;
        result[static_cast<uint32_t> (key)] = std::string (line.substr (space + 1));
    }
    return result;
}

ModelFile::ModelFile (std::vector<float> weights, std::string_view manifest, std::string_view metadata)
    : values (std::move (weights))
{
    // The weights have already been moved into place, and the pointers taken below rely on that
    // block not being reallocated.
    const auto entries = parseTensorManifest (manifest, values.size());
    for (const auto& entry : entries)
    {
        ModelTensor t;
        t.dims.assign (entry.dims.begin(), entry.dims.end());
        t.data = values.data() + entry.offset / 4;
        t.count = entry.count;
        // Ids equal as numbers share one slot, and the later record replaces the earlier.
        table[entry.numericId()] = std::move (t);
    }
    meta = parseModelMetadata (metadata);
}

// Returns null for an absent key and for an empty text alike, which gives both the caller's
// default.
const std::string* ModelFile::metaText (uint32_t key) const
{
    const auto found = meta.find (key);
    return found == meta.end() || found->second.empty() ? nullptr : &found->second;
}

int32_t ModelFile::metaInt (uint32_t key, int32_t fallback) const
{
    const auto* text = metaText (key);
    return text == nullptr ? fallback : readInt (*text);
}

double ModelFile::metaFloat (uint32_t key, double fallback) const
{
    const auto* text = metaText (key);
    return text == nullptr ? fallback : readDouble (*text);
}

bool ModelFile::hasTensor (uint32_t id) const
{
    return table.count (id) != 0;
}

const ModelTensor& ModelFile::lookup (uint32_t id) const
{
    const auto found = table.find (id);
    if (found == table.end())
        fail ("R140");
    return found->second;
}

const ModelTensor& ModelFile::tensor (uint32_t id, const std::vector<int64_t>& expected) const
{
    const auto& t = lookup (id);
    if (t.dims != expected)
        fail ("R141");
    return t;
}

std::vector<float> ModelFile::copyTensor (uint32_t id, const std::vector<int64_t>& expected) const
{
    const auto& t = tensor (id, expected);
    return std::vector<float> (t.data, t.data + t.count);
}

float ModelFile::dereverbPosition (const std::string& strength) const
{
    // Any other word, "low" included, falls through to key 14.
    const uint32_t key = strength == "xhigh" ? 28 : strength == "high" ? 16
                                                : strength == "medium" ? 15
                                                                       : 14;
    const auto* text = metaText (key);
    if (text == nullptr)
        throw std::runtime_error ("this de-reverb model has no " + strength + " position");
    return readFloat (*text);
}

void ModelFile::releaseWeights()
{
    // The table goes first because it points into the weights; swapping with an empty vector then
    // gives up the capacity, which clear() would keep.
    table.clear();
    std::vector<float>().swap (values);
}
} // namespace rvb
