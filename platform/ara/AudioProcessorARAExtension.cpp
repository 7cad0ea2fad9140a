#include "platform/ara/AudioProcessorARAExtension.h"

namespace rev::ara
{
bool AudioProcessorARAExtension::bindToARA (PlaybackRenderer* playback, EditorRenderer* editor, EditorView* view)
{
    if (bound)
        return false;
    playbackRenderer = playback;
    editorRenderer = editor;
    editorView = view;
    bound = true;
    didBindToARA();
    return true;
}
} // namespace rev::ara
