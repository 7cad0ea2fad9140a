#pragma once

#include <string>

namespace rev::platform
{
/** The step of a file operation that failed. */
enum class FileStep
{
    none,
    create,
    write,
    seek,
    sync,
    close,
    rename
};

/** What the step is, in words: "create", "write", ... ("none" for none). */
const char* fileStepText (FileStep step);

/** The outcome of a file operation: the first step that failed (none on success) and the errno
    it failed with, so that callers can build their own messages. A plain value. */
struct FileStatus
{
    FileStep failedStep = FileStep::none;
    int errorNumber = 0;

    bool isOk() const { return failedStep == FileStep::none; }

    /** The system's message for the errno ("No space left on device"). */
    std::string systemMessage() const;

    static FileStatus ok() { return {}; }
    static FileStatus failure (FileStep step, int errorNumber) { return { step, errorNumber }; }
};
} // namespace rev::platform
