/*
 * Checks the types that carry a result or the reason it is absent. Expected holds a value or a
 * Failure, Outcome holds success or a Failure, and a Failure keeps its code apart from its text.
 * The last test passes one Failure through two Expected types and an Outcome, and expects the same
 * code and text at the end.
 */
#include "core/Expected.h"
#include "core/Outcome.h"

#include <gtest/gtest.h>

#include <memory>

namespace rev
{
namespace
{
TEST (Expected, HoldsEitherAValueOrAFailure)
{
    Expected<int> value = 42;
    EXPECT_TRUE (value.hasValue());
    EXPECT_TRUE (static_cast<bool> (value));
    EXPECT_EQ (value.value(), 42);
    // The error side can be read on success too: it gives empty text and the code none, not
    // undefined data.
    EXPECT_TRUE (value.error().isEmpty());
    EXPECT_EQ (value.errorCode(), ErrorCode::none);

    const auto failed = Expected<int>::failure (ErrorCode::audioTooShort, "It failed.");
    EXPECT_FALSE (failed.hasValue());
    EXPECT_FALSE (static_cast<bool> (failed));
    EXPECT_EQ (failed.error(), "It failed. (error 202)");
    EXPECT_EQ (failed.errorCode(), ErrorCode::audioTooShort);
}

TEST (Expected, MovesAValueThatCanOnlyBeMovedOut)
{
    Expected<std::unique_ptr<int>> held = std::make_unique<int> (5);
    // std::move selects the value() that gives its content away. A unique_ptr cannot be copied, so
    // this would not compile if value() returned a copy here.
    const auto taken = std::move (held).value();
    ASSERT_NE (taken, nullptr);
    EXPECT_EQ (*taken, 5);
}

TEST (Failure, KeepsItsCodeWhereverItIsHandedOnAndItsTextIsTheCodedSentence)
{
    // Sentences that name other numbers, even "error" ones: the code is the one given, never a
    // number read back out of the words.
    struct Case
    {
        const char* label;
        Failure failure;
        ErrorCode code;
        const char* text;
    };
    const Case cases[] = {
        { "coded", { ErrorCode::engineStoppedUnexpectedly, "Processing stopped unexpectedly." }, ErrorCode::engineStoppedUnexpectedly, "Processing stopped unexpectedly. (error 104)" },
        { "a file named like a code", { ErrorCode::audioUnreadable, "Corvane can't read error 42.wav." }, ErrorCode::audioUnreadable, "Corvane can't read error 42.wav. (error 201)" },
        { "Live's own code", { ErrorCode::liveModelNotLoaded, "Live isn't ready." }, ErrorCode::liveModelNotLoaded, "Live isn't ready. (error 601)" },
        { "uncoded, whatever it says", Failure::uncoded ("Failed (error 104)"), ErrorCode::none, "Failed (error 104)" },
        { "no failure", Failure(), ErrorCode::none, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        EXPECT_EQ (c.failure.text(), juce::String (c.text));
        EXPECT_EQ (c.failure.code(), c.code);
        EXPECT_EQ (c.failure.codeNumber(), static_cast<int> (c.code));
        // An empty Failure means that nothing failed, so it is not handed on as one.
        if (c.failure.isEmpty())
            continue;

        // The code's suffix is added once, when the Failure is made. If a step built a new Failure
        // from the text, "(error 104)" would appear twice or the code would be lost, and the
        // comparisons below would fail.
        const auto first = Expected<int>::failure (c.failure);
        const auto handedOn = Expected<std::unique_ptr<int>>::failure (first.failure());
        const auto outcome = Outcome::fail (handedOn.failure());
        EXPECT_EQ (outcome.failure(), c.failure);
        EXPECT_EQ (outcome.errorCode(), c.code);
        EXPECT_EQ (outcome.error(), juce::String (c.text));
        EXPECT_TRUE (outcome.failed());
    }
    EXPECT_TRUE (Outcome::ok().wasOk());
    EXPECT_EQ (Outcome::ok().errorCode(), ErrorCode::none);
}
} // namespace
} // namespace rev
