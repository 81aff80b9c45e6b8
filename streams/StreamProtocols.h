#pragma once

#include <string>

/** Which of FFmpeg's protocols a stream URL may use, and what whatever it refers to may open.

    A URL the user gives may use the web (http, https; through a proxy when http_proxy is
    set), a plain or TLS connection (tcp, tls), or one of the transports of broadcast and
    contribution feeds: udp, rtp (over udp), srt, rtmp and rtmps. What the URL refers to (an
    HLS playlist's variants, segments and keys) may open only the protocols of its own kind:
    a playlist from the web may open the web and nothing else, never a local file, a pipe or
    a part of another file. A local path or "file:" URL may refer to local files and the web. */
class StreamProtocols
{
public:
    /** The URL's scheme in lower case ("" for a local path). */
    static std::string schemeOf (const std::string& url);

    /** True when a URL of this scheme may be played; otherwise `reason` says why not. */
    static bool isAllowed (const std::string& url, std::string& reason);

    /** FFmpeg's protocol_whitelist for this URL and whatever it refers to (empty when the
        URL may not be played at all). */
    static const char* whitelistFor (const std::string& url);
};
