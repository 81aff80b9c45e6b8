/*
 * Reads a small file whole on Windows with no ownership or permission check, refusing it when it
 * is missing, unopenable or larger than maxBytes.
 */
#include "app/OwnerOnlyFile.h"

OwnerOnlyFile::Contents OwnerOnlyFile::read (const juce::File& file, std::size_t maxBytes)
{
    const auto path = file.getFullPathName();

    if (! file.existsAsFile())
        return { Outcome::unreadable, {}, path + " is not a file" };

    if (file.getSize() > (juce::int64) maxBytes)
        return { Outcome::tooLarge, {}, path + " is larger than " + juce::String ((juce::int64) maxBytes) + " bytes" };

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return { Outcome::unreadable, {}, path + " cannot be read" };

    // Asks for maxBytes + 1 bytes, so a file that grew after the size check is still refused as
    // too large.
    std::string bytes (maxBytes + 1, '\0');
    const auto length = in.read (bytes.data(), (int) bytes.size());

    if (length < 0)
        return { Outcome::unreadable, {}, path + " cannot be read" };

    if ((std::size_t) length > maxBytes)
        return { Outcome::tooLarge, {}, path + " is larger than " + juce::String ((juce::int64) maxBytes) + " bytes" };

    bytes.resize ((std::size_t) length);
    return { Outcome::read, std::move (bytes), {} };
}
