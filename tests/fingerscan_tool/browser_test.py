#!/usr/bin/env python3
"""The HTML reports in a real browser: headless chromium, driven over the
DevTools protocol on a pipe, loads each report from a file URL with the
network off (a network namespace of its own when run as root, and the
browser's offline mode). A report fails on any console error, any request
other than the page itself, or any script that runs. It must also fit 360 px
without scrolling sideways, change colours in dark mode, and print on one or
two A4 pages. A page with a script, a remote image and a console error is
loaded first: the checks must catch all three.

  browser_test.py FINGERSCAN MAKE_CAPTURES CAPTURE_DIR SCREENSHOT.png
"""
import base64
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

import report_cases

TIMEOUT = 30


class Browser:
    def __init__(self, user_data_dir):
        command = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--disable-extensions", "--disable-dev-shm-usage",
                   "--user-data-dir=" + user_data_dir, "--remote-debugging-pipe",
                   "about:blank"]
        if os.geteuid() == 0:
            # Root: chromium's sandbox refuses to start, and a namespace of
            # our own takes the network away for real.
            command.insert(1, "--no-sandbox")
            if shutil.which("unshare"):
                command = ["unshare", "--net"] + command
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def descriptors():
            # The pipe ends may themselves be 3 or 4: copy them out of the way first.
            reader, writer = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(reader, 3)
            os.dup2(writer, 4)

        self.process = subprocess.Popen(command, preexec_fn=descriptors, close_fds=False,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)

    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer from the browser")
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if ready:
                chunk = os.read(self.from_browser, 1 << 20)
                if not chunk:
                    raise EOFError("the browser closed its pipe")
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + TIMEOUT
        while True:
            answer = self._read_message(deadline)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError("%s: %s" % (method, answer["error"]))
                return answer.get("result", {})
            self.events.append(answer)

    def wait_for(self, method, session, seconds=TIMEOUT):
        deadline = time.monotonic() + seconds
        while True:
            for event in self.events:
                if event.get("method") == method and event.get("sessionId") == session:
                    return
            self.events.append(self._read_message(deadline))

    def drain(self, seconds):
        deadline = time.monotonic() + seconds
        try:
            while True:
                self.events.append(self._read_message(deadline))
        except TimeoutError:
            pass


def faults(browser, session, url):
    """What the page did that a report must not: console errors, requests,
    scripts. Only the events of this page's session count."""
    found = []
    for event in browser.events:
        if event.get("sessionId") != session:
            continue
        method, params = event.get("method"), event.get("params", {})
        if method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            found.append("console error: %s" % params.get("args"))
        elif method == "Runtime.exceptionThrown":
            found.append("exception: %s" % params.get("exceptionDetails", {}).get("text"))
        elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
            found.append("log error: %s" % params["entry"].get("text"))
        elif method == "Network.requestWillBeSent" and params["request"]["url"] != url:
            found.append("request: %s" % params["request"]["url"])
        elif method == "Debugger.scriptParsed":
            found.append("script: %s" % (params.get("url") or "inline"))
    return found


def open_page(browser, url):
    target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
    session = browser.call("Target.attachToTarget",
                           {"targetId": target, "flatten": True})["sessionId"]
    for domain in ("Runtime", "Log", "Network", "Page", "Debugger"):
        browser.call(domain + ".enable", {}, session)
    browser.call("Network.emulateNetworkConditions",
                 {"offline": True, "latency": 0, "downloadThroughput": -1,
                  "uploadThroughput": -1}, session)
    # Events of about:blank do not count.
    browser.drain(0.2)
    browser.events.clear()
    browser.call("Page.navigate", {"url": url}, session)
    browser.wait_for("Page.loadEventFired", session)
    browser.drain(0.5)
    return target, session


def evaluate(browser, session, expression):
    result = browser.call("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                          session)
    return result["result"].get("value")


def check_layout(browser, session):
    problems = []
    browser.call("Emulation.setDeviceMetricsOverride",
                 {"width": 360, "height": 800, "deviceScaleFactor": 1, "mobile": True}, session)
    width = evaluate(browser, session, "document.documentElement.scrollWidth")
    if width > 360:
        problems.append("at 360 px the page is %d px wide" % width)
    background = "getComputedStyle(document.body).backgroundColor"
    light = evaluate(browser, session, background)
    browser.call("Emulation.setEmulatedMedia",
                 {"features": [{"name": "prefers-color-scheme", "value": "dark"}]}, session)
    dark = evaluate(browser, session, background)
    channels = [int(c) for c in re.findall(r"\d+", dark)[:3]]
    if dark == light or sum(channels) > 3 * 80:
        problems.append("dark mode background is %s (light %s)" % (dark, light))
    browser.call("Emulation.setEmulatedMedia", {"features": []}, session)
    pdf = base64.b64decode(browser.call("Page.printToPDF", {
        "paperWidth": 8.27, "paperHeight": 11.69, "printBackground": True,
        "preferCSSPageSize": True}, session)["data"])
    pages = len(re.findall(rb"/Type\s*/Page[^s]", pdf))
    if not 1 <= pages <= 2:
        problems.append("prints on %d A4 pages" % pages)
    return problems


def screenshot(browser, session, path):
    """The whole page at 1000 px, and beside it a small preview of its top."""
    browser.call("Emulation.setDeviceMetricsOverride",
                 {"width": 1000, "height": 800, "deviceScaleFactor": 1, "mobile": False},
                 session)
    height = evaluate(browser, session, "document.documentElement.scrollHeight")
    for target, clip in ((path, {"height": height, "scale": 1}),
                         (path.replace(".png", "-preview.png"), {"height": 720, "scale": 0.7})):
        shot = browser.call("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True,
            "clip": dict(x=0, y=0, width=1000, **clip)}, session)
        with open(target, "wb") as f:
            f.write(base64.b64decode(shot["data"]))


CANARY = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>canary</title></head>
<body><p>canary</p><img src="http://198.51.100.9/pixel.png" alt="">
<script>console.error("canary ran")</script></body></html>
"""


def main():
    fingerscan, make_captures, capture_dir, shot_path = sys.argv[1:5]
    failed = []
    with tempfile.TemporaryDirectory(prefix="fingerscan-browser-%d-" % os.getpid()) as work:
        captures = report_cases.prepare(work, capture_dir, make_captures)
        reports = [report_cases.render(fingerscan, c)[1] for c in captures]
        canary = os.path.join(work, "canary.html")
        with open(canary, "w") as f:
            f.write(CANARY)
        browser = Browser(os.path.join(work, "profile"))
        try:
            url = "file://" + canary
            target, session = open_page(browser, url)
            caught = faults(browser, session, url)
            browser.call("Target.closeTarget", {"targetId": target})
            print("canary: %s" % "; ".join(caught))
            kinds = {fault.split(":")[0] for fault in caught}
            if not {"script", "request", "console error"} <= kinds:
                failed.append("the canary page was not caught: %s" % caught)
            for report in reports:
                url = "file://" + report
                target, session = open_page(browser, url)
                problems = faults(browser, session, url) + check_layout(browser, session)
                if report.endswith("mix.pcap.html"):
                    screenshot(browser, session, shot_path)
                browser.call("Target.closeTarget", {"targetId": target})
                status = "ok" if not problems else "FAILED"
                print("%s: %s" % (os.path.basename(report), status))
                for problem in problems:
                    print("  " + problem)
                    failed.append(os.path.basename(report))
        finally:
            browser.close()
    if failed:
        print("failed: %s" % ", ".join(sorted(set(failed))))
        return 1
    print("screenshot: %s" % shot_path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
