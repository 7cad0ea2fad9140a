/*
 * Computes the network's masks with plain loops in double precision, reading each weight by its
 * tensor number and stored layout. The constructor derives the sizes and the band table from the
 * model, setPosition fills the scale and shift vectors, and masks uses both. There each band of
 * each frame becomes a token of 256 values, the tokens pass through transformers that alternate
 * between time and bands, and each estimator turns them into mask values. On a conditioned model
 * setPosition must come before masks, or the conditioning stays neutral.
 */
#include "native/src/tests/NetReference.h"

#include <cmath>

namespace rvb::testing
{
namespace
{
constexpr int D = 256;

// The exact form through erf, not the tanh approximation; the two differ slightly, which matters
// when results are compared closely.
double gelu (double v)
{
    return 0.5 * v * (1.0 + std::erf (v / std::sqrt (2.0)));
}

double sigmoid (double v)
{
    return 1.0 / (1.0 + std::exp (-v));
}
} // namespace

// The model is kept by reference and read again in each later call, so it must outlive this
// object.
NetReference::NetReference (const ModelFile& m)
    : model (m)
{
    depth = model.metaInt (4, 12);
    heads = model.metaInt (5, 8);
    headWidth = model.metaInt (6, 64);
    // One frame per 512 samples plus one: 588800 samples give 1151 frames.
    frames = model.metaInt (9, 0) / 512 + 1;
    conditioned = model.metaInt (12, 0) != 0;
    // The number of estimators isn't read from the metadata but found by probing for each one's
    // first tensor, 256 numbers apart, up to the first gap.
    while (model.hasTensor (196608u + 256u * static_cast<uint32_t> (estimators)))
        ++estimators;
    int bin = 0;
    // Bands of equal width share a group, whose tensor has one row per band and four values per
    // bin. A 64 x 64 tensor thus means 64 bands of 16 bins. The running bin makes bands adjacent,
    // so group order is frequency order.
    for (uint32_t g = 0; model.hasTensor (131072 + 8 * g + 2); ++g)
    {
        const auto& n = model.lookup (131072 + 8 * g + 2);
        groupCounts.push_back (static_cast<int> (n.dims[0]));
        for (int b = 0; b < n.dims[0]; ++b)
        {
            bands.push_back ({ static_cast<int> (g), b, bin, static_cast<int> (n.dims[1] / 4) });
            bin += static_cast<int> (n.dims[1] / 4);
        }
    }
    // One pair per transformer, two transformers per layer. Scale 1 and shift 0 leave the tokens
    // unchanged, which is what an unconditioned model keeps.
    scale.assign (static_cast<size_t> (2 * depth), Vector (D, 1.0));
    shift.assign (static_cast<size_t> (2 * depth), Vector (D, 0.0));
}

void NetReference::setPosition (double x)
{
    if (!conditioned)
        return;
    // The position is widened to four inputs for a small two-layer network: 0.75 becomes 0.75,
    // 0.5625, 0.7071 and -0.7071.
    const double f[4] = { x, x * x, std::sin (M_PI * x), std::cos (M_PI * x) };
    const auto* w = model.lookup (32).data;
    const auto* b = model.lookup (33).data;
    Vector h (64);
    for (int j = 0; j < 64; ++j)
    {
        double v = b[j];
        for (int i = 0; i < 4; ++i)
            v += w[j * 4 + i] * f[i];
        h[static_cast<size_t> (j)] = gelu (v);
    }
    for (int t = 0; t < 2 * depth; ++t)
    {
        const auto* tw = model.lookup (256u + 2u * static_cast<uint32_t> (t)).data;
        const auto* tb = model.lookup (257u + 2u * static_cast<uint32_t> (t)).data;
        // The first 256 outputs are scales, the other 256 shifts. The scale is stored as an offset
        // from 1, so zero weights change nothing. Every entry is overwritten, so repeated calls
        // don't accumulate.
        for (int r = 0; r < 2 * D; ++r)
        {
            double o = tb[r];
            for (int j = 0; j < 64; ++j)
                o += tw[r * 64 + j] * h[static_cast<size_t> (j)];
            if (r < D)
                scale[static_cast<size_t> (t)][static_cast<size_t> (r)] = 1.0 + o;
            else
                shift[static_cast<size_t> (t)][static_cast<size_t> (r - D)] = o;
        }
    }
}

// Divides by the root mean square, then applies a learned weight per value: { 3, 4 } has a mean
// square of 12.5 and becomes about { 0.849, 1.131 } before weighting. The tiny addend keeps an
// all-zero vector at zero instead of dividing by zero. The weight needs as many entries as x.
NetReference::Vector NetReference::rmsNorm (const Vector& x, const float* weight) const
{
    double sum = 0.0;
    for (const auto v : x)
        sum += v * v;
    const double inverse = 1.0 / std::sqrt (sum / static_cast<double> (x.size()) + 1e-24);
    Vector out (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = x[i] * inverse * weight[i];
    return out;
}

// One block of gated attention and one of feed-forward, each adding its result to its unnormalised
// input. The sequence is replaced in place and may run over frames or bands; its order sets the
// rotary positions.
void NetReference::transformer (int index, std::vector<Vector>& sequence) const
{
    const uint32_t base = 65536u + 16u * static_cast<uint32_t> (index);
    const auto* qkv = model.lookup (base + 2).data;
    const auto* gateW = model.lookup (base + 4).data;
    const auto* gateB = model.lookup (base + 5).data;
    const auto* outW = model.lookup (base + 6).data;
    const auto* upW = model.lookup (base + 10).data;
    const auto* upB = model.lookup (base + 11).data;
    const auto* downW = model.lookup (base + 12).data;
    const auto* downB = model.lookup (base + 13).data;
    const size_t S = sequence.size();
    // The vectors below are 512 wide, so heads times headWidth must fit in that; 8 x 64 fills it
    // exactly.
    const int H = heads, E = headWidth;

    std::vector<Vector> q (S, Vector (512)), k (S, Vector (512)), v (S, Vector (512)), g (S, Vector (static_cast<size_t> (H)));
    for (size_t s = 0; s < S; ++s)
    {
        const auto h = rmsNorm (sequence[s], model.lookup (base).data);
        // One matrix holds all three projections in consecutive blocks of 512 rows, so row 600
        // goes to k[88].
        for (int r = 0; r < 1536; ++r)
        {
            double sum = 0.0;
            for (int m = 0; m < D; ++m)
                sum += qkv[r * D + m] * h[static_cast<size_t> (m)];
            (r < 512 ? q[s][static_cast<size_t> (r)] : r < 1024 ? k[s][static_cast<size_t> (r - 512)]
                                                                : v[s][static_cast<size_t> (r - 1024)]) = sum;
        }
        // One gate per head and token, between 0 and 1, which later scales that head's whole
        // output.
        for (int r = 0; r < H; ++r)
        {
            double sum = gateB[r];
            for (int m = 0; m < D; ++m)
                sum += gateW[r * D + m] * h[static_cast<size_t> (m)];
            g[s][static_cast<size_t> (r)] = sigmoid (sum);
        }
        // Rotary positions: adjacent pairs of each head turn by position x 10000^(-2i/E).
        for (int head = 0; head < H; ++head)
        {
            for (int i = 0; i < E / 2; ++i)
            {
                const double angle = static_cast<double> (s) * std::pow (10000.0, -2.0 * i / E);
                // Only queries and keys turn, not values. Their dot product then depends on the
                // distance between two tokens and not on where they stand.
                for (auto* t : { &q[s], &k[s] })
                {
                    auto& x0 = (*t)[static_cast<size_t> (head * E + 2 * i)];
                    auto& x1 = (*t)[static_cast<size_t> (head * E + 2 * i + 1)];
                    const double a = x0 * std::cos (angle) - x1 * std::sin (angle);
                    const double b = x0 * std::sin (angle) + x1 * std::cos (angle);
                    x0 = a;
                    x1 = b;
                }
            }
        }
    }

    const double scaleFactor = 1.0 / std::sqrt (static_cast<double> (E));
    // Needs the loop above to have finished for all tokens: this one overwrites the sequence,
    // while attention must see projections of the original tokens.
    for (size_t s = 0; s < S; ++s)
    {
        Vector a (512, 0.0);
        for (int head = 0; head < H; ++head)
        {
            Vector scores (S);
            double top = -1e300;
            for (size_t t = 0; t < S; ++t)
            {
                double dot = 0.0;
                for (int e = 0; e < E; ++e)
                    dot += q[s][static_cast<size_t> (head * E + e)] * k[t][static_cast<size_t> (head * E + e)];
                scores[t] = dot * scaleFactor;
                // The largest score is subtracted before the exponential, so the largest term is 1
                // and nothing overflows. Scores of 1000 and 999 become 1 and 0.368, and after
                // division by the total 0.731 and 0.269.
                top = std::max (top, scores[t]);
            }
            double total = 0.0;
            for (auto& score : scores)
                total += (score = std::exp (score - top));
            for (size_t t = 0; t < S; ++t)
                for (int e = 0; e < E; ++e)
                    a[static_cast<size_t> (head * E + e)] += scores[t] / total * v[t][static_cast<size_t> (head * E + e)];
            for (int e = 0; e < E; ++e)
                a[static_cast<size_t> (head * E + e)] *= g[s][static_cast<size_t> (head)];
        }
        Vector x1 = sequence[s];
        for (int r = 0; r < D; ++r)
            for (int c = 0; c < 512; ++c)
                x1[static_cast<size_t> (r)] += outW[r * 512 + c] * a[static_cast<size_t> (c)];
        // Normalises the token with attention already added, so the feed-forward part sees the
        // attention result.
        const auto h2 = rmsNorm (x1, model.lookup (base + 8).data);
        Vector u (1024);
        for (int r = 0; r < 1024; ++r)
        {
            double sum = upB[r];
            for (int m = 0; m < D; ++m)
                sum += upW[r * D + m] * h2[static_cast<size_t> (m)];
            u[static_cast<size_t> (r)] = gelu (sum);
        }
        for (int r = 0; r < D; ++r)
        {
            double sum = downB[r];
            for (int c = 0; c < 1024; ++c)
                sum += downW[r * 1024 + c] * u[static_cast<size_t> (c)];
            x1[static_cast<size_t> (r)] += sum;
        }
        sequence[s] = x1;
    }
}

// The result is indexed by estimator, band, frame and value, with left real, left imaginary, right
// real and right imaginary for each bin.
std::vector<std::vector<std::vector<std::vector<double>>>> NetReference::masks (const std::complex<float>* left, const std::complex<float>* right) const
{
    const size_t B = bands.size(), F = static_cast<size_t> (frames);
    // x[b][f]: the band's token in frame f.
    std::vector<std::vector<Vector>> x (B, std::vector<Vector> (F, Vector (D)));
    for (size_t b = 0; b < B; ++b)
    {
        const auto& band = bands[b];
        const uint32_t g = static_cast<uint32_t> (band.group);
        const int W = 4 * band.bins;
        // A group's bands lie one after another in each tensor, so the band's index within the
        // group gives the offset. This matrix is stored input first, unlike the projections in
        // transformer, where the output comes first.
        const auto* A = model.lookup (131072 + 8 * g).data + static_cast<size_t> (band.index) * static_cast<size_t> (W) * D;
        const auto* bias = model.lookup (131072 + 8 * g + 1).data + static_cast<size_t> (band.index) * D;
        const auto* norm = model.lookup (131072 + 8 * g + 2).data + static_cast<size_t> (band.index) * static_cast<size_t> (W);
        for (size_t f = 0; f < F; ++f)
        {
            Vector features (static_cast<size_t> (W));
            for (int i = 0; i < band.bins; ++i)
            {
                const auto l = left[static_cast<size_t> (band.firstBin + i) * F + f];
                const auto r = right[static_cast<size_t> (band.firstBin + i) * F + f];
                features[static_cast<size_t> (4 * i)] = l.real();
                features[static_cast<size_t> (4 * i + 1)] = l.imag();
                features[static_cast<size_t> (4 * i + 2)] = r.real();
                features[static_cast<size_t> (4 * i + 3)] = r.imag();
            }
            double sum = 0.0;
            for (const auto value : features)
                sum += value * value;
            // Scales the band to a root mean square of 1, so the token doesn't depend on level. In
            // a silent band the floor avoids a division by zero, the features stay zero and the
            // token is just the bias.
            const double factor = std::sqrt (static_cast<double> (W)) / std::max (std::sqrt (sum), 1e-12);
            for (int m = 0; m < D; ++m)
            {
                double out = bias[m];
                for (int i = 0; i < W; ++i)
                    out += norm[i] * features[static_cast<size_t> (i)] * factor * A[static_cast<size_t> (i) * D + static_cast<size_t> (m)];
                x[b][f][static_cast<size_t> (m)] = out;
            }
        }
    }

    // Applied to all tokens right before the transformer of the same number, so t must match the
    // index passed there.
    auto conditionAll = [&] (int t)
    {
        for (auto& row : x)
            for (auto& token : row)
                for (int m = 0; m < D; ++m)
                    token[static_cast<size_t> (m)] = token[static_cast<size_t> (m)] * scale[static_cast<size_t> (t)][static_cast<size_t> (m)] + shift[static_cast<size_t> (t)][static_cast<size_t> (m)];
    };
    for (int l = 0; l < depth; ++l)
    {
        conditionAll (2 * l);
        // Even transformers run along time, with the frames of one band as the sequence.
        for (size_t b = 0; b < B; ++b)
            transformer (2 * l, x[b]);
        conditionAll (2 * l + 1);
        // Odd ones run across bands within one frame. Tokens are stored band first, so each
        // frame's sequence is gathered, transformed and written back.
        for (size_t f = 0; f < F; ++f)
        {
            std::vector<Vector> sequence (B);
            for (size_t b = 0; b < B; ++b)
                sequence[b] = x[b][f];
            transformer (2 * l + 1, sequence);
            for (size_t b = 0; b < B; ++b)
                x[b][f] = sequence[b];
        }
    }

    std::vector<std::vector<std::vector<std::vector<double>>>> result (static_cast<size_t> (estimators));
    for (int k = 0; k < estimators; ++k)
    {
        result[static_cast<size_t> (k)].resize (B);
        for (size_t b = 0; b < B; ++b)
        {
            const auto& band = bands[b];
            const uint32_t base = 196608u + 256u * static_cast<uint32_t> (k) + 8u * static_cast<uint32_t> (band.group);
            const size_t W = static_cast<size_t> (4 * band.bins), c = static_cast<size_t> (band.index);
            // Both matrices are stored band, input, output, hence the input-major indexing below.
            const auto* first = model.lookup (base).data + c * D * 1024;
            const auto* firstBias = model.lookup (base + 1).data + c * 1024;
            const auto* out = model.lookup (base + 2).data + c * 1024 * 2 * W;
            const auto* outBias = model.lookup (base + 3).data + c * 2 * W;
            for (size_t f = 0; f < F; ++f)
            {
                // One final norm weight serves every band and estimator.
                const auto s = rmsNorm (x[b][f], model.lookup (16).data);
                Vector hidden (1024);
                for (size_t j = 0; j < 1024; ++j)
                {
                    double sum = firstBias[j];
                    for (size_t m = 0; m < D; ++m)
                        sum += first[m * 1024 + j] * s[m];
                    hidden[j] = std::tanh (sum);
                }
                Vector mask (W);
                for (size_t o = 0; o < W; ++o)
                {
                    // The output layer is twice as wide as the mask: the first W entries are
                    // values and the next W their gates.
                    double value = outBias[o], gate = outBias[W + o];
                    for (size_t j = 0; j < 1024; ++j)
                    {
                        value += out[j * 2 * W + o] * hidden[j];
                        gate += out[j * 2 * W + W + o] * hidden[j];
                    }
                    // The sigmoid only attenuates: a value of 2 with a gate of 0 gives 1, and a
                    // strongly negative gate closes the mask.
                    mask[o] = value * sigmoid (gate);
                }
                result[static_cast<size_t> (k)][b].push_back (mask);
            }
        }
    }
    return result;
}
} // namespace rvb::testing
