#!/usr/bin/env python3
"""End-to-end test of headless runs (Tarnowell --headless): no display, JSON lines on stdout.

A live HLS stream of a -23 LUFS sine, written by ffmpeg at real-time pace, is served on
127.0.0.1 by a server that holds the first playlist request of every run for a while, so that
each run's first line comes before any audio was measured. Each run gets an environment
without DISPLAY, with a HOME (and XDG_CONFIG_HOME) of its own. Checked: two runs at once with
--duration 20 (exit 0, one line a second, every line JSON with every field, null readings
before anything was measured, -23.0 integrated at the end, none of the libraries JUCE opens
for windows loaded); SIGTERM and
SIGINT in the middle of a run (exit 0, whole lines); a run beside a window of the same HOME in
a private X server (no lock: it measures and prints too); and a run without sources, which
measures the saved session and leaves it as it was. Usage: headless_test.py PATH_TO_TARNOWELL
"""

import datetime
import functools
import http.server
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
import urllib.parse

sys.dont_write_bytecode = True   # leave no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402
import window_test  # noqa: E402
from window_test import check, failures, wait_until  # noqa: E402
from health_test import Server, ffmpeg_sine  # noqa: E402
from stream_test import QuietHandler  # noqa: E402

FIELDS = ("time", "index", "source", "momentary", "short_term", "integrated", "loudness_range", "true_peak",
          "max_momentary", "max_short_term", "health", "health_level", "frames_analysed")
READINGS = FIELDS[3:10]
LEVELS = ("good", "warning", "bad", "inactive")
TIME_FORMAT = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
FIRST_PLAYLIST_HELD_S = 2.5      # longer than the first second of a run
DURATION_S = 20
RUN_LIMIT_S = 60                 # a run that has not ended by then hangs
JUCE_WINDOWING_LIBRARIES = ("libXcursor", "libXinerama", "libXrandr")


class HoldingHandler(QuietHandler):
    """Serves files, but holds the first request of every query string ("?run=NAME") for
    FIRST_PLAYLIST_HELD_S: each run's playlist comes late, whatever the other runs do."""
    seen = set()
    lock = threading.Lock()

    def do_GET(self):
        query = urllib.parse.urlsplit(self.path).query
        with HoldingHandler.lock:
            first = query and query not in HoldingHandler.seen
            HoldingHandler.seen.add(query)
        if first:
            time.sleep(FIRST_PLAYLIST_HELD_S)
        try:
            super().do_GET()
        except (BrokenPipeError, ConnectionResetError):
            pass   # a run that stopped, or reconnected


class HoldingServer(Server):
    def start(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port),
                                                      functools.partial(HoldingHandler, directory=self.folder))
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


def headless_environment(home, runtime):
    """No display at all, a HOME of its own; the runtime folder where a window keeps its lock."""
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "ALSA_CONFIG_PATH"):
        env.pop(name, None)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_RUNTIME_DIR=runtime)
    return env


class Run:
    """One headless run of the program, its stdout in a file, its stderr in another."""

    def __init__(self, program, workdir, name, env, arguments):
        self.name = name
        self.out_path = os.path.join(workdir, name + ".out")
        self.err_path = os.path.join(workdir, name + ".err")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen([program, "--headless"] + list(arguments), env=env,
                                            stdout=out, stderr=err, stdin=subprocess.DEVNULL)

    def text(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace")

    def lines(self):
        return self.text().splitlines()

    def wait(self):
        """The exit status; None when it hung (it is killed then)."""
        try:
            return self.process.wait(timeout=RUN_LIMIT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None

    def loads_windowing(self):
        """True when the libraries JUCE opens for its windows are loaded. (libX11 itself comes
        with Debian's FFmpeg, whose libavutil links the hardware decoders' X11 parts.)"""
        with open("/proc/%d/maps" % self.process.pid) as f:
            maps = f.read()
        return any(name in maps for name in JUCE_WINDOWING_LIBRARIES)

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode(errors="replace")[-2000:]


def parsed(lines):
    """The lines as objects; None for a line that is not a JSON object with every field."""
    objects = []
    for line in lines:
        try:
            value = json.loads(line)
        except ValueError:
            value = None
        objects.append(value if isinstance(value, dict) and set(value) == set(FIELDS) else None)
    return objects


def well_formed(value, index, source):
    """True when every field of a line holds what it should."""
    return (TIME_FORMAT.match(value["time"]) is not None and value["index"] == index and value["source"] == source
            and all(value[f] is None or (isinstance(value[f], float) and round(value[f], 1) == value[f])
                    for f in READINGS)
            and isinstance(value["health"], str) and value["health_level"] in LEVELS
            and isinstance(value["frames_analysed"], int) and value["frames_analysed"] >= 0)


def check_showing(condition, what, read):
    """A check whose failure also shows what was read."""
    return check(condition, what if condition else "%s (read %r)" % (what, read))


def check_lines_of(run, sources, what):
    """Every line well formed, the sources in turn, the times in order and close to now."""
    objects = parsed(run.lines())
    check_showing(objects and all(o is not None for o in objects),
                  "%s: every line is a JSON object with every field" % what, run.lines()[:1])
    objects = [o for o in objects if o is not None]
    expected = [(i % len(sources)) + 1 for i in range(len(objects))]
    check_showing(all(well_formed(o, n, sources[n - 1]) for o, n in zip(objects, expected)),
                  "%s: index (from 1), source, readings (null or a tenth), health and frames as described, "
                  "source after source" % what, objects[:1])
    times = [o["time"] for o in objects]
    now = datetime.datetime.now(datetime.timezone.utc)
    check(times == sorted(times) and all(abs((datetime.datetime.strptime(t, "%Y-%m-%dT%H:%M:%S.%fZ")
                                              .replace(tzinfo=datetime.timezone.utc) - now).total_seconds()) < 300
                                         for t in times),
          "%s: UTC times, in order, of about now" % what)
    return objects


def live_stream(workdir):
    """A live HLS stream of a -23 LUFS sine in workdir/media, live.m3u8, written by ffmpeg at
    real-time pace for 4 minutes: the folder and the writer (terminate it when done)."""
    media = os.path.join(workdir, "media")
    os.makedirs(media)
    writer = ffmpeg_sine(-23.0, 240, "-f", "hls", "-hls_time", "1", "-hls_list_size", "6",
                         "-hls_flags", "delete_segments+omit_endlist", "-hls_segment_filename", "live_%05d.ts",
                         "live.m3u8", cwd=media, background=True, realtime=True)
    return media, writer


def run(program, workdir):
    media, writer = live_stream(workdir)
    server = HoldingServer(media)
    runtime = os.path.join(workdir, "runtime")
    os.makedirs(runtime, mode=0o700)

    def url(run_name):
        return server.url("live.m3u8?run=" + run_name)

    def environment(name):
        home = os.path.join(workdir, name)
        os.makedirs(home, exist_ok=True)
        return headless_environment(home, runtime), home

    try:
        wait_until(lambda: os.path.exists(os.path.join(media, "live.m3u8")), 20, step=0.2)
        timed_runs(program, workdir, url, environment)
        beside_a_window(program, workdir, url, environment)
        saved_session(program, workdir, url, environment)
    finally:
        server.stop()
        writer.terminate()
        writer.wait()


def timed_runs(program, workdir, url, environment):
    """Two runs of 20 s at once, and two ended by a signal meanwhile."""
    timed = [Run(program, workdir, name, environment(name)[0], [url(name), "--duration", str(DURATION_S)])
             for name in ("first", "second")]
    stopped = [(Run(program, workdir, name, environment(name)[0], [url(name)]), number)
               for name, number in (("terminated", signal.SIGTERM), ("interrupted", signal.SIGINT))]

    time.sleep(3)
    check(not any(r.loads_windowing() for r in timed),
          "a headless run does not load what JUCE opens for windows (%s)" % ", ".join(JUCE_WINDOWING_LIBRARIES))

    for r, number in stopped:
        printing = wait_until(lambda: len(r.lines()) >= 5, 30)
        check(printing, "the %s run prints a line a second (read %d lines)" % (r.name, len(r.lines())))
        r.process.send_signal(number)
        status = r.wait()
        check(status == 0, "%s in the middle ends the run with exit status 0 (got %s; stderr: %s)"
              % (signal.Signals(number).name, status, r.stderr()))
        check(r.text().endswith("\n"), "%s: the output ends with a whole line" % r.name)
        check_lines_of(r, [url(r.name)], r.name)

    for r in timed:
        status = r.wait()
        check(status == 0, "%s run of --duration %d ends by itself with exit status 0 (got %s; stderr: %s)"
              % (r.name, DURATION_S, status, r.stderr()))
        objects = check_lines_of(r, [url(r.name)], r.name)
        check(DURATION_S - 1 <= len(objects) <= DURATION_S + 1,
              "%s: about one line a second, %d in all (read %d)" % (r.name, DURATION_S, len(objects)))
        if not objects:
            continue
        first, last = objects[0], objects[-1]
        check_showing(first["frames_analysed"] == 0 and all(first[f] is None for f in READINGS),
                      "%s: the first line, before any audio, has null readings, never a floor" % r.name, first)
        check(len(objects) > 2 and all(o["integrated"] is None for o in objects[:2]),
              "%s: the early lines have null integrated loudness" % r.name)
        check_showing(all(isinstance(last[f], float) for f in READINGS) and last["frames_analysed"] > 0,
                      "%s: the last line has every reading" % r.name, last)
        check(last["integrated"] == -23.0, "%s: the last integrated loudness is -23.0 (read %s)"
              % (r.name, last["integrated"]))
        check(last["health_level"] == "good" and last["health"] == "Playing",
              "%s: the last line's health is \"Playing\", good (read %r, %r)"
              % (r.name, last["health"], last["health_level"]))


def beside_a_window(program, workdir, url, environment):
    """A window of the same HOME and runtime folder holds the single-instance lock: a headless
    run takes none and hands nothing to it."""
    env, home = environment("window")
    with xsession.XSession(workdir) as session:
        window_env = dict(session.environment(home), XDG_RUNTIME_DIR=env["XDG_RUNTIME_DIR"])
        log = open(os.path.join(workdir, "program.log"), "wb")
        app, window = window_test.start_first_instance(session, program, window_env, log)
        if not check(window is not None, 'a window titled "Tarnowell" opens'):
            return
        beside = Run(program, workdir, "beside", env, [url("beside"), "--duration", "5"])
        status = beside.wait()
        check(status == 0, "a headless run beside the window ends with exit status 0 (got %s; stderr: %s)"
              % (status, beside.stderr()))
        objects = check_lines_of(beside, [url("beside")], "beside the window")
        check(len(objects) >= 4, "beside the window it prints its own lines (read %d)" % len(objects))
        check(app.poll() is None and session.find_windows("^Tarnowell$") == [window],
              "the window goes on, alone")
        session.close_window(window)
        app.wait(timeout=20)


def saved_session(program, workdir, url, environment):
    """Without sources a run measures the saved panels, in order, and writes nothing; with
    --fresh it measures the default input device."""
    env, home = environment("session")
    folder = os.path.join(home, ".config", "Tarnowell")
    os.makedirs(folder)
    path = os.path.join(folder, "session.xml")
    sources = [url("saved-1"), url("saved-2")]
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<TarnowellSession version="1">\n'
                + "".join('  <Panel kind="stream" url="%s" target="ebu-r128"/>\n' % s.replace("&", "&amp;")
                          for s in sources)
                + "</TarnowellSession>\n")
    os.utime(path, (1000000000, 1000000000))
    before = (sorted(os.listdir(folder)), open(path, "rb").read(), os.stat(path).st_mtime)

    for name, arguments, expected in (("saved", [], sources), ("fresh", ["--fresh"], ["device:"])):
        r = Run(program, workdir, name, env, ["--duration", "4"] + arguments)
        status = r.wait()
        check(status == 0, "%s: exit status 0 (got %s; stderr: %s)" % (name, status, r.stderr()))
        objects = check_lines_of(r, expected, name)
        check(len(objects) >= 3 * len(expected) and [o["source"] for o in objects[:len(expected)]] == expected,
              "%s: it measures %s (read %r)" % (name, expected, [o["source"] for o in objects[:len(expected)]]))
        after = (sorted(os.listdir(folder)), open(path, "rb").read(), os.stat(path).st_mtime)
        check(after == before, "%s: the saved session is left as it was, no copy beside it (%s)" % (name, after[0]))


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(window_test.main(__doc__, run, ("ffmpeg",), "tarnowell-e2e-headless-"))
