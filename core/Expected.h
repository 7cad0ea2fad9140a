#pragma once

#include "core/Failure.h"

#include <optional>
#include <utility>

namespace rev
{
/** The outcome of an operation that gives back a value or fails: either a value of T or a
    rev::Failure (the user-facing text and its code), never both. Expected failures of the
    plug-in side travel as this (or as rev::Outcome when no value comes back), not as exceptions
    or out-parameters.

        Expected<int> parsed = 42;                                              // a value
        auto failed = Expected<int>::failure (ErrorCode::audioUnreadable, "Bad."); // "Bad. (error 201)"
        if (parsed) use (parsed.value()); else show (parsed.error());

    A plain value type: no thread contract of its own. value() on a failure is a programmer
    error (asserted). */
template <typename T>
class Expected
{
public:
    /** A success holding the value. */
    Expected (T valueToHold)
        : held (std::move (valueToHold))
    {
    }

    /** A failure (which should not be empty), e.g. one handed on from another operation. */
    static Expected failure (Failure handedOn)
    {
        jassert (!handedOn.isEmpty());
        Expected e;
        e.failed = std::move (handedOn);
        return e;
    }

    /** A failure whose text is the sentence given its code by withErrorCode. */
    static Expected failure (ErrorCode code, const juce::String& sentence) { return failure (Failure (code, sentence)); }

    bool hasValue() const noexcept { return held.has_value(); }
    explicit operator bool() const noexcept { return hasValue(); }

    T& value() &
    {
        jassert (hasValue());
        return *held;
    }
    const T& value() const&
    {
        jassert (hasValue());
        return *held;
    }
    T&& value() &&
    {
        jassert (hasValue());
        return std::move (*held);
    }

    /** The failure's whole text; empty on success. */
    const juce::String& error() const noexcept { return failed.text(); }

    /** The failure's code; ErrorCode::none on success or for a text without a code. */
    ErrorCode errorCode() const noexcept { return failed.code(); }

    /** The failure record, to hand on; empty on success. */
    const Failure& failure() const noexcept { return failed; }

private:
    Expected() = default;

    std::optional<T> held;
    Failure failed;
};
} // namespace rev
