/*
 * Searches the disk for the crash record that belongs to a given session. Three kinds of place are
 * covered: a crash database, the folders where host programs leave dumps, and the operating
 * system's own reports. The dump scans judge a candidate by the process identity and time inside
 * the dump and skip records already sent; the report scans go by file or folder time, by program
 * name and by an optional filter. Each scan keeps the newest match within the inclusive window
 * from startMs to endMs. hostCrashFolders and werReportRoots supply folders to search, and a
 * missing folder counts as an empty one.
 */
#include "telemetry/CrashDiscovery.h"

#include "core/settings/OutsideFiles.h"
#include "platform/files/OwnFolder.h"
#include "platform/files/Utf8.h"
#include "telemetry/CrashReports.h"
#include "telemetry/Redaction.h"

#include <cstdlib>

namespace rev::telem
{
namespace
{
constexpr std::int64_t minDumpBytes = 33;
constexpr std::int64_t maxDumpBytes = 20971520;
// Larger than the dump limit of 20 MiB, because a host's crash file may wrap the dump in an upload
// with other fields; the dump taken out of it is measured separately.
constexpr std::int64_t maxHostFileBytes = 67108864;
constexpr std::int64_t maxReportBytes = 67108864;

// Host name prefix, folder below the base, base number for baseFolder, and optional subfolder. The
// prefix is compared with case, and both spellings of the first host are listed because neither is
// a prefix of the other.
const HostCrashLocation hostRows[] = {
    { "Pro Tools", "Avid/Logs/Crashlog/ProTools", 0, nullptr },
    { "ProTools", "Avid/Logs/Crashlog/ProTools", 0, nullptr },
    { "Cubase", "Steinberg/CrashDumps", 1, nullptr },
    { "Nuendo", "Steinberg/CrashDumps", 1, nullptr },
    { "Studio One", "PreSonus", 2, nullptr },
    { "Studio Pro", "Fender", 2, nullptr },
    { "Sequoia", "MAGIX", 2, "Crash" },
    { "Sam", "MAGIX", 2, "Crash" },
};

// Upload fields whose values need no scrubbing. A field not named here has its value collected by
// scrubValuesOf, so an unknown field is treated as sensitive.
const char* const harmlessFields[] = { "ProductName", "prod", "ver", "version", "BuildID", "Config", "format", "vendor",
                                       "report.creator_agent", "plat", "platform", "plugin.module", "plugin.id", "plugin.name",
                                       "plugin.version" };

std::int64_t fileTimeMs (const juce::File& file)
{
    return file.getLastModificationTime().toMilliseconds();
}

// Reads a file of at least minBytes; on failure the caller's bytes stay as they were. Links are
// followed unless the caller says no, as the crash database scans do.
bool readBytes (const juce::File& file, std::int64_t minBytes, std::int64_t maxBytes, std::string& bytes,
                platform::FollowLinks follow = platform::FollowLinks::yes)
{
    auto read = readOutsideFile (file, static_cast<std::uint64_t> (maxBytes), follow);
    if (!read.isOk() || static_cast<std::int64_t> (read.bytes.size()) < minBytes)
        return false;
    bytes = std::move (read.bytes);
    return true;
}

/** A report's text: UTF-16 with a byte-order mark, else UTF-8. */
bool readReportText (const juce::File& file, juce::String& text)
{
    const auto read = readOutsideFile (file, static_cast<std::uint64_t> (maxReportBytes));
    if (!read.isOk())
        return false;
    const std::string_view bytes (read.bytes);
    // Either byte order is accepted; JUCE picks the decoding from the mark itself.
    if (bytes.substr (0, 2) == "\xFF\xFE" || bytes.substr (0, 2) == "\xFE\xFF")
    {
        text = juce::String::createStringFromData (bytes.data(), static_cast<int> (bytes.size()));
        return true;
    }
    // JUCE reads a cut UTF-8 sequence past the end of the bytes: such a report is unreadable.
    auto utf8 = stringFromUtf8 (bytes.substr (0, 3) == "\xEF\xBB\xBF" ? bytes.substr (3) : bytes);
    if (!utf8)
        return false;
    text = std::move (*utf8);
    return true;
}

// The folder check makes a missing path, or one that is a file, yield an empty list, so callers
// need no check of their own.
juce::Array<juce::File> listed (const juce::File& folder, int what, const juce::String& pattern)
{
    if (!folder.isDirectory())
        return {};
    return findChildFiles (folder, what, pattern);
}

juce::File baseFolder (int base)
{
    switch (base)
    {
        case 0:
        {
            const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
            // An unset or relative variable falls back to the home folder's default, since
            // juce::File expects an absolute path.
            return juce::File::isAbsolutePath (xdg) ? juce::File (xdg)
                                                    : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
        }
        case 1:
            return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
        default:
            return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    }
}

std::string_view view (const std::string& bytes)
{
    // The view borrows the string's memory, so the string must outlive it and stay unchanged.
    return { bytes.data(), bytes.size() };
}

/** A dump's summary, time and identity; false when it is not valid or outside the window. */
bool dumpInWindow (const std::string& dump, std::int64_t startMs, std::int64_t endMs, MinidumpSummary& summary, law::Identity& identity)
{
    summary = readMinidumpSummary (view (dump));
    if (!summary.valid)
        return false;
    // The dump stores seconds, the window is in milliseconds. The values are widened before
    // multiplying, because 1700000000 times 1000 does not fit in 32 bits.
    identity = { summary.processId, static_cast<std::int64_t> (summary.processCreateTime) * 1000, static_cast<std::int64_t> (summary.timeStamp) * 1000 };
    return identity.timeMs >= startMs && identity.timeMs <= endMs;
}

// Collects the values that must be scrubbed from a host's record. For a plain dump the upload has
// no fields, so the list is empty.
std::vector<std::string> scrubValuesOf (const CrashUpload& upload)
{
    std::vector<std::string> values;
    for (const auto& field : upload.fields)
        if (std::find_if (std::begin (harmlessFields), std::end (harmlessFields), [&field] (const char* name)
                          { return field.name == name; })
            == std::end (harmlessFields))
            values.push_back (field.value);
    return values;
}

// True when at least one module loaded in the crashed process bears the product's name. A host can
// crash without the plug-in loaded, and such a dump is not ours to take.
bool namesProduct (const MinidumpSummary& summary)
{
    return std::any_of (summary.modules.begin(), summary.modules.end(), [] (const std::string& module)
                        { return productNamed (module); });
}

/** The host crash file's minidump and upload; false when it has none. */
bool hostDumpOf (const juce::File& file, std::string& dump, CrashUpload& upload)
{
    std::string bytes;
    if (!readBytes (file, minDumpBytes, maxHostFileBytes, bytes))
        return false;
    // A file that begins with the minidump signature is the dump itself, and upload stays empty.
    // Anything else is read as a multipart upload that may carry a dump.
    if (bytes.compare (0, 4, "MDMP") == 0)
    {
        dump = std::move (bytes);
        return true;
    }
    upload = readMultipartMinidump (view (bytes));
    dump = upload.minidump;
    return upload.hasMinidump;
}

/** Whether the folder is one of ours, not a link to a folder elsewhere. */
bool isOwnFolder (const juce::File& folder)
{
    return platform::isOwnFolder (folder.getFullPathName().toStdString());
}

juce::String afterLastSlash (const juce::String& path)
{
    // Without a slash both searches give -1, so the substring starts at 0 and the whole text is
    // returned.
    const int slash = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    return path.substring (slash + 1);
}
} // namespace

// Keeps only the file name of the index entry and looks for it in this database's reports folder,
// so an entry "/old/place/reports/a.dmp" still resolves after the database has moved. An unusable
// name gives an empty File.
juce::File crashDatabaseReportFile (const juce::File& database, const std::string& indexPath)
{
    const auto slash = indexPath.find_last_of ("/\\");
    const auto name = slash == std::string::npos ? indexPath : indexPath.substr (slash + 1);
    // A name must stay a single plain file name: the dot names would leave the folder, a colon can
    // mean a drive or a stream on Windows, a zero byte would cut the text short in c_str, and
    // fromUTF8 needs valid UTF-8.
    if (name.empty() || name == "." || name == ".." || name.find (':') != std::string::npos || name.find ('\0') != std::string::npos
        || !platform::isValidUtf8 (name))
        return {};
    const auto reports = database.getChildFile ("reports");
    const auto file = reports.getChildFile (juce::String::fromUTF8 (name.c_str()));
    // The text names a file in reports/; the folders on the way must be ours for it to be there
    // (the file itself is read without following a link).
    if (file.getParentDirectory() != reports || !isOwnFolder (database) || !isOwnFolder (reports))
        return {};
    return file;
}

// Picks the newest unsent dump that matches the session from the reports listed in the database's
// index. The record is written only when a match is found; otherwise it keeps what the caller put
// in.
bool scanSentryDb (const juce::File& database, std::int64_t startMs, std::int64_t endMs, const std::string& sentRecords, FoundRecord& record,
                   const law::Identity& session)
{
    if (!isOwnFolder (database))
        return false;
    std::string index;
    if (!readBytes (database.getChildFile ("metadata"), 0, maxHostFileBytes, index, platform::FollowLinks::no))
        return false;
    bool taken = false;
    for (const auto& report : readCrashDatabaseIndex (view (index)))
    {
        if (report.state != 2 || report.uploaded)
            continue;
        const auto file = crashDatabaseReportFile (database, report.path);
        std::string dump;
        MinidumpSummary summary;
        law::Identity identity;
        if (file == juce::File() || !readBytes (file, minDumpBytes, maxDumpBytes, dump, platform::FollowLinks::no) || !dumpInWindow (dump, startMs, endMs, summary, identity))
            continue;
        // The record's time counts only once this scan has filled it, since before that it is the
        // caller's. Of two dumps with the same time the first one found stays.
        if (taken && identity.timeMs <= record.timeMs)
            continue;
        const auto match = law::matchIdentity (identity, session);
        const auto key = recordKey (file.getFileName(), identity.timeMs);
        if (match == law::MatchKind::none || textHasLine (sentRecords, key))
            continue;
        // Cleared first, so that no field of an earlier match or of the caller's record is left
        // over.
        record = {};
        record.kind = RecordKind::standaloneSdkMinidump;
        record.match = match;
        record.fileName = file.getFileName();
        record.dump = std::move (dump);
        record.timeMs = identity.timeMs;
        record.key = key;
        taken = true;
    }
    return taken;
}

// Answers only whether a matching dump exists. It goes through the files themselves instead of the
// index and does not look at the sent records, so a dump that scanSentryDb passes over as uploaded
// or sent still counts here.
bool anySentryDbDumpMatches (const juce::File& database, std::int64_t startMs, std::int64_t endMs, const law::Identity& session)
{
    const auto reports = database.getChildFile ("reports");
    if (!isOwnFolder (database) || !isOwnFolder (reports))
        return false;
    for (const auto& file : listed (reports, juce::File::findFiles, "*.dmp"))
    {
        std::string dump;
        MinidumpSummary summary;
        law::Identity identity;
        if (readBytes (file, minDumpBytes, maxDumpBytes, dump, platform::FollowLinks::no) && dumpInWindow (dump, startMs, endMs, summary, identity)
            && law::matchIdentity (identity, session) != law::MatchKind::none)
            return true;
    }
    return false;
}

// Without a subfolder the row's folder is searched itself. With one, each child folder is searched
// along with its subfolder: for "Crash", a child "App1" gives "App1" and "App1/Crash", whether or
// not the latter exists.
juce::Array<juce::File> expandHostCrashFolder (const juce::File& folder, const HostCrashLocation& row)
{
    juce::Array<juce::File> folders;
    if (row.subFolder == nullptr)
    {
        folders.add (folder);
        return folders;
    }
    for (const auto& child : listed (folder, juce::File::findDirectories, "*"))
    {
        folders.add (child);
        folders.add (child.getChildFile (row.subFolder));
    }
    return folders;
}

// Folders for the host's name, empty when no row fits. "Cubase 12" starts with "Cubase" and gives
// Steinberg/CrashDumps in the user's documents.
juce::Array<juce::File> hostCrashFolders (const juce::String& hostBaseName)
{
    juce::Array<juce::File> folders;
    for (const auto& row : hostRows)
    {
        if (!hostBaseName.startsWith (row.hostPrefix))
            continue;
        const auto base = baseFolder (row.base);
        if (base == juce::File())
            continue;
        folders.addArray (expandHostCrashFolder (base.getChildFile (row.relativeFolder), row));
    }
    return folders;
}

bool scanHostMinidumps (const juce::Array<juce::File>& folders, std::int64_t startMs, std::int64_t endMs, const std::string& sentRecords,
                        FoundRecord& record, const law::Identity& session)
{
    bool taken = false;
    for (const auto& folder : folders)
    {
        juce::Array<juce::File> files;
        for (const auto* pattern : { "*.crash", "*.dmp", "*.mdmp" })
            files.addArray (listed (folder, juce::File::findFiles, pattern));
        for (const auto& file : files)
        {
            std::string dump;
            CrashUpload upload;
            MinidumpSummary summary;
            law::Identity identity;
            // Cheap test before the file is read: a file last written before the window cannot
            // hold a crash from within it. There is no upper limit here, because a host may write
            // or touch the file later; the time inside the dump decides.
            if (fileTimeMs (file) < startMs || !hostDumpOf (file, dump, upload))
                continue;
            // Measured on the dump alone, since the file around it may be larger.
            if (!dumpInWindow (dump, startMs, endMs, summary, identity) || !namesProduct (summary) || static_cast<std::int64_t> (dump.size()) > maxDumpBytes)
                continue;
            const auto match = law::matchIdentity (identity, session);
            const auto key = recordKey (file.getFileName(), identity.timeMs);
            // Ordered after the window test because the key and the match need the identity that
            // dumpInWindow fills in.
            if ((taken && identity.timeMs <= record.timeMs) || match == law::MatchKind::none || textHasLine (sentRecords, key))
                continue;
            record = {};
            record.kind = RecordKind::hostMinidump;
            record.match = match;
            // The record holds the bare minidump even if it came out of a ".crash" upload, so it
            // gets the matching extension. The key keeps the name on disk, so the same file is
            // recognised in a later scan.
            record.fileName = file.getFileNameWithoutExtension() + ".dmp";
            record.dump = std::move (dump);
            record.scrubValues = scrubValuesOf (upload);
            // Taken from the upload's fields, not from the dump.
            record.blamed = pluginAnnotations (upload);
            record.timeMs = identity.timeMs;
            record.key = key;
            taken = true;
        }
    }
    return taken;
}

juce::Array<juce::File> werReportRoots()
{
    juce::Array<juce::File> roots;
    auto addRoots = [&roots] (const juce::File& base)
    {
        const auto wer = base.getChildFile ("Microsoft").getChildFile ("Windows").getChildFile ("WER");
        roots.add (wer.getChildFile ("ReportArchive"));
        roots.add (wer.getChildFile ("ReportQueue"));
    };
    const auto programData = juce::SystemStats::getEnvironmentVariable ("ProgramData", {});
    // When the variable is unset or not absolute, the machine-wide folders are left out and the
    // list has two entries instead of four.
    if (juce::File::isAbsolutePath (programData))
        addRoots (juce::File (programData));
    addRoots (baseFolder (0));
    return roots;
}

namespace
{
/** The smallest file of the first of "*.mdmp", "*.dmp", "*.hdmp" that has one. */
juce::File werDumpFile (const juce::File& folder)
{
    // The pattern decides before the size: a 5 MB ".mdmp" is taken over a 1 MB ".dmp", and size
    // only chooses among files of the same pattern.
    for (const auto* pattern : { "*.mdmp", "*.dmp", "*.hdmp" })
    {
        juce::File best;
        for (const auto& file : listed (folder, juce::File::findFiles, pattern))
            if (best == juce::File() || file.getSize() < best.getSize())
                best = file;
        if (best != juce::File())
            return best;
    }
    return {};
}
} // namespace

// Finds the newest error report folder whose name, time and Report.wer text fit the program. The
// outputs text, fileName and timeMs are left alone when nothing fits.
bool scanWerReports (const juce::Array<juce::File>& roots, const juce::String& programFileName, std::int64_t startMs, std::int64_t endMs,
                     juce::String& text, juce::String& fileName, std::int64_t& timeMs, juce::File* dumpFile, const ReportFilter& filter)
{
    const auto program = programFileName.toStdString();
    bool found = false;
    std::int64_t bestMs = 0;
    juce::String bestText;
    for (const auto& root : roots)
        for (const auto& folder : listed (root, juce::File::findDirectories, "*"))
        {
            const auto name = folder.getFileName().toStdString();
            const auto folderMs = fileTimeMs (folder);
            // The folder's name and time are tested first, so that reports which cannot win are
            // never read. A folder as old as the best one so far does not replace it.
            if (!werFolderFitsProgram (name, program) || folderMs < startMs || folderMs > endMs || (found && folderMs <= bestMs))
                continue;
            const auto report = folder.getChildFile ("Report.wer");
            juce::String reportText;
            if (!readReportText (report, reportText))
                continue;
            const auto utf8 = reportText.toStdString();
            // The folder's name alone is not enough; the report's text is checked as well, and
            // then the caller's filter if there is one.
            if (!werReportNamesProgram (name, utf8, program) || (filter && !filter (report, reportText)))
                continue;
            found = true;
            bestMs = folderMs;
            bestText = reportText;
            // Replaced along with each better report, so the dump belongs to the chosen folder. It
            // becomes an empty File when that folder has no dump.
            if (dumpFile != nullptr)
                *dumpFile = werDumpFile (folder);
        }
    if (!found)
        return false;
    text = bestText;
    fileName = "Report.wer";
    timeMs = bestMs;
    // A chosen report with empty text counts as not found, although the outputs have been set by
    // then.
    return text.isNotEmpty();
}

// Finds the newest report whose file name starts with the process name and whose file time lies in
// the window.
bool scanIpsReports (const juce::Array<juce::File>& roots, const juce::String& processName, std::int64_t startMs, std::int64_t endMs,
                     juce::String& text, juce::String& fileName, std::int64_t& timeMs, const ReportFilter& filter)
{
    juce::File best;
    std::int64_t bestMs = 0;
    juce::String bestText;
    for (const auto& root : roots)
    {
        juce::Array<juce::File> files = listed (root, juce::File::findFiles, "*.ips");
        files.addArray (listed (root, juce::File::findFiles, "*.crash"));
        for (const auto& file : files)
        {
            const auto ms = fileTimeMs (file);
            if (!file.getFileName().startsWith (processName) || ms < startMs || ms > endMs || (best != juce::File() && ms <= bestMs))
                continue;
            juce::String fileText;
            // With a filter, each candidate that could win must be read, since its text decides.
            // Without one, reading waits until the newest file is known.
            if (filter && (!readReportText (file, fileText) || !filter (file, fileText)))
                continue;
            best = file;
            bestMs = ms;
            bestText = fileText;
        }
    }
    if (best == juce::File())
        return false;
    // Reads the winner once. If it is unreadable the scan gives up and does not fall back to an
    // older file.
    if (!filter && !readReportText (best, bestText))
        return false;
    text = bestText;
    fileName = best.getFileName();
    timeMs = bestMs;
    return text.isNotEmpty();
}

// Chooses the scan for the platform. The dump file is set only on Windows, so elsewhere it keeps
// the caller's value.
bool scanOsReports (const juce::Array<juce::File>& roots, bool windows, const juce::String& hostPath, std::int64_t startMs, std::int64_t endMs,
                    juce::String& text, juce::String& fileName, std::int64_t& timeMs, juce::File& dumpFile, const ReportFilter& filter)
{
    // Windows reports are matched by the full file name: "C:\Apps\Host.exe" gives "Host.exe"
    // there, and "Host" for the other scan.
    const auto program = afterLastSlash (hostPath);
    if (windows)
        return scanWerReports (roots, program, startMs, endMs, text, fileName, timeMs, &dumpFile, filter);
    // The process name is the program's file name without its extension, for "/" and "\\" paths.
    auto process = program;
    // A name without a dot is kept whole.
    if (process.lastIndexOfChar ('.') >= 0)
        process = process.substring (0, process.lastIndexOfChar ('.'));
    return scanIpsReports (roots, process, startMs, endMs, text, fileName, timeMs, filter);
}
} // namespace rev::telem
