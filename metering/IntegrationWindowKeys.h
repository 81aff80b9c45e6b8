#pragma once

#include "IntegrationWindow.h"

#include <array>
#include <optional>
#include <string_view>

/** The short names of the integration windows, as files and labels write them: "reset",
    "10m", "1h", "24h". A session file keeps a panel's window by its key, and a panel's
    integrated row shows it beside the "I" ("I 1h"; since RESET it shows the "I" alone). */
namespace IntegrationWindowKeys
{
    constexpr std::array<IntegrationWindow, 4> all { IntegrationWindow::sinceReset, IntegrationWindow::last10Minutes,
                                                     IntegrationWindow::lastHour, IntegrationWindow::last24Hours };

    /** "reset", "10m", "1h" or "24h". */
    const char* keyOf (IntegrationWindow) noexcept;

    /** The window with this key, if any. */
    std::optional<IntegrationWindow> windowWithKey (std::string_view key) noexcept;

    /** The window after this one, the first after the last: what a click on the label chooses. */
    IntegrationWindow next (IntegrationWindow) noexcept;
}
