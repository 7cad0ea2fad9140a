#pragma once

#include "bench/BenchSupport.h"
#include "core/scene/Scene.h"
#include "core/words/PartTable.h"
#include "rooms/ShapedIr.h"
#include "rooms/library/RoomPack.h"
#include "testing/PrivateHome.h"
#include "ui/shell/look/LookAndFeel.h"
#include "ui/shell/testing/FakeModel.h"
#include "ui/shell/testing/SixPartSong.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

// What the editor views' benchmarks show: a processed six-part song as the envelope reader leaves
// it, shaped rooms of decaying noise, a home of the process's own and the editor's look.
namespace rev::bench
{
/** The benchmark executable's own home, made before the first view reads a setting or a room pack,
    so that no benchmark reads or writes the user's folders. */
inline const testing::PrivateHome& privateHome()
{
    static const testing::PrivateHome home;
    return home;
}

/** The room pack at this folder (the default pack the build makes for the browser's tests) linked
    into the private home's machine-wide data folder, where the process's room library opens it. */
inline void installRoomPack (const char* packFolder)
{
    privateHome();
    const auto folder = RoomPack::defaultFolder();
    if (!folder.exists())
    {
        folder.getParentDirectory().createDirectory();
        juce::File (packFolder).createSymbolicLink (folder, false);
    }
}

/** A shaped room of decaying noise, `seconds` long at 48 kHz. */
inline std::shared_ptr<const ShapedIr> noiseRoom (double seconds, std::uint32_t seed)
{
    auto room = std::make_shared<ShapedIr>();
    room->ir = decayingNoise (48000.0, seconds, seed);
    room->lengthSeconds = static_cast<float> (seconds);
    room->decaySeconds = static_cast<float> (seconds);
    return room;
}

/** A FakeModel with a real scene showing the six-part song processed, every part in a room of
    10 s, and a spare room for each part, so that a benchmark can replace one between iterations. */
struct ShownSong
{
    explicit ShownSong (double seconds)
    {
        privateHome();
        model.values.source.state = ui::SourceState::State::processed;
        model.values.source.result = ui::testing::sixPartSong (seconds);
        for (int p = 0; p < kPartCount; ++p)
        {
            model.scene()->setRoomName (p, "Halls/Studio Hall");
            const auto slot = static_cast<size_t> (p);
            model.values.roomIrs[slot] = noiseRoom (10.0, static_cast<std::uint32_t> (p + 3));
            spares[slot] = noiseRoom (10.0, static_cast<std::uint32_t> (p + 13));
        }
    }

    /** Swaps one part's room with its spare: another object, so the views see a room change. */
    void replaceRoom (int part)
    {
        const auto slot = static_cast<size_t> (part);
        std::swap (model.values.roomIrs[slot], spares[slot]);
    }

    ui::FakeModel model{ ui::FakeModel::Backing::sceneAndHistory };
    std::array<std::shared_ptr<const ShapedIr>, kPartCount> spares;
};

/** The editor's look as the default look while it lives. */
struct EditorLook
{
    EditorLook() { juce::LookAndFeel::setDefaultLookAndFeel (&look); }
    ~EditorLook() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
    ui::LookAndFeel look;
};

/** A parent that shows a view at a display scale, as the editor's window does at 150 % or 200 %:
    the view's rendered images then have the scale's pixels. */
struct ScaledHolder : juce::Component
{
    ScaledHolder (juce::Component& view, float scale)
    {
        setTransform (juce::AffineTransform::scale (scale));
        addAndMakeVisible (view);
    }
};

inline float scaleOf (const benchmark::State& state)
{
    return static_cast<float> (state.range (0)) / 10.0f;
}

/** Paints the whole view into an image of its size at `scale`. */
inline void paintAt (juce::Component& view, juce::Image& image, float scale)
{
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    view.paintEntireComponent (g, false);
}

inline juce::Image imageFor (const juce::Component& view, float scale)
{
    return juce::Image (juce::Image::ARGB, juce::roundToInt (static_cast<float> (view.getWidth()) * scale),
                        juce::roundToInt (static_cast<float> (view.getHeight()) * scale), true);
}

inline std::string scaleLabel (float scale)
{
    return (juce::String ("scale ") + juce::String (scale, 1)).toStdString();
}
} // namespace rev::bench
