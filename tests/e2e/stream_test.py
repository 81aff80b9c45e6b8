#!/usr/bin/env python3
"""End-to-end test of stream panels in the real program, in a private X server.

Serves an HLS stream (stereo) and a DASH manifest (mono), both -23 LUFS and made by ffmpeg, on
127.0.0.1; copies the program into a temporary folder next to a fake yt-dlp; and drives the
window like a user while the first panel measures a -33 dBFS test capture device. Everything is
read from the screen (tesseract OCR, pixels), and the URL the second panel plays also from the
session file. Usage: stream_test.py PATH_TO_TARNOWELL
"""

import contextlib
import functools
import http.server
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree

sys.dont_write_bytecode = True   # leave no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reading  # noqa: E402
import xsession  # noqa: E402
import window_test  # noqa: E402
from window_test import ADD_BUTTON, RESET_BUTTON, check, choose_source_type, wait_until  # noqa: E402

# With two or more panels the second one sits at (453, 51), 440 wide; its controls are at fixed
# offsets inside: the type box at (50, 40), the URL editor's middle at (142, 40).
SECOND_TYPE_BOX = (503, 91)
SECOND_URL_EDITOR = (595, 91)
HALF = 450                      # x dividing the first column from the second
TITLE_BAND = (55, 77)           # y of the first row's painted titles
TITLE_END = 844                 # x where the second panel's title ends and its "●" and "×" begin
SECOND_CHANNEL_LABEL = (775, 81, 66, 20)  # small text: read on its own, enlarged
FIRST_PANEL_TOP_ROW = (7, 51, 440, 274)   # the first panel once there are three or four

LINK = "https://www.youtube.com/watch?v=tarnowell"

FAKE_YT_DLP = """#!/bin/sh
# Stands in for yt-dlp: what it does is chosen by the file "mode" beside it.
here="$(dirname "$0")"
echo $$ > "$here/pid"
case "$(cat "$here/mode")" in
  ok)   cat "$here/address"; exit 0 ;;
  fail) echo "ERROR: [youtube] tarnowell: Video unavailable" >&2; exit 1 ;;
  slow) exec python3 -c "import sys, time; time.sleep(20); open(sys.argv[2], 'w').close(); print(open(sys.argv[1]).read())" \
             "$here/address" "$here/finished" ;;
esac
exit 2
"""


def amplitude(dbfs):
    return "%.7f" % (10 ** (dbfs / 20.0))


def make_media(folder):
    """60-second 1 kHz sines of -23 LUFS: stereo HLS at -23 dBFS, mono DASH at -20 dBFS."""
    def ffmpeg(cwd, channels, dbfs, *output):
        expression = "|".join([amplitude(dbfs) + "*sin(2*PI*1000*t)"] * channels)
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "aevalsrc=%s:s=48000:d=60" % expression, "-c:a", "aac", "-b:a", "128k"] + list(output),
                       cwd=cwd, check=True)

    os.makedirs(os.path.join(folder, "dash"))
    ffmpeg(folder, 2, -23.0, "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
           "-hls_segment_filename", "stream_%03d.ts", "stream.m3u8")
    ffmpeg(os.path.join(folder, "dash"), 1, -20.0, "-f", "dash", "-seg_duration", "2", "static.mpd")


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def start_server(folder):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d" % server.server_address[1]


@contextlib.contextmanager
def served_media(workdir):
    """The addresses of the HLS stream and the DASH manifest, served on 127.0.0.1 while the
    block runs."""
    media = os.path.join(workdir, "media")
    make_media(media)
    server, base = start_server(media)
    try:
        yield base + "/stream.m3u8", base + "/dash/static.mpd"
    finally:
        server.shutdown()
        server.server_close()


def install_program(program, folder):
    """The program copied into its own folder with the fake yt-dlp beside it."""
    os.makedirs(folder)
    copy = os.path.join(folder, "Tarnowell")
    shutil.copy2(program, copy)
    tool = os.path.join(folder, "yt-dlp")
    with open(tool, "w") as f:
        f.write(FAKE_YT_DLP)
    os.chmod(tool, 0o755)
    return copy


def set_fake(folder, mode, address=""):
    for name, text in (("mode", mode), ("address", address)):
        with open(os.path.join(folder, name), "w") as f:
            f.write(text + "\n")
    for name in ("pid", "finished"):
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))


def session_file(home):
    return os.path.join(home, ".config", "Tarnowell", "session.xml")


def saved_panels(home):
    """The panels in the session file as (kind, name or URL); None when it cannot be read."""
    try:
        root = ElementTree.parse(session_file(home)).getroot()
    except (OSError, ElementTree.ParseError):
        return None
    return [(p.get("kind"), p.get("url") if p.get("kind") == "stream" else p.get("name")) for p in root.iter("Panel")]


def process_running(pid):
    """True while the process exists and is not a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def run(program, workdir):
    app_folder = os.path.join(workdir, "app")
    program = install_program(program, app_folder)
    home = os.path.join(workdir, "home")
    os.makedirs(home)
    xsession.write_test_capture_device(home, seconds=300, dbfs=-33.0)

    with served_media(workdir) as (hls, dash), xsession.XSession(workdir) as session:
        log = open(os.path.join(workdir, "program.log"), "wb")
        app, window = window_test.start_first_instance(session, program, session.environment(home), log)
        if check(window is not None, 'a window titled "Tarnowell" opens'):
            drive(session, window, app, app_folder, home, hls, dash)

    window_test.show_log_if_failed(workdir)


def drive(session, window, app, app_folder, home, hls, dash):
    def words():
        return session.ocr_words(window)

    def side(ws, right):
        return [w for w in ws if (w.centre_x > HALF) == right]

    def second_title(ws):
        """The words of the second panel's title band, joined by blanks."""
        return " ".join(w.text for w in sorted(ws, key=lambda w: w.centre_x)
                        if HALF < w.centre_x < TITLE_END and TITLE_BAND[0] <= w.centre_y <= TITLE_BAND[1])

    def shows(predicate, seconds=15):
        return wait_until(lambda: predicate(words()), seconds, step=0.3)

    def reads(ws, right, level):
        return level in [w.text for w in side(ws, right)]

    def plays(url):
        """The session file says the second panel plays exactly this URL."""
        return wait_until(lambda: saved_panels(home) == [("device", "Test capture"), ("stream", url)], 5)

    def stream_measured(layout):
        """The second panel reads the stream's level and layout, the first the device's level."""
        ws = words()
        return (reads(ws, True, "-23.0") and reads(ws, False, "-33.0")
                and reading.any_word(layout, [w.text for w in session.ocr_words(window, region=SECOND_CHANNEL_LABEL, scale=5)]))

    def submit(text):
        session.click(window, *SECOND_URL_EDITOR)
        session.key("ctrl+a")
        session.type_text(text)
        session.key("Return")

    check(shows(lambda ws: reads(ws, False, "-33.0")), "the first panel measures the test capture device")

    # A second panel, switched to "Stream".
    session.click(window, *ADD_BUTTON)
    check(shows(lambda ws: "#2" in [w.text for w in side(ws, True)]), '"+" adds a second panel')
    check(choose_source_type(session, window, "Stream", SECOND_TYPE_BOX), 'the second panel switches to "Stream"')

    for kind, url, layout in (("HLS", hls, "STEREO"), ("DASH", dash, "MONO")):
        submit(url)
        check(shows(lambda ws: reading.same("Stream #2 " + url, second_title(ws)), 10),
              'the %s panel is titled "Stream #2 %s" (read "%s")' % (kind, url, second_title(words())))
        check(plays(url), "the session file has the second panel on that URL (holds %s)" % saved_panels(home))
        check(wait_until(lambda: stream_measured(layout), 25, step=0.3),
              "the %s stream reads -23.0 (%s) within 25 s while the first panel keeps reading -33.0" % (kind, layout))

    # A YouTube link: the fake prints the HLS address.
    set_fake(app_folder, "ok", hls)
    submit(LINK)
    check(shows(lambda ws: reading.same("Stream #2 " + LINK, second_title(ws)), 10),
          'the YouTube panel is titled "Stream #2 %s" (read "%s")' % (LINK, second_title(words())))
    check(plays(LINK), "the session file has the second panel on the link (holds %s)" % saved_panels(home))
    check(wait_until(lambda: stream_measured("STEREO"), 25, step=0.3),
          "the resolved YouTube link plays the HLS stream: -23.0, STEREO")

    set_fake(app_folder, "fail")
    submit(LINK)
    check(shows(lambda ws: reading.begins("YouTube error: yt-dlp", second_title(ws))
                and reading.found("failed (exit=1)", second_title(ws)), 10),
          'a failing yt-dlp titles the panel "YouTube error: ..." (read "%s")' % second_title(words()))

    # A resolution that takes 20 s: the window keeps working meanwhile.
    set_fake(app_folder, "slow", hls)
    submit(LINK)
    check(shows(lambda ws: reading.found("YouTube: resolving...", second_title(ws)), 5),
          'the panel reads "YouTube: resolving..."')
    session.click(window, *ADD_BUTTON)
    check(shows(lambda ws: "#3" in [w.text for w in ws], 5), '"+" adds a third panel during the resolution')
    before = session.pixels(window, *FIRST_PANEL_TOP_ROW)
    session.click(window, *RESET_BUTTON)
    time.sleep(0.5)
    after_reset = session.pixels(window, *FIRST_PANEL_TOP_ROW)
    time.sleep(1.5)
    later = session.pixels(window, *FIRST_PANEL_TOP_ROW)
    check(before != after_reset and after_reset != later, "the first panel repaints during the resolution")
    check(not os.path.exists(os.path.join(app_folder, "finished")),
          "all that happened while the link was still being resolved")
    check(shows(lambda ws: reading.same("Stream #2 " + LINK, second_title(ws)), 30),
          'when the resolution ends the panel is titled "Stream #2 %s" (read "%s")' % (LINK, second_title(words())))
    check(shows(lambda ws: "-23.0" in [w.text for w in ws if w.centre_x > HALF and w.centre_y < 330], 25),
          "and it measures the stream")

    # Quitting during a resolution ends yt-dlp and the program cleanly.
    set_fake(app_folder, "slow", hls)
    submit(LINK)
    pid_file = os.path.join(app_folder, "pid")
    wait_until(lambda: os.path.exists(pid_file) and open(pid_file).read().strip(), 5, step=0.1)
    pid = int(open(pid_file).read().strip() or 0)
    code = window_test.exit_code_after_closing(session, window, app)
    check(code == 0, "closing the window during a resolution ends the program with code 0 (got %s)" % code)
    check(pid > 0 and not process_running(pid), "and ends yt-dlp")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(window_test.main(__doc__, run, ("ffmpeg", "sox"), "tarnowell-e2e-streams-"))
