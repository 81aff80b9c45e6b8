"""A live HLS stream of pink noise at -23 LUFS, written by the ffmpeg tool in real time and
served on 127.0.0.1, so that a panel's readings move as for real programme. Used by the wall
test, scripts/measure-panels and scripts/screenshot.
"""

import os
import time

from health_test import Server
from pink_noise import ffmpeg_pink_noise

SEGMENT_SECONDS = 2
LISTED_SEGMENTS = 6
START_SECONDS = 30                # until the writer has listed its first segment


class LiveStream:
    """The stream, for `seconds` at most; stop() ends its writer and server. Its server alone
    can be stopped (stop_serving), as when a stream's server goes away while it is written."""

    def __init__(self, workdir, seconds, name="media"):
        self.folder = os.path.join(workdir, name)
        os.makedirs(self.folder)
        self.writer = ffmpeg_pink_noise(seconds, "-f", "hls", "-hls_time", str(SEGMENT_SECONDS),
                                        "-hls_list_size", str(LISTED_SEGMENTS),
                                        "-hls_flags", "delete_segments+omit_endlist",
                                        "-hls_segment_filename", "live_%05d.ts", "live.m3u8",
                                        cwd=self.folder, background=True, rate=1.0)
        self.server = Server(self.folder)
        # A client that goes away mid-segment (a program stopped) is no error here.
        self.server.server.handle_error = lambda request, client_address: None
        self.serving = True
        playlist = os.path.join(self.folder, "live.m3u8")
        deadline = time.monotonic() + START_SECONDS
        while not os.path.exists(playlist) and time.monotonic() < deadline:
            time.sleep(0.2)
        if not os.path.exists(playlist):
            self.stop()
            raise RuntimeError("the live stream did not start")
        self.url = self.server.url("live.m3u8")

    def stop_serving(self):
        if self.serving:
            self.serving = False
            self.server.stop()

    def stop(self):
        self.stop_serving()
        if self.writer.poll() is None:
            self.writer.terminate()
        self.writer.wait()
