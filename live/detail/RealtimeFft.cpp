#include "live/detail/RealtimeFft.h"

#include "core/realtime/AlignedFloats.h"

#include <pocketfft_hdronly.hpp>

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace rvb
{
namespace
{
/** A float with a float's arithmetic, step for step: pocketfft runs on it as on float, but its work
    arrays of this type come from the running transform's scratch (the specialisations below).
    Mixing in a double would round differently from float code, so it does not compile. */
struct Sample
{
    float v;

    Sample() = default;
    constexpr Sample (float x) noexcept
        : v (x)
    {
    }
    constexpr Sample (int x) noexcept
        : v (static_cast<float> (x))
    {
    }
    Sample (double) = delete;

    Sample& operator+= (Sample o) noexcept
    {
        v += o.v;
        return *this;
    }
    Sample& operator-= (Sample o) noexcept
    {
        v -= o.v;
        return *this;
    }
    Sample& operator*= (Sample o) noexcept
    {
        v *= o.v;
        return *this;
    }
    friend Sample operator+ (Sample a, Sample b) noexcept { return a.v + b.v; }
    friend Sample operator- (Sample a, Sample b) noexcept { return a.v - b.v; }
    friend Sample operator* (Sample a, Sample b) noexcept { return a.v * b.v; }
    friend Sample operator- (Sample a) noexcept { return -a.v; }
};

static_assert (sizeof (Sample) == sizeof (float) && std::is_trivially_copyable_v<Sample>);

/** The work storage of the transform running on this thread. Arrays come and go in stack order;
    what the storage can't hold (only while the plan sizes it) comes from the heap. */
struct Scratch
{
    std::vector<std::byte, rev::AlignedAllocator<std::byte>> storage;
    std::size_t used = 0, peak = 0;
};

thread_local Scratch* running = nullptr;

/** One pocketfft work array, taken from the running scratch. */
template <typename T>
class ScratchArray
{
public:
    explicit ScratchArray (std::size_t count)
        : length (count)
        , scratch (running)
        , bytes ((count * sizeof (T) + 63) / 64 * 64)
    {
        static_assert (std::is_trivially_destructible_v<T> && alignof (T) <= 64);
        if (scratch != nullptr)
        {
            const auto at = scratch->used;
            scratch->used += bytes;
            scratch->peak = std::max (scratch->peak, scratch->used);
            if (scratch->used <= scratch->storage.size())
            {
                values = reinterpret_cast<T*> (scratch->storage.data() + at);
                return;
            }
        }
        heap = std::make_unique<std::byte[]> (bytes);
        values = reinterpret_cast<T*> (heap.get());
    }

    ~ScratchArray()
    {
        if (scratch != nullptr)
            scratch->used -= bytes;
    }

    ScratchArray (const ScratchArray&) = delete;
    ScratchArray& operator= (const ScratchArray&) = delete;

    T& operator[] (std::size_t i) noexcept { return values[i]; }
    const T& operator[] (std::size_t i) const noexcept { return values[i]; }
    T* data() noexcept { return values; }
    const T* data() const noexcept { return values; }
    std::size_t size() const noexcept { return length; }

private:
    std::size_t length;
    Scratch* scratch;
    std::size_t bytes;
    std::unique_ptr<std::byte[]> heap;
    T* values = nullptr;
};
} // namespace
} // namespace rvb

namespace pocketfft::detail
{
template <>
class arr<rvb::Sample> : public rvb::ScratchArray<rvb::Sample>
{
public:
    using ScratchArray::ScratchArray;
};

// Bluestein's transform (for sizes with a large prime factor) works on complex arrays.
template <>
class arr<cmplx<rvb::Sample>> : public rvb::ScratchArray<cmplx<rvb::Sample>>
{
public:
    using ScratchArray::ScratchArray;
};
} // namespace pocketfft::detail

namespace rvb
{
struct RealtimeFft::Plan
{
    explicit Plan (int size)
        : fft (static_cast<std::size_t> (size))
        , values (static_cast<std::size_t> (size))
    {
    }

    pocketfft::detail::pocketfft_r<float> fft;
    std::vector<Sample> values;
    Scratch scratch;
};

RealtimeFft::RealtimeFft (int size)
    : plan (std::make_unique<Plan> (size))
{
    // A run each way finds the deepest stack of work arrays; the storage then holds it.
    std::vector<float> zeros (static_cast<std::size_t> (size), 0.0f);
    forward (zeros.data(), 1.0f);
    inverse (zeros.data(), 1.0f);
    plan->scratch.storage.resize (plan->scratch.peak);
}

RealtimeFft::~RealtimeFft() = default;

void RealtimeFft::forward (float* data, float scale)
{
    run (data, scale, true);
}

void RealtimeFft::inverse (float* data, float scale)
{
    run (data, scale, false);
}

void RealtimeFft::run (float* data, float scale, bool isForward)
{
    auto& values = plan->values;
    std::copy (data, data + values.size(), values.begin());
    struct Running
    {
        explicit Running (Scratch& scratch) noexcept { running = &scratch; }
        ~Running() { running = nullptr; }
    } const scope (plan->scratch);
    plan->fft.exec (values.data(), scale, isForward);
    std::transform (values.begin(), values.end(), data, [] (Sample s)
                    { return s.v; });
}
} // namespace rvb
