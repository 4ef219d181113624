#!/usr/bin/env python3
"""End-to-end tests of the desktop program: the real mivora-automation under
Xvfb, driven through WebKitWebDriver, with the real encoder and real input
(xdotool) for drops, dialogs and keys. Screenshots go to --artifacts."""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

ARGS = None
SCREEN = (1400, 900)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, timeout=20.0, interval=0.1):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = check()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


class WebDriverError(Exception):
    pass


class Session:
    """The few WebDriver calls the tests need, over plain HTTP."""

    def __init__(self, port, app):
        self.base = f"http://127.0.0.1:{port}"
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": app, "args": ["--automation"]}}}}
        self.id = self._call("POST", "/session", caps)["sessionId"]

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as resp:
                return json.loads(resp.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors="replace")) from None

    def call(self, method, path, body=None):
        return self._call(method, f"/session/{self.id}{path}", body)

    def url(self):
        return self.call("GET", "/url")

    def navigate(self, url):
        self.call("POST", "/url", {"url": url})

    def script(self, source, *args):
        return self.call("POST", "/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        return self.call("POST", "/execute/async", {"script": source, "args": list(args)})

    def invoke(self, cmd, args=None):
        """window.mivora.invoke from the page: {"ok": value} or {"error": text}."""
        return self.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.mivora.invoke(arguments[0], arguments[1]).then("
            "  (v) => done({ok: v === undefined ? null : v}), (e) => done({error: e}));",
            cmd, {} if args is None else args)

    def find(self, xpath):
        found = self.call("POST", "/elements", {"using": "xpath", "value": xpath})
        return [next(iter(e.values())) for e in found]

    def click(self, xpath):
        elements = wait_for(f"element {xpath}", lambda: self.find(xpath))
        self.call("POST", f"/element/{elements[0]}/click", {})

    def text(self):
        return self.script("return document.body.innerText;")

    def screenshot(self, name):
        import base64
        png = self.call("GET", "/screenshot")
        with open(os.path.join(ARGS.artifacts, name + "-page.png"), "wb") as f:
            f.write(base64.b64decode(png))

    def close(self):
        try:
            self._call("DELETE", f"/session/{self.id}")
        except Exception:
            pass


class Desktop:
    """Xvfb, WebKitWebDriver and the program, for the whole run."""

    def __init__(self):
        self.procs = []
        self.tmp = tempfile.mkdtemp(prefix="mivora-e2e-")
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.procs.append(xvfb)
        with os.fdopen(read_fd) as f:
            display = f.readline().strip()
        if not display:
            raise RuntimeError("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=f":{display}", GTK_USE_PORTAL="0", NO_AT_BRIDGE="1",
                        GDK_BACKEND="x11", XDG_CONFIG_HOME=os.path.join(self.tmp, "config"),
                        XDG_DATA_HOME=os.path.join(self.tmp, "data"),
                        XDG_CACHE_HOME=os.path.join(self.tmp, "cache"), LC_ALL="C.UTF-8")
        self.env.pop("WAYLAND_DISPLAY", None)
        port = free_port()
        self.log = open(os.path.join(ARGS.artifacts, "program.log"), "w")
        driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=self.env,
                                  stdout=self.log, stderr=subprocess.STDOUT)
        self.procs.append(driver)
        wait_for("WebKitWebDriver", lambda: self._port_open(port))
        self.session = Session(port, ARGS.app)
        wait_for("the page", lambda: self.session.script(
            "return document.readyState === 'complete' && !!window.mivora;"))

    @staticmethod
    def _port_open(port):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", port)) == 0

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True,
                              capture_output=True, text=True).stdout.strip()

    def window(self):
        """The program's main window: X id."""
        ids = wait_for("the window", lambda: self.xdotool_quiet(
            "search", "--onlyvisible", "--name", "^Mivora$"))
        return ids.split()[0]

    def xdotool_quiet(self, *args):
        r = subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True, text=True)
        return r.stdout.strip() if r.returncode == 0 else ""

    def grab(self, name):
        """A screenshot of the whole X screen, as a person would see it."""
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                        f"{SCREEN[0]}x{SCREEN[1]}", "-i", self.env["DISPLAY"], "-frames:v", "1",
                        os.path.join(ARGS.artifacts, name + ".png")], env=self.env, check=False)

    def shutdown(self):
        self.session.close()
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        self.log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


DESKTOP = None


def make_clip(path, seconds, size="160x120"):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", f"testsrc2=size={size}:rate=25:duration={seconds}",
                    "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}",
                    "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", path],
                   check=True)


class PageAndWindow(unittest.TestCase):
    def test_page_is_served_from_the_program(self):
        s = DESKTOP.session
        self.assertEqual(s.url(), "mivora://localhost/")
        self.assertIn("Mivora", s.text())
        win = DESKTOP.window()
        geometry = DESKTOP.xdotool("getwindowgeometry", win)
        self.assertIn("Geometry: 1000x720", geometry)
        self.assertEqual(DESKTOP.xdotool("getwindowname", win), "Mivora")
        DESKTOP.grab("01-start")

    def test_asset_paths_and_content_types(self):
        probe = DESKTOP.session.async_script("""
            const done = arguments[arguments.length - 1];
            const get = async (p) => { const r = await fetch(p);
              return {status: r.status, type: r.headers.get('content-type'), body: await r.text(),
                      csp: r.headers.get('content-security-policy')}; };
            const script = document.querySelector('script[src]').getAttribute('src');
            Promise.all([get('/'), get('/no/such/page'), get('/missing.js'), get(script)])
              .then(done, (e) => done(String(e)));""")
        root, unknown, unknown_js, script = probe
        self.assertEqual(root["status"], 200)
        self.assertTrue(root["type"].startswith("text/html"), root["type"])
        self.assertIsNone(root["csp"])
        for answer in (unknown, unknown_js):  # any path not in the table: the page document
            self.assertEqual(answer["body"], root["body"])
            self.assertTrue(answer["type"].startswith("text/html"))
        self.assertTrue(script["type"].startswith("text/javascript"), script["type"])
        self.assertNotEqual(script["body"], root["body"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--artifacts", required=True)
    ARGS, rest = parser.parse_known_args()
    os.makedirs(ARGS.artifacts, exist_ok=True)
    DESKTOP = Desktop()
    try:
        result = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2).result
    finally:
        DESKTOP.shutdown()
    sys.exit(0 if result.wasSuccessful() else 1)
