#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace rev::detail
{
/** A zeroed array of floats on a 64-byte boundary (one cache line, one AVX-512 vector), for
    spectra that the convolver's kernels stream through. Move-only; allocates in the constructor
    only. */
class AlignedFloats
{
public:
    static constexpr size_t alignment = 64;

    AlignedFloats() = default;
    explicit AlignedFloats (size_t count)
        : values (count > 0 ? static_cast<float*> (::operator new[](count * sizeof (float), std::align_val_t{ alignment })) : nullptr)
        , length (count)
    {
        if (count > 0)
            std::memset (values.get(), 0, count * sizeof (float));
    }

    float* data() noexcept { return values.get(); }
    const float* data() const noexcept { return values.get(); }
    size_t size() const noexcept { return length; }

private:
    struct Free
    {
        void operator() (float* p) const noexcept { ::operator delete[](p, std::align_val_t{ alignment }); }
    };
    std::unique_ptr<float[], Free> values;
    size_t length = 0;
};
} // namespace rev::detail
