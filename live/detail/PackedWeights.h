#pragma once

#include "live/RealtimeNet.h"
#include "live/detail/HugePageFloats.h"
#include "live/detail/RealtimeNetImpl.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rvb
{
/** The panel-packed copy of the given Linears (in order, from the first 64-byte-aligned float),
    then a plain copy of the `copied` Linears' weights back to back (in order, without gaps), shared
    process-wide with every network that binds the same weights: the cache key is the model's
    name, its file size and modification time, and a 64-bit hash of the weights. When the file's
    status can't be read the copy is private. Sets every packed Linear's packed pointer and points
    every copied Linear's weight at its copy. Any thread (one process-wide mutex, held while a new
    copy is made). */
std::shared_ptr<HugePageFloats> sharedPackedWeights (const std::string& modelName, const std::vector<RealtimeNet::Linear*>& linears,
                                                     const std::vector<RealtimeNet::Linear*>& copied);

/** A 64-bit hash of the Linears' weights and biases, in order. */
std::uint64_t hashLinears (const std::vector<RealtimeNet::Linear*>& linears);
} // namespace rvb
