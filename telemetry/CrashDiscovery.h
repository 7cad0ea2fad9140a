#pragma once

#include "telemetry/CrashRecord.h"

#include <juce_core/juce_core.h>

namespace rev::telem
{
/** One row of the table of hosts' own crash folders. */
struct HostCrashLocation
{
    const char* hostPrefix;
    const char* relativeFolder;
    int base;              // 0 local application data, 1 Documents, 2 roaming application data
    const char* subFolder; // nullptr: none
};

/** The searches for a dead session's crash record: the crash SDK's database, hosts' crash
    folders, Windows Error Reports and Apple reports. They only read files, pass over what cannot
    be read and never raise. Telemetry thread; no shared state. */
bool scanSentryDb (const juce::File& database, std::int64_t startMs, std::int64_t endMs, const std::string& sentRecords, FoundRecord& record,
                   const law::Identity& session);

bool anySentryDbDumpMatches (const juce::File& database, std::int64_t startMs, std::int64_t endMs, const law::Identity& session);

/** The file the index's report path names: its base name inside "reports" of the database; a
    path whose base name is empty, "." or "..", holds a drive colon or isn't UTF-8 names nothing,
    and so does any path while the database or its "reports" is not a real folder of ours (a link
    to a folder elsewhere, say). */
juce::File crashDatabaseReportFile (const juce::File& database, const std::string& indexPath);

juce::Array<juce::File> expandHostCrashFolder (const juce::File& folder, const HostCrashLocation& row);
juce::Array<juce::File> hostCrashFolders (const juce::String& hostBaseName);

bool scanHostMinidumps (const juce::Array<juce::File>& folders, std::int64_t startMs, std::int64_t endMs, const std::string& sentRecords,
                        FoundRecord& record, const law::Identity& session);

juce::Array<juce::File> werReportRoots();

bool scanOsReports (const juce::Array<juce::File>& roots, bool windows, const juce::String& hostPath, std::int64_t startMs, std::int64_t endMs,
                    juce::String& text, juce::String& fileName, std::int64_t& timeMs, juce::File& dumpFile, const ReportFilter& filter);

bool scanWerReports (const juce::Array<juce::File>& roots, const juce::String& programFileName, std::int64_t startMs, std::int64_t endMs,
                     juce::String& text, juce::String& fileName, std::int64_t& timeMs, juce::File* dumpFile, const ReportFilter& filter);

bool scanIpsReports (const juce::Array<juce::File>& roots, const juce::String& processName, std::int64_t startMs, std::int64_t endMs,
                     juce::String& text, juce::String& fileName, std::int64_t& timeMs, const ReportFilter& filter);
} // namespace rev::telem
