#pragma once

#include <juce_core/juce_core.h>

namespace rev
{
/** The user-facing error codes: the number that ends every failure text the plug-in shows, and
    that failures carry with them (rev::Failure) to the log, diagnostics and telemetry. The numbers are wire values;
    an enumerator is never renumbered. */
enum class ErrorCode
{
    none = 0, // no code of ours: a text from elsewhere, or no failure

    // Jobs and results
    engineMissing = 101,             // no engine program installed
    engineStartFailed = 102,         // the engine process could not be created
    engineReportedFailure = 103,     // the engine sent an "error" event
    engineStoppedUnexpectedly = 104, // the engine ended without success and without an error event
    processedAudioUnreadable = 105,  // a WAV file of a result can't be opened or mapped
    processedRateMismatch = 106,     // a result's part files differ from the original's sample rate
    noProcessedParts = 107,          // an analysis folder has no part with both files
    clipNotProcessed = 108,          // a combined clip has no processed piece
    stretchRateMismatch = 109,       // a processed piece differs from the clip's sample rate
    engineStalled = 110,             // the watchdog found the engine silent for too long

    // Input, capture and session restore
    audioUnreadable = 201,       // the audio file can't be read
    audioTooShort = 202,         // the audio file is shorter than half a second
    cacheFolderUnwritable = 203, // the analysis folder's files can't be written
    sessionAudioMissing = 204,   // a restored session's audio is no longer on the computer
    recordingTooShort = 205,     // a recorded take is shorter than a second

    // Host audio of the ARA side
    clipStretchFailed = 301,  // a stretch of a clip could not be prepared
    hostAudioWithdrawn = 302, // the host stopped sharing the audio while it was read

    // Export
    nothingToExport = 401,     // no processed result to export
    exportRoomsTimedOut = 402, // the rooms were not ready in time
    exportWriteFailed = 403,   // no export file could be written

    // Rooms, impulse-response import and presets
    irImportFailed = 501,     // an impulse-response file can't be read as audio
    eqPresetSaveFailed = 502, // an EQ preset can't be saved
    roomFileMissing = 503,    // an imported room's file is gone
    roomsUnavailable = 504,   // the room library is empty

    // Live
    liveModelNotLoaded = 601, // the Live model could not be loaded
    liveStartFailed = 602,    // reading or binding the Live model failed
    liveOverload = 603,       // the computer can't keep up with Live
};

/** The code's number in decimal, as failure texts end with it: "101". */
inline juce::String errorCodeText (ErrorCode code)
{
    return juce::String (static_cast<int> (code));
}

/** Gives a user-facing failure text its code: text + " (error " + the code's number + ")".
    Nothing else is added, removed or translated. */
inline juce::String withErrorCode (const juce::String& text, ErrorCode code)
{
    return text + " (error " + errorCodeText (code) + ")";
}
} // namespace rev
