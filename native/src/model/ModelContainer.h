#pragma once

#include "native/src/model/ModelFile.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace rvb
{
/** The three pieces of a model as one file stores them.

    File layout (every number little-endian):
      0   8 bytes  magic "CVMODEL" followed by 0x1A
      8   uint32   format version (1)
      12  uint32   header length in bytes (48)
      16  uint64   manifest length in bytes
      24  uint64   metadata length in bytes
      32  uint64   number of float32 weights
      40  uint32   CRC-32 of everything after the header
      44  uint32   CRC-32 of bytes 0 to 43
      48  manifest text, metadata text, then the weights as IEEE float32

    The same container holds the engine's separation and de-reverb models and the live model. */
struct ModelParts
{
    std::vector<float> weights;
    std::string manifest;
    std::string metadata;
};

/** Why a model file could not be read; the live de-reverb turns these into its own codes. */
class ModelFileError : public std::runtime_error
{
public:
    enum class Reason
    {
        missing,
        unreadable,
        notAModel,
        unsupportedVersion,
        damaged
    };

    ModelFileError (Reason why, const std::string& message)
        : std::runtime_error (message)
        , reason (why)
    {
    }

    Reason reason;
};

/** Reads and checks a model file without trusting any of its lengths; throws ModelFileError. */
ModelParts readModelParts (const std::string& path);

/** Reads a model file and builds its model object, named after the path. Throws ModelFileError
    or the model object's own failure codes. */
ModelFile readModelFile (const std::string& path);

/** The file's bytes for the three pieces. */
std::string encodeModel (const ModelParts& parts);

/** Writes a model file through a checked temporary file renamed into place; throws
    std::runtime_error on failure, leaving any old file whole. */
void writeModelFile (const std::string& path, const ModelParts& parts);

/** The container's checksum (CRC-32, the polynomial of zlib and PNG), continued from `crc`. */
uint32_t modelChecksum (const void* data, size_t bytes, uint32_t crc = 0);
} // namespace rvb
