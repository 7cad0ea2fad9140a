#pragma once

#include <cstddef>
#include <vector>

namespace rvb
{
/** Two channels of 32-bit float samples of equal length: every audio buffer of the engine. */
struct Stereo
{
    std::vector<float> left, right;

    Stereo() = default;
    explicit Stereo (size_t frames)
        : left (frames)
        , right (frames)
    {
    }

    size_t frames() const { return left.size(); }
    void resize (size_t frames)
    {
        left.resize (frames);
        right.resize (frames);
    }
};
} // namespace rvb
