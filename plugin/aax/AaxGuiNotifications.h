#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <mutex>

namespace rev::aax
{
/** The AAX interface's four-character type code and result code, as the GUI object's notification
    call carries them. */
using AAX_CTypeID = std::uint32_t;
using AAX_Result = std::int32_t;

constexpr AAX_Result resultOk = 0;

/** A four-character code, the first character in the most significant byte. */
constexpr AAX_CTypeID fourCharCode (char a, char b, char c, char d)
{
    return (static_cast<AAX_CTypeID> (static_cast<unsigned char> (a)) << 24) | (static_cast<AAX_CTypeID> (static_cast<unsigned char> (b)) << 16)
           | (static_cast<AAX_CTypeID> (static_cast<unsigned char> (c)) << 8) | static_cast<AAX_CTypeID> (static_cast<unsigned char> (d));
}

/** The host's notice of the largest view it can give the plug-in: height then width, two floats. */
constexpr AAX_CTypeID viewSizeNotification = fourCharCode ('A', 'X', 'w', 's');

/** The AAX plug-in's answer to the host's GUI notifications, in the shape of the GUI object's
    override (NotificationReceived keeps the interface's name and signature, so the AAX build's GUI
    object forwards to it one to one). Every notification is recorded on the editor as its type and
    size; the view-size notice also hands the offered width and height to it; then the editor is
    sent the command CNAX, on which it lays itself out for the host.

    Threads: setEditor on the message thread, as the GUI object creates and deletes its editor.
    NotificationReceived on whatever thread the host calls it: it copies the values into a message
    to the message thread, which writes the editor's properties and posts the command there, and
    does nothing when the editor has gone by then. The editor's properties are never touched off
    the message thread. */
class AaxGuiNotifications
{
public:
    static constexpr const char* noteTypeProperty = "corvane.aaxNoteType";
    static constexpr const char* noteBytesProperty = "corvane.aaxNoteBytes";

    /** The editor the GUI object now shows, or null when it has none. Message thread. */
    void setEditor (juce::Component* editor);

    /** The GUI object's notification entry; 0 in every case. Any thread. */
    AAX_Result NotificationReceived (AAX_CTypeID type, const void* data, std::uint32_t size);

private:
    std::mutex lock; // guards editor: set on the message thread, copied on the host's
    juce::Component::SafePointer<juce::Component> editor;
};
} // namespace rev::aax
