#pragma once

#include "core/words/EqBand.h"

#include <juce_data_structures/juce_data_structures.h>

namespace rev
{
/** The one stored form of an eight-band EQ: an "EQ" tree with one "BAND" child per used band, in
    slot order. Shared by the plug-in state, the scene tree and the preset files. Pure functions,
    callable from any thread but the audio thread (they allocate). */

/** A new "EQ" tree; bands that are not used leave no trace. */
juce::ValueTree writeEqTree (const EqBands& bands);

/** Reads up to eight "BAND" children of any tree into slots 0.. in order, tolerantly: absent
    properties take the empty band's values, type and role are limited to their ranges, a role
    that contradicts the band's type is dropped, and a number that is not finite takes the
    default. An invalid tree gives eight empty bands. */
EqBands readEqTree (const juce::ValueTree& tree);
} // namespace rev
