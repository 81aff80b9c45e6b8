#!/usr/bin/env python3
"""End-to-end test of the desktop notifications of alarms, on a session bus of its own.

Runs itself again under dbus-run-session, with a stand-in notification server (built with the
tests) owning org.freedesktop.Notifications and dbus-monitor watching the Notify and
CloseNotification calls on that bus. In a private X server, one window measures a -23 LUFS
stream (#1) and a stream of silence (#2, its URL with a query that no notification may
show); a second window, started with --no-notify, measures the silence alone. Exactly one
Notify is expected, no sooner than the 10 s of the silence alarm: critical, from "Tarnowell",
saying "Silence" and "#2 http://127.0.0.1:PORT/quiet.m3u8"; closing the first window closes
it. Usage: notify_test.py PATH_TO_TARNOWELL PATH_TO_NOTIFICATION_SERVER
"""

import functools
import os
import re
import select
import signal
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True   # leave no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reading  # noqa: E402
import xsession  # noqa: E402
import window_test  # noqa: E402
from window_test import check, wait_until  # noqa: E402
from stream_test import start_server  # noqa: E402
from health_test import ffmpeg_sine  # noqa: E402

OWN_BUS = "TARNOWELL_E2E_OWN_BUS"      # set once the test runs under its own bus
SILENCE_ALARM_SECONDS = 10             # SignalWatch::silenceAlarmAfterMs
STREAM_SECONDS = 60
QUIET_AFTER_ALARM_SECONDS = 10         # watched after the alarm for any further Notify
INTERFACE = "org.freedesktop.Notifications"
MEMBERS = ("Notify", "CloseNotification")
URGENCY_CRITICAL = 2
# Less than the 25 s a D-Bus call waits for its answer: a program that waited on the stalled
# server would still be running.
STALLED_STOP_SECONDS = 15


class BusWatch:
    """dbus-monitor on the session bus: the calls of the notification interface, each as the
    monotonic time it was read and its lines (the header, then the arguments, a line for each piece)."""

    def __init__(self):
        rules = ["type='method_call',interface='%s',member='%s'" % (INTERFACE, m) for m in MEMBERS]
        self.process = subprocess.Popen(["dbus-monitor", "--session"] + rules,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lock = threading.Lock()
        self.messages = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            with self.lock:
                if not line.startswith((" ", "\t")):
                    self.messages.append((time.monotonic(), [line]))
                elif self.messages:
                    self.messages[-1][1].append(line)

    def is_watching(self):
        """True once dbus-monitor has said anything (it reports its own name first)."""
        with self.lock:
            return bool(self.messages)

    def calls(self, member):
        with self.lock:
            return [(when, list(lines)) for when, lines in self.messages
                    if lines[0].startswith("method call") and lines[0].endswith("member=" + member)]


def strings_of(lines):
    return re.findall(r'^\s*string "(.*)"$', "\n".join(lines), re.MULTILINE)


def urgency_of(lines):
    text = "\n".join(lines)
    found = re.search(r'string "urgency"\s*variant\s*byte (\d+)', text)
    return int(found.group(1)) if found else None


def start_notification_server(path):
    """The stand-in server, once it owns its name (None if it does not within 10 s)."""
    server = subprocess.Popen([path], stdout=subprocess.PIPE)
    readable, _, _ = select.select([server.stdout], [], [], 10)
    if readable and server.stdout.readline().strip() == b"ready":
        return server
    server.terminate()
    server.wait()
    return None


def run(program, workdir, server_path):
    media = os.path.join(workdir, "media")
    os.makedirs(media)
    for dbfs, name in ((None, "quiet"), (-23.0, "normal")):
        ffmpeg_sine(dbfs, STREAM_SECONDS, "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
                    "-hls_segment_filename", name + "_%03d.ts", name + ".m3u8", cwd=media)
    httpd, base = start_server(media)
    homes = [os.path.join(workdir, name) for name in ("home", "home-no-notify")]
    for home in homes:
        os.makedirs(home)

    try:
        with xsession.XSession(workdir) as session:
            server = start_notification_server(server_path)
            if not check(server is not None, "the stand-in notification server owns its name on the private bus"):
                return
            session.track(server)
            watch = BusWatch()
            session.track(watch.process)
            check(wait_until(watch.is_watching, 10, step=0.1), "dbus-monitor watches the bus")
            drive(session, watch, server, program, workdir, homes, base)
            check(server.poll() is None, "the notification server is still there")
    finally:
        httpd.shutdown()
        httpd.server_close()

    window_test.show_log_if_failed(workdir)


def drive(session, watch, server, program, workdir, homes, base):
    log = open(os.path.join(workdir, "program.log"), "wb")
    quiet_url = base + "/quiet.m3u8"
    started = time.monotonic()
    app, window = window_test.start_first_instance(
        session, program, session.environment(homes[0]), log,
        ["--fresh", "--no-log", base + "/normal.m3u8", quiet_url + "?token=secret"])
    if not check(window is not None, 'a window titled "Tarnowell" opens, on a -23 LUFS stream and a silent one'):
        return

    quiet_app = subprocess.Popen([program, "--fresh", "--no-log", "--no-notify", quiet_url],
                                 env=session.environment(homes[1]), stdout=log, stderr=subprocess.STDOUT)
    session.track(quiet_app)
    quiet_window = session.find_window("^Tarnowell$", 30, pid=quiet_app.pid)
    check(quiet_window is not None, "a second window opens with --no-notify, on the silent stream")

    # The silence alarm of #2: one notification, and no other while both play on.
    notified = wait_until(lambda: watch.calls("Notify"), 45, step=0.2)
    if not check(notified, "the silent stream's alarm sends a Notify call"):
        return
    first_when, first = watch.calls("Notify")[0]
    check(first_when - started >= SILENCE_ALARM_SECONDS,
          "no sooner than the silence alarm (%.1f s after the start)" % (first_when - started))
    time.sleep(QUIET_AFTER_ALARM_SECONDS)
    if quiet_window is not None:
        check(any(reading.begins("Silence", w.text) for w in session.ocr_words(quiet_window)),
              "the --no-notify window shows its own silence alarm")
    count = len(watch.calls("Notify"))
    check(count == 1, "exactly one Notify call in all (%d): none for the -23 LUFS stream, none with --no-notify" % count)

    arguments = strings_of(first)
    check(arguments[:1] == ["Tarnowell"], "it comes from Tarnowell (%s)" % arguments[:1])
    check("Silence" in arguments, 'it says "Silence" (%s)' % arguments)
    check("#2 " + quiet_url in arguments, 'it names the panel "#2 %s" (%s)' % (quiet_url, arguments))
    check(not any("secret" in line or "token" in line for line in first), "it shows nothing of the URL's query")
    check(urgency_of(first) == URGENCY_CRITICAL, "its urgency is critical (%s)" % urgency_of(first))
    check(not watch.calls("CloseNotification"), "it stays open while the alarm lasts")

    # Closing the window while the notification server is stalled (stopped): the program asks
    # it to close its notification and ends all the same, long before the bus gives up waiting.
    os.kill(server.pid, signal.SIGSTOP)
    try:
        session.close_window(window)
        try:
            code = app.wait(timeout=STALLED_STOP_SECONDS)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "closing the window, with the notification server stalled, ends the program"
                         " with exit code 0 (got %s)" % code)
        check(wait_until(lambda: len(watch.calls("CloseNotification")) == 1, 5, step=0.2),
              "and asks for its notification to be closed (CloseNotification calls: %d)"
              % len(watch.calls("CloseNotification")))
    finally:
        os.kill(server.pid, signal.SIGCONT)

    if quiet_window is not None:
        session.close_window(quiet_window)
        try:
            quiet_app.wait(timeout=20)
        except subprocess.TimeoutExpired:
            pass
    log.close()
    with open(os.path.join(workdir, "program.log"), "rb") as f:
        said = f.read().decode(errors="replace")
    check("no desktop notifications" not in said, "neither program says notifications are missing")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    if os.environ.get(OWN_BUS) is None:
        # Again, on a session bus of its own that ends with it.
        os.environ[OWN_BUS] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__)] + sys.argv[1:])
    server_path = os.path.abspath(sys.argv.pop())
    sys.exit(window_test.main(__doc__, functools.partial(run, server_path=server_path),
                              ("ffmpeg", "dbus-monitor"), "tarnowell-e2e-notify-"))
