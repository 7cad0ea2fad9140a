/*
 * Runs the model-making tool as a separate program and checks it from outside, by exit code, error
 * text and the files it leaves. The first test reads both written models back and builds a Demixer
 * from each, so a file that parses but can't be loaded also fails. The second holds the tool to
 * one exact error line per bad argument.
 */
#include "native/src/model/ModelContainer.h"
#include "native/src/net/Demixer.h"
#include "native/src/tests/EngineTestSupport.h"
#include "native/src/tests/NetTestSupport.h"

#include <gtest/gtest.h>

namespace rvb
{
namespace
{
using namespace rvb::testing;

TEST (MakeModels, TheToolWritesPassThroughModelsTheEngineAccepts)
{
    TempDir folder;
    const auto result = runProgram ({ CORVANE_MAKE_MODELS_PATH, "--out", folder / "Models" });
    // Stops the test here, with the tool's own error text, because everything below reads the
    // files it should have written.
    ASSERT_EQ (result.exitCode, 0) << result.err;

    loadBackendsWithVulkan();
    auto separation = readModelFile (folder / "Models/separate.cvm");
    auto dereverb = readModelFile (folder / "Models/dereverb.cvm");
    // NetReference divides this same entry by 512 and adds one to get its frame count, so 588800
    // means 1151 frames and 261120 means 511.
    EXPECT_EQ (separation.metaInt (9, 0), 588800);
    EXPECT_EQ (dereverb.metaInt (9, 0), 261120);
    // Constant masks need no depth: only random weights default to the real one.
    EXPECT_EQ (separation.metaInt (4, 0), 1);
    EXPECT_FLOAT_EQ (dereverb.dereverbPosition ("high"), 0.75f);
    EXPECT_FLOAT_EQ (dereverb.dereverbPosition ("xhigh"), 1.0f);

    Demixer separator (separation, 5, 0);
    EXPECT_EQ (separator.estimators(), 6);
    EXPECT_FALSE (separator.runner().isDereverb());
    Demixer dry (dereverb, 5, 0);
    EXPECT_EQ (dry.estimators(), 1);
    EXPECT_TRUE (dry.runner().isDereverb());
    EXPECT_TRUE (dry.isConditioned());
}

TEST (MakeModels, BadArgumentsFailWithASentence)
{
    // Each case pairs the arguments with the whole expected error output, newline included, so
    // extra output fails too. A depth of 0 sits just below the accepted range.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        { { "--depth", "0" }, "corvane_make_models: --depth is 1 to 64\n" },
        { { "--random" }, "corvane_make_models: missing value for --random\n" },
        { { "--seed", "1" }, "corvane_make_models: unknown option --seed\n" },
        { { "--random", "x" }, "corvane_make_models: bad value for --random: x\n" },
    };
    for (const auto& [arguments, message] : cases)
    {
        std::vector<std::string> argv{ CORVANE_MAKE_MODELS_PATH };
        argv.insert (argv.end(), arguments.begin(), arguments.end());
        const auto result = runProgram (argv);
        // The message labels the failure, since all cases share these two lines.
        EXPECT_EQ (result.exitCode, 1) << message;
        EXPECT_EQ (result.err, message);
    }
}
} // namespace
} // namespace rvb
