#include "ara/Session.h"

#include "core/Logger.h"

#include <cmath>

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

void Session::setWorkingMode (WorkingMode newMode) noexcept
{
    if (mode.exchange (newMode) != newMode)
        ++optionsChanges;
}

void Session::setPartKind (int newPart) noexcept
{
    part.store (newPart);
}

void Session::setHostRate (double sampleRate) noexcept
{
    const double previous = hostRate.exchange (sampleRate);
    if (std::abs (previous - sampleRate) <= 0.5)
        return;
    auto expected = CaptureState::recording;
    if (capture.compare_exchange_strong (expected, CaptureState::stopping))
        stopCause.store (StopReason::sampleRateChanged);
    else if (expected == CaptureState::armed)
        reArmRequested.store (true);
}

void Session::stopRecording (StopReason reason) noexcept
{
    auto expected = CaptureState::recording;
    if (capture.compare_exchange_strong (expected, CaptureState::stopping))
        stopCause.store (reason);
}

void Session::setResultCallback (std::function<void()> callback)
{
    resultCallback = std::move (callback);
}
} // namespace rev
