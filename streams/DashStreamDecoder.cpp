#include "streams/DashStreamDecoder.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "metering/LoudnessEngine.h"
#include "streams/FfmpegLibrary.h"
#include "streams/StreamDecoder.h"

namespace
{
    constexpr int downloadTimeoutMs = 10000;
    constexpr int downloadChunkBytes = 32768;
    constexpr int waitStepMs = 100;
    constexpr int defaultLiveWaitMs = 2000;
    constexpr int failedRefreshPauseMs = 2000;
    constexpr int stopPollMs = 10;

    std::atomic<int> decoderCount { 0 };

    /** One segment written to a file of its own in the system's temporary folder, created
        exclusively (never opening a file that is already there) and deleted with this object. */
    class SegmentFile
    {
    public:
        SegmentFile (const juce::MemoryBlock& bytes, int decoderSerial, int segmentSerial)
        {
            auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
            auto& random = juce::Random::getSystemRandom();

            for (int attempt = 0; attempt < 8; ++attempt)
            {
                auto candidate = folder.getChildFile ("dash_seg_" + juce::String (juce::Time::getMillisecondCounter())
                                                      + "_" + juce::String (decoderSerial) + "_" + juce::String (segmentSerial)
                                                      + "_" + juce::String::toHexString (random.nextInt()) + ".mp4");

                // "x": fails when the name exists, so another writer's file is never touched.
                if (auto* stream = std::fopen (candidate.getFullPathName().toRawUTF8(), "wbx"))
                {
                    file = candidate;
                    const bool allWritten = std::fwrite (bytes.getData(), 1, bytes.getSize(), stream) == bytes.getSize();
                    written = (std::fclose (stream) == 0) && allWritten;
                    return;
                }

                if (errno != EEXIST)
                    return;
            }
        }

        ~SegmentFile()
        {
            if (file != juce::File())
                file.deleteFile();
        }

        bool isWritten() const noexcept               { return written; }
        juce::String getPath() const                  { return file.getFullPathName(); }

    private:
        juce::File file;
        bool written = false;

        JUCE_DECLARE_NON_COPYABLE (SegmentFile)
    };

    /** The FFmpeg objects of one segment, released on every path. */
    struct SegmentDecoding
    {
        explicit SegmentDecoding (const FfmpegFunctions& functions) : ff (functions) {}

        ~SegmentDecoding()
        {
            if (codec != nullptr && ff.avcodec_free_context != nullptr)
                ff.avcodec_free_context (&codec);

            if (format != nullptr)
                ff.avformat_close_input (&format);
        }

        const FfmpegFunctions& ff;
        AVFormatContext* format = nullptr;
        AVCodecContext* codec = nullptr;

        JUCE_DECLARE_NON_COPYABLE (SegmentDecoding)
    };
}

//==============================================================================
DashStreamDecoder::DashStreamDecoder()
    : juce::Thread ("DashDecoder"),
      decoderSerial (++decoderCount)
{
}

DashStreamDecoder::~DashStreamDecoder()
{
    stop();
}

void DashStreamDecoder::start (const std::string& urlToPlay)
{
    stop();
    url = urlToPlay;
    download.rearm();
    setStatus ("Connecting...", connecting);
    startThread (juce::Thread::Priority::low);
}

void DashStreamDecoder::stop()
{
    signalThreadShouldExit();
    download.cancel();
    notify();

    // Every blocking step of the thread ends on the exit request within milliseconds; the
    // cancel is repeated in case the thread was just entering a request when it came. The
    // thread is never killed: it always ends by itself before its members go.
    while (! waitForThreadToExit (stopPollMs))
        download.cancel();

    if (FfmpegLibrary::isLoaded())
    {
        const auto& ff = FfmpegLibrary::functions();

        if (frame != nullptr && ff.av_frame_free != nullptr)
            ff.av_frame_free (&frame);

        if (packet != nullptr && ff.av_packet_free != nullptr)
            ff.av_packet_free (&packet);
    }

    frame = nullptr;
    packet = nullptr;

    state.store (stopped);
}

juce::String DashStreamDecoder::getStatus() const
{
    const std::lock_guard<std::mutex> sl (statusLock);
    return status;
}

void DashStreamDecoder::setStatus (const juce::String& text)
{
    const std::lock_guard<std::mutex> sl (statusLock);
    status = text;
}

void DashStreamDecoder::setStatus (const juce::String& text, State newState)
{
    setStatus (text);
    state.store (newState);
}

//==============================================================================
// [decoder thread] from here on

void DashStreamDecoder::run()
{
    if (! FfmpegLibrary::load())
        return setStatus ("FFmpeg not found", failed);

    openedUrl = url;
    DashManifest manifest;

    if (! fetchManifest (manifest))
        return failRun (getStatus());

    if (manifest.segmentUrls.empty())
        return failRun ("No segments found in MPD");

    setStatus ("Decoding DASH...", decoding);
    initSegment.reset();

    if (manifest.initUrl.isNotEmpty() && ! downloadToMemory (manifest.initUrl, initSegment))
        initSegment.reset();

    if (! threadShouldExit())
    {
        if (manifest.isLive)
            playLive (manifest);
        else
            playStatic (manifest);
    }

    setStatus ("Stopped", stopped);
}

void DashStreamDecoder::failRun (const juce::String& text)
{
    setStatus (text, failed);

    if (statusCallback != nullptr)
        statusCallback (text);
}

bool DashStreamDecoder::fetchManifest (DashManifest& manifest)
{
    const auto manifestUrl = juce::String::fromUTF8 (openedUrl.c_str());
    juce::String text, failure;

    if (fetchManifestText (manifestUrl, text, failure, &download)
        && parseManifestText (text, manifestUrl, juce::Time::currentTimeMillis(), manifest, failure))
        return true;

    setStatus (failure);
    return false;
}

void DashStreamDecoder::playStatic (const DashManifest& manifest)
{
    const auto count = manifest.segmentUrls.size();

    for (size_t i = 0; i < count && ! threadShouldExit(); ++i)
    {
        setStatus ("DASH: segment " + juce::String (i + 1) + "/" + juce::String (count));

        if (! measureSegment (manifest.segmentUrls[i]))
            break;
    }
}

void DashStreamDecoder::playLive (DashManifest& manifest)
{
    std::set<juce::String> measured;   // segments of the current list that have been measured
    size_t index = 0;

    while (! threadShouldExit())
    {
        const auto count = manifest.segmentUrls.size();

        for (; index < count; ++index)
        {
            if (threadShouldExit())
                return;

            const auto& segmentUrl = manifest.segmentUrls[index];

            if (measured.count (segmentUrl) != 0)
                continue;

            setStatus ("DASH live: segment " + juce::String (index + 1) + "/" + juce::String (count));
            measured.insert (segmentUrl);
            measureSegment (segmentUrl);
        }

        const int waitMs = manifest.segmentDuration > 0.0 ? (int) (manifest.segmentDuration * 1000.0) : defaultLiveWaitMs;

        if (! waitUnlessStopped (waitMs))
            return;

        if (! refreshLive (manifest, measured, index))
            waitUnlessStopped (failedRefreshPauseMs);
    }
}

/** Replaces the manifest with a fresh fetch. The next pass starts at (new count - old count)
    when the list grew, else at its top, and skips every entry that was already measured.
    A failed refresh keeps the old list and index. */
bool DashStreamDecoder::refreshLive (DashManifest& manifest, std::set<juce::String>& measured, size_t& index)
{
    DashManifest fresh;

    if (! fetchManifest (fresh))
        return false;

    const auto oldCount = manifest.segmentUrls.size();
    const auto newCount = fresh.segmentUrls.size();
    manifest = std::move (fresh);
    index = newCount > oldCount ? newCount - oldCount : 0;

    std::set<juce::String> stillListed;

    for (const auto& segmentUrl : manifest.segmentUrls)
        if (measured.count (segmentUrl) != 0)
            stillListed.insert (segmentUrl);

    measured = std::move (stillListed);
    return true;
}

/** Downloads one segment and decodes it behind the initialization bytes. */
bool DashStreamDecoder::measureSegment (const juce::String& segmentUrl)
{
    juce::MemoryBlock downloaded;

    if (! downloadToMemory (segmentUrl, downloaded))
        return false;

    if (initSegment.isEmpty())
        return decodeSegment (downloaded);

    juce::MemoryBlock bytes (initSegment);
    bytes.append (downloaded.getData(), downloaded.getSize());
    return decodeSegment (bytes);
}

bool DashStreamDecoder::waitUnlessStopped (int milliseconds)
{
    for (int waited = 0; waited < milliseconds; waited += waitStepMs)
    {
        if (threadShouldExit())
            return false;

        wait (waitStepMs);
    }

    return ! threadShouldExit();
}

bool DashStreamDecoder::downloadToMemory (const juce::String& sourceUrl, juce::MemoryBlock& destination)
{
    if (! download.open (juce::URL (sourceUrl), {}, downloadTimeoutMs))
        return false;

    destination.reset();
    juce::HeapBlock<char> buffer (downloadChunkBytes);

    for (;;)
    {
        const auto bytesRead = download.read (buffer.get(), downloadChunkBytes);

        if (bytesRead <= 0)
            break;

        destination.append (buffer.get(), (size_t) bytesRead);

        if (threadShouldExit())
            break;
    }

    download.close();
    return destination.getSize() > 0 && ! threadShouldExit() && ! download.isCancelled();
}

bool DashStreamDecoder::decodeSegment (const juce::MemoryBlock& bytes)
{
    if (bytes.isEmpty())
        return false;

    SegmentFile file (bytes, decoderSerial, ++segmentSerial);

    if (! file.isWritten())
        return false;

    const auto& ff = FfmpegLibrary::functions();
    SegmentDecoding segment (ff);

    AVDictionary* options = nullptr;

    if (ff.av_dict_set != nullptr)
    {
        ff.av_dict_set (&options, "analyzeduration", "2000000", 0);
        ff.av_dict_set (&options, "probesize", "1000000", 0);
    }

    if (ff.avformat_alloc_context != nullptr && (segment.format = ff.avformat_alloc_context()) != nullptr)
    {
        segment.format->interrupt_callback.callback = interruptWhenThreadShouldExit;
        segment.format->interrupt_callback.opaque = static_cast<juce::Thread*> (this);
    }

    const auto opened = ff.avformat_open_input (&segment.format, file.getPath().toRawUTF8(), nullptr, &options);

    if (options != nullptr && ff.av_dict_free != nullptr)
        ff.av_dict_free (&options);

    if (opened < 0 || segment.format == nullptr)
    {
        segment.format = nullptr;   // FFmpeg has freed it
        return false;
    }

    if (ff.avformat_find_stream_info (segment.format, nullptr) < 0)
        return false;

    const AVCodec* decoder = nullptr;
    const auto streamIndex = ff.av_find_best_stream (segment.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);

    if (streamIndex < 0 || decoder == nullptr)
        return false;

    const auto* parameters = segment.format->streams[streamIndex]->codecpar;

    if (parameters != nullptr)
    {
        const auto format = probeAudioFormat (parameters);

        // A new format starts the engine's measurement afresh; so does a new engine.
        if (format.sampleRate != sampleRate.load() || format.numChannels != numChannels.load()
            || engine != preparedEngine)
        {
            sampleRate.store (format.sampleRate, std::memory_order_relaxed);
            numChannels.store (format.numChannels, std::memory_order_relaxed);

            if (engine != nullptr && format.sampleRate > 0 && format.numChannels > 0)
            {
                engine->prepare (format.sampleRate, (unsigned int) format.numChannels);
                preparedEngine = engine;
            }
        }
    }

    if ((segment.codec = ff.avcodec_alloc_context3 (decoder)) == nullptr)
        return false;

    if (parameters != nullptr && ff.avcodec_parameters_to_context != nullptr)
        ff.avcodec_parameters_to_context (segment.codec, parameters);

    if (ff.avcodec_open2 (segment.codec, decoder, nullptr) < 0)
        return false;

    if (packet == nullptr)
        packet = ff.av_packet_alloc();

    if (frame == nullptr)
        frame = ff.av_frame_alloc();

    if (packet == nullptr || frame == nullptr)
        return false;

    bool produced = false;

    while (! threadShouldExit() && ff.av_read_frame (segment.format, packet) >= 0)
    {
        const bool ours = packet->stream_index == streamIndex;
        const bool sent = ours && ff.avcodec_send_packet (segment.codec, packet) >= 0;

        if (ff.av_packet_unref != nullptr)
            ff.av_packet_unref (packet);

        while (sent && ! threadShouldExit() && ff.avcodec_receive_frame (segment.codec, frame) >= 0)
        {
            produced = true;
            const auto channels = numChannels.load (std::memory_order_relaxed);

            if (frame->nb_samples > 0 && engine != nullptr && channels > 0
                && convertFrameToInterleaved (frame, channels, scratch))
                engine->pushSamples (scratch.data(), (size_t) frame->nb_samples);

            if (ff.av_frame_unref != nullptr)
                ff.av_frame_unref (frame);
        }
    }

    return produced;
}
