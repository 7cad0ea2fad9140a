#pragma once

#include <cstdint>

namespace rev
{
/** Every event code the program logs. The value is what a log line carries after "D 0x" (four
    upper-case hexadecimal digits); each event's numeric fields are fixed by the component that
    logs it and listed in its comment here. `none` is what parseEventCode gives for a line without
    a code; a parsed line may also carry a code that is not listed. */
enum class LogCode : std::uint16_t
{
    none = 0x0000,

    // The processor.
    instanceRegistered = 0x0101, // wrapper type, standalone, instances now
    instanceDestroyed = 0x0102,  // instances left
    prepareToPlay = 0x0103,      // rate (float), max block, input channels, output channels, bound to ARA, live
    releaseResources = 0x0104,
    stateRestored = 0x0105,       // size, is a CORVANE tree, has SESSION, has EQS
    liveModeSwitched = 0x0106,    // latency in samples, live
    liveModelLoadFailed = 0x0107, // 0 when the code is 601 else 1, error code
    liveRestarted = 0x0108,
    liveModeUpdated = 0x0109,     // live, eligible host, live de-reverb loaded
    liveShortBlocks = 0x010A,     // new short blocks, total, 0
    liveTuningReported = 0x010B,  // worker threads, tuning outcome, tuning milliseconds
    liveOverloadChanged = 0x010C, // can't keep up, rtf x 100, short blocks, blocks, too slow

    // The analysis session and its engine job.
    importStarted = 0x0201,      // text: the song's file name
    importFinished = 0x0202,     // ok, error code, seconds, rate, channels
    analysisJobStarted = 0x0203, // audio seconds (float), rate (float), single, parts mask, strength index
    analysisJobEnded = 0x0204,   // outcome, seconds (float), error code, exit code, text hash, text length
    analysisFailed = 0x0205,     // error code, 1 for a take else 0
    captureArming = 0x0207,      // (1, 1) armed, (1, 0) writer failed, (0, 1) disarmed before recording
    takeFinished = 0x0208,       // seconds (float), 1 kept or 0 too short, takes
    sessionAudioMissing = 0x0209,
    takeStopped = 0x020A,   // stop reason, seconds (float)
    engineStalled = 0x020B, // stall limit in seconds (float)
    unprocessedFolderDiscarded = 0x020C,
    engineRetriedAfterCrash = 0x020D,       // exit code, seconds (float)
    engineRetriedAfterDeviceError = 0x020E, // seconds (float), text hash, text length, device kind
    engineNotStarted = 0x020F,              // reason, always 3
    decayTrackerLeftRunning = 0x0210,       // stop limit in milliseconds

    // ARA: binding, document controller and renderers.
    araShapeChosen = 0x0301,     // playback renderer, editor renderer, editor view, insert shape, renderers, stream mode, wrapper type
    trackSceneAdopted = 0x0302,  // winning ID count, or -1 when inherited
    processorAttached = 0x0303,  // processors bound
    processorDetached = 0x0304,  // sources reset, processors still bound
    sourcePublished = 0x0305,    // serial, pieces, seconds, rate, combined, has result
    sourcePiece = 0x0306,        // serial, start, end, offset (seconds)
    sourceChanged = 0x0307,      // serial, fresh
    roomApplied = 0x0308,        // serial, where, part, room token, mix
    renderCorePrepared = 0x0309, // number, kind, rate, max block, buffered, regions
    renderCoreRegion = 0x030A,   // number, start, duration, mod start, serial, rate, channels
    renderStatistics = 0x030B,   // never kept among the notable lines
    araJobFailed = 0x030C,       // serial, stage, error code
    selectionQueued = 0x030D,    // serial, ranges, explicit, source state
    trackMixersRebuilt = 0x030E, // number, regions, created, reused, dropped, milliseconds waited

    // Export.
    exportStarted = 0x0401,  // mix, parts, dry, new rooms, original rooms, float32, ranges
    exportFinished = 0x0402, // ok, error code, files, seconds

    // Editor views.
    impulseResponseImported = 0x0501, // ok, error code
    eqPresetSaved = 0x0502,           // ok, error code
    packRoomReadFailed = 0x0504,      // read fault number, pack index

    // Usage census.
    censusReported = 0x0601, // kind, answer

    // The editor.
    editorOpened = 0x0701, // width, height, ARA model
    editorClosed = 0x0702,
    errorNoticeShown = 0x0703, // error code, where
    updateChecked = 0x0704,    // state, major, minor, patch, from cache

    // Crash reporting, telemetry and the log itself.
    crashHooksMissing = 0x0A01,
    crashHandlerMissing = 0x0A02,
    crashSdkStartFailed = 0x0A03,
    crashSdkStarted = 0x0A04, // development
    testCrashArmed = 0x0A05,
    envelopeQueued = 0x0A40,
    envelopeOutcome = 0x0A41,     // outcome, HTTP status, attempts; text: the event id
    deadSessionOutcome = 0x0A42,  // verdict and two more numbers
    recentHistoryMarker = 0x0A43, // older notable lines, tail lines
    errorCodeReported = 0x0A44,   // error code, crash reporter, sent or started
    logFileHeader = 0x0A45,       // 1 when the folder was there at the first check else 0
    oldLogFilesRemoved = 0x0A46,  // files deleted

    // Files from outside.
    folderNamesSkipped = 0x0B01, // names that are not UTF-8, entries listed
};

/** Whether the code's line carries a file name as its text (after " | "), which only the local
    log may keep. */
constexpr bool textIsFileName (LogCode code) noexcept
{
    return code == LogCode::importStarted;
}
} // namespace rev
