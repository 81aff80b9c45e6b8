"""A private X server with a window manager, and the tools to look at and drive its windows.

Used by the end-to-end test and by scripts/screenshot. Every process started here is stopped
by its process id when the session ends.
"""

import collections
import os
import subprocess
import time

Word = collections.namedtuple("Word", "text centre_x centre_y line")

OCR_SCALE = 3


def stop_process(process, seconds=10):
    """Terminates the process if it still runs, and kills it if it has not ended after `seconds`."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def write_test_capture_device(home, seconds, dbfs, description="Test capture", effects=()):
    """Makes ALSA's default capture device, for programs run with this HOME, a raw file holding
    a stereo 1 kHz sine of the given peak level (48000 Hz, 16 bit), shaped by further sox
    effects if given."""
    signal_file = os.path.join(home, "signal.raw")
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", "-e", "signed", "-t", "raw",
                    signal_file, "synth", str(seconds), "sine", "1000", "vol", "%g dB" % dbfs]
                   + list(effects), check=True)
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write("""pcm.capfile {
  type file
  slave.pcm "null"
  file "/dev/null"
  infile "%s"
  format "raw"
}
pcm.!default {
  type plug
  slave { pcm "capfile" format S16_LE rate 48000 channels 2 }
  hint { show on description "%s" }
}
""" % (signal_file, description))


class XSession:
    def __init__(self, workdir, screen="1280x800x24"):
        self.workdir = workdir
        self.screen = screen
        self.display = None
        self.processes = []
        self.shot_count = 0

    # -- lifetime --------------------------------------------------------------------------
    def __enter__(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen,
                                 "-nolisten", "tcp"],
                                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.processes.append(xvfb)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.__exit__(None, None, None)
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

        wm = subprocess.Popen(["openbox"], env=self.environment(os.environ.get("HOME", "/tmp")),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(wm)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and self._run(["wmctrl", "-m"], check=False).returncode != 0:
            time.sleep(0.2)
        return self

    def __exit__(self, *exc):
        # Programs first, then the window manager, then the server.
        for process in reversed(self.processes):
            stop_process(process)
        return False

    def track(self, process):
        """Stops this process too when the session ends."""
        self.processes.append(process)

    def environment(self, home):
        """The environment of a program run with this HOME: its own configuration folder, and a
        runtime folder of this session's (where Tarnowell keeps its lock and hand-over socket)."""
        runtime = os.path.join(self.workdir, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ)
        env.update(DISPLAY=self.display, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_RUNTIME_DIR=runtime)
        env.pop("ALSA_CONFIG_PATH", None)
        return env

    def _run(self, args, check=True, **kwargs):
        env = dict(os.environ, DISPLAY=self.display)
        return subprocess.run(args, env=env, check=check, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60, **kwargs)

    # -- windows ---------------------------------------------------------------------------
    def find_windows(self, name_regex, pid=None):
        """The visible windows of that name (of that process only, when given)."""
        of_process = ["--all", "--pid", str(pid)] if pid is not None else []
        result = self._run(["xdotool", "search", "--onlyvisible"] + of_process + ["--name", name_regex], check=False)
        return [int(line) for line in result.stdout.split()]

    def find_window(self, name_regex, timeout, pid=None):
        """The window once the search has given the same single window for a second (a program
        may replace its first window while it starts)."""
        deadline = time.monotonic() + timeout
        previous = []
        while time.monotonic() < deadline:
            windows = self.find_windows(name_regex, pid)
            if len(windows) == 1 and windows == previous:
                return windows[0]
            previous = windows
            time.sleep(1.0)
        return None

    def window_size(self, window):
        out = self._run(["xdotool", "getwindowgeometry", "--shell", str(window)]).stdout.decode()
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def describe(self, window):
        """A few lines on what the screen holds, for the log of a failed check: the window's
        geometry, the most common colours of its picture and every top-level window."""
        out = self._run(["xdotool", "getwindowgeometry", str(window)], check=False).stdout.decode()
        shot = self.screenshot(window)
        histogram = self._run(["convert", shot, "-format", "%c", "histogram:info:-"], check=False).stdout.decode()
        os.remove(shot)
        counted = sorted((line.split(":", 1) for line in histogram.splitlines() if ":" in line),
                         key=lambda parts: -int(parts[0]))
        colours = "; ".join("%s x%s" % (parts[1].split()[-1], parts[0].strip()) for parts in counted[:4])
        tree = self._run(["xwininfo", "-root", "-tree"], check=False).stdout.decode()
        named = [line.strip() for line in tree.splitlines() if '"' in line and "has no name" not in line]
        return "%s\n  %d colours, most common: %s\n  windows: %s" % (
            " ".join(out.split()), len(counted), colours, " | ".join(named[:12]))

    def close_window(self, window):
        """Asks the window to close, as its title bar's close button does."""
        self._run(["wmctrl", "-i", "-c", hex(window)])

    # -- input -----------------------------------------------------------------------------
    def click(self, window, x, y):
        self._run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1"])

    def click_root(self, x, y):
        self._run(["xdotool", "mousemove", str(int(x)), str(int(y)), "click", "1"])

    def key(self, name):
        self._run(["xdotool", "key", name])

    def type_text(self, text):
        """Types the text into the focused window, key by key."""
        self._run(["xdotool", "type", "--delay", "15", text])

    # -- output ----------------------------------------------------------------------------
    def screenshot(self, window, path=None):
        """PNG of a window (or of the whole screen for None)."""
        if path is None:
            self.shot_count += 1
            path = os.path.join(self.workdir, "shot%03d.png" % self.shot_count)
        self._run(["import", "-window", "root" if window is None else str(window), path])
        return path

    def pixels(self, window, x, y, width, height):
        """RGB tuples of a region of a window, row by row."""
        shot = self.screenshot(window)
        raw = self._run(["convert", shot, "-crop", "%dx%d+%d+%d" % (width, height, x, y), "+repage",
                         "-depth", "8", "rgb:-"]).stdout
        os.remove(shot)
        return [tuple(raw[i:i + 3]) for i in range(0, len(raw) - 2, 3)]

    def ocr_words(self, window, threshold=60, region=None, scale=OCR_SCALE):
        """Words read from a window (or the whole screen), with their centres in its pixels.
        Light text on the dark panels reads best at threshold 60, on the lighter pop-up menus
        at 40. A region (x, y, width, height) reads only that part, which small text needs."""
        shot = self.screenshot(window)
        prepared = shot + ".ocr.png"
        crop = ["-crop", "%dx%d+%d+%d" % tuple(region[2:] + region[:2]), "+repage"] if region else []
        self._run(["convert", shot] + crop + ["-resize", "%d%%" % (scale * 100), "-colorspace", "Gray",
                   "-negate", "-threshold", "%d%%" % threshold, prepared])
        tsv = self._run(["tesseract", prepared, "-", "--psm", "11", "tsv"]).stdout.decode(errors="replace")
        os.remove(shot)
        os.remove(prepared)

        left_edge, top_edge = region[:2] if region else (0, 0)
        words = []
        for row in tsv.splitlines()[1:]:
            fields = row.split("\t")
            if len(fields) < 12 or not fields[11].strip():
                continue
            left, top, width, height = (int(v) for v in fields[6:10])
            words.append(Word(fields[11].strip(), left_edge + (left + width / 2) / scale,
                              top_edge + (top + height / 2) / scale, tuple(fields[2:5])))
        return words

    def ocr_text(self, window):
        """The text read from a window, one line of words per line."""
        lines = collections.OrderedDict()
        for word in self.ocr_words(window):
            lines.setdefault(word.line, []).append(word.text)
        return "\n".join(" ".join(words) for words in lines.values())
