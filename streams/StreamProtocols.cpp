#include "streams/StreamProtocols.h"

#include <algorithm>
#include <cctype>

namespace
{
    struct SchemeRule { const char* scheme; const char* whitelist; };

    // The web, as a URL of it may open (its playlists, segments and keys); httpproxy is how
    // FFmpeg reaches https through a proxy.
    constexpr const char* webProtocols = "http,https,tcp,tls,crypto,httpproxy";

    constexpr SchemeRule rules[] =
    {
        { "",       "file,http,https,tcp,tls,crypto,httpproxy,data" },   // a local path
        { "file",   "file,http,https,tcp,tls,crypto,httpproxy,data" },
        { "http",   webProtocols },
        { "https",  webProtocols },
        { "tcp",    webProtocols },
        { "tls",    webProtocols },
        { "crypto", webProtocols },
        { "udp",    "udp" },
        { "rtp",    "rtp,udp" },
        { "srt",    "srt" },
        { "rtmp",   "rtmp,tcp" },
        { "rtmps",  "rtmps,tls,tcp" },
    };

    const SchemeRule* ruleFor (const std::string& scheme)
    {
        for (const auto& rule : rules)
            if (scheme == rule.scheme)
                return &rule;

        return nullptr;
    }
}

std::string StreamProtocols::schemeOf (const std::string& url)
{
    const auto end = url.find ("://");

    if (end == std::string::npos)
        return {};

    auto scheme = url.substr (0, end);
    std::transform (scheme.begin(), scheme.end(), scheme.begin(),
                    [] (unsigned char c) { return (char) std::tolower (c); });
    return scheme;
}

bool StreamProtocols::isAllowed (const std::string& url, std::string& reason)
{
    const auto scheme = schemeOf (url);

    if (ruleFor (scheme) != nullptr)
        return true;

    reason = "protocol not allowed: " + scheme;
    return false;
}

const char* StreamProtocols::whitelistFor (const std::string& url)
{
    const auto* rule = ruleFor (schemeOf (url));
    return rule != nullptr ? rule->whitelist : "";
}
