#include "core/text/GuardedXml.h"

#include "platform/files/Utf8.h"

#include <cstdint>
#include <cstring>

namespace rev
{
namespace
{
bool isSpace (char c) noexcept
{
    // JUCE's parser skips exactly these between the parts of a tag.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isNameChar (char c) noexcept
{
    // The ASCII characters JUCE's parser takes in a tag or attribute name; a name with any other
    // character would make it read the rest of the tag as text.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.'
           || c == ':';
}

bool isCharacterCode (std::uint64_t code) noexcept
{
    return code >= 1 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
}

/** The length of the reference at the start of the text ("&amp;", "&#233;", "&#xE9;"), 0 when it
    is not one. JUCE's parser reads any other "&" up to the next ";" wherever that is, and would
    then see the markup in between differently from this scan. */
size_t referenceLength (std::string_view text) noexcept
{
    for (const std::string_view named : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
        if (text.substr (0, named.size()) == named)
            return named.size();

    if (text.substr (0, 2) != "&#")
        return 0;
    const bool isHex = text.size() > 2 && (text[2] == 'x' || text[2] == 'X');
    const size_t digitsStart = isHex ? 3 : 2;
    const size_t maxDigits = isHex ? 8 : 12; // beyond these JUCE's parser skips a character
    std::uint64_t code = 0;
    size_t i = digitsStart;
    for (; i < text.size() && i - digitsStart < maxDigits; ++i)
    {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (isHex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (isHex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            break;
        code = code * (isHex ? 16u : 10u) + static_cast<std::uint64_t> (digit);
    }
    const bool isClosed = i > digitsStart && i < text.size() && text[i] == ';';
    return isClosed && isCharacterCode (code) ? i + 1 : 0;
}

/** True when every "&" in the text or attribute value starts a reference. */
bool referencesAreWhole (std::string_view text) noexcept
{
    for (auto amp = text.find ('&'); amp != std::string_view::npos; amp = text.find ('&', amp + 1))
        if (referenceLength (text.substr (amp)) == 0)
            return false;
    return true;
}

/** A forward-only walk over the markup that sees the document's structure exactly as JUCE's
    parser will, refusing whatever the two could read differently: each step consumes one
    construct and says whether the document can still be what the parser takes safely. Never
    recursive, so depth costs no stack. */
class MarkupScan
{
public:
    MarkupScan (std::string_view textToScan, int depthLimit) noexcept
        : text (textToScan)
        , maxDepth (depthLimit)
    {
    }

    XmlRefusal run() noexcept
    {
        while (refusal == XmlRefusal::none)
        {
            const auto open = text.find ('<', at);
            if (!referencesAreWhole (text.substr (at, open == std::string_view::npos ? std::string_view::npos : open - at)))
                refusal = XmlRefusal::malformed;
            if (open == std::string_view::npos || refusal != XmlRefusal::none)
                break;
            at = open;
            scanMarkup();
        }
        if (refusal == XmlRefusal::none && (depth != 0 || !sawRoot))
            refusal = XmlRefusal::malformed;
        return refusal;
    }

private:
    bool startsWith (std::string_view prefix) const noexcept { return text.substr (at, prefix.size()) == prefix; }

    /** Moves past the opener and then past the terminator, or refuses the document when the
        terminator never comes. The search starts after the opener, as the parser's does, so that
        "<!-->" opens a comment rather than being one. */
    void skipConstruct (std::string_view opener, std::string_view terminator) noexcept
    {
        const auto end = text.find (terminator, at + opener.size());
        if (end == std::string_view::npos)
            refusal = XmlRefusal::malformed;
        else
            at = end + terminator.size();
    }

    void scanMarkup() noexcept
    {
        if (startsWith ("<?"))
            scanProcessingInstruction();
        else if (startsWith ("<!--"))
            skipConstruct ("<!--", "-->");
        else if (startsWith ("<![CDATA["))
            scanCdata();
        else if (startsWith ("<!"))
            refusal = XmlRefusal::documentType; // DOCTYPE, ENTITY and their kin
        else if (startsWith ("</"))
            scanEndTag();
        else
            scanStartTag();
    }

    void scanProcessingInstruction() noexcept
    {
        // JUCE's parser loops for ever on some instructions inside elements; the XML declaration
        // before the root is the only one the system's files hold.
        if (sawRoot)
            refusal = XmlRefusal::processingInstruction;
        else
            skipConstruct ("<?", "?>");
    }

    void scanCdata() noexcept
    {
        if (depth == 0)
            refusal = XmlRefusal::malformed;
        else
            skipConstruct ("<![CDATA[", "]]>");
    }

    void scanEndTag() noexcept
    {
        // The parser takes everything up to the next ">" as the end tag, whatever it holds.
        if (depth == 0)
        {
            refusal = XmlRefusal::malformed;
            return;
        }
        --depth;
        skipConstruct ("</", ">");
    }

    void scanStartTag() noexcept
    {
        if (sawRoot && depth == 0)
        {
            refusal = XmlRefusal::malformed; // a second root
            return;
        }
        sawRoot = true;
        ++at;
        if (!skipName())
        {
            refusal = XmlRefusal::malformed;
            return;
        }

        // Attributes until "/>" or ">", in the only form the parser reads them whole:
        // name, "=", a quoted value, with spaces allowed around the "=".
        for (;;)
        {
            skipSpace();
            if (startsWith ("/>"))
            {
                at += 2;
                return;
            }
            if (startsWith (">"))
            {
                ++at;
                if (++depth > maxDepth)
                    refusal = XmlRefusal::tooDeep;
                return;
            }
            if (!skipAttribute())
            {
                refusal = XmlRefusal::malformed;
                return;
            }
        }
    }

    bool skipName() noexcept
    {
        const auto start = at;
        while (at < text.size() && isNameChar (text[at]))
            ++at;
        return at > start;
    }

    void skipSpace() noexcept
    {
        while (at < text.size() && isSpace (text[at]))
            ++at;
    }

    bool skipAttribute() noexcept
    {
        if (!skipName())
            return false;
        skipSpace();
        if (!startsWith ("="))
            return false;
        ++at;
        skipSpace();
        if (at >= text.size() || (text[at] != '"' && text[at] != '\''))
            return false;
        const auto close = text.find (text[at], at + 1);
        if (close == std::string_view::npos || !referencesAreWhole (text.substr (at + 1, close - at - 1)))
            return false;
        at = close + 1;
        return true;
    }

    std::string_view text;
    const int maxDepth;
    size_t at = 0;
    int depth = 0;
    bool sawRoot = false;
    XmlRefusal refusal = XmlRefusal::none;
};
} // namespace

const char* toString (XmlRefusal refusal) noexcept
{
    switch (refusal)
    {
        case XmlRefusal::none:
            return "accepted";
        case XmlRefusal::tooLarge:
            return "larger than the size limit";
        case XmlRefusal::invalidUtf8:
            return "not valid UTF-8";
        case XmlRefusal::documentType:
            return "a document type declaration";
        case XmlRefusal::processingInstruction:
            return "a processing instruction after the prolog";
        case XmlRefusal::tooDeep:
            return "nested too deeply";
        case XmlRefusal::malformed:
            return "not well-formed";
    }
    return "unknown";
}

XmlRefusal checkOutsideXml (std::string_view text, const XmlLimits& limits) noexcept
{
    if (text.size() > limits.maxBytes)
        return XmlRefusal::tooLarge;
    if (text.find ('\0') != std::string_view::npos || !platform::isValidUtf8 (text))
        return XmlRefusal::invalidUtf8;
    return MarkupScan (text, limits.maxDepth).run();
}

std::unique_ptr<juce::XmlElement> parseOutsideXml (std::string_view text, const XmlLimits& limits)
{
    if (checkOutsideXml (text, limits) != XmlRefusal::none)
        return nullptr;
    const auto asString = juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
    return juce::XmlDocument (asString).getDocumentElement();
}

std::unique_ptr<juce::XmlElement> parseOutsideXml (const std::string& text, const XmlLimits& limits)
{
    return parseOutsideXml (std::string_view (text), limits);
}

std::unique_ptr<juce::XmlElement> parseOutsideXml (const juce::String& text, const XmlLimits& limits)
{
    const auto* utf8 = text.toRawUTF8();
    return parseOutsideXml (std::string_view (utf8, std::strlen (utf8)), limits);
}

std::unique_ptr<juce::XmlElement> outsideXmlFromBinary (const void* data, size_t sizeInBytes)
{
    constexpr std::uint32_t magicXmlNumber = 0x21324356;
    constexpr size_t headerBytes = 8;
    if (data == nullptr || sizeInBytes <= headerBytes)
        return nullptr;

    const auto* bytes = static_cast<const unsigned char*> (data);
    const auto littleEndian32 = [bytes] (size_t offset)
    {
        return static_cast<std::uint32_t> (bytes[offset]) | (static_cast<std::uint32_t> (bytes[offset + 1]) << 8)
               | (static_cast<std::uint32_t> (bytes[offset + 2]) << 16) | (static_cast<std::uint32_t> (bytes[offset + 3]) << 24);
    };
    if (littleEndian32 (0) != magicXmlNumber)
        return nullptr;

    const auto declared = littleEndian32 (4);
    if (declared == 0 || declared > 0x7FFFFFFFu)
        return nullptr;

    auto length = std::min<size_t> (declared, sizeInBytes - headerBytes);
    const auto* textStart = reinterpret_cast<const char*> (bytes + headerBytes);
    // The framing ends in a NUL that a clamped length takes in.
    while (length > 0 && textStart[length - 1] == '\0')
        --length;
    return parseOutsideXml (std::string_view (textStart, length));
}
} // namespace rev
