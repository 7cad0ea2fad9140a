/*
 * Shows the parts list over songs and rooms that it makes itself from shaped noise. The
 * constructor writes the audio into a private temporary folder, opens it as processed results, and
 * then adds one list per state. Each list has its own scripted model, and all of them share the
 * same results and rooms. The context isn't used.
 */
#include "ui/gallery/GalleryPage.h"

#include "core/scene/Scene.h"
#include "core/words/PartControls.h"
#include "jobs/StemSource.h"
#include "platform/files/PrivateTemporaryFolder.h"
#include "rooms/ShapedIr.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/views/parts/StemList.h"

#include <cmath>
#include <random>

namespace rev::ui::gallery
{
namespace
{
constexpr double rate = 8000.0; // a low rate keeps the song's files small; envelopes count blocks
// Six seconds; the 8000 repeats the rate above, so the two must change together.
constexpr int frames = 6 * 8000;
constexpr int listWidth = 290, listHeight = 560;

/** How loud each part is at time t (seconds): phrases, hits, a steady line, decaying chords. */
float partLevel (int part, double t)
{
    // Each case shapes one part's loudness. Part 1, for example, hits every 0.5 s: 0.6 at the hit,
    // and 0.6 * exp (-3.5), about 0.02, a quarter of a second later.
    switch (part)
    {
        case 0:
            return static_cast<float> (0.35 * std::max (0.0, std::sin (t * 2.1)) + 0.02);
        case 1:
            return static_cast<float> (0.6 * std::exp (-std::fmod (t, 0.5) * 14.0));
        case 2:
            return static_cast<float> (0.3 + 0.1 * std::sin (t * 6.0));
        case 3:
            return static_cast<float> (0.2 * std::exp (-std::fmod (t, 1.5) * 2.0));
        case 4:
            return static_cast<float> (0.25 * std::exp (-std::fmod (t, 2.0) * 1.5));
        default:
            return static_cast<float> (0.12 + 0.05 * std::sin (t * 0.7));
    }
}

bool writeWav (const juce::File& file, int channels, int count, const std::function<float (int)>& sample, double sampleRate)
{
    juce::WavAudioFormat wav;
    // The writer takes over the stream and completes the file when it is destroyed, so the file is
    // ready to open once this function returns.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), sampleRate,
                                                                          static_cast<unsigned int> (channels), 32, {}, 0));
    if (writer == nullptr)
        return false;
    juce::AudioBuffer<float> buffer (channels, count);
    // The sample function is called once per channel, so one that draws noise gives left and right
    // different values.
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c)
            buffer.setSample (c, i, sample (i));
    return writer->writeFromAudioSampleBuffer (buffer, 0, count);
}

/** An analysis folder of the six parts (or all but `missing`), opened as a processed result. */
std::shared_ptr<const StemSource> writeSong (const juce::File& folder, int missing)
{
    folder.createDirectory();
    // A fixed seed gives the same waveforms on every run.
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const auto signal = [&] (int part, float share)
    {
        // Part and share are captured by value, as the returned function outlives this call; the
        // noise and its generator are shared by reference.
        return [&, part, share] (int i)
        { return share * partLevel (part, i / rate) * noise (rng); };
    };
    bool written = writeWav (
        folder.getChildFile ("source.wav"), 2, frames, [&] (int i)
        {
        float sum = 0.0f;
        for (int p = 0; p < kPartCount; ++p)
            sum += partLevel (p, i / rate);
        return 0.5f * sum * noise (rng); },
        rate);
    // With `missing` at -1 no part is skipped.
    for (int p = 0; p < kPartCount; ++p)
        if (p != missing)
        {
            const juce::String word (kPartWords[static_cast<size_t> (p)]);
            // The write stands before `&& written`, so one failed file doesn't stop the others
            // from being tried.
            written = writeWav (folder.getChildFile ("dry_" + word + ".wav"), 2, frames, signal (p, 1.0f), rate) && written;
            written = writeWav (folder.getChildFile ("room_" + word + ".wav"), 2, frames, signal (p, 0.3f), rate) && written;
        }
    // Opened only after every file is in place. A failed write or open gives null, which
    // newModel() shows as an empty source.
    const auto opened = StemSource::open (folder);
    return written && opened ? opened.value() : nullptr;
}

/** A room: decaying noise of the given length, as a file the library imports and as the shaped
    room the mixer would play. */
std::shared_ptr<const ShapedIr> makeRoom (const juce::File& file, double seconds)
{
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const int length = static_cast<int> (seconds * rate);
    auto room = std::make_shared<ShapedIr>();
    room->sampleRate = rate;
    room->ir.setSize (2, length);
    // The noise falls by exp (-6.9), about a thousandth or -60 dB, over the room's length. At 2.5
    // s that is 20000 samples.
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < 2; ++c)
            room->ir.setSample (c, i, 0.2f * static_cast<float> (std::exp (-6.9 * i / length)) * noise (rng));
    writeWav (
        file, 2, length, [&] (int i)
        { return room->ir.getSample (0, i); },
        rate);
    return room;
}

/** The page: the models and the song's files live as long as the board that shows them. */
class PartsBoard : public juce::Component
{
public:
    PartsBoard()
    {
        const juce::File root (folder.path());
        full = writeSong (root.getChildFile ("song"), -1);
        withoutGuitar = writeSong (root.getChildFile ("no-guitar"), 3);
        const auto hallFile = root.getChildFile ("Studio Hall.wav");
        const auto plateFile = root.getChildFile ("Vocal Plate.wav");
        hall = makeRoom (hallFile, 2.5);
        plate = makeRoom (plateFile, 1.2);
        // The id carries the file's full path, so the scene's room names point at the files
        // written above.
        hallId = "file:" + hallFile.getFullPathName();
        plateId = "file:" + plateFile.getFullPathName();

        addStandalone();
        addBeforeProcessing();
        addWithoutGuitar();
        addLive();
        addRoomsOff();

        // The board grows with each list, so its size is copied only after the last one is in.
        addAndMakeVisible (board);
        setSize (board.getWidth(), board.getHeight());
    }

private:
    FakeModel& newModel (std::shared_ptr<const StemSource> result)
    {
        // The vector holds pointers, so the returned reference stays valid when later models make
        // it grow.
        auto& model = *models.emplace_back (std::make_unique<FakeModel> (FakeModel::Backing::sceneAndHistory));
        // Must come before the next line, which moves the result away and leaves it null.
        model.values.source.state = result != nullptr ? SourceState::State::processed : SourceState::State::empty;
        model.values.source.result = std::move (result);
        model.values.usesProcessPanel = true;
        model.values.hasRoomsMaster = true;
        auto& scene = *model.scene();
        // Part 0 gets the plate at 35, the others the hall at 20. The scene's room name and the
        // model's room are set together so that they agree.
        for (int p = 0; p < kPartCount; ++p)
        {
            scene.setRoomName (p, p == 0 ? plateId : hallId);
            scene.setParam (p, rev::StemRow::mix, p == 0 ? 35.0f : 20.0f);
            model.values.roomIrs[static_cast<size_t> (p)] = p == 0 ? plate : hall;
        }
        return model;
    }

    StemList& addList (FakeModel& model, const juce::String& caption)
    {
        auto& list = board.add (std::make_unique<StemList> (model), listWidth, listHeight, caption);
        // One tick lets the list take up its model, so callers script the model before this call.
        list.tick();
        return list;
    }

    void addStandalone()
    {
        board.heading ("StemList (parts list)");
        auto& model = newModel (full);
        auto& scene = *model.scene();
        scene.setParam (1, rev::StemRow::mute, 1.0f);
        scene.setParam (2, rev::StemRow::level, -4.5f);
        scene.setParam (4, rev::StemRow::roomon, 0.0f);
        model.values.stemMeters[0] = { 0.6f, 0.0f, 0.8f };
        model.values.stemMeters[2] = { 0.2f, 0.0f, 0.3f };
        model.values.playheadSeconds = 2.2;
        auto& list = addList (model, "standalone: drums muted, piano's room off, meters, playhead");
        list.setSelectedPart (2);
        // Hovers a row's mute button and then the list's own readout, each with its own pointer.
        testing::SyntheticMouse (list.row (3)).move (list.row (3).muteBounds().toFloat().getCentre());
        testing::SyntheticMouse (list).move (list.roomsReadoutBounds().toFloat().getCentre());

        auto& soloModel = newModel (full);
        soloModel.scene()->setParam (0, rev::StemRow::solo, 1.0f);
        soloModel.values.roomsMix = 1.35f;
        auto& soloed = addList (soloModel, "vocals soloed, all rooms at 135 %, level dragged");
        testing::SyntheticMouse drag (soloed.row (0));
        const auto level = soloed.row (0).levelBounds().toFloat().getCentre();
        // Pressed and dragged 12 pixels up but not released, so the snapshot catches the drag
        // under way.
        drag.press (level);
        drag.drag (level + juce::Point<float> (0.0f, -12.0f));
    }

    void addBeforeProcessing() { addList (newModel (nullptr), "before processing"); }

    void addWithoutGuitar() { addList (newModel (withoutGuitar), "a result without the guitar"); }

    void addLive()
    {
        auto& model = newModel (full);
        model.values.mode = 0;
        model.values.partKind = 1;
        addList (model, "Live mode: the track's part alone");
    }

    void addRoomsOff()
    {
        auto& model = newModel (full);
        // Rooms are switched off both in the model's values and in the scene, so the two agree.
        model.values.roomsOn = false;
        model.scene()->setRoomsOn (false);
        // An empty name takes away the hall that newModel() gave this part.
        model.scene()->setRoomName (5, {});
        addList (model, "every room off; the other part without a room");
    }

    // Members are destroyed in reverse order, so this order matters: the board goes first with its
    // lists, then the models they read, then the results, and the folder with the files last.
    platform::PrivateTemporaryFolder folder{ "corvane-gallery" };
    std::shared_ptr<const StemSource> full, withoutGuitar;
    std::shared_ptr<const ShapedIr> hall, plate;
    juce::String hallId, plateId;
    std::vector<std::unique_ptr<FakeModel>> models;
    // Five lists fill a row exactly, the fifth ending at 1530 of 1546, so the sixth starts a
    // second row.
    Board board{ 5 * (listWidth + 16) + 16 };
};
} // namespace

std::unique_ptr<juce::Component> partsPage (GalleryContext&)
{
    return std::make_unique<PartsBoard>();
}
} // namespace rev::ui::gallery
