#include "rooms/detail/RealFft.h"

#include <pocketfft_hdronly.hpp>

#include <cassert>
#include <cstring>

namespace rvb::detail
{
// pocketfft's plans take a scratch buffer from the heap on every call. Running them on this
// sample type, whose buffer specialisation below lives on the stack, keeps the calls free of
// allocation while the arithmetic stays that of plain floats.
template <int capacity>
struct FftValue
{
    float v;

    FftValue() = default;
    constexpr FftValue (float x) noexcept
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
    FftValue& operator*= (FftValue o) noexcept
    {
        v *= o.v;
        return *this;
    }
};

template <int c>
FftValue<c> operator+ (FftValue<c> a, FftValue<c> b) noexcept
{
    return a.v + b.v;
}
template <int c>
FftValue<c> operator- (FftValue<c> a, FftValue<c> b) noexcept
{
    return a.v - b.v;
}
template <int c>
FftValue<c> operator- (FftValue<c> a) noexcept
{
    return -a.v;
}
template <int c>
FftValue<c> operator* (FftValue<c> a, FftValue<c> b) noexcept
{
    return a.v * b.v;
}
template <int c>
FftValue<c> operator* (float f, FftValue<c> a) noexcept
{
    return f * a.v;
}
template <int c>
FftValue<c> operator* (FftValue<c> a, float f) noexcept
{
    return a.v * f;
}
} // namespace rvb::detail

namespace pocketfft::detail
{
template <int capacity>
class arr<rvb::detail::FftValue<capacity>>
{
    using Value = rvb::detail::FftValue<capacity>;

public:
    explicit arr (size_t num) noexcept
        : sz (num)
    {
        assert (num <= (size_t) capacity);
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

static_assert (sizeof (pocketfft::detail::arr<rvb::detail::FftValue<1024>>) > 1024 * sizeof (float),
               "the scratch of a transform must live inside the object, not on the heap");

namespace rvb
{
struct RealFft::Plan
{
    explicit Plan (int size)
        : fft ((size_t) size)
    {
    }
    pocketfft::detail::rfftp<float> fft;
};

RealFft::RealFft (int size)
    : n (size)
    , plan (std::make_unique<Plan> (size))
{
    assert (size >= 2 && size <= maxSize && (size & (size - 1)) == 0);
}

RealFft::~RealFft() = default;

namespace
{
template <int capacity>
void forwardWith (const pocketfft::detail::rfftp<float>& fft, int n, const float* in, float* re, float* im) noexcept
{
    detail::FftValue<capacity> buffer[capacity];
    std::memcpy (buffer, in, sizeof (float) * (size_t) n);
    fft.exec (buffer, 1.0f, true);

    // pocketfft's half-complex order: r0, r1, i1, r2, i2, ..., r(N/2)
    const int half = n / 2;
    re[0] = buffer[0].v;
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
    detail::FftValue<capacity> buffer[capacity];
    const int half = n / 2;
    buffer[0] = re[0];
    for (int k = 1; k < half; ++k)
    {
        buffer[2 * k - 1] = re[k];
        buffer[2 * k] = im[k];
    }
    buffer[n - 1] = re[half];
    fft.exec (buffer, 1.0f / (float) n, false);
    std::memcpy (out, buffer, sizeof (float) * (size_t) n);
}

// The convolver's transforms keep to 4 KiB of stack each.
constexpr int smallSize = 1024;
} // namespace

void RealFft::forward (const float* in, float* re, float* im) const noexcept
{
    if (n <= smallSize)
        forwardWith<smallSize> (plan->fft, n, in, re, im);
    else
        forwardWith<maxSize> (plan->fft, n, in, re, im);
}

void RealFft::inverse (const float* re, const float* im, float* out) const noexcept
{
    if (n <= smallSize)
        inverseWith<smallSize> (plan->fft, n, re, im, out);
    else
        inverseWith<maxSize> (plan->fft, n, re, im, out);
}
} // namespace rvb
