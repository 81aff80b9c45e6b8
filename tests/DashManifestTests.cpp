/*
 * Checks the DASH manifest reader, from manifest text to a segment list. A parameterised table
 * feeds crafted manifests to parseManifestText with a fixed clock and compares either the status
 * or the manifest fields it produces. A second table checks expandSegmentTemplate tag by tag, and
 * resolveUrl gets its own cases. parseManifest is then run against a loopback HTTP server to cover
 * download failures, the size cap and the Accept header. The helpers build manifests that sit
 * exactly at, or one past, the limits maxDashManifestBytes, maxDashSegmentUrlBytes,
 * maxDashSegmentListBytes and maxDashSegments.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "streams/DashManifest.h"
#include "support/LoopbackHttpServer.h"

namespace
{
    // Relative segment names resolve against this URL, so expected segment URLs are written as dir
    // plus a name.
    const juce::String manifestUrl = "http://127.0.0.1:8000/live/stream.mpd";
    // dir is manifestUrl up to and including its last slash; filler subtracts its 27 characters.
    const juce::String dir = "http://127.0.0.1:8000/live/";

    // 2026-01-01T00:00:00Z, the parser's clock for live windows.
    constexpr juce::int64 clockMs = 1767225600000;

    /** An MPD whose only Period holds `periodBody`. */
    std::string mpd (const std::string& rootAttributes, const std::string& periodBody)
    {
        // rootAttributes goes straight into the MPD start tag; passing "" leaves just a space,
        // which XML allows.
        return "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" " + rootAttributes
               + "><Period>" + periodBody + "</Period></MPD>";
    }

    /** An audio set with one representation holding `repBody`. */
    std::string audioSet (const std::string& repBody, const std::string& repAttributes = "id=\"a\" bandwidth=\"128000\"")
    {
        // The default id "a" and bandwidth 128000 are what $RepresentationID$ and $Bandwidth$
        // expand to in the cases, e.g. "a/128000/00001.m4s".
        return "<AdaptationSet mimeType=\"audio/mp4\"><Representation " + repAttributes + ">" + repBody
               + "</Representation></AdaptationSet>";
    }

    /** Elements nested `levels` deep. */
    std::string nested (int levels)
    {
        // Inside audioSet, the MPD, Period, AdaptationSet and Representation wrappers add four
        // levels, so nested (90) makes 94 levels in all and nested (100) makes 104.
        std::string open, close;

        for (int i = 0; i < levels; ++i)
        {
            open += "<x>";
            close += "</x>";
        }

        return open + close;
    }

    std::string numberTemplate (const std::string& attributes)
    {
        // media uses $Number$ and the caller passes duration, so the segments resolve to seg (n).
        return "<SegmentTemplate media=\"seg-$Number$.m4s\" " + attributes + "/>";
    }

    std::string repeated (const std::string& text, int times)
    {
        std::string result;

        for (int i = 0; i < times; ++i)
            result += text;

        return result;
    }

    /** `text` with spaces after it up to `bytes` bytes. */
    std::string paddedTo (std::string text, int bytes)
    {
        // resize pads with spaces when the text is shorter and cuts it when longer, so bytes must
        // be at least the text's length. Spaces after the root element are ignorable whitespace,
        // so the padded manifest stays valid.
        text.resize ((size_t) bytes, ' ');
        return text;
    }

    /** A relative name that, resolved in `dir`, makes a URL of `urlBytes` bytes once `tailBytes`
        more are put after it. */
    std::string filler (int urlBytes, int tailBytes = 0)
    {
        // dir + filler + a tail of tailBytes is exactly urlBytes long; with a sample urlBytes of
        // 100 and tailBytes of 6 it is 100 - 27 - 6 = 67 letters.
        return std::string ((size_t) (urlBytes - dir.length() - tailBytes), 'n');
    }

    /** About 5 KB that would ask for 200,000 segment URLs of 256 KB each: the template puts the
        4 KB representation id into every URL 64 times. */
    std::string amplifyingManifest()
    {
        // PT400000S at 2 s per segment is 200,000 segments, and 64 copies of a 4096-byte id make
        // 262,144 bytes per URL. The expected result is a refusal with "MPD segment URL too long"
        // rather than a built list.
        return mpd ("mediaPresentationDuration=\"PT400000S\"",
                    audioSet ("<SegmentTemplate media=\"" + repeated ("$RepresentationID$", 64) + "\" duration=\"2\"/>",
                              "id=\"" + std::string (4096, 'r') + "\" bandwidth=\"1\""));
    }

    /** A static manifest whose template makes segment URLs of exactly the longest length taken,
        numbered with six digits; `templateBody` goes inside the SegmentTemplate. */
    std::string longUrlTemplate (const std::string& rootAttributes, const std::string& templateAttributes,
                                 const std::string& templateBody = {})
    {
        // filler reserves 6 bytes for the %06d number, so each URL is exactly
        // maxDashSegmentUrlBytes long while the number fits in six digits.
        return mpd (rootAttributes, audioSet ("<SegmentTemplate media=\"" + filler (maxDashSegmentUrlBytes, 6) + "$Number%06d$\" "
                                              + templateAttributes + ">" + templateBody + "</SegmentTemplate>"));
    }

    juce::String longUrl (int number)
    {
        // The URL that longUrlTemplate gives for number, padded to six digits like %06d.
        return dir + filler (maxDashSegmentUrlBytes, 6) + juce::String (number).paddedLeft ('0', 6);
    }

    /** How many of the longest URLs the list holds. */
    constexpr int longUrlsInList = maxDashSegmentListBytes / maxDashSegmentUrlBytes;

    /** A manifest of a single file that uses `count` distinct tag and attribute names. */
    std::string distinctNamesManifest (int count)
    {
        // Makes count distinct names in total: the four fixed names plus the attributes a4 up to
        // a(count - 1); e.g. count 1024 adds the 1020 attributes a4 to a1023.
        std::string attributes;

        for (int i = 4; i < count; ++i)   // MPD, Period, AdaptationSet and mimeType are the first four
            attributes += " a" + std::to_string (i) + "=\"\"";

        return "<MPD><Period><AdaptationSet mimeType=\"audio/mp4\"" + attributes + "/></Period></MPD>";
    }

    std::string entitiesInValueManifest (int count)
    {
        // Puts count "&amp;" references into one attribute value; 32 parse and 33 are refused.
        return mpd ("", audioSet ("", "id=\"a\" note=\"" + repeated ("&amp;", count) + "\""));
    }

    /** A manifest of a single file, padded with spaces to `bytes`. */
    std::string singleFileManifestOf (int bytes)
    {
        // The set has no segment information, so a successful parse yields the manifest URL as its
        // only segment; the padding sets the exact byte size for the size-limit cases.
        return paddedTo (mpd ("", audioSet ("")), bytes);
    }

    // Cases are brace-initialised by position, so the field order here is the order of the values
    // in the table; trailing fields keep these defaults.
    struct ManifestCase
    {
        const char* name;
        std::string xml;
        juce::String url = manifestUrl;
        juce::String expectedStatus = {};                  // empty: the parse succeeds
        std::vector<juce::String> leadingSegments = {};    // the list starts with these
        // E.g. segs (1, 3) with 1000 checks the first three URLs and the total count.
        int segmentCount = -1;                             // -1: the leading segments are the whole list
        juce::String lastSegment = {};                     // checked when not empty
        juce::String initUrl = {};
        bool isLive = false;
        double segmentDuration = -1.0;                     // checked when not negative
        int startNumber = 1;
        const char* mimeType = nullptr;                    // checked when given
    };

    // Matches what numberTemplate expands to for number n, resolved in dir.
    juce::String seg (int n)   { return dir + "seg-" + juce::String (n) + ".m4s"; }

    // Inclusive range, e.g. segs (5, 10) gives six URLs.
    std::vector<juce::String> segs (int first, int last)
    {
        std::vector<juce::String> result;

        for (int n = first; n <= last; ++n)
            result.push_back (seg (n));

        return result;
    }

    // Formats ms as ISO 8601 with dividers, for availabilityStartTime values relative to clockMs.
    juce::String isoTime (juce::int64 ms)   { return juce::Time (ms).toISO8601 (true); }

    // A live manifest without a timeline lists a window of six segments. It starts at startNumber
    // when there is no usable availabilityStartTime, when that time lies in the future, or when
    // too little time has passed; otherwise it moves on with elapsed time. 100 s at 2 s per
    // segment is 50 elapsed, giving the window 48 to 53, while 4 s gives 2 and the window stays at
    // 1 to 6.
    std::vector<ManifestCase> manifestCases()
    {
        // 100 s on either side of the fixed clock, for a start in the past and one not yet
        // reached.
        const auto past100s = isoTime (clockMs - 100000);
        const auto future = isoTime (clockMs + 100000);

        // Static counts round up: PT1M30S over 4 s is 22.5, giving 23, and PT20.5S over 2 s is
        // 10.25, giving 11 numbered 0 to 10. An unreadable or absent duration gives 1000 segments,
        // and a huge one is cut to maxDashSegments. Timelines drop open repeats and ignore a t
        // behind the running time. The highest bandwidth wins, the first on a tie. The
        // representation's template beats the set's and the period's. Lower-case tag names match;
        // attribute names match only exactly.
        return {
            // Type spelling.
            { "type Dynamic is live", mpd ("type=\"Dynamic\"", audioSet (numberTemplate ("duration=\"2\" startNumber=\"5\""))),
              manifestUrl, {}, segs (5, 10), -1, {}, {}, true, 2.0, 5 },
            { "type DYNAMIC is live", mpd ("type=\"DYNAMIC\"", audioSet (numberTemplate ("duration=\"2\""))),
              manifestUrl, {}, segs (1, 6), -1, {}, {}, true, 2.0, 1 },
            { "absent type is static", mpd ("", audioSet (numberTemplate ("duration=\"2\""))),
              manifestUrl, {}, segs (1, 3), 1000, seg (1000), {}, false, 2.0, 1 },

            // Static counts from durations.
            { "PT1M30S with 4 s segments", mpd ("mediaPresentationDuration=\"PT1M30S\"", audioSet (numberTemplate ("duration=\"4\" timescale=\"1\""))),
              manifestUrl, {}, segs (1, 1), 23, seg (23), {}, false, 4.0, 1 },
            { "PT1H with 2 s segments", mpd ("mediaPresentationDuration=\"pt1h\"", audioSet (numberTemplate ("duration=\"2000\" timescale=\"1000\""))),
              manifestUrl, {}, segs (1, 1), 1800, seg (1800), {}, false, 2.0, 1 },
            { "fractional seconds round up", mpd ("mediaPresentationDuration=\"PT20.5S\"", audioSet (numberTemplate ("duration=\"2000000\" timescale=\"1000000\" startNumber=\"0\""))),
              manifestUrl, {}, segs (0, 10), -1, {}, {}, false, 2.0, 0 },
            { "date part is not read", mpd ("mediaPresentationDuration=\"P1DT1H\"", audioSet (numberTemplate ("duration=\"2\""))),
              manifestUrl, {}, segs (1, 1), 1000, seg (1000), {}, false, 2.0, 1 },
            { "no duration anywhere", mpd ("", audioSet (numberTemplate (""))),
              manifestUrl, {}, segs (1, 1), 1000, seg (1000), {}, false, 2.0, 1 },
            { "absurd duration is cut", mpd ("mediaPresentationDuration=\"PT99999999999H\"", audioSet (numberTemplate ("duration=\"1\" timescale=\"2147483647\""))),
              manifestUrl, {}, segs (1, 1), maxDashSegments, seg (maxDashSegments), {}, false, 1.0 / 2147483647.0, 1 },

            // Live window from availabilityStartTime (clock fixed).
            { "live window 100 s after start", mpd ("type=\"dynamic\" availabilityStartTime=\"" + past100s.toStdString() + "\"", audioSet (numberTemplate ("duration=\"2\""))),
              manifestUrl, {}, segs (48, 53), -1, {}, {}, true, 2.0, 1 },
            { "live window before start", mpd ("type=\"dynamic\" availabilityStartTime=\"" + future.toStdString() + "\"", audioSet (numberTemplate ("duration=\"2\" startNumber=\"3\""))),
              manifestUrl, {}, segs (3, 8), -1, {}, {}, true, 2.0, 3 },
            { "live window near start keeps startNumber", mpd ("type=\"dynamic\" availabilityStartTime=\"" + isoTime (clockMs - 4000).toStdString() + "\"", audioSet (numberTemplate ("duration=\"2\""))),
              manifestUrl, {}, segs (1, 6), -1, {}, {}, true, 2.0, 1 },
            { "unreadable availabilityStartTime", mpd ("type=\"dynamic\" availabilityStartTime=\"yesterday\"", audioSet (numberTemplate ("duration=\"2\""))),
              manifestUrl, {}, segs (1, 6), -1, {}, {}, true, 2.0, 1 },

            // Timeline with t, d and r.
            { "timeline t d r", mpd ("type=\"dynamic\"", audioSet ("<SegmentTemplate media=\"$Number$-$Time$.m4s\" timescale=\"1000\"><SegmentTimeline>"
                                                                   "<S t=\"1000\" d=\"500\" r=\"2\"/><S d=\"500\"/><S d=\"500\" r=\"-1\"/></SegmentTimeline></SegmentTemplate>")),
              manifestUrl, {}, { dir + "1-1000.m4s", dir + "2-1500.m4s", dir + "3-2000.m4s", dir + "4-2500.m4s" }, -1, {}, {}, true, 2.0, 1 },
            { "timeline t=0 keeps the running time", mpd ("", audioSet ("<SegmentTemplate media=\"$Time$\" startNumber=\"9\"><SegmentTimeline>"
                                                                        "<S t=\"90000000000\" d=\"10\"/><S t=\"0\" d=\"10\"/><S d=\"10\"/></SegmentTimeline></SegmentTemplate>")),
              manifestUrl, {}, { dir + "90000000000", dir + "90000000010", dir + "90000000020" }, -1, {}, {}, false, 2.0, 9 },
            { "timeline of open repeats only", mpd ("", audioSet ("<SegmentTemplate media=\"$Time$\"><SegmentTimeline><S d=\"10\" r=\"-1\"/></SegmentTimeline></SegmentTemplate>")),
              manifestUrl, {}, {}, 0 },
            { "timeline repeat count is cut", mpd ("", audioSet ("<SegmentTemplate media=\"seg-$Number$.m4s\"><SegmentTimeline><S d=\"1\" r=\"2147483647\"/><S d=\"1\" r=\"2147483647\"/></SegmentTimeline></SegmentTemplate>")),
              manifestUrl, {}, segs (1, 2), maxDashSegments, seg (maxDashSegments) },

            // Initialization template.
            { "initialization expands with number 0", mpd ("", audioSet ("<SegmentTemplate initialization=\"init-$RepresentationID$-$Number$.mp4\" media=\"$RepresentationID$/$Bandwidth$/$Number%05d$.m4s\" duration=\"2\"/>")),
              manifestUrl, {}, { dir + "a/128000/00001.m4s" }, 1000, dir + "a/128000/01000.m4s", dir + "init-a-0.mp4", false, 2.0, 1, "audio/mp4" },

            // Audio set rules.
            { "video set before audio set", mpd ("", "<AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" bandwidth=\"900000\"/></AdaptationSet>"
                                                     "<AdaptationSet contentType=\"audio\"><Representation id=\"a\" bandwidth=\"1\" mimeType=\"audio/webm\">"
                                                     "<SegmentTemplate media=\"$RepresentationID$.m4s\" duration=\"2\"/></Representation></AdaptationSet>")
                                                + "",
              manifestUrl, {}, { dir + "a.m4s" }, 1000, {}, {}, false, 2.0, 1, "audio/webm" },
            { "contentType audio without any mimeType", mpd ("", "<AdaptationSet contentType=\"AUDIO\"><Representation id=\"r\"/></AdaptationSet>"),
              manifestUrl, {}, { manifestUrl }, -1, {}, {}, false, 0.0, 1, "audio/mp4" },
            { "set audio through its second representation", mpd ("", "<AdaptationSet><Representation id=\"x\" bandwidth=\"500\"/>"
                                                                      "<Representation id=\"y\" mimeType=\"audio/mp4\" bandwidth=\"100\"/>"
                                                                      "<SegmentTemplate media=\"$RepresentationID$-$Bandwidth$\" duration=\"2\"/></AdaptationSet>"),
              manifestUrl, {}, { dir + "x-500" }, 1000, {}, {}, false, 2.0, 1, "audio/mp4" },
            { "bandwidth tie keeps the first", mpd ("", "<AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"lo\" bandwidth=\"64000\"/>"
                                                        "<Representation id=\"first\" bandwidth=\"128000\"/><Representation id=\"second\" bandwidth=\"128000\"/>"
                                                        "<SegmentTemplate media=\"$RepresentationID$\" duration=\"2\"/></AdaptationSet>"),
              manifestUrl, {}, { dir + "first" }, 1000 },
            { "set without representations stands in", mpd ("", "<AdaptationSet mimeType=\"audio/mp4\"><SegmentTemplate media=\"$RepresentationID$_$Bandwidth$_$Number$\" duration=\"2\"/></AdaptationSet>"),
              manifestUrl, {}, { dir + "1_-1_1" }, 1000 },
            { "representation template beats set and period", mpd ("", "<SegmentTemplate media=\"period$Number$\" duration=\"2\"/>"
                                                                       "<AdaptationSet mimeType=\"audio/mp4\"><SegmentTemplate media=\"set$Number$\" duration=\"2\"/>"
                                                                       "<Representation id=\"a\"><SegmentTemplate media=\"rep$Number$\" duration=\"2\"/></Representation></AdaptationSet>"),
              manifestUrl, {}, { dir + "rep1" }, 1000 },
            { "period template", mpd ("", "<SegmentTemplate media=\"period$Number$\" duration=\"2\"/><AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"a\"/></AdaptationSet>"),
              manifestUrl, {}, { dir + "period1" }, 1000 },
            { "lower-case tags match", "<mpd><period><adaptationset mimeType=\"audio/mp4\"><representation id=\"a\"><segmenttemplate media=\"s$Number$\" duration=\"2\"/></representation></adaptationset></period></mpd>",
              manifestUrl, {}, { dir + "s1" }, 1000 },
            { "prefixed tags are not found", "<mpd:MPD xmlns:mpd=\"urn:mpeg:dash:schema:mpd:2011\"><mpd:Period><mpd:AdaptationSet mimeType=\"audio/mp4\"/></mpd:Period></mpd:MPD>",
              manifestUrl, "No audio in MPD" },
            { "attribute names match with case", mpd ("", "<AdaptationSet MimeType=\"audio/mp4\" ContentType=\"audio\"><Representation id=\"a\"/></AdaptationSet>"),
              manifestUrl, "No audio in MPD" },
            { "no period", "<MPD/>", manifestUrl, "No audio in MPD" },
            { "not XML", "this is not a manifest", manifestUrl, "MPD XML parse error" },
            { "processing instruction before text in an element", "<MPD><Period><?pi?>x" + audioSet ("") + "</Period></MPD>", manifestUrl, "MPD XML parse error" },
            { "instruction that seems to close itself hides one inside an element", "<?><MPD a=\"?><X><?pi?>x</X>\"/>", manifestUrl, "MPD XML parse error" },
            { "comment that seems to close itself", "<!--><MPD a=\"--><X><?pi?>x</X>\"/>", manifestUrl, "MPD XML parse error" },
            { "document type declaration", "<!DOCTYPE MPD [<!ENTITY a \"&a;&a;\">]><MPD>&a;<Period>" + audioSet ("") + "</Period></MPD>", manifestUrl, "MPD XML parse error" },
            { "nesting beyond 100 levels", mpd ("", audioSet (nested (100))), manifestUrl, "MPD XML parse error" },
            { "nesting within 100 levels", mpd ("", audioSet (nested (90))), manifestUrl, {}, { manifestUrl } },
            { "unterminated root", mpd ("", audioSet ("")).substr (0, 60), manifestUrl, "MPD XML parse error" },
            { "1024 distinct names", distinctNamesManifest (1024), manifestUrl, {}, { manifestUrl } },
            { "1025 distinct names", distinctNamesManifest (1025), manifestUrl, "MPD XML parse error" },
            { "32 entity references in a value", entitiesInValueManifest (32), manifestUrl, {}, { manifestUrl } },
            { "33 entity references in a value", entitiesInValueManifest (33), manifestUrl, "MPD XML parse error" },
            { "header, comments and references", "<?xml version=\"1.0\"?><!-- c --><MPD><!-- <Period> --><Period><AdaptationSet mimeType=\"audio&#47;mp4\">"
                                                "<BaseURL>a&amp;b&#x2F;</BaseURL></AdaptationSet></Period></MPD>trailing <junk",
              manifestUrl, {}, { dir + "a&b/" }, -1, {}, {}, false, -1.0, 1, "audio/mp4" },
            { "empty text", "", manifestUrl, "Empty MPD response" },

            // SegmentList and single files.
            { "segment list", mpd ("", audioSet ("<SegmentList><Initialization sourceURL=\"init.mp4\"/><SegmentURL media=\"one.m4s\"/>"
                                                 "<SegmentURL media=\"\"/><SegmentURL mediaRange=\"0-99\"/><SegmentURL media=\"http://127.0.0.1:9/two.m4s\"/></SegmentList>")),
              manifestUrl, {}, { dir + "one.m4s", "http://127.0.0.1:9/two.m4s" }, -1, {}, dir + "init.mp4", false, 0.0, 1 },
            { "single file is the base URL", mpd ("", audioSet ("<BaseURL> audio.mp4 </BaseURL>")),
              manifestUrl, {}, { dir + "audio.mp4" } },
            { "single file without BaseURL is the manifest", mpd ("", audioSet ("")),
              manifestUrl, {}, { manifestUrl } },

            // BaseURL chains.
            { "MPD and Period BaseURLs chain", "<MPD><BaseURL>media/</BaseURL><Period><BaseURL>p/</BaseURL>" + audioSet ("") + "</Period></MPD>",
              manifestUrl, {}, { dir + "media/p/" } },
            { "BaseURL of a period without audio does not carry over",
              "<MPD><Period><BaseURL>v/</BaseURL><AdaptationSet mimeType=\"video/mp4\"/></Period><Period>" + audioSet (numberTemplate ("duration=\"2\"")) + "</Period></MPD>",
              manifestUrl, {}, segs (1, 1), 1000 },
            { "set and representation BaseURLs chain",
              mpd ("", "<AdaptationSet mimeType=\"audio/mp4\"><BaseURL>set/</BaseURL><Representation id=\"a\"><BaseURL>rep/</BaseURL>"
                       "<SegmentTemplate media=\"s$Number$\" initialization=\"i\" duration=\"2\"/></Representation></AdaptationSet>"),
              manifestUrl, {}, { dir + "set/rep/s1" }, 1000, {}, dir + "set/rep/i" },
            { "BaseURL of a set standing in applies once",
              mpd ("", "<AdaptationSet mimeType=\"audio/mp4\"><BaseURL>set/</BaseURL><SegmentTemplate media=\"s$Number$\" duration=\"2\"/></AdaptationSet>"),
              manifestUrl, {}, { dir + "set/s1" }, 1000 },
            { "capital scheme is absolute", "<MPD><BaseURL>HTTP://127.0.0.1:9/cdn/</BaseURL><Period>" + audioSet (numberTemplate ("duration=\"2\"")) + "</Period></MPD>",
              manifestUrl, {}, { "HTTP://127.0.0.1:9/cdn/seg-1.m4s" }, 1000 },
            { "only the first BaseURL counts", "<MPD><BaseURL>  </BaseURL><BaseURL>second/</BaseURL><Period>" + audioSet ("") + "</Period></MPD>",
              manifestUrl, {}, { manifestUrl } },
            { "manifest URL without a slash", mpd ("", audioSet (numberTemplate ("duration=\"2\""))),
              "stream.mpd", {}, { "seg-1.m4s" }, 1000 },

            // Limits on size.
            { "manifest at the size limit", singleFileManifestOf (maxDashManifestBytes), manifestUrl, {}, { manifestUrl } },
            { "manifest past the size limit", singleFileManifestOf (maxDashManifestBytes + 1), manifestUrl, "MPD too large" },
            { "representation id amplified in every URL", amplifyingManifest(), manifestUrl, "MPD segment URL too long" },
            { "segment list URL at the length limit", mpd ("", audioSet ("<SegmentList><SegmentURL media=\"" + filler (maxDashSegmentUrlBytes) + "\"/></SegmentList>")),
              manifestUrl, {}, { dir + filler (maxDashSegmentUrlBytes) } },
            { "segment list URL past the length limit", mpd ("", audioSet ("<SegmentList><SegmentURL media=\"" + filler (maxDashSegmentUrlBytes + 1) + "\"/></SegmentList>")),
              manifestUrl, "MPD segment URL too long" },
            { "template URL at the length limit", mpd ("", audioSet ("<SegmentTemplate media=\"" + filler (maxDashSegmentUrlBytes, 4) + "$Number%04d$\" duration=\"2\"/>")),
              manifestUrl, {}, { dir + filler (maxDashSegmentUrlBytes, 4) + "0001" }, 1000, dir + filler (maxDashSegmentUrlBytes, 4) + "1000" },
            { "template URL past the length limit", mpd ("", audioSet ("<SegmentTemplate media=\"" + filler (maxDashSegmentUrlBytes + 1, 4) + "$Number%04d$\" duration=\"2\"/>")),
              manifestUrl, "MPD segment URL too long" },
            { "representation id past the length limit", mpd ("", audioSet ("<SegmentTemplate media=\"$RepresentationID$\" duration=\"2\"/>",
                                                                             "id=\"" + filler (maxDashSegmentUrlBytes + 1) + "\"")),
              manifestUrl, "MPD segment URL too long" },
            { "single file URL past the length limit", mpd ("", audioSet ("<BaseURL>" + filler (maxDashSegmentUrlBytes + 1) + "</BaseURL>")),
              manifestUrl, "MPD segment URL too long" },
            { "template initialization at the length limit", mpd ("", audioSet ("<SegmentTemplate initialization=\"" + filler (maxDashSegmentUrlBytes) + "\" media=\"seg-$Number$.m4s\" duration=\"2\"/>")),
              manifestUrl, {}, segs (1, 1), 1000, seg (1000), dir + filler (maxDashSegmentUrlBytes) },
            { "template initialization past the length limit", mpd ("", audioSet ("<SegmentTemplate initialization=\"" + filler (maxDashSegmentUrlBytes + 1) + "\" media=\"seg-$Number$.m4s\" duration=\"2\"/>")),
              manifestUrl, "MPD segment URL too long" },
            { "list initialization past the length limit", mpd ("", audioSet ("<SegmentList><Initialization sourceURL=\"" + filler (maxDashSegmentUrlBytes + 1) + "\"/><SegmentURL media=\"one.m4s\"/></SegmentList>")),
              manifestUrl, "MPD segment URL too long" },
            { "long URLs fill the list to its byte limit", longUrlTemplate ("mediaPresentationDuration=\"PT400000S\"", "duration=\"2\""),
              manifestUrl, {}, { longUrl (1) }, longUrlsInList, longUrl (longUrlsInList) },
            { "long URLs fill a timeline to the list's byte limit", longUrlTemplate ("", "", "<SegmentTimeline><S d=\"1\" r=\"2147483647\"/></SegmentTimeline>"),
              manifestUrl, {}, { longUrl (1) }, longUrlsInList, longUrl (longUrlsInList) },
        };
    }

    // Found by gtest through argument-dependent lookup, so a failing parameter prints as its name
    // instead of raw bytes.
    void PrintTo (const ManifestCase& c, std::ostream* os)   { *os << c.name; }

    class ManifestTable : public ::testing::TestWithParam<ManifestCase> {};
}

TEST_P (ManifestTable, ParsesAsExpected)
{
    const auto& c = GetParam();
    DashManifest manifest;
    // Preset so that a successful parse can be checked to leave status alone.
    juce::String status = "untouched";

    // clockMs replaces the current time, keeping the live windows reproducible.
    const bool ok = parseManifestText (juce::String::fromUTF8 (c.xml.c_str()), c.url, clockMs, manifest, status);

    // For an expected failure only the status text is checked; the manifest's contents are not
    // specified then.
    if (c.expectedStatus.isNotEmpty())
    {
        EXPECT_FALSE (ok);
        EXPECT_EQ (status, c.expectedStatus);
        return;
    }

    ASSERT_TRUE (ok) << status;
    // A successful parse must not write a status.
    EXPECT_EQ (status, "untouched");
    EXPECT_EQ (manifest.isLive, c.isLive);
    if (c.segmentDuration >= 0.0)
    {
        EXPECT_DOUBLE_EQ (manifest.segmentDuration, c.segmentDuration);
    }

    EXPECT_EQ (manifest.startNumber, c.startNumber);
    // Always compared: cases without an initialization expect it to be empty.
    EXPECT_EQ (manifest.initUrl, c.initUrl);

    if (c.mimeType != nullptr)
    {
        EXPECT_EQ (manifest.mimeType, juce::String (c.mimeType));
    }

    // A segmentCount of -1 means the leading segments are the whole list.
    const auto expectedCount = c.segmentCount >= 0 ? (size_t) c.segmentCount : c.leadingSegments.size();
    // ASSERT, because the indexing and back() below depend on the size being right.
    ASSERT_EQ (manifest.segmentUrls.size(), expectedCount);

    for (size_t i = 0; i < c.leadingSegments.size(); ++i)
        EXPECT_EQ (manifest.segmentUrls[i], c.leadingSegments[i]) << "segment " << i;

    // Checked only when given; the count check above has already fixed the list's size.
    if (c.lastSegment.isNotEmpty())
    {
        EXPECT_EQ (manifest.segmentUrls.back(), c.lastSegment);
    }
}

// Generated test names may hold only letters, digits and underscores, so punctuation is dropped
// and spaces become underscores, e.g. "type Dynamic is live" becomes "type_Dynamic_is_live". Two
// case names that differ only in punctuation would collide.
INSTANTIATE_TEST_SUITE_P (Manifests, ManifestTable, ::testing::ValuesIn (manifestCases()),
                          [] (const auto& testInfo)
                          {
                              auto name = juce::String (testInfo.param.name).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ");
                              return name.replaceCharacter (' ', '_').toStdString();
                          });

//==============================================================================
namespace
{
    // The inputs to one expandSegmentTemplate call and its expected output.
    struct TemplateCase
    {
        const char* text;
        const char* id;
        int bandwidth;
        int number;
        juce::int64 time;
        const char* expected;
    };

    // $Number$, $Time$, $Bandwidth$ and $RepresentationID$ expand, and "$$" becomes a single "$".
    // Only $Number$ takes a format, and only %d, %Nd or %0Nd with a width that is not too large.
    // %5d pads with spaces, and %05d pads with zeros and counts the sign in the width. A value
    // wider than the width is not cut. Any other format, an unclosed tag, an unknown tag or a
    // format on another tag stays exactly as written. A 64-bit time is printed digit for digit.
    const TemplateCase templateCases[] = {
        { "seg-$Number%05d$.m4s",                      "a",  0,      7,   0,    "seg-00007.m4s" },
        { "seg-$Number%05d.m4s",                       "a",  0,      7,   0,    "seg-$Number%05d.m4s" },
        { "a$Number%03d$b$Number$",                    "a",  0,      4,   0,    "a004b$Number$" },
        { "$RepresentationID$/$Bandwidth$/$Time$.m4s", "a1", 128000, 1,   2048, "a1/128000/2048.m4s" },
        { "$Number$-$Number$",                         "a",  0,      12,  0,    "12-12" },
        { "$Number%d$",                                "a",  0,      42,  0,    "42" },
        { "$Number%5d$",                               "a",  0,      42,  0,    "   42" },
        { "$Number%010d$",                             "a",  0,      42,  0,    "0000000042" },
        { "$Number%05d$",                              "a",  0,      -7,  0,    "-0007" },
        { "$Number%02d$",                              "a",  0,      123, 0,    "123" },
        { "$Time$",                                    "a",  0,      0,   9007199254740993LL, "9007199254740993" },
        { "$Bandwidth$",                               "a",  -1,     0,   0,    "-1" },
        { "$RepresentationID$",                        "r$Number$$Time$", 0, 5, 6, "r56" },
        { "$$Number$$",                                "a",  0,      3,   0,    "$3$" },
        { "$SubNumber$ $Time%05d$ $Bandwidth%d$",      "a",  9,      3,   4,    "$SubNumber$ $Time%05d$ $Bandwidth%d$" },
        // Tags that are not one zero-padded decimal conversion stay as they are.
        { "s$Number%s$",                               "a",  0,      1,   0,    "s$Number%s$" },
        { "s$Number%n$",                               "a",  0,      1,   0,    "s$Number%n$" },
        { "s$Number%p$",                               "a",  0,      1,   0,    "s$Number%p$" },
        { "s$Number%d%d$",                             "a",  0,      1,   0,    "s$Number%d%d$" },
        { "s$Number%05d%s$",                           "a",  0,      1,   0,    "s$Number%05d%s$" },
        { "s$Number%999999999d$",                      "a",  0,      1,   0,    "s$Number%999999999d$" },
        { "s$Number%0100d$",                           "a",  0,      1,   0,    "s$Number%0100d$" },
        { "s$Number%00d$",                             "a",  0,      1,   0,    "s$Number%00d$" },
        { "s$Number%-5d$",                             "a",  0,      1,   0,    "s$Number%-5d$" },
        { "s$Number%.5d$",                             "a",  0,      1,   0,    "s$Number%.5d$" },
        { "s$Number%*d$",                              "a",  0,      1,   0,    "s$Number%*d$" },
        { "s$Number%lld$",                             "a",  0,      1,   0,    "s$Number%lld$" },
        { "s$Number%x$",                               "a",  0,      1,   0,    "s$Number%x$" },
        { "s$Number%$",                                "a",  0,      1,   0,    "s$Number%$" },
        { "s$Number%05d $Number$ $Time$",              "a",  0,      1,   5,    "s$Number%05d $Number$ 5" },
    };

    // As in the manifest table, a failure prints the template text.
    void PrintTo (const TemplateCase& c, std::ostream* os)   { *os << c.text; }

    class TemplateTable : public ::testing::TestWithParam<TemplateCase> {};
}

TEST_P (TemplateTable, Expands)
{
    const auto& c = GetParam();
    // The arguments in order: id, bandwidth, number, time.
    EXPECT_EQ (expandSegmentTemplate (c.text, c.id, c.bandwidth, c.number, c.time), juce::String (c.expected))
        << "template " << c.text;
}

// No name generator here, so gtest numbers these cases.
INSTANTIATE_TEST_SUITE_P (Templates, TemplateTable, ::testing::ValuesIn (templateCases));

//==============================================================================
TEST (ResolveUrl, FollowsTheReferenceDirectory)
{
    struct Case { const char* reference; const char* url; const char* expected; };

    // A url with an http or https scheme, in upper or lower case, is kept as it is. Any other url
    // is appended to the reference cut after its last slash, even when that slash lies in the
    // query, and "/" or ".." are not normalised. An empty url gives the directory itself, and a
    // reference with no slash leaves url unchanged.
    const Case cases[] = {
        { "http://h/a/b.mpd",     "seg.m4s",          "http://h/a/seg.m4s" },
        { "http://h/a/b.mpd",     "https://x/y.m4s",  "https://x/y.m4s" },
        { "http://h/a/b.mpd",     "HTTP://X/Y",       "HTTP://X/Y" },
        { "http://h/a/b.mpd",     "/root/seg",        "http://h/a//root/seg" },
        { "http://h/a/b.mpd",     "../up/seg",        "http://h/a/../up/seg" },
        { "http://h/a/b.mpd?x=1/2", "s",              "http://h/a/b.mpd?x=1/s" },
        { "http://h/a/",          "s",                "http://h/a/s" },
        { "stream.mpd",           "seg",              "seg" },
        { "http://h/a/b.mpd",     "",                 "http://h/a/" },
        { "http://h/a/b.mpd",     "ftp://x/y",        "http://h/a/ftp://x/y" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (resolveUrl (c.reference, c.url), juce::String (c.expected)) << c.reference << " + " << c.url;
}

//==============================================================================
TEST (ParseManifestOverHttp, FetchesWithTheDashAcceptHeaderAndNamesEachFailure)
{
    testsupport::LoopbackHttpServer server;
    // An audio set with no segment information, so a successful fetch gives the fetched URL as the
    // only segment, which the end of the test checks.
    server.setBody ("/ok.mpd", "<MPD><Period><AdaptationSet mimeType=\"audio/mp4\"/></Period></MPD>", "application/dash+xml");
    server.setBody ("/empty.mpd", "", "application/dash+xml");
    // Served as text/plain, yet the expected status is an XML parse error, not a refusal by
    // content type.
    server.setBody ("/text.mpd", "not a manifest", "text/plain");
    server.setBody ("/video.mpd", "<MPD><Period><AdaptationSet mimeType=\"video/mp4\"/></Period></MPD>", "application/dash+xml");
    // One manifest exactly at the size limit and one a byte over, as in the text table.
    server.setBody ("/at-limit.mpd", singleFileManifestOf (maxDashManifestBytes), "application/dash+xml");
    server.setBody ("/over-limit.mpd", singleFileManifestOf (maxDashManifestBytes + 1), "application/dash+xml");

    // Sends a megabyte past the limit, then nothing more: the download must stop at the limit.
    constexpr int megabyte = 1024 * 1024;
    server.setBody ("/endless.mpd", singleFileManifestOf (maxDashManifestBytes + 4 * megabyte), "application/dash+xml");
    // The stall comes one megabyte past the limit and three before the end of the body, so the
    // reply never completes on its own.
    server.setBehaviour ("/endless.mpd", { testsupport::LoopbackHttpServer::Behaviour::Kind::stallAfterBytes,
                                           (std::size_t) (maxDashManifestBytes + megabyte) });

    struct Case { std::string url; const char* expectedStatus; };

    // A refused connection and a 404 give the same status, while each other failure has its own
    // text.
    const Case cases[] = {
        { server.url ("/ok.mpd"),    "" },
        { testsupport::LoopbackHttpServer::refusedUrl ("/refused.mpd"), "Failed to download MPD" },
        { server.url ("/missing.mpd"), "Failed to download MPD" },   // 404: not there (yet)
        { server.url ("/empty.mpd"), "Empty MPD response" },
        { server.url ("/text.mpd"),  "MPD XML parse error" },
        { server.url ("/video.mpd"), "No audio in MPD" },
        { server.url ("/at-limit.mpd"), "" },
        { server.url ("/over-limit.mpd"), "MPD too large" },
        { server.url ("/endless.mpd"), "MPD too large" },
    };

    for (const auto& c : cases)
    {
        DashManifest manifest;
        // Starts empty, so on success the expected empty status also shows it was not set.
        juce::String status;
        const bool ok = parseManifest (c.url, manifest, status);

        // Success is expected exactly when the expected status is empty.
        EXPECT_EQ (ok, *c.expectedStatus == 0) << c.url;
        EXPECT_EQ (status, juce::String (c.expectedStatus)) << c.url;
    }

    // The fetched manifest is parsed against its own URL.
    DashManifest manifest;
    juce::String status;
    ASSERT_TRUE (parseManifest (server.url ("/ok.mpd"), manifest, status));
    ASSERT_EQ (manifest.segmentUrls.size(), 1u);
    // The single segment equals the fetched URL, so relative names resolve against where the
    // manifest came from.
    EXPECT_EQ (manifest.segmentUrls[0], juce::String (server.url ("/ok.mpd")));

    // Every recorded request, the 404 and size-limit fetches included, must carry exactly one
    // Accept header with this value; the header is looked up under the lower-case name "accept".
    for (const auto& request : server.requests())
    {
        ASSERT_EQ (request.headers.count ("accept"), 1u) << request.path;
        EXPECT_EQ (request.headers.at ("accept"), "application/dash+xml, application/xml, text/xml");
    }
}
