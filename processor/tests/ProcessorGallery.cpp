#include "core/scene/Scene.h"
#include "jobs/tests/JobsTestSupport.h"
#include "processor/ProcessorModel.h"
#include "processor/tests/ProcessorTestSupport.h"
#include "rooms/library/RoomPack.h"
#include "ui/shell/look/LookAndFeel.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/views/browser/RoomBrowser.h"
#include "ui/views/parts/StemList.h"
#include "ui/views/timeline/Timeline.h"

#include <gtest/gtest.h>

#include <cmath>

// The gallery of real states: the timeline in each of its states, the parts list and the room
// browser, over songs made by sox and processed by the real engine on tiny pass-through models,
// with the default room pack that the build makes, painted into <build>/gallery/real/<name>@1x.png
// and @2x.png for a person to look at. Each picture checks that it shows the state it is named for.
namespace
{
using rev::CorvaneProcessor;
using rev::ui::ProcessorModel;
using rev::ui::StemList;
using rev::ui::Timeline;
using State = rev::ui::SourceState::State;

constexpr double rate = 44100.0;
constexpr int block = 512;
constexpr double songSeconds = 6.0;

/** Paints the view as the editor's window shows it at `scale`: under a parent scaled so, the view
    renders its images at that scale (`render` gives it the chance), then it is painted into an
    image of the scaled size. */
juce::Image paintAt (juce::Component& view, float scale, const std::function<void()>& render)
{
    auto* parent = view.getParentComponent();
    const auto bounds = view.getBounds();
    juce::Component holder;
    holder.setTransform (juce::AffineTransform::scale (scale));
    holder.addAndMakeVisible (view);
    view.setTopLeftPosition (0, 0);
    render();
    juce::Image image (juce::Image::ARGB, juce::roundToInt (static_cast<float> (bounds.getWidth()) * scale),
                       juce::roundToInt (static_cast<float> (bounds.getHeight()) * scale), true);
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        view.paintEntireComponent (g, false);
    }
    holder.removeChildComponent (&view);
    if (parent != nullptr)
        parent->addChildComponent (view);
    view.setBounds (bounds);
    render();
    return image;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream) && (stream.flush(), stream.getStatus().wasOk());
}

class RealGallery : public ::testing::Test
{
protected:
    RealGallery()
    {
        rev::testing::useRealEngine (home, CORVANE_REAL_ENGINE_PATH);
        installRoomPack();
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
    }

    ~RealGallery() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    static void installRoomPack()
    {
        const auto folder = rev::RoomPack::defaultFolder();
        if (!folder.exists() && folder.getParentDirectory().createDirectory())
            juce::File (CORVANE_REAL_GALLERY_ROOM_PACK).createSymbolicLink (folder, false);
    }

    /** Makes the view render its images afresh, for the scale it now sits at. */
    static void rerender (Timeline& view)
    {
        view.resized();
        view.tick();
    }

    static void rerender (StemList& view)
    {
        for (int part = 0; part < rev::kPartCount; ++part)
            view.row (part).markStale();
        view.tick();
    }

    /** Writes the view at scale 1 and 2 as <name>@1x.png and @2x.png. */
    void write (juce::Component& view, const juce::String& name, const std::function<void()>& render)
    {
        const juce::File folder (CORVANE_REAL_GALLERY_DIR);
        ASSERT_TRUE (folder.createDirectory());
        for (const int scale : { 1, 2 })
        {
            const auto file = folder.getChildFile (name + "@" + juce::String (scale) + "x.png");
            EXPECT_TRUE (writePng (paintAt (view, static_cast<float> (scale), render), file)) << file.getFullPathName();
        }
    }

    /** A song made by sox: two tones that swell and fade, so the waveform has a shape. */
    juce::File makeSong (const juce::String& name)
    {
        const auto song = songs / name;
        rev::testing::runTool ({ "sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", song.getFullPathName(), "synth",
                                 juce::String (songSeconds), "sine", "330", "sine", "1250", "tremolo", "0.7", "85", "fade", "0.3",
                                 juce::String (songSeconds), "1.5", "gain", "-4" });
        return song;
    }

    rev::testing::IsolatedHome home;
    rev::testing::TempFolder songs;
    rev::ui::LookAndFeel look;
};

/** The standalone application: its timeline from empty to the processed song, its parts list and
    its room browser. */
class StandaloneGallery : public RealGallery
{
protected:
    StandaloneGallery()
    {
        processor->prepareToPlay (rate, block);
        timeline.setBounds (0, 0, 1240, 200);
        list.setBounds (0, 0, 290, 560);
        tick();
    }

    ~StandaloneGallery() override { processor->releaseResources(); }

    void tick()
    {
        timeline.tick();
        list.tick();
    }

    void writeTimeline (const juce::String& name, State expected)
    {
        tick();
        EXPECT_EQ (model.sourceState().state, expected) << name;
        write (timeline, "timeline-" + name, [this]
               { rerender (timeline); });
    }

    void play (int blocks) { rev::testing::playBlocks (*processor, blocks, block); }

    rev::Session& session() { return processor->session(); }

    std::unique_ptr<CorvaneProcessor> processor = rev::testing::makeProcessorFor (juce::AudioProcessor::wrapperType_Standalone);
    ProcessorModel model{ *processor };
    Timeline timeline{ model };
    StemList list{ model };
};

TEST_F (StandaloneGallery, PaintsTheTimelineFromEmptyToTheProcessedSongAndThePartsAndRoomsOverIt)
{
    writeTimeline ("empty", State::empty);

    const auto song = makeSong ("Song.flac");
    timeline.fileDragEnter ({ song.getFullPathName() }, 600, 90);
    writeTimeline ("drag-over", State::empty);
    timeline.filesDropped ({ song.getFullPathName() }, 600, 90);
    ASSERT_TRUE (rev::testing::pumpUntil ([this]
                                          { return session().state() != rev::Session::State::empty && session().state() != rev::Session::State::reading; }));
    ASSERT_EQ (session().state(), rev::Session::State::readyToProcess) << session().errorText();
    writeTimeline ("imported", State::unprocessed);

    model.startProcessing (model.analysisOptions());
    // The progress as it stands once the engine has done a good part of the work.
    ASSERT_TRUE (rev::testing::pumpUntil ([this]
                                          { return session().state() != rev::Session::State::processing || model.sourceState().progress > 0.3f; }));
    if (session().state() == rev::Session::State::processing)
        writeTimeline ("processing", State::processing);
    ASSERT_TRUE (rev::testing::pumpUntil ([this]
                                          { return session().state() != rev::Session::State::processing; }));
    ASSERT_EQ (session().state(), rev::Session::State::ready) << session().errorText();
    writeTimeline ("result", State::processed);

    model.setPlaying (true);
    model.setLoopRange ({ 1.5, 4.5 });
    play (240);
    writeTimeline ("result-playing-loop", State::processed);
    model.setPlaying (false);
    model.setLoopRange ({});

    timeline.setView (2.0, 3.5);
    writeTimeline ("result-zoomed", State::processed);
    timeline.setView (0.0, songSeconds);
    model.setComparing (true);
    writeTimeline ("result-comparing", State::processed);
    model.setComparing (false);

    tick();
    const auto visible = list.visibleParts();
    EXPECT_EQ (std::count (visible.begin(), visible.end(), true), rev::kPartCount) << "the engine gave every part";
    write (list, "parts-processed", [this]
           { rerender (list); });

    rev::ui::RoomBrowser browser (model);
    browser.setBounds (0, 0, 1240, 818);
    browser.open (1);
    EXPECT_GT (browser.rows().size(), 20u) << "the default pack's rooms";
    write (browser, "browser-default-pack", [] {});
    rev::ui::testing::SyntheticMouse (browser).click (browser.categoryBounds (0).getCentre().toFloat());
    browser.searchField().setText ("hall", false);
    browser.refresh (false);
    EXPECT_FALSE (browser.rows().empty()) << "the halls";
    write (browser, "browser-search-hall", [] {});
    model.endAllEdits();

    // A file that says it is audio but is not: the import fails with its code.
    const auto broken = songs / "Broken.wav";
    ASSERT_TRUE (broken.replaceWithText ("RIFF, but no audio at all"));
    timeline.filesDropped ({ broken.getFullPathName() }, 600, 90);
    ASSERT_TRUE (rev::testing::pumpUntil ([this]
                                          { return session().state() != rev::Session::State::reading && model.sourceState().state == State::failed; }));
    writeTimeline ("failure", State::failed);
}

/** A plug-in instance not bound to ARA: armed, recording a take the host plays, the take processed,
    and the Live view. */
class PlugInGallery : public RealGallery
{
protected:
    PlugInGallery()
    {
        processor->setPlayHead (&head);
        processor->prepareToPlay (rate, block);
        timeline.setBounds (0, 0, 1240, 200);
        timeline.tick();
    }

    ~PlugInGallery() override
    {
        processor->releaseResources();
        processor->setPlayHead (nullptr);
    }

    void writeTimeline (const juce::String& name, State expected)
    {
        timeline.tick();
        EXPECT_EQ (model.sourceState().state, expected) << name;
        write (timeline, "timeline-" + name, [this]
               { rerender (timeline); });
    }

    rev::testing::TestPlayHead head;
    std::unique_ptr<CorvaneProcessor> processor = rev::testing::makeProcessorFor (juce::AudioProcessor::wrapperType_VST3);
    ProcessorModel model{ *processor };
    Timeline timeline{ model };
};

TEST_F (PlugInGallery, PaintsTheTimelineArmedRecordingProcessingTheTakeAndLive)
{
    writeTimeline ("plug-in-empty", State::empty);
    model.setRecording (true);
    writeTimeline ("armed", State::armed);

    // The host plays the sox-made song into the instance, a block a tick.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (makeSong ("Take.flac")));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> take (2, static_cast<int> (reader->lengthInSamples));
    reader->read (&take, 0, take.getNumSamples(), 0, true, true);
    head.position = static_cast<juce::int64> (rate);
    head.playing = true;
    const int blocks = take.getNumSamples() / block;
    for (int n = 0; n < blocks; ++n)
    {
        juce::AudioBuffer<float> piece (2, block);
        for (int c = 0; c < 2; ++c)
            piece.copyFrom (c, 0, take, c, n * block, block);
        rev::testing::renderThrough (*processor, head, piece, { block });
        if (n % 3 == 0)
            timeline.tick();
    }
    writeTimeline ("recording", State::recording);

    head.playing = false;
    rev::testing::renderThrough (*processor, head, juce::AudioBuffer<float> (2, block), { block });
    ASSERT_TRUE (rev::testing::pumpUntil ([this]
                                          { return (model.sourceState().state == State::processing && model.sourceState().progress > 0.3f)
                                                   || model.sourceState().state == State::processed; }));
    if (model.sourceState().state == State::processing)
        writeTimeline ("take-processing", State::processing);
    ASSERT_TRUE (rev::testing::pumpUntil ([this]
                                          { return processor->session().state() == rev::Session::State::ready && !model.processedRanges().empty(); }))
        << processor->session().errorText();
    writeTimeline ("take-result", State::processed);

    model.setMode (0);
    rev::CorvaneProcessorTestAccess::tick (*processor);
    timeline.tick();
    EXPECT_TRUE (timeline.isLiveView());
    write (timeline, "timeline-live", [this]
           { rerender (timeline); });
}
} // namespace
