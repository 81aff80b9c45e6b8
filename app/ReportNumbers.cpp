/*
 * Rounds readings to one decimal, and formats them as text that is empty for a missing or
 * non-finite value.
 */
#include "app/ReportNumbers.h"

#include <cmath>
#include <cstdio>

double ReportNumbers::rounded (double value) noexcept
{
    const auto result = std::round (value * decimalsPerUnit) / decimalsPerUnit;
    // E.g. -0.04 rounds to -0.0, equal to 0.0, so it becomes plain 0.
    return result == 0.0 ? 0.0 : result;   // no negative zero
}

std::string ReportNumbers::oneDecimal (const std::optional<double>& value)
{
    if (! value || ! std::isfinite (*value))
        return {};

    char text[32];
    std::snprintf (text, sizeof (text), "%.1f", rounded (*value));
    return text;
}
