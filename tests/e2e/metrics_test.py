#!/usr/bin/env python3
"""End-to-end test of the metrics probe (Tarnowell --headless --metrics): a real Prometheus
scrapes it.

A headless run measures a live HLS stream of a -23 LUFS sine served on 127.0.0.1 and serves
/metrics on a free port of 127.0.0.1, asking for a bearer token read from a file only its owner
may read. Checked: a request without the token gets 401 and one with it the text format and
/api/sources a JSON array; a token file others may read is refused (exit 2, saying chmod 600);
Prometheus (Debian's, on 127.0.0.1 too, scraping every second with the token) sees the target
up and reads -23.0 integrated loudness, source_up 1 and health good; the run ends with 0.
Usage: metrics_test.py PATH_TO_TARNOWELL
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

sys.dont_write_bytecode = True   # leave no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test  # noqa: E402
from window_test import check, wait_until  # noqa: E402
from headless_test import HoldingServer, Run, headless_environment, live_stream  # noqa: E402

TOKEN = "e2e-token-0123456789abcdef"
RUN_S = 45
PROMETHEUS_READY_S = 30
READING_S = 30
# momentary, short-term, integrated over 4 windows, loudness range, true peak, the target's
# loudness, tolerance and true-peak limit, up, health in 4 states, reconnects, frames, 4 alarms
SERIES_OF_A_PLAYING_SOURCE = 22


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch(url, token=None):
    """(status, headers, body) of a GET; status 0 when nothing answered."""
    request = urllib.request.Request(url, headers={"Authorization": "Bearer " + token} if token else {})
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            return response.status, response.headers, response.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read().decode()
    except OSError:
        return 0, {}, ""


def query(prometheus_port, expression):
    """The values of an instant query, as floats."""
    status, _, body = fetch("http://127.0.0.1:%d/api/v1/query?query=%s" % (prometheus_port, urllib.parse.quote(expression)))
    if status != 200:
        return []
    return [float(r["value"][1]) for r in json.loads(body)["data"]["result"]]


def token_file(workdir, name, mode):
    path = os.path.join(workdir, name)
    with open(path, "w") as f:
        f.write(TOKEN + "\n")
    os.chmod(path, mode)
    return path


def run(program, workdir):
    media, writer = live_stream(workdir)
    server = HoldingServer(media)
    runtime = os.path.join(workdir, "runtime")
    os.makedirs(runtime, mode=0o700)
    home = os.path.join(workdir, "home")
    os.makedirs(home)
    env = headless_environment(home, runtime)
    url = server.url("live.m3u8?run=metrics")
    port, prometheus_port = free_port(), free_port()
    prometheus = None

    try:
        wait_until(lambda: os.path.exists(os.path.join(media, "live.m3u8")), 20, step=0.2)

        refused = Run(program, workdir, "refused", env, ["--no-log", "--metrics", ":%d" % port, "--metrics-token",
                                                         token_file(workdir, "open-token", 0o644), url])
        status = refused.wait()
        check(status == 2 and "chmod 600" in refused.stderr(),
              "a token file others may read is refused with exit 2, saying chmod 600 (got %s: %s)"
              % (status, refused.stderr()))

        probe = Run(program, workdir, "probe", env, ["--no-log", "--duration", str(RUN_S), "--metrics",
                                                     "127.0.0.1:%d" % port, "--metrics-token",
                                                     token_file(workdir, "token", 0o600), url])
        base = "http://127.0.0.1:%d" % port
        check(wait_until(lambda: fetch(base + "/metrics")[0] == 401, 10, step=0.2),
              "without the token /metrics answers 401")
        status, headers, text = fetch(base + "/metrics", TOKEN)
        check(status == 200 and headers.get("Content-Type", "").startswith("text/plain; version=0.0.4")
              and 'tarnowell_target_lufs{source="1",name="%s"} -23' % url.split("?")[0] in text,
              "with the token /metrics answers the text format, the source named without its query (%s)"
              % text[:300])
        status, _, body = fetch(base + "/api/sources", TOKEN)
        sources = json.loads(body) if status == 200 else None
        check(isinstance(sources, list) and len(sources) == 1 and sources[0]["source"] == url,
              "with the token /api/sources answers a JSON array of the source (%s)" % body[:300])

        config = os.path.join(workdir, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: tarnowell\n"
                    "    authorization:\n      credentials_file: %s\n"
                    "    static_configs:\n      - targets: ['127.0.0.1:%d']\n" % (os.path.join(workdir, "token"), port))
        with open(os.path.join(workdir, "prometheus.log"), "wb") as log:
            prometheus = subprocess.Popen(["prometheus", "--config.file=" + config,
                                           "--storage.tsdb.path=" + os.path.join(workdir, "tsdb"),
                                           "--web.listen-address=127.0.0.1:%d" % prometheus_port],
                                          stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        check(wait_until(lambda: query(prometheus_port, 'up{job="tarnowell"}') == [1.0], PROMETHEUS_READY_S),
              "Prometheus scrapes the probe with the token: up is 1")
        integrated = 'tarnowell_integrated_lufs{job="tarnowell",window="reset"}'
        check(wait_until(lambda: [round(v, 1) for v in query(prometheus_port, integrated)] == [-23.0], READING_S),
              "Prometheus reads -23.0 integrated loudness (read %s)" % query(prometheus_port, integrated))
        up_and_good = 'tarnowell_source_up * on(source) tarnowell_health{state="good"}'
        check(wait_until(lambda: query(prometheus_port, up_and_good) == [1.0], READING_S),
              "Prometheus reads the source up and its health good (read %s, %s)"
              % (query(prometheus_port, "tarnowell_source_up"), query(prometheus_port, "tarnowell_health")))
        samples = query(prometheus_port, 'scrape_samples_scraped{job="tarnowell"}')
        check(samples == [float(SERIES_OF_A_PLAYING_SOURCE)],
              "the %d series of a playing source are scraped (read %s)" % (SERIES_OF_A_PLAYING_SOURCE, samples))

        status = probe.wait()
        check(status == 0, "the probe's run ends with exit status 0 (got %s; stderr: %s)" % (status, probe.stderr()))
    finally:
        if prometheus is not None:
            prometheus.terminate()
            prometheus.wait()
        server.stop()
        writer.terminate()
        writer.wait()


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(window_test.main(__doc__, run, ("ffmpeg", "prometheus"), "tarnowell-e2e-metrics-"))
