/*
 * Checks the guard that examines XML from outside before JUCE's parser may see it. checkOutsideXml
 * names the reason for a refusal, parseOutsideXml returns null for refused text, and
 * outsideXmlFromBinary does the same for a host state after unpacking its binary frame. The tests
 * feed in hand-made documents, shapes that a simple scan and the parser would read differently,
 * and text written by JUCE itself. Accepted text has to give the same tree as JUCE's own parser.
 */
#include "core/text/GuardedXml.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <string>

namespace rev
{
namespace
{
// Builds depth open tags, the inner text and as many end tags. The root counts as a level, so
// nested (64) just reaches the limit and nested (65) passes it.
std::string nested (int depth, const std::string& inner = {})
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    text += inner;
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

// The text is a std::string and not a C string, so that a case can hold a NUL byte in the middle.
struct XmlCase
{
    const char* name;
    std::string text;
    XmlRefusal expected;
};

TEST (GuardedXml, RefusesWhatJucesParserCannotTakeSafelyAndAcceptsWhatTheSystemWrites)
{
    // A refusal has to name the right cause, not just happen. A document type is refused even when
    // it defines nothing, while the XML declaration at the start is allowed and other instructions
    // are not. The NUL case gives its length, 8, because the string would otherwise end after
    // "<a>".
    const XmlCase cases[] = {
        { "settings as written", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"a\" val=\"1\"/>\n</PROPERTIES>\n", XmlRefusal::none },
        { "quoted markup characters", "<a b=\"x > y &lt; z\" c='/'><d e=\"/\"/>t &amp; u</a>", XmlRefusal::none },
        { "comments and CDATA", "<!-- c --><a><!-- <b> --><![CDATA[<x></y>]]></a>", XmlRefusal::none },
        { "non-ASCII text", "<a n=\"d\xc3\xa9j\xc3\xa0\">\xe2\x82\xac</a>", XmlRefusal::none },
        { "64 levels", nested (64), XmlRefusal::none },
        { "65 levels", nested (65), XmlRefusal::tooDeep },
        { "entity definitions", "<!DOCTYPE a [<!ENTITY x \"xxxxxxxxxx\"><!ENTITY y \"&x;&x;&x;&x;\">]><a>&y;</a>", XmlRefusal::documentType },
        { "a bare doctype", "<?xml version=\"1.0\"?><!DOCTYPE a><a/>", XmlRefusal::documentType },
        { "instruction inside an element", "<a><?x?>b</a>", XmlRefusal::processingInstruction },
        { "instruction after the root", "<a/><?x?>", XmlRefusal::processingInstruction },
        { "an undeclared entity", "<a>&<z>&#x;</></>", XmlRefusal::malformed },
        { "a reference to code point 0", "<a>&#0;</a>", XmlRefusal::malformed },
        { "known references", "<a b=\"&quot;&apos;&#x1F600;\">&amp;&lt;&gt;&#13;</a>", XmlRefusal::none },
        { "instruction behind a stray quote", "<a b=\"y\" >; <x'h<?\"?>-='>\n\n</a></a>", XmlRefusal::malformed },
        { "attribute ending in a cut sequence", "<a b=\"\xe2\x82\"/>", XmlRefusal::invalidUtf8 },
        { "overlong slash", "<a>\xc0\xaf</a>", XmlRefusal::invalidUtf8 },
        { "NUL inside", std::string ("<a>\0</a>", 8), XmlRefusal::invalidUtf8 },
        { "unclosed quote", "<a b=\"c/>", XmlRefusal::malformed },
        { "unclosed tag", "<a", XmlRefusal::malformed },
        { "unclosed comment", "<a><!-- </a>", XmlRefusal::malformed },
        { "unclosed element", "<a><b></b>", XmlRefusal::malformed },
        { "stray end tag", "</a>", XmlRefusal::malformed },
        { "two roots", "<a/><b/>", XmlRefusal::malformed },
        { "no element", "just text", XmlRefusal::malformed },
        { "empty", "", XmlRefusal::malformed },
    };
    for (const auto& c : cases)
        EXPECT_EQ (checkOutsideXml (c.text), c.expected) << c.name << ": " << toString (checkOutsideXml (c.text));
}

std::string repeated (const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Shapes where JUCE's parser would see other markup than a simpler scan does, each nesting far
// beyond the limit in the parser's eyes while a scan that skipped quoted values, comments and
// instructions naively counted at most a few levels.
TEST (GuardedXml, RefusesWhatTheParserWouldReadAsOtherMarkup)
{
    // 50000 open tags, far past the limit of 64. They sit where a simple scan takes them for
    // quoted or commented text. In the first case that scan sees 1 + 63 = 64 levels at most, since
    // each group closes its 63 elements. The parser reads the "&" on to the next semicolon and
    // swallows those end tags, which leaves 63 elements open per group, or 50400 after 800 groups.
    const auto deep = repeated ("<c>", 50000);
    // A comment that starts with "<!-->" is not closed by that same ">"; it runs to the next
    // "-->". In the case with hidden end tags each round therefore leaves one element open. In the
    // same way "<?>" does not end its own instruction, which runs to the next "?>" and takes the
    // opening of the comment with it, so the tags behind it count.
    const XmlCase cases[] = {
        { "a reference running past its quote to the next semicolon",
          "<r>" + repeated ("<c>" + repeated ("<c>", 61) + "<c a=\"&\">" + repeated ("</c>", 63) + ";\">", 800) + "</r>", XmlRefusal::malformed },
        { "an unquoted value before quoted markup", "<r><a b=x \"" + deep + "\"></a></r>", XmlRefusal::malformed },
        { "an unknown entity whose name holds markup", "<r>&" + deep + ";</r>", XmlRefusal::malformed },
        { "a character reference cut by a quote", "<r><a b=\"&#x\" c=\"" + deep + "\"/></r>", XmlRefusal::malformed },
        { "a comment opened by <!-->", "<r><c><!-->" + repeated ("</c><c>", 3) + "-->" + "</c></r>", XmlRefusal::none },
        { "<!--> hiding end tags", "<r>" + repeated ("<c><!--></c>-->", 50000) + "</r>", XmlRefusal::tooDeep },
        { "an instruction opened by <?>", "<?><r><!--?>" + deep + "--></r>", XmlRefusal::tooDeep },
        { "a name with a character the parser stops at", "<r><a\xc2\xa0"
                                                         "b=\""
                                                             + deep + "\"></a></r>",
          XmlRefusal::malformed },
        { "a space before the name", "<r>< a/></r>", XmlRefusal::malformed },
        { "a slash inside the tag", "<r><a / b=\"1\"/></r>", XmlRefusal::malformed },
        { "a reference to no character", "<r>&#xD800;&#0;</r>", XmlRefusal::malformed },
        { "a reference beyond Unicode", "<r a=\"&#x110000;\"/>", XmlRefusal::malformed },
        { "references as JUCE writes them", "<r a=\"&amp;&lt;&gt;&quot;&apos;&#233;&#x10FFFF;&#13;\">&#8364;&amp;</r>", XmlRefusal::none },
        { "attributes without spaces between them", "<r a=\"1\"b = '2'/>", XmlRefusal::none },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (checkOutsideXml (c.text), c.expected) << c.name << ": " << toString (checkOutsideXml (c.text));
        if (c.expected != XmlRefusal::none)
        {
            // The check and the parse have to agree: a refusal must stop the text before JUCE's
            // parser gets it.
            EXPECT_EQ (parseOutsideXml (c.text), nullptr) << c.name;
        }
    }
}

TEST (GuardedXml, RefusesDeepNestingWithoutRecursionAndTextBeyondTheSizeCap)
{
    // At 200000 levels a checker that called itself once per element could use up the stack, so
    // the count has to be kept in a loop.
    EXPECT_EQ (checkOutsideXml (nested (200000)), XmlRefusal::tooDeep);
    EXPECT_EQ (parseOutsideXml (nested (200000)), nullptr);

    const auto text = "<a>" + std::string (2000, 'x') + "</a>";
    // The limits are the size in bytes and the depth. The text is 3 + 2000 + 4 = 2007 bytes long,
    // so a cap of 1000 refuses it. A cap equal to the size accepts it, so the limit is inclusive.
    EXPECT_EQ (checkOutsideXml (text, { 1000, 64 }), XmlRefusal::tooLarge);
    EXPECT_EQ (checkOutsideXml (text, { text.size(), 64 }), XmlRefusal::none);
}

TEST (GuardedXml, ParsesAcceptedTextExactlyAsJuceDoes)
{
    const std::string text = "<?xml version=\"1.0\"?><ROOT a=\"1\" b=\"d\xc3\xa9j\xc3\xa0\"><CHILD x=\"&lt;&amp;\">t</CHILD><!-- c --><E/></ROOT>";
    const auto ours = parseOutsideXml (text);
    const auto juces = juce::parseXML (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
    ASSERT_NE (ours, nullptr);
    ASSERT_NE (juces, nullptr);
    // With false the order of the attributes has to match as well.
    EXPECT_TRUE (ours->isEquivalentTo (juces.get(), false));

    // The overload for juce::String has to apply the same refusals as the one for std::string.
    EXPECT_EQ (parseOutsideXml (juce::String ("<a><?x?>b</a>")), nullptr);
}

TEST (GuardedXml, AcceptsWhateverJuceWritesForAnyText)
{
    // Every code point from 1 to 0x2FF, control characters included, then a character beyond 16
    // bits and text that looks like markup. If the guard refused any of JUCE's own output, the
    // program could not read back what it had saved.
    juce::String everyKind;
    for (juce::juce_wchar c = 1; c < 0x300; ++c)
        everyKind += juce::String::charToString (c);
    everyKind += juce::String::fromUTF8 ("\xe2\x82\xac\xf0\x9f\x8e\xb5 &amp; <x/> ]]> -->");

    juce::XmlElement root ("ROOT");
    root.setAttribute ("text", everyKind);
    root.createNewChildElement ("CHILD")->addTextElement (everyKind);
    const auto written = root.toString();

    EXPECT_EQ (checkOutsideXml (written.toStdString()), XmlRefusal::none) << toString (checkOutsideXml (written.toStdString()));
    const auto read = parseOutsideXml (written);
    const auto juces = juce::parseXML (written);
    ASSERT_NE (read, nullptr);
    ASSERT_NE (juces, nullptr);
    EXPECT_TRUE (read->isEquivalentTo (juces.get(), false));
    // Comparing with the original text rules out that both readers lose the same characters from
    // the attribute.
    EXPECT_EQ (read->getStringAttribute ("text"), everyKind);
}

// Builds a frame: four magic bytes, the length as four bytes with the lowest first, then the text
// without a terminator. The declared length is passed separately so that a test can make it
// disagree with the text.
juce::MemoryBlock framed (const char* magic, std::uint32_t declaredLength, const std::string& text)
{
    juce::MemoryBlock block;
    block.append (magic, 4);
    const unsigned char length[] = { static_cast<unsigned char> (declaredLength), static_cast<unsigned char> (declaredLength >> 8),
                                     static_cast<unsigned char> (declaredLength >> 16), static_cast<unsigned char> (declaredLength >> 24) };
    block.append (length, 4);
    block.append (text.data(), text.size());
    return block;
}

TEST (GuardedXml, ReadsAHostStateInJucesBinaryFramingAndRefusesDamagedOnes)
{
    juce::XmlElement state ("CORVANE");
    state.setAttribute ("mix", 0.5);
    state.createNewChildElement ("EQS")->setAttribute ("n", 3);
    juce::MemoryBlock block;
    // JUCE writes this block itself, which ties the reader to the real format and not just to the
    // hand-made frames below.
    juce::AudioProcessor::copyXmlToBinary (state, block);

    const auto restored = outsideXmlFromBinary (block.getData(), block.getSize());
    ASSERT_NE (restored, nullptr);
    EXPECT_TRUE (restored->isEquivalentTo (&state, false));

    const char magic[] = { 0x56, 0x43, 0x32, 0x21 };
    const std::string text = "<CORVANE mix=\"0.5\"/>";
    const auto textLength = static_cast<std::uint32_t> (text.size());
    // A length beyond the block is limited to the bytes that are there, so the whole text is still
    // read. 0x80000000 would be negative as a signed 32-bit number and is refused, as is 0. In the
    // last case the frame is right, with 13 bytes declared and present, so it is the document
    // itself that is refused.
    struct
    {
        const char* name;
        juce::MemoryBlock block;
        bool isRead;
    } cases[] = {
        { "exact length", framed (magic, textLength, text), true },
        { "length beyond the block", framed (magic, textLength + 100, text), true },
        { "length 0", framed (magic, 0, text), false },
        { "length above 2^31 - 1", framed (magic, 0x80000000u, text), false },
        { "other magic", framed ("ABCD", textLength, text), false },
        { "header only", framed (magic, textLength, {}), false },
        { "cut inside the text", framed (magic, textLength, text.substr (0, 10)), false },
        { "a dangerous document", framed (magic, 13, "<a><?x?>b</a>"), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (outsideXmlFromBinary (c.block.getData(), c.block.getSize()) != nullptr, c.isRead) << c.name;
    // A null pointer is refused even when a size comes with it.
    EXPECT_EQ (outsideXmlFromBinary (nullptr, 100), nullptr);
    // Eight bytes cover the magic and the length but none of the text.
    EXPECT_EQ (outsideXmlFromBinary (block.getData(), 8), nullptr);
}
} // namespace
} // namespace rev
