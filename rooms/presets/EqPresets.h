#pragma once

#include "core/words/EqBand.h"

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <vector>

namespace rev
{
/** A named eight-band EQ curve that the user applies to a part EQ or a room EQ in one step:
    built in (isFactory, no file) or read from the user's "EQ Presets" folder (group "Your
    presets", its file set). A plain value; message thread. */
struct EqPreset
{
    juce::String name;
    juce::String group;
    juce::String description;
    EqBands bands = flatEqBands();
    bool isFactory = true;
    juce::File file;

    /** Moves a user preset's file to the Trash. False for a built-in preset, one without a file,
        a path that is missing or a folder, and when the move fails (nothing is deleted then). */
    bool remove() const;
};

/** A built-in preset with up to eight bands in the given order (further bands are ignored). */
EqPreset makeEqPreset (const juce::String& group, const juce::String& name, const juce::String& description,
                       std::initializer_list<EqBand> bands);

/** The 20 built-in presets in four groups, built once (thread-safe) and never changed. */
const std::vector<EqPreset>& factoryEqPresets();

/** The cached user presets: read on the first call and on every call with reload true, which
    ends the validity of references into the previous list. Message thread; no lock. */
const std::vector<EqPreset>& userEqPresets (bool reload);

/** The user presets in the folder, sorted by name in natural order ignoring case. Files that are
    no XML or whose root is not CORVANEEQPRESET are skipped; a file without a name is listed
    under its file name. */
std::vector<EqPreset> loadUserEqPresets();

/** Saves the bands under the trimmed name and returns the file written (empty when the name is
    blank or the write failed; nothing changes then). The file replaces one of the same preset;
    a file holding another preset whose name maps to the same file name is kept and a free name
    ("ab 2") taken. Once the new file is in place, the files of other presets of the same name in
    another letter case are deleted. Does not refresh the cache. */
juce::File saveUserEqPreset (const juce::String& name, const EqBands& bands);

/** "EQ Presets" in the per-user data folder, created when missing (a failure is not reported). */
juce::File eqPresetFolder();

/** The trimmed name made a legal file name, "EQ preset" when that leaves nothing. */
juce::String eqPresetFileName (const juce::String& name);

/** The used bands (on or off) by frequency, bands of one frequency by type. */
std::vector<EqBand> sortedActiveBands (const EqBands& bands);

/** Whether two EQs draw the same curve: the same used bands in any slots, frequencies within
    0.1 %, Q within 0.001, then the same slope for cuts and gains within 0.01 dB otherwise. */
bool sameEq (const EqBands& a, const EqBands& b);

/** The first built-in preset, then the first cached user preset, that equals the bands; null for
    a flat EQ (no band used and on) or when none does. */
const EqPreset* matchingEqPreset (const EqBands& bands);
} // namespace rev
