#pragma once

#include "core/scene/Scene.h"
#include "core/scene/UndoHistory.h"
#include "ui/shell/look/LookAndFeel.h"
#include "ui/shell/testing/FakeModel.h"
#include "ui/views/eq/EqView.h"

#include <gtest/gtest.h>

namespace rev::ui::testing
{
/** An EQ view of part 0 over a FakeModel with a real scene and history (whose clock stands
    still, so that mergeable steps always merge), for the band list's and tone dials' tests. */
class EqViewFixture : public ::testing::Test
{
protected:
    explicit EqViewFixture (int which = 1)
        : view (model, which)
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&laf);
        model.history()->setClock ([]
                                   { return 1000.0; });
        view.setBounds (0, 0, 600, 240);
        view.setStem (0);
    }

    ~EqViewFixture() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    /** Puts bands into the scene as if loaded, without an undo step, and lets the view take them. */
    void load (std::initializer_list<std::pair<int, EqBand>> slots)
    {
        EqBands bands{};
        for (const auto& [slot, band] : slots)
            bands[static_cast<size_t> (slot)] = band;
        model.scene()->setEqBands (0, bands, view.which() == 0 ? EqSet::room : EqSet::part);
        view.setStem (0);
    }

    EqBands sceneBands() { return model.eqBands (0, view.which()); }
    const EqBand& band (int slot) { return view.bands()[static_cast<size_t> (slot)]; }
    int steps() { return model.history()->numSteps(); }

    LookAndFeel laf;
    FakeModel model{ FakeModel::Backing::sceneAndHistory };
    EqView view;
};
} // namespace rev::ui::testing
