#pragma once

#include "platform/files/AtomicFile.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace rev
{
/** A juce::OutputStream that replaces one file by the atomic-file rule of
    rev::platform::AtomicFile: the bytes go to a temporary file with a unique name beside the
    target, and only commit() puts them in place. Without a successful commit the target stays as
    it was and the temporary file is removed when the stream ends. Writes are buffered; the first
    failure of a write, flush or seek sticks and commit() reports it; a seek after it still succeeds
    (nothing more is written), as a file stream's does.

    A writer that owns and deletes its stream (juce::AudioFormatWriter) takes a borrowed stream
    from borrow(), which writes into this one; this stream must outlive it, and commit() comes
    after the writer has finished (for a WAV writer: after it was deleted, which completes the
    header). Thread contract: one thread at a time uses the stream and its borrowed streams. */
class AtomicFileStream : public juce::OutputStream
{
public:
    explicit AtomicFileStream (const juce::File& target,
                               platform::FileAccess access = platform::FileAccess::readableAsUmaskAllows);
    ~AtomicFileStream() override;

    /** True while the temporary file is open and nothing has failed. */
    bool openedOk() const;

    /** The file being written, before commit() renames it over the target. */
    juce::File getTemporaryFile() const;

    /** Writes what is buffered, syncs, closes and renames the temporary file over the target.
        The error text names the failed step, the target and the system's message. */
    juce::Result commit();

    /** A stream that writes into this one, for a writer that deletes the stream it is given. */
    std::unique_ptr<juce::OutputStream> borrow();

    void flush() override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;
    bool write (const void* data, size_t numberOfBytes) override;

private:
    bool writeBuffered();

    platform::AtomicFile file;
    std::vector<char> buffer;
};
} // namespace rev
