#!/usr/bin/env python3
"""End-to-end test of the real program in a private X server.

Starts Xvfb and openbox, gives the program a temporary HOME whose ALSA configuration turns a
-23 dBFS stereo sine into the default capture device, and drives the window like a user:
xdotool clicks, screenshots, pixel regions and tesseract OCR. Nothing inside the program is
touched. Usage: window_test.py PATH_TO_TARNOWELL
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True   # leave no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reading  # noqa: E402
import xsession  # noqa: E402

OPENING_SIZE = (900, 650)
OPENING_SECONDS = 4      # the program keeps its opening bounds for 3 s after opening
# Window layout at 900 x 650 (client area): footer buttons and the first panel's controls.
ADD_BUTTON = (21, 631)
REMOVE_BUTTON = (54, 631)
RESET_BUTTON = (105, 631)
SOURCE_TYPE_BOX = (57, 91)          # panel at (7, 51), its type box at (10, 28) inside
TARGET_BOX = (685, 79, 96, 24)      # the panel's target chooser, right of its device box
FIRST_PANEL = (7, 51, 886, 554)
# The single panel's history plot: x 439.8 .. 885, bottom row 583, 450 px high (under the health strip).
PLOT_LEFT, PLOT_WIDTH, PLOT_BOTTOM, PLOT_HEIGHT = 439.84, 445.16, 583.0, 450.0

failures = []
# What the screen held at the first failed check, once a window is open.
describe_screen = None


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        if not failures and describe_screen is not None:
            print("     " + describe_screen(), flush=True)
        failures.append(what)
    return condition


def curve_at(session, window, fraction, level=-23.0):
    """True when a history curve is drawn at the given fraction of the plot width."""
    x = int(PLOT_LEFT + fraction * PLOT_WIDTH)
    row = int(PLOT_BOTTOM - (level + 48.0) / 48.0 * PLOT_HEIGHT)
    pixels = session.pixels(window, x - 2, row - 10, 5, 21)
    return any(max(p) > 120 for p in pixels)


def dashed_line_at(session, window, level):
    """True when the target's gold dashed line crosses the left end of the plot at the level
    (the history curves have not reached that end yet)."""
    row = int(PLOT_BOTTOM - (level + 48.0) / 48.0 * PLOT_HEIGHT)
    pixels = session.pixels(window, int(PLOT_LEFT) + 2, row - 1, 40, 3)
    return sum(1 for r, g, b in pixels if r > 60 and r > b + 40) >= 10


def reddish(pixel):
    r, g, b = pixel
    return r > 150 and g < 110 and b < 110


def wait_until(predicate, seconds, step=0.5):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def choose_source_type(session, window, item, box=SOURCE_TYPE_BOX):
    """Opens a panel's type box (the first panel's unless given) and picks an item from its
    pop-up menu by OCR."""
    session.click(window, *box)
    time.sleep(1.0)
    # The pop-up is a window of its own: read the whole screen. The lowest match is the menu's.
    matches = [w for w in session.ocr_words(None, threshold=40) if reading.same(item, w.text)]
    if not matches:
        session.key("Escape")
        return False
    word = max(matches, key=lambda w: w.centre_y)
    session.click_root(word.centre_x, word.centre_y)
    time.sleep(1.0)
    return True


def centre(box):
    x, y, width, height = box
    return x + width // 2, y + height // 2


def check_targets(session, window, shows):
    """The panel's target label, the dashed line it moves and the colours it decides."""
    def target_label():
        return " ".join(w.text for w in session.ocr_words(window, region=TARGET_BOX, scale=5))

    check(wait_until(lambda: reading.found("EBU", target_label()) and "-23" in target_label(), 10),
          'the panel shows its target "EBU R128 -23" (read "%s")' % target_label())
    check(wait_until(lambda: dashed_line_at(session, window, -23.0) and not dashed_line_at(session, window, -16.0), 5),
          "the graph's dashed line marks -23 LUFS")
    check(not any(reddish(p) for p in session.pixels(window, *FIRST_PANEL)),
          "a -23 LUFS programme on EBU R 128 shows no red anywhere")
    check(not shows(lambda t: reading.found("LOW", t), 2), "and no reading is marked LOW")

    check(choose_source_type(session, window, "Streaming", centre(TARGET_BOX)), 'the target chooser offers "Streaming -16"')
    check(wait_until(lambda: reading.found("Streaming", target_label()) and "-16" in target_label(), 10),
          'the panel now shows "Streaming -16" (read "%s")' % target_label())
    check(wait_until(lambda: dashed_line_at(session, window, -16.0) and not dashed_line_at(session, window, -23.0), 5),
          "the dashed line has moved to -16 LUFS")
    check(shows(lambda t: reading.found("LOW", t)), "the -23 LUFS readings are marked LOW against -16")

    check(choose_source_type(session, window, "EBU", centre(TARGET_BOX)), 'the target chooser offers "EBU R128 -23"')
    check(wait_until(lambda: reading.found("EBU", target_label()), 10) and not shows(lambda t: reading.found("LOW", t), 2),
          "back on EBU R128 -23, nothing is LOW")


def start_first_instance(session, program, env, log, arguments=()):
    """Starts the program (with the arguments) and finds its window. Each test's HOME holds a
    session file of its own, so no other instance of the program on this machine is one it
    would hand its sources to."""
    app = subprocess.Popen([program] + list(arguments), env=env, stdout=log, stderr=subprocess.STDOUT)
    session.track(app)
    window = session.find_window("^Tarnowell$", timeout=30)
    if window is not None:
        global describe_screen
        describe_screen = lambda: session.describe(window)  # noqa: E731
        # While it opens, a busy window manager may hand the window a size of its own,
        # which the program puts back.
        wait_until(lambda: session.window_size(window) == OPENING_SIZE, 5)
    elif app.poll() is not None:
        print("the program ended at once (exit code %s)" % app.returncode)
    return app, window


def size_window(session, window, size):
    """Moves the window to the screen's corner at this size (width, height), once the program no
    longer keeps its opening bounds; whether the size holds."""
    time.sleep(OPENING_SECONDS)
    session._run(["xdotool", "windowmove", str(window), "0", "0",
                  "windowsize", str(window), str(size[0]), str(size[1])])
    return wait_until(lambda: session.window_size(window) == tuple(size), 10)


def exit_code_after_closing(session, window, app, seconds=20):
    """Closes the window as its title bar's button does; the program's exit status, or None
    when it still runs after `seconds`."""
    session.close_window(window)
    try:
        return app.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        return None


def run(program, workdir):
    home = os.path.join(workdir, "home")
    os.makedirs(home)
    xsession.write_test_capture_device(home, seconds=240, dbfs=-23.0)

    with xsession.XSession(workdir) as session:
        env = session.environment(home)
        log = open(os.path.join(workdir, "program.log"), "wb")
        app, window = start_first_instance(session, program, env, log)
        if not check(window is not None, 'a window titled "Tarnowell" opens'):
            return
        check(session.window_size(window) == OPENING_SIZE, "the window is 900 x 650 (is %d x %d)" % session.window_size(window))

        def shows(predicate, seconds=15):
            """Polls the window's text until the predicate holds (the machine may be busy)."""
            return wait_until(lambda: predicate(session.ocr_text(window)), seconds, step=0.3)

        def words_show(predicate, seconds=15):
            return wait_until(lambda: predicate(session.ocr_words(window)), seconds, step=0.3)

        check(shows(lambda t: reading.found("TARNOWELL", t)), 'the header reads "TARNOWELL"')
        check(shows(lambda t: reading.found("Test capture #1", t)), 'the first panel is titled "Test capture #1"')
        check(shows(lambda t: "-23.0" in t), "the readouts show the -23 dBFS signal as -23.0")

        # "+" adds a second panel beside the first; "−" removes it; "−" with one panel does nothing.
        session.click(window, *ADD_BUTTON)
        check(words_show(lambda ws: any(w.text == "#2" and w.centre_x > 450 for w in ws)
                                    and any(w.text == "#1" and w.centre_x < 450 for w in ws)),
              '"+" adds panel "#2" beside panel "#1"')

        session.click(window, *REMOVE_BUTTON)
        check(shows(lambda t: "#2" not in t and reading.found("Test capture #1", t)), '"−" removes the second panel')

        session.click(window, *REMOVE_BUTTON)
        time.sleep(1.5)
        check(shows(lambda t: reading.found("Test capture #1", t) and "#2" not in t) and app.poll() is None,
              '"−" with one panel does nothing')

        # RESET: let the history cover most of the plot, then see it start again at the right.
        check(wait_until(lambda: curve_at(session, window, 0.3), 30),
              "the history graph fills with the running signal")
        session.click(window, *RESET_BUTTON)
        check(wait_until(lambda: not curve_at(session, window, 0.3), 5, step=0.2),
              '"RESET" clears the history graph')
        check(wait_until(lambda: curve_at(session, window, 0.99), 10),
              "after RESET the device keeps running: the graph starts again")
        check(shows(lambda t: "-23.0" in t), "after RESET the readouts measure the signal again")

        # Ctrl+R does what "RESET" does.
        check(wait_until(lambda: curve_at(session, window, 0.8), 30), "the history graph grows again")
        session.key("ctrl+r")
        check(wait_until(lambda: not curve_at(session, window, 0.8), 5, step=0.2), "Ctrl+R clears the history graph")

        # The loudness target, while the curves start again at the right of the graph.
        check_targets(session, window, shows)

        # "Stream" and back to "Device".
        check(choose_source_type(session, window, "Stream"), 'the type box offers "Stream"')
        check(shows(lambda t: reading.found("Enter", t) and reading.found("NONE", t)) and app.poll() is None,
              'in "Stream" mode the URL editor shows, the source is idle and the program runs')
        check(choose_source_type(session, window, "Device"), 'the type box offers "Device"')
        check(shows(lambda t: "-23.0" in t and not reading.found("Enter", t)) and app.poll() is None,
              'back on "Device" the panel measures the device again')

        # A second start leaves exactly one instance.
        second_app = subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT)
        session.track(second_app)
        try:
            second_app.wait(timeout=20)
        except subprocess.TimeoutExpired:
            pass
        check(second_app.poll() is not None, "a second start ends by itself")
        check(app.poll() is None, "the first instance keeps running")
        check(len(session.find_windows("^Tarnowell$")) == 1, "exactly one Tarnowell window exists")

        # Closing the window ends the program cleanly.
        code = exit_code_after_closing(session, window, app)
        check(code == 0, "closing the window ends the process with exit code 0 (got %s)" % code)

    show_log_if_failed(workdir)


def show_log_if_failed(workdir):
    """The end of what the program printed, once a check has failed."""
    if failures:
        with open(os.path.join(workdir, "program.log"), "rb") as f:
            sys.stdout.write(f.read().decode(errors="replace")[-3000:])


def main(usage=__doc__, run_checks=run, more_tools=(), prefix="tarnowell-e2e-"):
    """Runs run_checks(program, workdir) in a fresh temporary folder; the exit status."""
    if len(sys.argv) != 2:
        print(usage)
        return 2
    for tool in ("Xvfb", "openbox", "xdotool", "wmctrl", "import", "convert", "tesseract") + tuple(more_tools):
        if shutil.which(tool) is None:
            print("missing tool: " + tool)
            return 1
    workdir = tempfile.mkdtemp(prefix=prefix)
    try:
        run_checks(os.path.abspath(sys.argv[1]), workdir)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print("%d check(s) failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
