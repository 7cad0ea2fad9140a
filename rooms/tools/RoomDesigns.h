#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace rev
{
/** How a room of the default pack makes its sound. */
enum class RoomModel
{
    space,  // a shoebox's image-source reflections, then a diffuse tail
    plate,  // dense from the first millisecond, bright and flat
    spring, // a dispersive delay loop: repeating chirps
};

/** The level over time of a room's tail. */
enum class TailForm
{
    decay,  // starts loud and dies away
    swell,  // rises smoothly, then dies away
    ramp,   // rises in a straight line, then dies away
    freeze, // holds its level a while, then dies away
};

/** What the default pack's synthesiser needs to make one room: its name and reference decay, and
    the traits its name calls for (tone, width, size, echoes, movement). A plain value. */
struct RoomDesign
{
    juce::String family;
    juce::String name;
    float referenceDecaySeconds = 1.0f;
    RoomModel model = RoomModel::space;
    TailForm form = TailForm::decay;
    float tone = 0.0f;                                   // -1 dark .. 1 bright
    float correlation = 0.0f;                            // of the left and right tails: 0 wide, near 1 mono
    std::array<float, 3> sizeMetres{ 6.0f, 4.0f, 3.0f }; // length, width, height
    float predelayMs = 5.0f;
    float echoDelayMs = 0.0f; // discrete repeats (tape, slap, canyon walls); 0 for none
    float echoGain = 0.0f;
    int echoCount = 0;
    float breathingHz = 0.0f;  // slow swelling of the tail's level
    float waveHz = 0.0f;       // the tail wanders between left and right
    float shimmerDepth = 0.0f; // fast flicker of the highest bands

    juce::String id() const { return family + "/" + name; }
};

/** Every room of the default pack, in pack order (by family, then by name): the rooms that the
    room choice for a part can pick (each with its reference decay), the parts' fallback rooms and
    their default rooms. Any thread. */
const std::vector<RoomDesign>& defaultPackRooms();
} // namespace rev
