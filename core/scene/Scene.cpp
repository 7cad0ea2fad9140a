/*
 * Applies edits to the live scene and announces the effective ones. Numbers and switches are
 * swapped in with one atomic exchange whose old value shows whether anything changed; names and
 * band sets are compared and replaced under the spin lock, and their counters go up after it is
 * released. Reset, copy and legacy import are built from the same setters, so they follow the same
 * rule and reach readers as a series of small changes, not as one.
 */
#include "core/scene/Scene.h"

#include "core/scene/LegacyAttribute.h"
#include "core/text/TreeNumbers.h"

#include <cmath>

namespace rev
{
Scene::Scene()
{
    // The setters used by resetAll compare with the stored value, so everything gets a starting
    // value first.
    for (auto& row : params)
        for (auto& value : row)
            value.store (0.0f);
    for (auto& c : roomCounters)
        c.store (0);
    for (auto& set : eqCounter)
        for (auto& c : set)
            c.store (0);
    for (int p = 0; p < kParts; ++p)
    {
        roomEqSwitches[static_cast<size_t> (p)].store (false);
        partEqSwitches[static_cast<size_t> (p)].store (false);
        shaperSwitches[static_cast<size_t> (p)].store (false);
    }
    for (auto& set : bandSets)
        for (auto& bands : set)
            defaultEqBands (bands);

    // The switches were stored as false above and are turned on here, so revision() is already
    // above 0 in a new scene.
    resetAll (false);
}

void Scene::setParam (int part, int row, float value) noexcept
{
    // jassert does nothing in a release build, so valid indices are the caller's duty.
    jassert (part >= 0 && part < kParts && row >= 0 && row < kRows);

    // A NaN would break the range invariant every reader relies on; it is not a value.
    if (std::isnan (value))
        return;

    const auto& spec = kStemParamSpecs[static_cast<size_t> (row)];
    const float clamped = juce::jlimit (spec.min, spec.max, value);

    // Storing and comparing in one atomic step means that two threads setting the same new value
    // at once count it once.
    if (params[static_cast<size_t> (part)][static_cast<size_t> (row)].exchange (clamped) == clamped)
        return;

    // The room counter goes up before the scene counter, so a reader that has seen the new
    // revision also sees the new room count.
    if (spec.roomFlag)
        roomCounters[static_cast<size_t> (part)].fetch_add (1, std::memory_order_release);
    raiseScene();
}

bool Scene::replaceText (juce::String& stored, const juce::String& text)
{
    // Copied before locking, so that under the lock there is just a compare and a swap of the
    // strings' internals.
    juce::String incoming (text);
    bool changed = false;
    {
        const SpinLock::ScopedLock hold (lock);
        if (stored != incoming)
        {
            stored.swapWith (incoming);
            changed = true;
        }
    }
    // incoming now holds the replaced text, released here outside the lock.
    return changed;
}

juce::String Scene::roomName (int part) const
{
    // The returned copy is constructed before the guard is destroyed, so it is made under the
    // lock.
    const SpinLock::ScopedLock hold (lock);
    return roomNames[static_cast<size_t> (part)];
}

void Scene::setRoomName (int part, const juce::String& name)
{
    if (replaceText (roomNames[static_cast<size_t> (part)], name))
    {
        // The room is rendered from its name, so this counts as a room change too; a preset name
        // raises the scene counter alone.
        roomCounters[static_cast<size_t> (part)].fetch_add (1, std::memory_order_release);
        raiseScene();
    }
}

juce::String Scene::presetName (int part) const
{
    const SpinLock::ScopedLock hold (lock);
    return presetNames[static_cast<size_t> (part)];
}

void Scene::setPresetName (int part, const juce::String& name)
{
    if (replaceText (presetNames[static_cast<size_t> (part)], name))
        raiseScene();
}

EqBands Scene::eqBands (int part, EqSet set) const noexcept
{
    const SpinLock::ScopedLock hold (lock);
    return bandSets[index (set)][static_cast<size_t> (part)];
}

void Scene::setEqBands (int part, const EqBands& bands, EqSet set) noexcept
{
    {
        const SpinLock::ScopedLock hold (lock);
        auto& stored = bandSets[index (set)][static_cast<size_t> (part)];
        // Equal bands leave through the guard, which unlocks, and no counter moves.
        if (sameEqBands (stored, bands))
            return;
        stored = bands;
    }
    eqCounter[index (set)][static_cast<size_t> (part)].fetch_add (1, std::memory_order_release);
    raiseScene();
}

// The full set is copied, so dest must have room for as many bands as an EqBands holds.
bool Scene::tryCopyEqBands (int part, EqSet set, EqBand* dest) const noexcept
{
    if (!lock.tryLock())
        return false;

    const auto& source = bandSets[index (set)][static_cast<size_t> (part)];
    std::copy (source.begin(), source.end(), dest);
    // tryLock has no guard object here, so an early return added above this line would leave the
    // lock held.
    lock.unlock();
    return true;
}

bool anySolo (const Scene& scene) noexcept
{
    for (int part = 0; part < Scene::kParts; ++part)
        if (scene.param (part, StemRow::solo) > 0.5f)
            return true;
    return false;
}

bool Scene::exchangeSwitch (std::atomic<bool>& word, bool on) noexcept
{
    // The result tells the caller whether this call made the change; setting a switch to its
    // present state returns false.
    if (word.exchange (on) == on)
        return false;
    raiseScene();
    return true;
}

bool Scene::setRoomsMix (float mix) noexcept
{
    if (std::isnan (mix))
        return false;

    // With 3.0 the stored mix becomes 2.0, and a second call with 3.0 returns false because the
    // comparison uses the clamped value.
    const float clamped = juce::jlimit (0.0f, 2.0f, mix);
    if (roomsMixValue.exchange (clamped) == clamped)
        return false;
    raiseScene();
    return true;
}

bool Scene::setRoomsOn (bool on) noexcept
{
    return exchangeSwitch (roomsOnSwitch, on);
}
bool Scene::setRoomEqOn (int part, bool on) noexcept
{
    return exchangeSwitch (roomEqSwitches[static_cast<size_t> (part)], on);
}
bool Scene::setPartEqOn (int part, bool on) noexcept
{
    return exchangeSwitch (partEqSwitches[static_cast<size_t> (part)], on);
}
bool Scene::setShaperOn (int part, bool on) noexcept
{
    return exchangeSwitch (shaperSwitches[static_cast<size_t> (part)], on);
}

void Scene::resetStem (int part, bool withDefaultRoom)
{
    // This also sets the mix row to its table default, so the room's own mix has to be set after
    // this loop.
    for (int row = 0; row < kRows; ++row)
        setParam (part, row, kStemParamSpecs[static_cast<size_t> (row)].defaultValue);

    if (withDefaultRoom)
    {
        const auto defaults = defaultRoomForPart (part);
        setRoomName (part, defaults.room);
        // hasRoom reads the name stored just above, so the name must be set first; a part whose
        // default room is empty gets mix 0.
        setParam (part, StemRow::mix, hasRoom (part) ? defaults.mix : 0.0f);
    }
    else
    {
        setRoomName (part, {});
    }

    setEqBands (part, flatEqBands(), EqSet::room);
    setEqBands (part, flatEqBands(), EqSet::part);
    setRoomEqOn (part, true);
    setPartEqOn (part, true);
    setShaperOn (part, true);
    setPresetName (part, {});
}

void Scene::resetAll (bool withDefaultRoom)
{
    for (int part = 0; part < kParts; ++part)
        resetStem (part, withDefaultRoom);

    setRoomsMix (1.0f);
    setRoomsOn (true);
}

void Scene::copyFrom (const Scene& other)
{
    // The getters return copies and have released the other scene's lock before a setter takes
    // this one, so two scenes copying each other cannot deadlock. Counters are not copied; this
    // scene's own go up where a value differs.
    for (int part = 0; part < kParts; ++part)
    {
        for (int row = 0; row < kRows; ++row)
            setParam (part, row, other.param (part, row));

        setRoomName (part, other.roomName (part));
        setEqBands (part, other.eqBands (part, EqSet::room), EqSet::room);
        setEqBands (part, other.eqBands (part, EqSet::part), EqSet::part);
        setRoomEqOn (part, other.isRoomEqOn (part));
        setPartEqOn (part, other.isPartEqOn (part));
        setShaperOn (part, other.isShaperOn (part));
        setPresetName (part, other.presetName (part));
    }

    setRoomsMix (other.roomsMix());
    setRoomsOn (other.isRoomsOn());
}

bool Scene::hasRoom (int part) const
{
    const SpinLock::ScopedLock hold (lock);
    return roomNames[static_cast<size_t> (part)].isNotEmpty();
}

bool Scene::newRoomActive (int part) const
{
    return hasRoom (part) && param (part, StemRow::roomon) > 0.5f;
}

void Scene::importLegacyEqWith (int part, const std::function<float (const char*, float)>& read)
{
    // The fallbacks are neutral: 20 is not above 20.5, 20000 is not below 19999, and the zero
    // gains and depth miss their thresholds, so a state without these attributes yields no band.
    const float lowCut = read ("lowcut", 20.0f);
    const float highCut = read ("highcut", 20000.0f);
    const float lowShelf = read ("lowshelf", 0.0f);
    const float highShelf = read ("highshelf", 0.0f);
    const float exLow = read ("exlow", 40.0f);
    const float exHigh = read ("exhigh", 120.0f);
    const float exDepth = read ("exdepth", 0.0f);

    auto bands = flatEqBands();
    int count = 0;
    // Fills slots from 0 upwards without gaps; count is both the next free slot and the number of
    // bands made.
    auto add = [&] (EqType type, float freq, float gain, float q, int slope)
    {
        bands[static_cast<size_t> (count++)] = usedEqBand (type, freq, gain, q, slope);
    };

    if (lowCut > 20.5f)
        add (EqType::lowCut, lowCut, 0.0f, 0.7071f, 12);
    if (highCut < 19999.0f)
        add (EqType::highCut, highCut, 0.0f, 0.7071f, 12);
    if (std::abs (lowShelf) > 0.05f)
        add (EqType::lowShelf, 250.0f, lowShelf, 0.7071f, 12);
    if (std::abs (highShelf) > 0.05f && count < kEqBandCount)
        add (EqType::highShelf, 4000.0f, highShelf, 0.7071f, 12);
    // A positive exLow keeps the division and logarithm below defined, and the 1.15 ratio keeps
    // the band from becoming so narrow that Q grows without bound.
    if (exDepth < -0.05f && exLow > 0.0f && exHigh > 1.15f * exLow && count < kEqBandCount)
    {
        // The Q of a band exactly exlow..exhigh wide.
        const double octaves = std::log2 (static_cast<double> (exHigh) / static_cast<double> (exLow));
        // For 40 to 120 Hz the width is log2(3) = 1.585 octaves, which gives Q 0.866. The centre
        // is the geometric mean, 69.3 Hz, and 69.3 / 0.866 is the 80 Hz between the edges.
        const double q = 1.0 / (2.0 * std::sinh (std::log (2.0) / 2.0 * octaves));
        add (EqType::bandCut, static_cast<float> (std::sqrt (static_cast<double> (exLow) * static_cast<double> (exHigh))), exDepth, static_cast<float> (q), 24);
    }

    if (count > 0)
        setEqBands (part, bands, EqSet::room);
}

void Scene::importLegacyEq (int part, const juce::ValueTree& paramsTree)
{
    // The ids in this tree carry the part's word as a prefix, which readLegacyAttribute adds.
    importLegacyEqWith (part, [&] (const char* name, float defaultValue)
                        { return readLegacyAttribute (paramsTree, part, name, defaultValue); });
}

void Scene::importLegacyEqTree (int part, const juce::ValueTree& stem)
{
    // Here the stem already belongs to one part, so the bare attribute name is the property name.
    importLegacyEqWith (part, [&] (const char* name, float defaultValue)
                        { return treeFloat (stem, name, defaultValue); });
}
} // namespace rev
