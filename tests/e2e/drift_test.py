#!/usr/bin/env python3
"""End-to-end test: the program keeps up with a live stream that is sent faster than real time.

A sender's clock is never quite the receiver's. Here ffmpeg sends pink noise over UDP on
127.0.0.1 five per cent fast for two minutes (`-readrate 1.05`, MPEG-TS) into
`Tarnowell --headless udp://127.0.0.1:PORT`, whose JSON lines are read. The measurement must
follow the audio as it arrives, not the wall clock: when the sender ends (when a drift would
have gathered most), the audio analysed may lag what was sent by at most MAX_BEHIND_SECONDS,
and once it has settled, nothing that was sent may be missing. Usage: drift_test.py PATH_TO_TARNOWELL
"""

import os
import signal
import socket
import sys
import time

sys.dont_write_bytecode = True   # leave no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless  # noqa: E402
import window_test  # noqa: E402
from pink_noise import SAMPLE_RATE, ffmpeg_pink_noise  # noqa: E402
from window_test import check, wait_until  # noqa: E402

SEND_SECONDS = 120            # wall-clock time the sender sends for
SPEED = 1.05                  # five per cent fast
MAX_BEHIND_SECONDS = 2.0      # how far the analysed audio may lag the audio sent
# What may be missing once all has arrived: the encoder's first and last AAC frames, which a
# decoder joining an MPEG-TS stream may not get whole.
MISSING_ALLOWED_FRAMES = 2 * 1024
FIRST_READING_SECONDS = 20    # for the program to start and print its first line
SETTLE_SECONDS = 5            # after the sender ends, for the last audio to be analysed


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def measure(program, workdir, send_seconds=SEND_SECONDS, speed=SPEED):
    """Sends the stream fast into the headless program. Returns a dict: frames sent, the most
    and the last the analysis lagged what had been sent while sending (seconds), how much was
    missing after settling (seconds), the health words of not measuring seen, and the exit
    code of the program if it ended early; None if the program printed nothing."""
    audio_seconds = send_seconds * speed
    frames_sent = int(audio_seconds * SAMPLE_RATE)
    url = "udp://127.0.0.1:%d" % free_udp_port()
    with headless.HeadlessRun(program, [url], workdir) as run:
        if not wait_until(lambda: run.readings() or run.process.poll() is not None, FIRST_READING_SECONDS):
            return None
        if not run.readings():
            return None
        sender = ffmpeg_pink_noise(audio_seconds, "-f", "mpegts", url + "?pkt_size=1316", background=True, rate=speed)
        send_began = time.time()
        sender.wait()
        send_ended = time.time()
        time.sleep(SETTLE_SECONDS)
        ended_early = run.process.poll()
        readings = run.readings()

    def sent_by(t):
        """Frames sent by then, at most: the sender is taken to have begun at once."""
        return min(frames_sent, (t - send_began) * speed * SAMPLE_RATE)

    while_sending = [r for r in readings if send_began <= r.utc <= send_ended]
    behind = [(sent_by(r.utc) - r.frames) / SAMPLE_RATE for r in while_sending]
    final_frames = max((r.frames for r in readings), default=0)
    return {
        "frames sent": frames_sent,
        "sender exit code": sender.returncode,
        "most behind": max(behind, default=float("inf")),
        "behind at the end": behind[-1] if behind else float("inf"),
        "frames analysed": final_frames,
        "missing": max(0, frames_sent - final_frames) / SAMPLE_RATE,
        "not measuring": headless.not_measuring(while_sending),
        "program ended early": ended_early,
    }


def report(result, send_seconds=SEND_SECONDS):
    print("sent %.1f s of audio (%d frames) in %d s; analysed %d frames" %
          (result["frames sent"] / SAMPLE_RATE, result["frames sent"], send_seconds, result["frames analysed"]))
    print("while sending, the analysis lagged what was sent by %.2f s at most and %.2f s at the end; "
          "%.3f s missing after settling; health words of not measuring: %s" %
          (result["most behind"], result["behind at the end"], result["missing"],
           result["not measuring"] or "none"), flush=True)


def run(program, workdir):
    result = measure(program, workdir)
    if not check(result is not None, "the headless program prints its readings"):
        return
    report(result)
    check(result["sender exit code"] == 0, "ffmpeg sends the whole stream")
    check(result["program ended early"] is None, "the program runs until it is stopped")
    check(result["behind at the end"] <= MAX_BEHIND_SECONDS,
          "when the sender ends, the analysis lags the audio sent by at most %.0f s" % MAX_BEHIND_SECONDS)
    check(result["frames sent"] - result["frames analysed"] <= MISSING_ALLOWED_FRAMES,
          "nothing sent is missing once it has settled")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(window_test.main(__doc__, run, ("ffmpeg",), "tarnowell-e2e-drift-"))
