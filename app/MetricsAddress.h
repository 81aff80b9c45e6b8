#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** Where the metrics server listens, as --metrics names it: "HOST:PORT", HOST an IPv4 address
    or "localhost", PORT 1 to 65535; ":PORT" alone is 127.0.0.1. Anything else is refused, and
    nothing is looked up. */
struct MetricsAddress
{
    static constexpr int lowestPort = 1;
    static constexpr int highestPort = 65535;
    static constexpr const char* loopbackHost = "127.0.0.1";

    juce::String host = loopbackHost;   // dotted IPv4
    int port = 0;

    /** True for 127.0.0.0/8: only this machine can reach it. */
    bool isLoopback() const;

    /** "HOST:PORT", as civetweb's listening_ports takes it. */
    juce::String text() const   { return host + ":" + juce::String (port); }

    /** The address the text names; none, and why in `problem`, when it names none. */
    static std::optional<MetricsAddress> parse (const juce::String& text, juce::String& problem);
};
