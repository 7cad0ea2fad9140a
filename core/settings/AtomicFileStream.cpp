#include "core/settings/AtomicFileStream.h"

namespace rev
{
namespace
{
constexpr size_t bufferBytes = 65536;

/** Passes everything on to a stream it does not own. */
class BorrowedStream final : public juce::OutputStream
{
public:
    explicit BorrowedStream (juce::OutputStream& ownerToUse)
        : owner (ownerToUse)
    {
    }

    void flush() override { owner.flush(); }
    juce::int64 getPosition() override { return owner.getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return owner.setPosition (newPosition); }
    bool write (const void* data, size_t numberOfBytes) override { return owner.write (data, numberOfBytes); }

private:
    juce::OutputStream& owner;
};
} // namespace

AtomicFileStream::AtomicFileStream (const juce::File& target, platform::FileAccess access)
    : file (target.getFullPathName().toStdString(), access)
{
    buffer.reserve (bufferBytes);
}

AtomicFileStream::~AtomicFileStream() = default;

bool AtomicFileStream::openedOk() const
{
    return file.isWritable();
}

juce::File AtomicFileStream::getTemporaryFile() const
{
    return juce::File (juce::String (file.temporaryPath()));
}

bool AtomicFileStream::writeBuffered()
{
    const bool ok = file.write (buffer.data(), buffer.size());
    buffer.clear();
    return ok;
}

void AtomicFileStream::flush()
{
    writeBuffered();
}

juce::int64 AtomicFileStream::getPosition()
{
    return static_cast<juce::int64> (file.position() + buffer.size());
}

bool AtomicFileStream::setPosition (juce::int64 newPosition)
{
    if (newPosition < 0)
        return false;
    // After a failure nothing more is written and commit() reports it. The seek still succeeds, as
    // a file stream's does, so a writer that goes back to its header after a failed write (a full
    // disk) doesn't take this for a stream that can't seek.
    if (!writeBuffered() || !file.isWritable())
        return true;
    return file.seek (static_cast<std::uint64_t> (newPosition));
}

bool AtomicFileStream::write (const void* data, size_t numberOfBytes)
{
    if (!file.isWritable())
        return false;
    if (buffer.size() + numberOfBytes > bufferBytes && !writeBuffered())
        return false;
    if (numberOfBytes >= bufferBytes)
        return file.write (data, numberOfBytes);

    const auto* bytes = static_cast<const char*> (data);
    buffer.insert (buffer.end(), bytes, bytes + numberOfBytes);
    return true;
}

juce::Result AtomicFileStream::commit()
{
    writeBuffered();
    const auto status = file.commit();
    if (status.isOk())
        return juce::Result::ok();
    return juce::Result::fail ("can't " + juce::String (platform::fileStepText (status.failedStep)) + " "
                               + juce::String (file.targetPath()) + ": " + juce::String (status.systemMessage()));
}

std::unique_ptr<juce::OutputStream> AtomicFileStream::borrow()
{
    return std::make_unique<BorrowedStream> (*this);
}
} // namespace rev
