/*
 * Draws EQ graphs in their advanced and simple modes, alone and above the band list or tone dials
 * that go with them. Bands are not handed to a view: they are written into the shared scene under
 * a part and a band set, and the view is then pointed at that part. Hover states come from
 * synthetic mouse moves to positions that the view itself reports. The analyser is fed by filling
 * the model's sample buffer and ticking the view by hand.
 */
#include "ui/gallery/GalleryPage.h"

#include "core/scene/Scene.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/views/eq/EqBandList.h"
#include "ui/views/eq/EqTone.h"
#include "ui/views/eq/EqView.h"

#include <cmath>

namespace rev::ui::gallery
{
namespace
{
constexpr int graphWidth = 560, graphHeight = 240;

/** A graph of one part's EQ with these bands, laid out on the board. */
EqView& addGraph (Board& board, FakeModel& model, int stem, int which, const EqBands& bands, const juce::String& caption)
{
    // Zero picks the room's band set and any other value the part's. The scene holds one set of
    // bands for each pair, so adding a second graph for the same pair replaces what the first one
    // shows.
    model.scene()->setEqBands (stem, bands, which == 0 ? EqSet::room : EqSet::part);
    auto& view = board.add (std::make_unique<EqView> (model, which), graphWidth, graphHeight, caption);
    view.setStem (stem);
    return view;
}

EqBands shapedBands()
{
    // Starting from the flat set leaves the bands after the fifth as they were. Captions count
    // from 1, so bands[4] is band 5, and its last argument makes it the bypassed one.
    auto bands = flatEqBands();
    bands[0] = usedEqBand (EqType::lowCut, 70.0f, 0.0f, 0.7071f, 24);
    bands[1] = usedEqBand (EqType::bell, 350.0f, -4.5f, 1.4f, 24);
    bands[2] = usedEqBand (EqType::bell, 2500.0f, 3.5f, 1.0f, 24);
    bands[3] = usedEqBand (EqType::highShelf, 9000.0f, -6.0f, 0.7071f, 24);
    bands[4] = usedEqBand (EqType::bandCut, 5500.0f, -40.0f, 2.0f, 24, EqRole::none, false);
    return bands;
}

/** The tap carries a few sines and a little noise, fresh on every tick. */
void playInto (FakeModel& model, EqView& view)
{
    auto& samples = model.values.scopeSamples;
    samples.assign (4096, 0.0f);
    // The fixed seed gives the same noise, and so the same picture, on each run.
    juce::Random noise (7);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        // Time is taken from the model's own sample rate, so the sines keep their frequencies in
        // Hz if that rate changes.
        const double t = static_cast<double> (i) / model.values.scopeSampleRate;
        for (const auto& [hz, amplitude] : { std::pair{ 110.0, 0.3 }, std::pair{ 440.0, 0.2 }, std::pair{ 3300.0, 0.05 } })
            samples[i] += static_cast<float> (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * hz * t));
        // nextFloat lies from 0 to below 1, so the noise stays within 0.001 either way. With the
        // sines' 0.3 + 0.2 + 0.05 the sum cannot pass 0.551, well below full scale.
        samples[i] += 0.002f * (noise.nextFloat() - 0.5f);
    }
    for (int tick = 0; tick < 12; ++tick)
    {
        // The samples stay the same through the loop; the raised generation is what marks them as
        // a new block for the tick that follows.
        ++model.values.scopeGeneration;
        view.tick();
    }
}

constexpr int faceWidth = 640, faceHeight = 160; // the band list's width

/** A graph over the face that the room panel shows under it: the band list in advanced mode, the
    tone dials in simple mode, both following the graph's band set. */
class GraphWithFace : public juce::Component
{
public:
    GraphWithFace (FakeModel& model, int stem, int which, const EqBands& bands, bool advanced)
        : view (model, which)
        , list (view)
        , tone (view)
    {
        // The bands are in the scene before the view is given its part, so the faces filled at the
        // end of this constructor start from them.
        model.scene()->setEqBands (stem, bands, which == 0 ? EqSet::room : EqSet::part);
        addAndMakeVisible (view);
        // Both faces are added hidden, and the mode then shows exactly one of them.
        addChildComponent (list);
        addChildComponent (tone);
        list.setVisible (advanced);
        tone.setVisible (!advanced);
        view.setStem (stem);
        view.setAdvanced (advanced);
        // The faces are refreshed through the view's callback, so an edit in the graph reaches
        // them. It captures this, which is fine because the view holding it is a member and dies
        // with this object. It is called once by hand below, as it was not yet set while the part
        // and mode were chosen.
        view.onChange = [this]
        {
            list.refresh();
            tone.refresh();
        };
        view.onChange();
    }

    void resized() override
    {
        // In a cell of 640 x 408 the graph takes the top 240 px, 8 px stay free and the face gets
        // the last 160 px. The list fills the width, while the dials are limited to 480 px and
        // centred, starting at x = 80.
        auto area = getLocalBounds();
        view.setBounds (area.removeFromTop (graphHeight));
        area.removeFromTop (8);
        list.setBounds (area);
        tone.setBounds (area.withSizeKeepingCentre (juce::jmin (area.getWidth(), 480), area.getHeight()));
    }

    // Declared before the list and the tones because both are constructed with it; it is also
    // destroyed after them.
    EqView view;
    EqBandList list;
    EqTone tone;
};

GraphWithFace& addFace (Board& board, FakeModel& model, int stem, int which, const EqBands& bands, bool advanced, const juce::String& caption)
{
    // The cell is on the board with its size before the ticks run, so the analyser works on a
    // graph that has its width.
    auto& cell = board.add (std::make_unique<GraphWithFace> (model, stem, which, bands, advanced), faceWidth, graphHeight + 8 + faceHeight, caption);
    playInto (model, cell.view);
    return cell;
}

EqBands roomTones()
{
    auto bands = flatEqBands();
    // The roles tie these bands to the tones of the simple mode; a band without one, like the bell
    // in the page's other tone set, is drawn there as a plain dot.
    bands[0] = usedEqBand (EqType::lowCut, 60.0f, 0.0f, 0.7071f, 12, EqRole::lowCut);
    bands[1] = usedEqBand (EqType::lowShelf, 300.0f, 3.0f, 0.6f, 12, EqRole::low);
    bands[2] = usedEqBand (EqType::highShelf, 4000.0f, -2.5f, 0.4f, 12, EqRole::high);
    return bands;
}
} // namespace

std::unique_ptr<juce::Component> eqGraphPage (GalleryContext& context)
{
    auto& model = context.model;
    // Two faces of 640 px fit side by side with 48 px to spare, 1328 px in all.
    auto board = std::make_unique<Board> (2 * faceWidth + 48);

    board->heading ("EqView: advanced mode (room EQ, part EQ)");
    addGraph (*board, model, 0, 0, flatEqBands(), "room EQ, no band: the hint");
    auto& selected = addGraph (*board, model, 0, 1, shapedBands(), "part EQ, band 3 selected, band 5 bypassed");
    // Band indices start at 0, so 2 is the caption's band 3, and bandHandle (1) further down is
    // band 2.
    selected.setSelectedBand (2);

    auto& hovered = addGraph (*board, model, 1, 0, shapedBands(), "band 2 hovered: its bubble");
    testing::SyntheticMouse (hovered).move (hovered.bandHandle (1));
    auto& marker = addGraph (*board, model, 1, 1, shapedBands(), "free space hovered: the add marker");
    // 1200 Hz at +8 dB is clear of the handles around it, the bells at 350 Hz and -4.5 dB and at
    // 2500 Hz and +3.5 dB. A point too near a handle would hover that band instead.
    testing::SyntheticMouse (marker).move ({ marker.freqToX (1200.0f), marker.gainToY (8.0f) });

    board->heading ("EqView: the analyser under the curve");
    playInto (model, addGraph (*board, model, 2, 0, shapedBands(), "room EQ with a tap"));
    playInto (model, addGraph (*board, model, 2, 1, shapedBands(), "part EQ with a tap"));

    board->heading ("EqView: simple mode (tones)");
    auto& tonesRest = addGraph (*board, model, 3, 0, flatEqBands(), "room EQ, tones at rest");
    tonesRest.setAdvanced (false);
    // The first three bands carry roles and the bell does not, so one set shows both kinds of band
    // in simple mode.
    auto tones = flatEqBands();
    tones[0] = usedEqBand (EqType::lowCut, 90.0f, 0.0f, 0.7071f, 12, EqRole::lowCut);
    tones[1] = usedEqBand (EqType::lowShelf, 150.0f, 4.0f, 0.6f, 12, EqRole::low);
    tones[2] = usedEqBand (EqType::highShelf, 8000.0f, -3.0f, 0.4f, 12, EqRole::high);
    tones[3] = usedEqBand (EqType::bell, 1000.0f, 2.0f, 1.0f, 24);
    auto& toneHover = addGraph (*board, model, 3, 1, tones, "part EQ, low tone hovered; a plain band as a dot");
    toneHover.setAdvanced (false);
    testing::SyntheticMouse (toneHover).move (toneHover.roleHandle (static_cast<int> (EqRole::low)));
    auto& ghost = addGraph (*board, model, 4, 1, tones, "free space hovered: the ghost ring");
    ghost.setAdvanced (false);
    // 12 kHz at +3 dB lies away from the high shelf, which sits at 8 kHz and -3 dB, so the mouse
    // is over free space.
    testing::SyntheticMouse (ghost).move ({ ghost.freqToX (12000.0f), ghost.gainToY (3.0f) });

    // Each (part, EQ) pair of the scene appears once on the page, so no view sees another's bands.
    board->heading ("EqView with its face, the analyser running: advanced (band list)");
    addFace (*board, model, 4, 0, shapedBands(), true, "room EQ, band 3 selected").view.setSelectedBand (2);
    addFace (*board, model, 5, 1, shapedBands(), true, "part EQ");

    board->heading ("EqView with its face, the analyser running: simple (tone dials)");
    // The same three roles as in the set below but with other frequencies and gains, so the dials
    // of the two faces can be compared.
    addFace (*board, model, 5, 0, roomTones(), false, "room EQ: shelves at 300 Hz and 4 kHz");
    addFace (*board, model, 4, 1, tones, false, "part EQ: shelves at 150 Hz and 8 kHz, one more band");
    return board;
}
} // namespace rev::ui::gallery
