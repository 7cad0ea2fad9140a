#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace rev
{
/** Why outside XML was refused before it reached JUCE's parser. */
enum class XmlRefusal
{
    none,
    tooLarge,
    invalidUtf8,
    documentType,
    processingInstruction,
    tooDeep,
    malformed
};

/** A short English description of the refusal, for logs and tests. */
const char* toString (XmlRefusal refusal) noexcept;

/** What outside XML may be: far above anything the system writes itself. */
struct XmlLimits
{
    size_t maxBytes = static_cast<size_t> (64) << 20;
    int maxDepth = 64;
};

/** Checks, without recursion, that the text is XML that JUCE's parser can take safely: within the
    size cap, valid UTF-8 without NUL, no document type declaration or entity definitions, no
    processing instruction after the prolog, every tag, comment, CDATA section and quoted
    attribute closed, tags of ASCII names and quoted attributes only, every "&" a predefined or
    character reference, elements balanced and nested no deeper than the limit. */
XmlRefusal checkOutsideXml (std::string_view text, const XmlLimits& limits = {}) noexcept;

/** The one way to parse XML from outside (the settings file, a host's saved state, preset files):
    the text is checked first and parsed by JUCE only when it passes. Anything refused, and
    anything JUCE can't parse, is nullptr: "not XML" to the caller. Any thread. */
std::unique_ptr<juce::XmlElement> parseOutsideXml (std::string_view text, const XmlLimits& limits = {});
std::unique_ptr<juce::XmlElement> parseOutsideXml (const std::string& text, const XmlLimits& limits = {});
std::unique_ptr<juce::XmlElement> parseOutsideXml (const juce::String& text, const XmlLimits& limits = {});

/** The XML of a host's saved state in JUCE's binary framing (the form of
    AudioProcessor::copyXmlToBinary: magic, 32-bit little-endian length, text, NUL), through
    parseOutsideXml. A block of 8 bytes or fewer, another magic, or a length of 0 or above
    2^31 - 1 is nullptr; a length beyond the block reads what the block holds, as JUCE does. */
std::unique_ptr<juce::XmlElement> outsideXmlFromBinary (const void* data, size_t sizeInBytes);
} // namespace rev
