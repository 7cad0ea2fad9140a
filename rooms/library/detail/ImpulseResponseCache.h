#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace rev::detail
{
/** The room library's cache of raw impulse responses by room id, most recently used first. It
    holds at most byteLimit bytes of samples (channels x frames x 4) while it holds more than one
    entry, and always keeps the newest entry, however large. Any thread but the audio thread: one
    mutex guards the list and its byte total and is never held while samples are read. */
class ImpulseResponseCache
{
public:
    using Buffer = std::shared_ptr<const juce::AudioBuffer<float>>;

    static constexpr std::uint64_t defaultByteLimit = 64ull * 1024 * 1024;

    struct Hit
    {
        Buffer buffer;
        double sampleRate = 0.0;
    };

    explicit ImpulseResponseCache (std::uint64_t byteLimit = defaultByteLimit);

    /** The entry with exactly this id, moved to the front; nothing when none is cached. */
    std::optional<Hit> find (const juce::String& id);

    /** Puts a new entry at the front (an empty buffer is not cached), then drops the least
        recently used entries while the total exceeds the limit and more than one is cached. An
        entry cached for the same id meanwhile stays until it is evicted. */
    void insert (const juce::String& id, Buffer buffer, double sampleRate);

    std::uint64_t bytes() const;
    int size() const;

private:
    struct Entry
    {
        juce::String id;
        Buffer buffer;
        double sampleRate = 0.0;
        std::uint64_t bytes = 0;
    };

    const std::uint64_t byteLimit;
    mutable std::mutex lock; // guards entries and totalBytes
    std::list<Entry> entries;
    std::uint64_t totalBytes = 0;
};
} // namespace rev::detail
