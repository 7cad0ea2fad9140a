#pragma once

#include "core/realtime/SpinLock.h"
#include "core/words/EqBand.h"
#include "core/words/PartControls.h"
#include "core/words/PartTable.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace rev
{
/** Which of a part's two EQs: the room EQ (on the part's room) or the part EQ (on the part). */
enum class EqSet
{
    room,
    part
};

/** The live per-part settings of one processor, ARA audio modification or ARA track: the 19 values
    of each part, its room and room preset names, its room EQ and part EQ, three switches per part
    and the two all-rooms controls.

    Threads: the message thread edits it (setParam also from whatever thread the host changes a
    parameter on); the audio thread, the room render thread and the exporter read it meanwhile.
    Values, switches, the all-rooms controls and the counters are single atomic words, read
    without a lock from any thread. Names and band sets are only touched under the scene's private
    spin lock; the audio thread never waits for it (tryCopyEqBands makes one attempt). Counters are
    raised after the data they announce is stored, once per effective change, so a reader that
    sees a new counter value and then takes the lock reads the new data. Part indices are 0..5,
    rows 0..18. */
class Scene
{
public:
    static constexpr int kParts = kPartCount;
    static constexpr int kRows = kStemParamCount;

    Scene();
    Scene (const Scene&) = delete;
    Scene& operator= (const Scene&) = delete;

    /** Clamped to the row's range; stores and counts only when the value changes. A NaN is
        ignored. No lock. */
    void setParam (int part, int row, float value) noexcept;
    float param (int part, int row) const noexcept { return params[static_cast<std::size_t> (part)][static_cast<std::size_t> (row)].load (std::memory_order_relaxed); }

    juce::String roomName (int part) const;
    void setRoomName (int part, const juce::String& name);
    juce::String presetName (int part) const;
    void setPresetName (int part, const juce::String& name);

    EqBands eqBands (int part, EqSet set) const noexcept;
    void setEqBands (int part, const EqBands& bands, EqSet set) noexcept;
    /** Raised once for each effective change of the part's band set (acquire). Any thread. */
    std::int32_t eqCount (EqSet set, int part) const noexcept { return eqCounter[index (set)][static_cast<std::size_t> (part)].load (std::memory_order_acquire); }
    /** The audio thread's copy of one of the part's band sets: a single attempt on the lock.
        False, with dest untouched, when the lock is held. Never waits or allocates. */
    bool tryCopyEqBands (int part, EqSet set, EqBand* dest) const noexcept;

    /** Raised once for each effective change of anything in the scene (acquire). Any thread. */
    std::int32_t revision() const noexcept { return sceneCounter.load (std::memory_order_acquire); }
    /** Raised once for each effective change of what the part's room is rendered from: its room
        name and the rows that shape the room (acquire). Any thread. */
    std::int32_t roomCounter (int part) const noexcept { return roomCounters[static_cast<std::size_t> (part)].load (std::memory_order_acquire); }

    /** The all-rooms controls and the per-part switches: single words, any thread. */
    float roomsMix() const noexcept { return roomsMixValue.load (std::memory_order_relaxed); }
    bool isRoomsOn() const noexcept { return roomsOnSwitch.load (std::memory_order_relaxed); }
    bool isRoomEqOn (int part) const noexcept { return roomEqSwitches[static_cast<std::size_t> (part)].load (std::memory_order_relaxed); }
    bool isPartEqOn (int part) const noexcept { return partEqSwitches[static_cast<std::size_t> (part)].load (std::memory_order_relaxed); }
    bool isShaperOn (int part) const noexcept { return shaperSwitches[static_cast<std::size_t> (part)].load (std::memory_order_relaxed); }

    /** Clamped to 0..2 (a NaN is ignored); true when it changed and the scene counter was raised. */
    bool setRoomsMix (float mix) noexcept;
    bool setRoomsOn (bool on) noexcept;
    bool setRoomEqOn (int part, bool on) noexcept;
    bool setPartEqOn (int part, bool on) noexcept;
    bool setShaperOn (int part, bool on) noexcept;

    void resetStem (int part, bool withDefaultRoom);
    void resetAll (bool withDefaultRoom);

    /** Copies another scene field by field with this scene's change rules. The two locks are
        never held at once. */
    void copyFrom (const Scene& other);

    bool hasRoom (int part) const;
    bool newRoomActive (int part) const;

    /** The room EQ of an older processor state: the part's "<part>_lowcut" … PARAM children of
        its PARAMS tree. Leaves the room EQ alone when no attribute calls for a band. */
    void importLegacyEq (int part, const juce::ValueTree& params);
    /** The same rule from the legacy properties of a part's STEM tree. */
    void importLegacyEqTree (int part, const juce::ValueTree& stem);

    juce::ValueTree writeTree() const;
    void readTree (const juce::ValueTree& tree);

private:
    friend struct SceneTestAccess;

    static constexpr std::size_t index (EqSet set) noexcept { return static_cast<std::size_t> (set); }

    void raiseScene() noexcept { sceneCounter.fetch_add (1, std::memory_order_release); }
    bool exchangeSwitch (std::atomic<bool>& word, bool on) noexcept;
    bool replaceText (juce::String& stored, const juce::String& text);
    void importLegacyEqWith (int part, const std::function<float (const char*, float)>& read);

    std::array<std::array<std::atomic<float>, kRows>, kParts> params;
    std::array<std::atomic<std::int32_t>, kParts> roomCounters;
    std::atomic<std::int32_t> sceneCounter{ 0 };
    std::atomic<float> roomsMixValue{ 1.0f };
    std::atomic<bool> roomsOnSwitch{ true };
    std::array<std::atomic<bool>, kParts> roomEqSwitches;
    std::array<std::atomic<bool>, kParts> partEqSwitches;
    std::array<std::atomic<bool>, kParts> shaperSwitches;

    /** Guards the names and band sets; held only for copies and compares. */
    mutable SpinLock lock;
    std::array<juce::String, kParts> roomNames;
    std::array<juce::String, kParts> presetNames;
    /** Indexed [index (set)][part]. */
    std::array<std::array<EqBands, kParts>, 2> bandSets;
    std::array<std::array<std::atomic<std::int32_t>, kParts>, 2> eqCounter;
};

/** Any part's solo value above 0.5. Lock-free, any thread. */
bool anySolo (const Scene& scene) noexcept;
} // namespace rev
