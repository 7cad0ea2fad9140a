/*
 * Forwards the ARA editor model's calls to the processor at the moment of each call, so a renderer
 * or controller that changes between two calls is picked up without a notification here.
 */
#include "processor/ProcessorAraSide.h"

#include "processor/CorvaneProcessor.h"

namespace rev
{
ProcessorAraSide::ProcessorAraSide (CorvaneProcessor& processorToShow)
    : processor (processorToShow)
    , ownModel (processorToShow)
{
}

Scene& ProcessorAraSide::scene()
{
    return *processor.scene();
}

UndoHistory& ProcessorAraSide::history()
{
    return processor.history();
}

ara::EditorView* ProcessorAraSide::editorView()
{
    return processor.getEditorView();
}

ara::PlaybackRenderer* ProcessorAraSide::playbackRenderer()
{
    return processor.getPlaybackRenderer();
}

ara::EditorRenderer* ProcessorAraSide::editorRenderer()
{
    return processor.getEditorRenderer();
}

CorvaneDocumentController* ProcessorAraSide::insertController()
{
    return processor.insertController();
}

std::vector<ara::PlaybackRegion*> ProcessorAraSide::editorRegions()
{
    return processor.editorRegions();
}

// The three figures are separate reads, not one snapshot, so an audio block may run between them.
HostPosition ProcessorAraSide::hostPosition()
{
    return { processor.hostPositionSeconds(), processor.isHostPlaying(), processor.lastAraAudioMs() };
}

// Standalone gives false; an unbound plug-in gives true, and a bound one gives true only while ARA
// streams.
bool ProcessorAraSide::allowsLive()
{
    return processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone
           && (!processor.isBoundToARA() || processor.isAraStreaming());
}
} // namespace rev
