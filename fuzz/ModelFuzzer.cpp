// The model container and the model object built from it, on arbitrary file contents: read or
// refused with an exception, never a crash or an allocation the file's lengths alone ask for.
// Each input is read as it is and again with both checksums made right, so that mutations reach
// the lengths, the manifest and the metadata behind them. A model that reads has every metadata
// text read as a number and every tensor read whole.
#include "fuzz/FuzzInputFile.h"
#include "native/src/model/ModelContainer.h"

#include <cstdint>
#include <exception>
#include <vector>

namespace
{
void readEverything (const rvb::ModelFile& model)
{
    for (const auto& [key, text] : model.metadata())
    {
        try
        {
            model.metaInt (key, 0);
        }
        catch (const std::exception&)
        {
        }
        try
        {
            model.metaFloat (key, 0.0);
        }
        catch (const std::exception&)
        {
        }
    }
    volatile float sum = 0.0f;
    for (const auto& [id, tensor] : model.tensors())
        for (int64_t i = 0; i < tensor.count; ++i)
            sum = sum + tensor.data[i];
}
void readModel (const uint8_t* data, size_t size)
{
    const auto& path = rev::fuzz::FuzzInputFile::hold (data, size);
    try
    {
        readEverything (rvb::readModelFile (path));
    }
    catch (const std::exception&)
    {
    }
}

void putU32 (uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t> (value >> (8 * i));
}

// The container's header: the body's checksum at byte 40, the header's (bytes 0 to 43) at 44.
constexpr size_t headerBytes = 48;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    readModel (data, size);
    if (size < headerBytes)
        return 0;

    std::vector<uint8_t> mended (data, data + size);
    putU32 (mended.data() + 40, rvb::modelChecksum (mended.data() + headerBytes, size - headerBytes));
    putU32 (mended.data() + 44, rvb::modelChecksum (mended.data(), 44));
    readModel (mended.data(), size);
    return 0;
}
