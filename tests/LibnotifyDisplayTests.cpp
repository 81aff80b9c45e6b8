// libnotify's display where there is no desktop to notify: without a session bus named in the
// environment it gives up at once (and never launches a bus), and a named bus that is not
// there makes a notification fail, with the reason in words, instead of holding the caller.
#include "app/LibnotifyDisplay.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

TEST (LibnotifyDisplay, WithoutASessionBus)
{
    using Outcome = NoticeDisplay::Outcome;
    testsupport::TemporaryFolder runtime;

    struct Case
    {
        const char* what;
        juce::String busAddress;    // empty: unset
        juce::String runtimeFolder; // empty: unset
        Outcome opened;
        Outcome shown;
    };

    const auto nowhere = "unix:path=" + runtime.getChildFile ("no-bus-here").getFullPathName();
    const Case cases[] = {
        { "no address, no runtime folder", {}, {}, Outcome::unavailable, Outcome::unavailable },
        { "no address, a runtime folder without a bus", {}, runtime.getFile().getFullPathName(),
          Outcome::unavailable, Outcome::unavailable },
        { "an address where no bus listens", nowhere, runtime.getFile().getFullPathName(), Outcome::done, Outcome::failed },
    };

    for (const auto& c : cases)
    {
        const testsupport::ScopedEnvironmentVariable address ("DBUS_SESSION_BUS_ADDRESS", c.busAddress);
        const testsupport::ScopedEnvironmentVariable folder ("XDG_RUNTIME_DIR", c.runtimeFolder);

        LibnotifyDisplay display;
        const auto opened = display.open();
        EXPECT_EQ (opened.outcome, c.opened) << c.what << ": " << opened.detail;

        if (opened.outcome != Outcome::done)
        {
            EXPECT_EQ (opened.detail, "no session bus") << c.what;
            continue;
        }

        const auto shown = display.show (1, { "Silence", "#1 http://127.0.0.1/a.m3u8", DesktopNotice::Urgency::critical });
        EXPECT_EQ (shown.outcome, c.shown) << c.what;
        EXPECT_FALSE (shown.detail.empty()) << c.what;
        EXPECT_EQ (display.close (1).outcome, Outcome::done) << c.what << ": nothing shown, nothing to close";
    }
}
