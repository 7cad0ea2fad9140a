#pragma once

#include "native/src/audio/Stereo.h"
#include "native/src/stft/WindowPlans.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rvb
{
/** The engine's two networks. */
enum class NetworkKind
{
    separation,
    dereverb
};

/** One network of an analysis or benchmark run, set up on its device with its model: the
    whole-signal operations and the figures the run reports. Made, used and released on the
    engine's main thread; only one is held at a time. */
class AnalysisNetwork
{
public:
    virtual ~AnalysisNetwork() = default;

    virtual int32_t chunk() const = 0;
    virtual int32_t estimators() const = 0;
    virtual bool isConditioned() const = 0;

    /** Fixed-overlap windows, n per window length; rejects an n that doesn't fit the window
        (and a model window group below 1). Nothing when n is 0 or less. */
    virtual void setOverlap (int32_t n) = 0;
    /** Joined windows; "bad window join" unless both are above 0 and fit the window length. */
    virtual void setJoin (int32_t step, int32_t fade) = 0;
    virtual void setPosition (float position) = 0;
    /** The model's strength position for a strength word. */
    virtual float dereverbPosition (const std::string& strength) const = 0;

    virtual std::vector<Stereo> demix (const Stereo& signal, const WindowProgress& progress) = 0;
    /** "demixUnits needs a join" without a join. */
    virtual std::vector<Stereo> demixUnits (const Stereo& signal, const std::vector<WindowUnit>& units, const WindowProgress& progress) = 0;
    /** The windows demix would run for a signal of `length` samples. */
    virtual int64_t windowCount (int64_t length) const = 0;

    virtual std::string deviceName() const = 0;
    virtual std::string adapter() const = 0;
    virtual bool isGpu() const = 0;
    virtual double secondsPerWindow() const = 0;
    virtual int64_t silentWindows() const = 0;
};

/** Obtains a network's model and sets it up on the device that a --device word asks for, with
    the model's host weights released. Throws the model's or the device's failure. */
using NetworkOpener = std::function<std::unique_ptr<AnalysisNetwork> (NetworkKind kind, const std::string& device)>;

/** The installed models on the compute devices. */
std::unique_ptr<AnalysisNetwork> openInstalledNetwork (NetworkKind kind, const std::string& device);
} // namespace rvb
