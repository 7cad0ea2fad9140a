// The listing's name filter and the regular-file reader on arbitrary bytes: a name is handed out
// exactly when it is UTF-8 without NUL, and then turns into a juce::String and back unchanged; the
// reader gives a file's bytes whole when they fit its cap (the first byte) and refuses them when
// they don't; text comes out only for UTF-8, and as the same bytes up to a NUL.
#include "core/settings/OutsideFiles.h"
#include "fuzz/FuzzInputFile.h"
#include "platform/files/FolderListing.h"
#include "platform/files/RegularFile.h"
#include "platform/files/Utf8.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view bytes (reinterpret_cast<const char*> (data), size);

    const bool isListable = rev::platform::isListableName (bytes.data(), bytes.size());
    const bool shouldBe = !bytes.empty() && bytes.find ('\0') == std::string_view::npos && rev::platform::isValidUtf8 (bytes);
    if (isListable != shouldBe)
        std::abort();
    if (isListable && juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size())).toStdString() != bytes)
        std::abort();

    const auto& path = rev::fuzz::FuzzInputFile::hold (data, size);
    const std::uint64_t cap = size > 0 ? data[0] : 0;
    const auto read = rev::platform::readRegularFile (path, cap);
    if (size <= cap ? !read.isOk() || read.bytes != bytes : read.refusal != rev::platform::ReadRefusal::tooLarge)
        std::abort();

    const auto text = rev::readOutsideText (juce::File (juce::String (path)), size);
    const auto body = bytes.substr (0, 3) == "\xEF\xBB\xBF" ? bytes.substr (3) : bytes;
    // A juce::String ends at its first NUL.
    if (text.has_value() != rev::platform::isValidUtf8 (body) || (text && text->toStdString() != body.substr (0, body.find ('\0'))))
        std::abort();
    return 0;
}
