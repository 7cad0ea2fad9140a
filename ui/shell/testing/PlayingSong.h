#pragma once

#include "core/words/PartTable.h"
#include "ui/shell/testing/FakeModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace rev::ui::testing
{
/** For the benchmarks and the gallery: plays a FakeModel's song as the audio side would, so that
    the views have something that moves. advance() moves the playhead (round at the song's end),
    gives every part's meters a level that swells with the song, and feeds the scope with a real
    signal (a chord of harmonics under quiet seeded noise, at the scope's rate), moving its
    generation on as a new block of the audio thread would. The scope keeps its newest 8192
    samples; advance() allocates nothing.

    Message thread only, like the FakeModel it drives; the model outlives it. */
class PlayingSong
{
public:
    static constexpr size_t scopeLength = 8192;

    explicit PlayingSong (FakeModel& modelToPlay)
        : model (modelToPlay)
    {
        model.values.isPlaying = true;
        model.values.scopeSamples.assign (scopeLength, 0.0f);
        makeSignal (model.values.scopeSampleRate);
    }

    /** Plays on for `seconds`. */
    void advance (double seconds)
    {
        const double rate = model.values.scopeSampleRate;
        const double length = std::max (1.0, model.durationSeconds());
        auto& v = model.values;
        v.playheadSeconds = std::fmod (v.playheadSeconds + seconds, length);

        const auto fresh = std::min (scopeLength, static_cast<size_t> (std::lround (seconds * rate)));
        auto& scope = v.scopeSamples;
        std::rotate (scope.begin(), scope.begin() + static_cast<std::ptrdiff_t> (fresh), scope.end());
        const auto swell = static_cast<float> (0.55 + 0.45 * std::sin (v.playheadSeconds * 0.7));
        for (size_t i = scope.size() - fresh; i < scope.size(); ++i)
        {
            scope[i] = swell * signal[next];
            next = (next + 1) % signal.size();
        }
        ++v.scopeGeneration;

        for (int p = 0; p < kPartCount; ++p)
        {
            const auto level = swell * static_cast<float> (0.35 + 0.3 * std::abs (std::sin (v.playheadSeconds * (1.3 + 0.4 * p))));
            v.stemMeters[static_cast<size_t> (p)] = { level, 0.6f * level, 0.35f * level };
        }
    }

private:
    /** One second of the signal, made once: a low chord with falling harmonics (a mix has most of
        its energy low) under quiet seeded noise. */
    void makeSignal (double rate)
    {
        constexpr double roots[] = { 110.0, 138.59, 164.81 };
        signal.resize (static_cast<size_t> (std::max (1.0, rate)));
        std::uint32_t noise = 12345u;
        for (size_t i = 0; i < signal.size(); ++i)
        {
            double sum = 0.0;
            for (const double root : roots)
                for (int h = 1; h <= 8; ++h)
                    sum += std::sin (2.0 * juce::MathConstants<double>::pi * root * h * static_cast<double> (i) / rate) / (h * 6.0);
            noise = noise * 1664525u + 1013904223u;
            signal[i] = static_cast<float> (sum + 0.02 * (static_cast<double> (noise >> 8) / 8388608.0 - 1.0));
        }
    }

    FakeModel& model;
    std::vector<float> signal;
    size_t next = 0;
};
} // namespace rev::ui::testing
