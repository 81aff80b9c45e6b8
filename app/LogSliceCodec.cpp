/*
 * Packs each slice energy as a 16-bit level code, low byte first, and unpacks the codes back into
 * energies.
 */
#include "LogSliceCodec.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    constexpr double highestCode = std::numeric_limits<std::uint16_t>::max();
}

std::vector<std::uint8_t> LogSliceCodec::encode (const std::vector<double>& energies)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve (energies.size() * bytesPerSlice);

    for (const auto energy : energies)
    {
        double code = 0.0;

        if (energy > 0.0 && std::isfinite (energy))
            code = std::clamp (std::round ((10.0 * std::log10 (energy) - minimumLevel) * codesPerDb), 0.0, highestCode);

        const auto value = (std::uint16_t) code;
        bytes.push_back ((std::uint8_t) (value & 0xffu));
        bytes.push_back ((std::uint8_t) (value >> 8));
    }

    return bytes;
}

std::vector<double> LogSliceCodec::decode (const std::uint8_t* bytes, std::size_t size)
{
    std::vector<double> energies;
    energies.reserve (size / bytesPerSlice);

    // Stopping at i + 1 < size skips a lone last byte, so 5 bytes decode to two slices.
    for (std::size_t i = 0; i + 1 < size; i += bytesPerSlice)
    {
        const auto value = (unsigned int) bytes[i] | ((unsigned int) bytes[i + 1] << 8);
        energies.push_back (value == 0 ? 0.0 : std::pow (10.0, (minimumLevel + value / codesPerDb) / 10.0));
    }

    return energies;
}
