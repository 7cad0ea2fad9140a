#pragma once

#include <vector>

namespace rev::ui
{
/** The sample rate of the transient view's example and of its level envelopes. */
constexpr double transientExampleRate = 48000.0;
/** The silent lead-in of the example, in samples. */
constexpr int transientExampleLeadIn = 960;

/** The transient view's example hit: 0.32 s at 48000 Hz, 960 silent samples, then a decaying
    220/440 Hz body and a short burst of seeded noise. Built once per process on first use (from
    any thread) and never changed. */
const std::vector<float>& transientExampleSignal();

/** Levels in dB of `samples` (at 48000 Hz), one every 24 samples over 432-sample windows: value k
    is the mean square of the samples in [1176 + 24 k - 432, 1176 + 24 k), so it is centred on
    sample 960 + 24 k. (N - 961) / 24 + 1 values for N > 960 samples, else none. Pure. */
std::vector<float> levelEnvelope (const std::vector<float>& samples);

/** The level envelope of the example passed through a fresh rev::TransientShaper (prepared for
    48000 Hz and blocks of 512) with these amounts: what the transient view draws. Pure; it runs
    the shaper over the whole example, so callers do it only when an amount changed. */
std::vector<float> shapedExampleEnvelope (float attack, float sustain);
} // namespace rev::ui
