#pragma once

#include "core/logging/Logger.h"
#include "core/scene/Scene.h"
#include "core/words/PartControls.h"
#include "jobs/tests/StemSourceTestAccess.h"
#include "rooms/ShapedIr.h"
#include "ui/shell/look/LookAndFeel.h"
#include "ui/shell/testing/FakeModel.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/views/timeline/Timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace rev::ui::testing
{
constexpr double testRate = 48000.0;

/** The envelope blocks of a source of this many seconds. */
inline int blocksFor (double seconds)
{
    return static_cast<int> (std::ceil (seconds * testRate / StemSource::envelopeBlock));
}

/** A result as a factory leaves it, built by hand: `seconds` long at 48 kHz with its envelopes
    ready, the original at a constant level; processed results carry part 0 (vocals) with the given
    dry level per block (from `dry`) and a quiet recorded room. */
inline std::shared_ptr<const StemSource> makeResult (double seconds, bool processed, const std::function<float (int block)>& dry = {})
{
    auto source = std::make_shared<StemSource>();
    auto& contents = StemSourceTestAccess::contents (*source);
    contents.sampleRate = testRate;
    contents.length = static_cast<std::int64_t> (seconds * testRate);
    const int n = blocksFor (seconds);
    contents.envelopes.original.assign (static_cast<size_t> (n), 0.3f);
    if (processed)
    {
        contents.processed = true;
        contents.present[0] = true;
        auto& partDry = contents.envelopes.dry[0];
        partDry.resize (static_cast<size_t> (n));
        for (int i = 0; i < n; ++i)
            partDry[static_cast<size_t> (i)] = dry ? dry (i) : 0.5f;
        contents.envelopes.room[0].assign (static_cast<size_t> (n), 0.0f);
    }
    contents.envelopesReady = true;
    return source;
}

/** A shaped room of `length` samples at 48 kHz whose samples all have the given value. */
inline std::shared_ptr<const ShapedIr> makeRoom (int length, float value)
{
    auto room = std::make_shared<ShapedIr>();
    room->ir.setSize (2, length);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (room->ir.getWritePointer (c), value, length);
    return room;
}

/** The error notices logged while it lives, as "code where" (the sink runs under the logger's
    lock). */
struct CapturedNotices
{
    CapturedNotices()
    {
        const juce::ScopedLock hold (logLock());
        lines().clear();
        logSinkHook = [] (const juce::String& line)
        {
            if (line.contains ("D 0x0703"))
                lines().add (line.fromFirstOccurrenceOf ("D 0x0703", false, false).trim());
        };
    }
    ~CapturedNotices()
    {
        const juce::ScopedLock hold (logLock());
        logSinkHook = nullptr;
    }
    static juce::StringArray& lines()
    {
        static juce::StringArray captured;
        return captured;
    }
};

/** A timeline over a FakeModel with a real scene, 1240 by 180 units, with the editor's look as
    the default; its clock is the test's. */
struct TimelineTest : ::testing::Test
{
    LookAndFeel look;
    FakeModel model{ FakeModel::Backing::scene };
    juce::uint32 now = 100000;
    std::unique_ptr<Timeline> timeline;

    TimelineTest() { juce::LookAndFeel::setDefaultLookAndFeel (&look); }
    ~TimelineTest() override
    {
        timeline.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    /** Builds the timeline once the test has scripted the model's shape, and runs one tick. */
    Timeline& make()
    {
        timeline = std::make_unique<Timeline> (model);
        timeline->clock = [this]
        { return now; };
        timeline->setBounds (0, 0, 1240, 180);
        timeline->tick();
        return *timeline;
    }

    void showResult (double seconds, bool processed = false, SourceState::State state = SourceState::State::processed)
    {
        model.values.source.state = state;
        model.values.source.result = makeResult (seconds, processed);
    }

    juce::Rectangle<int> box() { return timeline->waveArea(); }
    float cy() { return static_cast<float> (box().getY() + box().getHeight() / 2); }
    juce::Point<float> at (double seconds) { return { timeline->timeToX (seconds), cy() }; }

    juce::Image snapshot()
    {
        juce::Image image (juce::Image::ARGB, timeline->getWidth(), timeline->getHeight(), true);
        juce::Graphics g (image);
        timeline->paintEntireComponent (g, false);
        return image;
    }
};
} // namespace rev::ui::testing
