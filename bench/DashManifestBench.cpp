// Parse time of hostile and of large ordinary DASH manifests: text to segment list, the XML
// parser included. Every manifest here is at most maxDashManifestBytes long. "peak_rss_MB" is
// the process's peak resident memory so far: run one benchmark at a time (--benchmark_filter)
// to read it for that manifest alone.
#include "streams/DashManifest.h"

#include <benchmark/benchmark.h>

#include <string>
#include <sys/resource.h>

namespace
{
    // 2026-01-01T00:00:00Z, a fixed clock.
    constexpr juce::int64 clockMs = 1767225600000;
    const juce::String manifestUrl = "http://127.0.0.1:8000/live/stream.mpd";

    constexpr int representationIdBytes = 4096;
    constexpr int idTagsInTemplate = 64;
    constexpr int entitiesPerValue = 32;   // as many as the parser takes in one attribute value

    std::string repeated (const std::string& text, int times)
    {
        std::string result;
        result.reserve (text.size() * (size_t) times);

        for (int i = 0; i < times; ++i)
            result += text;

        return result;
    }

    /** An audio representation holding `body`, in a static MPD with `rootAttributes`. */
    std::string manifestAround (const std::string& rootAttributes, const std::string& representationAttributes,
                                const std::string& body)
    {
        return "<?xml version=\"1.0\"?><MPD type=\"static\" " + rootAttributes + "><Period><AdaptationSet mimeType=\"audio/mp4\">"
               "<Representation " + representationAttributes + ">" + body + "</Representation></AdaptationSet></Period></MPD>";
    }

    /** `head`, then `entry(i)` for i = 0, 1, … as long as the whole stays within the size limit, then `tail`. */
    template <typename Entry>
    std::string filledManifest (const std::string& head, Entry&& entry, const std::string& tail)
    {
        auto text = head;

        for (int i = 0;; ++i)
        {
            auto next = entry (i);

            if (text.size() + next.size() + tail.size() > (size_t) maxDashManifestBytes)
                return text + tail;

            text += next;
        }
    }

    /** A representation holding `open`, then entries that fill the manifest, then `close`. */
    template <typename Entry>
    std::string filledRepresentation (const std::string& open, Entry&& entry, const std::string& close)
    {
        const auto whole = manifestAround ("", "id=\"a\" bandwidth=\"128000\"", open + "|" + close);
        const auto at = whole.find ('|');
        return filledManifest (whole.substr (0, at), entry, whole.substr (at + 1));
    }

    /** A SegmentTimeline of `entry` over and over, as long as the manifest allows. */
    std::string filledTimeline (const std::string& media, const std::string& entry)
    {
        return filledRepresentation ("<SegmentTemplate media=\"" + media + "\"><SegmentTimeline>",
                                     [&entry] (int) { return entry; },
                                     "</SegmentTimeline></SegmentTemplate>");
    }

    /** 5 KB: 200,000 URLs of 256 KB each if nothing stopped it. */
    std::string amplifyingManifest()
    {
        return manifestAround ("mediaPresentationDuration=\"PT400000S\"",
                               "id=\"" + std::string (representationIdBytes, 'r') + "\" bandwidth=\"1\"",
                               "<SegmentTemplate media=\"" + repeated ("$RepresentationID$", idTagsInTemplate) + "\" duration=\"2\"/>");
    }

    std::string longSegmentList()
    {
        return filledRepresentation ("<SegmentList>",
                                     [] (int i) { return "<SegmentURL media=\"segment-" + std::to_string (i) + ".m4s\"/>"; },
                                     "</SegmentList>");
    }

    std::string longSegmentTimeline()   { return filledTimeline ("seg-$Time$.m4s", "<S d=\"1000\"/>"); }

    /** The longest template taken, which an empty representation id shrinks to a few bytes:
        the most expansion work for the shortest URLs. */
    std::string longTemplateShortUrls()
    {
        const std::string tag = "$RepresentationID$";
        const auto tags = (maxDashSegmentUrlBytes - 8) / (int) tag.size();
        return manifestAround ("mediaPresentationDuration=\"PT400000S\"", "id=\"\"",
                               "<SegmentTemplate media=\"" + repeated (tag, tags) + "$Number$\" duration=\"2\"/>");
    }

    /** Segment URLs of the longest length taken, until the list's byte limit. */
    std::string longUrlsToByteLimit()
    {
        const auto folderBytes = manifestUrl.lastIndexOfChar ('/') + 1;
        const auto name = std::string ((size_t) (maxDashSegmentUrlBytes - folderBytes - 6), 'n');
        return manifestAround ("mediaPresentationDuration=\"PT400000S\"", "id=\"a\"",
                               "<SegmentTemplate media=\"" + name + "$Number%06d$\" duration=\"2\"/>");
    }

    /** A BaseURL that fills the manifest, in front of a segment list. */
    std::string hugeBaseUrl()
    {
        const auto manifest = manifestAround ("", "id=\"a\"", "<BaseURL>/</BaseURL><SegmentList><SegmentURL media=\"s.m4s\"/></SegmentList>");
        const auto at = manifest.find ("/</BaseURL>");
        return manifest.substr (0, at) + std::string ((size_t) maxDashManifestBytes - manifest.size(), 'b') + manifest.substr (at);
    }

    /** The most elements a manifest can hold: an empty S for each 4 bytes. */
    std::string manyEmptyElements()   { return filledTimeline ("$Number$", "<S/>"); }

    /** A new attribute name every few bytes, which the XML parser would pool one by one. */
    std::string distinctNames()
    {
        return filledManifest ("<MPD><Period><AdaptationSet mimeType=\"audio/mp4\"",
                               [] (int i) { return " a" + std::to_string (i) + "=\"\""; },
                               "/></Period></MPD>");
    }

    /** One attribute value as long as the manifest allows, with as many entity references as
        a value may hold, spread through it. */
    std::string entitiesInLongValue()
    {
        const auto manifest = manifestAround ("", "id=\"a\" note=\"|\"", "");
        const auto at = manifest.find ('|');
        const std::string entity = "&amp;";
        const auto runs = (size_t) entitiesPerValue + 1;
        const auto run = std::string (((size_t) maxDashManifestBytes - manifest.size()) / runs - entity.size(), 'v');
        return manifest.substr (0, at) + run + repeated (entity + run, entitiesPerValue) + manifest.substr (at + 1);
    }

    double peakResidentMegabytes()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_maxrss / 1024.0;
    }

    void parseRepeatedly (benchmark::State& state, const std::string& text, const char* expectedStatus)
    {
        const auto manifestText = juce::String::fromUTF8 (text.data(), (int) text.size());
        size_t segments = 0;

        for (auto _ : state)
        {
            DashManifest manifest;
            juce::String status;

            if (parseManifestText (manifestText, manifestUrl, clockMs, manifest, status) != (*expectedStatus == 0)
                || status != expectedStatus)
            {
                const auto error = "unexpected result: " + status;
                return state.SkipWithError (error.toRawUTF8());
            }

            segments = manifest.segmentUrls.size();
            benchmark::DoNotOptimize (manifest);
        }

        state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.size());
        state.counters["manifest_bytes"] = (double) text.size();
        state.counters["segments"] = (double) segments;
        state.counters["peak_rss_MB"] = peakResidentMegabytes();
    }

    void BM_AmplifyingTemplate (benchmark::State& state)    { parseRepeatedly (state, amplifyingManifest(), "MPD segment URL too long"); }
    void BM_LongSegmentList (benchmark::State& state)       { parseRepeatedly (state, longSegmentList(), ""); }
    void BM_LongSegmentTimeline (benchmark::State& state)   { parseRepeatedly (state, longSegmentTimeline(), ""); }
    void BM_LongTemplateShortUrls (benchmark::State& state) { parseRepeatedly (state, longTemplateShortUrls(), ""); }
    void BM_LongUrlsToByteLimit (benchmark::State& state)   { parseRepeatedly (state, longUrlsToByteLimit(), ""); }
    void BM_HugeBaseUrl (benchmark::State& state)           { parseRepeatedly (state, hugeBaseUrl(), "MPD segment URL too long"); }
    void BM_ManyEmptyElements (benchmark::State& state)     { parseRepeatedly (state, manyEmptyElements(), ""); }
    void BM_DistinctNames (benchmark::State& state)         { parseRepeatedly (state, distinctNames(), "MPD XML parse error"); }
    void BM_EntitiesInLongValue (benchmark::State& state)   { parseRepeatedly (state, entitiesInLongValue(), ""); }
}

BENCHMARK (BM_AmplifyingTemplate)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LongSegmentList)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LongSegmentTimeline)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LongTemplateShortUrls)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LongUrlsToByteLimit)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_HugeBaseUrl)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ManyEmptyElements)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DistinctNames)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EntitiesInLongValue)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
