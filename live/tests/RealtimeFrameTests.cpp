// The frame step against a plain double-precision implementation of the network, written from
// its description and reading the same model object: every layer, the caches, the rotary
// positions, the conditioning and the deep filter.
#include "live/RealtimeNet.h"
#include "live/RealtimeRuntime.h"
#include "live/tests/LiveTestModels.h"
#include "platform/cpu/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>
#include <sstream>

namespace rev
{
namespace
{
using Vector = std::vector<double>;

// Carries the stream state that step() advances by one frame per call. A conditioned shape needs
// setStrength() before the first step(), because modulate() indexes the conditions it fills. The
// model is held by reference and its tensors are read on every call, so it must outlive this
// object.
class ReferenceNet
{
public:
    ReferenceNet (const rvb::ModelFile& model, const rvb::LiveModelShape& s)
        : m (model)
        , shape (s)
        , bins (s.fftSize / 2 + 1)
        , hw (s.width / s.heads)
    {
        int start = 0;
        for (const int w : s.bands)
        {
            // Bands lie end to end: widths 16, 16, 32, 32, 33 start at bins 0, 16, 32, 64, 96 and
            // together cover the 129 bins of a 256-point transform.
            starts.push_back (start);
            start += w;
        }
        last.assign (s.bands.size(), 0.0);
        smooth.assign (s.bands.size(), 0.0);
        caches.resize (static_cast<size_t> (s.layers));
    }

    // Embeds four functions of p through one dense GELU layer, then derives a condition vector for
    // each modulate() call from that embedding. The stream state is left alone.
    void setStrength (float p)
    {
        const double f[4] = { p, static_cast<double> (p) * p, std::sin (M_PI * p), std::cos (M_PI * p) };
        const int E = shape.conditionWidth, d = shape.width;
        Vector e (static_cast<size_t> (E));
        const float* W = data (0x1000020, { E, 4 });
        const float* b = data (0x1000021, { E });
        for (int i = 0; i < E; ++i)
        {
            double x = b[i];
            for (int k = 0; k < 4; ++k)
                x += W[4 * i + k] * f[k];
            e[static_cast<size_t> (i)] = gelu (x);
        }
        conditions.clear();
        // Layer l uses vectors 2l and 2l + 1, before its band block and before its time block.
        // Each holds d scales and then d shifts.
        for (int j = 0; j < 2 * shape.layers; ++j)
            conditions.push_back (linear (static_cast<uint32_t> (0x1000100 + 2 * j), 2 * d, E, e));
    }

    // The spectrum holds four planes of `bins` values: real and imaginary parts of the first
    // channel, then of the second. The result has the same layout.
    Vector step (const std::vector<float>& spectrum)
    {
        const int d = shape.width;
        std::vector<Vector> h;
        for (size_t b = 0; b < shape.bands.size(); ++b)
            h.push_back (bandInput (b, spectrum));
        // Set only after the loop, so that on the first frame every band takes the branch that
        // seeds its levels.
        isPastFirst = true;
        for (int l = 0; l < shape.layers; ++l)
        {
            const auto base = static_cast<uint32_t> (0x1010000 + 64 * l);
            modulate (h, 2 * l);
            bandBlock (h, base);
            feedForward (h, base + 2, base + 12);
            modulate (h, 2 * l + 1);
            timeBlock (h, base, caches[static_cast<size_t> (l)]);
            feedForward (h, base + 6, base + 20);
        }
        // Stored bin after bin, so deepFilter() finds those of bin k at k * binFeatures whichever
        // band made them.
        Vector features (static_cast<size_t> (bins * shape.binFeatures));
        for (size_t b = 0; b < shape.bands.size(); ++b)
        {
            auto n = norm (h[b], 0x1000030, d);
            for (auto& v : n)
                v = gelu (v);
            const int outputs = shape.bands[b] * shape.binFeatures;
            auto f = linear (static_cast<uint32_t> (0x1030000 + 2 * b), outputs, d, n);
            for (int i = 0; i < outputs; ++i)
                features[static_cast<size_t> (starts[b] * shape.binFeatures + i)] = gelu (f[static_cast<size_t> (i)]);
        }
        auto out = deepFilter (features, spectrum);
        // Added after filtering and at the front, so within deepFilter() history[u - 1] is the
        // frame u steps back.
        history.push_front (spectrum);
        // Advanced last, because all layers of one step must rotate by the same position.
        ++frame;
        return out;
    }

private:
    static double gelu (double x) { return 0.5 * x * (1.0 + std::erf (x / std::sqrt (2.0))); }

    const float* data (uint32_t id, std::vector<int64_t> dims) const { return m.tensor (id, dims).data; }

    // Weights are row-major, one row of `cols` per output, and the bias lies at id + 1.
    Vector linear (uint32_t id, int rows, int cols, const Vector& x) const
    {
        const float* W = data (id, { rows, cols });
        const float* b = data (id + 1, { rows });
        Vector y (static_cast<size_t> (rows));
        for (int o = 0; o < rows; ++o)
        {
            double sum = b[o];
            for (int k = 0; k < cols; ++k)
                sum += static_cast<double> (W[static_cast<size_t> (o) * cols + k]) * x[static_cast<size_t> (k)];
            y[static_cast<size_t> (o)] = sum;
        }
        return y;
    }

    // n must be the length of x, since it divides both sums. The 1e-5 inside the root keeps a
    // constant input finite: it comes out as the offsets b alone.
    Vector norm (const Vector& x, uint32_t id, int n) const
    {
        const float* w = data (id, { n });
        const float* b = data (id + 1, { n });
        double mean = 0.0, variance = 0.0;
        for (const double v : x)
            mean += v / n;
        for (const double v : x)
            variance += (v - mean) * (v - mean) / n;
        Vector y (x.size());
        for (size_t i = 0; i < x.size(); ++i)
            y[i] = (x[i] - mean) / std::sqrt (variance + 1e-5) * w[i] + b[i];
        return y;
    }

    Vector bandInput (size_t b, const std::vector<float>& spectrum)
    {
        const int w = shape.bands[b], n = 4 * w;
        Vector x (static_cast<size_t> (n));
        double squares = 0.0;
        for (int p = 0; p < 4; ++p)
            for (int k = 0; k < w; ++k)
            {
                x[static_cast<size_t> (p * w + k)] = spectrum[static_cast<size_t> (p * bins + starts[b] + k)];
                squares += x[static_cast<size_t> (p * w + k)] * x[static_cast<size_t> (p * w + k)];
            }
        // Half the log of the mean square is the log of the RMS level; the added 1e-10 holds
        // silence at about -11.5 instead of minus infinity.
        const double level = 0.5 * std::log (squares / n + 1e-10);
        double dLast = 0.0, dSmooth = 0.0;
        if (!isPastFirst)
            smooth[b] = level;
        else
        {
            dLast = level - last[b];
            // The smoother moves before the difference is taken, so dSmooth is 0.97 of the gap to
            // the old value: from 0 to a level of 1, smooth becomes 0.03 and dSmooth 0.97.
            smooth[b] = (1.0 - 0.03) * smooth[b] + 0.03 * level;
            dSmooth = level - smooth[b];
        }
        last[b] = level;
        auto y = norm (x, static_cast<uint32_t> (0x1020000 + 8 * b), n);
        // Appended after normalisation, so they do not enter the mean and variance of the bins.
        // The layer then has n + 2 inputs, for example 66 for a band of 16 bins.
        y.push_back (dLast);
        y.push_back (dSmooth);
        return linear (static_cast<uint32_t> (0x1020000 + 8 * b + 2), shape.width, n + 2, y);
    }

    void modulate (std::vector<Vector>& h, int j) const
    {
        if (!shape.conditioned)
            return;
        const auto& c = conditions[static_cast<size_t> (j)];
        for (auto& row : h)
            for (int i = 0; i < shape.width; ++i)
                row[static_cast<size_t> (i)] = row[static_cast<size_t> (i)] * (1.0 + c[static_cast<size_t> (i)]) + c[static_cast<size_t> (shape.width + i)];
    }

    // Subtracting the largest score makes the largest exponent 0, so nothing overflows and the
    // ratios stay the same: two scores of 1000 give 0.5 each. The input must not be empty.
    static Vector softmax (Vector s)
    {
        double top = s[0], sum = 0.0;
        for (const double v : s)
            top = std::max (top, v);
        for (auto& v : s)
            sum += (v = std::exp (v - top));
        for (auto& v : s)
            v /= sum;
        return s;
    }

    double dot (const Vector& a, size_t ia, const Vector& b, size_t ib) const
    {
        double sum = 0.0;
        for (int i = 0; i < hw; ++i)
            sum += a[ia + static_cast<size_t> (i)] * b[ib + static_cast<size_t> (i)];
        return sum;
    }

    // Attention between the bands of one frame. Queries, keys and values of all bands are taken
    // before any row changes, so every band sees the others as they entered the block.
    void bandBlock (std::vector<Vector>& h, uint32_t base) const
    {
        const int d = shape.width;
        std::vector<Vector> qkv;
        for (const auto& row : h)
            qkv.push_back (linear (base + 8, 3 * d, d, norm (row, base, d)));
        std::vector<Vector> attention (h.size(), Vector (static_cast<size_t> (d)));
        for (int head = 0; head < shape.heads; ++head)
            for (size_t i = 0; i < h.size(); ++i)
            {
                Vector s;
                // A qkv row holds d queries, d keys and d values, each split by head: with width
                // 32 and two heads, head 1 has its query at 16, key at 48 and value at 80.
                for (size_t j = 0; j < h.size(); ++j)
                    s.push_back (dot (qkv[i], static_cast<size_t> (head * hw), qkv[j], static_cast<size_t> (d + head * hw)) / std::sqrt (hw));
                s = softmax (s);
                for (size_t j = 0; j < h.size(); ++j)
                    for (int c = 0; c < hw; ++c)
                        attention[i][static_cast<size_t> (head * hw + c)] += s[j] * qkv[j][static_cast<size_t> (2 * d + head * hw + c)];
            }
        for (size_t i = 0; i < h.size(); ++i)
        {
            const auto o = linear (base + 10, d, d, attention[i]);
            for (int c = 0; c < d; ++c)
                h[i][static_cast<size_t> (c)] += o[static_cast<size_t> (c)];
        }
    }

    // Works on each band alone and adds its result to the input. The narrowing weights sit two ids
    // after the widening ones, past their bias.
    void feedForward (std::vector<Vector>& h, uint32_t normId, uint32_t upId) const
    {
        const int d = shape.width, F = shape.feedForward;
        for (auto& row : h)
        {
            auto u = linear (upId, F * d, d, norm (row, normId, d));
            for (auto& v : u)
                v = gelu (v);
            const auto down = linear (upId + 2, d, F * d, u);
            for (int c = 0; c < d; ++c)
                row[static_cast<size_t> (c)] += down[static_cast<size_t> (c)];
        }
    }

    /** One past frame of a layer: rotated keys and values of every band, all heads. */
    using CacheFrame = std::vector<Vector>;

    // Pairs entry k with entry k + hw / 2 and turns each pair by an angle that grows with the
    // frame number. Queries and keys turn alike, so position enters their dot product only as a
    // distance in frames, and cached keys need no further turning.
    void rotate (Vector& x, size_t at) const
    {
        for (int k = 0; k < hw / 2; ++k)
        {
            // Computed in single precision before widening, so its rounding is part of the
            // reference. With hw 16, k = 4 gives 10000^(-0.5), a turn of 0.01 radians per frame.
            const float inverse = 1.0f / std::pow (10000.0f, static_cast<float> (2 * k) / static_cast<float> (hw));
            const double angle = static_cast<double> (inverse) * static_cast<double> (frame);
            const double c = std::cos (angle), s = std::sin (angle);
            const double a = x[at + static_cast<size_t> (k)], b = x[at + static_cast<size_t> (k + hw / 2)];
            x[at + static_cast<size_t> (k)] = a * c - b * s;
            x[at + static_cast<size_t> (k + hw / 2)] = a * s + b * c;
        }
    }

    // Attention of each band to its own past and present, not to other bands.
    void timeBlock (std::vector<Vector>& h, uint32_t base, std::deque<CacheFrame>& cache) const
    {
        const int d = shape.width;
        CacheFrame current;
        for (const auto& row : h)
        {
            auto qkv = linear (base + 16, 3 * d, d, norm (row, base + 4, d));
            for (int head = 0; head < shape.heads; ++head)
            {
                // Only queries and keys are rotated; the values at 2d stay as the layer gave them.
                rotate (qkv, static_cast<size_t> (head * hw));
                rotate (qkv, static_cast<size_t> (d + head * hw));
            }
            current.push_back (qkv);
        }
        for (size_t b = 0; b < h.size(); ++b)
        {
            Vector attention (static_cast<size_t> (d));
            for (int head = 0; head < shape.heads; ++head)
            {
                const auto q = static_cast<size_t> (head * hw), k = static_cast<size_t> (d + head * hw), v = static_cast<size_t> (2 * d + head * hw);
                Vector s;
                for (const auto& past : cache)
                    s.push_back (dot (current[b], q, past[b], k) / std::sqrt (hw));
                s.push_back (dot (current[b], q, current[b], k) / std::sqrt (hw));
                s = softmax (s);
                for (size_t i = 0; i < s.size(); ++i)
                {
                    // Scores were pushed for the cache, oldest first, and then for the current
                    // frame, so the last index means the current row.
                    const auto& source = i < cache.size() ? cache[i][b] : current[b];
                    for (int c = 0; c < hw; ++c)
                        attention[q + static_cast<size_t> (c)] += s[i] * source[v + static_cast<size_t> (c)];
                }
            }
            const auto o = linear (base + 18, d, d, attention);
            for (int c = 0; c < d; ++c)
                h[b][static_cast<size_t> (c)] += o[static_cast<size_t> (c)];
        }
        // The context counts the current frame: a context of 4 keeps 3 past ones, and 1 keeps
        // none. Storing before the attention would score the current frame twice.
        if (shape.context > 1)
        {
            cache.push_back (current);
            if (static_cast<int> (cache.size()) > shape.context - 1)
                cache.pop_front();
        }
    }

    // Each output bin is a complex weighted sum over the same bin of several frames, with separate
    // coefficients per channel, times one sigmoid gain shared by both channels.
    Vector deepFilter (const Vector& features, const std::vector<float>& spectrum) const
    {
        const int S = shape.binFeatures, T = shape.taps;
        Vector out (static_cast<size_t> (4 * bins));
        for (int k = 0; k < bins; ++k)
        {
            const Vector f (features.begin() + k * S, features.begin() + (k + 1) * S);
            const auto coefficients = linear (0x1000010, T * 4, S, f);
            const double gain = 1.0 / (1.0 + std::exp (-linear (0x1000012, 1, S, f)[0]));
            for (int c = 0; c < 2; ++c)
            {
                double re = 0.0, im = 0.0;
                for (int j = 0; j < T; ++j)
                {
                    // Tap j reads lookAhead + j frames back, so frames newer than lookAhead steps
                    // ago reach the output only through the features.
                    const int u = shape.lookAhead + j;
                    // Frames before the start count as zeros. With a look-ahead of 2, the first
                    // two steps find no frame for any tap and give silence.
                    if (u > static_cast<int> (history.size()))
                        continue;
                    const auto& source = u == 0 ? spectrum : history[static_cast<size_t> (u - 1)];
                    const double x = source[static_cast<size_t> (2 * c * bins + k)], y = source[static_cast<size_t> ((2 * c + 1) * bins + k)];
                    // Each tap has four coefficients, real and imaginary for either channel; tap 1
                    // of channel 1 reads entries 6 and 7.
                    const double a = coefficients[static_cast<size_t> ((j * 2 + c) * 2)], bb = coefficients[static_cast<size_t> ((j * 2 + c) * 2 + 1)];
                    re += x * a - y * bb;
                    im += x * bb + y * a;
                }
                out[static_cast<size_t> (2 * c * bins + k)] = gain * re;
                out[static_cast<size_t> ((2 * c + 1) * bins + k)] = gain * im;
            }
        }
        return out;
    }

    const rvb::ModelFile& m;
    rvb::LiveModelShape shape;
    int bins, hw;
    std::vector<int> starts;
    Vector last, smooth;
    bool isPastFirst = false;
    std::vector<std::deque<CacheFrame>> caches;
    // Past input spectra, newest at the front, the reverse of the order in the caches.
    std::deque<std::vector<float>> history;
    std::vector<Vector> conditions;
    std::int64_t frame = 0;
};
} // namespace

// Both networks get their weights from the same parts and are stepped together, since each keeps
// its own stream state. An error that builds up in a cache or smoother shows in the later frames.
TEST (RealtimeNetFrame, MatchesAPlainDoublePrecisionNetworkFrameAfterFrame)
{
    struct Case
    {
        const char* label;
        int heads, width, fftSize, binFeatures;
        std::vector<int> bands;
    };
    // In the last case the 449-bin band takes 4 * 449 + 2 = 1798 inputs and gives 449 * 8 = 3592
    // outputs.
    const Case cases[] = {
        { "head width 16", 2, 32, 256, 4, { 16, 16, 32, 32, 33 } },
        { "head width 32 (the dedicated cache kernel)", 1, 32, 256, 4, { 16, 16, 32, 32, 33 } },
        { "a band wider than one piece of its input and of its output layer", 2, 64, 1024, 8, { 16, 16, 32, 449 } },
    };
    for (const auto& c : cases)
        for (const int isa : { rtIsaPortable, rtIsaAvx2 })
        {
            if (isa == rtIsaAvx2 && !platform::cpuHasAvx2AndFma())
                continue;
            auto shape = testing::smallLiveShape();
            shape.heads = c.heads;
            shape.width = c.width;
            shape.fftSize = c.fftSize;
            shape.hop = c.fftSize / 4;
            shape.binFeatures = c.binFeatures;
            shape.bands = c.bands;
            const auto parts = rvb::makeLiveRandomModel (shape, 41);
            auto model = testing::liveModel (parts);
            ReferenceNet reference (*model, shape);
            rvb::RealtimeNet net;
            net.load (testing::liveModel (parts), isa);
            net.setThreadCount (3);
            net.setStrength (0.7f);
            reference.setStrength (0.7f);

            // Seeded afresh for each run, so both kernel sets get the same spectra.
            std::mt19937 engine (8);
            std::normal_distribution<float> normal (0.0f, 0.3f);
            double worst = 0.0;
            std::vector<float> spectrum (static_cast<size_t> (4 * net.binCount())), out (spectrum.size());
            for (int frame = 0; frame < 9; ++frame)
            {
                for (auto& v : spectrum)
                    v = normal (engine);
                net.stepFrame (spectrum.data(), out.data());
                const auto wanted = reference.step (spectrum);
                // The error is measured relative to the wanted energy. During the look-ahead that
                // energy is zero and the ratio undefined, so those frames stay out of `worst`.
                double error = 0.0, size = 0.0;
                for (size_t i = 0; i < out.size(); ++i)
                {
                    error += (out[i] - wanted[i]) * (out[i] - wanted[i]);
                    size += wanted[i] * wanted[i];
                }
                // The first look-ahead frames filter frames before the stream: both give zeros.
                if (frame < shape.lookAhead)
                    EXPECT_EQ (size, 0.0);
                else
                    worst = std::max (worst, std::sqrt (error / size));
            }
            EXPECT_LT (worst, 1e-4) << rtIsaName (isa) << " kernels, " << c.label << ": worst normalised error " << worst;
            // std::to_string would print a small error with six fixed decimals and lose most of
            // its digits.
            std::ostringstream figure;
            figure << std::scientific << worst;
            // RecordProperty keeps the last value for a repeated key, so the key names what
            // differs between the runs.
            RecordProperty ("normalisedError_" + rtIsaName (isa) + "_width" + std::to_string (shape.width) + "_headWidth"
                                + std::to_string (shape.width / c.heads) + "_fft" + std::to_string (shape.fftSize),
                            figure.str());
        }
}
} // namespace rev
