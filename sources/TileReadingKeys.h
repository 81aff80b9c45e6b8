#pragma once

#include "TileReading.h"

#include <array>
#include <optional>
#include <string_view>

/** The short names of the readings a compact panel can show large, as the session file writes
    them: "short-term", "integrated", "momentary". */
namespace TileReadingKeys
{
    constexpr std::array<TileReading, 3> all { TileReading::shortTerm, TileReading::integrated, TileReading::momentary };

    /** "short-term", "integrated" or "momentary". */
    const char* keyOf (TileReading) noexcept;

    /** The reading with this key, if any. */
    std::optional<TileReading> readingWithKey (std::string_view key) noexcept;
}
