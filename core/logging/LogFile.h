#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace rev
{
/** The optional log file "corvane.log" in the folder "corvane" on the Desktop. Nothing reaches
    the disk until the user creates that folder; the Desktop is looked at most once every 5 s, and
    once the file is in use it stays in use for the rest of the process. The file moves to its
    ".old" sibling when it grows beyond 10 MiB; several processes may share it.
    Called under the logger's lock (writeLogLine). */
class LogFile
{
public:
    static constexpr std::int64_t sizeLimit = 10485760;
    static constexpr std::uint32_t recheckMs = 5000;

    /** The process-wide file, on the Desktop of desktopFolder(). */
    static LogFile& shared();

    /** A file on the given Desktop folder; an empty folder means desktopFolder() at each check. */
    explicit LogFile (const juce::File& desktop = {});

    void write (const juce::String& timestampedLine);
    void write (const juce::String& timestampedLine, std::uint32_t nowMs);

    bool isEnabled() const noexcept { return enabled; }
    const juce::File& getFile() const noexcept { return file; }

private:
    bool useFolder (const juce::File& desktop);

    juce::File desktopOverride;
    juce::File file, folder;
    bool enabled = false;
    std::uint32_t lastCheckMs = 0;
    bool checked = false;
};

/** Moves a file larger than the limit to its ".old" sibling (one generation kept), safe against
    another process rotating the same file at the same time. */
void rotateLogFile (const juce::File& file, std::int64_t limit = LogFile::sizeLimit);

/** Appends every byte to the file (created when missing); true when all were written. */
bool appendToFile (const juce::File& file, const void* data, size_t size);
} // namespace rev
