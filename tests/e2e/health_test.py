#!/usr/bin/env python3
"""End-to-end test of the panels' health lines in the real program, in a private X server.

A live HLS stream written by ffmpeg at real-time pace (a sliding playlist) is served on
127.0.0.1 by a server that the test stops for 8 seconds and starts again on the same port; a
10-second on-demand stream ends; a float WAV stream with a NaN or an infinity every second
keeps its loudness and says how many bad samples it replaced; a stream of silence raises the
dead-air alarm. The first panel
measures a -33 dBFS test capture device meanwhile. Everything is read from the screen
(tesseract OCR, pixels). Usage: health_test.py PATH_TO_TARNOWELL
"""

import functools
import http.server
import math
import os
import signal
import struct
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True   # leave no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reading  # noqa: E402
import xsession  # noqa: E402
import window_test  # noqa: E402
from window_test import ADD_BUTTON, check, choose_source_type, failures, wait_until  # noqa: E402
from stream_test import SECOND_TYPE_BOX, SECOND_URL_EDITOR, HALF, QuietHandler, amplitude  # noqa: E402

SECOND_PANEL_EDGE = (455, 300)   # a pixel on the second panel's left edge, where its alarm frame runs


class Server:
    """A static file server on one loopback port that can be stopped and started again."""

    def __init__(self, folder):
        self.folder = folder
        self.port = 0
        self.server = None
        self.start()

    def start(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port),
                                                      functools.partial(QuietHandler, directory=self.folder))
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def url(self, path):
        return "http://127.0.0.1:%d/%s" % (self.port, path)


def ffmpeg_sine(dbfs, seconds, *output, cwd, background=False, realtime=False):
    expression = "|".join([amplitude(dbfs) + "*sin(2*PI*1000*t)"] * 2) if dbfs is not None else "0|0"
    args = (["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + (["-re"] if realtime else [])
            + ["-f", "lavfi", "-i", "aevalsrc=%s:s=48000:d=%d" % (expression, seconds), "-c:a", "aac", "-b:a", "128k"]
            + list(output))
    if background:
        return subprocess.Popen(args, cwd=cwd)
    subprocess.run(args, cwd=cwd, check=True)
    return None


def write_wav_with_bad_samples(path, dbfs, seconds, rate=48000):
    """A stereo 32-bit float WAV of a 1 kHz sine whose first sample of every second is a NaN,
    +inf or -inf in turn."""
    peak = 10 ** (dbfs / 20.0)
    bad = (float("nan"), float("inf"), float("-inf"))
    samples = []
    for i in range(rate * seconds):
        value = bad[(i // rate) % 3] if i % rate == 0 else peak * math.sin(2 * math.pi * 1000 * i / rate)
        samples += (value, value)
    data = struct.pack("<%df" % len(samples), *samples)
    header = (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt "
              + struct.pack("<IHHIIHH", 16, 3, 2, rate, rate * 8, 8, 32) + b"data" + struct.pack("<I", len(data)))
    with open(path, "wb") as f:
        f.write(header + data)


def make_media(folder):
    os.makedirs(folder)
    write_wav_with_bad_samples(os.path.join(folder, "bad.wav"), -23.0, 30)
    ffmpeg_sine(-23.0, 10, "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
                "-hls_segment_filename", "vod_%03d.ts", "vod.m3u8", cwd=folder)
    ffmpeg_sine(None, 60, "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
                "-hls_segment_filename", "quiet_%03d.ts", "quiet.m3u8", cwd=folder)
    # The live stream: one-second segments, the newest six listed, written as time goes.
    return ffmpeg_sine(-23.0, 240, "-f", "hls", "-hls_time", "1", "-hls_list_size", "6",
                       "-hls_flags", "delete_segments+omit_endlist", "-hls_segment_filename", "live_%05d.ts",
                       "live.m3u8", cwd=folder, background=True, realtime=True)


def run(program, workdir):
    media = os.path.join(workdir, "media")
    writer = make_media(media)
    server = Server(media)
    home = os.path.join(workdir, "home")
    os.makedirs(home)
    xsession.write_test_capture_device(home, seconds=300, dbfs=-33.0)

    try:
        wait_until(lambda: os.path.exists(os.path.join(media, "live.m3u8")), 20, step=0.2)
        with xsession.XSession(workdir) as session:
            log = open(os.path.join(workdir, "program.log"), "wb")
            app, window = window_test.start_first_instance(session, program, session.environment(home), log)
            if not check(window is not None, 'a window titled "Tarnowell" opens'):
                return
            drive(session, window, server)
            session.close_window(window)
            app.wait(timeout=20)
    finally:
        server.stop()
        writer.terminate()
        writer.wait()

    if failures:
        with open(os.path.join(workdir, "program.log"), "rb") as f:
            sys.stdout.write(f.read().decode(errors="replace")[-3000:])


def drive(session, window, server):
    def second_panel_words():
        return [w.text for w in session.ocr_words(window) if w.centre_x > HALF]

    def shows(word, seconds):
        return wait_until(lambda: any(reading.begins(word, t) for t in second_panel_words()), seconds, step=0.5)

    def submit(text):
        session.click(window, *SECOND_URL_EDITOR)
        session.key("ctrl+a")
        session.type_text(text)
        session.key("Return")

    def alarm_frame():
        pixel = session.pixels(window, SECOND_PANEL_EDGE[0], SECOND_PANEL_EDGE[1], 1, 1)[0]
        return pixel[0] > 180 and pixel[1] < 110 and pixel[2] < 110

    session.click(window, *ADD_BUTTON)
    check(wait_until(lambda: "#2" in second_panel_words(), 10), '"+" adds a second panel')
    check(choose_source_type(session, window, "Stream", SECOND_TYPE_BOX), 'the second panel switches to "Stream"')

    # A live stream that goes away for 8 s and comes back.
    submit(server.url("live.m3u8"))
    check(shows("Playing", 30), 'the live stream reads "Playing"')
    check(wait_until(lambda: "-23.0" in second_panel_words(), 20), "and measures -23.0")
    server.stop()
    outage_began = time.monotonic()
    stalled_or_reconnecting = wait_until(lambda: any(reading.begins(word, t) for t in second_panel_words()
                                                     for word in ("Stalled", "Buffering", "Reconnecting")), 8, step=0.5)
    check(stalled_or_reconnecting, 'with its server gone it reads "Buffering", "Stalled" or "Reconnecting"')
    time.sleep(max(0.0, outage_began + 8.0 - time.monotonic()))
    server.start()
    check(shows("Playing", 45), 'with the server back it reads "Playing" again, untouched')
    words = second_panel_words()
    check(words.count("-23.0") >= 2, "and its readings are still -23.0 (read %s)" % words)

    # An on-demand stream of 10 s ends.
    submit(server.url("vod.m3u8"))
    check(shows("Ended", 40), 'a 10-second on-demand stream reads "Ended" at its end')

    # A stream whose samples are sometimes not numbers: measured as if they were silence.
    submit(server.url("bad.wav"))
    check(shows("bad", 20), 'a stream with NaN and infinite samples reads "... bad samples replaced"')
    check(wait_until(lambda: second_panel_words().count("-23.0") >= 2, 20),
          "and still measures -23.0 (read %s)" % second_panel_words())

    # A stream of silence: the dead-air alarm after 10 s.
    submit(server.url("quiet.m3u8"))
    check(shows("Silence", 30), 'a stream of silence reads "Silence ..."')
    check(alarm_frame(), "and its panel has a red frame")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(window_test.main(__doc__, run, ("ffmpeg",), "tarnowell-e2e-health-"))
