/*
 * Keeps the lists of regions and sequences a renderer works on, and the editor's selection, all as
 * pointers it does not own. Each effective list change runs between a will hook and a did hook,
 * while null, duplicate or unknown objects are ignored without calling either.
 */
#include "platform/ara/AraRenderers.h"

#include <algorithm>

namespace rev::ara
{
void RendererRegions::addPlaybackRegion (PlaybackRegion* region)
{
    if (region == nullptr || std::find (regions.begin(), regions.end(), region) != regions.end())
        return;
    willAddPlaybackRegion (region);
    regions.push_back (region);
    didAddPlaybackRegion (region);
}

void RendererRegions::removePlaybackRegion (PlaybackRegion* region)
{
    const auto found = std::find (regions.begin(), regions.end(), region);
    if (found == regions.end())
        return;
    willRemovePlaybackRegion (region);
    // The position is looked up again because a hook that changed the vector would have left the
    // earlier iterator invalid.
    regions.erase (std::find (regions.begin(), regions.end(), region));
    didRemovePlaybackRegion (region);
}

void EditorRenderer::addRegionSequence (RegionSequence* sequence)
{
    if (sequence == nullptr || std::find (sequences.begin(), sequences.end(), sequence) != sequences.end())
        return;
    willAddRegionSequence (sequence);
    sequences.push_back (sequence);
    didAddRegionSequence (sequence);
}

void EditorRenderer::removeRegionSequence (RegionSequence* sequence)
{
    if (std::find (sequences.begin(), sequences.end(), sequence) == sequences.end())
        return;
    willRemoveRegionSequence (sequence);
    sequences.erase (std::find (sequences.begin(), sequences.end(), sequence));
    didRemoveRegionSequence (sequence);
}

void EditorView::notifySelection (const ViewSelection& next)
{
    // The selection is stored before the listeners run, so a listener that calls getViewSelection
    // sees the new one.
    selection = next;
    listeners.call ([this] (Listener& l)
                    { l.onNewSelection (selection); });
}

void EditorView::forgetRegion (const PlaybackRegion* region)
{
    auto& regions = selection.playbackRegions;
    // Only the address is compared and the order of the rest is kept: forgetting B in A, B, C
    // leaves A, C.
    regions.erase (std::remove (regions.begin(), regions.end(), region), regions.end());
}

void EditorView::forgetSequence (const RegionSequence* sequence)
{
    auto& sequences = selection.regionSequences;
    sequences.erase (std::remove (sequences.begin(), sequences.end(), sequence), sequences.end());
}
} // namespace rev::ara
