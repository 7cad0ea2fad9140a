#pragma once

#include <juce_core/juce_core.h>

namespace rev
{
/** Whether an ARA-bound instance of this wrapper type (JUCE's wrapper type number) plays through
    ARA renderers (true) or sits on the track as an insert (false). $CORVANE_ARA_HOST_SHAPE
    "renderers" or "insert" (exactly, read at each call) decides; otherwise AAX renders, and so do
    the hosts isRendererHost names, by the description juce::PluginHostType gives of this host.
    Message thread. */
bool useAraRenderers (int wrapperType);

/** The same choice for a host of the given description (as juce::PluginHostType gives it). */
bool useAraRenderers (int wrapperType, const juce::String& hostDescription);

/** Whether the host (by juce::PluginHostType's description) is known to play ARA clips only
    through the renderers: Fender Studio Pro, Magix Samplitude and Sequoia, Studio One, and every
    version of Steinberg Cubase and Nuendo. */
bool isRendererHost (const juce::String& hostDescription);
} // namespace rev
