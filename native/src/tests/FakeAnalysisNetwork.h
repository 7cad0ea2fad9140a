/*
 * Runs the real window planning and batching over a fake window network, so code that needs an
 * AnalysisNetwork works without a device. The constructor turns the shares into a constant mask
 * rule, which the batcher then applies window by window. setOverlap and setJoin choose between two
 * plans; demix and windowCount test the same join, so they follow the same plan. demixUnits works
 * only after setJoin.
 */
#pragma once

#include "native/src/cli/AnalysisNetwork.h"
#include "native/src/device/DeviceFailure.h"
#include "native/src/stft/WindowBatcher.h"
#include "native/src/tests/FakeWindowNetwork.h"

#include <memory>
#include <stdexcept>

namespace rvb::testing
{
/** An analysis network over the real window plans and batch loop, with a fake device: the
    separation gives part k a constant share of every bin, the de-reverb keeps `dryShare`. */
class FakeAnalysisNetwork : public AnalysisNetwork
{
public:
    FakeAnalysisNetwork (NetworkKind kind, int32_t chunkSamples, std::vector<float> shares, int32_t windowGroup = 4)
        : window (chunkSamples, 1, static_cast<int> (shares.size()), kind == NetworkKind::dereverb)
        , batcher (window)
        , group (windowGroup)
    {
        // Even values are real parts, so each mask is share + 0i and scales a bin without turning
        // its phase: a share of 0.25 makes 2 + 4i into 0.5 + 1i. The shares are captured by copy
        // because the rule outlives the constructor's argument.
        window.rule = [shares] (int estimator, int value, float)
        { return value % 2 == 0 ? shares[static_cast<size_t> (estimator)] : 0.0f; };
    }

    /** What the run asked of the network, kept beyond its life. */
    struct Record
    {
        float position = -1.0f;
        int unitCalls = 0;
    };
    // Not owned; null means nothing is recorded. The pointed-to record must stay alive while the
    // network is used.
    Record* record = nullptr;

    /** Thrown from demix when set: a device that stops in the middle of a run. */
    bool failsOnDemix = false;

    int32_t chunk() const override { return window.chunk(); }
    int32_t estimators() const override { return window.estimators(); }
    bool isConditioned() const override { return true; }

    void setOverlap (int32_t n) override
    {
        if (n <= 0)
            return;
        // Checked before anything is stored, so a throw leaves the previous plan in force.
        checkFixedOverlap (chunk(), n, group);
        overlap = n;
        // demix and windowCount test the join first, so a leftover step would win over the new
        // overlap.
        join = {};
    }

    void setJoin (int32_t step, int32_t fade) override
    {
        // Summed in 64 bits so that two large values can't wrap past the check. A step and fade
        // that fill the chunk exactly are allowed.
        if (step <= 0 || fade <= 0 || static_cast<int64_t> (step) + fade > chunk())
            throw std::runtime_error ("bad window join");
        join = { step, fade };
    }

    void setPosition (float p) override
    {
        if (record != nullptr)
            record->position = p;
    }
    float dereverbPosition (const std::string& strength) const override
    {
        if (strength == "xhigh")
            throw std::runtime_error ("this de-reverb model has no xhigh position");
        return 0.75f;
    }

    std::vector<Stereo> demix (const Stereo& signal, const WindowProgress& progress) override
    {
        if (failsOnDemix)
            throw DeviceFailure ("the GPU stopped");
        return join.step > 0 ? demixJoined (batcher, signal, join, progress) : demixFixed (batcher, signal, group, overlap, progress);
    }

    std::vector<Stereo> demixUnits (const Stereo& signal, const std::vector<WindowUnit>& units, const WindowProgress& progress) override
    {
        if (join.step <= 0)
            throw std::runtime_error ("demixUnits needs a join");
        if (record != nullptr)
            ++record->unitCalls;
        return demixPlanned (batcher, signal, units, join, progress);
    }

    int64_t windowCount (int64_t length) const override
    {
        return join.step > 0 ? joinedWindowCount (length, chunk(), join.step) : fixedWindowCount (length, chunk(), overlap);
    }

    std::string deviceName() const override { return "Fake \"CPU\" fp32"; }
    std::string adapter() const override { return "test adapter"; }
    bool isGpu() const override { return false; }
    double secondsPerWindow() const override { return batcher.secondsPerWindow(); }
    int64_t silentWindows() const override { return batcher.silentWindows(); }

    FakeWindowNetwork& windowNetwork() { return window; }

private:
    // Must stay declared before the batcher, which is constructed from it: members initialise in
    // declaration order.
    FakeWindowNetwork window;
    WindowBatcher batcher;
    int32_t group = 4, overlap = 4;
    WindowJoin join;
};
} // namespace rvb::testing
