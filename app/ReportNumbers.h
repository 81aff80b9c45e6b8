#pragma once

#include <optional>
#include <string>

/** Readings as the reports write them: rounded to one decimal, as the panels show them. */
namespace ReportNumbers
{
    constexpr double decimalsPerUnit = 10.0;

    /** The value rounded to one decimal. */
    double rounded (double value) noexcept;

    /** "-23.0"; empty for no value; never "-0.0". */
    std::string oneDecimal (const std::optional<double>& value);
}
