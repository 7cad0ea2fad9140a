/*
 * Computes real-input FFTs and their inverses between plain sample arrays and split real and
 * imaginary arrays of n/2 + 1 bins, for one signal or for up to four at once. A public call picks
 * a stack capacity from n, and with several signals a lane count, then enters a template that
 * loads a local buffer, runs pocketfft on it in place and unpacks the result. The wrapper type and
 * the scratch specialisation have to come before those templates, since they steer pocketfft to
 * stack memory. After construction, calls share only the read-only plan. The forward direction is
 * unscaled and the inverse divides by n, so the pair gives back its input.
 */
#include "rooms/detail/RealFft.h"

#include <pocketfft_hdronly.hpp>

#include <cassert>
#include <cstring>
#include <type_traits>

namespace rvb::detail
{
// pocketfft's plans take a scratch buffer from the heap on every call. Running them on this
// sample type, whose buffer specialisation below lives on the stack, keeps the calls free of
// allocation while the arithmetic stays that of plain floats (or of four lanes of floats, which
// makes four transforms cost little more than one).
template <typename Element, int capacity>
struct FftValue
{
    Element v;

    // Leaves v uninitialised, so declaring a large buffer costs no fill; the transforms write the
    // first n elements before reading them.
    FftValue() = default;
    // Has to stay implicit: the operators below return a bare Element, and the inverse assigns
    // floats straight into its buffer.
    constexpr FftValue (Element x) noexcept
        : v (x)
    {
    }

    FftValue& operator+= (FftValue o) noexcept
    {
        v += o.v;
        return *this;
    }
    FftValue& operator-= (FftValue o) noexcept
    {
        v -= o.v;
        return *this;
    }
    FftValue& operator*= (float f) noexcept
    {
        v *= f;
        return *this;
    }
};

// These operators are what pocketfft's real passes need: sums, differences, negation and scaling
// by a plain float. Twiddle factors are floats too, so no product of two values is required.
template <typename E, int c>
FftValue<E, c> operator+ (FftValue<E, c> a, FftValue<E, c> b) noexcept
{
    return a.v + b.v;
}
template <typename E, int c>
FftValue<E, c> operator- (FftValue<E, c> a, FftValue<E, c> b) noexcept
{
    return a.v - b.v;
}
template <typename E, int c>
FftValue<E, c> operator- (FftValue<E, c> a) noexcept
{
    return -a.v;
}
template <typename E, int c>
FftValue<E, c> operator* (float f, FftValue<E, c> a) noexcept
{
    return f * a.v;
}
template <typename E, int c>
FftValue<E, c> operator* (FftValue<E, c> a, float f) noexcept
{
    return a.v * f;
}

// Four floats in 16 bytes (a GCC and Clang extension): arithmetic works lane by lane, and a float
// operand is spread over all four lanes.
typedef float Lanes __attribute__ ((vector_size (16)));
} // namespace rvb::detail

namespace pocketfft::detail
{
// pocketfft creates its scratch as arr<T>, so matching on FftValue swaps the storage without
// touching the library. It must be declared before the first exec on such a type, or the general
// heap version would be instantiated.
template <typename Element, int capacity>
class arr<rvb::detail::FftValue<Element, capacity>>
{
    using Value = rvb::detail::FftValue<Element, capacity>;

public:
    explicit arr (size_t num) noexcept
        : sz (num)
    {
        // The storage is always the full capacity; num is only recorded. withCapacity keeps n
        // within it, as nothing checks this when asserts are compiled out.
        assert (num <= static_cast<size_t> (capacity));
    }

    Value& operator[] (size_t i) noexcept { return storage[i]; }
    const Value& operator[] (size_t i) const noexcept { return storage[i]; }
    Value* data() noexcept { return storage; }
    const Value* data() const noexcept { return storage; }
    size_t size() const noexcept { return sz; }

private:
    alignas (64) Value storage[capacity];
    size_t sz;
};
} // namespace pocketfft::detail

static_assert (sizeof (pocketfft::detail::arr<rvb::detail::FftValue<float, 1024>>) > 1024 * sizeof (float),
               "the scratch of a transform must live inside the object, not on the heap");

namespace rvb
{
// Owns the twiddle factors and factorisation, which pocketfft computes and allocates once, in this
// constructor.
struct RealFft::Plan
{
    explicit Plan (int size)
        : fft (static_cast<size_t> (size))
    {
    }
    pocketfft::detail::rfftp<float> fft;
};

RealFft::RealFft (int size)
    : n (size)
    , plan (std::make_unique<Plan> (size))
{
    // A power of two shares no bit with its predecessor: 8 & 7 is 0, but 12 & 11 is 8. The packing
    // below relies on n being even, because the last slot then holds bin n/2.
    assert (size >= 2 && size <= maxSize && (size & (size - 1)) == 0);
}

// Defined here because deleting the plan needs the complete Plan type.
RealFft::~RealFft() = default;

namespace
{
template <int capacity>
void forwardWith (const pocketfft::detail::rfftp<float>& fft, int n, const float* in, float* re, float* im) noexcept
{
    detail::FftValue<float, capacity> buffer[capacity];
    // FftValue<float> has the layout of a float, so samples can be copied as bytes. Working on a
    // copy also leaves the input unchanged.
    std::memcpy (buffer, in, sizeof (float) * static_cast<size_t> (n));
    fft.exec (buffer, 1.0f, true);

    // pocketfft's half-complex order: r0, r1, i1, r2, i2, ..., r(N/2)
    const int half = n / 2;
    re[0] = buffer[0].v;
    // The first and last bins of a real signal have no imaginary part and pocketfft stores none.
    // For n = 8, the loop reads slots 1 to 6 as bins 1 to 3, and slot 7 is bin 4.
    im[0] = 0.0f;
    for (int k = 1; k < half; ++k)
    {
        re[k] = buffer[2 * k - 1].v;
        im[k] = buffer[2 * k].v;
    }
    re[half] = buffer[n - 1].v;
    im[half] = 0.0f;
}

template <int capacity>
void inverseWith (const pocketfft::detail::rfftp<float>& fft, int n, const float* re, const float* im, float* out) noexcept
{
    detail::FftValue<float, capacity> buffer[capacity];
    const int half = n / 2;
    // im[0] and im[half] are never read: the packed order has no slot for them.
    buffer[0] = re[0];
    for (int k = 1; k < half; ++k)
    {
        buffer[2 * k - 1] = re[k];
        buffer[2 * k] = im[k];
    }
    buffer[n - 1] = re[half];
    // Eight ones transform to re[0] = 8, and the factor 1/8 brings each sample back to 1.
    fft.exec (buffer, 1.0f / static_cast<float> (n), false);
    std::memcpy (out, buffer, sizeof (float) * static_cast<size_t> (n));
}

// The convolver's transforms keep to 4 KiB of stack each; larger ones take what their size needs.
constexpr int smallSize = 1024;
// With four lanes a buffer of this capacity takes 8192 * 16 bytes = 128 KiB, and pocketfft's
// scratch takes as much again.
constexpr int middleSize = 8192;

/** Calls work with the smallest scratch capacity that holds n points. */
template <typename Work>
void withCapacity (int n, Work&& work) noexcept
{
    // The size travels in the argument's type, so the callee can use capacity() as a template
    // argument. 1024 points still take the first branch, 2048 the second.
    if (n <= smallSize)
        work (std::integral_constant<int, smallSize>{});
    else if (n <= middleSize)
        work (std::integral_constant<int, middleSize>{});
    else
        work (std::integral_constant<int, RealFft::maxSize>{});
}

/** Calls work with the lane count (2 to 4) as a constant: one lane alone runs on plain floats. */
template <typename Work>
void withLanes (int lanes, Work&& work) noexcept
{
    switch (lanes)
    {
        case 2:
            work (std::integral_constant<int, 2>{});
            break;
        case 3:
            work (std::integral_constant<int, 3>{});
            break;
        default:
            // Stands for four lanes; the public calls handle a single lane before coming here.
            work (std::integral_constant<int, 4>{});
            break;
    }
}
} // namespace

void RealFft::forward (const float* in, float* re, float* im) const noexcept
{
    withCapacity (n, [&] (auto capacity)
                  { forwardWith<capacity()> (plan->fft, n, in, re, im); });
}

void RealFft::inverse (const float* re, const float* im, float* out) const noexcept
{
    withCapacity (n, [&] (auto capacity)
                  { inverseWith<capacity()> (plan->fft, n, re, im, out); });
}
namespace
{
template <int lanes, int capacity>
void forwardLanes (const pocketfft::detail::rfftp<float>& fft, int n, const float* const* in, float* const* re, float* const* im) noexcept
{
    detail::FftValue<detail::Lanes, capacity> buffer[capacity];
    for (int j = 0; j < n; ++j)
    {
        // Element j gathers sample j of each signal. Unused lanes stay zero, and if constexpr
        // drops their accesses, so the pointer arrays need only as many entries as there are
        // lanes.
        detail::Lanes v = { 0.0f, 0.0f, 0.0f, 0.0f };
        v[0] = in[0][j];
        if constexpr (lanes > 1)
            v[1] = in[1][j];
        if constexpr (lanes > 2)
            v[2] = in[2][j];
        if constexpr (lanes > 3)
            v[3] = in[3][j];
        buffer[j].v = v;
    }
    fft.exec (buffer, 1.0f, true);

    const int half = n / 2;
    // Scatters bin k back to the separate output arrays, skipping the unused lanes.
    auto store = [&] (int k, const detail::Lanes& r, const detail::Lanes& i)
    {
        re[0][k] = r[0];
        im[0][k] = i[0];
        if constexpr (lanes > 1)
        {
            re[1][k] = r[1];
            im[1][k] = i[1];
        }
        if constexpr (lanes > 2)
        {
            re[2][k] = r[2];
            im[2][k] = i[2];
        }
        if constexpr (lanes > 3)
        {
            re[3][k] = r[3];
            im[3][k] = i[3];
        }
    };
    const detail::Lanes zero = { 0.0f, 0.0f, 0.0f, 0.0f };
    store (0, buffer[0].v, zero);
    for (int k = 1; k < half; ++k)
        store (k, buffer[2 * k - 1].v, buffer[2 * k].v);
    store (half, buffer[n - 1].v, zero);
}

template <int lanes, int capacity>
void inverseLanes (const pocketfft::detail::rfftp<float>& fft, int n, const float* const* re, const float* const* im, float* const* out) noexcept
{
    detail::FftValue<detail::Lanes, capacity> buffer[capacity];
    const int half = n / 2;
    // Gathers bin k of each spectrum into one vector, the counterpart of store in the forward
    // direction.
    auto load = [&] (const float* const* source, int k)
    {
        detail::Lanes v = { 0.0f, 0.0f, 0.0f, 0.0f };
        v[0] = source[0][k];
        if constexpr (lanes > 1)
            v[1] = source[1][k];
        if constexpr (lanes > 2)
            v[2] = source[2][k];
        if constexpr (lanes > 3)
            v[3] = source[3][k];
        return v;
    };
    buffer[0].v = load (re, 0);
    for (int k = 1; k < half; ++k)
    {
        buffer[2 * k - 1].v = load (re, k);
        buffer[2 * k].v = load (im, k);
    }
    buffer[n - 1].v = load (re, half);
    fft.exec (buffer, 1.0f / static_cast<float> (n), false);
    for (int j = 0; j < n; ++j)
    {
        const detail::Lanes v = buffer[j].v;
        out[0][j] = v[0];
        if constexpr (lanes > 1)
            out[1][j] = v[1];
        if constexpr (lanes > 2)
            out[2][j] = v[2];
        if constexpr (lanes > 3)
            out[3][j] = v[3];
    }
}
} // namespace

void RealFft::forward (int lanes, const float* const* in, float* const* re, float* const* im) const noexcept
{
    assert (lanes >= 1 && lanes <= 4);
    // One lane alone is faster on plain floats than in a vector of four (the same arithmetic).
    if (lanes == 1)
    {
        forward (in[0], re[0], im[0]);
        return;
    }
    // Capacity and lane count both become constants here, giving nine instantiations (three
    // capacities by three lane counts) for this direction.
    withCapacity (n, [&] (auto capacity)
                  { withLanes (lanes, [&] (auto count)
                               { forwardLanes<count(), capacity()> (plan->fft, n, in, re, im); }); });
}

void RealFft::inverse (int lanes, const float* const* re, const float* const* im, float* const* out) const noexcept
{
    assert (lanes >= 1 && lanes <= 4);
    if (lanes == 1)
    {
        inverse (re[0], im[0], out[0]);
        return;
    }
    withCapacity (n, [&] (auto capacity)
                  { withLanes (lanes, [&] (auto count)
                               { inverseLanes<count(), capacity()> (plan->fft, n, re, im, out); }); });
}
} // namespace rvb
