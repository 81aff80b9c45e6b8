#!/usr/bin/env python3
"""End-to-end test of the loudness log under a crash (Tarnowell --headless, no display).

A live HLS stream of a -23 LUFS sine, written by ffmpeg at real-time pace, is served on
127.0.0.1; the program measures it with XDG_DATA_HOME pointing to a temporary folder, by a URL
with a user, a password and a query. After some seconds of logging it is killed with SIGKILL.
Checked with Python's sqlite3, read-only as a report reads: the day file opens, passes SQLite's
quick check, is of the format's version, has a row for every second without a gap, the newest
at most 2 s older than the kill, the URL stored without its secrets; then a second run logs on
in the same file (its source anew, the first run's rows kept) and ends cleanly on SIGTERM; and
a run with --no-log makes no log folder at all. Usage: log_test.py PATH_TO_TARNOWELL
"""

import datetime
import os
import signal
import sqlite3
import subprocess
import sys
import time

sys.dont_write_bytecode = True   # leave no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test  # noqa: E402
from window_test import check, wait_until  # noqa: E402
from health_test import Server  # noqa: E402
from headless_test import Run, headless_environment, live_stream  # noqa: E402

LOGGED_BEFORE_KILL_S = 8         # seconds of audio logged before the kill
MOST_LOST_S = 2.0                # what a kill may cost the log at most
FORMAT_VERSION = 1               # app/LogSchema.h
SECRETS = ("user", "secret", "token")


def day_file(data_home, utc_seconds):
    day = datetime.datetime.fromtimestamp(utc_seconds, datetime.timezone.utc).strftime("%Y-%m-%d")
    return os.path.join(data_home, "Tarnowell", "log", day + ".sqlite")


def query(path, sql, quiet=False):
    """The rows of a query on the file opened read-only; None when it cannot be read (said
    unless quiet: while the program makes the file, it has no tables yet)."""
    try:
        connection = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=5)
        try:
            return connection.execute(sql).fetchall()
        finally:
            connection.close()
    except sqlite3.Error as e:
        if not quiet:
            print("     sqlite: %s" % e, flush=True)
        return None


def seconds_with_audio(path):
    rows = query(path, "SELECT COUNT(*) FROM seconds WHERE frames > 0", quiet=True) if os.path.exists(path) else None
    return rows[0][0] if rows else 0


def newest_second(path, quiet=False):
    rows = query(path, "SELECT MAX(time) FROM seconds", quiet)
    return rows[0][0] if rows and rows[0][0] is not None else None


def run(program, workdir):
    media, writer = live_stream(workdir)
    server = Server(media)
    url = server.url("live.m3u8?token=secret").replace("http://", "http://user:secret@")
    stored_url = server.url("live.m3u8")
    runtime = os.path.join(workdir, "runtime")
    os.makedirs(runtime, mode=0o700)
    home = os.path.join(workdir, "home")
    os.makedirs(home)
    env = headless_environment(home, runtime)
    data_home = os.path.join(home, "data")
    env["XDG_DATA_HOME"] = data_home

    try:
        wait_until(lambda: os.path.exists(os.path.join(media, "live.m3u8")), 20, step=0.2)
        killed_at, path = killed_run(program, workdir, env, data_home, stored_url, url)
        if path is not None:
            restarted_run(program, workdir, env, path, killed_at, url)
        no_log_run(program, workdir, home, runtime, url)
    finally:
        server.stop()
        writer.terminate()
        writer.wait()


def killed_run(program, workdir, env, data_home, stored_url, url):
    """A run killed with SIGKILL while it logs; the moment of the kill and the day file."""
    r = Run(program, workdir, "killed", env, [url])
    started = time.time()
    logging = wait_until(lambda: seconds_with_audio(day_file(data_home, time.time())) >= LOGGED_BEFORE_KILL_S, 40, step=0.2)
    killed_at = time.time()
    r.process.send_signal(signal.SIGKILL)
    r.process.wait()
    check(logging, "the run logs seconds with audio (stderr: %s)" % r.stderr())
    if not logging:
        return killed_at, None

    path = day_file(data_home, killed_at - MOST_LOST_S)
    check(query(path, "PRAGMA quick_check") == [("ok",)], "after the kill the day file opens and passes the quick check")
    check(query(path, "PRAGMA user_version") == [(FORMAT_VERSION,)], "it is of the log's format version")

    newest = newest_second(path)
    lost = killed_at - (newest + 1) if newest is not None else None
    check(lost is not None and lost <= MOST_LOST_S,
          "the newest second logged ended at most %.0f s before the kill (%s s)" % (MOST_LOST_S, lost))

    times = [t for (t,) in query(path, "SELECT time FROM seconds ORDER BY time") or []]
    check(times and times == list(range(times[0], times[0] + len(times))) and times[0] >= int(started) - 1,
          "a row for every second of the run, none twice, none left out (%d rows)" % len(times))
    check(query(path, "SELECT panel, kind, name, target_key FROM sources") == [(1, "stream", stored_url, "ebu-r128")],
          "the source is stored as its URL without user, password and query")
    stored = repr(query(path, "SELECT * FROM sources") or []) + repr(query(path, "SELECT * FROM markers") or [])
    check(not any(s in stored for s in SECRETS), "no secret of the URL is anywhere in the file's sources or markers")
    loud = query(path, "SELECT integrated FROM seconds WHERE integrated IS NOT NULL ORDER BY time DESC LIMIT 1")
    check(loud and abs(loud[0][0] + 2300) <= 50, "the integrated loudness logged is -23 LUFS (%s hundredths)" % loud)
    return killed_at, path


def restarted_run(program, workdir, env, path, killed_at, url):
    """A second run logs on in the same file and ends cleanly."""
    before = newest_second(path)
    rows_before = query(path, "SELECT COUNT(*) FROM seconds")[0][0]
    r = Run(program, workdir, "restarted", env, [url])
    resumed = wait_until(lambda: (newest_second(path, quiet=True) or 0) >= int(killed_at) + 3, 40, step=0.2)
    check(resumed, "a run started again logs on in the same file (stderr: %s)" % r.stderr())
    r.process.send_signal(signal.SIGTERM)
    stopped_at = time.time()
    status = r.wait()
    check(status == 0, "it ends on SIGTERM with exit status 0 (got %s)" % status)

    newest = newest_second(path)
    check(query(path, "PRAGMA quick_check") == [("ok",)] and newest is not None and stopped_at - (newest + 1) <= MOST_LOST_S,
          "after a clean end the file is sound and its newest second is as recent (%s)" % newest)
    check(query(path, "SELECT COUNT(*) FROM seconds WHERE time <= %d" % before)[0][0] == rows_before,
          "the first run's rows are all still there")
    check(query(path, "SELECT COUNT(*) FROM sources")[0][0] == 2
          and query(path, "SELECT COUNT(*) FROM markers WHERE kind = 'source-start'")[0][0] == 2,
          "each run logged its source anew (two sources rows, two source-start markers)")


def no_log_run(program, workdir, home, runtime, url):
    env = headless_environment(home, runtime)
    data_home = os.path.join(home, "unused")
    env["XDG_DATA_HOME"] = data_home
    r = Run(program, workdir, "unlogged", env, ["--no-log", "--duration", "3", url])
    status = r.wait()
    check(status == 0 and not os.path.exists(data_home),
          "with --no-log nothing is written to the data folder (exit %s)" % status)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(window_test.main(__doc__, run, ("ffmpeg",), "tarnowell-e2e-log-"))
