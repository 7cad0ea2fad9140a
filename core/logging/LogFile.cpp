/*
 * Appends log lines to corvane.log, but only once a folder named corvane exists on the desktop;
 * the code does not create it. Until then lines are dropped and the folder is looked for again at
 * intervals. Each write rotates an oversized file first, then opens, appends and closes, so
 * several processes can share the log.
 */
#include "core/logging/LogFile.h"

#include "core/logging/Logger.h"
#include "core/settings/DataFolders.h"
#include "platform/files/WriteAll.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace rev
{
LogFile& LogFile::shared()
{
    static LogFile logFile;
    return logFile;
}

LogFile::LogFile (const juce::File& desktop)
    : desktopOverride (desktop)
{
}

bool LogFile::useFolder (const juce::File& desktop)
{
    folder = desktop.getChildFile ("corvane");
    enabled = folder.isDirectory();
    if (enabled)
        file = folder.getChildFile ("corvane.log");
    return enabled;
}

void LogFile::write (const juce::String& timestampedLine)
{
    write (timestampedLine, juce::Time::getMillisecondCounter());
}

void LogFile::write (const juce::String& timestampedLine, std::uint32_t nowMs)
{
    if (!enabled)
    {
        // Unsigned subtraction survives the counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms. The
        // checked flag lets the first call through whatever the counter reads.
        if (checked && nowMs - lastCheckMs < recheckMs)
            return;

        const bool firstCheck = !checked;
        checked = true;
        lastCheckMs = nowMs;
        if (!useFolder (desktopOverride != juce::File() ? desktopOverride : desktopFolder()))
            return;

        const auto header = timestampLogLine (formatLogLine (LogCode::logFileHeader, LogFields (firstCheck ? 1 : 0), {})).toStdString();
        appendToFile (file, header.data(), header.size());
    }

    rotateLogFile (file);
    const auto bytes = timestampedLine.toStdString();
    appendToFile (file, bytes.data(), bytes.size());
}

bool appendToFile (const juce::File& file, const void* data, size_t size)
{
    // O_APPEND puts each write at the file's current end, even after another process has added
    // lines.
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return false;

    const bool ok = platform::writeAll (descriptor, data, size).isOk();
    // The close comes first in the expression so that the descriptor is released even when the
    // write failed.
    return (::close (descriptor) == 0) && ok;
}

void rotateLogFile (const juce::File& file, std::int64_t limit)
{
    if (file.getSize() <= limit)
        return;

    // The unique name keeps processes that rotate at the same moment from overwriting each other's
    // moved file.
    const auto moved = file.getSiblingFile (file.getFileName() + ".rot-" + juce::Uuid().toDashedString());
    if (::rename (file.getFullPathName().toRawUTF8(), moved.getFullPathName().toRawUTF8()) != 0)
        return;

    // Measured again because the file may have been replaced between the first check and the
    // rename. Only a file still over the limit becomes the single ".old" generation.
    if (moved.getSize() > limit)
    {
        const auto old = file.getSiblingFile (file.getFileName() + ".old");
        old.deleteFile();
        if (::rename (moved.getFullPathName().toRawUTF8(), old.getFullPathName().toRawUTF8()) != 0)
            moved.deleteFile();
        return;
    }

    // Another process rotated in between and this one took its fresh file: give the lines back.
    juce::MemoryBlock contents;
    if (!moved.loadFileAsData (contents))
        return;
    // The moved file is deleted only when it is empty or its lines were appended; otherwise it
    // stays on disk.
    if (contents.getSize() == 0 || appendToFile (file, contents.getData(), contents.getSize()))
        moved.deleteFile();
}
} // namespace rev
