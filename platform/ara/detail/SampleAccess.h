#pragma once

#include "platform/ara/AraModel.h"

#include <cstdint>
#include <mutex>

namespace rev::ara::detail
{
/** What an audio source shares with the readers of its samples: the host's access, whether the
    host allows reads, whether the source still exists and the generation of its content. Readers
    keep it alive by shared ownership, so a reader may outlive its source. Guarded by `lock`: the
    message thread changes it, reader threads read through it. */
struct SampleAccess
{
    std::mutex lock;
    HostAudioAccess* host = nullptr;
    bool isEnabled = false;
    bool isAlive = true;
    std::uint32_t contentGeneration = 0;
};
} // namespace rev::ara::detail
