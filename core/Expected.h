#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>

namespace rev
{
/** A value, or the text of why there is none: the return type of an operation whose expected
    failures are return values (the plug-in side throws no exceptions). value() asserts that there
    is one; error() is empty when there is a value. A plain value type. */
template <typename T>
class Expected
{
public:
    Expected (T valueToHold)
        : held (std::move (valueToHold))
    {
    }

    /** A failure with its text. */
    static Expected failure (juce::String errorText) { return Expected (std::nullopt, std::move (errorText)); }

    bool hasValue() const { return held.has_value(); }
    explicit operator bool() const { return hasValue(); }

    const T& value() const
    {
        jassert (hasValue());
        return *held;
    }

    T& value()
    {
        jassert (hasValue());
        return *held;
    }

    const juce::String& error() const { return errorText; }

private:
    Expected (std::nullopt_t, juce::String text)
        : errorText (std::move (text))
    {
    }

    std::optional<T> held;
    juce::String errorText;
};
} // namespace rev
