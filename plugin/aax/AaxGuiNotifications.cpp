/*
 * Takes a host notification on the calling thread, copies its values into a Note and queues that
 * for the message thread, where deliver() writes it to the editor. The lock covers the editor
 * pointer alone and is released before anything is queued.
 */
#include "plugin/aax/AaxGuiNotifications.h"

#include "ui/editor/window/CorvaneEditor.h"

#include <cstring>
#include <optional>

namespace rev::aax
{
namespace
{
/** What one notification carries to the message thread. */
struct Note
{
    AAX_CTypeID type = 0;
    std::uint32_t size = 0;
    std::optional<juce::Point<float>> maxView; // width, height
};

// The properties are set before the command is posted, so its handler finds them in place. Without
// a maxView the size from an earlier notice stays.
void deliver (juce::Component& editor, const Note& note)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& properties = editor.getProperties();
    properties.set (AaxGuiNotifications::noteTypeProperty, static_cast<int> (note.type));
    properties.set (AaxGuiNotifications::noteBytesProperty, static_cast<int> (note.size));
    if (note.maxView)
    {
        properties.set (CorvaneEditor::maxViewWidthProperty, static_cast<double> (note.maxView->x));
        properties.set (CorvaneEditor::maxViewHeightProperty, static_cast<double> (note.maxView->y));
    }
    editor.postCommandMessage (CorvaneEditor::viewSizeCommand);
}
} // namespace

void AaxGuiNotifications::setEditor (juce::Component* shown)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const std::lock_guard<std::mutex> hold (lock);
    editor = shown;
}

AAX_Result AaxGuiNotifications::NotificationReceived (AAX_CTypeID type, const void* data, std::uint32_t size)
{
    juce::Component::SafePointer<juce::Component> target;
    {
        const std::lock_guard<std::mutex> hold (lock);
        target = editor;
    }
    if (target == nullptr)
        return resultOk;

    Note note;
    note.type = type;
    note.size = size;
    // Both floats need 8 bytes; a shorter or null payload is still delivered, but without a size.
    // The height comes first, so 600 then 900 becomes the point (900, 600).
    if (type == viewSizeNotification && data != nullptr && size >= 8)
    {
        float height = 0.0f, width = 0.0f;
        std::memcpy (&height, data, sizeof (float));
        std::memcpy (&width, static_cast<const char*> (data) + sizeof (float), sizeof (float));
        note.maxView = juce::Point<float> (width, height);
    }
    // The lambda holds copies, so the host's data is not needed after this call returns. The
    // editor may be deleted while the message waits, hence the second check.
    juce::MessageManager::callAsync ([target, note]
                                     {
                                         if (auto* shown = target.getComponent())
                                             deliver (*shown, note); });
    return resultOk;
}
} // namespace rev::aax
