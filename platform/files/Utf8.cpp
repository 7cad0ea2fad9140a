/*
 * Decodes one UTF-8 sequence at a time by its lead byte; the whole-text check steps through the
 * text by the lengths this returns and stops at the first 0.
 */
#include "platform/files/Utf8.h"

#include <cstdint>

namespace rev::platform
{
size_t validUtf8Length (std::string_view bytes, size_t at) noexcept
{
    // The index must be below bytes.size(); it is not checked here.
    const auto lead = static_cast<unsigned char> (bytes[at]);
    if (lead < 0x80)
        return 1;

    size_t length = 0;
    std::uint32_t codePoint = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, codePoint = lead & 0x1Fu;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, codePoint = lead & 0x0Fu;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, codePoint = lead & 0x07u;
    else
        return 0;

    if (at + length > bytes.size())
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        const auto next = static_cast<unsigned char> (bytes[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }

    // The bytes E0 80 AF decode to 0x2F, which needs only one byte, so the three-byte form is
    // refused.
    const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    return overlong || surrogate || codePoint > 0x10FFFF ? 0 : length;
}

bool isValidUtf8 (std::string_view bytes) noexcept
{
    for (size_t i = 0; i < bytes.size();)
    {
        const auto length = validUtf8Length (bytes, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}
} // namespace rev::platform
