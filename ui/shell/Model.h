#pragma once

#include <juce_core/juce_core.h>

namespace rev::ui
{
/** What the audio being worked on is doing, as the header shows it. A plain value that owns its
    strings; each model starts from these defaults and fills what it knows. */
struct SourceState
{
    enum class State
    {
        empty = 0,
        reading = 1,
        armed = 2,
        recording = 3,
        processing = 4,
        processed = 5,
        unprocessed = 6,
        failed = 7
    };

    State state = State::empty;
    juce::String name;
    juce::String status;
    juce::String error;
    float progress = 0.0f;
    double elapsedSeconds = 0.0;
    double expectedSeconds = -1.0;
    double remainingSeconds = -1.0;
    double recordedSeconds = 0.0;
};

/** The editor's only view of the processing side: every view and panel holds a reference to the
    one model that the editor window owns, and reads and changes the system through it alone. The
    processor's model lives with the processor, above this layer, so nothing here includes it.
    Abstract, with no data of its own. Message thread only. */
class Model
{
public:
    virtual ~Model() = default;

    virtual SourceState sourceState() = 0;
};
} // namespace rev::ui
