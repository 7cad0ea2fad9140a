/*
 * Shows the header strip in its mode, output and undo states, each cell over a model of its own.
 * The order matters: addCell() places an empty cell, the page scripts its model, and start()
 * builds the header and switch from that model. Hovering comes after start(), because the controls
 * don't exist before it.
 */
#include "ui/gallery/GalleryPage.h"

#include "core/scene/UndoHistory.h"
#include "core/words/PartControls.h"
#include "jobs/tests/StemSourceTestAccess.h"
#include "ui/panels/header/Header.h"
#include "ui/panels/header/ModeSwitch.h"
#include "ui/shell/testing/SyntheticMouse.h"

#include <cmath>

namespace rev::ui::gallery
{
namespace
{
constexpr int width = 1240;

/** The header over a model of its own with the Studio/Live switch placed from its badge as the
    content places it (a plug-in's), so that each cell shows one state of the band. */
struct HeaderCell : juce::Component
{
    // Declared first so that it outlives the header and the switch, which are built on it.
    FakeModel model{ FakeModel::Backing::sceneAndHistory };
    std::unique_ptr<Header> header;
    std::unique_ptr<ModeSwitch> modeSwitch;
    // A clock that only hoverMode() moves, so the badge's fade doesn't depend on real time.
    double now = 1000.0;

    /** Builds both once the model is scripted and lets them take one look. */
    HeaderCell& start (bool compact = false)
    {
        // These heights must agree with addCell(), which adds 14 below for the taller switch.
        const int height = compact ? 52 : 62;
        header = std::make_unique<Header> (model);
        header->setCompact (compact);
        header->setBounds (0, 0, width, height);
        addAndMakeVisible (*header);
        header->tick();
        // With a transport no switch is made, so hoverMode() may be called only on a started cell
        // without one.
        if (!model.hasTransport())
        {
            modeSwitch = std::make_unique<ModeSwitch> (model);
            modeSwitch->clock = [this]
            { return now; };
            modeSwitch->setCompact (compact);
            // Reads the badge's place, so the header must have its bounds and its tick by now. The
            // switch ends 204 - 189 = 15 pixels left of the badge: a badge at 900.6 puts it at 696
            // to 885.
            modeSwitch->setBounds (static_cast<int> (std::floor (header->getBadgeArea().getX())) - 204, 0, 189, height + 14);
            addAndMakeVisible (*modeSwitch);
        }
        return *this;
    }

    /** Hovers an item of the switch and lets its badge fade in fully. */
    void hoverMode (int item)
    {
        // Item 0 is on the left of the switch; any other value hovers the right side.
        testing::SyntheticMouse (modeSwitch->choiceControl()).move ({ item == 0 ? 43.0f : 129.0f, 17.0f });
        // Ten ticks of 16 each take the clock from 1000 to 1160.
        for (int i = 0; i < 10; ++i)
        {
            now += 16.0;
            modeSwitch->tick();
        }
    }
};

std::shared_ptr<const StemSource> processedResult()
{
    // Only the processed flag is set; no audio is opened for it.
    auto source = std::make_shared<StemSource>();
    StemSourceTestAccess::contents (*source).processed = true;
    return source;
}

void sizeChanges (FakeModel& model, int count)
{
    // Steps through 110, 120 and so on, so no edit repeats the value before it.
    for (int i = 0; i < count; ++i)
        model.editParam (0, StemRow::size, 110.0f + 10.0f * static_cast<float> (i));
}

void undoOnce (FakeModel& model)
{
    // The history hands back the values and changes, and the model applies them. The model needs a
    // history behind it.
    model.history()->undo ([&model] (const auto& values, const auto& changes)
                           { model.applyChanges (values, changes); });
}

HeaderCell& addCell (Board& board, const juce::String& caption, bool compact = false)
{
    // The caller must pass the same compact flag to start(), or the header and its cell differ in
    // height.
    return board.add (std::make_unique<HeaderCell>(), width, (compact ? 52 : 62) + 14, caption);
}

void addModes (Board& board)
{
    board.heading ("Header in a plug-in: Studio and Live");
    auto& studio = addCell (board, "Studio, Live available; nothing to undo or redo");
    studio.model.values.liveAvailable = true;
    studio.start();

    auto& live = addCell (board, "Live, hovered: \"Lower quality\" badge");
    live.model.values.liveAvailable = true;
    // Mode 0 is Live; the Studio cells leave the mode at the model's default.
    live.model.values.mode = 0;
    live.start().hoverMode (0);

    auto& best = addCell (board, "Studio hovered: \"Best quality\" badge");
    best.model.values.liveAvailable = true;
    best.start().hoverMode (1);

    auto& unavailable = addCell (board, "Live unavailable (hovered: \"Live isn't installed yet.\", no badge)");
    unavailable.start().hoverMode (0);

    auto& ara = addCell (board, "Live unavailable in ARA (\"Not available in ARA mode in this DAW. ...\")");
    ara.model.values.isAra = true;
    ara.start();
}

void addOutputStage (Board& board)
{
    board.heading ("Compare, trim, output and limiter");
    auto& comparing = addCell (board, "comparing: Original selected, trim -2.5 dB shown; output +1.5 dB");
    comparing.model.values.isComparing = true;
    comparing.model.values.originalTrimDb = -2.5f;
    comparing.model.values.outputGainDb = 1.5f;
    comparing.start();

    auto& hovered = addCell (board, "output hovered, -3.0 dB");
    hovered.model.values.outputGainDb = -3.0f;
    hovered.start();
    testing::SyntheticMouse (*hovered.header).move (hovered.header->outputBounds().getCentre().toFloat());

    auto& limiting = addCell (board, "limiter lit: 6 dB taken (half the lamp)");
    // The gain is linear: 20 * log10 (0.5) is about -6 dB, and the 0.2 of the next cell about -14
    // dB.
    limiting.model.values.limiterGain = 0.5f;
    limiting.start();

    auto& full = addCell (board, "limiter lit: 14 dB taken (full lamp)");
    full.model.values.limiterGain = 0.2f;
    full.start();

    auto& off = addCell (board, "limiter off");
    off.model.values.limiterOn = false;
    off.start();
}

void addUndoAndApplications (Board& board)
{
    board.heading ("Undo and Redo, the standalone application, the compact strip");
    auto& both = addCell (board, "undo and redo enabled (two size changes, one undone)");
    sizeChanges (both.model, 2);
    // Taking back one of two edits leaves one step to undo and one to redo.
    undoOnce (both.model);
    both.start();

    auto& undoOnly = addCell (board, "undo enabled, nothing to redo");
    sizeChanges (undoOnly.model, 1);
    undoOnly.start();

    auto& standalone = addCell (board, "standalone: Export enabled for a processed result, no switch");
    // Set before start(), which looks at it to decide whether to build the switch.
    standalone.model.values.hasTransport = true;
    standalone.model.values.source.result = processedResult();
    standalone.start();

    auto& idle = addCell (board, "standalone: Export disabled, nothing processed");
    idle.model.values.hasTransport = true;
    idle.start();

    auto& compact = addCell (board, "compact strip (52 high), comparing", true);
    compact.model.values.isComparing = true;
    compact.start (true);
}
} // namespace

std::unique_ptr<juce::Component> headerPage (GalleryContext&)
{
    // Leaves room for one cell between the paddings, so every cell gets its own row.
    auto board = std::make_unique<Board> (width + 32);
    addModes (*board);
    addOutputStage (*board);
    addUndoAndApplications (*board);
    return board;
}
} // namespace rev::ui::gallery
