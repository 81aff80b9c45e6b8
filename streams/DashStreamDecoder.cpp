#include "streams/DashStreamDecoder.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <set>

#include "metering/LoudnessEngine.h"
#include "streams/FfmpegLibrary.h"
#include "streams/PrivateFile.h"
#include "streams/PrivateTemporaryFolder.h"
#include "streams/DashManifest.h"
#include "streams/DecoderRun.h"
#include "streams/StreamDecoder.h"
#include "streams/WebDownload.h"

namespace
{
    constexpr int downloadTimeoutMs = 10000;
    constexpr int downloadChunkBytes = 32768;
    constexpr int failedRefreshPauseMs = 2000;
    constexpr int stopGraceMs = 150;               // how long stop() lets a run end by itself before leaving it

    // Bounds on what a manifest or server can make the client do.
    constexpr size_t maxSegmentBytes = 64 * 1024 * 1024;
    constexpr size_t maxClockResponseBytes = 1024;
    constexpr double shortestWaitMs = 20.0;
    constexpr double longestWaitMs = 30000.0;      // a wait longer than this is taken again after a fresh look
    constexpr double shortestRefreshMs = 1000.0, longestRefreshMs = 60000.0;
    constexpr double shortestRetryMs = 100.0, longestRetryMs = 1000.0;
    constexpr double defaultWindowSeconds = 30.0;  // how far behind the live edge a segment stays wanted without timeShiftBufferDepth

    std::atomic<int> decoderCount { 0 };

    /** One segment written to a file of its own in the program's private temporary folder,
        created exclusively (never opening a file that is already there) and deleted with this
        object. */
    class SegmentFile
    {
    public:
        SegmentFile (const juce::MemoryBlock& bytes, int decoderSerial, int segmentSerial)
        {
            const auto folder = PrivateTemporaryFolder::ofThisProcess();
            auto& random = juce::Random::getSystemRandom();

            for (int attempt = 0; folder != juce::File() && attempt < 8; ++attempt)
            {
                auto candidate = folder.getChildFile ("dash_seg_" + juce::String (juce::Time::getMillisecondCounter())
                                                      + "_" + juce::String (decoderSerial) + "_" + juce::String (segmentSerial)
                                                      + "_" + juce::String::toHexString (random.nextInt()) + ".mp4");

                // Fails when the name exists, so another writer's file is never touched.
                PrivateFile stream (candidate);

                if (stream.isOpen())
                {
                    file = candidate;
                    const bool allWritten = stream.write (bytes.getData(), bytes.getSize());
                    written = stream.close (false) && allWritten;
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

            if (format != nullptr && ff.avformat_close_input != nullptr)
                ff.avformat_close_input (&format);
        }

        const FfmpegFunctions& ff;
        AVFormatContext* format = nullptr;
        AVCodecContext* codec = nullptr;

        JUCE_DECLARE_NON_COPYABLE (SegmentDecoding)
    };

    int clampedWaitMs (double milliseconds, double shortest, double longest)
    {
        return (int) (std::isfinite (milliseconds) ? juce::jlimit (shortest, longest, milliseconds) : longest);
    }

    bool isNetworkUrl (const juce::String& url)
    {
        return url.contains ("://") && ! url.startsWithIgnoreCase ("file:");
    }

    bool isHttpUrl (const juce::String& url)
    {
        return url.startsWithIgnoreCase ("http://") || url.startsWithIgnoreCase ("https://");
    }

    /** The whole-number part of a value, clamped to what an int64 holds. */
    juce::int64 clampedFloor (double value)
    {
        return std::isfinite (value) ? (juce::int64) std::floor (juce::jlimit (-1.0e15, 1.0e15, value)) : 0;
    }
}

//==============================================================================
/** One play of a manifest. Owns its download, its FFmpeg objects and its temporary files. */
class DashStreamDecoder::Run : public DecoderRun
{
public:
    Run (const std::string& manifestUrl, LoudnessEngine* engineToFeed,
         std::function<void (const juce::String&)> callback)
        : DecoderRun (engineToFeed),
          url (juce::String::fromUTF8 (manifestUrl.c_str())),
          onFailure (std::move (callback)),
          networkManifest (isNetworkUrl (url)),
          decoderSerial (++decoderCount)
    {
        setStatus ("Connecting...", Phase::connecting);
    }

    ~Run() override;

private:
    enum class Outcome { measured, unavailable, unusable };

    void play() override;
    void cancelBlockingWork() override   { download.cancel(); }

    bool fetchManifest (DashManifest& manifest);
    void failRun (const juce::String& text, Ending ending);
    bool endIfAudioOverdue();
    void syncClock (const DashManifest& manifest, juce::int64 localAtResponse);
    juce::int64 serverNowMs() const      { return juce::Time::currentTimeMillis() + clockOffsetMs; }
    void playStatic (const DashManifest& manifest);
    void playClockNumbered (DashManifest& manifest);
    void playListed (DashManifest& manifest);
    bool playListedPass (const DashManifest& manifest);
    bool refresh (DashManifest& manifest);
    Outcome measureSegment (const juce::String& segmentUrl);
    Outcome downloadToMemory (const juce::String& sourceUrl, juce::MemoryBlock& destination, size_t limit);
    bool decodeSegment (const juce::MemoryBlock& bytes);

    const juce::String url;
    const std::function<void (const juce::String&)> onFailure;
    const bool networkManifest;            // segments may then only come over http(s)
    WebDownload download;                  // the request in flight; stop() cancels it
    juce::MemoryBlock initSegment;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    const int decoderSerial;               // makes this run's temporary file names its own
    int segmentSerial = 0;
    juce::int64 clockOffsetMs = 0;         // server clock minus ours
    juce::int64 lastRefreshMs = 0;         // our clock at the last manifest fetch
    Ending fetchFailure = Ending::dropped;  // what the last failed manifest fetch means

    // A listed live manifest: what has been measured
    juce::int64 lastMeasuredKey = std::numeric_limits<juce::int64>::min();
    std::set<juce::String> measuredUrls;   // for segments without a key
};

//==============================================================================
DashStreamDecoder::DashStreamDecoder() = default;

DashStreamDecoder::~DashStreamDecoder()
{
    stop();
}

void DashStreamDecoder::start (const std::string& urlToPlay)
{
    stop();
    run = std::make_shared<Run> (urlToPlay, engine, statusCallback);
    DecoderRun::launch (run);
}

void DashStreamDecoder::stop()
{
    if (run == nullptr)
        return;

    run->stop ("Stopped");
    run->waitUntilFinished (stopGraceMs);   // usually ends at once; a blocked look-up ends on its own later
}

bool DashStreamDecoder::isLive() const noexcept                      { return run != nullptr && run->isLive(); }
bool DashStreamDecoder::isThreadRunning() const                      { return run != nullptr && ! run->isFinished(); }
bool DashStreamDecoder::waitForThreadToExit (int milliseconds) const { return run == nullptr || run->waitUntilFinished (milliseconds); }
int DashStreamDecoder::getSampleRate() const noexcept                { return run != nullptr ? run->getSampleRate() : 0; }
int DashStreamDecoder::getNumChannels() const noexcept               { return run != nullptr ? run->getNumChannels() : 0; }
juce::String DashStreamDecoder::getStatus() const                    { return run != nullptr ? juce::String (run->getStatus()) : juce::String ("Idle"); }

AudioStreamDecoder::Phase DashStreamDecoder::getPhase() const noexcept
{
    if (run == nullptr)
        return Phase::idle;

    // Once stopped the decoder reads as stopped, whatever the run ended with.
    return run->shouldStop() ? Phase::stopped : run->getPhase();
}

AudioStreamDecoder::Ending DashStreamDecoder::getEnding (juce::String& reason) const
{
    reason = getStatus();

    // A run that failed, or a live run that went silent, says how it ended; otherwise a live
    // stream's end is an outage and an on-demand one's is its end.
    if (auto ending = Ending::dropped; run != nullptr && run->getDeclaredEnding (ending))
        return ending;

    return isLive() ? Ending::dropped : Ending::onDemandEnd;
}

//==============================================================================
// [decoder thread] from here on

DashStreamDecoder::Run::~Run()
{
    if (! FfmpegLibrary::isLoaded())
        return;

    const auto& ff = FfmpegLibrary::functions();

    if (frame != nullptr && ff.av_frame_free != nullptr)
        ff.av_frame_free (&frame);

    if (packet != nullptr && ff.av_packet_free != nullptr)
        ff.av_packet_free (&packet);
}

void DashStreamDecoder::Run::play()
{
    if (! FfmpegLibrary::load())
        return endRun (Ending::failedForGood, "FFmpeg not found", Phase::failed);

    DashManifest manifest;

    if (! fetchManifest (manifest))
        return failRun (getStatus(), fetchFailure);

    if (manifest.segmentUrls.empty())
        return failRun ("No segments found in MPD", Ending::failedForGood);

    setStatus ("Decoding DASH...", Phase::decoding);
    setLive (manifest.isLive);
    restartAudioWatch (juce::Time::getMillisecondCounterHiRes());

    if (manifest.isLive)
        syncClock (manifest, lastRefreshMs);

    if (manifest.initUrl.isNotEmpty() && downloadToMemory (manifest.initUrl, initSegment, maxSegmentBytes) != Outcome::measured)
        initSegment.reset();

    if (! shouldStop())
    {
        if (manifest.isClockNumbered())
            playClockNumbered (manifest);
        else if (manifest.isLive)
            playListed (manifest);
        else
            playStatic (manifest);
    }

    if (auto declared = Ending::dropped; ! getDeclaredEnding (declared))
        setStatus ("Stopped", Phase::stopped);
}

void DashStreamDecoder::Run::failRun (const juce::String& text, Ending ending)
{
    endRun (ending, text.toStdString(), Phase::failed);

    if (onFailure != nullptr)
        whileAttached ([&] { onFailure (text); });
}

bool DashStreamDecoder::Run::fetchManifest (DashManifest& manifest)
{
    juce::String text, failure;
    lastRefreshMs = juce::Time::currentTimeMillis();
    const auto fetched = fetchManifestText (url, text, failure, &download);

    if (fetched == ManifestFetch::fetched && parseManifestText (text, url, serverNowMs(), manifest, failure))
        return true;

    // A manifest that could not be fetched may be back later; one that makes no sense will not.
    fetchFailure = fetched == ManifestFetch::unreachable ? Ending::dropped : Ending::failedForGood;
    setStatus (failure.toStdString());
    return false;
}

/** Ends a live run that has delivered no audio for too long (its segments keep failing or
    never come), so that it is opened afresh. */
bool DashStreamDecoder::Run::endIfAudioOverdue()
{
    if (! isAudioOverdue (juce::Time::getMillisecondCounterHiRes()))
        return false;

    endRun (Ending::dropped, "no audio for " + std::to_string ((int) (audioOverdueMs / 1000.0)) + " s", Phase::stopped);
    return true;
}

/** Learns how far the server's clock is from ours: from the manifest's UTCTiming element when
    it has a scheme we read, else from the Date header of the manifest's response. */
void DashStreamDecoder::Run::syncClock (const DashManifest& manifest, juce::int64 localAtResponse)
{
    auto serverMs = parseServerTime (download.getDateHeader());
    const auto& scheme = manifest.utcTimingScheme;
    juce::int64 timingMs = 0;
    const auto localBefore = juce::Time::currentTimeMillis();

    if (scheme.containsIgnoreCase (":direct:"))
    {
        timingMs = parseServerTime (manifest.utcTimingValue);
    }
    else if (scheme.containsIgnoreCase (":http-iso:") || scheme.containsIgnoreCase (":http-xsdate:"))
    {
        juce::MemoryBlock body;

        if (isHttpUrl (manifest.utcTimingValue)
            && downloadToMemory (manifest.utcTimingValue, body, maxClockResponseBytes) == Outcome::measured)
            timingMs = parseServerTime (body.toString());
    }
    else if (scheme.containsIgnoreCase (":http-head:") && isHttpUrl (manifest.utcTimingValue))
    {
        if (download.open (juce::URL (manifest.utcTimingValue), {}, downloadTimeoutMs))
            download.close();

        timingMs = parseServerTime (download.getDateHeader());
    }

    if (timingMs > 0)
    {
        serverMs = timingMs;
        localAtResponse = (localBefore + juce::Time::currentTimeMillis()) / 2;
    }

    if (serverMs > 0)
        clockOffsetMs = serverMs - localAtResponse;
}

void DashStreamDecoder::Run::playStatic (const DashManifest& manifest)
{
    const auto count = manifest.segmentUrls.size();

    for (size_t i = 0; i < count && ! shouldStop(); ++i)
    {
        setStatus ("DASH: segment " + std::to_string (i + 1) + "/" + std::to_string (count));

        if (measureSegment (manifest.segmentUrls[i]) == Outcome::unavailable)
            break;
    }
}

/** Follows a template numbered by the clock: the newest published segment first, then each
    one as the server's clock publishes it. A segment the server does not have yet is asked
    for again until it leaves the time-shift window. */
void DashStreamDecoder::Run::playClockNumbered (DashManifest& manifest)
{
    juce::int64 next = -1;

    while (! shouldStop() && ! endIfAudioOverdue())
    {
        const double duration = manifest.segmentDuration;
        const double elapsed = (double) (serverNowMs() - manifest.liveStartMs) / 1000.0;
        const auto published = manifest.startNumber + clampedFloor (elapsed / duration) - 1;
        const double window = manifest.timeShiftBufferDepth > 0.0 ? manifest.timeShiftBufferDepth : defaultWindowSeconds;
        const auto earliest = juce::jmax ((juce::int64) manifest.startNumber, published - clampedFloor (window / duration) + 1);

        if (next < 0)
            next = juce::jmax ((juce::int64) manifest.startNumber, published);

        next = juce::jmax (next, earliest);

        if (next > published)
        {
            const double dueMs = (double) manifest.liveStartMs + (double) (next - manifest.startNumber + 1) * duration * 1000.0;

            if (! waitUnlessStopped (clampedWaitMs (dueMs - (double) serverNowMs(), shortestWaitMs, longestWaitMs)))
                return;

            refresh (manifest);
            continue;
        }

        setStatus ("DASH live: segment " + std::to_string (next));

        if (measureSegment (manifest.segmentUrlFor (next)) != Outcome::unavailable)
            ++next;
        else if (! waitUnlessStopped (clampedWaitMs (duration * 250.0, shortestRetryMs, longestRetryMs)))
            return;
    }
}

/** Follows a live manifest that lists its segments: starts at the newest one, then measures
    every segment listed after the last one measured, in order, fetching the manifest again
    as often as it asks. */
void DashStreamDecoder::Run::playListed (DashManifest& manifest)
{
    // Near the live edge: everything but the newest segment counts as already measured.
    for (size_t i = 0; i + 1 < manifest.segmentUrls.size(); ++i)
    {
        const auto key = i < manifest.segmentKeys.size() ? manifest.segmentKeys[i] : -1;

        if (key >= 0)
            lastMeasuredKey = key;
        else
            measuredUrls.insert (manifest.segmentUrls[i]);
    }

    while (! shouldStop() && ! endIfAudioOverdue())
    {
        const bool complete = playListedPass (manifest);
        const double periodMs = 1000.0 * (manifest.minimumUpdatePeriod > 0.0 ? manifest.minimumUpdatePeriod
                                                                              : manifest.segmentDuration);
        const auto sinceFetch = (double) (juce::Time::currentTimeMillis() - lastRefreshMs);
        const auto waitMs = complete ? clampedWaitMs (periodMs - sinceFetch, 0.0, longestRefreshMs)
                                     : clampedWaitMs (manifest.segmentDuration * 250.0, shortestRetryMs, longestRetryMs);

        if (! waitUnlessStopped (waitMs))
            return;

        if (! refresh (manifest) && ! waitUnlessStopped (failedRefreshPauseMs))
            return;
    }
}

/** Measures the listed segments not measured yet, in order. False when one was not available:
    the pass ends there, and it is asked for again after the next fetch of the manifest. */
bool DashStreamDecoder::Run::playListedPass (const DashManifest& manifest)
{
    const auto count = manifest.segmentUrls.size();

    for (size_t i = 0; i < count && ! shouldStop() && ! isAudioOverdue (juce::Time::getMillisecondCounterHiRes()); ++i)
    {
        const auto& segmentUrl = manifest.segmentUrls[i];
        const auto key = i < manifest.segmentKeys.size() ? manifest.segmentKeys[i] : -1;

        if (key >= 0 ? key <= lastMeasuredKey : measuredUrls.count (segmentUrl) != 0)
            continue;

        setStatus ("DASH live: segment " + std::to_string (i + 1) + "/" + std::to_string (count));

        if (measureSegment (segmentUrl) == Outcome::unavailable)
            return false;

        if (key >= 0)
            lastMeasuredKey = key;
        else
            measuredUrls.insert (segmentUrl);
    }

    return true;
}

/** Fetches the manifest again when its update period (within bounds) has passed. A failed
    fetch keeps the old manifest. False only when a fetch failed. */
bool DashStreamDecoder::Run::refresh (DashManifest& manifest)
{
    const double periodMs = 1000.0 * (manifest.minimumUpdatePeriod > 0.0 ? manifest.minimumUpdatePeriod
                                                                          : manifest.segmentDuration);

    if (manifest.isClockNumbered()
        && (double) (juce::Time::currentTimeMillis() - lastRefreshMs) < juce::jlimit (shortestRefreshMs, longestRefreshMs, periodMs))
        return true;

    DashManifest fresh;

    if (! fetchManifest (fresh) || (manifest.isClockNumbered() && ! fresh.isClockNumbered()))
        return false;

    // Segments without a key that are no longer listed will never come again.
    std::set<juce::String> stillListed;

    for (const auto& segmentUrl : fresh.segmentUrls)
        if (measuredUrls.count (segmentUrl) != 0)
            stillListed.insert (segmentUrl);

    measuredUrls = std::move (stillListed);
    manifest = std::move (fresh);
    return true;
}

/** Downloads one segment and decodes it behind the initialization bytes. */
DashStreamDecoder::Run::Outcome DashStreamDecoder::Run::measureSegment (const juce::String& segmentUrl)
{
    juce::MemoryBlock downloaded;

    if (const auto fetched = downloadToMemory (segmentUrl, downloaded, maxSegmentBytes); fetched != Outcome::measured)
        return fetched;

    if (! initSegment.isEmpty())
    {
        juce::MemoryBlock bytes (initSegment);
        bytes.append (downloaded.getData(), downloaded.getSize());
        downloaded.swapWith (bytes);
    }

    return decodeSegment (downloaded) ? Outcome::measured : Outcome::unusable;
}

/** Reads a whole response into memory, at most `limit` bytes: more than that is unusable.
    "unavailable" covers failed requests, error statuses and empty bodies. */
DashStreamDecoder::Run::Outcome DashStreamDecoder::Run::downloadToMemory (const juce::String& sourceUrl,
                                                                          juce::MemoryBlock& destination, size_t limit)
{
    destination.reset();

    // What a network manifest lists is fetched over the network only, never from local files.
    if (networkManifest && ! isHttpUrl (sourceUrl))
        return Outcome::unusable;

    if (! download.open (juce::URL (sourceUrl), {}, downloadTimeoutMs))
        return Outcome::unavailable;

    if (download.getStatusCode() >= 400)
    {
        download.close();
        return Outcome::unavailable;
    }

    juce::HeapBlock<char> buffer (downloadChunkBytes);
    bool tooLarge = false;

    while (! shouldStop())
    {
        // A segment that trickles in is given up once the live run has gone without audio too long.
        if (isAudioOverdue (juce::Time::getMillisecondCounterHiRes()))
        {
            download.close();
            destination.reset();
            return Outcome::unavailable;
        }

        const auto bytesRead = download.read (buffer.get(), downloadChunkBytes);

        if (bytesRead <= 0)
            break;

        if ((tooLarge = destination.getSize() + (size_t) bytesRead > limit))
            break;

        destination.append (buffer.get(), (size_t) bytesRead);
    }

    download.close();

    if (tooLarge)
    {
        setStatus ("DASH segment too large");
        destination.reset();
        return Outcome::unusable;
    }

    return destination.getSize() > 0 && ! shouldStop() ? Outcome::measured : Outcome::unavailable;
}

bool DashStreamDecoder::Run::decodeSegment (const juce::MemoryBlock& bytes)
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
        ff.av_dict_set (&options, "protocol_whitelist", "file", 0);   // the segment file, nothing it names
    }

    if (ff.avformat_alloc_context != nullptr && (segment.format = ff.avformat_alloc_context()) != nullptr)
        segment.format->interrupt_callback = { &DecoderRun::interruptCallback, static_cast<DecoderRun*> (this) };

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

    while (! shouldStop() && ff.av_read_frame (segment.format, packet) >= 0)
    {
        const bool ours = packet->stream_index == streamIndex;
        const bool sent = ours && ff.avcodec_send_packet (segment.codec, packet) >= 0;

        if (ff.av_packet_unref != nullptr)
            ff.av_packet_unref (packet);

        while (sent && ! shouldStop() && ff.avcodec_receive_frame (segment.codec, frame) >= 0)
        {
            // A frame of a new format prepares the engine for it (a new measurement from there on).
            produced = pushFrame (*frame) || produced;

            if (ff.av_frame_unref != nullptr)
                ff.av_frame_unref (frame);
        }
    }

    return produced;
}
