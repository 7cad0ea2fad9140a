#pragma once

#include "core/ErrorCode.h"

#include <utility>

namespace rev
{
/** An expected failure: its user-facing text and the code that the text ends in, carried
    together so that nobody reads the code back out of the words. A coded failure's text is
    made once, by withErrorCode; a failure without a code of ours (a tool's message, a cancel)
    says so by its factory. A default Failure is no failure: code none, empty text.

        const Failure f (ErrorCode::audioUnreadable, "Corvane can't read a.wav.");
        f.text();  // "Corvane can't read a.wav. (error 201)"
        f.code();  // ErrorCode::audioUnreadable

    A plain value type: no thread contract of its own. */
class Failure
{
public:
    Failure() = default;

    /** The sentence given its code: text() is withErrorCode (sentence, failureCode). */
    Failure (ErrorCode failureCode, const juce::String& sentence)
        : errorCode (failureCode)
        , errorText (withErrorCode (sentence, failureCode))
    {
    }

    /** A failure whose text carries no code of ours; code() is ErrorCode::none. */
    static Failure uncoded (juce::String text)
    {
        Failure f;
        f.errorText = std::move (text);
        return f;
    }

    ErrorCode code() const noexcept { return errorCode; }

    /** The code's number as logs and reports carry it; 0 for none. */
    int codeNumber() const noexcept { return static_cast<int> (errorCode); }

    /** The whole text to show, log or send; empty for no failure. */
    const juce::String& text() const noexcept { return errorText; }

    bool isEmpty() const noexcept { return errorText.isEmpty() && errorCode == ErrorCode::none; }

    bool operator== (const Failure&) const = default;

private:
    ErrorCode errorCode = ErrorCode::none;
    juce::String errorText;
};
} // namespace rev
