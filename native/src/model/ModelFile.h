#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rvb
{
/** One tensor of a model: sizes outermost first, values row-major inside the model's weights. */
struct ModelTensor
{
    std::vector<int64_t> dims;
    const float* data = nullptr;
    int64_t count = 0;
};

/** One record of a tensor manifest, as read; only used while a model is built. */
struct ManifestEntry
{
    std::string id;
    int64_t offset = 0;
    int64_t count = 0;
    std::vector<int32_t> dims;

    /** The id text as a number: "R311" unless it is 1 to 10 decimal digits, "R312" above 2^32 - 1. */
    uint32_t numericId() const;
};

/** Reads and checks every record of a manifest against a weight block of `weightCount` floats;
    throws the record's failure code ("R301" to "R310"). */
std::vector<ManifestEntry> parseTensorManifest (std::string_view manifest, size_t weightCount);

/** The in-memory form of one trained network: weights, a tensor table over them and numbered
    metadata texts. Built whole or not at all, then read only; one thread at a time.
    Moving keeps the tensor table valid; copying is not allowed. */
class ModelFile
{
public:
    ModelFile (std::vector<float> weights, std::string_view manifest, std::string_view metadata);

    ModelFile (ModelFile&&) noexcept = default;
    ModelFile& operator= (ModelFile&&) noexcept = default;
    ModelFile (const ModelFile&) = delete;
    ModelFile& operator= (const ModelFile&) = delete;

    /** Appended to the runner's shape messages. */
    std::string name;

    /** std::stoi's reading of the key's text; the default when it is absent or empty. */
    int32_t metaInt (uint32_t key, int32_t fallback) const;
    /** std::stod's reading of the key's text; the default when it is absent or empty. */
    double metaFloat (uint32_t key, double fallback) const;

    bool hasTensor (uint32_t id) const;
    /** "R140" when absent. */
    const ModelTensor& lookup (uint32_t id) const;
    /** "R140" when absent, "R141" when its dims are not exactly `expected`. */
    const ModelTensor& tensor (uint32_t id, const std::vector<int64_t>& expected) const;
    std::vector<float> copyTensor (uint32_t id, const std::vector<int64_t>& expected) const;

    /** The de-reverb strength position of a strength word (keys 14, 15, 16, 28). */
    float dereverbPosition (const std::string& strength) const;

    /** Frees the weights once a device holds its own copy; the metadata stays readable. */
    void releaseWeights();

    const std::vector<float>& weights() const { return values; }
    const std::map<uint32_t, std::string>& metadata() const { return meta; }
    const std::unordered_map<uint32_t, ModelTensor>& tensors() const { return table; }

private:
    const std::string* metaText (uint32_t key) const;

    std::vector<float> values;
    std::map<uint32_t, std::string> meta;
    std::unordered_map<uint32_t, ModelTensor> table;
};

/** Splits metadata text into keys and values (later lines win). */
std::map<uint32_t, std::string> parseModelMetadata (std::string_view text);
} // namespace rvb
