/*
 * Turns a failed step and its errno into words for messages.
 */
#include "platform/files/FileStatus.h"

#include <cstring>

namespace rev::platform
{
const char* fileStepText (FileStep step)
{
    switch (step)
    {
        case FileStep::none:
            return "none";
        case FileStep::create:
            return "create";
        case FileStep::write:
            return "write";
        case FileStep::seek:
            return "seek";
        case FileStep::sync:
            return "sync";
        case FileStep::close:
            return "close";
        case FileStep::rename:
            return "rename";
    }
    // Reached only by a value outside the enumerators, since each named step returns above.
    return "none";
}

std::string FileStatus::systemMessage() const
{
    // On a status that is ok this describes errno 0.
    return std::strerror (errorNumber);
}
} // namespace rev::platform
