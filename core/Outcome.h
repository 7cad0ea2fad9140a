#pragma once

#include "core/Failure.h"

namespace rev
{
/** The outcome of an operation that gives back nothing or fails: ok, or a rev::Failure with its
    code. Used in place of juce::Result where a caller acts on the failure's code.

        Outcome done = Outcome::ok();
        auto failed = Outcome::fail ({ ErrorCode::liveStartFailed, "Live couldn't start." });
        if (failed.failed() && failed.errorCode() == ErrorCode::liveStartFailed) ...

    A plain value type: no thread contract of its own. */
class Outcome
{
public:
    static Outcome ok() { return Outcome ({}); }

    /** A failed outcome; the failure should not be empty. */
    static Outcome fail (Failure failure)
    {
        jassert (!failure.isEmpty());
        return Outcome (std::move (failure));
    }

    bool wasOk() const noexcept { return held.isEmpty(); }
    bool failed() const noexcept { return !wasOk(); }

    /** The failure; empty when the outcome was ok. */
    const Failure& failure() const noexcept { return held; }
    ErrorCode errorCode() const noexcept { return held.code(); }
    const juce::String& error() const noexcept { return held.text(); }

private:
    explicit Outcome (Failure f)
        : held (std::move (f))
    {
    }

    Failure held;
};
} // namespace rev
