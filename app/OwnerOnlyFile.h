#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

/** A small secret file read whole, and only when nobody but its owner may read it.

    Linux: a regular file (a symbolic link is not followed) owned by this user whose mode gives
    the group and others nothing (chmod 600 or 400); anything else is refused, unread.
    Windows: the file is read as it is (its access list is the user's to keep private; the
    README says so). */
class OwnerOnlyFile
{
public:
    enum class Outcome
    {
        read,
        unreadable,   // missing, not a regular file, or cannot be opened
        tooOpen,      // the group or others may use it, or another user owns it
        tooLarge      // more than maxBytes
    };

    struct Contents
    {
        Outcome outcome = Outcome::unreadable;
        std::string bytes;      // with Outcome::read
        juce::String problem;   // the file and what is wrong with it, in words
    };

    static Contents read (const juce::File& file, std::size_t maxBytes);
};
