#pragma once

#include <cstdint>
#include <string>

/** One desktop notification as the program asks for it: plain UTF-8 text, which whoever shows
    it escapes as its desktop needs. */
struct DesktopNotice
{
    enum class Urgency
    {
        normal,     // shown, and let go by the desktop as it likes
        critical    // kept in view until it is closed or dismissed
    };

    std::string summary;   // the alarm in words: "Silence"
    std::string body;      // the panel it concerns: "#3 http://host/path"
    Urgency urgency = Urgency::normal;

    bool operator== (const DesktopNotice& other) const
    {
        return summary == other.summary && body == other.body && urgency == other.urgency;
    }
};

/** The program's own number of a notification it shows, to close it by later. */
using NoticeId = std::uint64_t;
