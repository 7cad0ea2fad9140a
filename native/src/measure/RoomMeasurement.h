#pragma once

#include "native/src/audio/Stereo.h"
#include "native/src/measure/Biquad.h"

#include <array>
#include <cstddef>
#include <vector>

namespace rvb
{
/** What one part's room measured: its reverberation time, its level against the dry part and
    the dry part's third-octave spectrum. */
struct RoomMeasurement
{
    double t60 = 0.0;             // seconds, 0 when not measured
    double roomDb = -120.0;       // dB, -120 when the dry part has no level
    std::vector<double> spectrum; // 30 bands from 25 Hz, dB against the total
};

inline constexpr int kSpectrumBands = 30;

/** Measures the room taken out of a part from its dry signal and its room signal (part - dry).
    Keeps all of its state local: several threads may measure at once. */
RoomMeasurement measureRoom (const Stereo& dry, const Stereo& room, double rate);

/** The K-weighting of loudness measurement (high shelf, then high pass) for a rate. */
std::array<Biquad, 2> kWeightingFilters (double rate);

/** Mean square of the K-weighted signal over both channels. */
double kWeightedMeanSquare (const Stereo& audio, double rate);

/** Reverberation time of an impulse response in seconds, 0 when it can't be told. With
    compensateTail the energy cut off at the noise floor is estimated from the decay's slope;
    leastFit above 0 refuses decays whose curve is less straight than that (r squared). */
double decayTime (const double* response, size_t count, double rate, bool compensateTail, double leastFit);
double decayTime (const std::vector<double>& response, double rate, bool compensateTail, double leastFit);
double decayTime (const std::vector<float>& response, double rate, bool compensateTail, double leastFit);

/** The time at which a backward-integrated decay (blocks of blockLength samples) first falls to
    a level in dB below its start; -1 when it never does. */
double decayCrossing (const std::vector<double>& integral, double levelDb, size_t blockLength, double rate);
} // namespace rvb
