/*
 * Parses a metrics address by splitting at the last colon. It checks the port's digits and range,
 * and accepts as host only nothing, "localhost" or four decimal octets, which it stores in plain
 * form.
 */
#include "app/MetricsAddress.h"

namespace
{
    // An IPv4 address: four octets of up to three digits, each at most 255; 127.x.x.x is loopback.
    constexpr int octetCount = 4, highestOctet = 255, longestOctetDigits = 3, loopbackFirstOctet = 127;
    constexpr int longestPortDigits = 5;

    bool isDigits (const juce::String& text, int longest)
    {
        // The length cap comes before getIntValue, so a long run of digits cannot overflow, and an
        // empty field fails here.
        return text.isNotEmpty() && text.length() <= longest && text.containsOnly ("0123456789");
    }

    /** The address in its plain dotted form, if it is one. */
    std::optional<juce::String> dottedIpv4 (const juce::String& host)
    {
        const auto octets = juce::StringArray::fromTokens (host, ".", {});

        if (octets.size() != octetCount)
            return std::nullopt;

        juce::StringArray plain;

        for (const auto& octet : octets)
        {
            if (! isDigits (octet, longestOctetDigits) || octet.getIntValue() > highestOctet)
                return std::nullopt;

            plain.add (juce::String (octet.getIntValue()));
        }

        return plain.joinIntoString (".");
    }
}

bool MetricsAddress::isLoopback() const
{
    return host.upToFirstOccurrenceOf (".", false, false).getIntValue() == loopbackFirstOctet;
}

std::optional<MetricsAddress> MetricsAddress::parse (const juce::String& text, juce::String& problem)
{
    const auto colon = text.lastIndexOfChar (':');

    if (colon < 0)
    {
        problem = "a metrics address is HOST:PORT or :PORT";
        return std::nullopt;
    }

    const auto hostText = text.substring (0, colon);
    const auto portText = text.substring (colon + 1);
    // A non-numeric or over-long port becomes 0, which the range check refuses with the same
    // message as "0" or "70000".
    const auto port = isDigits (portText, longestPortDigits) ? portText.getIntValue() : 0;

    if (port < lowestPort || port > highestPort)
    {
        problem = "a metrics port is a number from " + juce::String (lowestPort) + " to " + juce::String (highestPort);
        return std::nullopt;
    }

    MetricsAddress address;
    address.port = port;

    // An empty host, as in ":9100", or "localhost" keeps the default 127.0.0.1.
    if (hostText.isEmpty() || hostText == "localhost")
        return address;

    const auto dotted = dottedIpv4 (hostText);

    if (! dotted.has_value())
    {
        problem = "a metrics host is an IPv4 address (like 127.0.0.1 or 0.0.0.0) or localhost";
        return std::nullopt;
    }

    address.host = *dotted;
    return address;
}
