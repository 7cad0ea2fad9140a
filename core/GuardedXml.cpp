#include "core/GuardedXml.h"

#include "core/Utf8.h"

#include <cstdint>
#include <cstring>

namespace rev
{
namespace
{
/** Whether the text between '&' and ';' is one of XML's predefined entities or a character
    reference to a code point from 1 to U+10FFFF. */
bool isKnownReference (std::string_view name) noexcept
{
    if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos")
        return true;
    if (name.size() < 2 || name[0] != '#')
        return false;
    const bool isHex = name[1] == 'x';
    const auto digits = name.substr (isHex ? 2 : 1);
    if (digits.empty() || digits.size() > 8)
        return false;
    uint32_t codePoint = 0;
    for (const char c : digits)
    {
        const int value = c >= '0' && c <= '9'            ? c - '0'
                          : isHex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : isHex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                          : -1;
        if (value < 0)
            return false;
        codePoint = codePoint * (isHex ? 16u : 10u) + static_cast<uint32_t> (value);
    }
    return codePoint >= 1 && codePoint <= 0x10FFFF;
}

/** Whether every '&' in the whole text starts a known reference: without a document type there
    are no others. The whole text, not only what the walk below takes for content, so that no
    reading of the markup leads JUCE's parser into an undeclared entity (it then reads past the
    end of its buffer). */
bool hasOnlyKnownReferences (std::string_view text) noexcept
{
    for (auto at = text.find ('&'); at != std::string_view::npos; at = text.find ('&', at + 1))
    {
        const auto end = text.find (';', at);
        if (end == std::string_view::npos || !isKnownReference (text.substr (at + 1, end - at - 1)))
            return false;
    }
    return true;
}

/** A forward-only walk over the markup: each step consumes one construct and says whether the
    document can still be what JUCE's parser takes safely. Never recursive, so depth costs no
    stack. */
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
            if (open == std::string_view::npos)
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

    /** Moves past the terminator, or refuses the document when it never comes. */
    void skipPast (std::string_view terminator) noexcept
    {
        const auto end = text.find (terminator, at);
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
            skipPast ("-->");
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
            skipPast ("?>");
    }

    void scanCdata() noexcept
    {
        if (depth == 0)
            refusal = XmlRefusal::malformed;
        else
            skipPast ("]]>");
    }

    void scanEndTag() noexcept
    {
        if (depth == 0)
        {
            refusal = XmlRefusal::malformed;
            return;
        }
        --depth;
        skipPast (">");
    }

    void scanStartTag() noexcept
    {
        if (sawRoot && depth == 0)
        {
            refusal = XmlRefusal::malformed; // a second root
            return;
        }
        // Where a stray quote makes this walk and JUCE's parser read the markup differently, an
        // instruction could hide from the walk: none may follow the root's start anywhere.
        if (!sawRoot && text.find ("<?", at) != std::string_view::npos)
        {
            refusal = XmlRefusal::processingInstruction;
            return;
        }
        sawRoot = true;

        for (++at; at < text.size(); ++at)
        {
            const char c = text[at];
            if (c == '"' || c == '\'')
            {
                const auto close = text.find (c, at + 1);
                if (close == std::string_view::npos)
                    break;
                at = close;
            }
            else if (c == '<')
            {
                break;
            }
            else if (c == '>')
            {
                const bool isEmptyElement = text[at - 1] == '/';
                ++at;
                if (!isEmptyElement && ++depth > maxDepth)
                    refusal = XmlRefusal::tooDeep;
                return;
            }
        }
        refusal = XmlRefusal::malformed;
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
    if (text.find ('\0') != std::string_view::npos || !isValidUtf8 (text))
        return XmlRefusal::invalidUtf8;
    const auto refusal = MarkupScan (text, limits.maxDepth).run();
    if (refusal == XmlRefusal::none && !hasOnlyKnownReferences (text))
        return XmlRefusal::malformed;
    return refusal;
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
