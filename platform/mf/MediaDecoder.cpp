/*
 * Decodes the first audio stream of a local file with FFmpeg and passes it to a Sink as
 * interleaved float blocks. decode() runs decodeHere() on a worker thread and waits for it. There
 * openInput() picks the stream, openDecoder() fixes channels and rate, the sink gets begin(), and
 * readAll() feeds packets to the decoder and drains its frames through deliver(). The steps share
 * one Decoding and must keep this order, since each uses what the one before has stored there.
 */
#include "platform/mf/MediaDecoder.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace rev::mf
{
namespace
{
constexpr int maxChannels = 64;
constexpr int minSampleRate = 1000;

// The library's free functions take the address of a pointer and set it to null. In this deleter
// and those below, that is the parameter's own copy.
struct FormatCloser
{
    void operator() (AVFormatContext* context) const { avformat_close_input (&context); }
};
struct CodecFreer
{
    void operator() (AVCodecContext* context) const { avcodec_free_context (&context); }
};
struct PacketFreer
{
    void operator() (AVPacket* packet) const { av_packet_free (&packet); }
};
struct FrameFreer
{
    void operator() (AVFrame* frame) const { av_frame_free (&frame); }
};
struct ResamplerFreer
{
    void operator() (SwrContext* context) const { swr_free (&context); }
};

/** The open input, its decoder and the format fixed by the first decoded frame. */
struct Decoding
{
    std::unique_ptr<AVFormatContext, FormatCloser> input;
    std::unique_ptr<AVCodecContext, CodecFreer> codec;
    std::unique_ptr<SwrContext, ResamplerFreer> converter;
    // Kept between frames so that its memory is reused.
    std::vector<float> interleaved;
    int stream = -1;
    // Channels and rate come from the opened decoder and are announced to the sink before the
    // first frame, so frames have to match them.
    int channels = 0;
    int sampleRate = 0;
    int sampleFormat = AV_SAMPLE_FMT_NONE;
    bool wroteAny = false;
};

bool isUsable (int channels, int sampleRate)
{
    return channels >= 1 && channels <= maxChannels && sampleRate >= minSampleRate;
}

// The demuxer would otherwise apply the edit list itself and the decoder drop the priming: the
// caller trims, so both hand over every decoded frame. The path is read as a local file only, so
// neither its text nor references inside the file can reach another protocol.
bool openInput (const std::string& path, Decoding& d)
{
    // The call below leaves the options it did not use in the dictionary, so it is freed whether
    // the open succeeds or fails.
    AVDictionary* options = nullptr;
    av_dict_set (&options, "ignore_editlist", "1", 0);
    av_dict_set (&options, "protocol_whitelist", "file", 0);
    AVFormatContext* opened = nullptr;
    const auto url = "file:" + path;
    const auto status = avformat_open_input (&opened, url.c_str(), nullptr, &options);
    av_dict_free (&options);
    if (status < 0)
        return false;
    // A failed open has already freed the context. From here on d owns it, and the early returns
    // below close it.
    d.input.reset (opened);
    if (avformat_find_stream_info (opened, nullptr) < 0)
        return false;
    // Keeps the first audio stream and tells the demuxer to drop the rest: with video, audio,
    // audio the choice is 1, and 0 and 2 are discarded.
    for (unsigned int i = 0; i < opened->nb_streams; ++i)
    {
        auto* stream = opened->streams[i];
        if (d.stream < 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            d.stream = static_cast<int> (i);
        else
            stream->discard = AVDISCARD_ALL;
    }
    return d.stream >= 0;
}

bool openDecoder (Decoding& d)
{
    const auto* parameters = d.input->streams[d.stream]->codecpar;
    const auto* decoder = avcodec_find_decoder (parameters->codec_id);
    if (decoder == nullptr)
        return false;
    d.codec.reset (avcodec_alloc_context3 (decoder));
    if (d.codec == nullptr || avcodec_parameters_to_context (d.codec.get(), parameters) < 0)
        return false;
    // Without this flag the decoder would drop the samples marked for skipping.
    d.codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    if (avcodec_open2 (d.codec.get(), decoder, nullptr) < 0)
        return false;
    // Read after the open, because opening a decoder can still set them.
    d.channels = d.codec->ch_layout.nb_channels;
    d.sampleRate = d.codec->sample_rate;
    return isUsable (d.channels, d.sampleRate);
}

// The first frame fixes the sample format; any later frame in another format, rate or channel
// count is a mid-stream change, which fails.
bool prepareConverter (Decoding& d, const AVFrame& frame)
{
    if (d.converter != nullptr)
        return frame.format == d.sampleFormat && frame.sample_rate == d.sampleRate
               && frame.ch_layout.nb_channels == d.channels;
    // The sink already knows the format: if it was told 48000 Hz and the first frame has 44100,
    // the decode fails.
    if (frame.sample_rate != d.sampleRate || frame.ch_layout.nb_channels != d.channels)
        return false;
    // This version of the library takes the layouts as modifiable.
    AVChannelLayout layout{};
    if (av_channel_layout_copy (&layout, &frame.ch_layout) < 0)
        return false;
    SwrContext* converter = nullptr;
    // Layout and rate are the same on both sides, so only the sample format and the planar or
    // packed order change. No resampling takes place.
    const auto made = swr_alloc_set_opts2 (&converter, &layout, AV_SAMPLE_FMT_FLT, frame.sample_rate, &layout,
                                           static_cast<AVSampleFormat> (frame.format), frame.sample_rate, 0, nullptr);
    av_channel_layout_uninit (&layout);
    if (made < 0)
        return false;
    // Owned before swr_init, so a failed setup is freed together with d.
    d.converter.reset (converter);
    d.sampleFormat = frame.format;
    return swr_init (converter) >= 0;
}

bool deliver (Decoding& d, const AVFrame& frame, Sink& sink)
{
    if (!prepareConverter (d, frame))
        return false;
    // An empty frame still went through the format check above, but gives the sink nothing.
    if (frame.nb_samples <= 0)
        return true;
    // One float per sample and channel: 1024 samples in stereo need 2048.
    d.interleaved.resize (static_cast<size_t> (frame.nb_samples) * static_cast<size_t> (d.channels));
    auto* out = reinterpret_cast<uint8_t*> (d.interleaved.data());
    // The output is packed, so one pointer is enough; both counts are samples per channel.
    // extended_data is used because data has room for only 8 planes, too few for planar audio with
    // more channels.
    const auto converted = swr_convert (d.converter.get(), &out, frame.nb_samples,
                                        const_cast<const uint8_t**> (frame.extended_data), frame.nb_samples);
    if (converted < 0)
        return false;
    if (converted == 0)
        return true;
    d.wroteAny = true;
    return sink.write (d.interleaved.data(), converted);
}

/** Takes every frame the decoder has ready; false on a decoding or sink failure. */
bool drainFrames (Decoding& d, AVFrame& frame, Sink& sink)
{
    for (;;)
    {
        const auto status = avcodec_receive_frame (d.codec.get(), &frame);
        // EAGAIN means that the decoder needs another packet, EOF that it is empty after the
        // flush. Both are normal ends.
        if (status == AVERROR (EAGAIN) || status == AVERROR_EOF)
            return true;
        if (status < 0)
            return false;
        const auto delivered = deliver (d, frame, sink);
        av_frame_unref (&frame);
        if (!delivered)
            return false;
    }
}

bool readAll (Decoding& d, Sink& sink)
{
    std::unique_ptr<AVPacket, PacketFreer> packet (av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame (av_frame_alloc());
    if (packet == nullptr || frame == nullptr)
        return false;
    for (;;)
    {
        const auto status = av_read_frame (d.input.get(), packet.get());
        if (status == AVERROR_EOF)
            break;
        if (status < 0)
            return false;
        // Packets of other streams can still turn up despite the discard setting.
        if (packet->stream_index != d.stream)
        {
            av_packet_unref (packet.get());
            continue;
        }
        // The decoder is drained after each packet, so it has room for the next one and a negative
        // result here is a real failure. It keeps its own reference to the data, so the packet can
        // be released at once.
        const auto sent = avcodec_send_packet (d.codec.get(), packet.get());
        av_packet_unref (packet.get());
        if (sent < 0 || !drainFrames (d, *frame, sink))
            return false;
    }
    // A null packet marks the end and makes the decoder hand out the frames it still holds back.
    if (avcodec_send_packet (d.codec.get(), nullptr) < 0 || !drainFrames (d, *frame, sink))
        return false;
    return d.wroteAny;
}

bool decodeHere (const std::string& path, Sink& sink)
{
    Decoding d;
    if (!openInput (path, d) || !openDecoder (d))
        return false;
    // A sink that refuses the format ends the decode before a packet is read.
    if (!sink.begin (static_cast<double> (d.sampleRate), d.channels))
        return false;
    return readAll (d, sink);
}
} // namespace

bool decode (const std::string& path, Sink& sink)
{
    // The library's own messages would go to standard error for every damaged file.
    static std::once_flag quiet;
    // The level applies to the whole process, so one call is enough, however many threads decode.
    std::call_once (quiet, []
                    { av_log_set_level (AV_LOG_QUIET); });

    bool result = false;
    std::thread worker ([&]
                        {
        // An exception leaving a thread's function would end the process. One from the sink or
        // from a failed allocation becomes a failed decode instead.
        try
        {
            result = decodeHere (path, sink);
        }
        catch (...)
        {
            result = false;
        } });
    // The worker uses path, sink and result by reference, so they must outlive it; the join also
    // makes result readable here.
    worker.join();
    return result;
}
} // namespace rev::mf
