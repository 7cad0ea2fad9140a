/*
 * Turns the build's configured constants into the endpoint objects that callers share. Each object
 * is built on the first call and lives until the program ends, so the returned references can be
 * kept.
 */
#include "telemetry/Endpoints.h"

#include "telemetry/EndpointConfig.h"

#include <juce_core/juce_core.h>

namespace rev::telem
{
namespace
{
std::string bytesOfHex (const char* hex)
{
    juce::MemoryBlock bytes;
    bytes.loadFromHexString (hex);
    // The explicit size keeps zero bytes, at which a plain C string would end.
    return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
}
} // namespace

const ErrorEndpoint& errorEndpoint()
{
    static const ErrorEndpoint endpoint{ configured::errorReportHost, configured::errorReportProject, configured::errorReportPublicKey };
    return endpoint;
}

const CensusEndpoint& censusEndpoint()
{
    static const CensusEndpoint endpoint{ configured::censusAddress, configured::censusToken, configured::censusRequestPath,
                                          bytesOfHex (configured::censusHashKeyHex) };
    return endpoint;
}

std::string buildCommit()
{
    return configured::sourceCommit;
}
} // namespace rev::telem
