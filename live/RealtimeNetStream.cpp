/*
 * Turns a stream of samples into spectrum frames, has the network process them, and overlaps the
 * results back into samples. Input collects in FIFOs until a frame is complete; the frame is then
 * analysed, filtered, added to the accumulators and released to the output FIFOs, from which the
 * caller pulls. Most counters are absolute sample positions since the last reset, and each buffer
 * has a matching start position that moves when its front is dropped. The public class at the end
 * mostly forwards to the implementation.
 */
#include "live/RealtimeRuntime.h"
#include "live/detail/RealtimeNetImpl.h"
#include "native/src/model/ModelFile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace rvb
{
namespace
{
constexpr size_t fifoCapacity = 131072;
constexpr size_t accumulatorCapacity = 32768;
// Read samples are removed in bulk, because erasing the front of a vector moves all that remains.
constexpr std::int64_t compactAfter = 32768;

// A count beyond the size empties the vector. Capacity is kept, so later appends can reuse the
// memory.
void dropFront (std::vector<float>& samples, std::int64_t count)
{
    samples.erase (samples.begin(), samples.begin() + static_cast<std::ptrdiff_t> (std::min<std::int64_t> (count, static_cast<std::int64_t> (samples.size()))));
}
} // namespace

// Clears the stream state but keeps weights and strength. It needs the cache slots, history length
// and bands already set, so load calls it last. Zeroed history acts as silence before the stream
// begins.
void RealtimeNet::Impl::reset()
{
    const size_t B = bandWidths.size(), H = static_cast<size_t> (shape.heads), hw = static_cast<size_t> (shape.headWidth);
    const size_t past = static_cast<size_t> (std::max (shape.context - 1, 0));
    caches.resize (static_cast<size_t> (shape.layers));
    for (auto& cache : caches)
    {
        cache.keys.assign (B * H * hw * static_cast<size_t> (shape.cacheSlots), 0.0f);
        cache.values.assign (B * H * past * hw, 0.0f);
        cache.fill = 0;
        cache.write = 0;
    }
    lastLevel.assign (B, 0.0f);
    smoothedLevel.assign (B, 0.0f);
    isPastFirstFrame = false;
    frameCounter = 0;
    history.assign (static_cast<size_t> (shape.historyLength) * static_cast<size_t> (shape.bins) * 4, 0.0f);
    historyIndex = 0;
    for (int c = 0; c < 2; ++c)
    {
        // Clearing before reserving avoids copying old samples if the storage has to grow.
        inputFifo[c].clear();
        inputFifo[c].reserve (fifoCapacity);
        accumulator[c].clear();
        accumulator[c].reserve (accumulatorCapacity);
        outputFifo[c].clear();
        outputFifo[c].reserve (fifoCapacity);
    }
    windowSum.clear();
    windowSum.reserve (accumulatorCapacity);
    // After this, position 0 is the first sample pushed next, for input and output alike.
    inputStart = pushed = framesAnalysed = accumulatorStart = released = consumed = 0;
}

// Takes any number of samples, not just one hop. A null right channel repeats the left one, and
// without a loaded model the samples are discarded.
void RealtimeNet::Impl::processHop (const float* left, const float* right, int count)
{
    if (!isBound)
        return;
    if (right == nullptr)
        right = left;
    // Pieces of at most one hop keep the input FIFO within its reserved size whatever the count.
    for (int done = 0; done < count;)
    {
        const int piece = std::min (count - done, shape.hop);
        inputFifo[0].insert (inputFifo[0].end(), left + done, left + done + piece);
        inputFifo[1].insert (inputFifo[1].end(), right + done, right + done + piece);
        pushed += piece;
        done += piece;
        runCompleteFrames();
    }
}

// Frame f is centred on sample f * hop and needs half a frame beyond it. With an FFT size of 2048
// and a hop of 512, frame 0 runs once 1024 samples are in and frame 1 at 1536.
void RealtimeNet::Impl::runCompleteFrames()
{
    const std::int64_t hop = shape.hop, half = shape.fftSize / 2;
    while (pushed >= framesAnalysed * hop + half)
    {
        const std::int64_t f = framesAnalysed;
        // Idle workers wake while the frame is analysed rather than on the network's first stage.
        pool.rouse();
        analyseFrame (f);
        runFrame (inputSpectrum.data(), outputSpectrum.data());
        // The network's output belongs to the frame lookAhead steps earlier. The first lookAhead
        // results lie before the stream and are dropped, but those frames still had to fill the
        // caches and history.
        const std::int64_t d = f - shape.lookAhead;
        if (d >= 0)
        {
            synthesiseFrame (d);
            // Frame d + 1 starts at this position, so no later frame adds to the samples before it
            // and they are final.
            releaseOutput ((d + 1) * hop - half);
        }
        framesAnalysed = f + 1;
        // The next frame starts here, so older input can go. For 2048 and 512 this stays 0 after
        // frames 0 and 1 and becomes 512 after frame 2. Mirrored reads need the earliest samples,
        // and those are still held while a frame reaches below 0.
        const std::int64_t keep = std::max<std::int64_t> (0, (f + 1) * hop - half);
        if (keep > inputStart)
        {
            dropFront (inputFifo[0], keep - inputStart);
            dropFront (inputFifo[1], keep - inputStart);
            inputStart = keep;
        }
    }
}

void RealtimeNet::Impl::analyseFrame (std::int64_t f)
{
    const int N = shape.fftSize, bins = shape.bins;
    const float scale = 1.0f / std::sqrt (static_cast<float> (N));
    for (int c = 0; c < 2; ++c)
    {
        const auto& fifo = inputFifo[c];
        for (int j = 0; j < N; ++j)
        {
            // Positions before the start are mirrored: with N = 8, frame 0 reads samples 4, 3, 2,
            // 1, 0, 1, 2, 3.
            const std::int64_t p = std::llabs (f * shape.hop + j - N / 2);
            const std::int64_t at = p - inputStart;
            // A sample that hasn't arrived reads as 0. In frame 0 this can hit the mirrored sample
            // at N / 2, but the window is 0 there.
            const bool isKnown = p < pushed && at >= 0 && at < static_cast<std::int64_t> (fifo.size());
            frameBuffer[static_cast<size_t> (j)] = (isKnown ? fifo[static_cast<size_t> (at)] : 0.0f) * window[static_cast<size_t> (j)];
        }
        fft->forward (frameBuffer.data(), scale);
        float* re = inputSpectrum.data() + (2 * c) * bins;
        float* im = inputSpectrum.data() + (2 * c + 1) * bins;
        // The transform packs its result into N floats: the first is the real part of bin 0, then
        // real and imaginary pairs follow, and the last is bin N / 2. These two end bins have no
        // imaginary part.
        re[0] = frameBuffer[0];
        im[0] = 0.0f;
        for (int k = 1; k < N / 2; ++k)
        {
            re[k] = frameBuffer[static_cast<size_t> (2 * k - 1)];
            im[k] = frameBuffer[static_cast<size_t> (2 * k)];
        }
        re[N / 2] = frameBuffer[static_cast<size_t> (N - 1)];
        im[N / 2] = 0.0f;
    }
}

// Grows the three buffers together with zeros up to an absolute position and never shrinks them,
// so testing the size of one is enough.
void RealtimeNet::Impl::extendAccumulators (std::int64_t end)
{
    const auto size = static_cast<size_t> (std::max<std::int64_t> (end - accumulatorStart, 0));
    if (windowSum.size() >= size)
        return;
    accumulator[0].resize (size, 0.0f);
    accumulator[1].resize (size, 0.0f);
    windowSum.resize (size, 0.0f);
}

// Adds one windowed frame to the accumulators, and the squared window to windowSum. It has to run
// before releaseOutput for the same frame.
void RealtimeNet::Impl::synthesiseFrame (std::int64_t d)
{
    const int N = shape.fftSize, bins = shape.bins;
    const std::int64_t t = d * shape.hop, start = t - N / 2;
    const std::int64_t begin = std::max ({ start, static_cast<std::int64_t> (0), accumulatorStart });
    // Skips the part before the stream or already released. Frame 0 with N = 2048 starts at -1024,
    // so the first 1024 values are left out and 1024 are added.
    const std::int64_t offset = begin - start, count = N - offset;
    if (count <= 0)
        return;
    extendAccumulators (begin + count);
    const float scale = 1.0f / std::sqrt (static_cast<float> (N));
    const auto at = static_cast<size_t> (begin - accumulatorStart);
    for (int c = 0; c < 2; ++c)
    {
        const float* re = outputSpectrum.data() + (2 * c) * bins;
        const float* im = outputSpectrum.data() + (2 * c + 1) * bins;
        auto& y = synthesisBuffer;
        // Packs the bins in the order analyseFrame unpacks them; imaginary parts of the first and
        // last bin are ignored.
        y[0] = re[0];
        for (int k = 1; k < N / 2; ++k)
        {
            y[static_cast<size_t> (2 * k - 1)] = re[k];
            y[static_cast<size_t> (2 * k)] = im[k];
        }
        y[static_cast<size_t> (N - 1)] = re[N / 2];
        fft->inverse (y.data(), scale);
        for (std::int64_t k = 0; k < count; ++k)
            accumulator[c][at + static_cast<size_t> (k)] += y[static_cast<size_t> (offset + k)] * window[static_cast<size_t> (offset + k)];
    }
    for (std::int64_t k = 0; k < count; ++k)
        windowSum[at + static_cast<size_t> (k)] += windowSquared[static_cast<size_t> (offset + k)];
}

// Moves samples up to position a into the output FIFOs. A position at or before what was released,
// including a negative one from the first frames, changes nothing.
void RealtimeNet::Impl::releaseOutput (std::int64_t a)
{
    if (a <= released)
        return;
    extendAccumulators (a);
    for (int c = 0; c < 2; ++c)
        for (std::int64_t p = released; p < a; ++p)
        {
            const auto at = static_cast<size_t> (p - accumulatorStart);
            // The window was applied twice, in analysis and synthesis, so dividing by the sum of
            // its squares restores the level. With a hop of a quarter frame that sum settles at
            // 1.5. Where it is almost 0, silence avoids a huge quotient.
            outputFifo[c].push_back (windowSum[at] > 1e-8f ? accumulator[c][at] / windowSum[at] : 0.0f);
        }
    released = a;
    const std::int64_t drop = a - accumulatorStart;
    dropFront (accumulator[0], drop);
    dropFront (accumulator[1], drop);
    dropFront (windowSum, drop);
    accumulatorStart = a;
}

int RealtimeNet::Impl::queuedOutput() const
{
    // consumed is an index into the output FIFO, not an absolute position like the other counters.
    return static_cast<int> (static_cast<std::int64_t> (outputFifo[0].size()) - consumed);
}

// Copies at most what is queued and returns that number, leaving the rest of the caller's buffers
// untouched. The right buffer may be null; its samples are consumed all the same.
int RealtimeNet::Impl::pullOutput (float* left, float* right, int maximumCount)
{
    const int count = std::min (maximumCount, queuedOutput());
    if (count <= 0)
        return 0;
    const auto from = static_cast<std::ptrdiff_t> (consumed);
    std::copy (outputFifo[0].begin() + from, outputFifo[0].begin() + from + count, left);
    if (right != nullptr)
        std::copy (outputFifo[1].begin() + from, outputFifo[1].begin() + from + count, right);
    consumed += count;
    if (consumed > compactAfter)
    {
        dropFront (outputFifo[0], consumed);
        dropFront (outputFifo[1], consumed);
        consumed = 0;
    }
    return count;
}

// The facade.
RealtimeNet::RealtimeNet()
    : impl (std::make_unique<Impl>())
{
}

RealtimeNet::~RealtimeNet() = default;

void RealtimeNet::load (std::unique_ptr<ModelFile> model)
{
    load (std::move (model), rev::rtIsa());
}

void RealtimeNet::load (std::unique_ptr<ModelFile> model, int kernelSet)
{
    impl->load (std::move (model), kernelSet);
}

void RealtimeNet::reset()
{
    impl->reset();
}
void RealtimeNet::setStrength (float position)
{
    impl->setStrength (position);
}
void RealtimeNet::processHop (const float* left, const float* right, int count)
{
    impl->processHop (left, right, count);
}
int RealtimeNet::pullOutput (float* left, float* right, int maximumCount)
{
    return impl->pullOutput (left, right, maximumCount);
}
int RealtimeNet::queuedOutput() const
{
    return impl->queuedOutput();
}
int RealtimeNet::latency() const
{
    // For an FFT size of 2048, a hop of 512 and a look-ahead of 1 this is 2560: with those sizes,
    // the released output trails the input by 2048 samples right after a frame and by nearly 2560
    // just before the next.
    return (impl->shape.lookAhead + 2) * impl->shape.hop + impl->shape.fftSize / 2;
}
int RealtimeNet::hopSize() const
{
    return impl->shape.hop;
}
int RealtimeNet::fftSize() const
{
    return impl->shape.fftSize;
}
int RealtimeNet::lookAheadFrames() const
{
    return impl->shape.lookAhead;
}
int RealtimeNet::kernelSet() const
{
    return impl->isa;
}
int RealtimeNet::threadCount() const
{
    return impl->pool.threadCount();
}
int RealtimeNet::binCount() const
{
    return impl->shape.bins;
}
void RealtimeNet::pinCurrentThread()
{
    impl->pool.pinCaller();
}
const void* RealtimeNet::packedWeightsIdentity() const
{
    return impl->packed.get();
}

void RealtimeNet::setThreadCount (int threads)
{
    // Zero and negative counts are ignored, and an unchanged count doesn't disturb the pool.
    if (threads > 0 && threads != impl->pool.threadCount())
        impl->pool.resize (threads);
}

bool RealtimeNet::hasStrength (const std::string& name) const
{
    return impl->strengths.count (name) != 0;
}

float RealtimeNet::strengthPosition (const std::string& name) const
{
    const auto found = impl->strengths.find (name);
    // An unknown name falls back to full strength; hasStrength tells the two cases apart.
    return found != impl->strengths.end() ? found->second : 1.0f;
}

// Runs the network on a ready spectrum without FIFOs or FFT. It advances the same caches and
// history as processHop, so call reset before switching between the two. Without a loaded model
// the output isn't written.
void RealtimeNet::stepFrame (const float* inputSpectrum, float* outputSpectrum)
{
    if (impl->isBound)
        impl->runFrame (inputSpectrum, outputSpectrum);
}
} // namespace rvb
