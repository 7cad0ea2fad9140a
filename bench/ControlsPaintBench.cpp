/*
 * Times how long a stack of controls takes to repaint, with no window open. The stack is built
 * once, before the timed loop, on a fake model whose scene is altered first, and is then drawn
 * again and again into one image. JUCE must be initialised before the controls exist and shut down
 * after they are gone.
 */
#include "core/scene/Scene.h"
#include "core/words/PartControls.h"
#include "ui/shell/controls/Dial.h"
#include "ui/shell/controls/ValueStrip.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/testing/FakeModel.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <tuple>
#include <vector>

// The room editor's column as the message thread paints it: the eleven reverb strips and the two
// dials of one part, painted whole into an image at the editor's scale.
namespace
{
// The order here is the order down the column, and the array's size sets the column's height.
constexpr std::array<int, 11> reverbControls{ rev::StemRow::predelay, rev::StemRow::size, rev::StemRow::decay,
                                              rev::StemRow::length, rev::StemRow::attack, rev::StemRow::earlylate,
                                              rev::StemRow::damping, rev::StemRow::lowdecay, rev::StemRow::reverse,
                                              rev::StemRow::width, rev::StemRow::duck };

struct Column
{
    Column()
    {
        auto* scene = model.scene();
        scene->setParam (0, rev::StemRow::size, 140.0f);
        scene->setParam (0, rev::StemRow::earlylate, -30.0f);
        scene->setParam (0, rev::StemRow::mix, 25.0f);
        // Two dials of 120 and eleven strips of 36 give 240 + 396 = 636, where y ends after the
        // last strip.
        column.setSize (300, 2 * 120 + static_cast<int> (reverbControls.size()) * 36);
        int y = 0;
        for (const auto& [param, name, accent] : { std::tuple{ rev::StemRow::mix, "Mix", rev::ui::Palette::accent },
                                                   std::tuple{ rev::StemRow::origroom, "Original room", rev::ui::Palette::cool } })
        {
            dials.push_back (std::make_unique<rev::ui::Dial> (&model, param, name, juce::Colour (accent)));
            dials.back()->setBounds (0, y, 150, 120);
            column.addAndMakeVisible (*dials.back());
            y += 120;
        }
        for (const auto param : reverbControls)
        {
            strips.push_back (std::make_unique<rev::ui::ValueStrip> (&model, param, juce::Colour (rev::ui::Palette::accent)));
            strips.back()->setBounds (0, y, 300, 36);
            column.addAndMakeVisible (*strips.back());
            y += 36;
        }
    }

    // Declared first so that it is destroyed last: the dials and strips are given its address.
    rev::ui::FakeModel model{ rev::ui::FakeModel::Backing::sceneAndHistory };
    juce::Component column;
    std::vector<std::unique_ptr<rev::ui::Dial>> dials;
    std::vector<std::unique_ptr<rev::ui::ValueStrip>> strips;
};

void paintColumn (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    // The argument is in tenths because benchmark arguments are integers: 20 gives scale 2.0 and a
    // 600 x 1272 image.
    const float scale = static_cast<float> (state.range (0)) / 10.0f;
    Column shown;
    juce::Image image (juce::Image::ARGB, juce::roundToInt (300 * scale), juce::roundToInt (static_cast<float> (shown.column.getHeight()) * scale), true);
    for (auto _ : state)
    {
        // A new context each pass, since addTransform accumulates and a reused one would scale
        // again.
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        shown.column.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.SetLabel ((juce::String ("scale ") + juce::String (scale, 1)).toStdString());
}
} // namespace

BENCHMARK (paintColumn)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);
