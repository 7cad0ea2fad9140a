#pragma once

#include <cstddef>
#include <string_view>

namespace rev::platform
{
/** The length (1 to 4) of the valid UTF-8 sequence that starts at the byte, 0 when it is not one:
    a stray continuation byte, a sequence cut short, an overlong form, a surrogate or a code point
    beyond U+10FFFF. */
size_t validUtf8Length (std::string_view bytes, size_t at) noexcept;

/** True when every byte belongs to a valid UTF-8 sequence. */
bool isValidUtf8 (std::string_view bytes) noexcept;
} // namespace rev::platform
