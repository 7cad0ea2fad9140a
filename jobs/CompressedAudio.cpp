#include "jobs/CompressedAudio.h"

namespace rev
{
// CAF and M4A decoding is not connected yet: until it is, such files can't be read and the
// callers report them as unreadable.
std::unique_ptr<juce::AudioFormatReader> openCompressedAudio (const juce::File&)
{
    return nullptr;
}
} // namespace rev
