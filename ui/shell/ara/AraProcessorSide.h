#pragma once

#include "ara/HostPositionSlot.h"

#include <vector>

namespace rev
{
class CorvaneDocumentController;
class Scene;
class UndoHistory;

namespace ara
{
class EditorView;
class EditorRenderer;
class PlaybackRegion;
class PlaybackRenderer;
} // namespace ara
} // namespace rev

namespace rev::ui
{
class Model;

/** What the ARA model needs of the processor it shows, without knowing the processor (which sits
    above the editor): its own model, its scene and history, its ARA roles and its reports. The
    processor implements it; the editor's model owns it, and the processor outlives both. Message
    thread only. */
class AraProcessorSide
{
public:
    virtual ~AraProcessorSide() = default;

    /** The processor's own model: what the ARA model does as that model does (the processor's
        parameters through the host, the limiter, Live mode, telling the host). */
    virtual Model& processorModel() = 0;

    virtual Scene& scene() = 0;
    virtual UndoHistory& history() = 0;

    /** The roles the host bound the instance to; each may be null. */
    virtual ara::EditorView* editorView() = 0;
    virtual ara::PlaybackRenderer* playbackRenderer() = 0;
    virtual ara::EditorRenderer* editorRenderer() = 0;

    /** The document controller of the instance's editor renderer while the instance is bound in
        the insert shape and the controller lives; null otherwise. */
    virtual CorvaneDocumentController* insertController() = 0;

    /** The playback regions of the instance's editor renderer, or none. */
    virtual std::vector<ara::PlaybackRegion*> editorRegions() = 0;

    /** The host position the audio thread last wrote, with its stamp (0 = never). */
    virtual HostPosition hostPosition() = 0;

    /** Live may run here: the instance is a plug-in, not bound to ARA unless it streams. */
    virtual bool allowsLive() = 0;
};
} // namespace rev::ui
