"""The program without a window, as the measuring scripts and the end-to-end tests run it.

`Tarnowell --headless SOURCE...` prints one JSON object per source per second (JSON Lines). A
HeadlessRun starts it with a HOME of its own and no DISPLAY, reads its lines as they come and
keeps each as a Reading. The rest of this file reads those: which sources fell behind (their
health line says so), and how far each source's measurement lags the wall clock since it began
to play, and whether that lag grows. Every process started here is stopped by its process id.
"""

import collections
import datetime
import json
import os
import subprocess
import threading

# The keys of a line, as the program writes them.
KEY_UTC = "time"
KEY_INDEX = "index"
KEY_SOURCE = "source"
KEY_HEALTH = "health"
KEY_LEVEL = "health_level"
KEY_FRAMES = "frames_analysed"

# What a source's health line says when its measurement no longer keeps up with its audio, or
# has not begun.
NOT_MEASURING = ("Connecting", "Buffering", "Stalled", "Reconnecting", "Failed")

# How long the program may take to end once asked, before it is killed.
STOP_SECONDS = 10

Reading = collections.namedtuple("Reading", "utc index source health level frames")


def parse_reading(line):
    """One line of the program's output as a Reading (utc in seconds since the epoch); None
    for a line that is not one source's JSON object."""
    try:
        data = json.loads(line)
        utc = datetime.datetime.fromisoformat(data[KEY_UTC].replace("Z", "+00:00")).timestamp()
        return Reading(utc, int(data[KEY_INDEX]), data[KEY_SOURCE], data.get(KEY_HEALTH) or "",
                       data.get(KEY_LEVEL) or "", int(data.get(KEY_FRAMES) or 0))
    except (ValueError, KeyError, TypeError, AttributeError):
        return None


def environment(home):
    """The environment of a headless run with this HOME: no display, its own configuration and
    runtime folders, so that the user's saved session and running program are left alone."""
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_RUNTIME_DIR=runtime)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


class HeadlessRun:
    """`program --headless [--duration D] [OPTION...] SOURCE...`, its readings collected as they
    come."""

    def __init__(self, program, sources, workdir, duration=None, more_environment=None, options=()):
        home = os.path.join(workdir, "home")
        os.makedirs(home, exist_ok=True)
        env = dict(environment(home), **(more_environment or {}))
        self.log = open(os.path.join(workdir, "program.log"), "wb")
        duration_args = ["--duration", str(int(duration))] if duration is not None else []
        self.process = subprocess.Popen([program, "--headless"] + duration_args + list(options) + list(sources),
                                        env=env, stdout=subprocess.PIPE, stderr=self.log)
        self.pid = self.process.pid
        self.lines_not_read = 0
        self._readings = []
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.process.stdout:
            reading = parse_reading(raw.decode("utf-8", "replace"))
            with self._lock:
                if reading is None:
                    self.lines_not_read += 1
                else:
                    self._readings.append(reading)

    def readings(self):
        with self._lock:
            return list(self._readings)

    def wait(self, seconds):
        """Waits for the program to end by itself; its exit code, None if it still runs."""
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            if self.wait(STOP_SECONDS) is None:
                self.process.kill()
                self.process.wait()
        self._reader.join(STOP_SECONDS)
        self.log.close()
        return self.process.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def by_source(readings):
    """The readings of each source index, in the order they came."""
    sources = collections.defaultdict(list)
    for reading in readings:
        sources[reading.index].append(reading)
    return sources


def not_measuring(readings, since=None):
    """The health words of NOT_MEASURING that any reading (from `since` on) showed, with how
    many readings showed each."""
    counts = collections.Counter()
    for reading in readings:
        if since is None or reading.utc >= since:
            counts.update(word for word in NOT_MEASURING if word in reading.health)
    return dict(counts)


def lags(readings, sample_rate):
    """(utc, lag in seconds) for each reading of one source from the first that has analysed
    any audio: how far the audio analysed lags the wall-clock time since then."""
    playing = [r for r in readings if r.frames > 0]
    if not playing:
        return []
    start = playing[0]
    return [(r.utc, (r.utc - start.utc) - (r.frames - start.frames) / float(sample_rate)) for r in playing]


def lag_growth(samples, since, until):
    """How much the lag grew from `since` to `until`: the least-squares slope of the lags in
    that span times its length. A live stream arrives in segments, so a single lag swings by up
    to a segment's length; the slope sees through that. None with fewer than two lags."""
    span = [(t, lag) for t, lag in samples if since <= t <= until]
    if len(span) < 2:
        return None
    mean_t = sum(t for t, _ in span) / len(span)
    mean_lag = sum(lag for _, lag in span) / len(span)
    spread = sum((t - mean_t) ** 2 for t, _ in span)
    if spread == 0:
        return None
    slope = sum((t - mean_t) * (lag - mean_lag) for t, lag in span) / spread
    return slope * (until - since)
