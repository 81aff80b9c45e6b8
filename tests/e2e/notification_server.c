/* A stand-in for a desktop's notification server, for the end-to-end tests: owns
   org.freedesktop.Notifications on the session bus and answers Notify, CloseNotification,
   GetCapabilities and GetServerInformation as a server does, showing nothing. Prints "ready" on
   stdout once the name is its own; ends on SIGTERM or SIGINT, or when it loses the name. */
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>

#define SERVER_NAME "org.freedesktop.Notifications"
#define SERVER_PATH "/org/freedesktop/Notifications"
#define CLOSED_BY_CALL 3u   /* NotificationClosed's reason: closed by CloseNotification */

/* Parsed in main. Its single interface is the interfaces[0] that bus_acquired registers. */
static const gchar interface_xml[] =
    "<node>"
    "  <interface name='org.freedesktop.Notifications'>"
    "    <method name='Notify'>"
    "      <arg type='s' name='app_name' direction='in'/>"
    "      <arg type='u' name='replaces_id' direction='in'/>"
    "      <arg type='s' name='app_icon' direction='in'/>"
    "      <arg type='s' name='summary' direction='in'/>"
    "      <arg type='s' name='body' direction='in'/>"
    "      <arg type='as' name='actions' direction='in'/>"
    "      <arg type='a{sv}' name='hints' direction='in'/>"
    "      <arg type='i' name='expire_timeout' direction='in'/>"
    "      <arg type='u' name='id' direction='out'/>"
    "    </method>"
    "    <method name='CloseNotification'>"
    "      <arg type='u' name='id' direction='in'/>"
    "    </method>"
    "    <method name='GetCapabilities'>"
    "      <arg type='as' name='capabilities' direction='out'/>"
    "    </method>"
    "    <method name='GetServerInformation'>"
    "      <arg type='s' name='name' direction='out'/>"
    "      <arg type='s' name='vendor' direction='out'/>"
    "      <arg type='s' name='version' direction='out'/>"
    "      <arg type='s' name='protocol_version' direction='out'/>"
    "    </method>"
    "    <signal name='NotificationClosed'>"
    "      <arg type='u' name='id'/>"
    "      <arg type='u' name='reason'/>"
    "    </signal>"
    "  </interface>"
    "</node>";

/* Pre-incremented, so new ids start at 1 and the reserved id 0 is never handed out. */
static guint32 last_id = 0;
/* Global so that the bus callbacks and the signal handler can quit the loop. */
static GMainLoop* loop = NULL;

static void method_called (GDBusConnection* connection, const gchar* sender, const gchar* path,
                           const gchar* interface, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer data)
{
    (void) sender; (void) data;

    if (g_strcmp0 (method, "Notify") == 0)
    {
        guint32 replaces = 0;
        /* Only the replaces_id argument is read; the other Notify arguments are accepted and
           ignored. */
        g_variant_get_child (parameters, 1, "u", &replaces);
        /* replaces_id 0 gets the next id (1, then 2, ...). A nonzero replaces_id, for example 7,
           is returned as it is and leaves the counter unchanged. */
        g_dbus_method_invocation_return_value (invocation, g_variant_new ("(u)", replaces != 0 ? replaces : ++last_id));
    }
    else if (g_strcmp0 (method, "CloseNotification") == 0)
    {
        guint32 id = 0;
        g_variant_get (parameters, "(u)", &id);
        /* Emitted with a NULL destination, so it goes to every listener, and before the reply to
           the call. */
        g_dbus_connection_emit_signal (connection, NULL, path, interface, "NotificationClosed",
                                       g_variant_new ("(uu)", id, CLOSED_BY_CALL), NULL);
        g_dbus_method_invocation_return_value (invocation, NULL);
    }
    else if (g_strcmp0 (method, "GetCapabilities") == 0)
    {
        /* NULL-terminated, as the ^as format needs. */
        const gchar* capabilities[] = { "body", NULL };
        g_dbus_method_invocation_return_value (invocation, g_variant_new ("(^as)", capabilities));
    }
    else if (g_strcmp0 (method, "GetServerInformation") == 0)
    {
        g_dbus_method_invocation_return_value (invocation, g_variant_new ("(ssss)", "tarnowell-test-server", "Tarnowell", "1", "1.2"));
    }
    else
    {
        /* Any other method gets the standard D-Bus unknown-method error, with the method's name as
           the message. */
        g_dbus_method_invocation_return_dbus_error (invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

/* Only method calls are handled; the interface has no properties to get or set. */
static const GDBusInterfaceVTable vtable = { method_called, NULL, NULL, { 0 } };

static void bus_acquired (GDBusConnection* connection, const gchar* name, gpointer data)
{
    /* The parsed node arrives as the user data given to g_bus_own_name. */
    GDBusNodeInfo* node = data;
    GError* error = NULL;
    (void) name;

    /* Registration returns 0 on failure; the loop then quits, so the process ends instead of
       holding the name while answering nothing. */
    if (g_dbus_connection_register_object (connection, SERVER_PATH, node->interfaces[0], &vtable, NULL, NULL, &error) == 0)
    {
        fprintf (stderr, "notification_server: %s\n", error->message);
        g_error_free (error);
        g_main_loop_quit (loop);
    }
}

static void name_acquired (GDBusConnection* connection, const gchar* name, gpointer data)
{
    (void) connection; (void) name; (void) data;
    /* Flushed at once, because stdout is likely a pipe to the test and a buffered "ready" would
       keep the test waiting. */
    printf ("ready\n");
    fflush (stdout);
}

static void name_lost (GDBusConnection* connection, const gchar* name, gpointer data)
{
    (void) connection; (void) data;
    /* Because of DO_NOT_QUEUE, a name already held by another process leads here and ends the
       server instead of waiting in line. */
    fprintf (stderr, "notification_server: %s is not ours\n", name);
    g_main_loop_quit (loop);
}

static gboolean stop (gpointer data)
{
    (void) data;
    g_main_loop_quit (loop);
    /* Removing the source makes each signal handler run once; the first SIGTERM or SIGINT stops
       the loop. */
    return G_SOURCE_REMOVE;
}

int main (void)
{
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml (interface_xml, NULL);
    loop = g_main_loop_new (NULL, FALSE);
    /* Handlers added this way run inside the main loop rather than in signal context, so quitting
       the loop from them is allowed. */
    g_unix_signal_add (SIGTERM, stop, NULL);
    g_unix_signal_add (SIGINT, stop, NULL);

    const guint owner = g_bus_own_name (G_BUS_TYPE_SESSION, SERVER_NAME, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                        bus_acquired, name_acquired, name_lost, node, NULL);
    g_main_loop_run (loop);
    /* Released only after the loop ends, whether by signal, lost name or failed registration. */
    g_bus_unown_name (owner);
    g_main_loop_unref (loop);
    g_dbus_node_info_unref (node);
    return 0;
}
