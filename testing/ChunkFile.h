#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace rev::testing
{
/** A WAV file (RIFF, sizes little-endian, form "WAVE") or an AIFF file (FORM, sizes big-endian,
    form "AIFF") written chunk by chunk; a chunk's size field may say other than its body's
    length, and bytes may follow the last chunk. A plain value for one test. */
class ChunkFile
{
public:
    enum class Order
    {
        riff,
        form
    };

    explicit ChunkFile (Order byteOrder = Order::riff)
        : order (byteOrder)
    {
    }

    /** Appends a chunk; a body of odd length gets its pad byte unless the size field is given. */
    ChunkFile& chunk (const char* id, const juce::MemoryBlock& body, std::optional<std::uint32_t> declaredSize = {})
    {
        juce::MemoryOutputStream out;
        out.write (id, 4);
        putSize (out, declaredSize.value_or (static_cast<std::uint32_t> (body.getSize())));
        out.write (body.getData(), body.getSize());
        if (body.getSize() % 2 != 0 && !declaredSize)
            out.writeByte (0);
        chunks.append (out.getData(), out.getDataSize());
        return *this;
    }

    /** Appends bytes that are no chunk of their own. */
    ChunkFile& bytes (const juce::MemoryBlock& raw)
    {
        chunks.append (raw.getData(), raw.getSize());
        return *this;
    }

    /** Writes the file: the container id (default "RIFF" or "FORM"), its size (default what
        follows it), the form, then the chunks. */
    juce::File write (const juce::File& file, const char* containerId = nullptr, std::optional<std::uint32_t> containerSize = {}) const
    {
        const bool isForm = order == Order::form;
        juce::MemoryOutputStream out;
        out.write (containerId != nullptr ? containerId : (isForm ? "FORM" : "RIFF"), 4);
        putSize (out, containerSize.value_or (static_cast<std::uint32_t> (4 + chunks.getSize())));
        out.write (isForm ? "AIFF" : "WAVE", 4);
        out.write (chunks.getData(), chunks.getSize());
        if (!file.replaceWithData (out.getData(), out.getDataSize()))
            return {};
        return file;
    }

private:
    void putSize (juce::MemoryOutputStream& out, std::uint32_t size) const
    {
        if (order == Order::form)
            out.writeIntBigEndian (static_cast<int> (size));
        else
            out.writeInt (static_cast<int> (size));
    }

    Order order;
    juce::MemoryBlock chunks;
};
} // namespace rev::testing
