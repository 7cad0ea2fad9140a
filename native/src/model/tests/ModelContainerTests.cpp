/*
 * Checks the model container through real files in temporary folders: what is written must read
 * back equal, and what is damaged must fail with the right reason and message. Most tests start
 * from the same small model, either written directly or encoded to bytes and then altered. A
 * Python script using struct and zlib reads and writes the layout independently, so a mistake
 * shared by the C++ reader and writer would still show. The last test covers the folder in which
 * installed models are looked up.
 */
#include "native/src/model/ModelContainer.h"
#include "native/src/model/ModelLocation.h"
#include "native/src/tools/ModelMaker.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace rvb
{
namespace
{
namespace fs = std::filesystem;

using Folder = rev::testing::TempDir;
using rev::testing::readFile;
using rev::testing::writeFile;

// Two tensors of 6 and 4 floats, 10 weights in all; the Python test relies on that total, on 16
// being the first id and on 3.25 being the third weight.
ModelParts smallParts()
{
    ModelPartsWriter w;
    w.add (16, { 2, 3 }, { 1.0f, -2.5f, 3.25f, 1e-30f, -0.0f, 7.0f });
    w.add (17, { 4 }, { 0.5f, 0.25f, 0.125f, 0.0625f });
    w.meta (9, "1536");
    w.meta (14, "0.3");
    return w.parts;
}

// The shell receives both texts inside single quotes, so neither may contain one. Only standard
// output is collected: a script that stops at an assertion returns what it printed before, and a
// pipe that can't be opened gives an empty string, so callers notice both by comparing the output.
std::string runPython (const std::string& script, const std::string& argument)
{
    const std::string command = "python3 -c '" + script + "' '" + argument + "'";
    std::string output;
    if (FILE* pipe = ::popen (command.c_str(), "r"))
    {
        char buffer[512];
        while (std::fgets (buffer, sizeof (buffer), pipe) != nullptr)
            output += buffer;
        ::pclose (pipe);
    }
    return output;
}

TEST (ModelContainer, AWrittenFileReadsBackWhole)
{
    Folder folder;
    const auto path = folder / "m.cvm";
    writeModelFile (path, smallParts());
    const auto model = readModelFile (path);
    EXPECT_EQ (model.name, path);
    EXPECT_EQ (model.copyTensor (16, { 2, 3 }), (std::vector<float>{ 1.0f, -2.5f, 3.25f, 1e-30f, -0.0f, 7.0f }));
    EXPECT_EQ (model.copyTensor (17, { 4 })[3], 0.0625f);
    EXPECT_EQ (model.metaInt (9, 0), 1536);
    EXPECT_EQ (fs::directory_iterator (folder.path()) == fs::directory_iterator(), false);
    // Exactly one entry may remain in the folder, the model itself.
    EXPECT_EQ (std::distance (fs::directory_iterator (folder.path()), fs::directory_iterator()), 1) << "no temporary file is left";
}

TEST (ModelContainer, PythonReadsOurFilesAndWritesOnesWeRead)
{
    Folder folder;
    const auto ours = folder / "ours.cvm";
    writeModelFile (ours, smallParts());

    // The layout as documented, checked and produced by an independent reader and writer.
    const std::string check = R"(
import struct, sys, zlib
d = open(sys.argv[1], "rb").read()
magic, ver, hl, ml, dl, n, body, head = struct.unpack("<8sIIQQQII", d[:48])
assert magic == b"CVMODEL\x1a" and ver == 1 and hl == 48
assert head == zlib.crc32(d[:44]) and body == zlib.crc32(d[48:])
assert len(d) == 48 + ml + dl + 4 * n
w = struct.unpack("<%df" % n, d[48 + ml + dl:])
print(d[48:48 + ml].decode().split()[0], n, w[2])
m = b"5 8 3 1 3\n"
t = b"1 seven\n"
ws = struct.pack("<5f", 0, 0, 1.5, 2.5, 3.5)
b = m + t + ws
h = struct.pack("<8sIIQQQI", b"CVMODEL\x1a", 1, 48, len(m), len(t), 5, zlib.crc32(b))
open(sys.argv[1] + ".py", "wb").write(h + struct.pack("<I", zlib.crc32(h)) + b)
)";
    // The first word of the manifest, the number of weights and the third weight, printed only
    // after the script's assertions on lengths and both checksums have held.
    EXPECT_EQ (runPython (check, ours), "16 10 3.25\n");
    const auto theirs = readModelFile (ours + ".py");
    // The script's record "5 8 3 1 3" starts at byte 8, so 8 / 4 = 2 floats are passed over and
    // the two leading zeros stay out of the tensor.
    EXPECT_EQ (theirs.copyTensor (5, { 3 }), (std::vector<float>{ 1.5f, 2.5f, 3.5f }));
    EXPECT_EQ (theirs.metadata().at (1), "seven");
}

TEST (ModelContainer, EveryDamagedFileFailsWithItsReason)
{
    Folder folder;
    const auto good = encodeModel (smallParts());
    using Reason = ModelFileError::Reason;
    // One way to spoil a good file: the function gets its own copy of the bytes, and the text is a
    // fragment the error message must contain.
    struct Case
    {
        const char* what;
        std::function<std::string (std::string)> damage;
        Reason reason;
        const char* text;
    };
    // Stores the value low byte first, as the header does. Writing 2^62 at byte 32 clears bytes 32
    // to 38 and sets byte 39 to 0x40.
    auto setU64 = [] (std::string bytes, size_t at, uint64_t value)
    {
        for (int i = 0; i < 8; ++i)
            bytes[at + static_cast<size_t> (i)] = static_cast<char> (value >> (8 * i));
        return bytes;
    };
    // Rewrites the header's own checksum, so that only the field under test is wrong.
    auto resealed = [] (std::string bytes)
    {
        const auto crc = modelChecksum (bytes.data(), 44);
        for (int i = 0; i < 4; ++i)
            bytes[44 + static_cast<size_t> (i)] = static_cast<char> (crc >> (8 * i));
        return bytes;
    };
    // Each case aims at one check. The cut header keeps its magic, so it counts as damaged and not
    // as a foreign file. The flipped header bit is left unsealed to trip the header checksum,
    // while the version and length cases are resealed to get past it. The huge lengths would wrap
    // in 64-bit sums: 48 plus a manifest of 2^64 - 1 bytes gives 47, and 2^62 weights of 4 bytes
    // give 0. The last two cases leave the header and file size alone, so only the checksum over
    // the body can tell.
    const Case cases[] = {
        { "empty", [] (std::string)
          { return std::string(); },
          Reason::notAModel, "isn't a Corvane model file" },
        { "other magic", [] (std::string b)
          { b.at (0) = 'X'; return b; },
          Reason::notAModel, "isn't a Corvane model file" },
        { "header cut", [] (std::string b)
          { return b.substr (0, 30); },
          Reason::damaged, "(truncated header)" },
        { "header bit", [] (std::string b)
          { return b.replace (20, 1, 1, static_cast<char> (b[20] ^ 1)); },
          Reason::damaged, "(header checksum)" },
        { "version 2", [&] (std::string b)
          { b.at (8) = 2; return resealed (b); },
          Reason::unsupportedVersion, "format version 2" },
        { "huge manifest", [&] (std::string b)
          { return resealed (setU64 (b, 16, ~static_cast<uint64_t> (0))); },
          Reason::damaged, "(lengths)" },
        { "huge weight count", [&] (std::string b)
          { return resealed (setU64 (b, 32, static_cast<uint64_t> (1) << 62)); },
          Reason::damaged, "(truncated)" },
        { "weights short", [] (std::string b)
          { return b.substr (0, b.size() - 4); },
          Reason::damaged, "(truncated)" },
        { "bytes beyond", [] (std::string b)
          { return b + "x"; },
          Reason::damaged, "(lengths)" },
        { "weight bit", [] (std::string b)
          { b.at (b.size() - 2) ^= 0x10; return b; },
          Reason::damaged, "(checksum)" },
        { "manifest bit", [] (std::string b)
          { return b.replace (48, 1, 1, '7'); },
          Reason::damaged, "(checksum)" },
    };
    for (const auto& c : cases)
    {
        const auto path = folder / "bad.cvm";
        writeFile (path, c.damage (good));
        try
        {
            readModelParts (path);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.what << ": read";
        }
        catch (const ModelFileError& e)
        {
            EXPECT_EQ (e.reason, c.reason) << c.what;
            EXPECT_NE (std::string (e.what()).find (c.text), std::string::npos) << c.what << ": " << e.what();
            // The path must appear in the message too, so that a user can tell which file is
            // meant.
            EXPECT_NE (std::string (e.what()).find (path), std::string::npos) << c.what;
        }
    }

    try
    {
        readModelParts (folder / "absent.cvm");
        ADD_FAILURE() << "absent file read";
    }
    catch (const ModelFileError& e)
    {
        EXPECT_EQ (e.reason, Reason::missing);
        EXPECT_EQ (std::string (e.what()), "the model file " + (folder / "absent.cvm") + " isn't installed");
    }
    // A folder in place of a file must also end in the container's own error type.
    EXPECT_THROW (readModelParts (folder.path()), ModelFileError);
}

TEST (ModelContainer, AManifestFaultInsideAnIntactFileKeepsItsCode)
{
    Folder folder;
    auto parts = smallParts();
    // Offset 6 isn't a multiple of 4. The file is written with matching checksums, so the
    // container accepts it and the fault comes up only when the model object is built.
    parts.manifest = "16 6 4 1 4";
    writeModelFile (folder / "m.cvm", parts);
    try
    {
        readModelFile (folder / "m.cvm");
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "R302");
    }
}

TEST (ModelContainer, AFifoOrADeviceInPlaceOfAModelIsRefusedWithoutWaiting)
{
    Folder folder;
    rev::testing::makeFifo (folder / "fifo.cvm");
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero never reaches an end,
    // so a plain open and read to the end would hang on either one.
    ASSERT_EQ (::symlink ("/dev/zero", (folder / "zero.cvm").c_str()), 0);
    for (const auto* name : { "fifo.cvm", "zero.cvm" })
    {
        std::string message;
        // Starts at a reason the test doesn't expect, so a read that throws nothing can't pass.
        auto reason = ModelFileError::Reason::damaged;
        ASSERT_TRUE (rev::testing::finishesWithin (
            [&]
            {
                try
                {
                    readModelParts (folder / name);
                }
                catch (const ModelFileError& e)
                {
                    reason = e.reason, message = e.what();
                }
            }))
            << name;
        EXPECT_EQ (reason, ModelFileError::Reason::unreadable) << name;
        EXPECT_NE (message.find ("isn't a readable file"), std::string::npos) << message;
    }
}

TEST (ModelContainer, AFailedWriteLeavesTheOldFileWhole)
{
    Folder folder;
    const auto path = folder / "m.cvm";
    writeModelFile (path, smallParts());
    const auto before = readFile (path);
    // The folder "missing" was never created, so there is nowhere to put the file.
    EXPECT_THROW (writeModelFile (folder / "missing/m.cvm", smallParts()), std::runtime_error);
    EXPECT_EQ (readFile (path), before);
}

TEST (ModelContainer, ChecksumIsZlibsCrc32)
{
    // The well-known check value of CRC-32 for these nine digits.
    EXPECT_EQ (modelChecksum ("123456789", 9), 0xCBF43926u);
    const std::string text = "The quick brown fox jumps over the lazy dog, again and again.";
    // Feeding the first 5 bytes and then the next 20, with the first result passed on, must equal
    // one pass over all 25.
    EXPECT_EQ (modelChecksum (text.data() + 5, 20, modelChecksum (text.data(), 5)), modelChecksum (text.data(), 25));
}

TEST (ModelLocation, ModelsLiveInTheMachineWideDataFolder)
{
    // Only the first entry counts, and its trailing slash must not be doubled in the paths.
    rev::testing::ScopedEnvironmentVariable dataDirs ("XDG_DATA_DIRS", "/opt/data/:/usr/share");
    EXPECT_EQ (separationModelPath(), "/opt/data/Ostrand Works/Corvane/Models/separate.cvm");
    EXPECT_EQ (dereverbModelPath(), "/opt/data/Ostrand Works/Corvane/Models/dereverb.cvm");
    EXPECT_EQ (liveModelPath(), "/opt/data/Ostrand Works/Corvane/Models/rt.cvm");
    // A relative first entry leads to the default folder; the absolute entry after it isn't tried.
    dataDirs.set ("relative/share:/usr/share");
    EXPECT_EQ (modelsFolder(), "/usr/local/share/Ostrand Works/Corvane/Models");
    dataDirs.unset();
    EXPECT_EQ (modelsFolder(), "/usr/local/share/Ostrand Works/Corvane/Models");
}
} // namespace
} // namespace rvb
