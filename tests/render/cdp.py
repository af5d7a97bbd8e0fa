"""Headless Chromium driven over its DevTools pipe (--remote-debugging-pipe):
commands go in on descriptor 3 and answers come back on descriptor 4, each a
JSON text ended by a NUL byte. No websocket library and no Node are needed."""

import base64
import json
import os
import shutil
import subprocess
import tempfile


class Browser:
    def __init__(self, executable, width, height):
        self.width = width
        self.height = height
        self.profile = tempfile.mkdtemp(prefix="fb-render-profile.")
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()

        def wire():
            # The pipe's own descriptors may be 3 or 4 already: moved out of
            # the way first, then put in place (dup2 leaves them inheritable).
            r, w = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(r, 3)
            os.dup2(w, 4)

        args = [
            executable, "--headless=new", "--remote-debugging-pipe", "--no-sandbox",
            "--disable-gpu", "--hide-scrollbars", "--force-device-scale-factor=1",
            "--no-first-run", "--no-default-browser-check", "--disable-extensions",
            "--disable-background-networking", "--disable-sync", "--mute-audio",
            "--font-render-hinting=none", "--disable-lcd-text",
            "--user-data-dir=" + self.profile, "--window-size=%d,%d" % (width, height), "about:blank",
        ]
        self.process = subprocess.Popen(args, preexec_fn=wire, close_fds=False,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._buffer = b""
        self._next = 0
        self._events = []
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=True)
        self.call("Runtime.enable", session=True)
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False}, session=True)

    def _read(self):
        while b"\0" not in self._buffer:
            chunk = os.read(self._from_browser, 1 << 20)
            if not chunk:
                raise RuntimeError("chromium closed its DevTools pipe")
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=False):
        self._next += 1
        message = {"id": self._next, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        while True:
            answer = self._read()
            if answer.get("id") == self._next:
                if "error" in answer:
                    raise RuntimeError("%s: %s" % (method, answer["error"]))
                return answer.get("result", {})
            if "method" in answer:
                self._events.append(answer)

    def _wait_event(self, name):
        while True:
            for i, event in enumerate(self._events):
                if event["method"] == name:
                    del self._events[i]
                    return event
            self._events.append(self._read())

    def render(self, url):
        """Loads url and gives back (PNG bytes of the page's first screen, the
        window's height tall; the visible text; the page's height)."""
        self._events = []
        self.call("Page.navigate", {"url": url}, session=True)
        self._wait_event("Page.loadEventFired")
        # Web fonts and images are in once the load event has fired; a frame
        # more lets layout settle.
        self.call("Runtime.evaluate", {"expression": "document.fonts.ready.then(() => new Promise("
                                       "r => requestAnimationFrame(() => requestAnimationFrame(r))))",
                                       "awaitPromise": True}, session=True)
        text = self.call("Runtime.evaluate", {
            "expression": "document.body ? document.body.innerText : document.documentElement.textContent",
            "returnByValue": True}, session=True)["result"].get("value", "")
        metrics = self.call("Page.getLayoutMetrics", session=True)
        height = int(metrics["cssContentSize"]["height"] + 0.999)
        # The first screen only: capturing beyond it lays the page out again
        # and costs most of the time; the caller compares the rest by layout.
        shot = self.call("Page.captureScreenshot", {"format": "png", "optimizeForSpeed": True},
                         session=True)
        return base64.b64decode(shot["data"]), text, height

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
        os.close(self._to_browser)
        os.close(self._from_browser)
        shutil.rmtree(self.profile, ignore_errors=True)
