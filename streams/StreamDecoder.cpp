/*
 * Turns a URL into measured audio through FFmpeg: each StreamDecoder::start replaces the previous
 * Run with a new one, which DecoderRun::launch puts on a thread of its own. On that thread play()
 * opens the input and codec, readLoop pulls packets, decodePacket feeds the audio stream's packets
 * to the codec and measureDecodedFrames hands every decoded frame to pushFrame. During blocking
 * work the context's interrupt callback receives the run, and shouldInterrupt records a Fault when
 * an InputWatch bound, the open deadline or the audio watch is passed. endOnFault then turns that
 * fault into the run's ending and text. probeAudioFormat and convertFrameToInterleaved handle
 * format fallback and sample conversion.
 */
#include "StreamDecoder.h"

#include "metering/LoudnessEngine.h"
#include "streams/DecoderRun.h"
#include "streams/FfmpegChannelLayout.h"
#include "streams/InputWatch.h"
#include "streams/StreamProtocols.h"

#include <cstring>

namespace
{
    constexpr int stopGraceMs = 150;   // how long stop() lets a run end by itself before leaving it
    // With readRetryPauseMs between attempts, thirty failures in a row give up after about six
    // seconds of pauses.
    constexpr int maxConsecutiveReadFailures = 30;
    constexpr int readRetryPauseMs = 200;
    constexpr double longestOpenMs = 20000.0;   // from the first connection to the first decodable audio

    constexpr int fallbackSampleRate = 48000;
    constexpr int fallbackChannels = 2;

    /** Converts the samples of one sample type into interleaved floats. */
    template <typename Sample>
    struct SampleReader
    {
        // Integers are divided by 2^(bits-1): for int16_t that is 1/32768, so -32768 maps to -1.0
        // and 32767 to just under 1.0; floats pass unchanged.
        static constexpr float scale = std::is_same<Sample, float>::value ? 1.0f
                                     : 1.0f / (float) (1ull << (8 * sizeof (Sample) - 1));

        static void interleaved (const uint8_t* plane, std::size_t total, float* out)
        {
            const auto* in = reinterpret_cast<const Sample*> (plane);
            for (std::size_t i = 0; i < total; ++i)
                out[i] = (float) in[i] * scale;
        }

        // Writes channel c of frame s at out[s * channels + c]; a null plane gives silence for
        // that channel instead of a read.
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

    // handled false marks a format convertFrameToInterleaved refuses; bytesPerSample sizes the
    // plane check.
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

    // Interleaved data sits in plane 0 as frames * channels samples; planar data has one plane per
    // channel.
    template <typename Sample>
    void convert (const AVFrame& frame, bool planar, std::size_t frames, std::size_t channels, float* out)
    {
        if (planar)
            SampleReader<Sample>::planar (frame.extended_data, frames, channels, out);
        else
            SampleReader<Sample>::interleaved (frame.extended_data[0], frames * channels, out);
    }

    // The text carries the opening parenthesis, so withError ("Open failed (err=", -111) gives
    // "Open failed (err=-111)".
    std::string withError (const char* text, int error)
    {
        return std::string (text) + std::to_string (error) + ")";
    }
}

//==============================================================================
AudioFormat probeAudioFormat (const AVCodecParameters* parameters)
{
    // Starts from 48000 Hz stereo; each field is replaced only when the parameters give a value in
    // range, so a bad rate keeps 48000 while a good layout is still taken.
    AudioFormat format { fallbackSampleRate, ChannelLayout::standardFor (fallbackChannels) };
    if (parameters == nullptr)
        return format;

    if (parameters->sample_rate >= AudioFormat::lowestSampleRate && parameters->sample_rate <= AudioFormat::highestSampleRate)
        format.sampleRate = parameters->sample_rate;

    const auto channels = parameters->ch_layout.nb_channels;

    if (channels >= 1 && channels <= ChannelLayout::mostChannels)
        format.layout = channelLayoutOf (parameters->ch_layout);

    return format;
}

bool convertFrameToInterleaved (const AVFrame* frame, int numChannels, std::vector<float>& scratch)
{
    // A frame whose channel count differs from the caller's would make the loops read planes or
    // samples it does not have.
    if (frame == nullptr || frame->nb_samples <= 0 || numChannels <= 0 || frame->extended_data == nullptr
        || frame->ch_layout.nb_channels != numChannels)
        return false;

    const auto info = formatInfoOf (frame->format);
    const auto frames = (std::size_t) frame->nb_samples;
    const auto channels = (std::size_t) numChannels;

    // Each plane must hold all of its samples (one channel if planar, all of them if not).
    const auto planeBytes = frames * (info.planar ? 1 : channels) * (std::size_t) info.bytesPerSample;
    // Only linesize[0] is compared; for planar audio FFmpeg sets only it, every plane having that
    // size. For example, 1024 frames of S16 stereo need 4096 bytes interleaved, or 2048 per plane
    // when planar.
    if (! info.handled || frame->linesize[0] < 0 || (std::size_t) frame->linesize[0] < planeBytes
        || (! info.planar && frame->extended_data[0] == nullptr))
        return false;

    // Grows only; a larger scratch from an earlier frame is kept, and only its first frames *
    // channels values are written.
    if (scratch.size() < frames * channels)
        scratch.resize (frames * channels);

    // The default branch is reached only by FLT and FLTP, since every other format was refused
    // above.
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

//==============================================================================
/** One play of a URL. Owns every FFmpeg object it creates and frees them on its own thread. */
class StreamDecoder::Run : public DecoderRun
{
public:
    Run (const FfmpegFunctions& table, const std::string& urlToPlay, LoudnessEngine* engineToFeed)
        : DecoderRun (engineToFeed), ff (table), url (urlToPlay)
    {
        setStatus ("Connecting...", Phase::connecting);
    }

    // closeInput nulls each pointer, so running it here after play() has already closed does
    // nothing more.
    ~Run() override   { closeInput(); }

private:
    /** A bound of the run's own that cut FFmpeg's work short. */
    enum class Fault { none, bodyTooLarge, bodyTooSlow, openTooSlow, audioOverdue };

    void play() override;
    bool shouldInterrupt() override;
    bool openInput();
    void closeInput();
    AVDictionary* makeOptions (bool isHls) const;
    bool failOpen (const std::string& text, Ending ending);
    bool endOnFault();
    void readLoop();
    void decodePacket();
    void measureDecodedFrames();

    const FfmpegFunctions& ff;
    const std::string url;
    AVFormatContext* formatContext = nullptr;
    AVCodecContext* codecContext = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int audioStreamIndex = -1;

    InputWatch inputs;                 // [decoder thread]
    // True until openInput succeeds; in shouldInterrupt it picks the open deadline over the audio
    // watch, and in endOnFault it picks failed over stopped.
    bool opening = true;               // [decoder thread]
    double openStartedMs = 0.0;        // [decoder thread]
    Fault fault = Fault::none;         // [decoder thread]
};

//==============================================================================
StreamDecoder::StreamDecoder() : StreamDecoder (FfmpegLibrary::functions()) {}

StreamDecoder::StreamDecoder (const FfmpegFunctions& table) : ff (table) {}

StreamDecoder::~StreamDecoder()
{
    stop();
}

// The new run is created only after the old one was told to stop; the old run's thread keeps its
// own share of that Run.
void StreamDecoder::start (const std::string& urlToPlay)
{
    stop();
    run = std::make_shared<Run> (ff, urlToPlay, engine);
    DecoderRun::launch (run);
}

void StreamDecoder::stop()
{
    if (run == nullptr)
        return;

    // The shared pointer is kept afterwards, so getStatus, getPhase and getEnding still answer for
    // the last run.
    run->stop ("Stopped");
    run->waitUntilFinished (stopGraceMs);   // usually ends at once; a blocked look-up ends on its own later
}

bool StreamDecoder::isLive() const noexcept                       { return run != nullptr && run->isLive(); }
bool StreamDecoder::isThreadRunning() const                      { return run != nullptr && ! run->isFinished(); }
bool StreamDecoder::waitForThreadToExit (int milliseconds) const { return run == nullptr || run->waitUntilFinished (milliseconds); }
int StreamDecoder::getSampleRate() const noexcept                { return run != nullptr ? run->getSampleRate() : 0; }
int StreamDecoder::getNumChannels() const noexcept               { return run != nullptr ? run->getNumChannels() : 0; }
std::string StreamDecoder::getStatus() const                     { return run != nullptr ? run->getStatus() : "Idle"; }
AudioStreamDecoder::Phase StreamDecoder::getPhase() const noexcept { return run != nullptr ? run->getPhase() : Phase::idle; }

AudioStreamDecoder::Ending StreamDecoder::getEnding (juce::String& reason) const
{
    reason = juce::String (getStatus());

    // Every end but a stop is declared by the run itself; a stopped run may be started again.
    auto ending = Ending::dropped;

    if (run != nullptr)
        run->getDeclaredEnding (ending);

    return ending;
}

//==============================================================================
void StreamDecoder::Run::closeInput()
{
    // Each object is freed only when its FFmpeg entry point is present; the pointers are nulled
    // below in every case, so a second call frees nothing.
    if (frame != nullptr && ff.av_frame_free != nullptr)             ff.av_frame_free (&frame);
    if (packet != nullptr && ff.av_packet_free != nullptr)           ff.av_packet_free (&packet);
    if (codecContext != nullptr && ff.avcodec_free_context != nullptr) ff.avcodec_free_context (&codecContext);
    if (formatContext != nullptr && ff.avformat_close_input != nullptr) ff.avformat_close_input (&formatContext);

    inputs.forgetAll();
    frame = nullptr;
    packet = nullptr;
    codecContext = nullptr;
    formatContext = nullptr;
    audioStreamIndex = -1;
}

// [decoder thread]
AVDictionary* StreamDecoder::Run::makeOptions (bool isHls) const
{
    AVDictionary* options = nullptr;
    if (ff.av_dict_set == nullptr)
        return options;

    auto set = [&] (const char* key, const char* value) { ff.av_dict_set (&options, key, value, 0); };

    // With extension_picky at 0, the HLS demuxer accepts segments whose names lack the usual
    // extensions.
    if (isHls)
    {
        set ("extension_picky", "0");
        set ("live_start_index", "-1");   // a live playlist starts at its last segment
    }

    set ("protocol_whitelist", StreamProtocols::whitelistFor (url));
    set ("reconnect", "1");
    set ("reconnect_streamed", "1");
    // A network read or write that stalls for 2 s fails, and the reconnect options may retry it.
    set ("rw_timeout", "2000000");        // microseconds per network operation

    // Each playlist and segment on a connection of its own: the input watch bounds each body
    // from its opening, which a reused connection would pass by.
    set ("http_persistent", "0");
    set ("http_multiple", "1");
    // Small probing limits of half a second of media and 200000 bytes keep the stream-info search
    // short.
    set ("analyzeduration", "500000");    // microseconds
    set ("probesize", "200000");          // bytes
    return options;
}

// [decoder thread]
bool StreamDecoder::Run::failOpen (const std::string& text, Ending ending)
{
    // A fault's own text wins: when a bound cut the open short, endOnFault has already ended the
    // run, so the caller's text is used only otherwise.
    if (! endOnFault())
        endRun (ending, text, Phase::failed);

    closeInput();
    return false;
}

// [decoder thread]
bool StreamDecoder::Run::shouldInterrupt()
{
    // Once set, a fault keeps every later FFmpeg call interrupted, so a run that was cut short
    // cannot resume.
    if (fault != Fault::none)
        return true;

    const auto nowMs = juce::Time::getMillisecondCounterHiRes();

    switch (inputs.check (nowMs))
    {
        case InputWatch::Verdict::tooLarge:      fault = Fault::bodyTooLarge; break;
        case InputWatch::Verdict::tooSlow:       fault = Fault::bodyTooSlow; break;
        case InputWatch::Verdict::withinBounds:  break;
    }

    // The open deadline counts from openStartedMs, which is set before avformat_open_input; a
    // callback 20001 ms later sets openTooSlow.
    if (fault == Fault::none && opening && nowMs - openStartedMs > longestOpenMs)
        fault = Fault::openTooSlow;

    // After the open, only the audio watch applies; restartAudioWatch starts it at the end of
    // openInput.
    if (fault == Fault::none && ! opening && isAudioOverdue (nowMs))
        fault = Fault::audioOverdue;

    return fault != Fault::none;
}

// [decoder thread]
bool StreamDecoder::Run::endOnFault()
{
    // A fault during the open counts as a failure, and one after it as a stop.
    const auto endPhase = opening ? Phase::failed : Phase::stopped;
    // Whole seconds, truncated: an audioOverdueMs of 30500 reads "no audio for 30 s".
    const auto overdueText = "no audio for " + std::to_string ((int) (audioOverdueMs / 1000.0)) + " s";

    switch (fault)
    {
        // Only Fault::none returns false; every other fault ends the run here, and bodyTooLarge
        // alone ends it for good.
        case Fault::none:          return false;
        case Fault::bodyTooLarge:  endRun (Ending::failedForGood, "playlist too large", endPhase); break;
        case Fault::bodyTooSlow:   endRun (Ending::dropped, "playlist download timed out", endPhase); break;
        case Fault::openTooSlow:   endRun (Ending::dropped, "timed out while opening", endPhase); break;
        case Fault::audioOverdue:  endRun (Ending::dropped, overdueText, endPhase); break;
    }

    return true;
}

// [decoder thread]
bool StreamDecoder::Run::openInput()
{
    // Each failure below goes through failOpen, which ends the run and frees whatever was made so
    // far.
    if (! FfmpegLibrary::load())
        return failOpen ("FFmpeg not found", Ending::failedForGood);

    if (std::string refusal; ! StreamProtocols::isAllowed (url, refusal))
        return failOpen (refusal, Ending::failedForGood);

    openStartedMs = juce::Time::getMillisecondCounterHiRes();
    // Any URL containing .m3u8 is opened with the hls demuxer forced, including one that holds it
    // only in its query.
    const bool isHls = url.find (".m3u8") != std::string::npos;
    auto* options = makeOptions (isHls);
    const AVInputFormat* inputFormat = isHls && ff.av_find_input_format != nullptr ? ff.av_find_input_format ("hls")
                                                                                   : nullptr;

    // A context of our own carries the interrupt callback, so that stop() cuts a blocked open
    // or read short; FFmpeg frees it if the open fails.
    if (ff.avformat_alloc_context != nullptr && (formatContext = ff.avformat_alloc_context()) != nullptr)
    {
        // The callback receives this run as its opaque pointer, which lets a stop or a bound cut a
        // blocked open or read short.
        formatContext->interrupt_callback = { &DecoderRun::interruptCallback, static_cast<DecoderRun*> (this) };
        inputs.attach (*formatContext);
    }

    const int opened = ff.avformat_open_input (&formatContext, url.c_str(), inputFormat, &options);

    if (options != nullptr && ff.av_dict_free != nullptr)
        ff.av_dict_free (&options);

    if (opened < 0 || formatContext == nullptr)
    {
        // avformat_open_input frees the context on failure, so the pointer is dropped without
        // closing it and the watch forgets what was attached to it.
        formatContext = nullptr;
        inputs.forgetAll();

        // A URL that names no protocol FFmpeg has, or that it cannot parse, will never open.
        const bool unopenable = opened == AVERROR_PROTOCOL_NOT_FOUND || opened == AVERROR (EINVAL);
        return failOpen (withError (unopenable ? "cannot open this URL (err=" : "Open failed (err=", opened),
                         unopenable ? Ending::failedForGood : Ending::dropped);
    }

    if (const int found = ff.avformat_find_stream_info (formatContext, nullptr); found < 0)
        return failOpen (withError ("No stream info (err=", found), Ending::dropped);

    const AVCodec* decoder = nullptr;
    // The decoder chosen for the best audio stream comes back through decoder; a negative index
    // means no audio stream.
    audioStreamIndex = ff.av_find_best_stream (formatContext, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (audioStreamIndex < 0 || decoder == nullptr)
        return failOpen ("No audio stream found", Ending::failedForGood);

    // Every other stream is discarded so the demuxer drops its packets; decodePacket still skips
    // any that arrive.
    for (unsigned int i = 0; i < formatContext->nb_streams; ++i)
        if ((int) i != audioStreamIndex)
            formatContext->streams[i]->discard = AVDISCARD_ALL;

    if ((codecContext = ff.avcodec_alloc_context3 (decoder)) == nullptr)
        return failOpen ("Failed to alloc codec context", Ending::failedForGood);

    // A sample rate of 0 marks an unknown format, so the engine is not prepared here when the
    // stream had no codec parameters.
    AudioFormat format { 0, {} };
    const auto* stream = formatContext->streams[audioStreamIndex];
    if (ff.avcodec_parameters_to_context != nullptr && stream != nullptr && stream->codecpar != nullptr)
    {
        ff.avcodec_parameters_to_context (codecContext, stream->codecpar);
        format = probeAudioFormat (stream->codecpar);
    }

    if (const int codecOpened = ff.avcodec_open2 (codecContext, decoder, nullptr); codecOpened < 0)
        return failOpen (withError ("Codec open failed (err=", codecOpened), Ending::failedForGood);

    packet = ff.av_packet_alloc();
    frame = ff.av_frame_alloc();
    if (packet == nullptr || frame == nullptr)
        return failOpen ("Failed to alloc packet/frame", Ending::failedForGood);

    // A stream without a known duration (a live playlist, an endless HTTP stream) is live.
    setLive (formatContext->duration == AV_NOPTS_VALUE || formatContext->duration <= 0);

    // Frames of another format re-prepare the engine as they arrive.
    if (format.sampleRate != 0)
        prepareEngine (format.sampleRate, format.layout);

    setStatus (std::to_string (getSampleRate()) + "Hz " + std::to_string (getNumChannels()) + "ch", Phase::connecting);
    // Clearing opening switches shouldInterrupt from the open deadline to the audio watch, which
    // restarts from now.
    opening = false;
    restartAudioWatch (juce::Time::getMillisecondCounterHiRes());
    return true;
}

// [decoder thread]
void StreamDecoder::Run::play()
{
    // On failure openInput has already ended the run with its reason and closed the input.
    if (! openInput())
        return;

    setStatus ("Decoding...", Phase::decoding);
    readLoop();

    // The end of the stream and giving up keep their own texts; only a stop says "Stopped".
    if (getPhase() == Phase::decoding)
        setStatus ("Stopped", Phase::stopped);

    closeInput();
}

// [decoder thread]
void StreamDecoder::Run::readLoop()
{
    int consecutiveFailures = 0;

    // shouldStop ends the loop on a stop request; every other way out returns after endRun.
    while (! shouldStop())
    {
        const int rc = ff.av_read_frame (formatContext, packet);

        // A bound of the run's own that cut the read short says why, whatever FFmpeg made of it.
        if (rc < 0 && endOnFault())
            return;

        // A null packet starts draining, so measureDecodedFrames receives the frames the codec
        // still holds before the end is declared.
        if (rc == AVERROR_EOF)
        {
            // What the codec still holds is measured before the end is declared.
            if (ff.avcodec_send_packet (codecContext, nullptr) >= 0)
                measureDecodedFrames();

            // A live stream that reaches its end counts as dropped, and an on-demand one as
            // finished.
            endRun (isLive() ? Ending::dropped : Ending::onDemandEnd, "Stream ended", Phase::stopped);
            return;
        }

        if (rc < 0)
        {
            // The 30th failure in a row gives up, and one successful read resets the count to
            // zero.
            if (++consecutiveFailures >= maxConsecutiveReadFailures)
            {
                endRun (Ending::dropped, "Read error (gave up after retries)", Phase::stopped);
                return;
            }

            waitUnlessStopped (readRetryPauseMs);   // woken at once by a stop request
            continue;
        }

        consecutiveFailures = 0;
        decodePacket();
    }
}

// [decoder thread]
void StreamDecoder::Run::decodePacket()
{
    // A packet of another stream is still unreferenced, so its buffer is released before the next
    // av_read_frame reuses packet.
    if (packet->stream_index != audioStreamIndex)
    {
        if (ff.av_packet_unref != nullptr)
            ff.av_packet_unref (packet);
        return;
    }

    // The packet is unreferenced whatever the send returned, so a refused packet is dropped and
    // not retried.
    const int sent = ff.avcodec_send_packet (codecContext, packet);
    if (ff.av_packet_unref != nullptr)
        ff.av_packet_unref (packet);

    if (sent >= 0)
        measureDecodedFrames();
}

// [decoder thread]
void StreamDecoder::Run::measureDecodedFrames()
{
    // Receives frames until the codec needs more input or is drained (a negative result), checking
    // for a stop between frames; each frame is unreferenced after pushFrame so that the next
    // receive can reuse it.
    while (! shouldStop() && ff.avcodec_receive_frame (codecContext, frame) >= 0)
    {
        pushFrame (*frame);

        if (ff.av_frame_unref != nullptr)
            ff.av_frame_unref (frame);
    }
}
