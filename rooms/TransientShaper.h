#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>
#include <vector>

namespace rev
{
/** Makes a part's attacks harder or softer and its sustain longer or shorter (tattack, tsustain:
    -100..100, 0 = no change) from four envelope followers of the left channel; a positive attack
    adds a broad presence lift around 4500 Hz. Single-threaded per instance: the mixer's lane runs
    it on the audio thread, the transient view its own instance on the message thread. `process`
    never allocates; `prepare` does. */
class TransientShaper
{
public:
    struct Follower
    {
        float gain = 0.0f;
        float envelope = 0.0f;
        float smoothed = 0.0f;
        float smoothTime = 0.0f;
        float smoothCoef = 0.0f;
        float releaseTime = 0.0f;
        float releaseCoef = 0.0f;
        float sustainCoef = 0.0f;
        float omega = 0.0f;
        float grow = 0.0f;
        float rate = 0.0f;
        float period = 0.0f;
        uint32_t noiseState = 1;
    };

    TransientShaper();
    ~TransientShaper();

    void prepare (double newSampleRate, int maxBlock);

    /** Shapes both channels in place; blocks longer than the prepared size are handled in
        consecutive chunks. Does nothing before `prepare`. */
    void process (float attack, float sustain, float* left, float* right, int n);

    /** Clears the presence filters (the followers keep their state). */
    void resetPresence();

    const Follower& transientFast() const noexcept { return fastTransientFollower; }
    const Follower& transientSlow() const noexcept { return slowTransientFollower; }
    const Follower& sustainPeak() const noexcept { return sustainPeakFollower; }
    const Follower& sustainTail() const noexcept { return sustainTailFollower; }
    bool isPresenceOn() const noexcept { return presenceOn; }
    float lastPresenceGain() const noexcept { return presenceGainNow; }
    int chunkSize() const noexcept { return chunkSamples; }

    /** T(x) = 2^(12x - 9) seconds: 0 gives 1.95 ms, 0.75 gives 1 s. */
    static float timeFromParameter (float x) noexcept;

private:
    static void setTimes (Follower& f, float smoothParam, float releaseParam, float gain, bool fast) noexcept;
    void shapeChunk (float* left, float* right, int n) noexcept;
    void applyPresence (float a, float* left, float* right, int n) noexcept;

    Follower fastTransientFollower, slowTransientFollower, sustainPeakFollower, sustainTailFollower;
    int chunkSamples = 0;
    float attackAmount = 0.0f;
    float sustainAmount = 0.0f;
    juce::dsp::IIR::Coefficients<float>::Ptr presenceCoefficients;
    std::array<std::array<float, 2>, 2> presenceState{}; // per channel the biquad's two states
    double sampleRate = 48000.0;
    float presenceGainNow = 0.0f;
    bool presenceOn = false;
};
} // namespace rev
