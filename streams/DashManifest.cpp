#include "streams/DashManifest.h"

#include "streams/WebDownload.h"
#include "streams/XmlMarkupCheck.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace
{
    constexpr int manifestTimeoutMs = 10000;
    // A read returns once it has this much or the body ends, and a body that comes slower than
    // 100 bytes a second is cut off by the web client (after the connection time-out): small
    // reads keep the body's time bound close.
    constexpr size_t manifestReadChunkBytes = 1024;
    const char* const manifestAcceptHeader = "Accept: application/dash+xml, application/xml, text/xml";

    const char* const downloadFailedStatus = "Failed to download MPD";
    const char* const manifestTooLargeStatus = "MPD too large";
    const char* const manifestTooSlowStatus = "MPD download timed out";
    const char* const urlTooLongStatus = "MPD segment URL too long";

    constexpr std::string_view representationIdTag = "$RepresentationID$";
    constexpr std::string_view bandwidthTag = "$Bandwidth$";
    constexpr std::string_view numberTag = "$Number$";
    constexpr std::string_view numberFormatOpener = "$Number%";
    constexpr std::string_view timeTag = "$Time$";

    /** The text's UTF-8 bytes, without a copy. */
    std::string_view utf8Of (const juce::String& text)
    {
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }

    /** How many times `tag` stands in `text`, counted from the left without overlaps. */
    size_t countTags (std::string_view text, std::string_view tag)
    {
        size_t count = 0;

        for (auto at = text.find (tag); at != std::string_view::npos; at = text.find (tag, at + tag.size()))
            ++count;

        return count;
    }

    /** Every `tag` in `text` replaced by `value`, in one pass from the left. */
    std::string replaceTags (std::string_view text, std::string_view tag, std::string_view value)
    {
        std::string result;
        result.reserve (text.size());
        size_t from = 0;

        for (auto at = text.find (tag); at != std::string_view::npos; at = text.find (tag, from))
        {
            result.append (text.substr (from, at - from)).append (value);
            from = at + tag.size();
        }

        return result.append (text.substr (from));
    }

    //==============================================================================
    // Element and attribute access. Tag names match whole and ignoring case, so a namespace
    // prefix ("mpd:Period") never matches; attribute names match exactly.

    bool hasTag (const juce::XmlElement& e, const char* name)
    {
        return e.getTagName().equalsIgnoreCase (name);
    }

    const juce::XmlElement* nextWithTag (const juce::XmlElement* e, const char* name)
    {
        for (; e != nullptr; e = e->getNextElement())
            if (hasTag (*e, name))
                return e;

        return nullptr;
    }

    const juce::XmlElement* firstChild (const juce::XmlElement* parent, const char* name)
    {
        return parent != nullptr ? nextWithTag (parent->getFirstChildElement(), name) : nullptr;
    }

    const juce::XmlElement* nextSibling (const juce::XmlElement& e, const char* name)
    {
        return nextWithTag (e.getNextElement(), name);
    }

    /** A decimal integer read the way the XML attribute getters read it (leading white space,
        optional "-", digits up to the first other character, non-numeric = 0), but wrapping
        on overflow instead of overflowing. */
    template <typename Int>
    Int parseDecimal (const juce::String& text)
    {
        using UInt = std::make_unsigned_t<Int>;
        auto p = text.getCharPointer().findEndOfWhitespace();
        const bool negative = *p == '-';

        if (negative)
            ++p;

        UInt value = 0;

        for (auto c = *p; c >= '0' && c <= '9'; c = *++p)
            value = (UInt) (value * 10u + (UInt) (c - '0'));

        return (Int) (negative ? (UInt) (UInt (0) - value) : value);
    }

    int intAttribute (const juce::XmlElement& e, const char* name, int defaultValue)
    {
        return e.hasAttribute (name) ? parseDecimal<int> (e.getStringAttribute (name)) : defaultValue;
    }

    /** The first BaseURL child's text, trimmed; empty when there is none. */
    juce::String baseUrlOf (const juce::XmlElement& e)
    {
        if (auto* baseUrl = firstChild (&e, "BaseURL"))
            return baseUrl->getAllSubText().trim();

        return {};
    }

    juce::String withBaseUrlOf (const juce::XmlElement& e, const juce::String& reference)
    {
        auto value = baseUrlOf (e);
        return value.isEmpty() ? reference : resolveUrl (reference, value);
    }

    //==============================================================================
    /** "PT…H…M…S" in seconds; 0 for anything else. */
    double parseDuration (const juce::String& text)
    {
        if (! text.startsWithIgnoreCase ("PT"))
            return 0.0;

        auto rest = text.substring (2);

        auto takeUnit = [&rest] (const char* unit)
        {
            auto index = rest.indexOfIgnoreCase (unit);

            if (index < 0)
                return 0.0;

            auto value = rest.substring (0, index).getDoubleValue();
            rest = rest.substring (index + 1);
            return value;
        };

        auto hours = takeUnit ("H");
        auto minutes = takeUnit ("M");
        auto seconds = takeUnit ("S");
        return hours * 3600.0 + minutes * 60.0 + seconds;
    }

    /** A segment count or number from a double, limited to what the list may hold. */
    juce::int64 clampedCount (double value)
    {
        if (! (value > 0.0))
            return 0;

        return value >= (double) maxDashSegments ? maxDashSegments : (juce::int64) value;
    }

    juce::int64 clampedToInt (double value)
    {
        constexpr auto lowest = (double) std::numeric_limits<int>::min();
        constexpr auto highest = (double) std::numeric_limits<int>::max();
        return std::isnan (value) ? 0 : (juce::int64) juce::jlimit (lowest, highest, value);
    }

    /** Whether a SegmentTemplate attribute is within the URL limit, both as it stands and with the
        representation id put in, worked out without building it. The tags left after that
        ($Bandwidth$, $Number$, $Time$) change its length by a small factor at most. */
    bool templateAttributeFits (const juce::XmlElement& segmentTemplate, const char* name, const juce::String& representationId)
    {
        const auto value = segmentTemplate.getStringAttribute (name);
        const auto text = utf8Of (value);
        const auto tags = countTags (text, representationIdTag);
        const auto withId = text.size() - tags * representationIdTag.size() + tags * representationId.getNumBytesAsUTF8();
        return juce::jmax (text.size(), withId) <= (size_t) maxDashSegmentUrlBytes;
    }

    //==============================================================================
    std::string withRepresentation (const juce::String& segmentTemplate, const juce::String& representationId, int bandwidth);
    juce::String withNumberAndTime (std::string text, int number, juce::int64 time);

    //==============================================================================
    /** The chosen audio representation and where its segments come from. */
    struct Selection
    {
        const juce::XmlElement* period = nullptr;
        const juce::XmlElement* adaptationSet = nullptr;
        const juce::XmlElement* representation = nullptr;   // the set itself when it has none
        juce::String base;
        juce::String id;
        int bandwidth = 0;
    };

    class ManifestBuilder
    {
    public:
        ManifestBuilder (const juce::XmlElement& rootToUse, const juce::String& urlToUse,
                         juce::int64 nowMsToUse, DashManifest& manifestToFill)
            : root (rootToUse), manifestUrl (urlToUse), nowMs (nowMsToUse), manifest (manifestToFill)
        {
        }

        bool build (juce::String& status)
        {
            manifest.isLive = root.getStringAttribute ("type", "static").equalsIgnoreCase ("dynamic");
            readLiveTiming();

            Selection selection;

            if (! findAudioSet (selection))
            {
                status = "No audio in MPD";
                return false;
            }

            chooseRepresentation (selection);
            addSegments (selection);

            if (urlTooLong || manifest.initUrl.getNumBytesAsUTF8() > (size_t) maxDashSegmentUrlBytes)
            {
                status = urlTooLongStatus;
                return false;
            }

            return true;
        }

    private:
        void readLiveTiming()
        {
            manifest.timeShiftBufferDepth = parseDuration (root.getStringAttribute ("timeShiftBufferDepth"));
            manifest.minimumUpdatePeriod = parseDuration (root.getStringAttribute ("minimumUpdatePeriod"));

            if (auto* timing = firstChild (&root, "UTCTiming"))
            {
                manifest.utcTimingScheme = timing->getStringAttribute ("schemeIdUri");
                manifest.utcTimingValue = timing->getStringAttribute ("value");

                if (! manifest.utcTimingScheme.containsIgnoreCase (":direct:"))
                    manifest.utcTimingValue = resolveUrl (manifestUrl, manifest.utcTimingValue);
            }
        }

        bool isAudioSet (const juce::XmlElement& set)
        {
            auto setMimeType = set.getStringAttribute ("mimeType");

            if (setMimeType.startsWithIgnoreCase ("audio")
                || set.getStringAttribute ("contentType").equalsIgnoreCase ("audio"))
            {
                manifest.mimeType = setMimeType;
                return true;
            }

            for (auto* rep = firstChild (&set, "Representation"); rep != nullptr; rep = nextSibling (*rep, "Representation"))
            {
                auto repMimeType = rep->getStringAttribute ("mimeType");

                if (repMimeType.startsWithIgnoreCase ("audio"))
                {
                    manifest.mimeType = repMimeType;
                    return true;
                }
            }

            return false;
        }

        bool findAudioSet (Selection& selection)
        {
            auto mpdBase = withBaseUrlOf (root, manifestUrl);

            for (auto* period = firstChild (&root, "Period"); period != nullptr; period = nextSibling (*period, "Period"))
            {
                for (auto* set = firstChild (period, "AdaptationSet"); set != nullptr; set = nextSibling (*set, "AdaptationSet"))
                {
                    if (isAudioSet (*set))
                    {
                        selection.period = period;
                        selection.adaptationSet = set;
                        selection.base = withBaseUrlOf (*set, withBaseUrlOf (*period, mpdBase));
                        return true;
                    }
                }
            }

            return false;
        }

        void chooseRepresentation (Selection& selection)
        {
            auto& set = *selection.adaptationSet;
            const juce::XmlElement* best = nullptr;
            int bestBandwidth = -1;

            for (auto* rep = firstChild (&set, "Representation"); rep != nullptr; rep = nextSibling (*rep, "Representation"))
            {
                auto bandwidth = intAttribute (*rep, "bandwidth", 0);

                if (bandwidth > bestBandwidth)
                {
                    best = rep;
                    bestBandwidth = bandwidth;
                }
            }

            auto& rep = best != nullptr ? *best : set;
            selection.representation = &rep;

            if (manifest.mimeType.isEmpty())
                manifest.mimeType = rep.getStringAttribute ("mimeType", "audio/mp4");

            // A set standing in for its representation has had its BaseURL applied already.
            if (best != nullptr)
                selection.base = withBaseUrlOf (rep, selection.base);

            selection.id = rep.getStringAttribute ("id", "1");
            selection.bandwidth = intAttribute (rep, "bandwidth", best != nullptr ? bestBandwidth : -1);
        }

        void addSegments (const Selection& selection)
        {
            auto* rep = selection.representation;
            auto* set = selection.adaptationSet;

            auto* segmentTemplate = firstChild (rep, "SegmentTemplate");
            if (segmentTemplate == nullptr) segmentTemplate = firstChild (set, "SegmentTemplate");
            if (segmentTemplate == nullptr) segmentTemplate = firstChild (selection.period, "SegmentTemplate");

            if (segmentTemplate != nullptr)
            {
                if (! templateFits (*segmentTemplate, selection))
                {
                    urlTooLong = true;
                    return;
                }

                return addTemplateSegments (*segmentTemplate, selection);
            }

            auto* segmentList = firstChild (rep, "SegmentList");
            if (segmentList == nullptr) segmentList = firstChild (set, "SegmentList");

            if (segmentList != nullptr)
                return addListSegments (*segmentList, selection.base);

            addUrl (selection.base);
        }

        /** Checked before any URL is built from the template, so that one that would put a
            long representation id into every URL many times over costs one reading. */
        static bool templateFits (const juce::XmlElement& segmentTemplate, const Selection& selection)
        {
            return templateAttributeFits (segmentTemplate, "media", selection.id)
                && templateAttributeFits (segmentTemplate, "initialization", selection.id);
        }

        void addListSegments (const juce::XmlElement& list, const juce::String& base)
        {
            if (auto* init = firstChild (&list, "Initialization"))
            {
                auto source = init->getStringAttribute ("sourceURL");

                if (source.isNotEmpty())
                    manifest.initUrl = resolveUrl (base, source);
            }

            for (auto* entry = firstChild (&list, "SegmentURL"); entry != nullptr; entry = nextSibling (*entry, "SegmentURL"))
            {
                auto media = entry->getStringAttribute ("media");

                if (media.isNotEmpty() && hasRoom())
                    addUrl (resolveUrl (base, media));
            }
        }

        void addTemplateSegments (const juce::XmlElement& tmpl, const Selection& selection)
        {
            auto initialization = tmpl.getStringAttribute ("initialization");
            templateMedia = tmpl.getStringAttribute ("media");
            manifest.startNumber = intAttribute (tmpl, "startNumber", 1);

            auto timescale = intAttribute (tmpl, "timescale", 1);
            auto duration = intAttribute (tmpl, "duration", 0);
            manifest.segmentDuration = (duration >= 1 && timescale >= 1) ? (double) duration / (double) timescale : 2.0;

            templateBase = selection.base;
            templateId = selection.id;
            templateBandwidth = selection.bandwidth;

            manifest.templateMedia = templateMedia;
            manifest.templateBase = templateBase;
            manifest.templateId = templateId;
            manifest.templateBandwidth = templateBandwidth;
            manifest.timescale = timescale >= 1 ? timescale : 1;
            manifest.durationUnits = duration >= 1 ? duration : 0;
            manifest.presentationTimeOffset = juce::jmax ((juce::int64) 0, parseDecimal<juce::int64> (tmpl.getStringAttribute ("presentationTimeOffset")));

            if (initialization.isNotEmpty())
                manifest.initUrl = resolveUrl (templateBase, expandSegmentTemplate (initialization, templateId, templateBandwidth, 0, 0));

            if (auto* timeline = firstChild (&tmpl, "SegmentTimeline"))
            {
                manifest.hasTimeline = true;
                addTimelineSegments (*timeline);
            }
            else if (manifest.isLive)
                addLiveWindowSegments (selection);
            else
                addStaticSegments();
        }

        void addTimelineSegments (const juce::XmlElement& timeline)
        {
            juce::int64 number = manifest.startNumber;
            juce::uint64 time = 0;

            for (auto* s = firstChild (&timeline, "S"); s != nullptr && hasRoom(); s = nextSibling (*s, "S"))
            {
                auto t = parseDecimal<juce::int64> (s->getStringAttribute ("t"));
                auto d = intAttribute (*s, "d", 0);
                auto r = intAttribute (*s, "r", 0);

                if (t > 0)
                    time = (juce::uint64) t;

                if (r < 0)
                    continue;

                for (juce::int64 i = 0; i <= r && hasRoom(); ++i)
                {
                    addSegment (number++, (juce::int64) time);
                    time += (juce::uint64) (juce::int64) d;
                }
            }
        }

        void addLiveWindowSegments (const Selection& selection)
        {
            auto availabilityStart = root.getStringAttribute ("availabilityStartTime");
            double elapsedSeconds = 0.0;

            if (availabilityStart.isNotEmpty())
            {
                auto startMs = parseServerTime (availabilityStart);
                auto periodStart = parseDuration (selection.period->getStringAttribute ("start"));

                if (startMs >= 1)
                {
                    startMs += (juce::int64) juce::jlimit (0.0, 1.0e12, periodStart * 1000.0);
                    manifest.liveStartMs = startMs;
                    elapsedSeconds = (double) (nowMs - startMs) / 1000.0;
                }
            }

            juce::int64 liveNumber = manifest.startNumber;

            if (elapsedSeconds > 0.0)
                liveNumber = clampedToInt ((double) manifest.startNumber + std::trunc (elapsedSeconds / manifest.segmentDuration));

            auto first = juce::jmax ((juce::int64) manifest.startNumber, liveNumber - 3);

            for (int i = 0; i < 6; ++i)
                addSegment (first + i, 0);
        }

        void addStaticSegments()
        {
            auto total = parseDuration (root.getStringAttribute ("mediaPresentationDuration"));
            auto count = total > 0.0 ? clampedCount (std::ceil (total / manifest.segmentDuration)) : 1000;

            for (juce::int64 i = 0; i < count; ++i)
                addSegment (manifest.startNumber + i, 0);
        }

        /** False once the list is full (by count or bytes) or the manifest is refused. */
        bool hasRoom() const
        {
            return ! urlTooLong && ! listFull && manifest.segmentUrls.size() < (size_t) maxDashSegments;
        }

        void addSegment (juce::int64 number, juce::int64 time)
        {
            if (! hasRoom())
                return;

            // Numbers past the 32-bit range wrap, as they would in the manifest's own arithmetic.
            addUrl (resolveUrl (templateBase, withNumberAndTime (mediaWithRepresentation(), (int) (juce::uint32) number, time)),
                    manifest.hasTimeline ? time : number);
        }

        /** templateMedia with the representation's id and bandwidth put in, worked out again only
            when the template in use changes: a long template whose tags leave short URLs would
            otherwise cost its whole length for every segment. The strings kept here share their
            text with the ones in use, so the same text means the same strings. */
        const std::string& mediaWithRepresentation()
        {
            if (! mediaPrepared || preparedFrom.getCharPointer() != templateMedia.getCharPointer()
                || preparedId.getCharPointer() != templateId.getCharPointer() || preparedBandwidth != templateBandwidth)
            {
                preparedFrom = templateMedia;
                preparedId = templateId;
                preparedBandwidth = templateBandwidth;
                preparedMedia = withRepresentation (templateMedia, templateId, templateBandwidth);
                mediaPrepared = true;
            }

            return preparedMedia;
        }

        /** Appends a segment URL and its key (see DashManifest::segmentKeys); one that is too
            long refuses the manifest, and one that would take the list past its byte limit
            ends the list there. */
        void addUrl (const juce::String& url, juce::int64 key = -1)
        {
            const auto bytes = url.getNumBytesAsUTF8();

            if (bytes > (size_t) maxDashSegmentUrlBytes)
                urlTooLong = true;
            else if (listBytes + bytes > (size_t) maxDashSegmentListBytes)
                listFull = true;
            else
            {
                listBytes += bytes;
                manifest.segmentUrls.push_back (url);
                manifest.segmentKeys.push_back (key);
            }
        }

        const juce::XmlElement& root;
        const juce::String manifestUrl;
        const juce::int64 nowMs;
        DashManifest& manifest;

        // The template in use while its segments are added.
        juce::String templateMedia, templateBase, templateId;
        int templateBandwidth = 0;

        // What mediaWithRepresentation() last worked out, and from what.
        std::string preparedMedia;
        juce::String preparedFrom, preparedId;
        int preparedBandwidth = 0;
        bool mediaPrepared = false;

        size_t listBytes = 0;      // URL bytes in the list so far
        bool listFull = false;     // a URL did not fit the byte limit: the list ends before it
        bool urlTooLong = false;   // a URL passed the length limit: the manifest is refused
    };

    //==============================================================================
    /** The zero-padded decimal a "$Number%…$" tag asks for, or nothing when the tag is anything
        but an optional "0" flag, an optional width of one or two digits and "d". */
    std::optional<juce::String> formatNumberTag (const juce::String& tag, int number)
    {
        auto p = tag.getCharPointer();
        const bool zeroPadded = *p == '0';

        if (zeroPadded)
            ++p;

        int width = 0;

        for (int digits = 0; *p >= '0' && *p <= '9'; ++p, ++digits)
        {
            if (digits == 2 || (digits == 0 && *p == '0'))
                return std::nullopt;

            width = width * 10 + (int) (*p - '0');
        }

        if (*p != 'd' || ! (p + 1).isEmpty())
            return std::nullopt;

        char text[64] = {};
        std::snprintf (text, sizeof (text), zeroPadded ? "%0*d" : "%*d", width, number);
        return juce::String (text);
    }

    void expandNumber (std::string& text, int number)
    {
        const auto start = text.find (numberFormatOpener);

        if (start == std::string::npos)
        {
            text = replaceTags (text, numberTag, std::to_string (number));
            return;
        }

        const auto tagStart = start + numberFormatOpener.size();
        const auto end = text.find ('$', tagStart);

        if (end == std::string::npos)
            return;

        if (auto formatted = formatNumberTag (juce::String::fromUTF8 (text.data() + tagStart, (int) (end - tagStart)), number))
            text.replace (start, end + 1 - start, formatted->toStdString());
    }

    std::string withRepresentation (const juce::String& segmentTemplate, const juce::String& representationId, int bandwidth)
    {
        return replaceTags (replaceTags (utf8Of (segmentTemplate), representationIdTag, utf8Of (representationId)),
                            bandwidthTag, std::to_string (bandwidth));
    }

    juce::String withNumberAndTime (std::string text, int number, juce::int64 time)
    {
        expandNumber (text, number);
        text = replaceTags (text, timeTag, std::to_string (time));
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }

    //==============================================================================
    /** Room for one more chunk after `used` bytes: the block doubles as the body grows, but
        never past the size limit and one chunk. */
    void makeRoomForChunk (juce::MemoryBlock& body, size_t used)
    {
        const auto needed = used + manifestReadChunkBytes;
        const auto most = (size_t) maxDashManifestBytes + manifestReadChunkBytes;

        if (body.getSize() < needed)
            body.setSize (juce::jmin (most, juce::jmax (needed, body.getSize() * 2)));
    }

    enum class BodyRead { whole, tooLarge, tooSlow };

    /** Reads the open body into `body` a chunk at a time. Stops, without reading on, as soon
        as it passes the size limit or its time. [decoder thread] */
    BodyRead readManifestBody (WebDownload& web, juce::MemoryBlock& body)
    {
        size_t used = 0;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + maxDashManifestMs;

        for (;;)
        {
            makeRoomForChunk (body, used);
            const auto got = web.read (static_cast<char*> (body.getData()) + used, (int) manifestReadChunkBytes);

            if (got <= 0)
                break;

            used += (size_t) got;

            if (used > (size_t) maxDashManifestBytes)
                return BodyRead::tooLarge;

            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return BodyRead::tooSlow;
        }

        body.setSize (used);
        return BodyRead::whole;
    }
}

//==============================================================================
juce::String DashManifest::segmentUrlFor (juce::int64 number) const
{
    // Clamped rather than wrapped: absurd values give an absurd URL, never undefined arithmetic.
    const auto time = (juce::int64) juce::jlimit (-9.0e18, 9.0e18, (double) presentationTimeOffset
                                                                   + (double) (number - startNumber) * (double) durationUnits);
    return resolveUrl (templateBase, expandSegmentTemplate (templateMedia, templateId, templateBandwidth,
                                                            (int) (juce::uint32) number, time));
}

juce::int64 parseServerTime (const juce::String& text)
{
    static const char* const months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    auto trimmed = text.trim();

    if (trimmed.length() > 64)
        return 0;

    if (trimmed.containsChar ('T') && ! trimmed.containsChar (','))
    {
        const auto ms = juce::Time::fromISO8601 (trimmed).toMilliseconds();
        return ms > 0 ? ms : 0;
    }

    // RFC 1123: "Sun, 06 Nov 1994 08:49:37 GMT"
    auto parts = juce::StringArray::fromTokens (trimmed.fromFirstOccurrenceOf (",", false, false), " :", {});
    parts.removeEmptyStrings();

    if (parts.size() < 6)
        return 0;

    int month = -1;

    for (int m = 0; m < 12; ++m)
        if (parts[1].equalsIgnoreCase (months[m]))
            month = m;

    const int day = parts[0].getIntValue(), year = parts[2].getIntValue();
    const int hours = parts[3].getIntValue(), minutes = parts[4].getIntValue(), seconds = parts[5].getIntValue();

    if (month < 0 || day < 1 || day > 31 || year < 1970 || year > 9999 || hours > 23 || minutes > 59 || seconds > 60)
        return 0;

    return juce::Time (year, month, day, hours, minutes, seconds, 0, false).toMilliseconds();
}

juce::String expandSegmentTemplate (const juce::String& segmentTemplate, const juce::String& representationId,
                                    int bandwidth, int number, juce::int64 time)
{
    // Each tag in turn, over the text the tags before it left, as one pass each.
    return withNumberAndTime (withRepresentation (segmentTemplate, representationId, bandwidth), number, time);
}

juce::String resolveUrl (const juce::String& referenceUrl, const juce::String& url)
{
    if (url.startsWithIgnoreCase ("http://") || url.startsWithIgnoreCase ("https://"))
        return url;

    auto lastSlash = referenceUrl.lastIndexOfChar ('/');

    if (lastSlash >= 0)
        return referenceUrl.substring (0, lastSlash + 1) + url;

    return url;
}

bool parseManifestText (const juce::String& text, const juce::String& manifestUrl, juce::int64 nowMs,
                        DashManifest& manifest, juce::String& status)
{
    if (text.isEmpty())
    {
        status = "Empty MPD response";
        return false;
    }

    if (text.getNumBytesAsUTF8() > (size_t) maxDashManifestBytes)
    {
        status = manifestTooLargeStatus;
        return false;
    }

    auto root = XmlMarkupCheck::accepts (text) ? juce::XmlDocument::parse (text) : nullptr;

    if (root == nullptr)
    {
        status = "MPD XML parse error";
        return false;
    }

    return ManifestBuilder (*root, manifestUrl, nowMs, manifest).build (status);
}

ManifestFetch fetchManifestText (const juce::String& manifestUrl, juce::String& text, juce::String& status,
                                 WebDownload* download)
{
    WebDownload ownDownload;
    auto& web = download != nullptr ? *download : ownDownload;

    // An error answer (404 while a live manifest is not there yet, 503...) is a failed download,
    // never a manifest to parse.
    if (! web.open (juce::URL (manifestUrl), manifestAcceptHeader, manifestTimeoutMs) || web.getStatusCode() >= 400)
    {
        web.close();
        status = downloadFailedStatus;
        return ManifestFetch::unreachable;
    }

    juce::MemoryBlock body;
    const auto read = readManifestBody (web, body);
    web.close();

    if (web.isCancelled())
    {
        status = downloadFailedStatus;
        return ManifestFetch::unreachable;
    }

    switch (read)
    {
        case BodyRead::tooLarge:  status = manifestTooLargeStatus; return ManifestFetch::tooLarge;
        case BodyRead::tooSlow:   status = manifestTooSlowStatus;  return ManifestFetch::unreachable;
        case BodyRead::whole:     break;
    }

    // Read as a whole body is: UTF-8 when valid, otherwise one byte per character.
    text = juce::String::createStringFromData (body.getData(), (int) body.getSize());
    return ManifestFetch::fetched;
}

bool parseManifest (const juce::String& manifestUrl, DashManifest& manifest, juce::String& status)
{
    juce::String text;

    if (fetchManifestText (manifestUrl, text, status) != ManifestFetch::fetched)
        return false;

    return parseManifestText (text, manifestUrl, juce::Time::currentTimeMillis(), manifest, status);
}
