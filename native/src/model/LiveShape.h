#pragma once

namespace rvb
{
/** The sizes of the live (realtime band-split) network as a live model's metadata states them.
    The defaults are the network's default shape: what a reader takes for a size the metadata
    leaves out, and what the model maker writes unless told otherwise. Plain data. */
struct LiveShape
{
    int fftSize = 4096;
    int hop = 1024;
    int channels = 2;
    int width = 256;
    int layers = 10;
    int heads = 8;
    int feedForward = 4;
    int context = 32;
    int lookAhead = 4;
    int taps = 5;
    int binFeatures = 24;
    int conditionWidth = 64;
    float smoothing = 0.03f;
    bool conditioned = true;
};
} // namespace rvb
