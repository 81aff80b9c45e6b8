// Feeds arbitrary bytes to the DASH manifest parser and the segment template expansion.
// The bytes are read as manifest text the same way a downloaded body is (UTF-8 when valid,
// otherwise one byte per character), and the same text is also used as a template, a
// representation identifier and a base URL.

#include <cstddef>
#include <cstdint>

#include "streams/DashManifest.h"

namespace
{
    // A fixed clock keeps runs reproducible: 2026-01-01T00:00:00Z.
    constexpr juce::int64 clockMs = 1767225600000;

    int readInt (const std::uint8_t* data, std::size_t size, std::size_t offset)
    {
        std::uint32_t value = 0;

        for (std::size_t i = 0; i < 4 && offset + i < size; ++i)
            value |= (std::uint32_t) data[offset + i] << (8 * i);

        return (int) value;
    }

    bool withinLimits (const DashManifest& manifest)
    {
        size_t listBytes = 0;

        for (const auto& url : manifest.segmentUrls)
        {
            if (url.getNumBytesAsUTF8() > (size_t) maxDashSegmentUrlBytes)
                return false;

            listBytes += url.getNumBytesAsUTF8();
        }

        return manifest.segmentUrls.size() <= (size_t) maxDashSegments
            && listBytes <= (size_t) maxDashSegmentListBytes
            && manifest.initUrl.getNumBytesAsUTF8() <= (size_t) maxDashSegmentUrlBytes;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto text = juce::String::createStringFromData (data, (int) size);

    DashManifest manifest;
    juce::String status;

    // The list never grows past its limits, whatever the manifest says.
    if (parseManifestText (text, "http://127.0.0.1/dash/stream.mpd", clockMs, manifest, status)
        && ! withinLimits (manifest))
        __builtin_trap();

    const auto number = readInt (data, size, 0);
    const auto bandwidth = readInt (data, size, 4);
    const auto time = (juce::int64) (((juce::uint64) (juce::uint32) readInt (data, size, 8) << 32)
                                     | (juce::uint32) readInt (data, size, 12));

    const auto expanded = expandSegmentTemplate (text, text.substring (0, 16), bandwidth, number, time);
    resolveUrl (text, expanded);
    return 0;
}
