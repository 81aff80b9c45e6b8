/*
 * Checks an Accept-Encoding value for gzip and compresses a body with JUCE's gzip stream.
 */
#include "app/GzipBody.h"

#include <juce_core/juce_core.h>

bool GzipBody::isAccepted (const char* acceptEncoding)
{
    if (acceptEncoding == nullptr)
        return false;

    // "gzip, deflate", "gzip;q=1.0, identity; q=0.5, *;q=0": codings, each with an optional weight.
    for (const auto& item : juce::StringArray::fromTokens (juce::String (acceptEncoding), ",", {}))
    {
        const auto coding = item.upToFirstOccurrenceOf (";", false, false).trim();
        const auto weight = item.fromFirstOccurrenceOf (";", false, false).removeCharacters (" \t");
        // A zero weight refuses a coding: "gzip;q=0" and "gzip;q=0.0" are refused, "gzip;q=0.5" is
        // accepted, and a weight that does not read as a number counts as 0.
        const bool refused = weight.startsWithIgnoreCase ("q=") && weight.substring (2).getDoubleValue() <= 0.0;

        if ((coding.equalsIgnoreCase ("gzip") || coding == "*") && ! refused)
            return true;
    }

    return false;
}

std::string GzipBody::compress (const std::string& body)
{
    juce::MemoryOutputStream compressed;

    {
        // The inner scope ends the gzip stream before the data is read, so its last block is
        // written into compressed.
        juce::GZIPCompressorOutputStream gzip (compressed, compressionLevel, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        gzip.write (body.data(), body.size());
    }

    return { static_cast<const char*> (compressed.getData()), compressed.getDataSize() };
}
