#pragma once

#include "ui/shell/model/Model.h"

namespace rev
{
class CorvaneProcessor;
}

namespace rev::ui
{
/** The editor's model over one processor that is not bound to ARA: every answer is read fresh from
    the processor, so it holds nothing but the reference. The editor that owns it never outlives
    the processor. Message thread only. */
class ProcessorModel final : public Model
{
public:
    explicit ProcessorModel (CorvaneProcessor& processorToShow) noexcept;

    Scene* scene() override;
    std::shared_ptr<const ShapedIr> roomIr (int stem) override;
    SourceState sourceState() override;
    void cancelProcessing() override {}
    void startProcessing (const AnalysisOptions&) override {}
    double playheadSeconds() override { return 0.0; }
    bool isPlaying() override { return false; }
    bool isComparing() override { return false; }
    void setComparing (bool) override {}
    float outputGainDb() override { return 0.0f; }
    void setOutputGainDb (float) override {}
    float originalTrimDb() override { return 0.0f; }
    void setOriginalTrimDb (float) override {}
    float takeStemMeter (int, int) override { return 0.0f; }
    int revision() override { return 0; }
    void beginParamGesture (int, int) override {}
    void setParam (int, int, float) override {}
    void endParamGesture (int, int) override {}
    void setRoom (int, const juce::String&) override {}
    void setEqBands (int, const EqBands&, int) override {}

private:
    CorvaneProcessor& processor;
};
} // namespace rev::ui
