#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace rev
{
// What the EQ presets and the room presets share about their files: reading one as outside XML,
// finding a file name that no other preset holds, replacing a file whole, comparing files by
// identity, moving one to the Trash, and the order of user-named lists. Message thread.

/** The named folder of presets in the per-user data folder, created when missing. */
juce::File userPresetFolder (const juce::String& folderName);

/** The root element of a preset file, read as outside XML; null when the file can't be read, is
    larger than outside XML may be, or is no XML. */
std::unique_ptr<juce::XmlElement> readPresetXml (const juce::File& file);

/** Says whether a preset file may be replaced by the preset being written: true when the file
    holds that same preset (or one it replaces), false when it holds another one or nothing
    readable. */
using MayReplacePresetFile = std::function<bool (const juce::File& existing)>;

/** The file to write a preset to: folder/baseName + extension when it is free or may be
    replaced, else the first of "baseName 2", "baseName 3", ... that is, so that two names that
    map to one legal file name ("a:b" and "ab") never overwrite each other. */
juce::File freePresetFile (const juce::File& folder, const juce::String& baseName, const juce::String& extension,
                           const MayReplacePresetFile& mayReplace);

/** Writes the XML (declaration, UTF-8, JUCE's default text format) through a temporary file that
    is renamed over the target, so a failed write leaves the old file whole. */
bool replacePresetFile (const juce::File& file, const juce::XmlElement& xml);

/** True when both name one file on disk (same device and inode); false when either is missing. */
bool isSameFile (const juce::File& a, const juce::File& b);

/** Moves the file to the user's Trash; false when that fails (it is never deleted instead). */
bool movePresetFileToTrash (const juce::File& file);

/** The order of user-named lists: natural order (numbers by value) ignoring case. */
bool comesBeforeByName (const juce::String& a, const juce::String& b);
} // namespace rev
