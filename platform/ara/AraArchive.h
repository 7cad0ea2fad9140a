#pragma once

#include "platform/ara/AraModel.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>

namespace rev::ara
{
/** The host's side of an archive being written: bytes at positions of its choosing. Called on
    the thread on which the host stores the document. */
class ArchiveWriter
{
public:
    virtual ~ArchiveWriter() = default;
    virtual bool writeBytes (std::int64_t position, const void* data, std::size_t count) = 0;
};

/** The host's side of an archive being read: its size and bytes at a position. */
class ArchiveReader
{
public:
    virtual ~ArchiveReader() = default;
    virtual std::int64_t getArchiveSize() const = 0;
    virtual bool readBytes (std::int64_t position, void* dest, std::size_t count) = 0;
};

/** A JUCE output stream over the host's archive writer. The host's storing thread. */
class ARAOutputStream : public juce::OutputStream
{
public:
    explicit ARAOutputStream (ArchiveWriter& hostWriter)
        : writer (hostWriter)
    {
    }

    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;
    void flush() override {}
    bool write (const void* data, size_t count) override;

    bool failed() const noexcept { return hasFailed; }

private:
    ArchiveWriter& writer;
    juce::int64 position = 0;
    bool hasFailed = false;
};

/** A JUCE input stream over the host's archive reader. A failed host read returns 0 bytes and
    marks the stream failed for good. The host's restoring thread. */
class ARAInputStream : public juce::InputStream
{
public:
    explicit ARAInputStream (ArchiveReader& hostReader)
        : reader (hostReader)
        , size (juce::jmax<std::int64_t> (0, hostReader.getArchiveSize()))
    {
    }

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return position >= size; }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;
    int read (void* dest, int count) override;

    bool failed() const noexcept { return hasFailed; }

private:
    ArchiveReader& reader;
    juce::int64 size = 0;
    juce::int64 position = 0;
    bool hasFailed = false;
};

/** What the host wants stored: the document data or not, and which sources and modifications,
    in its order. Without a host filter everything is stored. */
class StoreObjectsFilter
{
public:
    static StoreObjectsFilter everything (const Document& document);
    StoreObjectsFilter (bool storeDocumentData, std::vector<AudioSource*> sourcesToStore,
                        std::vector<AudioModification*> modificationsToStore);

    bool shouldStoreDocumentData() const noexcept { return storeDocument; }
    const std::vector<AudioSource*>& getAudioSourcesToStore() const noexcept { return sources; }
    const std::vector<AudioModification*>& getAudioModificationsToStore() const noexcept { return modifications; }

private:
    bool storeDocument = true;
    std::vector<AudioSource*> sources;
    std::vector<AudioModification*> modifications;
};

/** The host's mapping of archived persistent IDs to the objects to restore. Without a host
    mapping an archived ID names the object of the document that has that ID now; with one, an
    ID the mapping leaves out restores nothing. */
class RestoreObjectsFilter
{
public:
    using IdMap = std::map<juce::String, juce::String>;

    explicit RestoreObjectsFilter (const Document& document);
    RestoreObjectsFilter (const Document& document, bool restoreDocumentData, IdMap sourceIds, IdMap modificationIds);

    bool shouldRestoreDocumentData() const noexcept { return restoreDocument; }
    AudioSource* getAudioSourceToRestoreStateWithID (const juce::String& archivedId) const;
    AudioModification* getAudioModificationToRestoreStateWithID (const juce::String& archivedId) const;

private:
    const Document& document;
    bool restoreDocument = true;
    std::optional<IdMap> sourceMap, modificationMap;
};
} // namespace rev::ara
