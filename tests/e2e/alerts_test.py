#!/usr/bin/env python3
"""End-to-end test of a wall of probes behind Prometheus and Alertmanager, all on loopback.

Two headless probes (Tarnowell --headless --metrics 127.0.0.1:PORT) measure two live HLS
streams each, written by ffmpeg at real-time pace: three play a -23 LUFS sine throughout; the
second source of the second probe falls silent for SILENT_S seconds and then plays again. A
real Prometheus scrapes both probes every second with the shipped rules
(deploy/prometheus/tarnowell.rules.yml) and sends its alerts to a real Alertmanager, whose
webhook is a receiver in this script. Checked: Prometheus reads every integrated loudness at
-23.0 (within 0.2) through its HTTP API; the silence alert fires for the silent source only,
reaches the receiver with that source's labels, and comes back "resolved" once sound returns.
Usage: alerts_test.py PATH_TO_TARNOWELL
"""

import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

sys.dont_write_bytecode = True   # leave no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import check, failures, wait_until  # noqa: E402
from health_test import Server  # noqa: E402
from stream_test import amplitude  # noqa: E402
import headless  # noqa: E402
import xsession  # noqa: E402

RULES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "deploy", "prometheus",
                     "tarnowell.rules.yml")
LOUDNESS = -23.0
LOUDNESS_TOLERANCE = 0.2
SILENT_FROM_S = 50               # of the gapped stream's own time
SILENT_S = 30
STREAM_S = 180
SILENCE_ALERT = "TarnowellSilence"
SETTLE_S = 60                    # for Prometheus to read every probe's integrated loudness
ALERT_WAIT_S = 70                # from the silence's start to the webhook's "firing"
RESOLVE_WAIT_S = 60              # from the sound's return to the webhook's "resolved"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def live_stream(folder, name, silent_from=None):
    """A live HLS stream of a stereo 1 kHz sine at -23 LUFS, silent from silent_from for SILENT_S
    seconds when given; one-second segments, the newest six listed."""
    # Commas inside a filter option are escaped, so that the filter graph keeps the expression whole.
    gate = "*not(between(t\\,%d\\,%d))" % (silent_from, silent_from + SILENT_S) if silent_from is not None else ""
    channel = amplitude(LOUDNESS) + "*sin(2*PI*1000*t)" + gate
    return subprocess.Popen(
        ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-re", "-f", "lavfi",
         "-i", "aevalsrc=%s|%s:s=48000:d=%d" % (channel, channel, STREAM_S), "-c:a", "aac", "-b:a", "128k",
         "-f", "hls", "-hls_time", "1", "-hls_list_size", "6", "-hls_flags", "delete_segments+omit_endlist",
         "-hls_segment_filename", name + "_%05d.ts", name + ".m3u8"], cwd=folder)


class Webhook:
    """Alertmanager's webhook receiver: keeps every alert it is sent, with the status of its message."""

    def __init__(self):
        self.alerts = []
        self.lock = threading.Lock()
        webhook = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = min(int(self.headers.get("Content-Length") or 0), 1 << 20)
                try:
                    message = json.loads(self.rfile.read(length))
                    with webhook.lock:
                        webhook.alerts += [dict(alert, status=alert.get("status", message.get("status")))
                                           for alert in message.get("alerts", [])]
                except ValueError:
                    pass
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def received(self, alertname, status):
        with self.lock:
            return [a for a in self.alerts if a["labels"].get("alertname") == alertname and a["status"] == status]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def write_prometheus_config(path, probes, alertmanager_port):
    targets = ", ".join('"127.0.0.1:%d"' % port for port in probes)
    with open(path, "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                "rule_files:\n  - %s\n" % os.path.abspath(RULES) +
                "alerting:\n  alertmanagers:\n    - static_configs:\n        - targets: [\"127.0.0.1:%d\"]\n"
                % alertmanager_port +
                "scrape_configs:\n  - job_name: tarnowell\n    static_configs:\n      - targets: [%s]\n" % targets)


def write_alertmanager_config(path, webhook_port):
    with open(path, "w") as f:
        f.write("route:\n  receiver: test\n  group_by: [alertname, instance, source]\n"
                "  group_wait: 1s\n  group_interval: 1s\n  repeat_interval: 1h\n"
                "receivers:\n  - name: test\n    webhook_configs:\n"
                "      - url: http://127.0.0.1:%d/\n        send_resolved: true\n" % webhook_port)


def query(prometheus_port, expression):
    """The instant vector Prometheus answers for the expression: [(labels, value)]; [] when it
    cannot answer yet."""
    url = "http://127.0.0.1:%d/api/v1/query?%s" % (prometheus_port, urllib.parse.urlencode({"query": expression}))
    try:
        with urllib.request.urlopen(url, timeout=5) as response:
            data = json.load(response)
    except (OSError, ValueError):
        return []
    return [(r["metric"], float(r["value"][1])) for r in data.get("data", {}).get("result", [])]


def run(program, workdir):
    media = os.path.join(workdir, "media")
    os.makedirs(media)
    writers = [live_stream(media, "steady"), live_stream(media, "gapped", silent_from=SILENT_FROM_S)]
    stream_started = time.monotonic()
    server = Server(media)
    webhook = Webhook()
    probe_ports = [free_port(), free_port()]
    prometheus_port, alertmanager_port = free_port(), free_port()
    sources = [[server.url("steady.m3u8?probe=1"), server.url("steady.m3u8?probe=1b")],
               [server.url("steady.m3u8?probe=2"), server.url("gapped.m3u8")]]
    processes, probes = [], []
    try:
        wait_until(lambda: all(os.path.exists(os.path.join(media, n + ".m3u8")) for n in ("steady", "gapped")),
                   20, step=0.2)
        for i, port in enumerate(probe_ports):
            probe_dir = os.path.join(workdir, "probe%d" % (i + 1))
            os.makedirs(probe_dir)
            probes.append(headless.HeadlessRun(program, sources[i], probe_dir,
                                               options=["--no-log", "--metrics", "127.0.0.1:%d" % port]))

        alertmanager_config = os.path.join(workdir, "alertmanager.yml")
        write_alertmanager_config(alertmanager_config, webhook.port)
        processes.append(subprocess.Popen(
            ["prometheus-alertmanager", "--config.file=" + alertmanager_config,
             "--storage.path=" + os.path.join(workdir, "alertmanager-data"),
             "--web.listen-address=127.0.0.1:%d" % alertmanager_port, "--cluster.listen-address=",
             "--log.level=warn"], stdout=subprocess.DEVNULL, stderr=open(os.path.join(workdir, "am.log"), "wb")))
        prometheus_config = os.path.join(workdir, "prometheus.yml")
        write_prometheus_config(prometheus_config, probe_ports, alertmanager_port)
        processes.append(subprocess.Popen(
            ["prometheus", "--config.file=" + prometheus_config,
             "--storage.tsdb.path=" + os.path.join(workdir, "prometheus-data"),
             "--web.listen-address=127.0.0.1:%d" % prometheus_port, "--log.level=warn"],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(workdir, "prometheus.log"), "wb")))

        # Every source's integrated loudness, as Prometheus reads it from both probes.
        integrated = 'tarnowell_integrated_lufs{window="reset"}'
        settled = wait_until(lambda: len(query(prometheus_port, integrated)) == 4 and all(
            abs(v - LOUDNESS) <= LOUDNESS_TOLERANCE for _, v in query(prometheus_port, integrated)), SETTLE_S)
        seen = sorted((m.get("instance"), m.get("source"), v) for m, v in query(prometheus_port, integrated))
        check(settled, "Prometheus reads four integrated loudnesses of -23.0 (within 0.2): %s" % seen)
        check(len(query(prometheus_port, "up == 1")) == 2, "Prometheus scrapes both probes")

        # The gapped stream falls silent: the silence alert fires for it, and for it alone.
        silence_starts = stream_started + SILENT_FROM_S
        check(time.monotonic() < silence_starts, "the checks before the silence were done before it began")
        check(not webhook.received(SILENCE_ALERT, "firing"), "no silence alert while every stream plays")
        fired = wait_until(lambda: webhook.received(SILENCE_ALERT, "firing"),
                           silence_starts + ALERT_WAIT_S - time.monotonic())
        alerts = webhook.received(SILENCE_ALERT, "firing")
        check(fired, "the silence alert reaches the webhook through Alertmanager")
        gapped_instance = "127.0.0.1:%d" % probe_ports[1]
        check(alerts and all(a["labels"].get("instance") == gapped_instance and a["labels"].get("source") == "2"
                             and a["labels"].get("name") == server.url("gapped.m3u8")
                             and a["labels"].get("severity") == "critical" for a in alerts),
              "the alert carries the silent source's labels: %s" % [a["labels"] for a in alerts])
        check(time.monotonic() >= silence_starts + 10, "the alert came after 10 s of silence")

        # Sound returns: the webhook hears that the alert is resolved.
        sound_returns = silence_starts + SILENT_S
        resolved = wait_until(lambda: webhook.received(SILENCE_ALERT, "resolved"),
                              sound_returns + RESOLVE_WAIT_S - time.monotonic())
        check(resolved, 'the webhook hears "resolved" once sound returns')
        check(time.monotonic() >= sound_returns, "resolved only after the sound returned")
        firing = webhook.received(SILENCE_ALERT, "firing")
        check(all(a["labels"].get("instance") == gapped_instance and a["labels"].get("source") == "2"
                  for a in firing), "no other source was reported silent")
    finally:
        for probe in probes:
            probe.stop()
        for process in processes:
            xsession.stop_process(process, seconds=20)
        for writer in writers:
            writer.terminate()
            writer.wait()
        webhook.stop()
        server.stop()

    if failures:
        for name in ("prometheus.log", "am.log", "probe1/program.log", "probe2/program.log"):
            path = os.path.join(workdir, name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    print("--- %s:\n%s" % (name, f.read()[-3000:].decode("utf-8", "replace")))


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    for tool in ("prometheus", "prometheus-alertmanager", "ffmpeg"):
        if shutil.which(tool) is None:
            print("%s is not installed" % tool)
            return 1
    workdir = tempfile.mkdtemp(prefix="tarnowell-alerts-")
    try:
        run(os.path.abspath(sys.argv[1]), workdir)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    if failures:
        print("FAILED: %d check(s)" % len(failures))
        return 1
    print("All checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
