#pragma once

#include <vector>

#include <juce_core/juce_core.h>

class WebDownload;

/** What the DASH client takes from an MPEG-DASH manifest: one audio representation, flattened
    into an ordered list of absolute segment URLs plus an optional initialization segment.
*/
struct DashManifest
{
    juce::String initUrl;                    // empty: no initialization segment
    std::vector<juce::String> segmentUrls;   // absolute URLs in play order; the parser only appends
    bool isLive = false;                     // type="dynamic"
    double segmentDuration = 0.0;            // seconds; set only by a SegmentTemplate
    int startNumber = 1;                     // set only by a SegmentTemplate
    juce::String mimeType;

    // Where each listed segment sits: its $Time$ in a SegmentTimeline, else its $Number$ for a
    // SegmentTemplate; -1 for a SegmentList or a single file. Parallel to segmentUrls.
    std::vector<juce::int64> segmentKeys;
    bool hasTimeline = false;

    // Live timing. A live SegmentTemplate without a SegmentTimeline numbers its segments by the
    // clock: segment startNumber + k spans seconds [k, k + 1) x segmentDuration after liveStartMs.
    juce::int64 liveStartMs = 0;             // availabilityStartTime + Period@start (ms since 1970); 0 when absent
    double timeShiftBufferDepth = 0.0;       // seconds; 0 when absent
    double minimumUpdatePeriod = 0.0;        // seconds; 0 when absent
    juce::String utcTimingScheme;            // the first UTCTiming element's schemeIdUri, if any
    juce::String utcTimingValue;             // ... and its value, a URL resolved against the manifest's

    // What segmentUrlFor() needs.
    juce::String templateMedia, templateBase, templateId;
    int templateBandwidth = 0;
    juce::int64 timescale = 1;
    juce::int64 durationUnits = 0;           // SegmentTemplate@duration in timescale units
    juce::int64 presentationTimeOffset = 0;

    /** True for a live SegmentTemplate that numbers its segments by the clock. */
    bool isClockNumbered() const noexcept
    {
        return isLive && ! hasTimeline && liveStartMs > 0 && durationUnits > 0 && templateMedia.isNotEmpty();
    }

    /** The absolute URL of the numbered segment `number` of the template. */
    juce::String segmentUrlFor (juce::int64 number) const;
};

/** Milliseconds since 1970 of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") or of an ISO 8601
    time ("2026-12-13T06:15:31.5Z"); 0 when the text is neither. */
juce::int64 parseServerTime (const juce::String& text);

/** Longest segment list the parser builds from one manifest. Lists computed from durations,
    repeat counts or live numbers beyond this are cut here, so that absurd values in a manifest
    cannot exhaust memory. */
constexpr int maxDashSegments = 200000;

/** Largest manifest taken, in bytes: a longer download is refused ("MPD too large") once it
    passes this, and so is longer text given to parseManifestText (counted as UTF-8). */
constexpr int maxDashManifestBytes = 10 * 1024 * 1024;

/** Longest segment URL taken, in bytes of UTF-8 (its characters, for a plain ASCII URL). A
    manifest with a longer media or initialization URL is refused ("MPD segment URL too long"),
    and so is a SegmentTemplate attribute that is longer than this already once the
    representation id is put in: that is checked before any URL is built from it. */
constexpr int maxDashSegmentUrlBytes = 8192;

/** Most bytes of URL text the segment list holds. Like maxDashSegments, this cuts the list: a
    manifest of long URLs keeps the segments that fit (at least 4096 of the longest allowed). */
constexpr int maxDashSegmentListBytes = 32 * 1024 * 1024;

/** Fetches the manifest and parses it into `manifest`. On failure returns false and sets
    `status` to "Failed to download MPD", "MPD too large", "Empty MPD response",
    "MPD XML parse error", "MPD segment URL too long" or "No audio in MPD"; the record is then
    partly filled and must be thrown away. Blocks while the manifest downloads. [decoder thread] */
bool parseManifest (const juce::String& manifestUrl, DashManifest& manifest, juce::String& status);

/** Longest a manifest's body may take to arrive once its request is answered. */
constexpr int maxDashManifestMs = 15000;

/** How a fetch of the manifest text ended. */
enum class ManifestFetch
{
    fetched,
    unreachable,   // no answer, an error status, a cancelled request, or a body that took too long
    tooLarge       // the body passed maxDashManifestBytes
};

/** Downloads the manifest text with the DASH "Accept" header and a 10 s connection time-out.
    When `download` is given, its owner can cancel the request from another thread.
    On failure sets `status` to "Failed to download MPD", "MPD download timed out" when the
    body took longer than maxDashManifestMs, or "MPD too large" when it passes
    maxDashManifestBytes: reading stops there. [decoder thread] */
ManifestFetch fetchManifestText (const juce::String& manifestUrl, juce::String& text, juce::String& status,
                                 WebDownload* download = nullptr);

/** Parses manifest text that was fetched from `manifestUrl`. `nowMs` (milliseconds since 1970)
    is the clock that places the window of a live manifest. Fails like parseManifest, except
    that it never reports "Failed to download MPD". */
bool parseManifestText (const juce::String& text, const juce::String& manifestUrl, juce::int64 nowMs,
                        DashManifest& manifest, juce::String& status);

/** Expands $RepresentationID$, $Bandwidth$, $Number$ (or the first $Number%0<width>d$) and
    $Time$ in a SegmentTemplate attribute. A $Number%…$ tag that is not a single zero-padded
    decimal conversion is left as it is. */
juce::String expandSegmentTemplate (const juce::String& segmentTemplate, const juce::String& representationId,
                                    int bandwidth, int number, juce::int64 time);

/** An absolute http(s) URL unchanged; otherwise `url` appended to `referenceUrl` up to and
    including its last "/" (or unchanged when the reference has no "/"). */
juce::String resolveUrl (const juce::String& referenceUrl, const juce::String& url);
