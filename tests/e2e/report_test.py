#!/usr/bin/env python3
"""End-to-end test of the loudness log and its reports: what a person would hand in.

Two runs of `Tarnowell --headless`, each with a data folder of its own:

- A minute of a live -23 LUFS stream (`--duration 60`), then `Tarnowell report` in each format:
  the json says -23.0 integrated and passes; the csv has one row a second with consecutive
  times; the pdf renders with pdftoppm and pdftotext finds the source's numbers in it.
- A ten-minute programme of EBU Tech 3341 and 3342 test signals and pink noise, as lossless
  FLAC in a Matroska stream that has no length (so the program takes it for live and measures
  it as it arrives), sent on 127.0.0.1 many times faster than real time so that it spans about
  half a minute of log rows. The integrated loudness and loudness range that the report
  computes from the log over the whole and over parts of it must agree within
  AGREEMENT_LU with libebur128 itself (through ctypes), run over exactly the same decoded audio.
  Which audio a part covers is read from the log: the slices of its rows.

Usage: report_test.py PATH_TO_TARNOWELL
"""

import array
import ctypes
import datetime
import http.server
import json
import os
import re
import socketserver
import sqlite3
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True   # leave no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless  # noqa: E402
import window_test  # noqa: E402
from headless_test import live_stream  # noqa: E402
from health_test import Server  # noqa: E402
from pink_noise import SAMPLE_RATE  # noqa: E402
from window_test import check, wait_until  # noqa: E402

AGREEMENT_LU = 0.1
RUN_SECONDS = 60
ROWS_ALLOWED_MISSING = 2          # the first second may begin before the source is added, the last be cut
REPORT_LIMIT_S = 60
SLICE_FRAMES = SAMPLE_RATE // 10  # one 100-ms slice
SLICE_BYTES = 2                   # a slice's code in the log's slices column
SEND_SPEED = 20.0                 # times real time
FIRST_READING_S = 20
ALL_ANALYSED_S = 120

# The programme: (seconds, dBFS of a stereo 1 kHz sine, or None for pink noise at -23 LUFS).
# EBU Tech 3341 cases 1 to 4, then Tech 3342 cases 1 to 4, then programme-like noise.
PROGRAMME = ([(20, -23.0)] + [(20, -33.0)] + [(10, -36.0), (60, -23.0), (10, -36.0)]
             + [(10, -72.0), (10, -36.0), (60, -23.0), (10, -36.0), (10, -72.0)]
             + [(20, -20.0), (20, -30.0)] + [(20, -20.0), (20, -15.0)] + [(20, -40.0), (20, -20.0)]
             + [(20, -50.0), (20, -35.0), (20, -20.0), (20, -35.0), (20, -50.0)]
             + [(160, None)])


def environment(workdir):
    """The environment of the headless run in this folder."""
    home = os.path.join(workdir, "home")
    return dict(headless.environment(home), XDG_DATA_HOME=os.path.join(home, "data"))


def log_folder(workdir):
    return os.path.join(workdir, "home", "data", "Tarnowell", "log")


def run_report(program, home, *arguments):
    """`program report ARGUMENTS`: (exit code, stdout bytes, stderr text)."""
    done = subprocess.run([program, "report"] + list(arguments), env=environment(home),
                          capture_output=True, timeout=REPORT_LIMIT_S)
    return done.returncode, done.stdout, done.stderr.decode(errors="replace")


def json_sources(report):
    """The per-source entries of a json report."""
    return report.get("sources", []) if isinstance(report, dict) else []


def headless_run(program, home, sources, duration=None):
    """A headless run in this folder, with the log in its data folder."""
    return headless.HeadlessRun(program, sources, home, duration,
                                {"XDG_DATA_HOME": os.path.join(home, "home", "data")})


# --- A minute of -23 LUFS, reported in each format ------------------------------------------

def minute_of_programme(program, workdir):
    media, writer = live_stream(workdir)
    server = Server(media)
    home = os.path.join(workdir, "minute")
    try:
        wait_until(lambda: os.path.exists(os.path.join(media, "live.m3u8")), FIRST_READING_S, step=0.2)
        run = headless_run(program, home, [server.url("live.m3u8")], duration=RUN_SECONDS)
        exit_code = run.wait(RUN_SECONDS + 30)
        run.stop()
    finally:
        server.stop()
        writer.terminate()
        writer.wait()
    check(exit_code == 0, "a run of %d s ends by itself with exit 0 (got %r)" % (RUN_SECONDS, exit_code))
    check(os.path.isdir(log_folder(home)) and any(f.endswith(".sqlite") for f in os.listdir(log_folder(home))),
          "the run wrote a log file")

    code, out, err = run_report(program, home, "--format", "json")
    check(code == 0, "report --format json exits 0 (%d: %s)" % (code, err.strip()))
    try:
        sources = json_sources(json.loads(out))
    except ValueError:
        sources = []
    check(len(sources) == 1, "the json report has the one source (%d)" % len(sources))
    if sources:
        integrated = sources[0].get("integrated_lufs")
        check(integrated is not None and "%.1f" % integrated == "-23.0",
              "the json report's integrated loudness reads -23.0 (%r)" % integrated)
        check(sources[0].get("verdict") == "pass", "the verdict is pass (%r)" % sources[0].get("verdict"))

    code, out, err = run_report(program, home, "--format", "csv")
    check(code == 0, "report --format csv exits 0 (%d: %s)" % (code, err.strip()))
    lines = out.decode().splitlines()
    check(lines[:1] == ["time_utc,source,momentary_lufs,short_term_lufs,integrated_lufs,lra_lu,"
                        "true_peak_dbtp,sample_peak_dbfs,frames,health"], "the csv header (%r)" % lines[:1])
    times = [datetime.datetime.fromisoformat(line.split(",")[0].replace("Z", "+00:00")).timestamp()
             for line in lines[1:]]
    check(RUN_SECONDS - ROWS_ALLOWED_MISSING <= len(times) <= RUN_SECONDS + 1,
          "the csv has one row a second of the %d-s run (%d rows)" % (RUN_SECONDS, len(times)))
    steps = {round(b - a) for a, b in zip(times, times[1:])}
    check(steps == {1}, "the csv's rows are consecutive seconds (steps %r)" % sorted(steps))

    pdf = os.path.join(workdir, "minute.pdf")
    code, _, err = run_report(program, home, "--format", "pdf", "--out", pdf)
    check(code == 0 and os.path.isfile(pdf), "report --format pdf writes the file (%d: %s)" % (code, err.strip()))
    if os.path.isfile(pdf):
        rendered = subprocess.run(["pdftoppm", "-png", "-r", "50", "-f", "1", "-l", "1", pdf,
                                   os.path.join(workdir, "page")], capture_output=True)
        pages = [f for f in os.listdir(workdir) if f.startswith("page") and f.endswith(".png")]
        check(rendered.returncode == 0 and pages, "pdftoppm renders the first page (%s)"
              % rendered.stderr.decode(errors="replace").strip())
        text = subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True).stdout.decode(errors="replace")
        check(re.search(r"Integrated loudness\s+-23\.0 LUFS", text) is not None,
              "pdftotext finds the integrated loudness, -23.0 LUFS, in the pdf")


# --- Ten minutes of test signals, reported against libebur128 ------------------------------

def make_programme(folder):
    """The programme as FLAC in Matroska written to a pipe (so it has no duration, and plays as
    live), and the same audio decoded to 32-bit float; their paths."""
    inputs, parts = [], []
    for i, (seconds, dbfs) in enumerate(PROGRAMME):
        if dbfs is None:
            source = ("anoisesrc=color=pink:sample_rate=%d:amplitude=1:seed=1:duration=%d,"
                      "pan=stereo|c0=c0|c1=c0,volume=-10.8dB" % (SAMPLE_RATE, seconds))
        else:
            amplitude = "%.9f" % (10 ** (dbfs / 20))
            wave = amplitude + "*sin(2*PI*1000*t)"
            source = "aevalsrc=%s|%s:s=%d:d=%d" % (wave, wave, SAMPLE_RATE, seconds)
        inputs += ["-f", "lavfi", "-i", source]
        parts.append("[%d:a]" % i)
    graph = "".join(parts) + "concat=n=%d:v=0:a=1[out]" % len(PROGRAMME)
    stream = os.path.join(folder, "programme.mkv")
    with open(stream, "wb") as out:
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error"] + inputs
                       + ["-filter_complex", graph, "-map", "[out]", "-c:a", "flac", "-sample_fmt", "s32",
                          "-f", "matroska", "pipe:1"], stdout=out, check=True)
    decoded = os.path.join(folder, "programme.f32")
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", stream, "-f", "f32le",
                    "-ac", "2", "-ar", str(SAMPLE_RATE), decoded], check=True)
    return stream, decoded


class PacedHandler(http.server.BaseHTTPRequestHandler):
    """Sends the one file once, SEND_SPEED times faster than it plays, without a length: a live
    stream that ends. Later requests find nothing, so a reconnect never plays it twice."""
    path_served = None
    bytes_per_second = 0
    served = threading.Event()

    def do_GET(self):
        if PacedHandler.served.is_set():
            self.send_error(404)
            return
        PacedHandler.served.set()
        self.send_response(200)
        self.send_header("Content-Type", "video/x-matroska")
        self.end_headers()
        chunk = max(1, int(PacedHandler.bytes_per_second / 20))
        began = time.monotonic()
        sent = 0
        try:
            with open(PacedHandler.path_served, "rb") as f:
                while True:
                    block = f.read(chunk)
                    if not block:
                        break
                    self.wfile.write(block)
                    sent += len(block)
                    ahead = sent / PacedHandler.bytes_per_second - (time.monotonic() - began)
                    if ahead > 0:
                        time.sleep(ahead)
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

    def log_message(self, *args):
        pass


class Ebur128:
    """libebur128 itself, through ctypes: the reference the log must agree with."""
    MODE_I = 1 << 2 | 1      # EBUR128_MODE_I (includes M)
    MODE_LRA = 1 << 3 | 3    # EBUR128_MODE_LRA (includes S)

    def __init__(self):
        self.lib = ctypes.CDLL("libebur128.so.1")
        self.lib.ebur128_init.restype = ctypes.c_void_p
        self.lib.ebur128_init.argtypes = [ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.lib.ebur128_add_frames_float.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
        self.lib.ebur128_loudness_global.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
        self.lib.ebur128_loudness_range.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
        self.lib.ebur128_destroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]

    def measure(self, samples, first_frame, frames):
        """(integrated, loudness range) of `frames` stereo frames from first_frame."""
        state = ctypes.c_void_p(self.lib.ebur128_init(2, SAMPLE_RATE, self.MODE_I | self.MODE_LRA))
        part = samples[first_frame * 2:(first_frame + frames) * 2]
        address, _ = part.buffer_info()
        self.lib.ebur128_add_frames_float(state, ctypes.c_void_p(address), frames)
        integrated, loudness_range = ctypes.c_double(), ctypes.c_double()
        self.lib.ebur128_loudness_global(state, ctypes.byref(integrated))
        self.lib.ebur128_loudness_range(state, ctypes.byref(loudness_range))
        self.lib.ebur128_destroy(ctypes.byref(state))
        return integrated.value, loudness_range.value


def logged_seconds(home):
    """(time, slices) of every logged second of panel 1, in the order written."""
    rows = []
    folder = log_folder(home)
    for name in sorted(f for f in os.listdir(folder) if f.endswith(".sqlite")):
        with sqlite3.connect("file:%s?mode=ro" % os.path.join(folder, name), uri=True) as db:
            rows += db.execute("SELECT seconds.time, length(seconds.slices) FROM seconds JOIN sources"
                               " ON seconds.source = sources.id WHERE sources.panel = 1"
                               " ORDER BY seconds.rowid").fetchall()
    return [(t, size // SLICE_BYTES) for t, size in rows]


def iso(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def programme_agreement(program, workdir):
    media = os.path.join(workdir, "programme")
    os.makedirs(media, exist_ok=True)
    stream, decoded = make_programme(media)
    samples = array.array("f")
    with open(decoded, "rb") as f:
        samples.frombytes(f.read())
    total_frames = len(samples) // 2
    PacedHandler.path_served = stream
    PacedHandler.bytes_per_second = os.path.getsize(stream) * SEND_SPEED / (total_frames / SAMPLE_RATE)
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), PacedHandler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    home = os.path.join(workdir, "agreement")
    try:
        run = headless_run(program, home, ["http://127.0.0.1:%d/programme.mkv" % server.server_address[1]])
        analysed = wait_until(lambda: any(r.frames >= total_frames for r in run.readings()), ALL_ANALYSED_S)
        time.sleep(2)   # the last second's rows
        run.stop()
    finally:
        server.shutdown()
        server.server_close()
    check(analysed, "the whole programme of %d frames was analysed" % total_frames)

    seconds = logged_seconds(home)
    slices = sum(n for _, n in seconds)
    check(slices == total_frames // SLICE_FRAMES, "the log holds every slice of the programme (%d of %d)"
          % (slices, total_frames // SLICE_FRAMES))
    carrying = [i for i, (_, n) in enumerate(seconds) if n > 0]
    if len(carrying) < 6:
        check(False, "the programme spans several logged seconds (%d)" % len(carrying))
        return
    first, last = carrying[0], carrying[-1]
    third = (last - first) // 3
    spans = {"the whole": (first, last), "the first third": (first, first + third),
             "the middle third": (first + third + 1, first + 2 * third),
             "the last third": (first + 2 * third + 1, last)}
    reference = Ebur128()
    for name, (a, b) in spans.items():
        code, out, err = run_report(program, home, "--format", "json", "--source", "1",
                                    "--from", iso(seconds[a][0]), "--to", iso(seconds[b][0] + 1))
        if not check(code == 0, "a json report over %s exits 0 (%d: %s)" % (name, code, err.strip())):
            continue
        entries = json_sources(json.loads(out))
        if not check(len(entries) == 1, "the report over %s has one source" % name):
            continue
        before = sum(n for _, n in seconds[:a])
        within = sum(n for _, n in seconds[a:b + 1])
        frames = min(within * SLICE_FRAMES, total_frames - before * SLICE_FRAMES)
        expected_i, expected_lra = reference.measure(samples, before * SLICE_FRAMES, frames)
        got_i, got_lra = entries[0].get("integrated_lufs"), entries[0].get("loudness_range_lu")
        check(got_i is not None and abs(got_i - expected_i) <= AGREEMENT_LU,
              "integrated loudness over %s: log %r, libebur128 %.2f" % (name, got_i, expected_i))
        check(got_lra is not None and abs(got_lra - expected_lra) <= AGREEMENT_LU,
              "loudness range over %s: log %r, libebur128 %.2f" % (name, got_lra, expected_lra))


def run(program, workdir):
    minute_of_programme(program, workdir)
    programme_agreement(program, workdir)


if __name__ == "__main__":
    sys.exit(window_test.main(__doc__, run, more_tools=("pdftoppm", "pdftotext")))
