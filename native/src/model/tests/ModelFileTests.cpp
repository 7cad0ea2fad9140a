/*
 * Exercises the in-memory model without any files: each test builds one from literal texts and a
 * vector of weights, then reads it back or compares the text of the exception. Manifest faults
 * appear while the model is being built, whereas a bad metadata number appears only when its key
 * is read. The tests also pin down what survives the release of the weights.
 */
#include "native/src/model/ModelFile.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace rvb
{
namespace
{
// Returns the exception's text, or "built" when the manifest is accepted; no failure code has that
// text, so a wrongly accepted manifest shows as a mismatch.
std::string failureOf (const std::string& manifest, size_t weightCount)
{
    try
    {
        ModelFile model (std::vector<float> (weightCount, 0.0f), manifest, "");
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "built";
}

struct MalformedManifest
{
    const char* manifest;
    size_t weights;
    const char* failure;
};

TEST (ModelFile, EveryMalformedManifestFailsWithItsCode)
{
    // Checks run in a fixed order, so each text is valid up to the fault it is meant to show. In
    // the R308 case the two records cover floats 0 to 3 and 4 to 7, which leaves the repeated id
    // as the only fault. The id faults carry sound sizes and ranges, because ids are converted to
    // numbers only after the whole manifest has been checked.
    const MalformedManifest cases[] = {
        { "16 0 4", 16, "R301" },               // cut short before the number of dimensions
        { "16 zero 4 1 4", 16, "R301" },        // unreadable offset
        { "16 0 4 99999999999 4", 16, "R301" }, // dimension count beyond 32 bits
        { "16 6 4 1 4", 16, "R302" },
        { "16 -4 4 1 4", 16, "R302" },
        { "16 0 0 1 4", 16, "R303" },
        { "16 0 4 0 4", 16, "R304" },
        { "16 0 4 9 1 1 1 1 1 1 1 1 4", 16, "R304" },
        { "16 0 4 2 2 x", 16, "R305" },
        { "16 0 4 2 2", 16, "R305" },
        { "16 0 4 2 0 4", 16, "R306" },
        { "16 0 4 2 -2 -2", 16, "R306" },
        { "16 0 7 2 2 3", 16, "R307" },   // product 6 below the count
        { "16 0 6 3 4 4 1", 16, "R307" }, // passes the count before the last size
        { "16 0 4 1 4 16 16 4 1 4", 16, "R308" },
        { "16 4 4 1 4", 4, "R309" },              // ends one float past the weights
        { "16 0 4 1 4 17 12 2 1 2", 16, "R310" }, // overlap by one float
        { "17 12 2 1 2 16 0 4 1 4", 16, "R310" }, // the same, listed the other way round
        { "12345678901 0 4 1 4", 16, "R311" },
        { "1x 0 4 1 4", 16, "R311" },
        { "4294967296 0 4 1 4", 16, "R312" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (failureOf (c.manifest, c.weights), c.failure) << "manifest: " << c.manifest;
}

TEST (ModelFile, ManifestsThatAreWellFormedBuildTheirTensorTable)
{
    // A manifest of nothing but whitespace is a valid model without tensors.
    EXPECT_TRUE (ModelFile ({}, " \t\n  ", "").tensors().empty());

    // Ranges may touch, weights may stay uncovered, and 016 replaces 16 as the same id.
    std::vector<float> weights (32);
    // Every weight equals its own index, so a value read through a tensor reveals its position in
    // the block.
    for (size_t i = 0; i < weights.size(); ++i)
        weights[i] = static_cast<float> (i);
    // Id 016 starts at byte 16, float 4, and covers floats 4 to 9, right after the first record.
    // The last id starts at byte 64, float 16, so its element 7 is weight 23. Three records leave
    // two table entries.
    ModelFile model (weights, "16 0 4 1 4\n016\t16 6 2 2 3\n4294967295 64 8 2 4 2", "");
    ASSERT_EQ (model.tensors().size(), 2u);
    const auto& t16 = model.tensor (16, { 2, 3 });
    EXPECT_EQ (t16.count, 6);
    EXPECT_EQ (t16.data[0], 4.0f);
    EXPECT_EQ (model.lookup (4294967295u).data[7], 23.0f);
}

TEST (ModelFile, TensorReadsCheckPresenceAndShape)
{
    ModelFile model (std::vector<float> (256, 1.0f), "16 0 256 2 1 256", "");
    EXPECT_TRUE (model.hasTensor (16));
    EXPECT_FALSE (model.hasTensor (17));
    EXPECT_EQ (model.copyTensor (16, { 1, 256 }).size(), 256u);

    auto failure = [&] (uint32_t id, std::vector<int64_t> dims) -> std::string
    {
        try
        {
            model.tensor (id, dims);
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        return "found";
    };
    // The number of elements matches here, yet the shape must be equal too: 256 is not taken for 1
    // by 256.
    EXPECT_EQ (failure (16, { 256 }), "R141");
    EXPECT_EQ (failure (16, { 1, 255 }), "R141");
    EXPECT_EQ (failure (17, { 256 }), "R140");

    model.releaseWeights();
    EXPECT_TRUE (model.weights().empty());
    // Releasing empties the table as well, so a later read reports a missing tensor instead of
    // following a pointer into freed memory.
    EXPECT_EQ (failure (16, { 1, 256 }), "R140");
}

TEST (ModelFile, MetadataLinesGiveKeysAndValues)
{
    const ModelFile model ({}, "",
                           "9 588800\n"
                           "12\n" // no space: skipped
                           "4 6\n"
                           "4 8\n" // the later line wins
                           "3 wide\n"
                           "7 -12 apples\n"
                           "\t10 2 spaces kept \n"
                           "word value\n"    // no digits: key 0
                           "99999999999 5\n" // beyond 32 bits: dropped
                           "5 4294967296\n"
                           "6 \n" // empty text: the default
                           "20 1e400\n"
                           "21 0.5"); // last line without a line feed
    EXPECT_EQ (model.metaInt (9, 0), 588800);
    EXPECT_EQ (model.metaInt (12, 77), 77);
    EXPECT_EQ (model.metaInt (4, 0), 8);
    // Conversion stops at the first character that can't belong to the number, so the trailing
    // word is ignored.
    EXPECT_EQ (model.metaInt (7, 0), -12);
    EXPECT_EQ (model.metadata().at (10), "2 spaces kept ");
    EXPECT_EQ (model.metadata().at (0), "value");
    EXPECT_EQ (model.metaInt (6, 64), 64);
    EXPECT_EQ (model.metaFloat (21, 0.0), 0.5);
    EXPECT_EQ (model.metaFloat (22, 1.5), 1.5);
    // Keys 0, 3, 4, 5, 6, 7, 9, 10, 20 and 21. Key 6 is stored although its text is empty, and the
    // repeated key 4 counts once.
    EXPECT_EQ (model.metadata().size(), 10u);

    auto failure = [] (auto read) -> std::string
    {
        try
        {
            read();
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        return "read";
    };
    EXPECT_EQ (failure ([&]
                        { return model.metaInt (3, 0); }),
               "invalid stoi argument");
    // 2^32 is stored as text without complaint and fails only in this read.
    EXPECT_EQ (failure ([&]
                        { return model.metaInt (5, 0); }),
               "stoi argument out of range");
    EXPECT_EQ (failure ([&]
                        { return model.metaFloat (3, 0); }),
               "invalid stod argument");
    EXPECT_EQ (failure ([&]
                        { return model.metaFloat (20, 0); }),
               "stod argument out of range");
}

TEST (ModelFile, DereverbPositionsReadTheirStrengthKeys)
{
    // The second space after 16 becomes part of the value, and the float conversion skips it.
    ModelFile model ({}, "", "14 0.1\n15 0.4\n16  0.7\n17 9\n");
    EXPECT_FLOAT_EQ (model.dereverbPosition ("low"), 0.1f);
    EXPECT_FLOAT_EQ (model.dereverbPosition ("medium"), 0.4f);
    EXPECT_FLOAT_EQ (model.dereverbPosition ("high"), 0.7f);
    // An unknown word reads the same key as "low".
    EXPECT_FLOAT_EQ (model.dereverbPosition ("full"), 0.1f);
    // Metadata outlives the weights, so the failure below comes from the absent key 28 and not
    // from the release.
    model.releaseWeights();
    try
    {
        model.dereverbPosition ("xhigh");
        FAIL() << "xhigh has no key";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "this de-reverb model has no xhigh position");
    }

    // "soft" holds no number at all, while 1e99 is a valid number too large for a float.
    const ModelFile bad ({}, "", "14 soft\n15 1e99\n");
    EXPECT_THROW ({ bad.dereverbPosition ("low"); }, std::invalid_argument);
    EXPECT_THROW ({ bad.dereverbPosition ("medium"); }, std::out_of_range);
}
} // namespace
} // namespace rvb
