#include "StreamDecoder.h"

#include "metering/LoudnessEngine.h"

#include <cstring>

namespace
{
    constexpr int stopWaitMs = 2000;
    constexpr int maxConsecutiveReadFailures = 30;
    constexpr int readRetryPauseMs = 200;
    constexpr int queuePollMs = 5;

    constexpr int lowestSampleRate = 8000, highestSampleRate = 192000, fallbackSampleRate = 48000;
    constexpr int mostChannels = 64, fallbackChannels = 2;

    /** Converts the samples of one sample type into interleaved floats. */
    template <typename Sample>
    struct SampleReader
    {
        static constexpr float scale = std::is_same<Sample, float>::value ? 1.0f
                                     : 1.0f / (float) (1ull << (8 * sizeof (Sample) - 1));

        static void interleaved (const uint8_t* plane, std::size_t total, float* out)
        {
            const auto* in = reinterpret_cast<const Sample*> (plane);
            for (std::size_t i = 0; i < total; ++i)
                out[i] = (float) in[i] * scale;
        }

        static void planar (uint8_t* const* planes, std::size_t frames, std::size_t channels, float* out)
        {
            for (std::size_t c = 0; c < channels; ++c)
            {
                const auto* in = reinterpret_cast<const Sample*> (planes[c]);
                for (std::size_t s = 0; s < frames; ++s)
                    out[s * channels + c] = in != nullptr ? (float) in[s] * scale : 0.0f;
            }
        }
    };

    struct FormatInfo { bool handled; bool planar; int bytesPerSample; };

    FormatInfo formatInfoOf (int format)
    {
        switch (format)
        {
            case AV_SAMPLE_FMT_S16:  return { true, false, 2 };
            case AV_SAMPLE_FMT_S32:  return { true, false, 4 };
            case AV_SAMPLE_FMT_FLT:  return { true, false, 4 };
            case AV_SAMPLE_FMT_S16P: return { true, true, 2 };
            case AV_SAMPLE_FMT_S32P: return { true, true, 4 };
            case AV_SAMPLE_FMT_FLTP: return { true, true, 4 };
            default:                 return { false, false, 0 };
        }
    }

    template <typename Sample>
    void convert (const AVFrame& frame, bool planar, std::size_t frames, std::size_t channels, float* out)
    {
        if (planar)
            SampleReader<Sample>::planar (frame.extended_data, frames, channels, out);
        else
            SampleReader<Sample>::interleaved (frame.extended_data[0], frames * channels, out);
    }

    std::string withError (const char* text, int error)
    {
        return std::string (text) + std::to_string (error) + ")";
    }
}

//==============================================================================
AudioFormat probeAudioFormat (const AVCodecParameters* parameters)
{
    AudioFormat format { fallbackSampleRate, fallbackChannels };
    if (parameters == nullptr)
        return format;

    if (parameters->sample_rate >= lowestSampleRate && parameters->sample_rate <= highestSampleRate)
        format.sampleRate = parameters->sample_rate;

    if (parameters->ch_layout.nb_channels >= 1 && parameters->ch_layout.nb_channels <= mostChannels)
        format.numChannels = parameters->ch_layout.nb_channels;

    return format;
}

bool convertFrameToInterleaved (const AVFrame* frame, int numChannels, std::vector<float>& scratch)
{
    if (frame == nullptr || frame->nb_samples <= 0 || numChannels <= 0 || frame->extended_data == nullptr
        || frame->ch_layout.nb_channels != numChannels)
        return false;

    const auto info = formatInfoOf (frame->format);
    const auto frames = (std::size_t) frame->nb_samples;
    const auto channels = (std::size_t) numChannels;

    // Each plane must hold all of its samples (one channel if planar, all of them if not).
    const auto planeBytes = frames * (info.planar ? 1 : channels) * (std::size_t) info.bytesPerSample;
    if (! info.handled || frame->linesize[0] < 0 || (std::size_t) frame->linesize[0] < planeBytes
        || (! info.planar && frame->extended_data[0] == nullptr))
        return false;

    if (scratch.size() < frames * channels)
        scratch.resize (frames * channels);

    switch (frame->format)
    {
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P: convert<int16_t> (*frame, info.planar, frames, channels, scratch.data()); break;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P: convert<int32_t> (*frame, info.planar, frames, channels, scratch.data()); break;
        default:                 convert<float>   (*frame, info.planar, frames, channels, scratch.data()); break;
    }

    return true;
}

int interruptWhenThreadShouldExit (void* thread)
{
    const auto* t = static_cast<juce::Thread*> (thread);
    return t != nullptr && t->threadShouldExit() ? 1 : 0;
}

//==============================================================================
StreamDecoder::StreamDecoder() : StreamDecoder (FfmpegLibrary::functions()) {}

StreamDecoder::StreamDecoder (const FfmpegFunctions& table)
    : juce::Thread ("StreamDecoder"), ff (table)
{
}

StreamDecoder::~StreamDecoder()
{
    stop();
}

void StreamDecoder::start (const std::string& urlToPlay)
{
    running = false;
    stopThread (stopWaitMs);
    closeInput();
    url = urlToPlay;
    setStatus ("Connecting...", connecting);
    startThread (juce::Thread::Priority::low);
}

void StreamDecoder::stop()
{
    running = false;
    stopThread (stopWaitMs);
    closeInput();
}

std::string StreamDecoder::getStatus() const
{
    const std::lock_guard<std::mutex> guard (statusLock);
    return status;
}

void StreamDecoder::setStatus (const std::string& text, State newState)
{
    {
        const std::lock_guard<std::mutex> guard (statusLock);
        status = text;
    }
    state = newState;
}

void StreamDecoder::closeInput()
{
    if (frame != nullptr && ff.av_frame_free != nullptr)             ff.av_frame_free (&frame);
    if (packet != nullptr && ff.av_packet_free != nullptr)           ff.av_packet_free (&packet);
    if (codecContext != nullptr && ff.avcodec_free_context != nullptr) ff.avcodec_free_context (&codecContext);
    if (formatContext != nullptr && ff.avformat_close_input != nullptr) ff.avformat_close_input (&formatContext);

    frame = nullptr;
    packet = nullptr;
    codecContext = nullptr;
    formatContext = nullptr;
    audioStreamIndex = -1;
}

// [decoder thread]
AVDictionary* StreamDecoder::makeOptions (bool isHls) const
{
    AVDictionary* options = nullptr;
    if (ff.av_dict_set == nullptr)
        return options;

    auto set = [&] (const char* key, const char* value) { ff.av_dict_set (&options, key, value, 0); };

    if (isHls)
    {
        set ("extension_picky", "0");
        set ("live_start_index", "-1");   // a live playlist starts at its last segment
    }

    set ("allowed_extensions", "ALL");
    set ("protocol_whitelist", "file,http,https,tcp,tls,crypto,data");
    set ("reconnect", "1");
    set ("reconnect_streamed", "1");
    set ("rw_timeout", "2000000");        // microseconds per network operation
    set ("http_persistent", "1");
    set ("http_multiple", "1");
    set ("analyzeduration", "500000");    // microseconds
    set ("probesize", "200000");          // bytes
    return options;
}

// [decoder thread]
bool StreamDecoder::failOpen (const std::string& text)
{
    setStatus (text, openFailed);
    closeInput();
    return false;
}

// [decoder thread]
bool StreamDecoder::openInput (const std::string& urlToOpen)
{
    if (! FfmpegLibrary::load())
        return failOpen ("FFmpeg not found");

    closeInput();

    const bool isHls = urlToOpen.find (".m3u8") != std::string::npos;
    auto* options = makeOptions (isHls);
    const AVInputFormat* inputFormat = isHls && ff.av_find_input_format != nullptr ? ff.av_find_input_format ("hls")
                                                                                   : nullptr;

    // A context of our own carries the interrupt callback, so that stop() cuts a blocked open
    // or read short; FFmpeg frees it if the open fails.
    if (ff.avformat_alloc_context != nullptr && (formatContext = ff.avformat_alloc_context()) != nullptr)
        formatContext->interrupt_callback = { &interruptWhenThreadShouldExit, static_cast<juce::Thread*> (this) };

    const int opened = ff.avformat_open_input (&formatContext, urlToOpen.c_str(), inputFormat, &options);

    if (options != nullptr && ff.av_dict_free != nullptr)
        ff.av_dict_free (&options);

    if (opened < 0 || formatContext == nullptr)
    {
        formatContext = nullptr;
        return failOpen (withError ("Open failed (err=", opened));
    }

    if (const int found = ff.avformat_find_stream_info (formatContext, nullptr); found < 0)
        return failOpen (withError ("No stream info (err=", found));

    const AVCodec* decoder = nullptr;
    audioStreamIndex = ff.av_find_best_stream (formatContext, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (audioStreamIndex < 0 || decoder == nullptr)
        return failOpen ("No audio stream found");

    for (unsigned int i = 0; i < formatContext->nb_streams; ++i)
        if ((int) i != audioStreamIndex)
            formatContext->streams[i]->discard = AVDISCARD_ALL;

    if ((codecContext = ff.avcodec_alloc_context3 (decoder)) == nullptr)
        return failOpen ("Failed to alloc codec context");

    const auto* stream = formatContext->streams[audioStreamIndex];
    if (ff.avcodec_parameters_to_context != nullptr && stream != nullptr && stream->codecpar != nullptr)
    {
        ff.avcodec_parameters_to_context (codecContext, stream->codecpar);
        const auto format = probeAudioFormat (stream->codecpar);
        sampleRate.store (format.sampleRate, std::memory_order_relaxed);
        numChannels.store (format.numChannels, std::memory_order_relaxed);
    }

    if (const int codecOpened = ff.avcodec_open2 (codecContext, decoder, nullptr); codecOpened < 0)
        return failOpen (withError ("Codec open failed (err=", codecOpened));

    packet = ff.av_packet_alloc();
    frame = ff.av_frame_alloc();
    if (packet == nullptr || frame == nullptr)
        return failOpen ("Failed to alloc packet/frame");

    if (engine != nullptr && getSampleRate() != 0 && getNumChannels() != 0)
        engine->prepare (getSampleRate(), (unsigned int) getNumChannels());

    setStatus (std::to_string (getSampleRate()) + "Hz " + std::to_string (getNumChannels()) + "ch", connecting);
    return true;
}

// [decoder thread]
void StreamDecoder::run()
{
    if (! openInput (url))
        return;

    running = true;
    setStatus ("Decoding...", decoding);
    readLoop();
    running = false;

    // The end of the stream and giving up keep their own texts; only a stop says "Stopped".
    if (getState() == decoding)
        setStatus ("Stopped", stopped);
}

// [decoder thread]
void StreamDecoder::readLoop()
{
    int consecutiveFailures = 0;

    while (! threadShouldExit() && running)
    {
        const int rc = ff.av_read_frame (formatContext, packet);

        if (rc == AVERROR_EOF)
        {
            setStatus ("Stream ended", stopped);
            return;
        }

        if (rc < 0)
        {
            if (++consecutiveFailures >= maxConsecutiveReadFailures)
            {
                setStatus ("Read error (gave up after retries)", stopped);
                return;
            }

            wait (readRetryPauseMs);   // woken at once by a stop request
            continue;
        }

        consecutiveFailures = 0;
        decodePacket();
    }
}

// [decoder thread]
void StreamDecoder::decodePacket()
{
    if (packet->stream_index != audioStreamIndex)
    {
        if (ff.av_packet_unref != nullptr)
            ff.av_packet_unref (packet);
        return;
    }

    const int sent = ff.avcodec_send_packet (codecContext, packet);
    if (ff.av_packet_unref != nullptr)
        ff.av_packet_unref (packet);

    if (sent < 0)
        return;

    while (! threadShouldExit() && ff.avcodec_receive_frame (codecContext, frame) >= 0)
    {
        pushFrame();

        if (ff.av_frame_unref != nullptr)
            ff.av_frame_unref (frame);
    }
}

// [decoder thread]
void StreamDecoder::pushFrame()
{
    const int channels = getNumChannels();
    if (frame->nb_samples <= 0 || engine == nullptr || channels == 0)
        return;

    if (! convertFrameToInterleaved (frame, channels, scratch))
        return;

    waitForRoomInQueue ((std::size_t) frame->nb_samples * (std::size_t) channels);
    engine->pushSamples (scratch.data(), (std::size_t) frame->nb_samples);
}

// [decoder thread]
void StreamDecoder::waitForRoomInQueue (std::size_t samples)
{
    // The panel drains the queue in real time while a file or a fast server delivers faster:
    // waiting here instead of letting the queue drop whole blocks keeps every sample measured.
    constexpr auto usableCapacity = LoudnessEngine::queueCapacity - 1;
    if (samples > usableCapacity)
        return;

    while (engine->isReady() && usableCapacity - engine->getQueuedSamples() < samples
           && running && ! threadShouldExit())
        wait (queuePollMs);
}
