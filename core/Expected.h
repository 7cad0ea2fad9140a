#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>

namespace rev
{
/** The outcome of an operation that gives back a value or fails with a user-facing text: either
    a value of T or the error text, never both. Expected failures of the plug-in side travel as
    this (or as juce::Result when no value comes back), not as exceptions or out-parameters.

        Expected<int> parsed = 42;                              // a value
        auto failed = Expected<int>::failure ("Bad (error 7)"); // an error text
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

    /** A failure with its text (which should not be empty). */
    static Expected failure (juce::String errorText)
    {
        Expected e;
        e.errorText = std::move (errorText);
        return e;
    }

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

    /** The failure's text; empty on success. */
    const juce::String& error() const noexcept { return errorText; }

private:
    Expected() = default;

    std::optional<T> held;
    juce::String errorText;
};
} // namespace rev
