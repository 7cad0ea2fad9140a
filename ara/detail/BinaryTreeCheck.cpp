/*
 * Walks a serialized tree once, from front to back, to test its form before it is really read.
 * checkTree takes the type name, the properties and then the children, calling itself for each
 * child, while checkVar and checkArray call each other for nested values. They share one Cursor,
 * whose position moves forward, and the first failed read ends the whole walk with false.
 */
#include "ara/detail/BinaryTreeCheck.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace rev::detail
{
namespace
{
// Trees, property values and array elements draw on the same depth, which bounds the recursion.
// Depth 64 itself is still accepted.
constexpr int deepestNesting = 64;

enum Marker : std::uint8_t
{
    intMarker = 1,
    int64Marker = 6,
    doubleMarker = 4,
    stringMarker = 5,
    arrayMarker = 7,
    binaryMarker = 8
};

/** A read position over the bytes; every read fails past the end. */
struct Cursor
{
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t at = 0;

    // The position never passes size, so this cannot wrap. Callers compare against it and avoid at
    // + count, which could overflow.
    std::size_t left() const noexcept { return size - at; }

    bool skip (std::size_t count) noexcept
    {
        if (count > left())
            return false;
        at += count;
        return true;
    }

    std::optional<std::uint8_t> byte() noexcept
    {
        if (left() < 1)
            return std::nullopt;
        return bytes[at++];
    }

    /** A compressed int as JUCE reads it; none when it is negative or cut short. */
    std::optional<std::int64_t> count() noexcept
    {
        const auto sizeByte = byte();
        if (!sizeByte.has_value())
            return std::nullopt;
        // The low seven bits give the number of bytes and the top bit the sign. The bytes 02 2C 01
        // give width 2 and 0x012C, which is 300.
        const int width = *sizeByte & 0x7f;
        if (width == 0 || width > 4)
            return 0; // JUCE reads these as 0
        if (static_cast<std::size_t> (width) > left())
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < width; ++i)
            value |= static_cast<std::uint32_t> (bytes[at + static_cast<std::size_t> (i)]) << (8 * i);
        at += static_cast<std::size_t> (width);
        // A value above 0x7fffffff would be negative as a 32-bit int. Zero with the sign bit set
        // is still zero.
        if ((*sizeByte & 0x80) != 0 || value > 0x7fffffffu)
            return value == 0 ? std::optional<std::int64_t> (0) : std::nullopt;
        return static_cast<std::int64_t> (value);
    }

    /** A NUL-terminated string; false when no NUL comes. Empty when the first byte is NUL. */
    bool text (bool& isEmpty) noexcept
    {
        const auto* end = static_cast<const std::uint8_t*> (std::memchr (bytes + at, 0, left()));
        if (end == nullptr)
            return false;
        isEmpty = end == bytes + at;
        at = static_cast<std::size_t> (end - bytes) + 1;
        return true;
    }
};

bool checkVar (Cursor& c, int depth);

bool checkArray (Cursor& c, std::size_t end, int depth)
{
    const auto elements = c.count();
    if (!elements.has_value() || static_cast<std::size_t> (*elements) > end - c.at)
        return false;
    // Each element has to end inside the array's own size, even when more bytes follow the array.
    for (std::int64_t i = 0; i < *elements; ++i)
        if (!checkVar (c, depth + 1) || c.at > end)
            return false;
    return true;
}

bool checkVar (Cursor& c, int depth)
{
    if (depth > deepestNesting)
        return false;
    const auto numBytes = c.count();
    if (!numBytes.has_value())
        return false;
    // A size of zero is an empty value with no marker byte after it.
    if (*numBytes == 0)
        return true;
    if (static_cast<std::size_t> (*numBytes) > c.left())
        return false;
    // The size includes the marker, so end is worked out before the marker is read. A string of
    // size 4 is the marker and three bytes.
    const auto end = c.at + static_cast<std::size_t> (*numBytes);
    const auto marker = c.byte();
    if (!marker.has_value())
        return false;
    switch (*marker)
    {
        case intMarker:
            // A number moves by its own width and not by the declared size, as JUCE's reader does.
            return c.skip (4);
        case int64Marker:
        case doubleMarker:
            return c.skip (8);
        case stringMarker:
        case binaryMarker:
            return c.skip (end - c.at);
        case arrayMarker:
            return checkArray (c, end, depth);
        default:
            return c.skip (end - c.at);
    }
}

bool checkTree (Cursor& c, int depth)
{
    bool isEmpty = false;
    if (depth > deepestNesting || !c.text (isEmpty))
        return false;
    if (isEmpty)
        return true; // JUCE reads an invalid tree and stops there
    const auto properties = c.count();
    // Each property takes at least the NUL of its name, so a count above the bytes left can't be
    // met.
    if (!properties.has_value() || static_cast<std::size_t> (*properties) > c.left())
        return false;
    for (std::int64_t i = 0; i < *properties; ++i)
    {
        bool nameIsEmpty = false;
        // A property with an empty name has no value after it.
        if (!c.text (nameIsEmpty) || (!nameIsEmpty && !checkVar (c, depth + 1)))
            return false;
    }
    const auto children = c.count();
    if (!children.has_value() || static_cast<std::size_t> (*children) > c.left())
        return false;
    for (std::int64_t i = 0; i < *children; ++i)
        if (!checkTree (c, depth + 1))
            return false;
    return true;
}
} // namespace

bool isBoundedBinaryValueTree (const void* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return false;
    Cursor cursor{ static_cast<const std::uint8_t*> (data), size };
    return checkTree (cursor, 0);
}
} // namespace rev::detail
