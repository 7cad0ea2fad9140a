/*
 * Turns a model file into a network that is ready to run. Loading reads the shape from numbered
 * metadata entries, checks it against fixed limits and parses the band list; it then estimates the
 * memory needed, collects the weight pointers, allocates the buffers and builds the tables. Later
 * steps rely on fields set by earlier ones, so the order in load matters, and the checks come
 * before the allocations they protect. An unusable model ends in an exception and leaves the
 * network unbound.
 */
#include "live/RealtimeRuntime.h"
#include "live/detail/RealtimeNetImpl.h"
#include "native/src/model/ModelFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace rvb
{
namespace
{
// Limits of the shapes a live model may have: well above any network that can run in real
// time, low enough that no count can overflow a size or exhaust memory.
constexpr int maxFftSize = 65536;
constexpr int maxWidth = 4096;
constexpr int maxLayers = 64;
constexpr int maxHeads = 64;
constexpr int maxFeedForward = 16;
constexpr int maxContext = 1024;
constexpr int maxLookAhead = 64;
constexpr int maxTaps = 64;
constexpr int maxBinFeatures = 256;
constexpr int maxConditionWidth = 1024;
// Counted in floats, so the limit comes to 256 MB at four bytes each.
constexpr long long maxBufferFloats = 64LL * 1024 * 1024;

bool within (int value, int low, int high)
{
    return value >= low && value <= high;
}

// Behaves like std::stoi, exception types included: leading blanks are skipped and text after the
// digits is ignored, so "12x" gives 12.
int parseBandWidth (const std::string& piece)
{
    const char* begin = piece.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but doesn't clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    const long long value = std::strtoll (begin, &end, 10);
    if (end == begin)
        throw std::invalid_argument ("invalid stoi argument");
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        throw std::out_of_range ("stoi argument out of range");
    return static_cast<int> (value);
}
} // namespace

RealtimeNet::Impl::Impl()
{
    // The same values that readStrengths falls back on, so the three names can be looked up before
    // a model is loaded.
    strengths = { { "low", 0.3f }, { "medium", 0.4f }, { "high", 1.0f } };
}

RealtimeNet::Impl::~Impl()
{
    pool.stop();
}

void RealtimeNet::Impl::load (std::unique_ptr<ModelFile> newModel, int requestedIsa)
{
    // Stays false if a later step throws; processHop and stepFrame then return at once instead of
    // running on half-replaced weights and buffers.
    isBound = false;
    model = std::move (newModel);
    name = model->name;
    isa = requestedIsa;
    kernels = &rtk::kernelsFor (isa);
    // Records the kernel set that was really selected, which may differ from the requested one;
    // packWeights decides by this value.
    isa = kernels == &rtk::avx2Kernels() ? rev::rtIsaAvx2 : rev::rtIsaPortable;
    if (model->metaInt (1, 0) != 3)
        throw std::runtime_error ("R701");
    readShape();
    checkShape();
    readStrengths();
    readBands();
    checkBufferSizes();
    readWeights();
    sizeBuffers();
    buildTables();
    buildPieces();
    // One tap without look-ahead filters the current frame alone and reads no history; the ring
    // still keeps one slot so that its index arithmetic never divides by zero.
    shape.historyLength = std::max (shape.taps + shape.lookAhead - 1, 1);
    // Loading applies the global thread count, so a count chosen earlier through setThreadCount
    // has to be set again afterwards.
    if (pool.threadCount() != rev::rtThreadCount())
        pool.resize (rev::rtThreadCount());
    // Needs the weights and the buffers from the steps above. A strength set before loading is
    // replaced by full strength here.
    setStrength (1.0f);
    reset();
    isBound = true;
}

void RealtimeNet::Impl::readShape()
{
    const LiveShape defaults;
    auto& s = shape;
    s.fftSize = model->metaInt (7, defaults.fftSize);
    s.hop = model->metaInt (8, defaults.hop);
    s.channels = model->metaInt (17, defaults.channels);
    s.width = model->metaInt (3, defaults.width);
    s.layers = model->metaInt (4, defaults.layers);
    s.heads = model->metaInt (5, defaults.heads);
    s.feedForward = model->metaInt (18, defaults.feedForward);
    s.context = model->metaInt (19, defaults.context);
    s.lookAhead = model->metaInt (20, defaults.lookAhead);
    s.taps = model->metaInt (21, defaults.taps);
    s.binFeatures = model->metaInt (22, defaults.binFeatures);
    s.conditionWidth = model->metaInt (23, defaults.conditionWidth);
    s.smoothing = static_cast<float> (model->metaFloat (24, defaults.smoothing));
    s.conditioned = model->metaInt (25, defaults.conditioned ? 1 : 0) != 0;
}

// The FFT size must be even because the spectrum has fftSize / 2 + 1 bins, and the head width
// because buildTables makes one frequency per pair. A hop of at most half a frame keeps adjacent
// windows overlapping. Zero layers are allowed.
void RealtimeNet::Impl::checkShape() const
{
    const auto& s = shape;
    // Heads are checked before the division; every count is capped before anything is sized.
    const bool isUsable = s.channels == 2 && within (s.heads, 1, maxHeads) && within (s.width, 1, maxWidth)
                          && s.width % s.heads == 0 && (s.width / s.heads) % 2 == 0 && s.width / s.heads <= 128
                          && within (s.fftSize, 2, maxFftSize) && s.fftSize % 2 == 0 && within (s.hop, 1, s.fftSize / 2)
                          && within (s.layers, 0, maxLayers) && within (s.feedForward, 1, maxFeedForward)
                          && within (s.context, 1, maxContext) && within (s.lookAhead, 0, maxLookAhead)
                          && within (s.taps, 1, maxTaps) && within (s.binFeatures, 1, maxBinFeatures)
                          && (!s.conditioned || within (s.conditionWidth, 1, maxConditionWidth));
    if (!isUsable)
        throw std::runtime_error ("unsupported realtime model shape in " + name);
}

void RealtimeNet::Impl::readStrengths()
{
    strengths["low"] = static_cast<float> (model->metaFloat (14, 0.3));
    strengths["medium"] = static_cast<float> (model->metaFloat (15, 0.4));
    strengths["high"] = static_cast<float> (model->metaFloat (16, 1.0));
    // The fourth strength exists only when the model carries a non-empty entry for it; erasing it
    // otherwise removes what a previously loaded model left behind.
    const auto found = model->metadata().find (28);
    if (found != model->metadata().end() && !found->second.empty())
        strengths["xhigh"] = model->dereverbPosition ("xhigh");
    else
        strengths.erase ("xhigh");
}

// Splits the comma-separated widths into adjacent bands. With 9 bins, "2,3,4" gives widths 2, 3, 4
// and starts 0, 2, 5. Empty pieces are skipped, so a trailing comma does no harm.
void RealtimeNet::Impl::readBands()
{
    shape.bins = shape.fftSize / 2 + 1;
    shape.headWidth = shape.width / shape.heads;
    bandWidths.clear();
    bandStarts.clear();
    const auto found = model->metadata().find (27);
    const std::string text = found != model->metadata().end() ? found->second : std::string();
    long long total = 0;
    size_t at = 0;
    while (at <= text.size())
    {
        auto comma = text.find (',', at);
        if (comma == std::string::npos)
            comma = text.size();
        const auto piece = text.substr (at, comma - at);
        at = comma + 1;
        if (piece.empty())
            continue;
        const int bandWidth = parseBandWidth (piece);
        if (bandWidth < 1 || bandWidth > shape.bins)
            throw std::runtime_error ("unsupported realtime model shape in " + name);
        bandStarts.push_back (static_cast<int> (total));
        bandWidths.push_back (bandWidth);
        total += bandWidth;
        // Stops early, so an overlong list can't grow the vectors further; the check below then
        // rejects it.
        if (total > shape.bins)
            break;
    }
    // A missing or empty list ends here with a total of 0. Past this point there is at least one
    // band, which the max_element calls rely on.
    if (total != shape.bins)
        throw std::runtime_error ("the bands don't cover the spectrum in " + name);
}

// Estimates the floats needed in 64-bit arithmetic before sizeBuffers and reset allocate anything,
// since limits that are fine one by one can still multiply to a huge total.
void RealtimeNet::Impl::checkBufferSizes() const
{
    const auto& s = shape;
    const long long bands = static_cast<long long> (bandWidths.size());
    const long long widest = *std::max_element (bandWidths.begin(), bandWidths.end());
    // Rounds up to a multiple of 16, as sizeBuffers does: a widest band of 5 bins needs 22 floats
    // and gets 32.
    const long long stride = (4 * widest + 2 + 15) / 16 * 16;
    const long long d = s.width, slots = (s.context - 1 + 31) / 32 * 32;
    const long long perLayerCache = bands * d * (slots + s.context - 1);
    const long long total = 2 * stride * bands + bands * d * (5 + s.feedForward) + bands * s.heads * std::max<long long> (bands, s.context)
                            + static_cast<long long> (s.binFeatures) * s.bins + static_cast<long long> (s.layers) * 4 * d
                            + static_cast<long long> (s.taps) * s.bins * 4 + perLayerCache * s.layers
                            + static_cast<long long> (s.taps + s.lookAhead) * s.bins * 4 + 4LL * s.fftSize;
    if (total > maxBufferFloats)
        throw std::runtime_error ("unsupported realtime model shape in " + name);
}

// The bias is stored under the id that follows the weight's. Linear holds pointers into tensor
// data instead of copies, which is why the model is kept as a member. The expected dimensions are
// passed along with each request.
RealtimeNet::Linear RealtimeNet::Impl::makeLinear (std::uint32_t id, int rows, int cols) const
{
    Linear result;
    result.weight = model->tensor (id, { rows, cols }).data;
    result.bias = model->tensor (id + 1, { rows }).data;
    result.rows = rows;
    result.cols = cols;
    return result;
}

const float* RealtimeNet::Impl::vectorTensor (std::uint32_t id, int size) const
{
    return model->tensor (id, { size }).data;
}
} // namespace rvb
