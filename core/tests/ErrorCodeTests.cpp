/*
 * Checks how an error code is put into the text a user sees. withErrorCode adds a space and the
 * number in brackets to a sentence, and errorCodeText gives the number alone. The second test pins
 * each listed enumerator to its number and runs it through both functions, so that the two cannot
 * drift apart.
 */
#include "core/ErrorCode.h"

#include <gtest/gtest.h>

namespace rev
{
namespace
{
TEST (ErrorCode, AppendsTheCodeInDecimalAndNothingElse)
{
    // The number is printed from the value itself, so 7 and -3 work through a cast without needing
    // an enumerator.
    EXPECT_EQ (withErrorCode ("abc", static_cast<ErrorCode> (7)), "abc (error 7)");
    EXPECT_EQ (withErrorCode ("Corvane can't read a.wav.", ErrorCode::audioUnreadable), "Corvane can't read a.wav. (error 201)");
    EXPECT_EQ (withErrorCode ("x", static_cast<ErrorCode> (-3)), "x (error -3)");
    // An empty sentence still gets the suffix with its leading space; the function does not trim
    // or special-case it.
    EXPECT_EQ (withErrorCode ({}, ErrorCode::engineStalled), " (error 110)");
    // The accented letters have to come through unchanged, which would fail if the text were
    // handled byte by byte as Latin-1.
    EXPECT_EQ (withErrorCode (juce::String::fromUTF8 ("d\xc3\xa9j\xc3\xa0"), static_cast<ErrorCode> (0)),
               juce::String::fromUTF8 ("d\xc3\xa9j\xc3\xa0 (error 0)"));
}

TEST (ErrorCode, EveryCodeKeepsItsNumber)
{
    // The numbers travel in texts, logs and reports: a renumbered enumerator would change them.
    const std::pair<ErrorCode, const char*> cases[] = {
        { ErrorCode::engineMissing, "101" },
        { ErrorCode::engineStartFailed, "102" },
        { ErrorCode::engineReportedFailure, "103" },
        { ErrorCode::engineStoppedUnexpectedly, "104" },
        { ErrorCode::processedAudioUnreadable, "105" },
        { ErrorCode::processedRateMismatch, "106" },
        { ErrorCode::noProcessedParts, "107" },
        { ErrorCode::clipNotProcessed, "108" },
        { ErrorCode::stretchRateMismatch, "109" },
        { ErrorCode::engineStalled, "110" },
        { ErrorCode::audioUnreadable, "201" },
        { ErrorCode::audioTooShort, "202" },
        { ErrorCode::cacheFolderUnwritable, "203" },
        { ErrorCode::sessionAudioMissing, "204" },
        { ErrorCode::recordingTooShort, "205" },
        { ErrorCode::clipStretchFailed, "301" },
        { ErrorCode::hostAudioWithdrawn, "302" },
        { ErrorCode::nothingToExport, "401" },
        { ErrorCode::exportRoomsTimedOut, "402" },
        { ErrorCode::exportWriteFailed, "403" },
        { ErrorCode::irImportFailed, "501" },
        { ErrorCode::eqPresetSaveFailed, "502" },
        { ErrorCode::roomFileMissing, "503" },
        { ErrorCode::roomsUnavailable, "504" },
        { ErrorCode::liveModelNotLoaded, "601" },
        { ErrorCode::liveStartFailed, "602" },
        { ErrorCode::liveOverload, "603" },
    };
    for (const auto& [code, number] : cases)
    {
        EXPECT_EQ (errorCodeText (code), number);
        EXPECT_EQ (withErrorCode ("Failed.", code), juce::String ("Failed. (error ") + number + ")");
    }
}
} // namespace
} // namespace rev
