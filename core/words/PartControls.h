#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rev
{
/** Units of the per-part controls. */
enum class ParamUnit : std::int32_t
{
    decibel = 0,
    percent = 1,
    milliseconds = 2,
    hertz = 3,
    toggle = 4,
    earlyLate = 5,
    signedPercent = 6
};

/** One row of the per-part control table: the same 19 rows for every part, bound to the scene's
    values and to the host parameters "<part>_<id>". Constants, readable from any thread. */
struct StemParamSpec
{
    std::int32_t index;
    const char* id;
    const char* name;
    float min;
    float max;
    float defaultValue;
    float centre;
    ParamUnit unit;
    /** A change of this value changes the rendered room. */
    bool roomFlag;
};

constexpr int kStemParamCount = 19;

/** Row numbers of the per-part table. */
struct StemRow
{
    enum : int
    {
        level = 0,
        mute,
        solo,
        origroom,
        mix,
        predelay,
        size,
        decay,
        length,
        attack,
        earlylate,
        damping,
        lowdecay,
        width,
        duck,
        reverse,
        roomon,
        tattack,
        tsustain
    };
};

// clang-format off
constexpr std::array<StemParamSpec, kStemParamCount> kStemParamSpecs { {
    {  0, "level",     "Level",             -60.0f,  12.0f,   0.0f, -12.0f, ParamUnit::decibel,       false },
    {  1, "mute",      "Mute",                0.0f,   1.0f,   0.0f,   0.0f, ParamUnit::toggle,        false },
    {  2, "solo",      "Solo",                0.0f,   1.0f,   0.0f,   0.0f, ParamUnit::toggle,        false },
    {  3, "origroom",  "Original room",       0.0f, 100.0f,   0.0f,  25.0f, ParamUnit::percent,       false },
    {  4, "mix",       "Mix",                 0.0f, 100.0f,  10.0f,  20.0f, ParamUnit::percent,       false },
    {  5, "predelay",  "Pre-delay",           0.0f, 500.0f,   0.0f,  80.0f, ParamUnit::milliseconds,  false },
    {  6, "size",      "Size",               50.0f, 200.0f, 100.0f, 100.0f, ParamUnit::percent,       true  },
    {  7, "decay",     "Decay",              25.0f, 400.0f, 100.0f, 100.0f, ParamUnit::percent,       true  },
    {  8, "length",    "Length",              5.0f, 100.0f, 100.0f,   0.0f, ParamUnit::percent,       true  },
    {  9, "attack",    "Attack",              0.0f, 300.0f,   0.0f,  60.0f, ParamUnit::milliseconds,  true  },
    { 10, "earlylate", "Early / late",     -100.0f, 100.0f,   0.0f,   0.0f, ParamUnit::earlyLate,     true  },
    { 11, "damping",   "Damping",             0.0f, 100.0f,   0.0f,   0.0f, ParamUnit::percent,       true  },
    { 12, "lowdecay",  "Bass decay",         50.0f, 200.0f, 100.0f, 100.0f, ParamUnit::percent,       true  },
    { 13, "width",     "Width",               0.0f, 200.0f, 100.0f,   0.0f, ParamUnit::percent,       false },
    { 14, "duck",      "Ducking",             0.0f, 100.0f,   0.0f,   0.0f, ParamUnit::percent,       false },
    { 15, "reverse",   "Reverse",             0.0f,   1.0f,   0.0f,   0.0f, ParamUnit::toggle,        true  },
    { 16, "roomon",    "New room",            0.0f,   1.0f,   1.0f,   0.0f, ParamUnit::toggle,        false },
    { 17, "tattack",   "Transient attack", -100.0f, 100.0f,   0.0f,   0.0f, ParamUnit::signedPercent, false },
    { 18, "tsustain",  "Transient sustain",-100.0f, 100.0f,   0.0f,   0.0f, ParamUnit::signedPercent, false },
} };
// clang-format on

/** The row; a negative row gives row 0 and a row above 18 gives row 18. */
constexpr const StemParamSpec& partParamSpec (int row) noexcept
{
    return kStemParamSpecs[static_cast<std::size_t> (row < 0 ? 0 : (row >= kStemParamCount ? kStemParamCount - 1 : row))];
}

/** A part's default room identifier and mix (percent). */
struct StemDefaultRoom
{
    const char* room;
    float mix;
};

/** By part index in part-table order; any other index has no room and mix 10. */
constexpr StemDefaultRoom defaultRoomForPart (int part) noexcept
{
    constexpr std::array<StemDefaultRoom, 6> rooms{ {
        { "Plates/Vocal Plate", 11.0f },
        { "Rooms/Drum Room", 3.0f },
        { "Rooms/Tight Space", 6.0f },
        { "Rooms/Guitar Room", 7.0f },
        { "Halls/Piano Hall", 7.0f },
        { "Halls/Studio Hall", 11.0f },
    } };
    return part >= 0 && part < 6 ? rooms[static_cast<std::size_t> (part)] : StemDefaultRoom{ "", 10.0f };
}
} // namespace rev
