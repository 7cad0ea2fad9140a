/*
 * Checks the forms in which telemetry stores and sends its data: ids, filtered log text,
 * breadcrumbs, attachments and the envelope that joins them. Log text has file names and user
 * names replaced before it becomes breadcrumbs or an attachment, so the tests look at the filters
 * alone and at the finished values. The envelope is compared as bytes and then read back by
 * parseEnvelope. Where JSON is compared as text, the order of its members is part of the expected
 * result.
 */
#include "telemetry/EventFormat.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace rev::telem
{
namespace
{
/** Reads an envelope the way a receiver does: header line, items, each attachment by length. */
struct ParsedEnvelope
{
    JsonValue header, event;
    std::vector<std::pair<JsonValue, std::string>> attachments;
    // Stays false when reading stops early; the parts read up to then remain filled in.
    bool ok = false;
};

ParsedEnvelope parseEnvelope (const std::string& bytes)
{
    ParsedEnvelope parsed;
    size_t at = 0;
    // Returns the text up to the next newline and moves past it. Without a further newline it
    // returns the rest and sets the position to the end, which stops the attachment loop.
    const auto line = [&]
    {
        const auto end = bytes.find ('\n', at);
        const auto text = bytes.substr (at, end - at);
        at = end == std::string::npos ? bytes.size() : end + 1;
        return text;
    };
    const auto json = [] (const std::string& text)
    {
        size_t position = 0;
        auto value = parseJson (text, position);
        // Text left over after the value counts as a failure and gives an empty JsonValue, so a
        // line must be one complete JSON value.
        return position == text.size() ? value.value : JsonValue();
    };
    parsed.header = json (line());
    if (line() != "{\"type\":\"event\"}")
        return parsed;
    parsed.event = json (line());
    while (at < bytes.size())
    {
        auto item = json (line());
        const auto length = static_cast<size_t> (item.get ("length").asInt (-1));
        if (at + length + 1 > bytes.size() || bytes[at + length] != '\n')
            return parsed;
        parsed.attachments.push_back ({ item, bytes.substr (at, length) });
        // Skips the data and the one newline that follows it: 8 bytes of "one\ntwo\n" move the
        // position by 9. Searching for a newline instead would cut such data short.
        at += length + 1;
    }
    parsed.ok = true;
    return parsed;
}
std::string breadcrumbsText (const std::string& log)
{
    return logBreadcrumbs (log).toJson (JsonLayout::spaced);
}
} // namespace

TEST (EventFormat, KeepsAnInstallIdOfThirtyTwoCharactersAndReplacesAnyOther)
{
    testing::TempFolder folder;
    const auto file = folder / "install-id";
    // The outer blanks and the newline are trimmed before counting, which leaves 32 characters.
    // Inner blanks and letters beyond hex digits are accepted, so only the length decides.
    file.replaceWithText ("  abc def ghi jkl mno pqr stu vwxy\n");
    EXPECT_EQ (loadOrCreateInstallId (folder.get()), "abc def ghi jkl mno pqr stu vwxy");

    // One character too few and one too many: 31 and 33.
    for (const auto* other : { "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0" })
    {
        file.replaceWithText (other);
        const auto id = loadOrCreateInstallId (folder.get());
        EXPECT_EQ (id.size(), 32u);
        EXPECT_NE (id, other);
        EXPECT_EQ (file.loadFileAsString().toStdString(), id) << "the new id is stored";
        EXPECT_EQ (loadOrCreateInstallId (folder.get()), id);
    }
}

TEST (EventFormat, MakesIdsOfTheirForms)
{
    const auto id = newEventId();
    EXPECT_EQ (id.size(), 32u);
    EXPECT_EQ (id.find_first_not_of ("0123456789abcdef"), std::string::npos);
    const auto session = newSessionId();
    const auto dash = session.find ('-');
    ASSERT_NE (dash, std::string::npos);
    EXPECT_LE (session.size() - dash - 1, 8u);
    // A marker without a version still gives the prefix, with nothing after the @.
    EXPECT_EQ (releaseOfMarker (JsonValue::makeObject()), "corvane@");
}

TEST (EventFormat, DropsOnlyTheLAndWLines)
{
    const std::string plain = "2026-01-02 03:04:05.678  D 0x0101 1\r\nsecond\r\n";
    EXPECT_EQ (withoutLwLines (plain), plain) << "unchanged, carriage returns included";
    // Once a line is dropped, the kept lines end in a plain newline: the first loses its carriage
    // return. The line "d" has no level and stays.
    EXPECT_EQ (withoutLwLines ("a  D 0x0101\r\nb  L 0x0001 x\r\nc  W 0x0002\nd\n"), "a  D 0x0101\nd\n");
}

TEST (EventFormat, KeepsOnlyTheExtensionOfFileNamesInLogLinesThatCarryThem)
{
    struct Case
    {
        const char* label;
        std::string in, out;
    };
    // Only the text after the bar in 0x0201 lines is replaced; the same kind of text in a 0x0A41
    // line stays. In "Take 3. final mix" the part after the dot contains blanks, so it is not kept
    // as an extension. Line endings stay as they were, and a missing one is not added.
    const std::string time = "2026-12-27 10:00:00.000  ";
    const Case cases[] = {
        { "import line", time + "D 0x0201 | Kraxl Secret Demo.wav\r\n", time + "D 0x0201 | FILE.wav\r\n" },
        { "no extension", time + "D 0x0201 | Kraxl Demo", time + "D 0x0201 | FILE" },
        { "a dot that ends no extension", time + "D 0x0201 | Take 3. final mix\n", time + "D 0x0201 | FILE\n" },
        { "a line whose text is no file name", time + "D 0x0A41 0 200 1 | Kraxl.wav\n", time + "D 0x0A41 0 200 1 | Kraxl.wav\n" },
        { "several lines", "a\n" + time + "D 0x0201 | x.aiff\nb", "a\n" + time + "D 0x0201 | FILE.aiff\nb" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (withoutFileNames (c.in), c.out) << c.label;

    const auto log = time + "D 0x0201 | Kraxl Secret Demo.wav\n";
    EXPECT_EQ (breadcrumbsText (log).find ("Kraxl"), std::string::npos);
    EXPECT_NE (breadcrumbsText (log).find ("FILE.wav"), std::string::npos);
    EXPECT_EQ (logAttachmentOfText (log).data, time + "D 0x0201 | FILE.wav\n");
}

TEST (EventFormat, TurnsTheNewestHundredLogLinesIntoBreadcrumbs)
{
    std::string log;
    // Each round adds one line that counts, one empty line and one 0x030B line. The last two give
    // no breadcrumb and use up none of the hundred places, so the newest hundred are rounds 50 to
    // 149.
    for (int i = 0; i < 150; ++i)
        log += "2026-01-02 03:04:05.678  D 0x0101 " + std::to_string (i) + "\n\n2026-01-02 03:04:05.678  D 0x030B 9\n";
    const auto values = logBreadcrumbs (log).get ("values");
    ASSERT_EQ (values.items().size(), 100u);
    EXPECT_EQ (values.at (0).get ("message").asString(), "D 0x0101 50");
    EXPECT_EQ (values.at (99).get ("message").asString(), "D 0x0101 149");

    // juce::Time counts months from 0, so this is January. Log times are local, so the expected
    // text is computed here to carry the UTC offset of the machine running the test.
    const juce::Time local (2026, 0, 2, 3, 4, 5, 678, true);
    const auto crumb = logBreadcrumbs ("2026-01-02 03:04:05.678  D 0x0101 1 2 /home/bob/x").get ("values").at (0);
    EXPECT_EQ (crumb.toJson (JsonLayout::spaced), "{\"type\": \"default\", \"category\": \"log\", \"level\": \"info\", \"message\": \"D 0x0101 1 2 /home/USER/x\", "
                                                  "\"timestamp\": \""
                                                      + local.toISO8601 (true).toStdString() + "\"}");
    // A line with no readable time keeps its message but has a null timestamp. A line without a
    // double blank, as in the next check, becomes the message as a whole.
    EXPECT_EQ (logBreadcrumbs ("D 0x0101  x").get ("values").at (0).get ("timestamp").kind(), JsonKind::null);
    EXPECT_EQ (logBreadcrumbs ("no blanks here").get ("values").at (0).get ("message").asString(), "no blanks here");
    EXPECT_EQ (logBreadcrumbs ("").toJson (JsonLayout::spaced), "{\"values\": []}");
}

TEST (EventFormat, WritesTheEnvelopeByteForByte)
{
    auto event = JsonValue::makeObject();
    event.set ("event_id", jsonText ("0123456789abcdef0123456789abcdef"));
    event.set ("message", jsonText ("caf\xc3\xa9 \x01\b\f\"\\ line\nend"));
    event.set ("n", jsonInt (-5));
    auto tags = JsonValue::makeObject();
    tags.set ("a", jsonText ("b"));
    event.set ("tags", tags);
    auto fingerprint = JsonValue::makeArray();
    fingerprint.push (jsonText ("x"));
    fingerprint.push (jsonText ("y"));
    event.set ("fingerprint", fingerprint);

    // The three cases are data with newlines inside, no data at all, and binary data. The last
    // needs an explicit length of 3, because its first byte is zero and would end a C string.
    const std::vector<Attachment> attachments{ { "log.txt", "one\ntwo\n", "event.attachment", "text/plain" },
                                               { "empty", "", "event.attachment", "text/plain" },
                                               { "d.dmp", std::string ("\0\n\xff", 3), "event.minidump", "application/octet-stream" } };
    const auto bytes = buildEnvelope ("0123456789abcdef0123456789abcdef", "2026-01-02T03:04:05.678+01:00", event, attachments);

    // A newline follows the data even when the data ends in one or is empty, hence the blank line
    // after "two" and the double newline at the end.
    const std::string expectedStart = "{\"event_id\": \"0123456789abcdef0123456789abcdef\", \"sent_at\": \"2026-01-02T03:04:05.678+01:00\"}\n"
                                      "{\"type\":\"event\"}\n"
                                      "{\"event_id\": \"0123456789abcdef0123456789abcdef\", \"message\": \"caf\xc3\xa9 \\u0001\\b\\f\\\"\\\\ line\\nend\", "
                                      "\"n\": -5, \"tags\": {\"a\": \"b\"}, \"fingerprint\": [\"x\", \"y\"]}\n"
                                      "{\"type\": \"attachment\", \"length\": 8, \"filename\": \"log.txt\", \"attachment_type\": \"event.attachment\", "
                                      "\"content_type\": \"text/plain\"}\none\ntwo\n\n"
                                      "{\"type\": \"attachment\", \"length\": 0, \"filename\": \"empty\", \"attachment_type\": \"event.attachment\", "
                                      "\"content_type\": \"text/plain\"}\n\n";
    EXPECT_EQ (bytes.substr (0, expectedStart.size()), expectedStart);

    const auto parsed = parseEnvelope (bytes);
    ASSERT_TRUE (parsed.ok);
    EXPECT_EQ (parsed.event.get ("message").asString(), "caf\xc3\xa9 \x01\b\f\"\\ line\nend");
    ASSERT_EQ (parsed.attachments.size(), 3u);
    EXPECT_EQ (parsed.attachments[2].second, std::string ("\0\n\xff", 3));

    // Python's json reads every JSON line of the envelope.
    testing::TempFolder folder;
    const auto headerLines = folder / "lines.txt";
    // Cuts after the third newline, which leaves the header, the item line and the event.
    // Attachment data beyond that need not be JSON.
    const auto firstThree = bytes.substr (0, bytes.find ('\n', bytes.find ('\n', bytes.find ('\n') + 1) + 1) + 1);
    headerLines.replaceWithData (firstThree.data(), firstThree.size());
    testing::runTool ({ "python3", "-c", "import json,sys\nfor l in open(sys.argv[1],encoding='utf-8'): json.loads(l)", headerLines.getFullPathName() });
}

TEST (EventFormat, RewritesTheSentAtTimeOfAStoredEnvelope)
{
    const auto bytes = buildEnvelope ("0123456789abcdef0123456789abcdef", "old", JsonValue::makeObject(), {});
    const auto later = withSentAt (bytes, "new");
    EXPECT_EQ (later.substr (0, later.find ('\n')), "{\"event_id\": \"0123456789abcdef0123456789abcdef\", \"sent_at\": \"new\"}");
    // From the first newline on, the bytes must be identical, so stored attachments and their
    // lengths stay valid.
    EXPECT_EQ (later.substr (later.find ('\n')), bytes.substr (bytes.find ('\n')));
    // A first line that can't be read as JSON leaves the whole text as it was.
    EXPECT_EQ (withSentAt ("not json\nrest", "new"), "not json\nrest");
}

TEST (EventFormat, BuildsTheAttachmentsWithTheirCaps)
{
    const auto reports = reportAttachments ("crash of /Users/anna/x", "r.WER");
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0].data, "crash of /Users/USER/x");
    EXPECT_EQ (reportAttachments ("x", "a.crash").size(), 2u);

    // Unlike in the text report above, names and the given secrets are overwritten with as many
    // underscores as they had characters: 4 for the name, 12 for the secret. The size and the
    // positions of the other bytes in the dump stay the same.
    const auto dump = minidumpAttachment ("ab /Users/anna/ secret-value", { "secret-value" }, "");
    EXPECT_EQ (dump.filename, "minidump.dmp");
    EXPECT_EQ (dump.data, "ab /Users/____/ ____________");

    testing::TempFolder folder;
    const auto log = folder / "log.txt";
    // Ten thousand lines of over 20 characters make more than 200,000 bytes, well above the cap of
    // 163,840. The attachment must fill the cap exactly, and the name must be gone even where the
    // text was cut.
    log.replaceWithText (juce::String::repeatedString ("a  D 0x0101 /home/bob\n", 10000) + "b  L 0x0001\n");
    const auto attachment = logAttachment (log);
    EXPECT_EQ (attachment.data.size(), 163840u);
    EXPECT_EQ (attachment.data.find ("bob"), std::string::npos);
    EXPECT_EQ (attachment.filename, "corvane_log.txt");
}
} // namespace rev::telem
