#include "ui/views/timeline/TimelineWave.h"

#include "jobs/StemSource.h"
#include "ui/shell/look/Drawing.h"
#include "ui/shell/look/Palette.h"
#include "ui/views/envelopes/WaveEnvelope.h"

#include <cmath>

namespace rev::ui
{
namespace
{
constexpr int maxCachedColumns = 16384;
// Columns kept behind the window when a page is laid anew, so that a small pan back reuses it.
constexpr int pageBehind = 8;

/** How the waveform is drawn: its colours and the geometry of the image. */
struct Look
{
    bool processed = false, comparing = false, busy = false;
    int height = 8;     // image pixels
    float scale = 1.0f; // image pixels per content unit
    int radius = 1;     // the room glow's radius in columns
};

/** The cached full-length envelope of n columns resampled linearly to `columns` columns whose
    centres are at start + (i + 0.5) x secondsPerColumn; the whole length's peak is kept, so zooming
    keeps the scale. */
WaveEnvelope resampled (const WaveEnvelope& full, int n, int columns, double start, double secondsPerColumn, double duration)
{
    WaveEnvelope out;
    out.peak = full.peak;
    const std::pair<const std::vector<double>*, std::vector<double>*> series[] = {
        { &full.dry, &out.dry }, { &full.originalRoom, &out.originalRoom }, { &full.keptRoom, &out.keptRoom }, { &full.newRoom, &out.newRoom }
    };
    for (auto [from, to] : series)
        to->assign (static_cast<size_t> (columns), 0.0);
    for (int i = 0; i < columns; ++i)
    {
        const double p = ((i + 0.5) * secondsPerColumn + start) / duration * n - 0.5;
        const int k = juce::jlimit (0, n - 1, static_cast<int> (std::floor (p)));
        const double f = juce::jlimit (0.0, 1.0, p - k);
        const int k2 = juce::jmin (k + 1, n - 1);
        for (auto [from, to] : series)
            (*to)[static_cast<size_t> (i)] = (1.0 - f) * (*from)[static_cast<size_t> (k)] + f * (*from)[static_cast<size_t> (k2)];
    }
    return out;
}

int glowRadius (double secondsPerColumn)
{
    return juce::jmax (1, static_cast<int> (std::lround (0.03 / juce::jmax (secondsPerColumn, 0.0001))));
}

/** Draws the envelope's columns over [x, x + columns) of the image: the original with its room
    above the middle and the result with its new room below, or for a source without parts its
    level both ways. */
void drawWave (juce::Graphics& g, const WaveEnvelope& e, float x, int columns, const Look& look)
{
    const float u = static_cast<float> (look.height) / 2.0f;
    const float d = look.scale;
    const float amplitude = u - 2.0f * d;
    const auto width = static_cast<float> (columns);
    const auto core = [&e] (int i)
    { return dryCoreLevel (e, i); };

    if (!look.processed)
    {
        g.setColour (colour (look.busy ? Palette::textMuted : Palette::textSoft, 178));
        g.fillPath (makeEnvelopePath (columns, x, width, u, amplitude, -1.0f, core));
        g.fillPath (makeEnvelopePath (columns, x, width, u, amplitude, 1.0f, core));
        return;
    }

    const auto upperGlow = roomGlow (e.originalRoom, nullptr, e.peak, look.radius);
    const auto lowerGlow = roomGlow (e.newRoom, &e.keptRoom, e.peak, look.radius);
    const auto withGlow = [&e] (const std::vector<float>& glow)
    {
        return [&e, &glow] (int i)
        { return dryWithRoomGlowLevel (e, glow, i); };
    };
    const float upperBase = u - d / 2.0f, lowerBase = u + d / 2.0f;
    const auto upperOutline = makeEnvelopePath (columns, x, width, upperBase, amplitude, -1.0f, withGlow (upperGlow));
    const auto lowerOutline = makeEnvelopePath (columns, x, width, lowerBase, amplitude, 1.0f, withGlow (lowerGlow));
    drawGlow (g, upperOutline, colour (Palette::cool), look.comparing ? 1.5f : 1.1f, 0.0f);
    drawGlow (g, lowerOutline, colour (Palette::accent), look.comparing ? 0.55f : 1.35f, 1.0f);
    g.setColour (colour (Palette::textBright).withAlpha (look.comparing ? 0.92f : 0.62f));
    g.fillPath (makeEnvelopePath (columns, x, width, upperBase, amplitude, -1.0f, core));
    g.setColour (colour (Palette::textBright).withAlpha (look.comparing ? 0.62f : 0.92f));
    g.fillPath (makeEnvelopePath (columns, x, width, lowerBase, amplitude, 1.0f, core));
}

juce::int64 firstColumnOf (Model::Range shown, double secondsPerColumn)
{
    return static_cast<juce::int64> (std::llround (shown.getStart() / secondsPerColumn));
}
} // namespace

struct TimelineWave::Cache
{
    WaveEnvelope envelope;
    int columns = 0;

    /** The zoomed page: what it was rendered for, its column grid and the columns drawn. */
    struct Page
    {
        bool isPaged = false;
        Request request;
        Look look;
        int boxColumns = 0; // the window's columns (the image width over the whole length)
        double secondsPerColumn = 0.0;
        juce::int64 first = 0;                  // the grid column at the image's left edge
        juce::int64 validFrom = 0, validTo = 0; // the grid columns drawn, an interval
    } page;
};

TimelineWave::TimelineWave()
    : cache (std::make_unique<Cache>())
{
}

TimelineWave::~TimelineWave() = default;

void TimelineWave::release()
{
    image = {};
    cache->page.isPaged = false;
}

void TimelineWave::render (const Request& request, Model& model)
{
    cache->page.isPaged = false;
    if (request.box.isEmpty() || request.result == nullptr || !request.result->areEnvelopesReady())
    {
        release();
        return;
    }
    const auto& result = *request.result;
    const int wp = juce::jmax (8, static_cast<int> (std::ceil (static_cast<float> (request.box.getWidth()) * request.scale)));
    const int hp = juce::jmax (8, static_cast<int> (std::ceil (static_cast<float> (request.box.getHeight()) * request.scale)));
    Look look;
    look.processed = result.isProcessed();
    look.comparing = request.comparing;
    look.busy = request.busy;
    look.height = hp;
    look.scale = request.scale;
    look.radius = glowRadius (request.shown.getLength() / wp);

    // With fewer envelope values than columns, the columns interpolate between the values rather
    // than repeat them, so a short song's outline has no steps.
    const auto values = static_cast<int> (result.envelopes().original.size());
    const bool interpolated = request.duration > 0.0 && values > 0 && (request.zoomed || values < wp);
    if (interpolated)
    {
        const int n = juce::jmin (values, maxCachedColumns);
        if (envelopeStale || cache->columns != n)
        {
            cache->envelope = buildWaveEnvelope (result, model.scene(), model, n, -1);
            cache->columns = n;
            envelopeStale = false;
        }
    }
    if (request.zoomed && interpolated)
    {
        auto& page = cache->page;
        page.request = request;
        page.look = look;
        page.boxColumns = wp;
        page.secondsPerColumn = juce::jmax (request.shown.getLength() / wp, 1.0e-9);
        const auto k0 = firstColumnOf (request.shown, page.secondsPerColumn);
        page.first = k0 - pageBehind;
        page.validFrom = page.validTo = k0;
        page.isPaged = true;
        image = juce::Image (juce::Image::ARGB, wp + wp / 2 + 2 * pageBehind, hp, true);
        renderColumns (k0, k0 + wp);
        return;
    }

    image = juce::Image (juce::Image::ARGB, wp, hp, true);
    juce::Graphics g (image);
    drawWave (g,
              interpolated ? resampled (cache->envelope, cache->columns, wp, 0.0, request.duration / wp, request.duration)
                           : buildWaveEnvelope (result, model.scene(), model, wp, -1),
              0.0f, wp, look);
}

void TimelineWave::scrollTo (const Request& request, Model& model)
{
    const auto& page = cache->page;
    const auto& last = page.request;
    const bool samePage = page.isPaged && image.isValid() && request.zoomed && !envelopeStale && request.result == last.result
                          && request.box == last.box && request.scale == last.scale && request.comparing == last.comparing
                          && request.busy == last.busy && request.duration == last.duration
                          && std::abs (request.shown.getLength() / page.boxColumns / page.secondsPerColumn - 1.0) < 1.0e-9;
    if (!samePage)
        return render (request, model);
    renderPage (request);
}

void TimelineWave::renderPage (const Request& request)
{
    auto& page = cache->page;
    const auto k0 = firstColumnOf (request.shown, page.secondsPerColumn);
    const auto k1 = k0 + page.boxColumns;
    const auto width = image.getWidth();
    if (k0 < page.first || k1 > page.first + width)
    {
        // Lay the page anew about the window, keeping what both pages share.
        const auto first = k0 > page.first ? k0 - pageBehind : k1 + pageBehind - width;
        const auto shift = first - page.first;
        if (std::abs (shift) < width)
        {
            const int kept = width - static_cast<int> (std::abs (shift));
            if (shift > 0)
                image.moveImageSection (0, 0, static_cast<int> (shift), 0, kept, image.getHeight());
            else
                image.moveImageSection (static_cast<int> (-shift), 0, 0, 0, kept, image.getHeight());
        }
        page.first = first;
        page.validFrom = juce::jmax (page.validFrom, first);
        page.validTo = juce::jmin (page.validTo, first + width);
    }
    if (page.validTo <= k0 || page.validFrom >= k1 || page.validFrom >= page.validTo)
    {
        page.validFrom = page.validTo = k0;
        renderColumns (k0, k1);
        return;
    }
    if (k0 < page.validFrom)
        renderColumns (k0, page.validFrom);
    if (page.validTo < k1)
        renderColumns (page.validTo, k1);
}

void TimelineWave::renderColumns (juce::int64 from, juce::int64 to)
{
    auto& page = cache->page;
    if (to <= from)
        return;
    // The strip is drawn with margins wide enough for the glow's radius and the strokes, then
    // clipped to its own columns, so its pixels match those of a render of the whole window.
    const int margin = page.look.radius + 8;
    const auto start = from - margin;
    const int columns = static_cast<int> (to - from) + 2 * margin;
    const auto envelope = resampled (cache->envelope, cache->columns, columns, static_cast<double> (start) * page.secondsPerColumn,
                                     page.secondsPerColumn, page.request.duration);
    const juce::Rectangle<int> strip (static_cast<int> (from - page.first), 0, static_cast<int> (to - from), image.getHeight());
    image.clear (strip);
    juce::Graphics g (image);
    g.reduceClipRegion (strip);
    drawWave (g, envelope, static_cast<float> (start - page.first), columns, page.look);
    page.validFrom = juce::jmin (page.validFrom, from);
    page.validTo = juce::jmax (page.validTo, to);
}

juce::Rectangle<float> TimelineWave::placement (juce::Rectangle<float> box, Model::Range shown) const
{
    const auto& page = cache->page;
    if (!page.isPaged || !image.isValid())
        return box;
    const float columnWidth = box.getWidth() / static_cast<float> (page.boxColumns);
    const auto k0 = firstColumnOf (shown, page.secondsPerColumn);
    return { box.getX() + static_cast<float> (page.first - k0) * columnWidth, box.getY(), static_cast<float> (image.getWidth()) * columnWidth,
             box.getHeight() };
}
} // namespace rev::ui
