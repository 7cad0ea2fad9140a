#pragma once

#include "bench/MachineLoad.h"

#include <zita-convolver.h>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <vector>

// The peers a user would pick for a room and its EQ, for the benchmarks that set ours beside
// them in one run: zita-convolver at its smallest partition, and a cascade of biquad bells.

namespace rev::bench
{
/** CPU time of the whole process, so that the peers' worker threads are counted. */
inline double processCpuSeconds() noexcept
{
    timespec t{};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + 1e-9 * static_cast<double> (t.tv_nsec);
}

/** A stereo zita-convolver at partition 64 (no latency when the host block is 64 or more), its
    worker threads started and running. Host blocks are multiples of the quantum. */
class ZitaStereo
{
public:
    static constexpr int partition = 64;

    ZitaStereo (const float* const* room, int samples, int hostBlock)
        : ir (room[0], room[0] + samples)
        , irRight (room[1], room[1] + samples)
        , quantum (std::min (hostBlock, partition))
    {
        if (convolver.configure (2, 2, static_cast<uint32_t> (samples), static_cast<uint32_t> (quantum), partition, Convproc::MAXPART, 0.0f) != 0)
            throw std::runtime_error ("zita-convolver refused the configuration");
        convolver.impdata_create (0, 0, 1, ir.data(), 0, samples);
        convolver.impdata_create (1, 1, 1, irRight.data(), 0, samples);
        if (convolver.start_process (0, SCHED_OTHER) != 0)
            throw std::runtime_error ("zita-convolver could not start its threads");
        // start_process returns before the worker threads run. A period processed in sync mode
        // waits for every level's thread to finish its cycle; once the longest level has
        // completed one, every thread is running.
        std::vector<float> silence (static_cast<size_t> (quantum), 0.0f);
        for (int i = 0; i < 2 * Convproc::MAXPART / quantum + 4; ++i)
            period (silence.data(), silence.data());
    }

    ~ZitaStereo()
    {
        convolver.stop_process();
        while (!convolver.check_stop())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        convolver.cleanup();
    }

    ZitaStereo (const ZitaStereo&) = delete;
    ZitaStereo& operator= (const ZitaStereo&) = delete;

    void process (float* left, float* right, int n)
    {
        for (int i = 0; i < n; i += quantum)
            period (left + i, right + i);
    }

    /** Samples by which the output lags the input (found by an output check): none at the
        smallest partition, a partition and a period below it. */
    int latency() const { return quantum == partition ? 0 : partition + quantum; }
    int lateCycles() const { return late; }

private:
    void period (float* left, float* right)
    {
        std::copy (left, left + quantum, convolver.inpdata (0));
        std::copy (right, right + quantum, convolver.inpdata (1));
        if ((convolver.process (true) & Convproc::FL_LATE) != 0)
            ++late;
        std::copy (convolver.outdata (0), convolver.outdata (0) + quantum, left);
        std::copy (convolver.outdata (1), convolver.outdata (1) + quantum, right);
    }

    std::vector<float> ir, irRight;
    int quantum;
    int late = 0;
    Convproc convolver;
};

/** A stereo cascade of biquad bells (RBJ peaking, transposed direct form II, float), as an
    equaliser plug-in runs them. */
class BiquadEq
{
public:
    struct Band
    {
        double frequency, gainDb, q;
    };

    BiquadEq (const std::vector<Band>& bands, double rate)
    {
        for (const auto& b : bands)
        {
            const double a = std::pow (10.0, b.gainDb / 40.0);
            const double w = 2.0 * 3.14159265358979323846 * b.frequency / rate;
            const double alpha = std::sin (w) / (2.0 * b.q);
            const double a0 = 1.0 + alpha / a;
            Section s;
            s.b0 = static_cast<float> ((1.0 + alpha * a) / a0);
            s.b1 = static_cast<float> (-2.0 * std::cos (w) / a0);
            s.b2 = static_cast<float> ((1.0 - alpha * a) / a0);
            s.a1 = s.b1;
            s.a2 = static_cast<float> ((1.0 - alpha / a) / a0);
            sections.push_back (s);
        }
    }

    void process (float* left, float* right, int n) noexcept
    {
        for (auto& s : sections)
        {
            s.run (left, n, s.left);
            s.run (right, n, s.right);
        }
    }

private:
    struct Section
    {
        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        float left[2]{}, right[2]{};

        void run (float* x, int n, float* z) const noexcept
        {
            float z1 = z[0], z2 = z[1];
            for (int i = 0; i < n; ++i)
            {
                const float in = x[i];
                const float out = b0 * in + z1;
                z1 = b1 * in - a1 * out + z2;
                z2 = b2 * in - a2 * out;
                x[i] = out;
            }
            z[0] = z1;
            z[1] = z2;
        }
    };

    std::vector<Section> sections;
};
} // namespace rev::bench
