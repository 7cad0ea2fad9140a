#pragma once

#include <juce_graphics/juce_graphics.h>

namespace rev::ui
{
/** The editor's one dark palette. A translucent form keeps the RGB and sets its own alpha byte
    (rev::ui::colour), so every outline and highlight derives from these. */
namespace Palette
{
constexpr juce::uint32 background = 0xff151412;
constexpr juce::uint32 band = 0xff1c1b18;
constexpr juce::uint32 card = 0xff23221e;
constexpr juce::uint32 raised = 0xff2b2925;
constexpr juce::uint32 well = 0xff0f0e0c;
constexpr juce::uint32 text = 0xfff2ede5;
constexpr juce::uint32 textBright = 0xffe9e3d8;
constexpr juce::uint32 textSoft = 0xffc4bdb2;
constexpr juce::uint32 textMuted = 0xff9d968b;
constexpr juce::uint32 textDim = 0xff706b62;
constexpr juce::uint32 accent = 0xfff0a65e;
constexpr juce::uint32 warm = 0xffe0705e;
constexpr juce::uint32 danger = 0xffe56b55;
constexpr juce::uint32 cool = 0xff8297aa;
} // namespace Palette

/** A palette colour with its alpha byte replaced. */
inline juce::Colour colour (juce::uint32 argb, juce::uint8 alpha = 0xff) noexcept
{
    return juce::Colour ((argb & 0x00ffffffu) | (static_cast<juce::uint32> (alpha) << 24));
}

/** The header's tagline. */
inline constexpr const char* tagline = "REDOZA ZURAVOZE";
} // namespace rev::ui
