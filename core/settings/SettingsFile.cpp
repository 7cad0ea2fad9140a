#include "core/settings/SettingsFile.h"

#include "core/settings/DataFolders.h"
#include "core/settings/OutsideFiles.h"
#include "core/text/GuardedXml.h"
#include "platform/files/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace rev
{
namespace
{
constexpr auto lockWaitLimit = std::chrono::milliseconds (3000);

/** Holds an exclusive flock on the lock file beside the settings, shared by every process of the
    user. Waits a bounded time: a stuck peer must not hang the caller, and a save without the lock
    is still a whole, valid file. */
class ProcessLock
{
public:
    explicit ProcessLock (const juce::File& lockFile)
    {
        descriptor = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (descriptor < 0)
            return;

        const auto deadline = std::chrono::steady_clock::now() + lockWaitLimit;
        while (::flock (descriptor, LOCK_EX | LOCK_NB) != 0)
        {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
                return;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    ~ProcessLock()
    {
        if (descriptor >= 0)
            ::close (descriptor); // closing the descriptor releases the lock
    }

    ProcessLock (const ProcessLock&) = delete;
    ProcessLock& operator= (const ProcessLock&) = delete;

private:
    int descriptor = -1;
};

/** The child element form of a value, only when writing it back gives the very same text. */
std::unique_ptr<juce::XmlElement> valueAsElement (const juce::String& value)
{
    if (!value.trimStart().startsWithChar ('<'))
        return {};

    auto element = parseOutsideXml (value);
    if (element == nullptr)
        return {};

    const auto format = juce::XmlElement::TextFormat().singleLine().withoutHeader();
    return element->toString (format) == value ? std::move (element) : nullptr;
}

/** The file's XML through the guarded reader, nullptr when it is not XML. The UTF-8 byte order
    mark that JUCE's own file reading skips is skipped too. */
std::unique_ptr<juce::XmlElement> readOutsideXml (const juce::File& source)
{
    const XmlLimits limits;
    const auto read = readOutsideFile (source, limits.maxBytes);
    if (!read.isOk())
        return nullptr;
    std::string_view text (read.bytes);
    if (text.substr (0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix (3);
    return parseOutsideXml (text, limits);
}
} // namespace

SettingsFile& SettingsFile::instance()
{
    static SettingsFile settings (defaultFile());
    return settings;
}

juce::File SettingsFile::defaultFile()
{
    return appDataFolder().getChildFile ("Corvane.settings");
}

SettingsFile::SettingsFile (const juce::File& settingsFile)
    : juce::PropertySet (false)
    , file (settingsFile)
{
    if (auto values = readFile (file))
        getAllProperties() = *values;
    lastSeen = getAllProperties();
}

SettingsFile::~SettingsFile() = default;

bool SettingsFile::lastSaveSucceeded() const
{
    const juce::ScopedLock sl (getLock());
    return saveSucceeded;
}

std::optional<juce::StringPairArray> SettingsFile::readFile (const juce::File& source)
{
    if (!source.existsAsFile())
        return std::nullopt;

    auto root = readOutsideXml (source);
    if (root == nullptr || !root->hasTagName ("PROPERTIES"))
        return std::nullopt;

    juce::StringPairArray values (false);
    for (auto* child : root->getChildWithTagNameIterator ("VALUE"))
    {
        const auto name = child->getStringAttribute ("name");
        if (name.isEmpty())
            continue;

        if (auto* element = child->getFirstChildElement(); element != nullptr && !element->isTextElement())
            values.set (name, element->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
        else
            values.set (name, child->getStringAttribute ("val"));
    }
    return values;
}

juce::String SettingsFile::createDocument (const juce::StringPairArray& values)
{
    juce::XmlElement root ("PROPERTIES");
    for (int i = 0; i < values.size(); ++i)
    {
        auto* entry = root.createNewChildElement ("VALUE");
        entry->setAttribute ("name", values.getAllKeys()[i]);

        const auto& value = values.getAllValues()[i];
        if (auto element = valueAsElement (value))
            entry->addChildElement (element.release());
        else
            entry->setAttribute ("val", value);
    }
    return root.toString();
}

void SettingsFile::propertyChanged()
{
    // Called under the set's lock for every real change: note what this process changed.
    auto& current = getAllProperties();
    for (int i = 0; i < current.size(); ++i)
    {
        const auto& key = current.getAllKeys()[i];
        const auto& value = current.getAllValues()[i];
        if (!lastSeen.containsKey (key) || lastSeen[key] != value)
            pendingChanges[key] = value;
    }
    for (const auto& key : lastSeen.getAllKeys())
        if (!current.containsKey (key))
            pendingChanges[key] = std::nullopt;
    lastSeen = current;

    if (!file.getParentDirectory().isDirectory())
        file.getParentDirectory().createDirectory();

    const ProcessLock processLock (file.getSiblingFile (file.getFileName() + ".lock"));
    storeMerged (readWithPendingChanges());
}

juce::String SettingsFile::updateValue (const juce::String& key, const std::function<juce::String (const juce::String&)>& change)
{
    const juce::ScopedLock sl (getLock());
    if (!file.getParentDirectory().isDirectory())
        file.getParentDirectory().createDirectory();

    const ProcessLock processLock (file.getSiblingFile (file.getFileName() + ".lock"));
    auto merged = readWithPendingChanges();
    const auto value = change (merged[key]);
    merged.set (key, value);
    pendingChanges[key] = value;
    getAllProperties().set (key, value);
    lastSeen = getAllProperties();
    storeMerged (merged);
    return value;
}

juce::StringPairArray SettingsFile::readWithPendingChanges()
{
    // Another process may have written since: start from its file and lay our changes over it.
    auto merged = readFile (file).value_or (getAllProperties());
    for (const auto& [key, value] : pendingChanges)
    {
        if (value.has_value())
            merged.set (key, *value);
        else
            merged.remove (juce::StringRef (key));
    }
    return merged;
}

void SettingsFile::storeMerged (const juce::StringPairArray& merged)
{
    saveSucceeded = save (merged);
    if (saveSucceeded)
    {
        pendingChanges.clear();
        getAllProperties() = merged;
        lastSeen = merged;
    }
}

bool SettingsFile::save (const juce::StringPairArray& merged)
{
    // A whole new file renamed over the old one: a failure leaves the old settings as they were.
    const auto document = createDocument (merged).toStdString();
    return platform::replaceFileContents (file.getFullPathName().toStdString(), document, platform::FileAccess::ownerOnly).isOk();
}
} // namespace rev
