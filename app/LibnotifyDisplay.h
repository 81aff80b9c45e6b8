#pragma once

#include "app/NoticeDisplay.h"

#include <juce_core/juce_core.h>

#include <memory>

/** Freedesktop notifications on the session bus, through libnotify (Linux only). Every call is
    a synchronous D-Bus call that may wait up to the bus's timeout: use it from a NoticeThread.

    open() finds no session bus when neither DBUS_SESSION_BUS_ADDRESS nor $XDG_RUNTIME_DIR/bus
    names one (so that no bus is ever launched for the program), and says so as `unavailable`.
    A bus without a notification server makes each show `failed`. The bus's signals (a
    notification dismissed) are taken into a main context of the notifier thread's own, which
    takeEvents empties. At most mostOpen notifications are kept to close later; beyond that the
    oldest is let go (left to the desktop). */
class LibnotifyDisplay final : public NoticeDisplay
{
public:
    static constexpr size_t mostOpen = 1024;
    static constexpr int mostEventsTakenAtOnce = 64;

    LibnotifyDisplay();
    ~LibnotifyDisplay() override;

    Result open() override;
    Result show (NoticeId id, const DesktopNotice& notice) override;
    Result close (NoticeId id) override;
    void takeEvents() override;

private:
    struct State;   // libnotify's and glib's objects, kept out of this header
    std::unique_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (LibnotifyDisplay)
};
