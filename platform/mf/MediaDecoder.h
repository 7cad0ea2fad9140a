#pragma once

#include <string>

namespace rev::mf
{
/** Receives the decoded audio of one decode: begin() once with the stream's format, then write()
    with blocks of interleaved 32-bit float frames. A false result ends the decode as failed.
    Called on the decoder's own thread, one call at a time. */
class Sink
{
public:
    virtual ~Sink() = default;
    virtual bool begin (double sampleRate, int channels) = 0;
    virtual bool write (const float* interleaved, int frames) = 0;
};

/** Decodes the first audio stream of a media file (UTF-8 path) into the sink as 32-bit float,
    untrimmed: edit lists and priming are left to the caller. The stream must have 1 to 64 channels
    and at least 1000 Hz; a change of rate, channel count or sample format in mid-stream, a damaged
    packet or a failed sink write fail the decode. True when the whole stream was decoded and at
    least one non-empty block reached the sink; the partial output of a failure is the caller's
    to discard. The decoding runs on a thread of its own that ends before the call returns; the
    calling thread blocks. Any thread. */
bool decode (const std::string& path, Sink& sink);
} // namespace rev::mf
