/*
 * Extracts process identity, times and crash details from the text of macOS and Windows crash
 * reports. parseIpsReport reads two JSON values in a row and copies known fields through small
 * converters that replace a missing or mistyped value with a neutral one. For Windows reports,
 * werSessionIdentity decodes process id and launch time from the session GUID, and
 * werReportNamesProgram checks first the folder name and then the report's own text. Failure shows
 * in the result as an empty, zero, false or invalid value.
 */
#include "telemetry/CrashReports.h"

#include <limits>

namespace rev::telem
{
namespace
{
std::size_t skipBlanks (std::string_view text, std::size_t at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
        ++at;
    return at;
}

std::string stringOf (const JsonValue& value)
{
    return value.kind() == JsonKind::string ? value.asString() : std::string();
}

// Anything but a number within 32 bits becomes -1, the value for no index, rather than being cut
// to a wrong one.
std::int32_t signedIndex (const JsonValue& value)
{
    if (value.kind() != JsonKind::number || value.numberText().empty())
        return -1;
    const auto number = value.asInt (-1);
    return number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max() ? -1 : static_cast<std::int32_t> (number);
}

// Negative numbers are refused by their sign in the text, before the unsigned conversion.
std::uint64_t unsignedNumber (const JsonValue& value)
{
    if (value.kind() != JsonKind::number || value.numberText().empty() || value.numberText()[0] == '-')
        return 0;
    return value.asUInt();
}

void readImages (const JsonValue& body, IpsReport& report)
{
    // Each item adds an entry even if its fields are unusable, so positions stay those of
    // usedImages, to which a frame's imageIndex refers.
    for (const auto& item : body.get ("usedImages").items())
    {
        IpsImage image;
        image.name = stringOf (item.get ("name"));
        image.path = stringOf (item.get ("path"));
        image.uuid = stringOf (item.get ("uuid"));
        image.arch = stringOf (item.get ("arch"));
        image.bundleId = stringOf (item.get ("CFBundleIdentifier"));
        image.base = unsignedNumber (item.get ("base"));
        image.size = unsignedNumber (item.get ("size"));
        report.images.push_back (std::move (image));
    }
}

// Needs report.faultingThread to be set already; when it is negative, the frames of thread 0 are
// taken.
void readFrames (const JsonValue& body, IpsReport& report)
{
    const auto index = report.faultingThread < 0 ? 0 : static_cast<std::size_t> (report.faultingThread);
    for (const auto& item : body.get ("threads").at (index).get ("frames").items())
    {
        IpsFrame frame;
        frame.imageIndex = signedIndex (item.get ("imageIndex"));
        frame.imageOffset = unsignedNumber (item.get ("imageOffset"));
        frame.symbol = stringOf (item.get ("symbol"));
        report.frames.push_back (std::move (frame));
    }
}

// Demands exactly count digits, with no sign or blank. On failure value may hold a partial number,
// so callers must not use it.
bool digitsAt (std::string_view text, std::size_t at, std::size_t count, int& value)
{
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const char c = text[at + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool charAt (std::string_view text, std::size_t at, char c)
{
    return at < text.size() && text[at] == c;
}

// Counts days since 1970-01-01 in years that begin in March, which puts the leap day last. For
// 1970-01-01 y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468
// = 0.
std::int64_t daysFromCivil (std::int64_t y, int m, int d)
{
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted to round down.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const auto doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int hexDigit (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Folds A to Z only and ignores the locale; bytes of multi-byte UTF-8 characters must match
// exactly.
char lowerAscii (char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c;
}

bool equalsIgnoringAsciiCase (std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii (a[i]) != lowerAscii (b[i]))
            return false;
    return true;
}

std::string_view afterLastSlash (std::string_view path)
{
    const auto slash = path.find_last_of ("/\\");
    return slash == std::string_view::npos ? path : path.substr (slash + 1);
}
} // namespace

IpsReport parseIpsReport (std::string_view text)
{
    IpsReport report;
    std::size_t at = skipBlanks (text, 0);
    // One position runs through both parses: the body is read from where the header ended, after
    // any blanks. Both must be objects, or the report stays empty and invalid.
    auto header = parseJson (text, at);
    if (!header || header.value.kind() != JsonKind::object)
        return report;
    at = skipBlanks (text, at);
    auto body = parseJson (text, at);
    if (!body || body.value.kind() != JsonKind::object)
        return report;
    const auto& h = header.value;
    const auto& b = body.value;
    report.appName = stringOf (h.get ("app_name"));
    report.appVersion = stringOf (h.get ("app_version"));
    report.osVersion = stringOf (h.get ("os_version"));
    report.incidentId = stringOf (h.get ("incident_id"));
    report.bugType = stringOf (h.get ("bug_type"));
    report.procName = stringOf (b.get ("procName"));
    report.procPath = stringOf (b.get ("procPath"));
    report.exceptionType = stringOf (b.get ("exception").get ("type"));
    report.exceptionSignal = stringOf (b.get ("exception").get ("signal"));
    report.exceptionSubtype = stringOf (b.get ("exception").get ("subtype"));
    report.captureTime = stringOf (b.get ("captureTime"));
    report.pid = b.get ("pid").kind() == JsonKind::number ? b.get ("pid").asInt (0) : 0;
    report.procLaunchMs = parseIpsTime (stringOf (b.get ("procLaunch")));
    report.faultingThread = b.get ("faultingThread").kind() == JsonKind::number ? signedIndex (b.get ("faultingThread")) : -1;
    readImages (b, report);
    readFrames (b, report);
    // The moves come last because h and b refer to these values, and all the reads above go
    // through them.
    report.header = std::move (header.value);
    report.body = std::move (body.value);
    report.valid = true;
    return report;
}

std::int64_t parseIpsTime (std::string_view text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The fields sit at fixed columns, so the seconds end at column 19, where the fraction or the
    // zone begins.
    if (!digitsAt (text, 0, 4, year) || !charAt (text, 4, '-') || !digitsAt (text, 5, 2, month) || !charAt (text, 7, '-')
        || !digitsAt (text, 8, 2, day) || !charAt (text, 10, ' ') || !digitsAt (text, 11, 2, hour) || !charAt (text, 13, ':')
        || !digitsAt (text, 14, 2, minute) || !charAt (text, 16, ':') || !digitsAt (text, 17, 2, second))
        return 0;
    std::size_t at = 19;
    int millis = 0;
    if (charAt (text, at, '.'))
    {
        ++at;
        int digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        {
            // Digits after the third are skipped, not rounded, and short fractions are padded:
            // ".5" gives 500 and ".1239" gives 123.
            if (digits < 3)
                millis = millis * 10 + (text[at] - '0');
            ++digits;
            ++at;
        }
        for (; digits < 3; ++digits)
            millis *= 10;
    }
    int offset = 0;
    if (!charAt (text, at, ' ') || !(charAt (text, at + 1, '+') || charAt (text, at + 1, '-')) || !digitsAt (text, at + 2, 4, offset))
        return 0;
    // Second 60 is let through for leap seconds.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return 0;
    // The zone is read as one number, hhmm: "+0530" gives 530, then 5 * 60 + 30 = 330 minutes.
    const std::int64_t offsetMinutes = (offset / 100) * 60 + offset % 100;
    auto minutes = (daysFromCivil (year, month, day) * 24 + hour) * 60 + minute;
    // A plus zone is ahead of UTC, so its offset is subtracted: 03:04 +0100 is 02:04 UTC.
    minutes += text[at + 1] == '+' ? -offsetMinutes : offsetMinutes;
    return (minutes * 60 + second) * 1000 + millis;
}

std::int64_t crashReportPid (std::string_view text)
{
    if (text.size() <= 7)
        return 0;
    const auto process = text.find ("Process:");
    if (process == std::string_view::npos)
        return 0;
    auto line = text.substr (process);
    line = line.substr (0, line.find ('\n'));
    // The id is the first bracketed text on the line, as in "Process: Host [4321]". Anything but
    // digits in it gives 0, and the limit of 11 digits keeps the sum far from overflow.
    const auto open = line.find ('[');
    const auto close = line.find (']');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1 || close - open - 1 > 11)
        return 0;
    std::int64_t pid = 0;
    for (auto i = open + 1; i < close; ++i)
    {
        if (line[i] < '0' || line[i] > '9')
            return 0;
        pid = pid * 10 + (line[i] - '0');
    }
    return pid;
}

law::Identity werSessionIdentity (std::string_view text)
{
    constexpr std::string_view key = "AppSessionGuid=";
    const auto at = text.find (key);
    if (at == std::string_view::npos || text.size() - at - key.size() < 36)
        return {};
    const auto value = text.substr (at + key.size(), 36);
    if (value[8] != '-' || value[13] != '-' || value[18] != '-' || value[23] != '-')
        return {};
    law::Identity identity;
    // The first GUID group is the process id with its highest digit first: 00001A2C gives 6700. A
    // bad digit here or below returns an empty identity, never a partial one.
    for (std::size_t i = 0; i < 8; ++i)
    {
        const int digit = hexDigit (value[i]);
        if (digit < 0)
            return {};
        identity.pid = identity.pid * 16 + digit;
    }
    std::uint64_t fileTime = 0;
    // These are the character positions of the last eight GUID bytes, stepping over the dash at
    // 23. They form a little-endian FILETIME, so the first pair is the lowest byte.
    constexpr std::size_t positions[] = { 19, 21, 24, 26, 28, 30, 32, 34 };
    for (std::size_t byte = 0; byte < 8; ++byte)
    {
        const int high = hexDigit (value[positions[byte]]);
        const int low = hexDigit (value[positions[byte] + 1]);
        if (high < 0 || low < 0)
            return {};
        fileTime |= static_cast<std::uint64_t> (high * 16 + low) << (8 * byte);
    }
    // FILETIME counts 100 ns steps from 1601; this is its value at the start of 1970, and 10000
    // steps make a millisecond. Earlier times leave launchMs at 0, which means unknown.
    constexpr std::uint64_t epoch = 116444736000000000ull;
    if (fileTime > epoch)
        identity.launchMs = static_cast<std::int64_t> ((fileTime - epoch) / 10000);
    return identity;
}

std::string_view reportValue (std::string_view text, std::string_view key)
{
    std::size_t start = 0;
    while (start <= text.size())
    {
        auto end = text.find ('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        auto line = text.substr (start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix (1);
        // The equals sign must follow the key directly, so "App" does not match "AppPath=". The
        // result is a view into text and must not outlive it.
        if (line.size() > key.size() && line.substr (0, key.size()) == key && line[key.size()] == '=')
            return line.substr (key.size() + 1);
        start = end + 1;
    }
    return {};
}

std::string werProgramPrefix (std::string_view name)
{
    std::size_t at = 0;
    int units = 0;
    while (at < name.size())
    {
        const auto c = static_cast<unsigned char> (name[at]);
        // The lead byte gives the UTF-8 length. Four-byte characters take two UTF-16 units, so one
        // that comes after 15 units is left out whole instead of being split.
        const std::size_t length = c < 0xC0 ? 1 : c < 0xE0 ? 2
                                              : c < 0xF0   ? 3
                                                           : 4;
        const int width = length == 4 ? 2 : 1;
        if (at + length > name.size() || units + width > 16)
            break;
        at += length;
        units += width;
    }
    return std::string (name.substr (0, at));
}

bool werFolderFitsProgram (std::string_view folderName, std::string_view programFileName)
{
    const auto prefix = werProgramPrefix (programFileName);
    constexpr std::string_view head = "AppCrash_";
    // The folder name must be longer than both pieces together, or the underscore test below would
    // read past its end. For LongProgramName.exe the prefix is "LongProgramName." and the
    // underscore must stand at index 25.
    if (folderName.size() <= head.size() + prefix.size())
        return false;
    return equalsIgnoringAsciiCase (folderName.substr (0, head.size()), head)
           && equalsIgnoringAsciiCase (folderName.substr (head.size(), prefix.size()), prefix) && folderName[head.size() + prefix.size()] == '_';
}

bool werReportNamesProgram (std::string_view folderName, std::string_view reportText, std::string_view programFileName)
{
    if (!werFolderFitsProgram (folderName, programFileName))
        return false;
    // Long program names can share a 16-unit prefix, so the report's text decides. The values are
    // tried in turn, and the first that is not empty settles it, even when it says no.
    auto named = afterLastSlash (reportValue (reportText, "AppPath"));
    if (named.empty())
        named = reportValue (reportText, "NsAppName");
    if (named.empty())
        named = reportValue (reportText, "Sig[0].Value");
    if (!named.empty())
        return equalsIgnoringAsciiCase (named, programFileName);
    // With no name in the report, the folder alone is proof only if the prefix was the full file
    // name.
    return werProgramPrefix (programFileName).size() == programFileName.size();
}
} // namespace rev::telem
