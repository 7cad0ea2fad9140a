#pragma once

#include "platform/ara/AraModel.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace rev::ara
{
/** Reads a host audio source's samples as 32-bit float, through the host.

    A read fails (false, zeros written) while the host has sample access switched off, and works
    again once it is switched on. The reader becomes invalid for good once its source is
    destroyed or its content properties (sample count, rate, channels) change: every later read
    fails. It shares ownership of the source's access record, so it may outlive the source and be
    released on any thread. Created on the message thread; readSamples on any one thread at a
    time (reads are serialised with the host's changes, never on the audio thread). */
class ARAAudioSourceReader : public juce::AudioFormatReader
{
public:
    explicit ARAAudioSourceReader (AudioSource& source);
    ~ARAAudioSourceReader() override = default;

    /** Still reading the source it was made for, as it was. */
    bool isValid() const;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    std::shared_ptr<detail::SampleAccess> access;
    std::uint32_t generation = 0;
    juce::HeapBlock<float*> channelPointers;
    int sourceChannels = 0;
};
} // namespace rev::ara
