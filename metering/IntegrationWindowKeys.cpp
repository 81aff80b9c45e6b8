/*
 * Maps windows to short keys and back, and cycles through the windows. windowWithKey compares
 * against keyOf for each entry of all, and next steps through all, wrapping to the first.
 */
#include "IntegrationWindowKeys.h"

const char* IntegrationWindowKeys::keyOf (IntegrationWindow window) noexcept
{
    switch (window)
    {
        case IntegrationWindow::last10Minutes: return "10m";
        case IntegrationWindow::lastHour:      return "1h";
        case IntegrationWindow::last24Hours:   return "24h";
        case IntegrationWindow::sinceReset:    break;
    }

    return "reset";
}

std::optional<IntegrationWindow> IntegrationWindowKeys::windowWithKey (std::string_view key) noexcept
{
    for (const auto window : all)
        if (key == keyOf (window))
            return window;

    return std::nullopt;
}

IntegrationWindow IntegrationWindowKeys::next (IntegrationWindow window) noexcept
{
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i] == window)
            return all[(i + 1) % all.size()];

    // Reached only for a value outside all.
    return IntegrationWindow::sinceReset;
}
