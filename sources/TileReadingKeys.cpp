/*
 * Maps each tile reading to its session-file key and back through one table, so both directions
 * stay in step.
 */
#include "TileReadingKeys.h"

namespace
{
    struct Named
    {
        TileReading reading;
        const char* key;
    };

    // One key per reading, short-term (the default) first.
    constexpr Named names[] { { TileReading::shortTerm,  "short-term" },
                              { TileReading::integrated, "integrated" },
                              { TileReading::momentary,  "momentary" } };

    // Fails the build if a reading is added to all without a key here.
    static_assert (std::size (names) == TileReadingKeys::all.size(), "every reading has its key");
}

const char* TileReadingKeys::keyOf (TileReading reading) noexcept
{
    for (const auto& named : names)
        if (named.reading == reading)
            return named.key;

    // A value missing from the table gets the default short-term key.
    return names[0].key;
}

std::optional<TileReading> TileReadingKeys::readingWithKey (std::string_view key) noexcept
{
    for (const auto& named : names)
        if (key == named.key)
            return named.reading;

    // An unknown key gives no reading, leaving the default to the caller.
    return std::nullopt;
}
