#include "ara/Session.h"

#include "core/Logger.h"

namespace rev
{
Session::Session (bool isApp)
    : appMode (isApp)
{
}

Session::~Session() = default;

void Session::importFile (const juce::File& file)
{
    imported = file;
    // The name only: a full path tells more about the user than a log needs.
    writeLogLine (formatLogLine (LogCode::importStarted, {}, file.getFileName()));
}

juce::File Session::importedFile() const
{
    return imported;
}
} // namespace rev
