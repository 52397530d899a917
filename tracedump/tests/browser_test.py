#!/usr/bin/env python3
"""The HTML report of tracedump in a real browser: headless Chromium, driven
through chromedriver's W3C WebDriver HTTP protocol, loads the page written for
a dump and the drawn scheduler bars are checked against the dump's own bytes
(count, order, lanes, x and widths proportional to the times), together with
the browser's console log (no errors) and the page's resources (none fetched).

Usage: browser_test.py TRACEDUMP DUMP [--screenshot PNG]
Exit status: 0 passed, 1 failed, 77 skipped (no chromium or chromedriver).
Every wait is bounded; chromedriver, the browser it started and the scratch
folder are removed whatever happens.
"""
import base64
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
TIMEOUT = 30  # seconds, for every single wait


def expected_bars(dump):
    """The scheduler history of a default-count dump whose first frame is the
    scheduler's: (index, taskID, llState, start, duration) in ticks, start as
    the page's time base defines it."""
    total_len, bitmap = struct.unpack_from("<HH", dump, 4)
    assert bitmap & 1, "the dump has no scheduler domain"
    domain_type, = struct.unpack_from("<H", dump, 8)
    assert domain_type == 1
    bars, start = [], 0
    for i in range(10):
        task, state, _, delta, duration = struct.unpack_from("<BBHII", dump, 8 + 12 + 12 * i)
        if i:
            start += delta
        bars.append((i, task, state, start, duration))
    return bars


class WebDriver:
    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        self.session = None

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=TIMEOUT) as response:
            return json.loads(response.read().decode())["value"]

    def wait_ready(self):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            try:
                if self.call("GET", "/status").get("ready"):
                    return
            except OSError:
                pass
            time.sleep(0.1)
        raise RuntimeError("chromedriver did not become ready within %d s" % TIMEOUT)

    def start(self, profile):
        args = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-dev-shm-usage", "--user-data-dir=" + profile, "--window-size=1100,1800"]
        capabilities = {"alwaysMatch": {
            "browserName": "chrome",
            "pageLoadStrategy": "normal",
            "timeouts": {"pageLoad": TIMEOUT * 1000, "script": TIMEOUT * 1000},
            "goog:chromeOptions": {"binary": CHROMIUM, "args": args},
            "goog:loggingPrefs": {"browser": "ALL"},
        }}
        self.session = self.call("POST", "/session", {"capabilities": capabilities})["sessionId"]

    def s(self, method, path, body=None):
        return self.call(method, "/session/%s%s" % (self.session, path), body)

    def stop(self):
        if self.session:
            try:
                self.call("DELETE", "/session/" + self.session)
            except OSError:
                pass
            self.session = None


COLLECT = """
const bars = [...document.querySelectorAll('#timeline rect.bar')].map(bar => {
  const box = bar.getBoundingClientRect();
  const title = bar.querySelector('title');
  return {index: +bar.dataset.index, task: bar.dataset.task, state: bar.dataset.state,
          start: +bar.dataset.startTicks, duration: +bar.dataset.durationTicks,
          x: box.left, y: box.top, width: box.width, height: box.height,
          title: title ? title.textContent : null};
});
return {bars: bars, title: document.title, bold: document.querySelectorAll('b').length,
        resources: performance.getEntriesByType('resource').map(r => r.name),
        scripts: document.scripts.length,
        reasons: [...document.querySelectorAll('#terminations rect.reason')].map(r =>
          ({reason: r.dataset.reason, count: +r.dataset.count, width: r.getBoundingClientRect().width}))};
"""


def check(page, dump_bytes, dump_name, log):
    failures = []

    def expect(condition, message):
        if not condition:
            failures.append(message)

    want = expected_bars(dump_bytes)
    bars = page["bars"]
    expect(len(bars) == len(want), "%d bars drawn, the dump holds %d records" % (len(bars), len(want)))
    expect([b["index"] for b in bars] == list(range(len(bars))), "bars out of order")
    for bar, (index, task, state, start, duration) in zip(bars, want):
        expect(bar["start"] == start and bar["duration"] == duration,
               "bar %d: start/duration %s/%s, dump %s/%s" % (index, bar["start"], bar["duration"], start, duration))
        expect(bar["title"] and ("%d ticks" % duration) in bar["title"], "bar %d: tooltip lacks its duration" % index)
    timed = [(bar, w) for bar, w in zip(bars, want) if w[4] > 0]
    if timed:
        scale = timed[0][0]["width"] / timed[0][1][4]
        for bar, w in timed:
            expect(abs(bar["width"] - w[4] * scale) < 0.05,
                   "bar %d: width %.3f px not proportional to %d ticks" % (w[0], bar["width"], w[4]))
        origin = bars[0]["x"]
        for bar, w in zip(bars, want):
            expect(abs(bar["x"] - origin - w[3] * scale) < 0.05,
                   "bar %d: x %.3f px not proportional to its start %d" % (w[0], bar["x"] - origin, w[3]))
    for bar, w in zip(bars, want):
        if w[4] == 0:
            expect(bar["width"] < 0.05, "bar %d: zero duration drawn %.3f px wide" % (w[0], bar["width"]))
    lanes = {}
    for bar, w in zip(bars, want):
        lanes.setdefault(w[1], set()).add(round(bar["y"], 2))
    expect(all(len(ys) == 1 for ys in lanes.values()), "a task's bars are not on one lane")
    expect(len({next(iter(ys)) for ys in lanes.values()}) == len(lanes), "two tasks share a lane")

    counts = page["reasons"]
    expect(len(counts) == 13, "%d termination bars, 13 counters" % len(counts))
    top = max([c["count"] for c in counts] + [1])
    widest = max([c["width"] for c in counts] + [0])
    for c in counts:
        expect(abs(c["width"] - widest * c["count"] / top) < 0.05, "termination bar %s not proportional" % c["reason"])

    expect(page["title"] == "tracedump: " + dump_name, "title %r does not show the dump name as text" % page["title"])
    expect(page["bold"] == 0, "text from the file name became markup")
    expect(page["scripts"] == 0, "the page holds a script")
    expect(page["resources"] == [], "the page fetched %s" % page["resources"])
    expect(not log, "console: %s" % log)
    return failures


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def kill_browsers(profile):
    """Ends the processes that still use this run's own profile folder, by id."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if profile.encode() in f.read():
                    os.kill(int(pid), signal.SIGKILL)
        except OSError:
            pass


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    tracedump, dump = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    screenshot = argv[4] if len(argv) > 4 and argv[3] == "--screenshot" else None
    if not (os.access(CHROMIUM, os.X_OK) and os.access(CHROMEDRIVER, os.X_OK)):
        print("skipped: %s or %s is missing (Debian chromium, chromium-driver)" % (CHROMIUM, CHROMEDRIVER))
        return 77

    work = tempfile.mkdtemp(prefix="tracedump-browser-")
    profile = os.path.join(work, "profile")
    driver_process = None
    driver = None
    try:
        # A file name with markup in it: the page must show it as text.
        dump_name = "dump <b>&amp;\".bin" if not screenshot else "example_dump.bin"
        local = os.path.join(work, dump_name)
        shutil.copyfile(dump, local)
        html = os.path.join(work, "report.html")
        subprocess.run([tracedump, "parse", "--mem_dump", dump_name, "--out_json", "out.json", "--out_html",
                        "report.html"], cwd=work, check=True, timeout=TIMEOUT, stderr=subprocess.DEVNULL)

        port = free_port()
        driver_process = subprocess.Popen([CHROMEDRIVER, "--port=%d" % port], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL, start_new_session=True)
        driver = WebDriver(port)
        driver.wait_ready()
        driver.start(profile)
        driver.s("POST", "/url", {"url": "file://" + html})
        page = driver.s("POST", "/execute/sync", {"script": COLLECT, "args": []})
        entries = driver.s("POST", "/se/log", {"type": "browser"})
        log = [e for e in entries if e.get("level") in ("SEVERE", "WARNING")]
        if screenshot:
            height = driver.s("POST", "/execute/sync",
                              {"script": "return document.documentElement.scrollHeight;", "args": []})
            driver.s("POST", "/window/rect", {"width": 1100, "height": int(height) + 40})
            with open(screenshot, "wb") as f:
                f.write(base64.b64decode(driver.s("GET", "/screenshot")))

        with open(dump, "rb") as f:
            failures = check(page, f.read(), dump_name, log)
        for failure in failures:
            print("FAIL: " + failure)
        print("%d bars checked, %d failures" % (len(page["bars"]), len(failures)))
        return 1 if failures else 0
    finally:
        if driver:
            driver.stop()
        if driver_process:
            try:
                os.killpg(driver_process.pid, signal.SIGTERM)
                driver_process.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                try:
                    os.killpg(driver_process.pid, signal.SIGKILL)
                except OSError:
                    pass
        kill_browsers(profile)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
