#include "ui/views/timeline/TimelineWave.h"

#include "jobs/StemSource.h"
#include "ui/shell/look/Drawing.h"
#include "ui/shell/look/Palette.h"
#include "ui/views/envelopes/WaveEnvelope.h"

#include <cmath>

namespace rev::ui
{
struct TimelineWave::Cache
{
    WaveEnvelope envelope;
    int columns = 0;
};

namespace
{
constexpr int maxCachedColumns = 16384;

/** The cached full-length envelope resampled linearly to the shown range; the whole length's peak
    is kept, so zooming keeps the scale. */
WaveEnvelope resampled (const WaveEnvelope& full, int n, int columns, Model::Range shown, double duration)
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
        const double p = ((i + 0.5) / columns * shown.getLength() + shown.getStart()) / duration * n - 0.5;
        const int k = juce::jlimit (0, n - 1, static_cast<int> (std::floor (p)));
        const double f = juce::jlimit (0.0, 1.0, p - k);
        const int k2 = juce::jmin (k + 1, n - 1);
        for (auto [from, to] : series)
            (*to)[static_cast<size_t> (i)] = (1.0 - f) * (*from)[static_cast<size_t> (k)] + f * (*from)[static_cast<size_t> (k2)];
    }
    return out;
}
} // namespace

TimelineWave::TimelineWave()
    : cache (std::make_unique<Cache>())
{
}

TimelineWave::~TimelineWave() = default;

void TimelineWave::release()
{
    image = {};
}

void TimelineWave::render (const Request& request, Model& model)
{
    if (request.box.isEmpty() || request.result == nullptr || !request.result->areEnvelopesReady())
    {
        release();
        return;
    }
    const auto& result = *request.result;
    const int wp = juce::jmax (8, static_cast<int> (std::ceil (static_cast<float> (request.box.getWidth()) * request.scale)));
    const int hp = juce::jmax (8, static_cast<int> (std::ceil (static_cast<float> (request.box.getHeight()) * request.scale)));

    WaveEnvelope shownEnvelope;
    if (request.zoomed && request.duration > 0.0)
    {
        const auto values = static_cast<int> (result.envelopes().original.size());
        const int n = values < wp ? wp : juce::jmin (values, maxCachedColumns);
        if (envelopeStale || cache->columns != n)
        {
            cache->envelope = buildWaveEnvelope (result, model.scene(), model, n, -1);
            cache->columns = n;
            envelopeStale = false;
        }
        shownEnvelope = resampled (cache->envelope, n, wp, request.shown, request.duration);
    }
    else
    {
        shownEnvelope = buildWaveEnvelope (result, model.scene(), model, wp, -1);
    }

    image = juce::Image (juce::Image::ARGB, wp, hp, true);
    juce::Graphics g (image);
    const auto& e = shownEnvelope;
    const float u = static_cast<float> (hp) / 2.0f;
    const float d = request.scale;
    const float amplitude = u - 2.0f * d;
    const auto width = static_cast<float> (wp);
    const auto core = [&e] (int i)
    { return dryCoreLevel (e, i); };

    if (!result.isProcessed())
    {
        g.setColour (colour (request.busy ? Palette::textMuted : Palette::textSoft, 178));
        g.fillPath (makeEnvelopePath (wp, 0.0f, width, u, amplitude, -1.0f, core));
        g.fillPath (makeEnvelopePath (wp, 0.0f, width, u, amplitude, 1.0f, core));
        return;
    }

    const double secondsPerColumn = juce::jmax (request.shown.getLength() / wp, 0.0001);
    const int radius = juce::jmax (1, static_cast<int> (std::lround (0.03 / secondsPerColumn)));
    const auto upperGlow = roomGlow (e.originalRoom, nullptr, e.peak, radius);
    const auto lowerGlow = roomGlow (e.newRoom, &e.keptRoom, e.peak, radius);
    const auto withGlow = [&e] (const std::vector<float>& glow)
    {
        return [&e, &glow] (int i)
        { return dryWithRoomGlowLevel (e, glow, i); };
    };
    const float upperBase = u - d / 2.0f, lowerBase = u + d / 2.0f;
    const auto upperOutline = makeEnvelopePath (wp, 0.0f, width, upperBase, amplitude, -1.0f, withGlow (upperGlow));
    const auto lowerOutline = makeEnvelopePath (wp, 0.0f, width, lowerBase, amplitude, 1.0f, withGlow (lowerGlow));
    drawGlow (g, upperOutline, colour (Palette::cool), request.comparing ? 1.5f : 1.1f, 0.0f);
    drawGlow (g, lowerOutline, colour (Palette::accent), request.comparing ? 0.55f : 1.35f, 1.0f);
    g.setColour (colour (Palette::textBright).withAlpha (request.comparing ? 0.92f : 0.62f));
    g.fillPath (makeEnvelopePath (wp, 0.0f, width, upperBase, amplitude, -1.0f, core));
    g.setColour (colour (Palette::textBright).withAlpha (request.comparing ? 0.62f : 0.92f));
    g.fillPath (makeEnvelopePath (wp, 0.0f, width, lowerBase, amplitude, 1.0f, core));
}
} // namespace rev::ui
