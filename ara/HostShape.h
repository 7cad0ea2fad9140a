#pragma once

namespace rev
{
/** Whether an ARA-bound instance of this wrapper type (JUCE's wrapper type number) plays through
    ARA renderers (true) or sits on the track as an insert (false): $CORVANE_ARA_HOST_SHAPE
    "renderers" or "insert" decides; otherwise AAX renders, and so far no other host is known to.
    Message thread. */
bool useAraRenderers (int wrapperType);
} // namespace rev
