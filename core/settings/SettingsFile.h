#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <optional>

namespace rev
{
/** The user's settings: one small XML file ("Corvane.settings" in the per-user data folder) shared
    by every instance in the process and by every deliverable on the machine.

    A key-value set (keys case-sensitive, values text) that saves the whole file whenever a value
    changes. The standalone application and a plug-in may run at the same time, so a save takes an
    inter-process lock, re-reads the file, applies the keys this process changed since its last
    save and writes the result to a temporary file that is checked and renamed into place; a failed
    write leaves the old file whole and keeps the changes for the next save. Any thread: the set's
    own lock serialises changes and saves. */
class SettingsFile : public juce::PropertySet
{
public:
    /** The process-wide set, loaded on first use. */
    static SettingsFile& instance();

    /** A set bound to the given file, loaded at once (the process-wide one uses defaultFile()). */
    explicit SettingsFile (const juce::File& settingsFile);
    ~SettingsFile() override;

    static juce::File defaultFile();
    const juce::File& getFile() const noexcept { return file; }

    /** Whether the last save reached the disk. */
    bool lastSaveSucceeded() const;

    /** Changes one value from its newest stored text, for values that several processes extend
        (lists): under the inter-process lock, reads the file again, passes the key's value there
        (with this set's unsaved changes laid over it; empty when missing) to change, stores the
        text it returns and saves at once. Two processes changing one value this way never drop
        each other's edits. change runs under the set's lock and must not touch the set. Returns
        the stored text. */
    juce::String updateValue (const juce::String& key, const std::function<juce::String (const juce::String&)>& change);

    /** Parses a settings document; empty when it is missing, not XML or not "PROPERTIES". */
    static std::optional<juce::StringPairArray> readFile (const juce::File& source);

    /** The document for a set of values: declaration, CRLF line ends, lines wrapped at 60. */
    static juce::String createDocument (const juce::StringPairArray& values);

protected:
    void propertyChanged() override;

private:
    juce::StringPairArray readWithPendingChanges();
    void storeMerged (const juce::StringPairArray& merged);
    bool save (const juce::StringPairArray& merged);

    juce::File file;
    juce::StringPairArray lastSeen;
    std::map<juce::String, std::optional<juce::String>> pendingChanges; // nullopt: removed
    bool saveSucceeded = true;

    JUCE_DECLARE_NON_COPYABLE (SettingsFile)
};
} // namespace rev
