#pragma once

namespace rev::testing
{
/** The cap on a test's wait for real work (an engine run, rooms rendering, decay tracking, a
    thread starting or stopping): minutes, since a wait ends as soon as its condition holds and a
    loaded machine under the sanitizers may be many times slower. Waits meant to show that
    something does not happen keep short caps of their own. */
inline constexpr int realWorkTimeoutMs = 300000;
} // namespace rev::testing
