/*
 * Follows a log event from its formatted line to the places it ends up, and checks the instance
 * counters as well. A code, its fields and an optional text become one line, which gets a
 * timestamp and goes to in-memory rings, a hook and, if a certain Desktop folder exists, a file.
 * The ring and file tests pass in lines with a fixed time and their own clock values, so they
 * compare exact texts.
 */
#include "core/logging/LogFile.h"
#include "core/logging/Logger.h"
#include "core/logging/RecentLog.h"
#include "core/settings/DataFolders.h"
#include "core/status/InstanceCounts.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>

namespace
{
juce::String stamped (const juce::String& line)
{
    return "2026-12-21 10:00:00.000  " + line + "\n";
}

juce::String fileText (const juce::File& f)
{
    return f.loadFileAsString();
}
} // namespace

TEST (Logger, FormatsTheCodeTheFieldsAndTheText)
{
    // Doubles keep six significant digits, so 0.1234567 becomes 0.123457 and 44100.0 loses its
    // point. The chained calls must all fill the same object.
    rev::LogFields withFloats (3);
    withFloats.addFloat (44100.0).addFloat (0.1234567).add (-7);

    struct Case
    {
        rev::LogCode code;
        rev::LogFields fields;
        juce::String text, expected;
    };
    // Codes print as four upper-case hex digits, even for a bare number cast to the enum. Bools
    // become 1 or 0, and the bar appears only when there is a text.
    const Case cases[] = {
        { rev::LogCode::logFileHeader, rev::LogFields (1), "", "D 0x0A45 1" },
        { rev::LogCode::releaseResources, rev::LogFields(), "", "D 0x0104" },
        { rev::LogCode::liveOverloadChanged, rev::LogFields (1, 250, 3, 40, false), "", "D 0x010C 1 250 3 40 0" },
        { rev::LogCode::prepareToPlay, withFloats, "", "D 0x0103 3 44100 0.123457 -7" },
        { rev::LogCode::errorNoticeShown, rev::LogFields (104, true), "Could not read (error 104)", "D 0x0703 104 1 | Could not read (error 104)" },
        { static_cast<rev::LogCode> (0xabcd), rev::LogFields (std::int64_t{ 9223372036854775807 }), "", "D 0xABCD 9223372036854775807" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (rev::formatLogLine (c.code, c.fields, c.text), c.expected);

    juce::String head ("x ");
    rev::appendEventCode (head, rev::LogCode::renderStatistics);
    EXPECT_EQ (head, "x D 0x030B");

    // Sixty adds exceed the capacity; the surplus is dropped and count stops at maxFields.
    rev::LogFields many;
    for (int i = 0; i < 60; ++i)
        many.add (i);
    EXPECT_EQ (many.count, rev::LogFields::maxFields);
}

TEST (Logger, TimestampsLinesInLocalTimeWithMilliseconds)
{
    const auto line = rev::timestampLogLine ("D 0x0A45 1").toStdString();
    EXPECT_TRUE (std::regex_match (line, std::regex (R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  D 0x0A45 1\n)"))) << line;
}

TEST (Logger, ParsesTheEventCodeOfALine)
{
    struct Case
    {
        const char* line;
        int code;
    };
    // A code needs exactly four hex digits, in either case, followed by a space, a line end or
    // nothing. 0x01G5, 0x0105x and 0x010 break that and give 0. The timestamp in front is
    // optional.
    const Case cases[] = {
        { "2026-12-21 10:00:00.000  D 0x0105 1 2\n", 0x0105 },
        { "D 0x0105", 0x0105 },
        { "D 0xab0c\r\n", 0xAB0C },
        { "D 0x01G5 1", 0 },
        { "D 0x0105x", 0 },
        { "D 0x010", 0 },
        { "X 0x0105 1", 0 },
        { "2026-12-21 10:00:00.000  hello", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (static_cast<int> (rev::parseEventCode (c.line)), c.code) << c.line;
}

TEST (RecentLog, KeepsRenderStatisticsOutOfTheNotableLinesAnd24LinesACode)
{
    // Of the 27 lines, 25 have code 0x0201. The 25th drops the oldest of its own code, which
    // leaves 24 + 1 = 25 notable lines.
    rev::RecentLog log;
    log.push (stamped ("D 0x030B 1 2"));
    for (int i = 0; i < 24; ++i)
        log.push (stamped ("D 0x0201 " + juce::String (i)));
    log.push (stamped ("D 0x0202 0"));
    log.push (stamped ("D 0x0201 24"));

    const auto notable = log.notableLines();
    ASSERT_EQ (notable.size(), 25u);
    EXPECT_EQ (notable.front().line, stamped ("D 0x0201 1")) << "the oldest 0x0201 line went, and only that one";
    EXPECT_EQ (std::count_if (notable.begin(), notable.end(), [] (const auto& e)
                              { return e.code == rev::LogCode::importFinished; }),
               1);
    EXPECT_TRUE (std::none_of (notable.begin(), notable.end(), [] (const auto& e)
                               { return e.code == rev::LogCode::renderStatistics; }));
    // The ring of all lines has no limit per code. notableCount still includes the dropped line,
    // so it is 25 + 1 = 26.
    EXPECT_EQ (log.allLines().size(), 27u);
    EXPECT_EQ (log.notableCount(), 26u);
}

TEST (RecentLog, HoldsItsByteLimitsButAlwaysTheNewestLine)
{
    rev::RecentLog log;
    const auto big = stamped ("D 0x0A40 | " + juce::String::repeatedString ("x", 30000));
    log.push (big);
    ASSERT_EQ (log.notableLines().size(), 1u) << "a line above the notable limit is still kept alone";

    const auto line = stamped ("D 0x030B " + juce::String::repeatedString ("7", 1000));
    for (int i = 0; i < 200; ++i)
        log.push (line);

    const auto all = log.allLines();
    size_t total = 0;
    for (const auto& e : all)
        total += e.bytes;
    // Together the two bounds show that trimming stops as soon as the total fits: one more line of
    // this size would exceed the limit.
    EXPECT_LE (total, rev::RecentLog::allLinesLimit);
    EXPECT_GT (total + line.getNumBytesAsUTF8(), rev::RecentLog::allLinesLimit);
    // Sequence numbers start at 0 with the big line, so the last of the 200 lines after it has
    // number 200.
    EXPECT_EQ (all.back().sequence, 200u);
    EXPECT_EQ (log.notableLines().size(), 1u);
}

TEST (RecentLog, ReportTextIsTheWholeQueueWhenItFits)
{
    rev::RecentLog log;
    juce::String expected;
    for (int i = 0; i < 10; ++i)
    {
        // The sum cycles through 101, 102 and 103 and is pasted in as digits: i = 4 gives "D
        // 0x0102 4".
        const auto line = stamped ("D 0x0" + juce::String (101 + i % 3) + " " + juce::String (i));
        log.push (line);
        expected << line;
    }
    EXPECT_EQ (log.text(), expected);
}

TEST (RecentLog, ReportTextPutsOlderNotableLinesBeforeAMarkerAndTheTail)
{
    rev::RecentLog log;
    const auto first = stamped ("D 0x0205 101");
    const auto second = stamped ("D 0x020B 300");
    log.push (first);
    log.push (second);

    const auto filler = stamped ("D 0x030B " + juce::String::repeatedString ("1", 2000));
    for (int i = 0; i < 100; ++i)
        log.push (filler);

    const auto text = log.text();
    // The notable lines are paid for first; the tail gets as many whole filler lines as fit in the
    // rest. The marker's own bytes are not taken off.
    const auto budget = rev::RecentLog::reportLimit - (first.getNumBytesAsUTF8() + second.getNumBytesAsUTF8());
    const auto tailLines = std::min<size_t> (budget / filler.getNumBytesAsUTF8(), log.allLines().size());

    // The marker gives the number of notable lines before it, then of tail lines after it. Its
    // time comes from the logged lines, not from the clock.
    juce::String expected = first + second + "2026-12-21 10:00:00.000  D 0x0A43 2 " + juce::String (static_cast<int> (tailLines)) + "\n";
    for (size_t i = 0; i < tailLines; ++i)
        expected << filler;
    EXPECT_EQ (text, expected);
}

TEST (LogFile, WritesNothingUntilTheDesktopFolderExistsThenStartsWithAHeader)
{
    rev::testing::TempFolder desktop;
    rev::LogFile logFile (desktop.get());
    const auto folder = desktop / "corvane";
    const auto file = folder.getChildFile ("corvane.log");

    // The second argument is the caller's clock in milliseconds. This write looks for the folder
    // at 1000, so the next look is due at 6000 and the write at 5999 is still dropped.
    logFile.write (stamped ("D 0x0101 1"), 1000);
    EXPECT_FALSE (logFile.isEnabled());
    EXPECT_EQ (desktop.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    folder.createDirectory();
    logFile.write (stamped ("D 0x0102 1"), 5999);
    EXPECT_FALSE (file.exists()) << "the Desktop is looked at only every 5 s";

    logFile.write (stamped ("D 0x0103 1"), 6000);
    const auto lines = juce::StringArray::fromLines (fileText (file).trimEnd());
    ASSERT_EQ (lines.size(), 2);
    // The header carries the real time, so only its end is compared. Its field is 0 when the
    // folder turned up later and 1 when it was there from the start, as below.
    EXPECT_TRUE (lines[0].endsWith ("  D 0x0A45 0")) << lines[0];
    EXPECT_EQ (lines[1] + "\n", stamped ("D 0x0103 1"));

    rev::testing::TempFolder otherDesktop;
    otherDesktop.get().getChildFile ("corvane").createDirectory();
    rev::LogFile atStart (otherDesktop.get());
    atStart.write (stamped ("D 0x0101 1"), 0);
    EXPECT_TRUE (fileText (otherDesktop.get().getChildFile ("corvane/corvane.log")).contains ("  D 0x0A45 1\n"));
}

TEST (LogFile, MovesTheFileToOldBeyondTenMebibytes)
{
    rev::testing::TempFolder desktop;
    const auto folder = desktop / "corvane";
    folder.createDirectory();
    const auto file = folder.getChildFile ("corvane.log");
    const auto old = folder.getChildFile ("corvane.log.old");
    old.replaceWithText ("an older generation");

    rev::LogFile logFile (desktop.get());
    logFile.write (stamped ("D 0x0101 1"), 0);
    {
        // An existing file is appended to, so writing the difference makes it exactly sizeLimit
        // long. The scope closes the stream before the next log write.
        juce::FileOutputStream out (file);
        out.writeRepeatedByte ('a', static_cast<size_t> (rev::LogFile::sizeLimit) - static_cast<size_t> (file.getSize()));
    }
    logFile.write (stamped ("D 0x0102 1"), 1);
    // The size is tested before a line is written, and only a larger file is moved. This 36-byte
    // line therefore still goes in and leaves the file 36 bytes over, which the next write acts
    // on.
    EXPECT_EQ (file.getSize(), rev::LogFile::sizeLimit + static_cast<std::int64_t> (stamped ("D 0x0102 1").length()));
    EXPECT_EQ (old.loadFileAsString(), "an older generation") << "exactly 10 MiB is not beyond the limit";

    logFile.write (stamped ("D 0x0103 1"), 2);
    // The file begun after a move has no header, and the moved one replaces the older generation.
    EXPECT_EQ (fileText (file), stamped ("D 0x0103 1"));
    EXPECT_EQ (old.getSize(), rev::LogFile::sizeLimit + static_cast<std::int64_t> (stamped ("D 0x0102 1").length()));
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 2);
}

namespace
{
juce::StringArray sunkLines;
void sink (const juce::String& line)
{
    sunkLines.add (line);
}
} // namespace

TEST (Logger, WriteLogLineReachesTheRingsAndTheSinkHook)
{
    rev::logSinkHook = &sink;
    rev::logEvent (rev::LogCode::errorCodeReported, rev::LogFields (104));
    rev::writeLogLine (rev::formatLogLine (rev::LogCode::errorNoticeShown, rev::LogFields (1), "shown"));
    {
        // The hook is changed under the log's lock, which keeps the change apart from any writer
        // holding that lock.
        const juce::ScopedLock sl (rev::logLock());
        rev::logSinkHook = nullptr;
    }
    rev::logEvent (rev::LogCode::errorCodeReported, rev::LogFields (105));

    ASSERT_EQ (sunkLines.size(), 2);
    EXPECT_TRUE (sunkLines[0].endsWith ("  D 0x0A44 104\n"));
    EXPECT_TRUE (sunkLines[1].endsWith ("  D 0x0703 1 | shown\n"));
    // The log is shared by the whole process and may hold lines from earlier tests, so only its
    // end is compared. The last line, with 105, reached the rings but not the hook.
    EXPECT_TRUE (rev::recentLogText().endsWith (sunkLines[1] + rev::RecentLog::instance().allLines().back().line));
    EXPECT_FALSE (rev::desktopFolder().getChildFile ("corvane").exists()) << "no log folder, nothing on disk";
}

TEST (InstanceCounts, ClampsAtZeroAndTheCensusResetsTheMaxima)
{
    rev::InstanceCounts counts;
    // Instances go from 2 to 1. Live ones would go from 1 to -2 and are held at 0.
    counts.add (2, 1);
    counts.add (-1, -3);
    auto figures = counts.readAndReset();
    EXPECT_EQ (figures.instances, 1);
    EXPECT_EQ (figures.liveInstances, 0);
    EXPECT_EQ (figures.maxInstances, 2);
    EXPECT_EQ (figures.maxLiveInstances, 1);

    // The reset sets the maxima to the current counts, 1 and 0, not both to zero.
    figures = counts.read();
    EXPECT_EQ (figures.maxInstances, 1);
    EXPECT_EQ (figures.maxLiveInstances, 0);
}
