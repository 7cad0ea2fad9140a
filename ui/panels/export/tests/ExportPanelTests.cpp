/*
 * Drives the export panel by clicks and timer ticks and checks the files, texts and reports that
 * come out. processedSong makes a song once and keeps it for later tests; showSong puts it into
 * the fake model, choose and tickKinds set up the panel, and exportAndWait runs an export to its
 * outcome. The fixture stands in for the file manager and the folder chooser, and collects error
 * reports in a list that its constructor empties. Export and its completion need the message loop,
 * so waiting is done by pumping it, not by blocking.
 */
#include "core/scene/Scene.h"
#include "core/settings/DataFolders.h"
#include "core/status/Diagnostics.h"
#include "jobs/AnalysisFolder.h"
#include "jobs/AnalysisJob.h"
#include "jobs/StemSource.h"
#include "jobs/tests/JobsTestSupport.h"
#include "jobs/tests/StemSourceTestAccess.h"
#include "rooms/tests/RoomTestSignals.h"
#include "ui/panels/export/ExportFolder.h"
#include "ui/panels/export/ExportPanel.h"
#include "ui/shell/look/LookAndFeel.h"
#include "ui/shell/testing/FakeModel.h"
#include "ui/shell/testing/SyntheticMouse.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>
#include <unistd.h>

// The export panel over songs that the real engine processed on tiny pass-through models, exported
// by the real exporter into temporary folders.
namespace
{
using rev::testing::pumpUntil;
using rev::ui::ExportPanel;
using rev::ui::testing::SyntheticMouse;

/** One song made by sox and processed by the engine into all six parts, once per executable. */
std::shared_ptr<const rev::StemSource> processedSong (double seconds)
{
    // Declared before the cache, so at exit the cached sources are released first and the folder
    // with their files is removed after them.
    static rev::testing::TempFolder work;
    // Keyed by the length in seconds. The tests that need a song ask for 2.5, so they share one
    // run of the engine.
    static std::map<double, std::shared_ptr<const rev::StemSource>> made;
    if (auto found = made.find (seconds); found != made.end())
        return found->second;

    static rev::testing::ScopedEnvironmentVariable engine ("CORVANE_ENGINE", CORVANE_REAL_ENGINE_PATH);
    rev::setEngineCpuOnly();
    rev::testing::installTinyEngineModels (rev::machineApplicationDataFolder());
    const auto song = work / (juce::String (seconds) + ".flac");
    // Two tones, 440 Hz in one channel and 1250 Hz in the other, lowered by 6 dB. -D turns
    // dithering off, so no random noise is added.
    rev::testing::runTool ({ "sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", song.getFullPathName(), "synth", juce::String (seconds), "sine",
                             "440", "sine", "1250", "gain", "-6" });
    const auto folder = rev::makeAnalysisFolder ("Song", work.get());
    const auto prepared = rev::prepareSourceWav (song, folder, nullptr);
    EXPECT_TRUE (prepared.hasValue()) << prepared.error();

    // Declared before the job because the job's callback writes into it through a reference; it
    // must outlive the job.
    std::optional<rev::AnalysisJob::Result> result;
    rev::AnalysisJob job (folder, rev::AnalysisOptions{}, [&result] (const rev::AnalysisJob::Result& r)
                          { result = r; });
    job.start();
    EXPECT_TRUE (pumpUntil ([&]
                            { return result.has_value(); }));
    // When the wait has timed out the optional is still empty, so both the condition and the
    // message test it before they read from it.
    EXPECT_TRUE (result && result->succeeded) << (result ? result->error.text() : juce::String ("no result"));
    const auto opened = rev::StemSource::open (folder);
    EXPECT_TRUE (opened) << opened.error();
    auto source = opened ? opened.value() : nullptr;
    EXPECT_TRUE (source != nullptr && source->partCount() == rev::kPartCount);
    // A failed run is stored too, as a null source: later tests then fail at once in showSong
    // instead of running the engine again.
    made[seconds] = source;
    return source;
}

/** A folder this process can't write into: one without write permission, or, for a user whom
    permissions don't bind (root), one in /proc, where nobody can make a file. */
juce::File unwritableFolder (const juce::File& parent)
{
    const auto folder = parent.getChildFile ("Read only");
    folder.createDirectory();
    folder.setReadOnly (true, false);
    // Only an actual attempt to create a file tells whether the permission binds this user; root
    // passes it although the folder is marked read-only.
    const auto probe = folder.getChildFile ("probe");
    if (probe.create().wasOk())
    {
        probe.deleteFile();
        return juce::File ("/proc/self/Read only");
    }
    return folder;
}

// Sorted, so a comparison doesn't depend on the order in which the exporter lists its files.
std::vector<std::string> fileNames (const juce::Array<juce::File>& files)
{
    std::vector<std::string> names;
    for (const auto& f : files)
        names.push_back (f.getFileName().toStdString());
    std::sort (names.begin(), names.end());
    return names;
}

struct Report
{
    int code;
    rev::diag::Where where;
};
// Kept outside the fixture because the notice carrier is a lambda without captures and can reach
// only data of this scope.
std::vector<Report> reports;

// The order of the members matters: the panel holds a reference to the model, and its services
// write to revealed and read nextChoice, so these are declared before it and destroyed after it.
// The destructor's body runs while all of them still exist.
struct ExportPanelTest : ::testing::Test
{
    rev::testing::TempFolder work;
    // A name that a shell would read as commands: it must reach the file manager as it is.
    juce::File out = work / "Exports $(touch pwned) `id` \"q\" 'a'";
    rev::ui::FakeModel model{ rev::ui::FakeModel::Backing::sceneAndHistory };
    rev::ui::LookAndFeel look;
    std::vector<juce::File> revealed;
    std::optional<juce::File> nextChoice; // what the folder chooser answers; juce::File(): cancelled
    // Both services answer at once. The chooser calls back inside the click with nextChoice, and
    // an unset nextChoice counts as a cancel, like juce::File().
    ExportPanel panel{ model, { [this] (const juce::File& folder)
                                { revealed.push_back (folder); },
                                [this] (const juce::File&, std::function<void (const juce::File&)> chosen)
                                { chosen (nextChoice.value_or (juce::File())); } } };
    SyntheticMouse mouse{ panel };
    std::vector<juce::String> exportTexts;

    ExportPanelTest()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        // Reported codes and the list are shared by the whole process; clearing both lets each
        // test count its own reports from zero.
        rev::diag::forgetReportedCodesForTests();
        reports.clear();
        rev::diag::setErrorNoticeCarrier ([] (int code, rev::diag::Where where, const juce::String&)
                                          { reports.push_back ({ code, where }); });
        // With this size the box of 560 by 526 starts at x = (1240 - 560) / 2 = 340 and y = (818 -
        // 526) / 2 = 146, so the presses at (5, 5) land on the scrim outside it.
        panel.setBounds (0, 0, 1240, 818);
        panel.setVisible (false);
        model.values.source.name = "Song";
    }

    ~ExportPanelTest() override
    {
        // The carrier and the default look are global. They are taken back here, before the look
        // is destroyed as a member.
        rev::diag::setErrorNoticeCarrier (nullptr);
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    // A failed ASSERT leaves only this function, not the test that called it. Tests therefore
    // check HasFatalFailure right after the call and return by themselves.
    void showSong (double seconds)
    {
        model.values.source.state = rev::ui::SourceState::State::processed;
        model.values.source.result = processedSong (seconds);
        ASSERT_NE (model.values.source.result, nullptr);
    }

    /** Rooms of their own for vocals and bass, given by file. */
    void giveRooms (double roomSeconds = 0.4)
    {
        const auto ir = work / "room.wav";
        juce::WavAudioFormat wav;
        const auto room = rev::testing::decayingNoiseRoom (44100.0, roomSeconds, roomSeconds * 0.75, 5);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (ir.createOutputStream().release(), 44100.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (room, 0, room.getNumSamples()));
        // Destroying the writer completes the WAV header and closes the file, which has to happen
        // before the scene is given its path.
        writer.reset();
        for (const int part : { 0, 2 })
            model.scene()->setRoomName (part, "file:" + ir.getFullPathName());
    }

    void choose (const juce::File& folder)
    {
        nextChoice = folder;
        click (panel.chooseFolderButton);
    }

    /** Ticks exactly the kinds in the text: m, p, d, n, o. */
    void tickKinds (const juce::String& kinds)
    {
        // The letters stand in the order of KindIndex, so k serves for both the letter and the
        // kind. A click toggles, so only kinds whose state differs are clicked: going from "m" to
        // "p" clicks 0 and 1, and an empty text unticks whatever is ticked.
        const char* letters = "mpdno";
        for (int k = 0; k < 5; ++k)
            if (panel.kind (k).selected != kinds.containsChar (letters[k]))
                mouse.click (panel.kind (k).area.getCentre().toFloat());
    }

    // triggerClick only posts a message, so the loop runs for 10 ms to let the button's handler
    // execute before the test goes on.
    static void click (juce::Button& button)
    {
        button.triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    /** Clicks Export and runs the timer until the export's outcome is shown, keeping the Export
        button's texts on the way. */
    void exportAndWait()
    {
        exportTexts.clear();
        click (panel.exportButton);
        // Both conditions are needed: the exporter's thread can end before its completion, which
        // is posted to the message thread, has set the message.
        ASSERT_TRUE (pumpUntil ([this]
                                {
                                    panel.tick();
                                    exportTexts.push_back (panel.exportButton.getButtonText());
                                    return !panel.isExporting() && panel.lastMessage().isNotEmpty(); }));
        // One more tick after the outcome brings the buttons to their resting state, which the
        // tests read next.
        panel.tick();
    }
};

/** The sample format of a WAV file: its bits and whether they are floating point. */
std::pair<int, bool> formatOf (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The flag makes the format delete the stream if it can't open it. An unreadable file then
    // gives 0 bits, which matches neither of the expected formats.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return { 0, false };
    return { static_cast<int> (reader->bitsPerSample), reader->usesFloatingPointData };
}
} // namespace

// Exports each of the five kinds alone in each of the two formats, ten exports in all on one
// panel, so it also shows that a new export can follow a finished one and replace its outcome.
TEST_F (ExportPanelTest, EachKindInBothFormatsIsWrittenWithItsProgressRunningTo100)
{
    showSong (2.5);
    if (HasFatalFailure())
        return;
    giveRooms();
    panel.open();
    choose (out);
    EXPECT_EQ (panel.exportFolder(), out);

    using Names = std::vector<std::string>;
    // Alphabetical, because the expected lists are compared with sorted file names. A suffix goes
    // between the part and the extension: " dry" gives "Song Bass dry.wav".
    const Names perPart = { "Bass", "Drums", "Guitar", "Other", "Piano", "Vocals" };
    const auto named = [&perPart] (const std::string& suffix)
    {
        Names names;
        for (const auto& part : perPart)
            names.push_back ("Song " + part + suffix + ".wav");
        return names;
    };
    struct Case
    {
        const char* kinds;
        Names files;
    };
    // The new rooms row has two files, not six, because giveRooms gives a room only to the bass
    // and the vocals.
    const Case cases[] = {
        { "m", { "Song Corvane mix.wav" } },
        { "p", named ("") },
        { "d", named (" dry") },
        { "n", { "Song Bass new room.wav", "Song Vocals new room.wav" } },
        { "o", named (" original room") },
    };
    for (const bool isFloat : { false, true })
    {
        // A quarter and three quarters of the width are the middles of the two segments: the left
        // one is 24-bit, the right one 32-bit float.
        SyntheticMouse (panel.formatSwitch).click ({ panel.formatSwitch.getWidth() * (isFloat ? 0.75f : 0.25f), 16.0f });
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.kinds) + (isFloat ? " float" : " 24-bit"));
            // Each row starts without the folder, so the listing below holds only its own files
            // and the exporter has to create the folder itself.
            out.deleteRecursively();
            tickKinds (c.kinds);
            exportAndWait();
            ASSERT_FALSE (exportTexts.empty());
            EXPECT_EQ (panel.lastMessage(), juce::String (c.files.size()) + (c.files.size() == 1 ? " file" : " files") + " saved to " + out.getFileName());
            EXPECT_EQ (fileNames (panel.lastWrittenFiles()), c.files);
            EXPECT_EQ (rev::testing::sortedFileNames (out), c.files) << "nothing else is left in the folder";
            // The expected pair is 24 bits and false, or 32 bits and true: a 32-bit integer file
            // would not pass as float.
            for (const auto& file : panel.lastWrittenFiles())
                EXPECT_EQ (formatOf (file), (std::pair<int, bool> (isFloat ? 32 : 24, isFloat))) << file.getFileName();

            // Starting at -1 lets a first reading of 0 pass. From "Exporting 37%" the part after
            // the space is "37%", which getIntValue reads as 37. Equal readings are allowed, since
            // several ticks can fall within one percent, and texts such as the final "Export" are
            // skipped.
            int last = -1;
            for (const auto& text : exportTexts)
            {
                if (!text.startsWith ("Exporting "))
                    continue;
                EXPECT_TRUE (text.endsWithChar ('%')) << text;
                const auto percent = text.fromFirstOccurrenceOf (" ", false, false).getIntValue();
                EXPECT_GE (percent, last) << text;
                last = percent;
            }
            EXPECT_EQ (panel.progress(), 1.0f);
            EXPECT_EQ (panel.exportButton.getButtonText(), "Export");
            EXPECT_TRUE (panel.exportButton.isEnabled());
            EXPECT_EQ (panel.closeButton.getButtonText(), "Close");
            EXPECT_TRUE (panel.showButton.isVisible());
        }
    }
    EXPECT_TRUE (reports.empty());
    EXPECT_FALSE ((work / "pwned").exists());
}

// A complete export first fills the folder and its bytes are remembered. A second one with another
// output gain is then canceled, so a file that it had already replaced would differ from the
// remembered bytes.
TEST_F (ExportPanelTest, ACancelHalfWayEndsWithCanceledAndLeavesEveryOlderFileWhole)
{
    showSong (2.5);
    if (HasFatalFailure())
        return;
    giveRooms (12.0); // long tails: the export runs long enough to be stopped half-way
    panel.open();
    choose (out);
    tickKinds ("mpdno");
    exportAndWait();
    ASSERT_TRUE (panel.showButton.isVisible()) << panel.lastMessage();
    std::map<juce::String, juce::MemoryBlock> older;
    for (const auto& file : panel.lastWrittenFiles())
        file.loadFileAsData (older[file.getFileName()]);
    ASSERT_EQ (older.size(), 21u); // the mix, six parts, six dry parts, two new rooms, six original rooms

    model.values.outputGainDb = -6.0f; // a new export would change every file that the mixer writes
    click (panel.exportButton);
    // The wait also ends if the export finishes early, so that the assertion after it can name
    // that cause instead of a timeout.
    ASSERT_TRUE (pumpUntil ([this]
                            { return panel.progress() >= 0.5f || !panel.isExporting(); }));
    ASSERT_TRUE (panel.isExporting()) << "the export ended before it was half-way";
    // Progress is read straight from the panel, but the buttons' texts follow the timer's work, so
    // a tick comes before they are checked.
    panel.tick();
    EXPECT_EQ (panel.closeButton.getButtonText(), "Cancel");
    EXPECT_FALSE (panel.exportButton.isEnabled());
    EXPECT_TRUE (panel.exportButton.getButtonText().startsWith ("Exporting ")) << panel.exportButton.getButtonText();
    mouse.click ({ 5.0f, 5.0f });
    EXPECT_TRUE (panel.isVisible()) << "a press outside the box does nothing while exporting";

    click (panel.closeButton);
    // Cancel only asks the exporter to stop. The thread ends and its completion arrives later, so
    // the test waits for both before it looks at the folder.
    ASSERT_TRUE (pumpUntil ([this]
                            { return !panel.isExporting() && panel.lastMessage().isNotEmpty(); }));
    panel.tick();
    EXPECT_EQ (panel.lastMessage(), "Export canceled.");
    EXPECT_FALSE (panel.showButton.isVisible());
    EXPECT_TRUE (panel.isVisible()) << "Cancel leaves the panel open";
    EXPECT_EQ (panel.closeButton.getButtonText(), "Close");

    std::vector<std::string> names;
    for (const auto& [name, bytes] : older)
    {
        names.push_back (name.toStdString());
        // If the file is gone, this block stays empty and the comparison fails, so a missing file
        // is caught as well as a changed one.
        juce::MemoryBlock now;
        out.getChildFile (name).loadFileAsData (now);
        EXPECT_TRUE (now == bytes) << name;
    }
    std::sort (names.begin(), names.end(), [] (const auto& a, const auto& b)
               { return juce::String (a).compareIgnoreCase (b) < 0; });
    EXPECT_EQ (rev::testing::sortedFileNames (out), names) << "no file of the canceled export is left";
    ASSERT_EQ (reports.size(), 0u) << "a cancel has no code to report";

    click (panel.closeButton);
    EXPECT_FALSE (panel.isVisible()) << "Close hides the panel once nothing runs";
}

TEST_F (ExportPanelTest, AFolderThatCantBeWrittenEndsWithThe403MessageAndAReport)
{
    showSong (2.5);
    if (HasFatalFailure())
        return;
    // Both folders that unwritableFolder can return are named "Read only", so the expected message
    // is the same for root and for other users.
    const auto blocked = unwritableFolder (work.get());
    panel.open();
    choose (blocked);
    exportAndWait();
    EXPECT_EQ (panel.lastMessage(), "Corvane couldn't write the files to Read only. (error 403)");
    EXPECT_FALSE (panel.showButton.isVisible());
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0].code, 403);
    EXPECT_EQ (reports[0].where, rev::diag::Where::exportPanel);
    blocked.setReadOnly (false, false);
}

TEST_F (ExportPanelTest, ShowInFinderAppearsOnlyAfterASuccessThatWroteFilesAndShowsTheirFolder)
{
    showSong (2.5);
    if (HasFatalFailure())
        return;
    panel.open();
    choose (out);
    tickKinds ("n"); // no part has a room: a success that wrote nothing
    exportAndWait();
    EXPECT_EQ (panel.lastMessage(), "0 files saved to " + out.getFileName());
    EXPECT_FALSE (panel.showButton.isVisible());

    tickKinds ("d");
    exportAndWait();
    ASSERT_TRUE (panel.showButton.isVisible());
    click (panel.showButton);
    ASSERT_EQ (revealed.size(), 1u);
    EXPECT_EQ (revealed[0], out) << "the folder of the first written file, its name as it is";
    EXPECT_FALSE ((work / "pwned").exists());

    // Opening clears the message and hides the button but keeps the list of written files. The
    // hidden button can't be clicked, so showInFinder is called directly to show that it still
    // finds the folder.
    panel.open();
    EXPECT_FALSE (panel.showButton.isVisible()) << "reopening clears the outcome";
    EXPECT_TRUE (panel.lastMessage().isEmpty());
    panel.showInFinder();
    ASSERT_EQ (revealed.size(), 2u);
    EXPECT_EQ (revealed[1], out) << "the written files stay listed across an opening";
}

TEST_F (ExportPanelTest, ATrackWithoutANameExportsAsCorvane)
{
    showSong (2.5);
    if (HasFatalFailure())
        return;
    // With an empty name the file name's first word takes the track's place, and the second
    // belongs to the mix's usual ending, hence the word appears twice.
    model.values.source.name = {};
    panel.open();
    choose (out);
    exportAndWait();
    EXPECT_EQ (rev::testing::sortedFileNames (out), (std::vector<std::string>{ "Corvane Corvane mix.wav" }));
}

TEST_F (ExportPanelTest, AtFirstOnlyTheFullMixIn24BitGoesToTheDefaultFolderAndTheChoicesStay)
{
    panel.open();
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ (panel.kind (k).selected, k == ExportPanel::fullMix) << k;
    EXPECT_EQ (panel.formatSwitch.getSelected(), 0);
    EXPECT_EQ (panel.exportFolder(), rev::ui::defaultExportFolder());
    EXPECT_EQ (panel.exportFolder().getFileName(), "Corvane Exports");
    EXPECT_EQ (panel.kind (3).label, "New rooms");
    EXPECT_EQ (panel.kind (4).description, "Only the room each part was recorded in");

    // No song is loaded in this test, so the Export button is seen to follow the ticked kinds
    // alone: none ticked disables it, one ticked enables it even without a result.
    tickKinds ("");
    panel.tick();
    EXPECT_FALSE (panel.exportButton.isEnabled());
    tickKinds ("o");
    panel.tick();
    EXPECT_TRUE (panel.exportButton.isEnabled());

    // A cancelled chooser keeps the folder; a chosen one is shown in full beside the button.
    const auto before = panel.exportFolder();
    nextChoice = juce::File();
    click (panel.chooseFolderButton);
    EXPECT_EQ (panel.exportFolder(), before);
    choose (out);
    EXPECT_EQ (panel.exportFolder(), out);
    EXPECT_EQ (panel.folderPathBounds().getX(), panel.chooseFolderButton.getRight() + 12);

    mouse.click ({ 5.0f, 5.0f });
    EXPECT_FALSE (panel.isVisible()) << "a press outside the box closes it while idle";
    panel.open();
    EXPECT_TRUE (panel.kind (4).selected);
    EXPECT_FALSE (panel.kind (0).selected);
    EXPECT_EQ (panel.exportFolder(), out);
}

// Tells two cases apart: with no result the click leaves no message and no folder, while a result
// that holds no processed parts gets as far as an outcome, with a message and one report.
TEST_F (ExportPanelTest, WithoutAResultNothingStartsAndAnUnprocessedOneEndsWithThe401Message)
{
    panel.open();
    choose (out);
    click (panel.exportButton);
    EXPECT_FALSE (panel.isExporting());
    EXPECT_TRUE (panel.lastMessage().isEmpty());
    EXPECT_FALSE (out.exists());

    // A source with a sample rate and no parts plays the song that was loaded but not yet
    // processed.
    auto original = std::make_shared<rev::StemSource>();
    rev::StemSourceTestAccess::contents (*original).sampleRate = 44100.0;
    model.values.source.result = original;
    exportAndWait();
    EXPECT_EQ (panel.lastMessage(), "Nothing to export yet. Process the audio first. (error 401)");
    EXPECT_FALSE (panel.showButton.isVisible());
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0].code, 401);
}
