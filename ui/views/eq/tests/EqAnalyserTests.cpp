/*
 * Runs the graph's spectrum against scripted samples and a hand-moved clock, and checks its
 * levels, its timing and what it repaints. A test fills the fake model through play, then steps
 * the view with freshTick for new samples or staleTick for time passing without them. Both return
 * the view's answer on whether something has to be repainted. The display moves gradually, so
 * tests tick many times before they measure, and later expectations within a test depend on the
 * number of ticks before them.
 */
#include "ui/views/eq/EqView.h"

#include "core/scene/Scene.h"
#include "rooms/EqDesign.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/testing/FakeModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace rev::ui
{
namespace
{
constexpr double rate = 48000.0;
// The width of one analyser bin. A sine on a multiple of it fits whole cycles into the sample
// block.
constexpr double binHz = rate / EqAnalyser::size;

/** A graph whose plot is `plotWidth` columns wide over a fake model whose scope the test scripts,
    with a clock the test moves by one timer period per tick. */
class EqAnalyserTest : public ::testing::Test
{
protected:
    explicit EqAnalyserTest (int plotWidth = 1000, int which = 1)
        : view (model, which)
    {
        // The flat bands go to the same set that the view shows, so the EQ doesn't affect the
        // levels unless a test changes it.
        model.scene()->setEqBands (0, flatEqBands(), which == 0 ? EqSet::room : EqSet::part);
        model.values.scopeSampleRate = rate;
        view.clock = [this]
        { return nowMs; };
        // The graph keeps 54 units beside the plot, 14 on the left and 40 on the right. The clock
        // is set before this, so the first tick already runs on test time.
        view.setSize (plotWidth + 54, 301);
        view.setStem (0);
        view.tick();
    }

    /** The tap carries these sines (bin number, amplitude), each on a bin's centre. */
    void play (std::initializer_list<std::pair<int, double>> sines)
    {
        auto& samples = model.values.scopeSamples;
        // An empty list leaves these zeros, which is how the tests play silence.
        samples.assign (EqAnalyser::size, 0.0f);
        for (size_t i = 0; i < samples.size(); ++i)
            for (const auto& [bin, amplitude] : sines)
                samples[i] += static_cast<float> (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * bin * binHz * static_cast<double> (i) / rate));
    }

    bool freshTick()
    {
        // A new generation number marks the samples as new; staleTick leaves it alone.
        ++model.values.scopeGeneration;
        return staleTick();
    }

    bool staleTick()
    {
        nowMs += 33.0;
        return view.tick();
    }

    const std::vector<float>& display() const { return view.analyser().displayValues(); }

    // A negative `to` searches to the end. The result counts from column 0, not from `from`.
    int loudestColumn (int from = 0, int to = -1) const
    {
        const auto end = to < 0 ? display().end() : display().begin() + to;
        return static_cast<int> (std::max_element (display().begin() + from, end) - display().begin());
    }

    // The axis is logarithmic from 20 Hz over a factor of 1000, so 200 Hz on 1000 columns is a
    // third of the way, column 333.
    static int columnOf (double hz, double width) { return static_cast<int> (std::floor (width * std::log (hz / 20.0) / std::log (1000.0))); }

    // Declared before the view, which is built on it, and so destroyed after it.
    FakeModel model{ FakeModel::Backing::sceneAndHistory };
    EqView view;
    double nowMs = 50000.0;
};

TEST_F (EqAnalyserTest, ASineLandsInItsColumnAtMinus36dBWhateverItsLevel)
{
    for (const auto& [bin, amplitude] : { std::pair{ 5, 0.5 }, std::pair{ 21, 0.1 }, std::pair{ 85, 0.3 }, std::pair{ 427, 0.01 }, std::pair{ 1024, 0.05 } })
    {
        view.setStem (0);
        play ({ { bin, amplitude } });
        for (int i = 0; i < 20; ++i)
            freshTick();
        // One column of tolerance, since a sine can peak next to the column its frequency rounds
        // down to.
        EXPECT_NEAR (loudestColumn(), columnOf (bin * binHz, 1000.0), 1) << bin * binHz << " Hz";
        EXPECT_NEAR (display()[static_cast<size_t> (loudestColumn())], -36.0f, 0.05f) << bin * binHz << " Hz";
    }

    // A louder column than -6 dB is lowered by 30 dB at most, so it sits above -36 dB.
    view.setStem (0);
    play ({ { 85, 0.9 } });
    for (int i = 0; i < 20; ++i)
        freshTick();
    // Amplitude 0.5 is about -6 dB, which 30 dB lowers to just -36. Amplitude 0.9 is about -0.9
    // dB, so the same 30 dB leave it near -31.
    EXPECT_GT (display()[static_cast<size_t> (loudestColumn())], -35.0f);
}

TEST_F (EqAnalyserTest, TheTapIsReadFromThePartShownAfterItsEq)
{
    play ({ { 85, 0.5 } });
    view.setStem (4);
    freshTick();
    EXPECT_EQ (model.scopeStem, 4);
    EXPECT_TRUE (model.scopePartSignal);

    // A second view on the same model: the model's fields then hold the request of whichever view
    // asked last.
    EqView roomView (model, 0);
    roomView.setSize (300, 200);
    roomView.setStem (3);
    roomView.tick();
    EXPECT_EQ (model.scopeStem, 3);
    EXPECT_FALSE (model.scopePartSignal);
}

class EqAnalyserWide : public EqAnalyserTest
{
protected:
    EqAnalyserWide()
        : EqAnalyserTest (20000)
    {
    }
};

TEST_F (EqAnalyserWide, TheSpectrumRisesByFourAndAHalfDbPerOctave)
{
    // Columns far narrower than a bin, so each sine's column reads its bin's power.
    play ({ { 21, 0.25 }, { 341, 0.25 } });
    for (int i = 0; i < 20; ++i)
        freshTick();
    // An octave spans about 2007 columns here, so bin 21 is some 135 columns wide and a search of
    // 50 to either side stays close to it. The two sines lie about four octaves apart, so the
    // searches can't meet.
    const int low = columnOf (21 * binHz, 20000.0), high = columnOf (341 * binHz, 20000.0);
    const float lowPeak = display()[static_cast<size_t> (loudestColumn (low - 50, low + 50))];
    const float highPeak = display()[static_cast<size_t> (loudestColumn (high - 50, high + 50))];
    // 341 / 21 is 4.02 octaves, so equal amplitudes should differ by about 18.1 dB.
    EXPECT_NEAR (highPeak - lowPeak, 4.5 * std::log2 (341.0 / 21.0), 0.6);
}

TEST_F (EqAnalyserTest, TheDisplayRisesFastFallsSlowlyAndThePeakHoldsASecond)
{
    play ({ { 85, 0.5 } });
    EXPECT_TRUE (freshTick());
    const auto column = static_cast<size_t> (loudestColumn()); // where the level is taken: -36 dB
    // The gap from -116 to -36 is 80 dB. The first tick covers 48 of it and reaches -68, and the
    // second covers 19.2 of the remaining 32 and reaches -48.8.
    EXPECT_NEAR (display()[column], -116.0f + 0.6f * 80.0f, 0.05f) << "60 % of the way per tick";
    EXPECT_TRUE (freshTick());
    EXPECT_NEAR (display()[column], -68.0f + 0.6f * 32.0f, 0.05f);
    for (int i = 0; i < 6; ++i)
        freshTick();
    // Eight ticks leave 80 * 0.4^8, about 0.05 dB, inside the tolerance below.
    const float settled = display()[column];
    const float held = view.analyser().peakValues()[column];
    EXPECT_NEAR (settled, -36.0f, 0.1f);

    // The samples stop coming: the display holds for 400 ms, then falls 1.2 dB per tick.
    for (int tick = 1; tick <= 12; ++tick)
    {
        // Twelve ticks of 33 ms are 396 ms, just short of the hold; the thirteenth, at 429 ms,
        // starts the fall.
        EXPECT_FALSE (staleTick()) << "nothing moved, nothing repaints: " << tick;
        EXPECT_EQ (display()[column], settled);
    }
    for (int tick = 13; tick <= 20; ++tick)
    {
        EXPECT_TRUE (staleTick());
        EXPECT_NEAR (display()[column], settled - 1.2f * static_cast<float> (tick - 12), 1e-3f) << tick;
    }

    // The peak holds about 30 ticks after its last rise, then falls 0.5 dB per tick.
    for (int tick = 21; tick <= 30; ++tick)
        staleTick();
    EXPECT_EQ (view.analyser().peakValues()[column], held);
    staleTick();
    // Two ticks get the peak safely into its fall, so the next one can be measured as a full step.
    staleTick();
    const float falling = view.analyser().peakValues()[column];
    EXPECT_LT (falling, held);
    staleTick();
    EXPECT_NEAR (view.analyser().peakValues()[column], falling - 0.5f, 1e-4f);

    // At the floor everything stops: no more repaints.
    for (int tick = 0; tick < 100; ++tick)
        staleTick();
    // The loudest column stood near -61 before the loop, and 55 dB at 1.2 per tick take about 46
    // ticks, so 100 are enough.
    EXPECT_EQ (view.analyser().highestDisplay(), EqAnalyser::floorDb);
    EXPECT_FALSE (staleTick());
}

TEST_F (EqAnalyserTest, ASteadySpectrumStopsRepaintingAndSilenceHoldsOnlyWhilePlaying)
{
    play ({ { 85, 0.5 }, { 400, 0.2 } });
    for (int i = 0; i < 40; ++i)
        freshTick();
    EXPECT_FALSE (freshTick()) << "no column moved by more than 0.05 dB";
    play ({ { 85, 0.5 }, { 400, 0.02 } });
    // The quieter sine dropped by 20 dB, far more than the smallest movement that counts.
    EXPECT_TRUE (freshTick());

    play ({});
    model.values.isPlaying = true;
    const auto before = display();
    // Twenty ticks are 660 ms, longer than the 400 ms hold for missing samples, so it is playback
    // that keeps the display up here.
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE (freshTick());
    EXPECT_EQ (display(), before) << "silence while playing holds the display";
    model.values.isPlaying = false;
    // Once playback stops, silent samples lower the display on the very next tick, without a hold.
    EXPECT_TRUE (freshTick());
    const auto loudest = static_cast<size_t> (loudestColumn());
    EXPECT_NEAR (display()[loudest], before[loudest] - 1.2f, 1e-3f);
}

TEST_F (EqAnalyserTest, TheLevelIsTakenBeforeTheEqSoABoostRaisesTheDrawnPeak)
{
    auto bands = flatEqBands();
    bands[0] = usedEqBand (EqType::bell, static_cast<float> (85 * binHz), 12.0f, 1.0f, 24);
    model.scene()->setEqBands (0, bands, EqSet::part);
    view.setStem (0);
    // The bell's gain at its centre, about 3.98 for 12 dB. Playing 0.1 times this imitates a 0.1
    // sine after the EQ.
    const double boost = std::abs (eqResponseAt (bands, 85 * binHz, 48000.0, -1));
    play ({ { 85, 0.1 * boost } });
    for (int i = 0; i < 20; ++i)
        freshTick();
    // The level before the EQ lands at -36 dB, and the boost of 12 dB stays visible on top of it.
    EXPECT_NEAR (display()[static_cast<size_t> (loudestColumn())], -24.0f, 0.5f);
}

TEST_F (EqAnalyserTest, TheSpectrumRepaintsOnlyWhereItMovedAndDrawsAsAFullPaintWould)
{
    const auto snapshot = [this] (float scale)
    { return view.createComponentSnapshot (view.getLocalBounds(), true, scale); };
    play ({ { 85, 0.5 }, { 400, 0.2 } });
    for (int i = 0; i < 30; ++i)
    {
        freshTick();
        // Painting stores the drawn values, so the next comparison starts from this tick.
        snapshot (1.0f);
    }
    EXPECT_TRUE (view.spectrumChanges().isEmpty()) << "painted: nothing left to draw";

    // The quieter sine falls: only the columns around it move (the louder one keeps the level).
    play ({ { 85, 0.5 }, { 400, 0.05 } });
    EXPECT_TRUE (freshTick());
    const auto changes = view.spectrumChanges();
    const auto change = changes.getBounds();
    const auto x = view.getX() + 14.0f + static_cast<float> (columnOf (400 * binHz, 1000.0));
    EXPECT_TRUE (change.getX() < x && x < change.getRight()) << change.toString();
    float area = 0.0f;
    // The runs lie side by side, so their areas can be summed without counting a pixel twice.
    for (const auto& r : changes)
        area += r.getWidth() * r.getHeight();
    const auto plot = view.plotArea();
    EXPECT_LT (area, 0.25f * plot.getWidth() * plot.getHeight()) << "a quarter of the plot at most: " << change.toString();
    EXPECT_TRUE (plot.contains (change)) << change.toString();

    // Drawn where it moved over what was drawn before, the graph is what a graph drawn whole shows.
    const auto drawnInParts = snapshot (1.0f);
    // Besides testing the seams, this forces a rebuild: the change to 1.5 and back to 1.0 makes
    // the last snapshot a graph drawn from nothing, to compare with the one updated in parts.
    const auto fractional = snapshot (1.5f);
    // The corners are 15 pixels at this scale, so 14 and 15 are the two sides of a joint.
    for (const auto& [px, py] : { std::pair{ 14, 14 }, std::pair{ 15, 14 }, std::pair{ 14, 15 }, std::pair{ 15, 2 }, std::pair{ 2, 15 }, std::pair{ 2, 200 } })
        EXPECT_EQ (fractional.getPixelAt (px, py), colour (Palette::well)) << "the pieces meet without a seam at 150 %: " << px << ", " << py;
    const auto drawnWhole = snapshot (1.0f);
    int differing = 0;
    // Samples each third row of the plot, leaving out the margins.
    for (int y = 32; y < drawnWhole.getHeight() - 24; y += 3)
        for (int column = 14; column < drawnWhole.getWidth() - 40; ++column)
            differing += drawnInParts.getPixelAt (column, y) != drawnWhole.getPixelAt (column, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}

TEST_F (EqAnalyserTest, ANarrowPlotKeepsEightColumnsAndAPartChangeClearsTheDisplay)
{
    play ({ { 85, 0.5 } });
    freshTick();
    EXPECT_GT (view.analyser().highestDisplay(), -96.0f);
    view.setStem (1);
    // No tick in between: changing the part clears the display at once, so the old part's spectrum
    // isn't shown for the new one.
    EXPECT_EQ (view.analyser().highestDisplay(), EqAnalyser::floorDb);
    EXPECT_EQ (view.analyser().referenceLevel(), -200.0f);

    view.setSize (30, 40);
    // A width of 30 is less than the 54 units beside the plot, so the lower limit of eight columns
    // applies.
    EXPECT_EQ (view.analyser().columnCount(), 8);
    EXPECT_EQ (view.analyser().highestDisplay(), EqAnalyser::floorDb);
}
} // namespace
} // namespace rev::ui
