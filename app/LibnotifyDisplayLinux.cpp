#include "app/LibnotifyDisplay.h"

#include <libnotify/notify.h>

#include <map>

namespace
{
    constexpr const char* applicationName = "Tarnowell";

    /** True when the environment names a session bus. glib would otherwise try to launch one
        (dbus-launch --autolaunch), which a program that merely notifies must never do. */
    bool sessionBusNamed()
    {
        const auto* address = g_getenv ("DBUS_SESSION_BUS_ADDRESS");

        if (address != nullptr && *address != '\0')
            return true;

        const auto* runtime = g_getenv ("XDG_RUNTIME_DIR");

        if (runtime == nullptr || *runtime == '\0')
            return false;

        auto* socket = g_build_filename (runtime, "bus", nullptr);
        const bool exists = g_file_test (socket, G_FILE_TEST_EXISTS);
        g_free (socket);
        return exists;
    }

    NoticeDisplay::Result failure (NoticeDisplay::Outcome outcome, GError* error, const char* otherwise)
    {
        NoticeDisplay::Result result { outcome, error != nullptr && error->message != nullptr ? error->message : otherwise };
        g_clear_error (&error);
        return result;
    }
}

struct LibnotifyDisplay::State
{
    GMainContext* context = nullptr;      // this thread's default while the display lives
    bool initialised = false;             // notify_init succeeded
    std::map<NoticeId, NotifyNotification*> shown;   // one reference each
};

LibnotifyDisplay::LibnotifyDisplay()
    : state (std::make_unique<State>())
{
}

LibnotifyDisplay::~LibnotifyDisplay()
{
    for (auto& entry : state->shown)
        g_object_unref (entry.second);

    state->shown.clear();

    if (state->initialised)
        notify_uninit();

    if (state->context != nullptr)
    {
        takeEvents();
        g_main_context_pop_thread_default (state->context);
        g_main_context_unref (state->context);
    }
}

NoticeDisplay::Result LibnotifyDisplay::open()
{
    if (! sessionBusNamed())
        return { Outcome::unavailable, "no session bus" };

    // The bus's signals for libnotify's proxy land here, never in the global default context,
    // which nobody runs in this program.
    state->context = g_main_context_new();
    g_main_context_push_thread_default (state->context);

    state->initialised = notify_init (applicationName);

    if (! state->initialised)
        return { Outcome::unavailable, "libnotify cannot start" };

    return {};
}

NoticeDisplay::Result LibnotifyDisplay::show (NoticeId id, const DesktopNotice& notice)
{
    // The body may be read as markup by the server: the source's name is escaped.
    auto* body = g_markup_escape_text (notice.body.c_str(), -1);
    auto* notification = notify_notification_new (notice.summary.c_str(), body, nullptr);
    g_free (body);

    notify_notification_set_urgency (notification, notice.urgency == DesktopNotice::Urgency::critical
                                                       ? NOTIFY_URGENCY_CRITICAL : NOTIFY_URGENCY_NORMAL);
    GError* error = nullptr;
    const bool sent = notify_notification_show (notification, &error);
    takeEvents();

    if (! sent)
    {
        g_object_unref (notification);
        return failure (Outcome::failed, error, "the notification server did not answer");
    }

    g_clear_error (&error);

    if (state->shown.size() >= mostOpen)
    {
        g_object_unref (state->shown.begin()->second);
        state->shown.erase (state->shown.begin());
    }

    state->shown[id] = notification;
    return {};
}

NoticeDisplay::Result LibnotifyDisplay::close (NoticeId id)
{
    const auto found = state->shown.find (id);

    if (found == state->shown.end())
        return {};

    auto* notification = found->second;
    state->shown.erase (found);

    // One dismissed already is an error to the server: nothing to tell anyone.
    GError* error = nullptr;
    notify_notification_close (notification, &error);
    g_clear_error (&error);
    g_object_unref (notification);
    takeEvents();
    return {};
}

void LibnotifyDisplay::takeEvents()
{
    if (state->context == nullptr)
        return;

    for (int i = 0; i < mostEventsTakenAtOnce && g_main_context_iteration (state->context, FALSE); ++i)
    {
    }
}
