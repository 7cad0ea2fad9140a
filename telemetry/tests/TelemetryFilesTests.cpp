/*
 * Plants FIFOs and symbolic links where the telemetry code keeps its files and folders, then
 * checks that its readers return nothing from them, don't block, and leave the linked target as it
 * was. plantedFiles() pairs each path with bytes that would be accepted from a regular file, since
 * junk would be refused anyway and prove nothing. The fixtures share sessionStartMs and process id
 * 7, so dumps, index searches and envelope names agree on one session. The last test plants FIFOs
 * under a running service and checks that it still starts and ends in time.
 */
#include "telemetry/CrashDiscovery.h"
#include "telemetry/CrashEvents.h"
#include "telemetry/EventFormat.h"
#include "telemetry/Outbox.h"
#include "telemetry/SessionMarkers.h"
#include "telemetry/TelemetryService.h"

#include "CrashFixtures.h"
#include "testing/TestFiles.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sys/stat.h>

namespace rev::telem
{
namespace
{
// Whole seconds in milliseconds, so the division in dumpAt loses nothing: sessionStartMs + 1000
// becomes 1700000001, one second into the session.
constexpr std::int64_t sessionStartMs = 1700000000000;
// Has the 32 characters expected of an installation id, so a reader that followed the link would
// accept it.
const std::string outsideId = "0123456789abcdef0123456789abcdef";

enum class Plant
{
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
    fifo,
    linkToAFileOutside
};

const char* plantText (Plant plant)
{
    return plant == Plant::fifo ? "a FIFO" : "a link to a file outside";
}

// A failed ASSERT returns from this helper only; the calling test goes on with the failure
// recorded.
void writeBytes (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

/** What a plant's target outside the folder holds, and whether it still holds that. */
void plantAt (const juce::File& where, Plant plant, const juce::File& outside, const std::string& outsideBytes)
{
    where.getParentDirectory().createDirectory();
    // This branch never touches the outside file, so callers that plant only FIFOs may pass an
    // empty File for it.
    if (plant == Plant::fifo)
    {
        rev::testing::makeFifo (where.getFullPathName().toStdString());
        return;
    }
    writeBytes (outside, outsideBytes);
    // JUCE calls this on the target and takes the link's own path as the argument; true replaces
    // what already lies there.
    ASSERT_TRUE (outside.createSymbolicLink (where, true));
}

bool isLink (const juce::File& file)
{
    struct stat status
    {
    };
    // lstat describes the link itself, where stat would follow it and report the target.
    return ::lstat (file.getFullPathName().toRawUTF8(), &status) == 0 && S_ISLNK (status.st_mode);
}

std::string dumpAt (std::int64_t timeMs, std::uint32_t pid)
{
    fixtures::DumpSpec spec;
    spec.timeStamp = static_cast<std::uint32_t> (timeMs / 1000);
    spec.processId = pid;
    spec.miscFlags = 1;
    spec.modules = { "/opt/Corvane/Corvane" };
    return fixtures::minidump (spec);
}

/** Whether the database's index leads to a report of the session. */
bool crashIndexFinds (const juce::File& database)
{
    // Process id 7 is the one the planted dumps carry. The window runs from 60 s before the start
    // to 600 s after it, so a dump at +1 s lies inside.
    const law::Identity session{ 7, 0, sessionStartMs };
    FoundRecord record;
    return scanSentryDb (database, sessionStartMs - 60000, sessionStartMs + 600000, {}, record, session);
}

/** Whether the index or the reports folder itself shows a report of the session. */
bool crashDatabaseFinds (const juce::File& database)
{
    const law::Identity session{ 7, 0, sessionStartMs };
    // The reports folder is searched only when the index led to nothing, so false means that both
    // ways failed.
    return crashIndexFinds (database) || anySentryDbDumpMatches (database, sessionStartMs, sessionStartMs + 10000, session);
}

/** Every envelope body a flush of the outbox would send. */
std::vector<std::string> sentBodies (const juce::File& telemetryFolder)
{
    std::vector<std::string> bodies;
    OutboxPass pass;
    pass.url = "https://127.0.0.1:9/api/7/envelope/";
    // Stands in for the network: it records the body and answers 200, so any envelope the outbox
    // accepts shows up in the result.
    pass.sender = [&bodies] (const std::string&, const std::vector<std::string>&, const std::string& body)
    {
        bodies.push_back (body);
        return 200;
    };
    // The clock stands at the time written in the planted envelope's name, so the real date has no
    // influence.
    pass.nowMs = []
    { return sessionStartMs; };
    Outbox (telemetryFolder).flush (pass);
    return bodies;
}

/** One file of the telemetry folders, where it lies, what a file outside would have to hold to be
    taken, and whether the reader took anything from the plant. */
struct PlantedFile
{
    const char* label;
    // Null for the outbox envelope, whose computed name the test builds itself.
    const char* path;
    std::string outsideBytes;
    std::function<bool (const juce::File& telemetryFolder)> readsSomething;
};

std::vector<PlantedFile> plantedFiles()
{
    const auto envelopeName = outboxFileName ({ {}, sessionStartMs, outsideId, 0 });
    return {
        { "marker", "marker-1.json", "{\"beatMs\": 1}", [] (const juce::File& f)
          { return readMarker (f.getChildFile ("marker-1.json")).kind() == JsonKind::object; } },
        { "sent records", "sent-records.txt", "outside|1|2\n", [] (const juce::File& f)
          { return !loadSentRecords (f).empty(); } },
        { "dead session's log", "log-1.txt", "outside log", [] (const juce::File& f)
          { return readSessionLog (f.getChildFile ("log-1.txt")).exists; } },
        { "installation id", "install-id", outsideId, [] (const juce::File& f)
          { return loadOrCreateInstallId (f) == outsideId; } },
        { "outbox envelope", nullptr, envelopeHeader (outsideId, "x") + "outside", [] (const juce::File& f)
          { return !sentBodies (f).empty(); } },
        { "crash database index", "SentryDB/metadata", fixtures::crashIndex ({ { "a.dmp", 0 } }), [] (const juce::File& f)
          { 
              // Here the report is a regular file and only the index is planted. The search must
              // go through the index alone, because a look into the reports folder would find this
              // dump and hide the result.
              writeBytes (f.getChildFile ("SentryDB/reports/a.dmp"), dumpAt (sessionStartMs + 1000, 7));
              return crashIndexFinds (f.getChildFile ("SentryDB")); } },
        { "crash database report", "SentryDB/reports/a.dmp", dumpAt (sessionStartMs + 1000, 7), [] (const juce::File& f)
          {
              // The reverse case: the index is genuine and names the planted report, so both
              // searches may be asked and neither may accept it.
              writeBytes (f.getChildFile ("SentryDB/metadata"), fixtures::crashIndex ({ { "a.dmp", 0 } }));
              return crashDatabaseFinds (f.getChildFile ("SentryDB")); } },
    };
}
} // namespace

TEST (TelemetryFiles, APlantedFifoOrLinkInTheFoldersIsNeitherWaitedForNorRead)
{
    for (const auto plant : { Plant::fifo, Plant::linkToAFileOutside })
    {
        for (const auto& planted : plantedFiles())
        {
            SCOPED_TRACE (std::string (planted.label) + " as " + plantText (plant));
            rev::testing::TempFolder temp;
            const auto folder = temp / "telemetry";
            const auto outside = temp / "outside.bin";
            const auto where = planted.path != nullptr ? folder.getChildFile (planted.path)
                                                       : folder.getChildFile ("outbox").getChildFile (outboxFileName ({ {}, sessionStartMs, outsideId, 0 }));
            plantAt (where, plant, outside, planted.outsideBytes);
            // Taken after planting, so that only the reader's own doing can change it.
            const auto outsideTime = outside.getLastModificationTime();

            // Starts as true so that the check below passes only if the reader ran and assigned
            // false.
            bool readsSomething = true;
            ASSERT_TRUE (rev::testing::finishesWithin ([&]
                                                       { readsSomething = planted.readsSomething (folder); }));
            EXPECT_FALSE (readsSomething);
            if (plant == Plant::linkToAFileOutside)
            {
                EXPECT_EQ (rev::testing::readFile (outside.getFullPathName().toStdString()), planted.outsideBytes) << "the file outside stays untouched";
                // Catches a rewrite with the same bytes, which the comparison of the contents
                // would miss.
                EXPECT_EQ (outside.getLastModificationTime(), outsideTime);
            }
        }
    }
}

TEST (TelemetryFiles, AnUnusableInstallationIdIsReplacedByAFileOfOurOwn)
{
    for (const auto plant : { Plant::fifo, Plant::linkToAFileOutside })
    {
        SCOPED_TRACE (plantText (plant));
        rev::testing::TempFolder temp;
        const auto idFile = temp / "install-id";
        plantAt (idFile, plant, temp / "outside-id", outsideId);
        std::string id;
        ASSERT_TRUE (rev::testing::finishesWithin ([&]
                                                   { id = loadOrCreateInstallId (temp.get()); }));
        EXPECT_EQ (id.size(), 32u);
        EXPECT_NE (id, outsideId);
        // The link itself must be replaced by a regular file; writing through it would put the new
        // id into the outside file.
        EXPECT_FALSE (isLink (idFile));
        EXPECT_EQ (loadOrCreateInstallId (temp.get()), id) << "the new id is kept";
    }

    rev::testing::TempFolder temp;
    // 32 characters and 100 spaces make 132 bytes. Trimmed, they would be a valid id, so this
    // shows that the length of the file counts too.
    writeBytes (temp / "install-id", outsideId + std::string (100, ' '));
    EXPECT_NE (loadOrCreateInstallId (temp.get()), outsideId) << "a file longer than an id with white space is unusable";
}

TEST (TelemetryFiles, AddingASentRecordNeverCopiesTheTextOfALinkedFile)
{
    rev::testing::TempFolder temp;
    const auto outside = temp / "outside.txt";
    plantAt (temp / "sent-records.txt", Plant::linkToAFileOutside, outside, "outside secret\n");
    ASSERT_TRUE (addSentRecord (temp.get(), "a.dmp|0|1"));
    EXPECT_FALSE (isLink (temp / "sent-records.txt"));
    // Adding a record builds on the records already there, so the exact text shows that nothing
    // was carried over from the linked file.
    EXPECT_EQ (loadSentRecords (temp.get()), "a.dmp|0|1\n");
    EXPECT_EQ (rev::testing::readFile (outside.getFullPathName().toStdString()), "outside secret\n");
}

TEST (TelemetryFiles, AFolderThatIsALinkIsNeitherReadNorWritten)
{
    const struct
    {
        const char* label;
        const char* linkedFolder;
    } cases[] = { { "outbox", "outbox" }, { "crash database", "SentryDB" }, { "crash reports", "SentryDB/reports" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        rev::testing::TempFolder temp;
        const auto folder = temp / "telemetry";
        const auto elsewhere = temp / "elsewhere";
        // Elsewhere holds what the real folder would hold, whole.
        writeBytes (elsewhere.getChildFile (outboxFileName ({ {}, sessionStartMs, outsideId, 0 })), envelopeHeader (outsideId, "x") + "outside");
        // The index and dump lie where either link needs them: a linked SentryDB looks for
        // metadata and reports/a.dmp, a linked reports folder for a.dmp directly below it.
        writeBytes (elsewhere.getChildFile ("metadata"), fixtures::crashIndex ({ { "a.dmp", 0 } }));
        writeBytes (elsewhere.getChildFile ("a.dmp"), dumpAt (sessionStartMs + 1000, 7));
        writeBytes (elsewhere.getChildFile ("reports/a.dmp"), dumpAt (sessionStartMs + 1000, 7));
        // Gives the linked reports folder a genuine index beside it. In the SentryDB case the next
        // deletion removes it again.
        writeBytes (folder.getChildFile ("SentryDB/metadata"), fixtures::crashIndex ({ { "a.dmp", 0 } }));
        const auto linked = folder.getChildFile (c.linkedFolder);
        // The link can only take the place of the real folder once that is gone.
        linked.deleteRecursively();
        ASSERT_TRUE (elsewhere.createSymbolicLink (linked, true));

        EXPECT_TRUE (sentBodies (folder).empty());
        EXPECT_FALSE (crashDatabaseFinds (folder.getChildFile ("SentryDB")));
        const auto before = rev::testing::sortedFileNames (elsewhere);
        const bool linksOutbox = std::string (c.linkedFolder) == "outbox";
        // Writing is refused only when the outbox is the link. In the other two cases the outbox
        // is an ordinary folder and the write must succeed.
        EXPECT_EQ (Outbox (folder).write (newEventId(), "envelope", sessionStartMs), !linksOutbox);
        EXPECT_EQ (rev::testing::sortedFileNames (elsewhere), before) << "nothing is written through the link";
    }
}

TEST (TelemetryFiles, TheServiceEndsWithinItsLimitWithFifosPlantedInItsFolders)
{
    rev::testing::TempFolder temp;
    const auto folder = temp / "telemetry";
    for (const auto* name : { "install-id", "sent-records.txt", "marker-1-a.json", "log-1-a.txt" })
        plantAt (folder.getChildFile (name), Plant::fifo, {}, {});
    plantAt (temp / "SentryDB/metadata", Plant::fifo, {}, {});
    plantAt (folder.getChildFile ("outbox").getChildFile (outboxFileName ({ {}, sessionStartMs, outsideId, 0 })), Plant::fifo, {}, {});

    auto service = std::make_unique<TelemetryService>();
    service->setDelivery ({ false, {}, {}, {}, {} });
    TelemetryService::Timing timing;
    // Makes the first scan due at once, so the service meets the planted files during the test.
    timing.firstScanDelayMs = 0;
    service->setTiming (timing);
    TelemetryService::Config config;
    config.hostPath = "/opt/host/TestHost";
    ASSERT_TRUE (rev::testing::finishesWithin ([&]
                                               { service->start (config, folder); }));
    ASSERT_TRUE (rev::testing::pumpUntil ([&]
                                          { return service->markerFile().existsAsFile(); }));
    // The FIFO at install-id can't supply an id, so the service must have made one.
    EXPECT_EQ (service->installationId().size(), 32u);
    // A thread still blocked on a FIFO would hold up the destructor, so the destruction gets a
    // time limit as well.
    EXPECT_TRUE (rev::testing::finishesWithin ([&]
                                               { service.reset(); }))
        << "the destructor returned";
}
} // namespace rev::telem
