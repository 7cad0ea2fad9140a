/*
 * Turns mouse, wheel and key input on a frequency and gain plot into edits of one EQ's bands, and
 * keeps the plot in step with the model. An input is matched to a handle, a copy of eqBands is
 * changed, and applyBands stores the copy, writes it to the model and raises onChange. In the
 * other direction a timer polls the model's revision and the scope samples. The simple mode works
 * on the four tone roles, the advanced mode on single bands. A drag is one model edit, held open
 * from press to release and tracked by editOpen.
 */
#include "ui/views/eq/EqView.h"

#include "rooms/EqDesign.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/model/Model.h"
#include "ui/views/eq/ToneDefaults.h"

#include <cmath>

namespace rev::ui
{
namespace
{
using namespace rev::eqdetail;

constexpr float handleReach = 11.0f; // a press this near a handle's centre takes the handle
constexpr int timerMs = 33;
// The plot's width in octaves, about 9.97, since it spans 20 Hz to 20 kHz.
const float log2Of1000 = std::log2 (1000.0f);

int typeOf (const EqBand& band) noexcept
{
    return static_cast<int> (band.type);
}

bool isCut (int type) noexcept
{
    return type == lowCut || type == highCut;
}

bool isCutRole (int role) noexcept
{
    return role == roleLowCut || role == roleHighCut;
}

/** The frequency of a tone's handle when no band carries the role. */
float restFrequency (int role, int which) noexcept
{
    switch (role)
    {
        case roleLowCut:
            return 20.0f;
        case roleLow:
            return which == 1 ? 150.0f : 300.0f;
        case roleHigh:
            return which == 1 ? 8000.0f : 4000.0f;
        default:
            return 20000.0f;
    }
}
} // namespace

EqView::EqView (Model& modelToUse, int whichEq)
    : uiModel (modelToUse)
    , eq (whichEq)
{
    clock = []
    { return juce::Time::getMillisecondCounterHiRes(); };
    // Gives the view valid bands to work with until setStem or becoming visible loads the model's.
    defaultEqBands (eqBands);
    setWantsKeyboardFocus (true);
}

EqView::~EqView()
{
    // An edit still open at teardown is closed so the history never keeps a step dangling.
    if (editOpen)
        endEdit();
}

juce::Colour EqView::eqColour() const noexcept
{
    return colour (eq == 0 ? Palette::accent : Palette::textBright);
}

//==================================================================================================
// Geometry.

juce::Rectangle<float> EqView::plotArea() const noexcept
{
    const auto w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());
    // The margins are 14 left, 40 right, 32 above and 24 below: a component of 600 x 300 has a
    // plot from x 14 to 560 and y 32 to 276. A component smaller than its margins gets an empty
    // plot, not a negative one.
    return { 14.0f, 32.0f, juce::jmax (0.0f, juce::jmax (0.0f, w - 28.0f) - 26.0f), juce::jmax (0.0f, juce::jmax (0.0f, h - 32.0f) - 24.0f) };
}

// Logarithmic, with frequencies outside 20 Hz to 20 kHz placed at the edges. 200 Hz is one decade
// of three, so it lies a third of the way across.
float EqView::freqToX (float hz) const noexcept
{
    const auto plot = plotArea();
    const auto f = juce::jlimit (20.0f, 20000.0f, hz);
    return plot.getX() + plot.getWidth() * std::log (f / 20.0f) / std::log (1000.0f);
}

float EqView::xToFreq (float x) const noexcept
{
    const auto plot = plotArea();
    // The lower bound on the width avoids a division by zero before the view has a size; points
    // beside the plot give the frequency at the nearer edge.
    const auto t = juce::jlimit (0.0f, 1.0f, (x - plot.getX()) / juce::jmax (plot.getWidth(), 1.0f));
    return 20.0f * std::pow (1000.0f, t);
}

// 24 dB takes 46 % of the height from the middle. The limit of 1.08 stops at 25.92 dB, just under
// half the height, so strong gains stay inside the plot.
float EqView::gainToY (float dB) const noexcept
{
    const auto plot = plotArea();
    return plot.getY() + plot.getHeight() / 2.0f - plot.getHeight() * 0.46f * juce::jlimit (-1.08f, 1.08f, dB / 24.0f);
}

// The inverse of gainToY without its limit. Callers that need a valid gain must clamp the result,
// while mouseDrag relies on differences that keep growing outside the plot.
float EqView::yToGain (float y) const noexcept
{
    const auto plot = plotArea();
    return (plot.getY() + plot.getHeight() / 2.0f - y) / (0.46f * plot.getHeight()) * 24.0f;
}

juce::Point<float> EqView::bandHandle (int index) const noexcept
{
    const auto& band = eqBands[static_cast<size_t> (index)];
    const int type = typeOf (band);
    // Cuts have no gain to show, so their handles sit on the 0 dB line. A band cut may go down to
    // -60 dB, but its handle stops at -24 dB, where it can still be reached.
    const float gain = isCut (type) ? 0.0f : (type == bandCut ? juce::jmax (band.gain, -24.0f) : band.gain);
    return { freqToX (band.freq), gainToY (gain) };
}

juce::Point<float> EqView::roleHandle (int role) const noexcept
{
    const int slot = findRoleBand (eqBands, role);
    if (slot >= 0)
        return bandHandle (slot);
    // A tone without a band still has a handle, at its resting frequency on the 0 dB line, so it
    // can be grabbed to create the band.
    return { freqToX (restFrequency (role, eq)), gainToY (0.0f) };
}

// The nearest used band within handleReach, or -1. The strict comparison means that a point
// exactly 11 away misses and that the lower index wins a tie. In simple mode bands without a role
// can't be hit.
int EqView::bandAt (juce::Point<float> p) const noexcept
{
    int best = -1;
    float nearest = handleReach;
    for (int i = 0; i < kEqBandCount; ++i)
    {
        const auto& band = eqBands[static_cast<size_t> (i)];
        if (!band.used || (simple && band.role == EqRole::none))
            continue;
        const auto distance = bandHandle (i).getDistanceFrom (p);
        if (distance < nearest)
        {
            nearest = distance;
            best = i;
        }
    }
    return best;
}

// Like bandAt, but for the tone handles and with 0 for none; handles at rest count too.
int EqView::roleAt (juce::Point<float> p) const noexcept
{
    int best = 0;
    float nearest = handleReach;
    for (int role = roleLowCut; role <= roleHighCut; ++role)
    {
        const auto distance = roleHandle (role).getDistanceFrom (p);
        if (distance < nearest)
        {
            nearest = distance;
            best = role;
        }
    }
    return best;
}

// Compares the frequency only, as a ratio, so height doesn't matter and some role is always found.
// With handles at 20, 300, 4000 and 20000 Hz, a point at 1000 Hz goes to the one at 300, a ratio
// of 3.3 against 4.
int EqView::nearestRole (juce::Point<float> p) const noexcept
{
    const auto at = std::log (xToFreq (p.x));
    int best = roleLowCut;
    float nearest = std::numeric_limits<float>::max();
    for (int role = roleLowCut; role <= roleHighCut; ++role)
    {
        const auto distance = std::abs (std::log (xToFreq (roleHandle (role).x)) - at);
        if (distance < nearest)
        {
            nearest = distance;
            best = role;
        }
    }
    return best;
}

// A cut takes its value from the horizontal position, a shelf from the vertical one, with a catch
// zone of 0.25 dB around zero.
float EqView::roleValueAt (int role, juce::Point<float> p) const noexcept
{
    if (role == roleLowCut)
        return juce::jlimit (20.0f, 1000.0f, xToFreq (p.x));
    if (role == roleHighCut)
        return juce::jlimit (1000.0f, 20000.0f, xToFreq (p.x));
    const auto gain = juce::jlimit (-12.0f, 12.0f, yToGain (p.y));
    return std::abs (gain) < 0.25f ? 0.0f : gain;
}

// The right and bottom edges are outside, so an empty plot contains no point.
bool EqView::isInsidePlot (juce::Point<float> p) const noexcept
{
    const auto plot = plotArea();
    return p.x >= plot.getX() && p.x < plot.getRight() && p.y >= plot.getY() && p.y < plot.getBottom();
}

//==================================================================================================
// Edits.

void EqView::changed()
{
    if (onChange)
        onChange();
}

void EqView::setStem (int stemToShow)
{
    shownStem = stemToShow;
    // An index selected in the previous stem's bands would mean an unrelated band in this one.
    // Unlike the other changes of selection, this raises no onChange.
    selected = -1;
    eqBands = uiModel.eqBands (shownStem, eq);
    spectrum.resetDisplay();
    repaint();
}

void EqView::setAdvanced (bool advanced)
{
    // simple is the opposite of advanced, so if the two differ the view is already in the
    // requested mode.
    if (simple != advanced)
        return;
    simple = !advanced;
    hoveredBand = -1;
    ghostShown = false;
    hoveredRole = 0;
    draggedRole = 0;
    // Simple mode can't reach a band without a role, so such a selection is dropped.
    if (simple && selected >= 0 && eqBands[static_cast<size_t> (selected)].role == EqRole::none)
        selected = -1;
    repaint();
}

// The index is stored unchecked: pass -1 for none, or a valid slot, since other methods index
// eqBands with it.
void EqView::setSelectedBand (int index)
{
    selected = index;
    repaint();
    changed();
}

// The edits made through this view end here. It replaces the whole set, and a band keeps its role
// only while it is used and has the type that belongs to the role; changing a tone's type
// therefore turns it into a plain band.
void EqView::applyBands (const EqBands& newBands)
{
    eqBands = newBands;
    for (auto& band : eqBands)
        if (band.role != EqRole::none && (!band.used || band.type != roleBandType (static_cast<int> (band.role))))
            band.role = EqRole::none;

    uiModel.editEqBands (shownStem, eqBands, eq);
    // Read after the write, so that tick doesn't take the view's own edit for a change from
    // elsewhere.
    lastRevision = uiModel.revision();
    repaint();
    changed();
}

void EqView::setBand (int index, const EqBand& band)
{
    if (index < 0 || index >= kEqBandCount)
        return;
    auto copy = eqBands;
    copy[static_cast<size_t> (index)] = band;
    applyBands (copy);
}

// Changes the role's band in a copy and applies it only if setRoleBand accepts; on false neither
// the view nor the model has changed.
bool EqView::setRoleValue (int role, float value)
{
    if (role == roleNone)
        return false;
    auto copy = eqBands;
    if (!setRoleBand (copy, role, value, eqToneDefaults (eq)))
        return false;
    applyBands (copy);
    return true;
}

void EqView::beginEdit (bool mergeable)
{
    uiModel.beginEdit ({}, mergeable);
}

void EqView::endEdit()
{
    uiModel.endEdit();
}

void EqView::addBand()
{
    // The candidate farthest (in octaves) from every used band; the first of equals wins.
    constexpr float candidates[] = { 1000.0f, 250.0f, 4000.0f, 100.0f, 630.0f, 1600.0f, 10000.0f, 60.0f };
    float winner = candidates[0], widest = -1.0f;
    for (const auto candidate : candidates)
    {
        // With no used band every candidate keeps this distance and 1000 Hz wins. With one band at
        // 1000 Hz, 100 Hz and 10 kHz are 3.3 octaves away and 60 Hz is 4.1, so 60 Hz wins.
        float distance = 1.0e9f;
        for (const auto& band : eqBands)
            if (band.used)
                distance = juce::jmin (distance, std::abs (std::log2 (candidate / band.freq)));
        if (distance > widest)
        {
            widest = distance;
            winner = candidate;
        }
    }

    beginEdit (false);
    const int index = addBandAt ({ freqToX (winner), gainToY (0.0f) }, bell, true);
    if (index >= 0)
    {
        // The way through plot coordinates and back rounds the values, so the exact frequency and
        // gain are written again. Both writes lie in the same edit.
        auto band = eqBands[static_cast<size_t> (index)];
        band.freq = winner;
        band.gain = 0.0f;
        setBand (index, band);
    }
    endEdit();
}

// Fills the first free slot, selects it and returns its index, or -1 when all slots are used. With
// typeChosen false the position picks the type: below 35 Hz a low cut at 60 Hz, above 15 kHz a
// high cut at 12 kHz, otherwise a bell at the pointer.
int EqView::addBandAt (juce::Point<float> at, int type, bool typeChosen)
{
    int slot = -1;
    for (int i = 0; i < kEqBandCount && slot < 0; ++i)
        if (!eqBands[static_cast<size_t> (i)].used)
            slot = i;
    if (slot < 0)
        return -1;

    EqBand band = usedEqBand (static_cast<EqType> (type), xToFreq (at.x), 0.0f, 1.0f, 24);
    const float gain = juce::jlimit (-24.0f, 24.0f, yToGain (at.y));

    if (!typeChosen && band.freq < 35.0f)
    {
        band.type = EqType::lowCut;
        band.freq = 60.0f;
    }
    else
    {
        if (!typeChosen)
            band.type = band.freq > 15000.0f ? EqType::highCut : EqType::bell;

        switch (typeOf (band))
        {
            case bell:
                band.gain = gain;
                break;
            case lowShelf:
            case highShelf:
                band.gain = gain;
                band.q = 0.7071f;
                break;
            case highCut:
                if (!typeChosen)
                    band.freq = 12000.0f;
                break;
            case bandCut:
                // A band cut starts at a fixed depth, whatever the height of the pointer.
                band.gain = -36.0f;
                band.q = 0.7f;
                break;
            default:
                break;
        }
    }

    auto copy = eqBands;
    copy[static_cast<size_t> (slot)] = band;
    // Set before applyBands, so that listeners called from there already see the new selection.
    selected = slot;
    applyBands (copy);
    return slot;
}

void EqView::removeBand (int index)
{
    if (index < 0 || index >= kEqBandCount)
        return;
    auto copy = eqBands;
    // The slot is emptied and the others stay where they are, so indices held elsewhere, such as
    // in an open picker, keep their meaning.
    copy[static_cast<size_t> (index)] = EqBand{};
    if (selected == index)
        selected = -1;
    applyBands (copy);
}

//==================================================================================================
// Pickers.

void EqView::openPicker (int index, juce::Rectangle<int> screenArea, juce::Point<float> addAt)
{
    if (!makeTypePicker)
        return;

    const bool hasBand = index >= 0 && index < kEqBandCount && eqBands[static_cast<size_t> (index)].used;
    const EqBand band = hasBand ? eqBands[static_cast<size_t> (index)] : EqBand{};
    // -1 marks a picker that adds a band: pickType then uses addAt, and the other callbacks do
    // nothing, removeBand by its own range check.
    const int target = hasBand ? index : -1;
    // The call-out box can outlive this view, so the callbacks hold a weak reference and check it
    // when they run.
    const juce::WeakReference<EqView> self (this);

    EqTypePickerRequest request;
    request.type = typeOf (band);
    request.slope = band.slope;
    request.isOn = band.on;
    request.hasBand = hasBand;
    request.maxHeight = getTopLevelComponent()->getHeight() - 36;
    request.onType = [self, target, addAt] (int type)
    {
        if (auto* view = self.get())
            view->pickType (target, type, addAt);
    };
    request.onSlope = [self, target] (int slope)
    {
        if (auto* view = self.get(); view != nullptr && target >= 0)
        {
            // Takes the band as it is at the click, not the copy made on opening, so changes made
            // in between are kept.
            auto changedBand = view->eqBands[static_cast<size_t> (target)];
            changedBand.slope = slope;
            view->setBand (target, changedBand);
        }
    };
    request.onToggleOn = [self, target]
    {
        if (auto* view = self.get(); view != nullptr && target >= 0)
        {
            auto changedBand = view->eqBands[static_cast<size_t> (target)];
            changedBand.on = !changedBand.on;
            view->setBand (target, changedBand);
        }
    };
    request.onDelete = [self, target]
    {
        if (auto* view = self.get())
            view->removeBand (target);
    };

    showInCallOut (makeTypePicker (request), screenArea);
}

void EqView::pickType (int index, int type, juce::Point<float> addAt)
{
    if (index < 0)
    {
        addBandAt (addAt, type, true);
        return;
    }

    auto band = eqBands[static_cast<size_t> (index)];
    band.type = static_cast<EqType> (type);
    // Each type has its own valid range, so values carried over are adjusted. A bell at +6 dB
    // becomes a band cut at -24 dB; a band cut at -36 dB becomes a bell at -12 dB, because -36 is
    // below what a bell allows.
    if (type == bandCut)
    {
        band.gain = juce::jmin (band.gain, -24.0f);
        band.q = juce::jlimit (0.3f, 4.0f, band.q);
    }
    if (type == lowShelf || type == highShelf)
        band.q = juce::jlimit (0.3f, 2.0f, band.q);
    if ((type == bell || type == lowShelf || type == highShelf) && band.gain < -24.0f)
        band.gain = -12.0f;
    setBand (index, band);
}

void EqView::openPresets (juce::Rectangle<int> screenArea)
{
    if (!makePresetPicker)
        return;

    const juce::WeakReference<EqView> self (this);
    EqPresetPickerRequest request;
    request.bands = eqBands;
    request.maxHeight = getTopLevelComponent()->getHeight() - 36;
    request.onChoose = [self] (const EqBands& preset)
    {
        if (auto* view = self.get())
        {
            // Wrapped in a named edit of its own. The selection is dropped first, as the old index
            // says nothing about the preset's bands.
            view->uiModel.beginEdit ("EQ preset", false);
            view->selected = -1;
            view->applyBands (preset);
            view->uiModel.endEdit();
        }
    };

    showInCallOut (makePresetPicker (request), screenArea);
}

void EqView::showInCallOut (std::unique_ptr<juce::Component> content, juce::Rectangle<int> screenArea)
{
    if (content == nullptr)
        return;
    auto* top = getTopLevelComponent();
    // The box becomes a child of the top-level component, so the screen area is converted to that
    // component's coordinates. The call takes over the content and returns at once.
    juce::CallOutBox::launchAsynchronously (std::move (content), top->getLocalArea (nullptr, screenArea), top);
}

//==================================================================================================
// Mouse and keys.

void EqView::mouseMove (const juce::MouseEvent& e)
{
    if (simple)
        simpleMove (e.position);
    else
        advancedMove (e.position);
}

void EqView::advancedMove (juce::Point<float> p)
{
    // A handle takes precedence over the marker for a new band, which shows only on free plot
    // area.
    const int band = bandAt (p);
    const bool marker = band < 0 && isInsidePlot (p);
    const bool moved = marker && ghostPoint.getDistanceFrom (p) > 1.0f;
    const bool needsRepaint = band != hoveredBand || marker != ghostShown || moved;

    hoveredBand = band;
    ghostShown = marker;
    if (needsRepaint)
    {
        // The marker stays where it was drawn until the pointer has moved more than a unit from it.
        if (marker)
            ghostPoint = p;
        repaint();
    }
    setMouseCursor (band >= 0 ? juce::MouseCursor::DraggingHandCursor : (marker ? juce::MouseCursor::CrosshairCursor : juce::MouseCursor::NormalCursor));
}

void EqView::simpleMove (juce::Point<float> p)
{
    hoveredRole = roleAt (p);
    ghostShown = hoveredRole == 0 && isInsidePlot (p);
    if (ghostShown)
    {
        ghostRole = nearestRole (p);
        ghostValue = roleValueAt (ghostRole, p);
        // The marker shows where a press would put the tone: a cut follows the pointer along the 0
        // dB line, a shelf stays at its handle's x and follows the height.
        ghostPoint = isCutRole (ghostRole) ? juce::Point<float> (freqToX (ghostValue), gainToY (0.0f))
                                           : juce::Point<float> (roleHandle (ghostRole).x, gainToY (ghostValue));
    }
    repaint();
    setMouseCursor (hoveredRole != 0 ? juce::MouseCursor::DraggingHandCursor
                                     : (ghostShown ? juce::MouseCursor::CrosshairCursor : juce::MouseCursor::NormalCursor));
}

void EqView::mouseExit (const juce::MouseEvent&)
{
    hoveredBand = -1;
    hoveredRole = 0;
    ghostShown = false;
    repaint();
}

void EqView::mouseDown (const juce::MouseEvent& e)
{
    if (isShowing())
        grabKeyboardFocus();
    // mouseDrag measures from this point, so it must be set before either mode handles the press.
    downPoint = e.position;
    if (simple)
        simpleDown (e, e.position);
    else
        advancedDown (e, e.position);
}

void EqView::advancedDown (const juce::MouseEvent& e, juce::Point<float> p)
{
    const int band = bandAt (p);

    // A popup press opens a picker and leaves no edit or drag behind: on a handle for that band,
    // on free plot area to add one at the pointer.
    if (e.mods.isPopupMenu())
    {
        const auto screen = localPointToGlobal (p).roundToInt();
        const juce::Rectangle<int> area (screen.x, screen.y, 1, 1);
        if (band >= 0)
        {
            setSelectedBand (band);
            openPicker (band, area);
        }
        else if (isInsidePlot (p))
        {
            openPicker (-1, area, p);
        }
        return;
    }

    if (band >= 0)
    {
        setSelectedBand (band);
        draggedBand = band;
        dragStartBand = eqBands[static_cast<size_t> (band)];
        // One edit spans the whole gesture until mouseUp; the flag prevents a second beginEdit
        // while it is open.
        if (!editOpen)
        {
            beginEdit (false);
            editOpen = true;
        }
    }
    else if (isInsidePlot (p))
    {
        if (!editOpen)
        {
            beginEdit (false);
            editOpen = true;
        }
        // The new band is dragged by the same press that made it, and adding and moving it belong
        // to one edit. With all slots used nothing is dragged, and mouseUp still closes the edit.
        const int added = addBandAt (p, bell, false);
        if (added >= 0)
        {
            draggedBand = added;
            dragStartBand = eqBands[static_cast<size_t> (added)];
        }
        ghostShown = false;
    }
    else if (selected >= 0)
    {
        setSelectedBand (-1);
    }
    repaint();
}

void EqView::simpleDown (const juce::MouseEvent& e, juce::Point<float> p)
{
    if (e.mods.isPopupMenu())
        return;

    int role = roleAt (p);
    if (role == 0 && isInsidePlot (p))
    {
        // A press on free plot area moves the nearest tone there at once, with the edit opened
        // first so that this jump is part of it.
        role = nearestRole (p);
        if (!editOpen)
        {
            beginEdit (false);
            editOpen = true;
        }
        setRoleValue (role, roleValueAt (role, p));
    }
    else if (role != 0 && !editOpen)
    {
        beginEdit (false);
        editOpen = true;
    }

    if (role != 0)
    {
        draggedRole = role;
        // Read after setRoleValue, so the drag goes on from the value the press has just set.
        dragStartValue = roleValue (eqBands, role);
    }
    ghostShown = false;
    repaint();
}

void EqView::mouseDrag (const juce::MouseEvent& e)
{
    const auto plot = plotArea();
    const float k = e.mods.isShiftDown() ? 0.2f : 1.0f;
    // Movement is taken from the press point and applied to the starting value, so rounding
    // doesn't build up over a drag. Moving right by a tenth of the plot's width is about one
    // octave, 1000 Hz to 1995 Hz; with Shift a fifth of that, to about 1148 Hz.
    const float octaves = log2Of1000 * (e.position.x - downPoint.x) / juce::jmax (plot.getWidth(), 1.0f) * k;
    const float gainMove = (yToGain (e.position.y) - yToGain (downPoint.y)) * k;

    if (simple)
    {
        if (draggedRole == 0)
            return;
        float value = 0.0f;
        if (isCutRole (draggedRole))
        {
            value = dragStartValue * std::pow (2.0f, octaves);
        }
        else
        {
            value = dragStartValue + gainMove;
            // A shelf dragged to within 0.1 dB of zero becomes exactly neutral.
            if (std::abs (value) < 0.1f)
                value = 0.0f;
        }
        setRoleValue (draggedRole, value);
        return;
    }

    // The slot may have been emptied during the drag; without the check the drag would write to an
    // unused band.
    if (draggedBand < 0 || !eqBands[static_cast<size_t> (draggedBand)].used)
        return;

    auto band = eqBands[static_cast<size_t> (draggedBand)];
    band.freq = juce::jlimit (20.0f, 20000.0f, dragStartBand.freq * std::pow (2.0f, octaves));
    const int type = typeOf (band);
    // A band cut ranges from -60 to 0 dB and other bands with gain over ±24 dB; low and high cuts
    // change only in frequency.
    if (type == bandCut)
        band.gain = juce::jlimit (-60.0f, 0.0f, dragStartBand.gain + gainMove);
    else if (!isCut (type))
        band.gain = juce::jlimit (-24.0f, 24.0f, dragStartBand.gain + gainMove);
    setBand (draggedBand, band);
}

void EqView::mouseUp (const juce::MouseEvent&)
{
    // Ending the band drag also lets tick take over model changes again.
    draggedBand = -1;
    draggedRole = 0;
    if (editOpen)
    {
        editOpen = false;
        endEdit();
    }
    repaint();
}

void EqView::mouseDoubleClick (const juce::MouseEvent& e)
{
    // In advanced mode a double click deletes the band under the pointer; in simple mode it
    // returns the tone to its default value.
    if (!simple)
    {
        const int band = bandAt (e.position);
        if (band >= 0)
            removeBand (band);
        return;
    }

    const int role = roleAt (e.position);
    if (role == 0)
        return;
    beginEdit (false);
    setRoleValue (role, defaultRoleValue (role));
    endEdit();
}

void EqView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (simple)
        return;
    const int index = bandAt (e.position);
    if (index < 0)
        return;

    auto band = eqBands[static_cast<size_t> (index)];
    // Adding both axes makes a sideways scroll count as well.
    const float d = wheel.deltaX + wheel.deltaY;
    if (isCut (typeOf (band)))
    {
        if (std::abs (d) < 0.01f)
            return;
        // A cut moves one step through 12, 24 and 48 dB/oct and stops at the ends; movements under
        // 0.01 are ignored so that they don't trigger a whole step.
        if (d > 0.0f)
            band.slope = band.slope < 24 ? 24 : 48;
        else
            band.slope = band.slope <= 24 ? 12 : 24;
    }
    else
    {
        const float s = e.mods.isShiftDown() ? 0.5f : 2.0f;
        // Scaling by a power of two makes equal movements equal ratios: d = 0.25 takes q from 1 to
        // 0.71, or to 0.92 with Shift. Positive movement lowers q.
        band.q = juce::jlimit (0.1f, 18.0f, band.q * std::pow (2.0f, -d * s));
    }

    selected = index;
    // The one edit here that is opened as mergeable, because a single turn of the wheel arrives as
    // many small events.
    beginEdit (true);
    setBand (index, band);
    endEdit();
}

bool EqView::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const bool isDelete = key.getKeyCode() == juce::KeyPress::deleteKey || key.getKeyCode() == juce::KeyPress::backspaceKey;
    // Returning false leaves the key to other components. Deleting needs advanced mode, a selected
    // band and no Shift, Ctrl or Alt.
    if (simple || !isDelete || mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || selected < 0)
        return false;
    removeBand (selected);
    return true;
}

//==================================================================================================
// Life and the timer.

void EqView::reloadBands()
{
    eqBands = uiModel.eqBands (shownStem, eq);
    if (selected >= 0 && !eqBands[static_cast<size_t> (selected)].used)
        selected = -1;
}

void EqView::visibilityChanged()
{
    if (isVisible())
    {
        // The timer doesn't run while the view is hidden, so changes made meanwhile are fetched
        // here before it starts again.
        reloadBands();
        startTimer (timerMs);
    }
    else
    {
        stopTimer();
    }
}

void EqView::resized()
{
    // One spectrum column per whole unit of plot width; with none, tick does nothing.
    spectrum.setColumns (static_cast<int> (plotArea().getWidth()));
}

void EqView::timerCallback()
{
    tick();
}

// One timer step: takes over model changes, feeds the spectrum and returns whether it asked for a
// repaint.
bool EqView::tick()
{
    if (spectrum.columnCount() == 0)
        return false;

    bool repainted = false;
    const int revision = uiModel.revision();
    // During a band drag the model's bands would overwrite the one being moved. lastRevision stays
    // as it was, so the change is picked up after the drag.
    if (revision != lastRevision && draggedBand < 0)
    {
        const auto modelBands = uiModel.eqBands (shownStem, eq);
        // The revision can move without these bands differing; onChange is raised only when they
        // do.
        if (!sameEqBands (modelBands, eqBands))
        {
            eqBands = modelBands;
            if (selected >= 0 && !eqBands[static_cast<size_t> (selected)].used)
                selected = -1;
            changed();
        }
        lastRevision = revision;
        repaint();
        repainted = true;
    }

    double rate = 44100.0;
    const int count = uiModel.readScope (shownStem, spectrum.sampleBuffer(), EqAnalyser::size, &rate, eq == 1);
    const int generation = uiModel.scopeGeneration();
    // Samples count as new only with a full buffer, a valid rate and a scope generation not seen
    // in the previous step.
    const bool fresh = count == EqAnalyser::size && rate > 0.0 && generation != lastScopeGeneration;
    lastScopeGeneration = generation;

    const bool playing = uiModel.isPlaying();
    // update stands first in the condition so that it runs on every step, even when the whole view
    // is to be repainted already; only the partial repaints below are then skipped.
    if (spectrum.update (fresh, rate, plotArea().getWidth(), eqBands, playing, clock()) && !repainted)
    {
        for (const auto& change : spectrumChanges())
        {
            // Rounded outwards to whole units, so that no partly covered edge is left with old
            // pixels.
            repaint (change.getSmallestIntegerContainer());
            repainted = true;
        }
    }
    return repainted;
}
} // namespace rev::ui
