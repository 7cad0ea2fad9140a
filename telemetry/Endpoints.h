#pragma once

#include <string>

namespace rev::telem
{
/** The error-reporting endpoint of this build (configuration; never logged). */
struct ErrorEndpoint
{
    std::string host;
    std::string project;
    std::string publicKey;
};

/** The usage census endpoint of this build (configuration; never logged). */
struct CensusEndpoint
{
    std::string address;
    std::string token;
    std::string requestPath; // 21 characters, appended to the address
    std::string hashKey;     // 24 bytes
};

const ErrorEndpoint& errorEndpoint();
const CensusEndpoint& censusEndpoint();

/** The build's commit identifier (a build setting). */
std::string buildCommit();
} // namespace rev::telem
