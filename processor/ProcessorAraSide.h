#pragma once

#include "processor/ProcessorModel.h"
#include "ui/shell/ara/AraProcessorSide.h"

namespace rev
{
class CorvaneProcessor;

/** What the editor's ARA model reaches of the processor, read fresh at each call; it keeps the
    processor's own model for what the ARA model does as that model does. Made by createEditor
    and owned by the ARA model; the processor outlives it. Message thread only. */
class ProcessorAraSide final : public ui::AraProcessorSide
{
public:
    explicit ProcessorAraSide (CorvaneProcessor& processorToShow);

    ui::Model& processorModel() override { return ownModel; }
    Scene& scene() override;
    UndoHistory& history() override;
    ara::EditorView* editorView() override;
    ara::PlaybackRenderer* playbackRenderer() override;
    ara::EditorRenderer* editorRenderer() override;
    CorvaneDocumentController* insertController() override;
    std::vector<ara::PlaybackRegion*> editorRegions() override;
    HostPosition hostPosition() override;
    bool allowsLive() override;

private:
    CorvaneProcessor& processor;
    ui::ProcessorModel ownModel;
};
} // namespace rev
