#pragma once

#include "core/logging/LogCode.h"
#include "core/logging/Logger.h"

#include <juce_core/juce_core.h>

namespace rev::ui::testing
{
/** In the editor's tests: the log lines of one event code written while it lives, from "D 0x" on
    with the timestamp cut ("D 0x0701 1240 818 0"). One at a time; any thread may log. */
class LoggedEvents
{
public:
    explicit LoggedEvents (LogCode code)
    {
        const juce::ScopedLock hold (logLock());
        lines().clear();
        wanted() = eventText (code);
        logSinkHook = [] (const juce::String& line)
        {
            if (line.contains (wanted() + " ") || line.trimEnd().endsWith (wanted()))
                lines().add (line.fromFirstOccurrenceOf ("D 0x", true, false).trim());
        };
    }

    ~LoggedEvents()
    {
        const juce::ScopedLock hold (logLock());
        logSinkHook = nullptr;
    }

    juce::StringArray get() const
    {
        const juce::ScopedLock hold (logLock());
        return lines();
    }

private:
    static juce::String eventText (LogCode code)
    {
        return "D 0x" + juce::String::toHexString (static_cast<int> (code)).paddedLeft ('0', 4).toUpperCase();
    }
    static juce::StringArray& lines()
    {
        static juce::StringArray captured;
        return captured;
    }
    static juce::String& wanted()
    {
        static juce::String code;
        return code;
    }
};
} // namespace rev::ui::testing
