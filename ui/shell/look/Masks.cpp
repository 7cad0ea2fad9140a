#include "ui/shell/look/Masks.h"

#include "CorvaneLookData.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace rev::ui
{
namespace
{
// The process-wide record: a spin lock word and the set that get() last handed out.
struct SharedMasks
{
    std::atomic<int> lock{ 0 };
    std::weak_ptr<const Masks> current;
};

SharedMasks& sharedMasks()
{
    static SharedMasks shared;
    return shared;
}

void takeLock (std::atomic<int>& lock)
{
    for (int tries = 0;; ++tries)
    {
        int expected = 0;
        if (lock.compare_exchange_strong (expected, 1, std::memory_order_acquire))
            return;
        if (tries >= 20)
            std::this_thread::sleep_for (std::chrono::milliseconds (0));
    }
}

// The first image format that recognises the data decodes it; an unknown kind stays null.
juce::Image decode (const void* data, int size)
{
    juce::MemoryInputStream stream (data, static_cast<size_t> (size), false);
    if (auto* format = juce::ImageFileFormat::findImageFormatForStream (stream))
        return format->decodeImage (stream);
    return {};
}
} // namespace

std::shared_ptr<const Masks> Masks::get()
{
    auto& shared = sharedMasks();
    takeLock (shared.lock);
    auto set = shared.current.lock();
    if (set == nullptr)
    {
        auto decoded = std::make_shared<Masks>();
        decoded->wordmarkImage = decode (CorvaneLookData::Wordmark_png, CorvaneLookData::Wordmark_pngSize);
        decoded->badgeImage = decode (CorvaneLookData::Badge_png, CorvaneLookData::Badge_pngSize);
        set = std::move (decoded);
        shared.current = set;
    }
    shared.lock.store (0, std::memory_order_release);
    return set;
}

juce::Image Masks::wordmark()
{
    return get()->wordmarkImage;
}
juce::Image Masks::badge()
{
    return get()->badgeImage;
}
} // namespace rev::ui
