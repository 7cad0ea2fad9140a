/*
 * Builds the factory EQ presets, keeps the user's own as one XML file each, and finds the preset
 * that a set of bands equals. Saving picks a file, writes it and only then deletes older files of
 * the same name; loading reads the whole folder and sorts it. The user list is cached in
 * userEqPresets, and neither saving nor removing touches that cache, so a caller must reload it to
 * see the change. Matching compares sorted bands within tolerances, so slot order doesn't matter.
 */
#include "rooms/presets/EqPresets.h"

#include "core/scene/EqTree.h"
#include "core/settings/OutsideFiles.h"
#include "rooms/presets/PresetFiles.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace rev
{
namespace
{
const juce::String presetExtension (".corvaneeq");
const juce::String userGroup ("Your presets");
const juce::Identifier presetType ("CORVANEEQPRESET");
const juce::Identifier nameProperty ("name");
const juce::Identifier versionProperty ("version");
const juce::Identifier eqType ("EQ");

// Gain and Q are the same for the factory cuts, so only type, frequency and slope tell them apart.
// sameBand ignores the gain of a cut but still compares its Q.
EqBand cut (EqType type, float frequencyHz, int slope)
{
    return usedEqBand (type, frequencyHz, 0.0f, 0.7071f, slope);
}

EqBand lowCut (float frequencyHz, int slope)
{
    return cut (EqType::lowCut, frequencyHz, slope);
}

EqBand highCut (float frequencyHz, int slope)
{
    return cut (EqType::highCut, frequencyHz, slope);
}

// The slope of 24 only fills the field as far as matching goes: sameBand compares slopes for cuts
// alone.
EqBand bell (float frequencyHz, float gainDb, float q)
{
    return usedEqBand (EqType::bell, frequencyHz, gainDb, q, 24);
}

EqBand highShelf (float frequencyHz, float gainDb, float q)
{
    return usedEqBand (EqType::highShelf, frequencyHz, gainDb, q, 24);
}

std::vector<EqPreset> makeFactoryPresets()
{
    const juce::String cleanUp ("Clean up"), spaceAndTone ("Space and tone"), perPart ("Per part"), character ("Character");
    // The order counts when two presets would equal the same bands, since matchingEqPreset returns
    // the first. The literal with the en dash is split in two because a hex escape takes in every
    // hex digit that follows: unsplit, \x93 would swallow the 10 of "10 kHz".
    return {
        makeEqPreset (cleanUp, "Light low cut", "Takes rumble out of the room, keeps its warmth", { lowCut (100, 12) }),
        makeEqPreset (cleanUp, "Clean low end", "Keeps the room out of the bass range", { lowCut (200, 12) }),
        makeEqPreset (cleanUp, "Keep kick and bass clear", "A steep low cut: the room never blurs kick or bass", { lowCut (300, 24) }),
        makeEqPreset (cleanUp, "Clear the mud", "Thins the boxy low mids that cloud a room", { lowCut (120, 12), bell (350, -4, 1) }),
        makeEqPreset (cleanUp, juce::CharPointer_UTF8 ("Classic 600 Hz\xe2\x80\x93"
                                                       "10 kHz"),
                      "The classic chamber trick: only the middle",
                      { lowCut (600, 12), highCut (10000, 12) }),
        makeEqPreset (cleanUp, "Classic, darker", "The same band, the top closed at 6 kHz", { lowCut (600, 12), highCut (6000, 12) }),
        makeEqPreset (spaceAndTone, "Out of the vocal's way", "Lowers the room where the words are", { bell (1800, -4, 1) }),
        makeEqPreset (spaceAndTone, "Soften the esses", "Dips the S and T range so consonants don't splash", { bell (6500, -6, 1.4f) }),
        makeEqPreset (spaceAndTone, "Darker, further back", "Softens the top so the room sits behind the part", { highShelf (4000, -6, 0.7f) }),
        makeEqPreset (spaceAndTone, "Bright and airy", "A modern sheen on top, the esses held back",
                      { lowCut (200, 12), bell (6500, -3, 2), highShelf (10000, 4, 0.7f) }),
        makeEqPreset (perPart, "Vocals", "Clean lows, out of the words, a softer top", { lowCut (200, 12), bell (2000, -3, 1), highShelf (7500, -3, 0.7f) }),
        makeEqPreset (perPart, "Drums", "Kick dry, cymbal wash down, the snare's crack kept", { lowCut (250, 24), highShelf (7000, -3, 0.7f) }),
        makeEqPreset (perPart, "Drums, dark", "A dark room for the snare, the kick kept dry", { lowCut (300, 24), highCut (4000, 12) }),
        makeEqPreset (perPart, "Bass", "Depth without losing the low end", { lowCut (600, 24), highShelf (6000, 2, 0.7f) }),
        makeEqPreset (perPart, "Guitar", "Clean lows, presence dipped, a softer top", { lowCut (250, 12), bell (2500, -3, 1), highCut (8000, 12) }),
        makeEqPreset (perPart, "Piano", "Clean lows, less boxiness, a softer top", { lowCut (200, 12), bell (450, -3, 1), highCut (9000, 12) }),
        makeEqPreset (character, "Warm plate", "Rounds off a bright plate's metallic top", { lowCut (180, 12), highCut (5000, 12) }),
        makeEqPreset (character, "Old digital", "The 10 kHz ceiling of early studio reverbs", { highCut (10000, 48) }),
        makeEqPreset (character, "Vintage dark", "Just the low middle, for choirs and ballads", { lowCut (150, 12), highCut (3500, 24) }),
        makeEqPreset (character, "Telephone", "A thin, boxy phone-line room", { lowCut (300, 24), highCut (3400, 24), bell (1200, 4, 1.4f) }),
    };
}

/** The preset a file holds, if it holds one. */
std::optional<EqPreset> readUserPreset (const juce::File& file)
{
    const auto xml = readPresetXml (file);
    // The null test must come first, as an unreadable file gives no element to ask for its tag.
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (presetType.toString()))
        return std::nullopt;

    const auto tree = juce::ValueTree::fromXml (*xml);
    EqPreset preset;
    // The file name stands in only when the property is absent; a name that is present but empty
    // is kept as it is.
    preset.name = tree.hasProperty (nameProperty) ? tree[nameProperty].toString() : file.getFileNameWithoutExtension();
    preset.group = userGroup;
    preset.bands = readEqTree (tree.getChildWithName (eqType));
    // EqPreset starts out as a factory preset, and remove() would refuse this one if the flag
    // stayed set.
    preset.isFactory = false;
    preset.file = file;
    return preset;
}

juce::ValueTree presetTree (const juce::String& name, const EqBands& bands)
{
    juce::ValueTree tree (presetType);
    tree.setProperty (versionProperty, 1, nullptr);
    tree.setProperty (nameProperty, name, nullptr);
    tree.appendChild (writeEqTree (bands), nullptr);
    return tree;
}

/** Deletes the files of the other presets named like the new one in another letter case. */
void deleteCaseVariants (const juce::String& name, const juce::File& written)
{
    // Reads the folder afresh rather than the cache, which may predate the write. Files are
    // compared by identity, not by path: where the file system ignores letter case, two spellings
    // can lead to the file just written, and a path comparison would delete it.
    for (const auto& preset : loadUserEqPresets())
        if (preset.name.equalsIgnoreCase (name) && !isSameFile (preset.file, written))
            preset.file.deleteFile();
}

// A band that is used but switched off counts as flat; one that is on counts as not flat even at 0
// dB.
bool isFlat (const EqBands& bands)
{
    return std::none_of (bands.begin(), bands.end(), [] (const EqBand& band)
                         { return band.used && band.on; });
}

bool isCut (EqType type)
{
    return type == EqType::lowCut || type == EqType::highCut;
}

bool sameBand (const EqBand& a, const EqBand& b)
{
    // The frequency tolerance is relative to a: at 1000 Hz it is 1 Hz, so 1000.5 matches and 1002
    // doesn't. On and off must agree, so a bypassed band never equals an active one.
    if (a.type != b.type || a.on != b.on || std::abs (a.freq - b.freq) > 0.001f * a.freq || std::abs (a.q - b.q) > 0.001f)
        return false;
    return isCut (a.type) ? a.slope == b.slope : std::abs (a.gain - b.gain) <= 0.01f;
}
} // namespace

bool EqPreset::remove() const
{
    // existsAsFile also turns away a folder at that path, so no folder is moved to the Trash.
    if (isFactory || file == juce::File() || !file.existsAsFile())
        return false;
    return movePresetFileToTrash (file);
}

EqPreset makeEqPreset (const juce::String& group, const juce::String& name, const juce::String& description,
                       std::initializer_list<EqBand> bands)
{
    EqPreset preset;
    preset.name = name;
    preset.group = group;
    preset.description = description;
    // The smaller count keeps the copy inside the fixed slots. Slots beyond the given bands keep
    // the flat default from EqPreset.
    std::copy_n (bands.begin(), std::min (bands.size(), preset.bands.size()), preset.bands.begin());
    return preset;
}

const std::vector<EqPreset>& factoryEqPresets()
{
    // Never rebuilt, so pointers to factory presets from matchingEqPreset stay valid while the
    // program runs.
    static const auto presets = makeFactoryPresets();
    return presets;
}

const std::vector<EqPreset>& userEqPresets (bool reload)
{
    static std::vector<EqPreset> cache;
    // Kept apart from the cache being empty; otherwise a user without presets would cause a folder
    // scan on every call.
    static bool isLoaded = false;
    if (reload || !isLoaded)
    {
        // The assignment replaces the elements, so pointers that matchingEqPreset returned into
        // the old list must not be used afterwards.
        cache = loadUserEqPresets();
        isLoaded = true;
    }
    return cache;
}

std::vector<EqPreset> loadUserEqPresets()
{
    std::vector<EqPreset> presets;
    for (const auto& file : findChildFiles (eqPresetFolder(), juce::File::findFiles, "*" + presetExtension))
        if (auto preset = readUserPreset (file))
            presets.push_back (std::move (*preset));
    std::stable_sort (presets.begin(), presets.end(),
                      [] (const EqPreset& a, const EqPreset& b)
                      { return comesBeforeByName (a.name, b.name); });
    return presets;
}

juce::File saveUserEqPreset (const juce::String& name, const EqBands& bands)
{
    const auto trimmed = name.trim();
    if (trimmed.isEmpty())
        return {};

    const auto xml = presetTree (trimmed, bands).createXml();
    // Names can share a file name: "A/B" and "A:B" both become "AB". If "AB" holds the first, the
    // second goes to "AB 2". A file that can't be read as a preset gives no value here and so is
    // never overwritten.
    const auto file = freePresetFile (eqPresetFolder(), eqPresetFileName (trimmed), presetExtension,
                                      [&trimmed] (const juce::File& existing)
                                      {
                                          const auto held = readUserPreset (existing);
                                          return held.has_value() && held->name.equalsIgnoreCase (trimmed);
                                      });
    if (xml == nullptr || !replacePresetFile (file, *xml))
        return {};
    // Runs only after the write succeeded, so a failed save leaves the earlier files alone. It
    // also clears a numbered leftover: if "AB" has become free while "AB 2" holds this preset, the
    // save goes to "AB" and "AB 2" is deleted.
    deleteCaseVariants (trimmed, file);
    return file;
}

juce::File eqPresetFolder()
{
    return userPresetFolder ("EQ Presets");
}

juce::String eqPresetFileName (const juce::String& name)
{
    const auto legal = juce::File::createLegalFileName (name.trim()).trim();
    return legal.isEmpty() ? juce::String ("EQ preset") : legal;
}

std::vector<EqBand> sortedActiveBands (const EqBands& bands)
{
    std::vector<EqBand> active;
    std::copy_if (bands.begin(), bands.end(), std::back_inserter (active), [] (const EqBand& band)
                  { return band.used; });
    // Without the tie-break by type, a bell and a shelf at the same frequency would stay in slot
    // order, and two equal EQs that store them in different slots would compare as different.
    std::stable_sort (active.begin(), active.end(),
                      [] (const EqBand& a, const EqBand& b)
                      { return a.freq != b.freq ? a.freq < b.freq : static_cast<int> (a.type) < static_cast<int> (b.type); });
    return active;
}

bool sameEq (const EqBands& a, const EqBands& b)
{
    const auto first = sortedActiveBands (a);
    const auto second = sortedActiveBands (b);
    // Passing both end iterators makes lists of different length unequal instead of reading past
    // the shorter one. Two EQs with no used bands are equal.
    return std::equal (first.begin(), first.end(), second.begin(), second.end(), sameBand);
}

const EqPreset* matchingEqPreset (const EqBands& bands)
{
    if (isFlat (bands))
        return nullptr;
    // Passing false keeps this from rereading the folder once the list is loaded. A result from
    // the user list points into the cache and lasts only until the next reload.
    for (const auto* list : { &factoryEqPresets(), &userEqPresets (false) })
        for (const auto& preset : *list)
            if (sameEq (preset.bands, bands))
                return &preset;
    return nullptr;
}
} // namespace rev
