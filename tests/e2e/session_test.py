#!/usr/bin/env python3
"""End-to-end test of sources on the command line (added after the saved panels), the saved
session and its copy (session.xml.bak), the hand-over to a running instance and the keys, with
the real program in a private X server.

Serves an HLS stream (stereo) and a DASH manifest (mono), both -23 LUFS, on 127.0.0.1; gives the
program a temporary HOME (and so XDG_CONFIG_HOME) whose ALSA configuration turns a -33 dBFS sine
into the capture device "Test capture"; and drives the window like a user. The screen is read
with tesseract OCR; the session file is read where the program keeps it.
Usage: session_test.py PATH_TO_TARNOWELL
"""

import os
import re
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True   # leave no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reading  # noqa: E402
import xsession  # noqa: E402
import window_test  # noqa: E402
import stream_test  # noqa: E402
from stream_test import saved_panels, session_file  # noqa: E402
from window_test import ADD_BUTTON, check, wait_until  # noqa: E402

HALF = 450                      # x dividing the first column from the second
TITLE_BAND = (55, 77)           # y of the first row's painted titles
TITLE_ENDS = (398, 844)         # x where the first row's titles end and their "●" and "×" begin
FIRST_CLOSE_BUTTON = (432, 66)  # the first panel's "×" while there are two panels
HEADER = (450, 20)              # a place in the window that no control covers
SCREEN = (1280, 800)


def backup_file(home):
    return session_file(home) + ".bak"


def text_of(path):
    """The file's text; None when there is none."""
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def run(program, workdir):
    home = os.path.join(workdir, "home")
    os.makedirs(home)
    xsession.write_test_capture_device(home, seconds=400, dbfs=-33.0)

    with stream_test.served_media(workdir) as (hls, dash), xsession.XSession(workdir) as session:
        log = open(os.path.join(workdir, "program.log"), "wb")
        Checks(session, program, session.environment(home), home, log).all(hls, dash)

    window_test.show_log_if_failed(workdir)


class Checks:
    def __init__(self, session, program, env, home, log):
        self.session, self.program, self.env, self.home, self.log = session, program, env, home, log
        self.app = self.window = None

    # -- the program -----------------------------------------------------------------------
    def start(self, *arguments):
        """Starts the program (no other instance may run) and finds its window."""
        self.app, self.window = window_test.start_first_instance(self.session, self.program, self.env, self.log,
                                                                 arguments=arguments)
        return self.window is not None

    def run_alongside(self, *arguments):
        """A further start of the program: its exit code and standard error, once it has ended."""
        done = subprocess.run([self.program] + list(arguments), env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")

    def quit(self, what):
        self.session.close_window(self.window)
        try:
            code = self.app.wait(timeout=20)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "%s: closing the window ends the program with code 0 (got %s)" % (what, code))

    # -- the screen ------------------------------------------------------------------------
    def words(self):
        return self.session.ocr_words(self.window)

    def title(self, ws, right):
        """The words of the first row's left or right title band, joined by blanks."""
        start, end = (HALF, TITLE_ENDS[1]) if right else (0, TITLE_ENDS[0])
        return " ".join(w.text for w in sorted(ws, key=lambda w: w.centre_x)
                        if start < w.centre_x < end and TITLE_BAND[0] <= w.centre_y <= TITLE_BAND[1])

    def shows(self, predicate, seconds=15):
        return wait_until(lambda: predicate(self.words()), seconds, step=0.3)

    def reads(self, level, right=None):
        """Some panel (on the given side, if any) reads the level."""
        return self.shows(lambda ws: any(w.text == level and (right is None or (w.centre_x > HALF) == right)
                                         for w in ws), 25)

    # -- the checks ------------------------------------------------------------------------
    def all(self, hls, dash):
        if not check(self.start(hls, dash), "started with two URLs, a window opens"):
            return
        self.sources_from_the_command_line(hls, dash)
        self.closing_a_panel(dash)
        self.quit("with the DASH panel left")

        if not check(self.start(), "started again without arguments, a window opens"):
            return
        self.session_restored(dash)
        self.hand_over(hls, dash)
        self.keys()
        self.quit("after the hand-over")

        if not check(self.start(hls), "started with a URL while no copy runs, a window opens"):
            return
        self.sources_added_to_the_saved_panels(hls, dash)
        self.quit("with a URL added to the saved panels")

        self.unreadable_session_is_left_alone()
        self.fresh_start()

    def sources_from_the_command_line(self, hls, dash):
        check(self.shows(lambda ws: reading.same("Stream #1 " + hls, self.title(ws, False))
                         and reading.same("Stream #2 " + dash, self.title(ws, True))),
              'the panels are titled "Stream #1 %s" and "Stream #2 %s" (read "%s" and "%s")'
              % (hls, dash, self.title(self.words(), False), self.title(self.words(), True)))
        check(all(self.shows(lambda ws: any(reading.same("Playing", w.text) for w in ws if (w.centre_x > HALF) == right))
                  for right in (False, True)),
              'both panels opened from the command line show their health: "Playing"')
        check(self.reads("-23.0", right=False) and self.reads("-23.0", right=True), "both streams read -23.0")
        check(saved_panels(self.home) == [("stream", hls), ("stream", dash)],
              "the session file holds both URLs in order (holds %s)" % saved_panels(self.home))

    def closing_a_panel(self, dash):
        self.session.click(self.window, *FIRST_CLOSE_BUTTON)
        check(self.shows(lambda ws: reading.same("Stream #1 " + dash, self.title(ws, False))
                         and "#2" not in [w.text for w in ws]),
              '"×" closes the first panel: the DASH panel moves up as "Stream #1 %s" (read "%s")'
              % (dash, self.title(self.words(), False)))
        check(self.reads("-23.0"), "and it goes on measuring")
        check(wait_until(lambda: saved_panels(self.home) == [("stream", dash)], 5),
              "the session file now holds the DASH panel alone (holds %s)" % saved_panels(self.home))

    def session_restored(self, dash):
        check(self.shows(lambda ws: reading.same("Stream #1 " + dash, self.title(ws, False))
                         and "#2" not in [w.text for w in ws]),
              'the saved panel opens again: "Stream #1 %s" (read "%s")' % (dash, self.title(self.words(), False)))
        check(self.reads("-23.0"), "and measures the stream")

    def hand_over(self, hls, dash):
        code, out, err = self.run_alongside("--version")
        check(code == 0 and re.fullmatch(r"Tarnowell \d+\.\d+\.\d+\n", out), "--version answers while the program runs (%s, %r)" % (code, out))
        code, out, err = self.run_alongside("--no-such-option")
        check(code == 2 and err.count("\n") == 1 and "usage" in err,
              "an unknown option prints one line of usage and exits with 2 (%s, %r)" % (code, err))

        code, out, err = self.run_alongside("device:Test capture", hls)
        check(code == 0, "a start with sources while the program runs ends with code 0 (got %s, %r)" % (code, err))
        check(self.app.poll() is None and len(self.session.find_windows("^Tarnowell$")) == 1,
              "the first instance keeps running, in one window")
        check(self.shows(lambda ws: reading.same("Test capture #2", self.title(ws, True)) and "#3" in [w.text for w in ws]),
              'the running program adds "Test capture #2" and panel "#3" (read "%s")' % self.title(self.words(), True))
        check(self.reads("-33.0"), "the added device panel measures the capture device")
        check(wait_until(lambda: saved_panels(self.home) == [("stream", dash), ("device", "Test capture"), ("stream", hls)], 5),
              "the session file holds the three panels in order (holds %s)" % saved_panels(self.home))

    def keys(self):
        self.session.click(self.window, *HEADER)
        self.session.key("ctrl+n")
        check(self.shows(lambda ws: "#4" in [w.text for w in ws]), "Ctrl+N adds panel #4")

        self.session.key("F11")
        time.sleep(1.5)
        self.window = self.session.find_window("^Tarnowell$", timeout=15)
        check(self.window is not None and self.session.window_size(self.window) == SCREEN,
              "F11 makes the window fill the %d x %d screen" % SCREEN)
        if self.window is None:
            return
        self.session.key("F11")   # the full-screen window has the focus: no click needed
        time.sleep(1.5)
        self.window = self.session.find_window("^Tarnowell$", timeout=15)
        check(self.window is not None and self.session.window_size(self.window) == (900, 650),
              "F11 again brings back the 900 x 650 window")

    def sources_added_to_the_saved_panels(self, hls, dash):
        saved = [("stream", dash), ("device", "Test capture"), ("stream", hls), ("device", "Test capture")]
        check(self.shows(lambda ws: "#5" in [w.text for w in ws]),
              "the four saved panels open, and the URL as panel #5 after them")
        check(wait_until(lambda: saved_panels(self.home) == saved + [("stream", hls)], 5),
              "the session file holds the saved panels and then the URL (holds %s)" % saved_panels(self.home))
        check(not os.path.exists(backup_file(self.home)), "a readable session is not copied aside")

    def unreadable_session_is_left_alone(self):
        broken = '<TarnowellSession version="1"><Panel kind="stream" url="http://127.0.0.1:1/a.m3u8"'
        os.makedirs(os.path.dirname(session_file(self.home)), exist_ok=True)
        with open(session_file(self.home), "w") as f:
            f.write(broken)
        if not check(self.start(), "started with a malformed session file, a window opens"):
            return
        check(self.shows(lambda ws: reading.same("Test capture #1", self.title(ws, False))),
              'one panel on the default device opens instead ("%s")' % self.title(self.words(), False))
        time.sleep(2)
        with open(session_file(self.home)) as f:
            check(f.read() == broken, "the malformed file is left as it was")
        self.session.click(self.window, *ADD_BUTTON)
        check(wait_until(lambda: saved_panels(self.home) == [("device", "Test capture")] * 2, 5),
              '"+" then saves the session (holds %s)' % saved_panels(self.home))
        check(text_of(backup_file(self.home)) == broken, "after keeping the malformed file as session.xml.bak")
        self.quit("with the malformed session replaced")

    def fresh_start(self):
        if not check(self.start("--fresh"), "started with --fresh, a window opens"):
            return
        check(self.shows(lambda ws: reading.same("Test capture #1", self.title(ws, False)) and "#2" not in [w.text for w in ws]),
              "--fresh opens one default device panel, not the saved two")
        saved = text_of(session_file(self.home))
        check(saved_panels(self.home) == [("device", "Test capture")] * 2, "and leaves the saved session as it was")
        self.session.click(self.window, *ADD_BUTTON)
        check(wait_until(lambda: text_of(backup_file(self.home)) == saved, 5),
              '"+" keeps the saved session as session.xml.bak (holds %r)' % text_of(backup_file(self.home)))
        check(saved_panels(self.home) == [("device", "Test capture")] * 2, "before saving the new panels")
        self.quit("after --fresh")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(window_test.main(__doc__, run, ("ffmpeg", "sox"), "tarnowell-e2e-session-"))
