#pragma once

#include <string>

/** A response body sent gzip-compressed when the client says it takes that (Prometheus does):
    a scrape of a large wall shrinks about tenfold on the wire. [any thread] */
class GzipBody
{
public:
    static constexpr int compressionLevel = 6;   // zlib's default: most of the gain for little time

    /** True when an Accept-Encoding header's value lists gzip (or "*") without q=0. */
    static bool isAccepted (const char* acceptEncoding);

    /** The bytes in the gzip format. */
    static std::string compress (const std::string& body);
};
