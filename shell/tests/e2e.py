#!/usr/bin/env python3
"""End-to-end tests of the desktop program: the real mivora-automation under
Xvfb, driven through WebKitWebDriver, with the real encoder and real input
(xdotool) for drops, dialogs and keys. Screenshots go to --artifacts."""

import argparse
import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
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

    def reload(self):
        """A fresh document, waited for: WebDriver's refresh returns once the
        new one has loaded, so no script of ours runs into the unload."""
        self.call("POST", "/refresh", {})
        wait_for("the page", lambda: self.script("return document.readyState === 'complete' && !!window.mivora;"))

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
        self.app_pid = None
        self.main_window = None
        self.session = None
        self.log = None
        self.tmp = tempfile.mkdtemp(prefix="mivora-e2e-")
        try:
            self._start()
        except BaseException:  # a run that never began leaves no Xvfb or bus behind
            self.shutdown()
            raise

    def _start(self):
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
        # A session bus of our own: nothing autolaunches one that outlives the run.
        # Its services include the accessibility bus, which the program's first
        # accessible starts (at-spi-bus-launcher, then at-spi2-registryd on it)
        # and which ends with it: what a screen reader hears is read from there,
        # never from the desktop of the person who runs the tests.
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(bus)
        bus_address = bus.stdout.readline().strip()
        if not bus_address:
            raise RuntimeError("dbus-daemon did not start")
        self.env = dict(os.environ, DISPLAY=f":{display}", DBUS_SESSION_BUS_ADDRESS=bus_address,
                        GTK_USE_PORTAL="0", GDK_BACKEND="x11", XDG_CONFIG_HOME=os.path.join(self.tmp, "config"),
                        XDG_DATA_HOME=os.path.join(self.tmp, "data"),
                        XDG_CACHE_HOME=os.path.join(self.tmp, "cache"), LC_ALL="C.UTF-8")
        for name in ("WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE", "GTK_A11Y"):
            self.env.pop(name, None)
        # The default program for folders: it only records what it was asked to open.
        self.opened_folders = os.path.join(self.tmp, "opened-folders")
        recorder = os.path.join(self.tmp, "open-folder")
        with open(recorder, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.opened_folders}'\n")
        os.chmod(recorder, 0o755)
        os.makedirs(os.path.join(self.tmp, "data", "applications"))
        with open(os.path.join(self.tmp, "data", "applications", "open-folder.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Open folder\nExec={recorder} %u\n"
                    "MimeType=inode/directory;\nNoDisplay=true\n")
        os.makedirs(os.path.join(self.tmp, "config"))
        with open(os.path.join(self.tmp, "config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\ninode/directory=open-folder.desktop\n")
        port = free_port()
        self.log = open(os.path.join(ARGS.artifacts, "program.log"), "w")
        driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=self.env,
                                  stdout=self.log, stderr=subprocess.STDOUT)
        self.procs.append(driver)
        wait_for("WebKitWebDriver", lambda: self._port_open(port))
        self.session = Session(port, ARGS.app)
        wait_for("the page", lambda: self.session.script(
            "return document.readyState === 'complete' && !!window.mivora;"))
        self.app_pid = int(self.xdotool("getwindowpid", self.window()))
        time.sleep(1)  # let the first frame paint before anyone takes a screenshot

    @staticmethod
    def _port_open(port):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", port)) == 0

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True,
                              capture_output=True, text=True).stdout.strip()

    def window(self):
        """The program's main window: X id."""
        if not self.main_window:
            self.main_window = wait_for("the window", lambda: self.xdotool_quiet(
                "search", "--onlyvisible", "--name", "^Mivora$")).split()[0]
        return self.main_window

    def xdotool_quiet(self, *args):
        r = subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True, text=True)
        return r.stdout.strip() if r.returncode == 0 else ""

    def grab(self, name):
        """A screenshot of the whole X screen, as a person would see it."""
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                        f"{SCREEN[0]}x{SCREEN[1]}", "-i", self.env["DISPLAY"], "-frames:v", "1",
                        os.path.join(ARGS.artifacts, name + ".png")], env=self.env, check=False)

    def shutdown(self):
        if self.session:
            self.session.close()
        if self.app_pid and alive(self.app_pid):
            os.kill(self.app_pid, signal.SIGKILL)
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        if self.log:
            self.log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


DESKTOP = None


def make_clip(path, seconds, size="160x120"):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", f"testsrc2=size={size}:rate=25:duration={seconds}",
                    "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}",
                    "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", path],
                   check=True)


def children(pid, name=None, ended=False):
    """Processes whose parent is `pid` (optionally only those named `name`),
    with `ended` also those that ended and were not yet waited for."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid and (ended or fields[0] != "Z") and (name is None or comm == name):
            found.append(int(entry))
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def other_windows(pid=None, main=None):
    """Visible windows of program `pid` (the main session's by default) titled
    like its main window `main` that are not it: its dialogs (not the 1x1
    window that GTK keeps mapped off screen after a drop)."""
    pid = pid or DESKTOP.app_pid
    main = main or DESKTOP.window()
    found = DESKTOP.xdotool_quiet("search", "--all", "--onlyvisible", "--pid", pid, "--name", "^Mivora$").split()
    return [w for w in found if w != main
            and "Geometry: 1x1" not in DESKTOP.xdotool_quiet("getwindowgeometry", w)]


def any_windows():
    """Every visible window of the main session's program but its main window
    (and GTK's 1x1 drop window), whatever its title: menus, dialogs."""
    found = DESKTOP.xdotool_quiet("search", "--all", "--onlyvisible", "--pid", DESKTOP.app_pid, "").split()
    return [w for w in found if w != DESKTOP.window()
            and "Geometry: 1x1" not in DESKTOP.xdotool_quiet("getwindowgeometry", w)]


def dismiss(dialog, pid=None, main=None):
    DESKTOP.xdotool("windowfocus", "--sync", dialog)
    DESKTOP.xdotool("key", "Return")
    wait_for("the dialog to close", lambda: dialog not in other_windows(pid, main))


def other_window(x, y, path):
    """Another program's window at (x, y), the helper's drag source offering
    `path`: (its process, its window id). The caller ends the process."""
    process = subprocess.Popen([ARGS.helper, "drag", str(x), str(y), path], env=DESKTOP.env,
                               stdout=subprocess.PIPE, text=True)
    if process.stdout.readline().strip() != "ready":
        process.kill()
        raise AssertionError("the other window did not start")
    return process, wait_for("the other window", lambda: DESKTOP.xdotool_quiet(
        "search", "--onlyvisible", "--name", "^drag source$")).split()[0]


def drop(files):
    """Drags `files` (paths as text or bytes, or URIs) from a helper window onto
    the program's window."""
    helper = subprocess.Popen([ARGS.helper, "drag", "1100", "100", *files], env=DESKTOP.env,
                              stdout=subprocess.PIPE, text=True)
    try:
        if helper.stdout.readline().strip() != "ready":
            raise AssertionError("the drag source did not start")
        wait_for("the drag source", lambda: DESKTOP.xdotool_quiet(
            "search", "--onlyvisible", "--name", "^drag source$"))
        time.sleep(0.3)
        steps = [(1150, 150), (1140, 150), (1120, 155), (1000, 200), (800, 300), (520, 420), (500, 430)]
        DESKTOP.xdotool("mousemove", *steps[0])
        DESKTOP.xdotool("mousedown", 1)
        for x, y in steps[1:]:
            time.sleep(0.15)
            DESKTOP.xdotool("mousemove", x, y)
        time.sleep(0.3)
        DESKTOP.xdotool("mouseup", 1)
        # The drag source ends once the program has taken the data.
        helper.wait(60)
    finally:
        if helper.poll() is None:
            helper.terminate()
            helper.wait(5)


def focus_heard(pid):
    """The focused accessible of the program pid as a screen reader reads it
    from the accessibility bus (atspi_focus.py), or None."""
    read = subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "atspi_focus.py"), str(pid)],
                          env=DESKTOP.env, capture_output=True, text=True, timeout=60)
    if read.returncode != 0:  # e.g. an element that went away while it was read: read again
        print(read.stderr, file=sys.stderr)
        return None
    return json.loads(read.stdout)


def item_xpath(path):
    return f"//*[@role='row'][.//div[@title={json.dumps(path)}]]"


def record_drops(session):
    """From now on the page keeps every window:drop payload in window.__drops."""
    return session.async_script(
        "const done = arguments[arguments.length - 1]; window.__drops = [];"
        "if (window.__recordingDrops) return done(true);"
        "window.__recordingDrops = true;"
        "window.mivora.listen('window:drop', (p) => window.__drops.push(p)).then(() => done(true));")


_long_clip = None


def long_clip():
    """A clip that takes minutes to convert, made once."""
    global _long_clip
    if _long_clip is None:
        _long_clip = os.path.join(DESKTOP.tmp, "long.mkv")
        make_clip(_long_clip, 300, "320x240")
    return _long_clip


def partial_outputs(folder):
    """The encoder's temporary outputs, .mivora-XXXXXXXX.part.mp4."""
    return [f for f in os.listdir(folder) if re.fullmatch(r"\.mivora-[0-9a-f]{8}\.part\.mp4", f)]


def start_long_batch(session, pid):
    """Starts a batch of the long clip from `session`'s page into a new folder:
    that folder and the encoders of program `pid` converting into it."""
    out = tempfile.mkdtemp(dir=DESKTOP.tmp)
    reply = session.invoke("start_batch", {"files": [long_clip()], "outputDir": out, "preset": "PSP"})
    if reply != {"ok": None}:
        raise AssertionError(f"start_batch: {reply}")
    return out, wait_for("the encoder", lambda: encoders(pid, out), timeout=30)


def encoders(pid, output_dir):
    """The encoders that `pid` runs into `output_dir` (not its duration probes)."""
    found = []
    for child in children(pid, "ffmpeg"):
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                if output_dir.encode() in f.read():
                    found.append(child)
        except OSError:
            pass
    return found


class PageAndWindow(unittest.TestCase):
    def test_page_is_served_from_the_program(self):
        s = DESKTOP.session
        self.assertEqual(s.url(), "mivora://localhost/")
        self.assertIn("Mivora", s.text())
        win = DESKTOP.window()
        geometry = DESKTOP.xdotool("getwindowgeometry", win)
        self.assertIn("Geometry: 1000x720", geometry)
        self.assertEqual(DESKTOP.xdotool("getwindowname", win), "Mivora")
        # WM_CLASS, instance and class, is the application id of the desktop entry.
        for part in ("--classname", "--class"):
            self.assertIn(win, DESKTOP.xdotool("search", part, r"^com\.telvaro\.Mivora$").split(), part)
        DESKTOP.grab("01-start")
        try:  # resizable down to the page's minimum (see the smallest window's test), with no maximum
            for w, h in ((800, 560), (1390, 890)):
                DESKTOP.xdotool("windowsize", "--sync", win, w, h)
                wait_for(f"{w}x{h}", lambda: f"Geometry: {w}x{h}" in DESKTOP.xdotool("getwindowgeometry", win))
                wait_for("the page to follow", lambda: DESKTOP.session.script("return window.innerWidth;") == w)
        finally:
            DESKTOP.xdotool("windowsize", "--sync", win, 1000, 720)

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

    def test_grant(self):
        s = DESKTOP.session
        cases = [
            ("window:set_title", {"title": "x"}, {"error": "Command window:set_title not allowed by ACL"}),
            ("window:close", {}, {"error": "Command window:close not allowed by ACL"}),
            ("no_such_command", {}, {"error": "Command no_such_command not found"}),
            # Access comes before the arguments.
            ("window:close", [1], {"error": "Command window:close not allowed by ACL"}),
            ("no_such_command", [1], {"error": "Command no_such_command not found"}),
            ("opener:open_url", {"url": "file:///etc/passwd"},
             {"error": "Not allowed to open url file:///etc/passwd"}),
            ("app:name", {}, {"ok": "Mivora"}),
            ("app:version", {}, {"ok": "0.1.3"}),
            ("app:identifier", {}, {"ok": "Telvaro"}),
            ("cancel_current", {}, {"ok": None}),
        ]
        for cmd, args, expected in cases:
            with self.subTest(cmd=cmd):
                self.assertEqual(s.invoke(cmd, args), expected)
        # An engine command's own argument error comes through as its text.
        reply = s.invoke("start_batch", {"outputDir": "/tmp", "preset": "PSP"})
        self.assertTrue(reply.get("error", "").startswith("invalid args `files` for command `start_batch`"), reply)
        reply = s.invoke("dialog:open", {"multiple": "yes"})
        self.assertIn("`multiple`", reply.get("error", ""))
        # The host's message handler is out of reach of the page's own scripts.
        self.assertEqual(s.script("return typeof window.webkit;"), "undefined")
        self.assertEqual(DESKTOP.xdotool("getwindowname", DESKTOP.window()), "Mivora")
        self.assertEqual(s.url(), "mivora://localhost/")

    def test_events_arrive_in_order_and_stop_after_release(self):
        got = DESKTOP.session.async_script("""
            const done = arguments[arguments.length - 1];
            (async () => {
              const seen = [];
              const stop = await window.mivora.listen('e2e-ping', (p) => seen.push(p));
              for (let i = 0; i < 50; i++) window.mivora.invoke('event:emit', {event: 'e2e-ping', payload: {i}});
              await window.mivora.invoke('event:emit', {event: 'e2e-ping', payload: 'last'});
              await new Promise((r) => setTimeout(r, 300));
              await stop();
              await window.mivora.invoke('event:emit', {event: 'e2e-ping', payload: 'after'});
              await new Promise((r) => setTimeout(r, 300));
              return seen;
            })().then(done, (e) => done(String(e)));""")
        self.assertEqual(got, [{"i": i} for i in range(50)] + ["last"])

    def test_navigation_off_the_origin_is_refused(self):
        s = DESKTOP.session
        s.script("location.href = 'file:///etc/passwd';")
        s.script("const a = document.createElement('a'); a.href = 'https://example.com/';"
                 "document.body.appendChild(a); a.click(); a.remove();")
        time.sleep(0.5)
        self.assertEqual(s.url(), "mivora://localhost/")
        self.assertTrue(s.script("return !!window.mivora;"))

    def test_alert_shows_a_native_message_dialog(self):
        self.assertEqual(other_windows(), [])
        DESKTOP.session.script("setTimeout(() => alert('Hello from the page'), 0);")
        dialog = wait_for("the message dialog", other_windows)[0]
        time.sleep(0.3)
        DESKTOP.grab("01-alert")
        dismiss(dialog)

    def test_no_engine_menu_dialog_or_print_dialog(self):
        s = DESKTOP.session
        self.assertEqual(any_windows(), [])
        # The page's own calls, and the same calls from a frame of the page,
        # which the page's script does not reach: the engine answers them.
        answers = s.script("""
            const frame = document.createElement('iframe');
            document.body.appendChild(frame);
            try {
              return [confirm('Leave?'), prompt('Name?', 'x'),
                      frame.contentWindow.confirm('Leave?'), frame.contentWindow.prompt('Name?', 'x')];
            } finally { frame.remove(); }""")
        self.assertEqual(answers, [False, None, False, None])
        s.script("""
            const frame = document.createElement('iframe');
            document.body.appendChild(frame);
            setTimeout(() => { print(); frame.contentWindow.print(); frame.remove(); }, 0);""")
        # A right-click on the page, and on a text field.
        win = DESKTOP.window()
        DESKTOP.xdotool("mousemove", "--window", win, 500, 300)
        DESKTOP.xdotool("click", 3)
        s.script("const t = document.createElement('input'); t.id = 'e2e-text'; t.value = 'text';"
                 "t.style = 'position: fixed; left: 8px; top: 8px; z-index: 9999';"
                 "document.body.appendChild(t);")
        DESKTOP.xdotool("mousemove", "--window", win, 30, 18)
        DESKTOP.xdotool("click", 3)
        time.sleep(1.5)
        DESKTOP.grab("01-no-menu")
        try:
            self.assertEqual(any_windows(), [])
        finally:
            DESKTOP.xdotool("key", "Escape")
            s.script("document.getElementById('e2e-text').remove();")
        self.assertEqual(s.url(), "mivora://localhost/")

    def test_reveal_shows_the_item_in_the_file_manager(self):
        import select
        manager = subprocess.Popen([ARGS.helper, "file-manager"], env=DESKTOP.env,
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(manager.wait)
        self.addCleanup(manager.terminate)

        def line():
            ready, _, _ = select.select([manager.stdout], [], [], 10)
            return manager.stdout.readline().strip() if ready else None
        self.assertEqual(line(), "ready")
        item = os.path.join(DESKTOP.tmp, "shown file.mp4")
        open(item, "wb").close()
        self.assertEqual(DESKTOP.session.invoke("opener:reveal_item_in_dir", {"path": item}), {"ok": None})
        self.assertEqual(line(), "show file://" + urllib.parse.quote(item))
        missing = DESKTOP.session.invoke("opener:reveal_item_in_dir", {"path": item + ".gone"})
        self.assertIn("error", missing)

    def test_reveal_without_a_file_manager_opens_the_folder(self):
        # Nobody owns org.freedesktop.FileManager1 on the test's bus.
        folder = os.path.join(DESKTOP.tmp, "converted here")
        os.makedirs(folder)
        item = os.path.join(folder, "PSP_clip.mp4")
        open(item, "wb").close()
        self.assertEqual(DESKTOP.session.invoke("opener:reveal_item_in_dir", {"path": item}), {"ok": None})

        def opened():
            try:
                with open(DESKTOP.opened_folders) as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return None
        # GLib hands a program that takes URIs a local file's path.
        self.assertEqual(wait_for("the folder to be opened", opened), [folder])
        answer = DESKTOP.session.invoke("opener:reveal_item_in_dir", {"path": "relative/PSP_clip.mp4"})
        self.assertEqual(answer, {"error": "Path does not exist: relative/PSP_clip.mp4"})

    def test_file_chooser_adds_the_chosen_file(self):
        s = DESKTOP.session
        clip = os.path.join(DESKTOP.tmp, "chosen.mkv")
        make_clip(clip, 1)
        s.click("//button[normalize-space()='Add Files']")
        dialog = wait_for("the file chooser", lambda: DESKTOP.xdotool_quiet(
            "search", "--onlyvisible", "--name", "^Open File$")).split()[0]
        time.sleep(0.5)
        DESKTOP.xdotool("windowfocus", "--sync", dialog)
        DESKTOP.xdotool("key", "--clearmodifiers", "ctrl+l")
        time.sleep(0.2)
        DESKTOP.xdotool("type", "--delay", "5", clip)
        time.sleep(0.5)
        DESKTOP.grab("01-file-chooser")
        DESKTOP.xdotool("key", "Return")
        item = item_xpath(clip)
        wait_for("the chosen file in the queue", lambda: s.find(item))
        s.click(item + "//button[@title='Remove item']")  # leave the queue empty for the batch
        wait_for("the queue to empty", lambda: not s.find(item))

    def test_the_page_cannot_close_the_window_or_make_it_full_screen(self):
        s = DESKTOP.session
        s.script("const b = document.createElement('button'); b.id = 'e2e-full-screen'; b.textContent = 'Full';"
                 "b.style = 'position: fixed; left: 8px; top: 8px; z-index: 9999';"
                 "b.onclick = () => { const root = document.documentElement;"
                 "  const ask = root.requestFullscreen || root.webkitRequestFullscreen;"
                 "  if (!ask) { window.__fullScreen = 'refused'; return; }"  # no such API at all
                 "  Promise.resolve(ask.call(root)).then("
                 "    () => { window.__fullScreen = document.fullscreenElement ? 'entered' : 'refused'; },"
                 "    () => { window.__fullScreen = 'refused'; }); };"
                 "document.body.appendChild(b);")
        s.click("//button[@id='e2e-full-screen']")  # a click: full screen needs a person's gesture
        wait_for("the answer", lambda: s.script("return window.__fullScreen;"))
        self.assertEqual(s.script("const b = document.getElementById('e2e-full-screen'); b.remove();"
                                  "return [window.__fullScreen, document.fullscreenElement];"), ["refused", None])
        s.script("window.close();")
        time.sleep(1)
        self.assertTrue(alive(DESKTOP.app_pid))
        self.assertIn(DESKTOP.window(), DESKTOP.xdotool("search", "--onlyvisible", "--name", "^Mivora$").split())
        self.assertEqual(s.invoke("app:name"), {"ok": "Mivora"})

    def test_file_chooser_lists_video_files_whatever_the_case_of_their_extension(self):
        s = DESKTOP.session
        folder = os.path.join(DESKTOP.tmp, "camera")
        os.makedirs(folder)
        for name in ("DSC_0001.MOV", "VID.MP4", "clip.mkv", "notes.txt"):
            open(os.path.join(folder, name), "wb").close()
        s.click("//button[normalize-space()='Add Files']")
        dialog = wait_for("the file chooser", lambda: DESKTOP.xdotool_quiet(
            "search", "--onlyvisible", "--name", "^Open File$")).split()[0]
        time.sleep(0.5)
        DESKTOP.xdotool("windowfocus", "--sync", dialog)
        DESKTOP.xdotool("key", "--clearmodifiers", "ctrl+l")
        time.sleep(0.2)
        DESKTOP.xdotool("type", "--delay", "5", folder + "/")
        time.sleep(0.5)
        DESKTOP.xdotool("key", "Return")  # into the folder
        time.sleep(0.5)
        DESKTOP.xdotool("key", "ctrl+a")  # everything the Video filter lists
        time.sleep(0.3)
        DESKTOP.grab("01-file-chooser-camera")
        DESKTOP.xdotool("key", "Return")
        listed = [os.path.join(folder, n) for n in ("DSC_0001.MOV", "VID.MP4", "clip.mkv")]
        for path in listed:
            wait_for(f"{path} in the queue", lambda p=path: s.find(item_xpath(p)))
        self.assertEqual(s.find(item_xpath(os.path.join(folder, "notes.txt"))), [])
        s.click("//button[normalize-space()='Clear Queue']")
        wait_for("the queue to empty", lambda: not s.find("//*[@role='row'][.//div[@title]]"))

    def test_a_drop_adds_the_files_it_can_and_names_the_others(self):
        s = DESKTOP.session
        folder = os.path.join(DESKTOP.tmp, "dropped names")
        os.makedirs(folder)
        good = os.path.join(folder, "good.mkv")
        latin1 = os.fsencode(folder) + b"/caf\xe9.mkv"  # a Latin-1 name: not UTF-8
        for path in (good, latin1):
            open(path, "wb").close()
        self.assertTrue(record_drops(s))
        self.assertEqual(other_windows(), [])
        # Another computer's file:// and a share's smb:// URI have no local path.
        drop([os.fsencode(good), latin1, b"smb://server/share/remote.mkv", b"file://server/share/far.mkv"])
        notice = wait_for("the message naming the files not added", other_windows)[0]
        time.sleep(0.3)
        DESKTOP.grab("01-drop-not-added")
        dismiss(notice)
        self.assertEqual([d["paths"] for d in s.script("return window.__drops;")], [[good]])
        wait_for("the good file in the queue", lambda: s.find(item_xpath(good)))
        s.click("//button[normalize-space()='Clear Queue']")
        wait_for("the queue to empty", lambda: not s.find("//*[@role='row'][.//div[@title]]"))

    def test_a_dropped_folder_joins_as_its_videos_in_natural_order(self):
        s = DESKTOP.session
        season = os.path.join(DESKTOP.tmp, "season one")
        outside = os.path.join(DESKTOP.tmp, "elsewhere")
        for name in ("ep10.mkv", "ep2.MKV", "Ep1.mp4", "notes.txt", ".hidden.mp4", ".trash/ep3.mp4",
                     "extras/b-roll 10.MOV", "extras/b-roll 2.mov", "extras/deeper/credits.webm"):
            os.makedirs(os.path.dirname(os.path.join(season, name)), exist_ok=True)
            open(os.path.join(season, name), "wb").close()
        os.makedirs(outside)
        open(os.path.join(outside, "not ours.mp4"), "wb").close()
        os.symlink(outside, os.path.join(season, "link out"))
        os.symlink(season, os.path.join(season, "extras", "loop"))
        empty = os.path.join(DESKTOP.tmp, "no videos here")
        os.makedirs(empty)
        open(os.path.join(empty, "readme.txt"), "wb").close()
        single = os.path.join(DESKTOP.tmp, "single.avi")
        open(single, "wb").close()
        videos = [os.path.join(season, n) for n in ("Ep1.mp4", "ep2.MKV", "ep10.mkv", "extras/b-roll 2.mov",
                                                      "extras/b-roll 10.MOV", "extras/deeper/credits.webm")]

        self.assertTrue(record_drops(s))
        drop([season, single, empty])
        drops = wait_for("the drop", lambda: s.script("return window.__drops;"))
        self.assertEqual([{k: v for k, v in d.items() if k != "position"} for d in drops],
                         [{"paths": videos + [single], "empty_folders": [empty]}])
        shown = wait_for("the cards", lambda: s.script(
            "const cards = [...document.querySelectorAll('[aria-label=\"Queue\"] > [role=row]')];"
            "return cards.length === 7 && cards.map((li) => li.querySelectorAll('[title]')[1].textContent);"))
        self.assertEqual(shown, videos + [single])
        DESKTOP.grab("01-drop-folder")
        s.click("//button[normalize-space()='Clear Queue']")
        wait_for("the queue to empty", lambda: not s.find("//*[@role='row'][.//div[@title]]"))

    def test_the_window_keeps_the_page_usable_when_made_small(self):
        s = DESKTOP.session
        win = DESKTOP.window()
        paths = [os.path.join(DESKTOP.tmp, "small window", f"clip {i}.mkv") for i in range(1, 6)]
        drop(paths)
        wait_for("the cards", lambda: s.find(item_xpath(paths[-1])))
        self.addCleanup(lambda: wait_for("the queue to empty", lambda: not s.find("//*[@role='row'][.//div[@title]]")))
        self.addCleanup(s.click, "//button[normalize-space()='Clear Queue']")
        self.addCleanup(lambda: wait_for("the window's size", lambda: s.script("return window.innerHeight;") == 720))
        self.addCleanup(DESKTOP.xdotool, "windowsize", win, 1000, 720)
        DESKTOP.xdotool("windowsize", win, 300, 200)
        wait_for("the window's smallest size", lambda: s.script("return [innerWidth, innerHeight];") == [768, 520])
        time.sleep(0.5)
        DESKTOP.grab("01-smallest-window")
        layout = s.script("""
            const inView = (r) => r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
            const list = document.querySelector('.custom-scrollbar').getBoundingClientRect();
            const cards = [...document.querySelectorAll('[aria-label="Queue"] > [role=row]')].filter((li) => {
              const r = li.getBoundingClientRect();
              return r.top >= list.top && r.bottom <= list.bottom; });
            const controls = [...document.querySelectorAll('button, select, input, a')].filter((e) =>
              !e.closest('[aria-label="Queue"]'));
            return { whole_cards: cards.length,
                     hidden_controls: controls.filter((e) => !inView(e.getBoundingClientRect()))
                                              .map((e) => e.textContent.trim() || e.id || e.tagName) };""")
        self.assertGreaterEqual(layout["whole_cards"], 2, layout)
        self.assertEqual(layout["hidden_controls"], [], layout)

    def test_a_window_covered_by_another_hides_its_page_until_it_shows_again(self):
        s = DESKTOP.session
        win = DESKTOP.window()
        s.script("document.querySelector('select').focus();")
        other, cover = other_window(0, 0, DESKTOP.tmp)
        self.addCleanup(other.wait)
        self.addCleanup(other.terminate)

        def shows(state):
            wait_for(f"the page {state}", lambda: s.script("return document.visibilityState;") == state)

        # Wholly covered, the page is hidden, as in a minimised window: nothing in it moves or paints.
        DESKTOP.xdotool("windowsize", cover, *SCREEN)
        DESKTOP.xdotool("windowmove", cover, 0, 0)
        DESKTOP.xdotool("windowraise", cover)
        shows("hidden")
        # Half of it in sight, the page shows again.
        DESKTOP.xdotool("windowsize", cover, 500, SCREEN[1])
        shows("visible")
        # Covered and then uncovered, it shows and the keys reach it as before.
        DESKTOP.xdotool("windowsize", cover, *SCREEN)
        shows("hidden")
        DESKTOP.xdotool("windowunmap", cover)
        shows("visible")
        DESKTOP.xdotool("windowfocus", "--sync", win)
        DESKTOP.xdotool("key", "Tab")
        wait_for("the focus to move on", lambda: s.script("return document.activeElement.id;") == "output-dir")

    def test_ctrl_zoom_keys_and_wheel_do_not_zoom(self):
        s = DESKTOP.session
        win = DESKTOP.window()
        DESKTOP.xdotool("mousemove", "--window", win, 900, 705)
        DESKTOP.xdotool("click", 1)  # focus the page, on no control
        before = s.script("return [window.innerWidth, window.devicePixelRatio, visualViewport.scale];")
        self.assertEqual(before[0], 1000)
        for key in ("ctrl+plus", "ctrl+equal", "ctrl+KP_Add", "ctrl+plus", "ctrl+minus", "ctrl+KP_Subtract"):
            DESKTOP.xdotool("key", "--window", win, key)
        DESKTOP.xdotool("keydown", "ctrl")
        DESKTOP.xdotool("click", "--repeat", 3, 4)  # wheel up
        DESKTOP.xdotool("keyup", "ctrl")
        time.sleep(0.5)
        self.assertEqual(s.script("return [window.innerWidth, window.devicePixelRatio, visualViewport.scale];"),
                         before)


class ShippedProgram(unittest.TestCase):
    """build/mivora itself: no automation, no command line."""

    def start(self, *args, env=None):
        proc = subprocess.Popen([ARGS.shipped, *args], env=env or DESKTOP.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc

    def windows(self):
        return DESKTOP.xdotool_quiet("search", "--onlyvisible", "--name", "^Mivora$").split()

    def test_without_a_display_it_fails_with_101(self):
        env = {k: v for k, v in DESKTOP.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        proc = self.start(env=env)
        self.assertEqual(proc.wait(30), 101)
        self.assertIn("display", proc.stderr.read())

    def test_the_first_window_fits_a_small_screen(self):
        # A laptop-sized screen of its own: the window and a title bar fit in it,
        # the page keeps its full width and no less than its minimum height.
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x600x24", "-nolisten", "tcp"],
                                pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            display = f.readline().strip()
        self.addCleanup(lambda: (xvfb.terminate(), xvfb.wait()))
        env = dict(DESKTOP.env, DISPLAY=f":{display}")
        proc = self.start(env=env)

        def xdotool(*args):
            r = subprocess.run(["xdotool", *map(str, args)], env=env, capture_output=True, text=True)
            return r.stdout.strip() if r.returncode == 0 else ""

        win = wait_for("the window", lambda: xdotool("search", "--onlyvisible", "--name", "^Mivora$"), timeout=30).split()[0]
        geometry = dict(line.split("=") for line in xdotool("getwindowgeometry", "--shell", win).split())
        width, height = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
        self.assertEqual(width, 1000)
        self.assertTrue(520 <= height <= 600 - 40, f"{width}x{height}")
        self.assertIsNone(proc.poll())

    def test_ignores_its_command_line_and_runs_as_independent_copies(self):
        before = set(self.windows())
        # GTK would honour --display if the program handed it its arguments.
        first = self.start("--display=:9999", "--automation", "--help", "/some/file.mkv")
        second = self.start()
        new = wait_for("two new windows", lambda: [w for w in self.windows() if w not in before]
                       if len(set(self.windows()) - before) == 2 else None, timeout=30)
        pids = sorted(int(DESKTOP.xdotool("getwindowpid", w)) for w in new)
        self.assertEqual(pids, sorted([first.pid, second.pid]))
        DESKTOP.grab("00-two-copies")
        procs = {first.pid: first, second.pid: second}
        for win in new:  # closing one window ends its own program only
            pid = int(DESKTOP.xdotool("getwindowpid", win))
            subprocess.run([ARGS.helper, "close", win], env=DESKTOP.env, check=True)
            self.assertEqual(procs.pop(pid).wait(10), 0)
            for other in procs.values():
                self.assertIsNone(other.poll())


class StartUp(unittest.TestCase):
    def test_the_window_shows_the_page_background_before_the_page_arrives(self):
        before = set(DESKTOP.xdotool_quiet("search", "--onlyvisible", "--name", "^Mivora$").split())
        # The page's requests are never answered: what shows is the program's own painting.
        proc = subprocess.Popen([ARGS.app, "--hold-assets"], env=DESKTOP.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        win = wait_for("the window", lambda: [w for w in DESKTOP.xdotool_quiet(
            "search", "--onlyvisible", "--name", "^Mivora$").split() if w not in before], interval=0.01)[0]
        geometry = dict(line.split("=") for line in DESKTOP.xdotool("getwindowgeometry", "--shell", win).split())
        x, y, w, h = (int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        colours = set()
        for i in range(5):  # from the moment the window maps, for a second
            pixels = subprocess.run(
                ["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size", f"{w}x{h}",
                 "-i", f"{DESKTOP.env['DISPLAY']}+{x},{y}", "-frames:v", "1", "-f", "rawvideo",
                 "-pix_fmt", "rgb24", "-"], env=DESKTOP.env, capture_output=True, check=True).stdout
            self.assertEqual(len(pixels), w * h * 3)
            colours |= {pixels[j:j + 3] for j in range(0, len(pixels), 3 * 97)}  # a spread of samples
            if i == 0:
                DESKTOP.grab("00-before-the-page")
            time.sleep(0.2)
        self.assertEqual(colours, {bytes([0x0a, 0x0a, 0x0a])})


    def test_the_web_process_dying_during_the_launch_ends_it_with_101(self):
        # The page never loads (its requests are held), so the web process's
        # death is always one during the start, whenever it comes.
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                proc = subprocess.Popen([ARGS.app, "--hold-assets"], env=DESKTOP.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
                self.addCleanup(lambda p=proc: p.poll() is None and (p.kill(), p.wait()))
                web = wait_for("the web process", lambda: children(proc.pid, "WebKitWebProces"), interval=0.002,
                               timeout=30)
                for p in web:
                    os.kill(p, signal.SIGKILL)
                # The person is told: the "Error" dialog, whose OK ends the program.
                dialog = wait_for("the Error dialog", lambda: DESKTOP.xdotool_quiet(
                    "search", "--all", "--onlyvisible", "--pid", proc.pid, "--name", "^Error$"), timeout=30).split()[0]
                self.assertIsNone(proc.poll())
                DESKTOP.xdotool("windowfocus", "--sync", dialog)
                DESKTOP.xdotool("key", "Return")
                code = proc.wait(30)
                error = proc.stderr.read()
                proc.stderr.close()
                self.assertEqual(code, 101, error)
                self.assertRegex(error, r"(?m)^mivora: \S")


    def test_a_page_document_that_fails_to_load_shows_the_error_dialog(self):
        # The automation build answers the page's document with an error: the
        # person sees "Error" (not an empty window or the engine's error
        # page), and OK ends the program with 101.
        error = self.error_dialog_then_101("--fail-document")
        self.assertIn("the window's page could not be loaded", error)

    def test_an_exception_in_a_webkit_signal_handler_ends_on_the_fatal_path(self):
        # The automation build's handler of the page's load throws once the
        # page has loaded: the Error dialog naming it, then 101, never
        # std::terminate (an abort) or an exception through WebKit's frames.
        error = self.error_dialog_then_101("--throw-when-loaded")
        self.assertIn("an internal error occurred (a test's exception)", error)

    def error_dialog_then_101(self, option):
        """Starts the automation build with `option`, expects its "Error"
        dialog (not an end without one), presses OK and expects exit 101;
        returns what it wrote to standard error."""
        proc = subprocess.Popen([ARGS.app, option], env=DESKTOP.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))

        def dialog_or_end():
            if proc.poll() is not None:
                return f"ended with {proc.returncode}"
            return DESKTOP.xdotool_quiet("search", "--all", "--onlyvisible", "--pid", proc.pid, "--name", "^Error$")
        dialog = wait_for("the Error dialog", dialog_or_end, timeout=60)
        if dialog.startswith("ended"):
            self.fail(f"no Error dialog, the program {dialog}: {proc.stderr.read()}")
        DESKTOP.xdotool("windowfocus", "--sync", dialog.split()[0])
        DESKTOP.xdotool("key", "Return")
        code = proc.wait(30)
        error = proc.stderr.read()
        proc.stderr.close()
        self.assertEqual(code, 101, error)
        return error


class EndingBySignal(unittest.TestCase):
    """However the program ends, no encoder it started keeps running."""

    def converting_program(self):
        """A program of its own, under a WebKitWebDriver of its own, converting a
        long clip: its pid and its encoders."""
        port = free_port()
        driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=DESKTOP.env,
                                  stdout=DESKTOP.log, stderr=subprocess.STDOUT,
                                  preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
        self.addCleanup(lambda: (driver.terminate(), driver.wait(10)))
        wait_for("WebKitWebDriver", lambda: Desktop._port_open(port))
        session = Session(port, ARGS.app)
        self.addCleanup(session.close)
        wait_for("the page", lambda: session.script("return document.readyState === 'complete' && !!window.mivora;"))
        pid = wait_for("the program", lambda: children(driver.pid, "mivora-automati"))[0]
        out, running = start_long_batch(session, pid)
        return pid, running, out

    def test_no_encoder_outlives_the_program(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                pid, running, out = self.converting_program()
                wait_for("the partial output", lambda: partial_outputs(out))
                os.kill(pid, sig)
                wait_for("the program to end", lambda: not alive(pid), timeout=10)
                wait_for("the encoder to end", lambda: not any(alive(p) for p in running), timeout=5)
                if sig != signal.SIGKILL:  # the one signal that leaves no time to clean up
                    self.assertEqual(partial_outputs(out), [])


class ViewCrash(unittest.TestCase):
    def inspected_program(self):
        """A program of its own, which WebDriver reaches through its inspector
        port, so that a new session can follow it after a crash: the process,
        its window and a function that opens a session on its page."""
        inspector = free_port()
        before = set(DESKTOP.xdotool_quiet("search", "--onlyvisible", "--name", "^Mivora$").split())
        app = subprocess.Popen([ARGS.app, "--automation"], env=dict(
            DESKTOP.env, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{inspector}"), stdout=DESKTOP.log, stderr=subprocess.STDOUT,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
        self.addCleanup(lambda: app.poll() is None and (app.kill(), app.wait()))
        main = wait_for("the window", lambda: [w for w in DESKTOP.xdotool_quiet(
            "search", "--all", "--onlyvisible", "--pid", app.pid, "--name", "^Mivora$").split() if w not in before])[0]
        port = free_port()
        driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", f"--target=127.0.0.1:{inspector}"],
                                  env=DESKTOP.env, stdout=DESKTOP.log, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: (driver.terminate(), driver.wait(10)))
        wait_for("WebKitWebDriver", lambda: Desktop._port_open(port))

        def page():
            session = Session(port, ARGS.app)
            self.addCleanup(session.close)
            wait_for("the page", lambda: session.script(
                "return document.readyState === 'complete' && !!window.mivora;"))
            return session

        return app, main, page

    def test_the_replacement_web_process_dying_at_once_ends_nothing_badly(self):
        app, main, page = self.inspected_program()
        out, running = start_long_batch(page(), app.pid)
        first = children(app.pid, "WebKitWebProces")
        self.assertEqual(len(first), 1, first)
        os.kill(first[0], signal.SIGKILL)
        replacement = wait_for("the replacement web process", lambda: [
            p for p in children(app.pid, "WebKitWebProces") if p not in first], interval=0.002, timeout=30)
        for p in replacement:
            os.kill(p, signal.SIGKILL)
        # The view failed again while the page came back: the batch has
        # stopped and left nothing; the "Error" dialog waits for the notice of
        # the first failure, and its OK ends the program.
        wait_for("the encoder to end", lambda: not any(alive(p) for p in running), timeout=10)
        wait_for("the partial output to go", lambda: not partial_outputs(out), timeout=10)
        notice = wait_for("the notice of the first failure", lambda: other_windows(app.pid, main))[0]
        error = lambda: DESKTOP.xdotool_quiet("search", "--all", "--onlyvisible", "--pid", app.pid, "--name", "^Error$")
        time.sleep(1)
        self.assertEqual(error(), "")  # not over the notice
        dismiss(notice, app.pid, main)
        dialog = wait_for("the Error dialog", error, timeout=30).split()[0]
        self.assertIsNone(app.poll())
        DESKTOP.xdotool("windowfocus", "--sync", dialog)
        DESKTOP.xdotool("key", "Return")
        self.assertEqual(app.wait(30), 101)

    def test_a_crash_of_the_web_process_stops_the_batch_and_brings_back_an_empty_page(self):
        app, main, page = self.inspected_program()
        s = page()
        self.assertTrue(record_drops(s))
        drop([long_clip()])  # this window is on top
        wait_for("the clip in the queue", lambda: s.find(item_xpath(long_clip())))
        out, running = start_long_batch(s, app.pid)
        web_processes = children(app.pid, "WebKitWebProces")
        self.assertEqual(len(web_processes), 1, web_processes)

        os.kill(web_processes[0], signal.SIGKILL)
        wait_for("the encoder to end", lambda: not any(alive(p) for p in running), timeout=10)
        notice = wait_for("the message about the restarted view", lambda: other_windows(app.pid, main))[0]
        # WebDriver ends a session whose page crashed; a new one finds the new page.
        wait_for("the session to end", lambda: self.assertRaises(WebDriverError, s.script, "return 1;") or True)
        s = page()
        time.sleep(0.5)
        DESKTOP.grab("05-view-restarted")
        dismiss(notice, app.pid, main)
        self.assertEqual(s.find("//*[@role='row'][.//div[@title]]"), [])  # the queue is empty
        self.assertIn("Ready.", s.text())

        # The page works: the engine takes a new batch, and only its events arrive.
        clip = os.path.join(DESKTOP.tmp, "after crash.mkv")
        make_clip(clip, 1)
        statuses = s.async_script("""
            const [clip, out, done] = arguments;
            (async () => {
              let finished;
              const ended = new Promise((resolve) => { finished = resolve; });
              const statuses = [];
              await window.mivora.listen('file_done', (p) => statuses.push(p.status));
              await window.mivora.listen('batch_done', () => finished());
              const reply = await window.mivora.invoke('start_batch', {files: [clip], outputDir: out, preset: 'PSP'});
              await ended;
              return [reply, statuses];
            })().then(done, (e) => done(String(e)));""", clip, out)
        self.assertEqual(statuses, [None, ["success"]])


class BatchNotification(unittest.TestCase):
    """A batch that ends while the window is unfocused is told by exactly one
    desktop notification, through a stand-in notification service on the
    test's session bus; a batch that ends while it is focused by none."""

    def setUp(self):
        self.s = DESKTOP.session
        self.out = os.path.join(DESKTOP.tmp, "notified")
        self.clip = os.path.join(DESKTOP.tmp, "notified.mkv")
        make_clip(self.clip, 1)
        self.missing = [os.path.join(DESKTOP.tmp, f"missing-{i}.mkv") for i in range(2)]
        self.assertTrue(self.s.async_script(
            "const done = arguments[arguments.length - 1]; window.__batches = 0;"
            "window.mivora.listen('batch_done', () => window.__batches++).then(() => done(true));"))
        # Another program's window, to take the focus away.
        self.other, self.other_window = other_window(1100, 600, self.clip)
        self.addCleanup(self.other.wait)
        self.addCleanup(self.other.terminate)
        self.addCleanup(self.restore)

    def restore(self):
        # The batches here bypassed the page's queue: the next tests start from
        # a fresh page, in the focused window.
        self.s.reload()
        DESKTOP.xdotool("windowfocus", "--sync", DESKTOP.window())

    def focus(self, window, focused):
        DESKTOP.xdotool("windowfocus", "--sync", window)
        wait_for(f"focused={focused}", lambda: self.s.invoke("window:is_focused") == {"ok": focused})

    def run_batch(self, files):
        before = self.s.script("return window.__batches;")
        self.assertEqual(self.s.invoke("start_batch", {"files": files, "outputDir": self.out, "preset": "PSP"}),
                         {"ok": None})
        wait_for("the batch to end", lambda: self.s.script("return window.__batches;") == before + 1, timeout=60)

    def notification_service(self):
        """The stand-in service, started: a function that reads its next line."""
        import select
        # Debian's python3, the one with python3-gi.
        service = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "notification_service.py")],
                                   env=DESKTOP.env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(service.wait)
        self.addCleanup(service.terminate)

        def line(timeout):
            ready, _, _ = select.select([service.stdout], [], [], timeout)
            return service.stdout.readline().strip() if ready else None
        self.assertEqual(line(10), "ready")
        return line

    def test_one_notification_for_an_unfocused_batch_none_for_a_focused_one(self):
        # No notification service at all: the batch ends as usual.
        self.focus(self.other_window, False)
        self.run_batch(self.missing[:1])
        self.assertEqual(self.s.invoke("app:name"), {"ok": "Mivora"})

        line = self.notification_service()

        self.focus(DESKTOP.window(), True)
        self.run_batch(self.missing)  # would read "0 converted, 2 failed, 0 canceled"
        self.focus(self.other_window, False)
        self.run_batch([self.clip, self.missing[0]])
        notice = line(10)
        self.assertIsNotNone(notice, "no notification")
        self.assertEqual(json.loads(notice), {"app_name": "Mivora", "icon": "com.telvaro.Mivora",
                                              "summary": "Batch complete",
                                              "body": "1 converted, 1 failed, 0 canceled",
                                              "desktop_entry": "com.telvaro.Mivora"})
        self.assertIsNone(line(1.5), "a second notification")  # one per batch, never one per file

    def test_none_for_a_batch_whose_page_is_gone(self):
        line = self.notification_service()
        self.focus(self.other_window, False)
        out, running = start_long_batch(self.s, DESKTOP.app_pid)
        self.s.reload()  # stops the batch
        wait_for("the encoder to end", lambda: not any(alive(p) for p in running), timeout=10)
        # The new page's own batch starts once the stopped one has ended, and
        # its notice is the only one.
        wait_for("a new batch", lambda: self.s.invoke(
            "start_batch", {"files": [], "outputDir": out, "preset": "PSP"}) == {"ok": None}, timeout=15)
        notices = [line(10)]
        while (more := line(1.5)) is not None:
            notices.append(more)
        self.assertEqual([json.loads(n)["body"] if n else None for n in notices], ["0 converted, 0 failed, 0 canceled"])


class LauncherProgress(unittest.TestCase):
    """A batch shows its progress and the files it has left on the program's
    launcher in the dock, through the launcher entry signal on the test's
    session bus, at most a few times a second, and clears it at its end."""

    def listener(self):
        """The dock's stand-in, listening: a function that reads its next signal."""
        import queue
        import threading
        listener = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "launcher_listener.py")],
                                    env=DESKTOP.env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(listener.wait)
        self.addCleanup(listener.terminate)
        lines = queue.Queue()  # read by a thread: signals come several at a time
        threading.Thread(target=lambda: [lines.put(text.strip()) for text in listener.stdout], daemon=True).start()

        def line(timeout):
            try:
                return lines.get(timeout=timeout)
            except queue.Empty:
                return None
        self.assertEqual(line(10), "ready")
        return lambda timeout: (lambda text: json.loads(text) if text else None)(line(timeout))

    def test_progress_and_files_left_then_cleared(self):
        s = DESKTOP.session
        clips = [os.path.join(DESKTOP.tmp, f"launcher-{i}.mkv") for i in range(2)]
        for clip in clips:
            make_clip(clip, 6, "320x240")
        missing = [os.path.join(DESKTOP.tmp, f"launcher-missing-{i}.mkv") for i in range(5)]
        files = [clips[0], *missing, clips[1]]
        out = os.path.join(DESKTOP.tmp, "launcher-out")
        self.assertTrue(s.async_script(
            "const done = arguments[arguments.length - 1]; window.__launcherBatches = 0;"
            "window.mivora.listen('batch_done', () => window.__launcherBatches++).then(() => done(true));"))
        self.addCleanup(s.reload)
        signal_of = self.listener()

        started = time.monotonic()
        self.assertEqual(s.invoke("start_batch", {"files": files, "outputDir": out, "preset": "PSP"}), {"ok": None})
        wait_for("the batch to end", lambda: s.script("return window.__launcherBatches;") == 1, timeout=120)
        elapsed = time.monotonic() - started
        updates = []
        while (update := signal_of(2)) is not None:
            updates.append(update)

        self.assertGreater(len(updates), 2, updates)
        for update in updates:
            self.assertEqual(update["app"], "application://com.telvaro.Mivora.desktop")
            self.assertEqual(update["signature"], "(sa{sv})")
            self.assertRegex(update["path"], r"^/com/canonical/unity/launcherentry/[A-Za-z0-9_]+$")
        *during, last = [u["properties"] for u in updates]
        self.assertEqual({k: last[k] for k in ("progress-visible", "count-visible")},
                         {"progress-visible": False, "count-visible": False})
        self.assertTrue(all(u["progress-visible"] and u["count-visible"] for u in during), during)
        shares = [u["progress"] for u in during]
        counts = [u["count"] for u in during]
        self.assertTrue(all(0.0 <= p <= 1.0 for p in shares), shares)
        self.assertEqual(shares, sorted(shares))  # never backwards
        self.assertEqual(counts, sorted(counts, reverse=True))
        self.assertEqual(counts[0], len(files))
        self.assertTrue(any(0.0 < p < 1.0 / len(files) for p in shares), shares)  # within the first clip
        self.assertLessEqual(counts[-1], 1)
        # A few updates a second at most: the five missing files, reported at
        # once, never come as five updates.
        self.assertLessEqual(len(during), 4 * elapsed + 2)
        self.assertLess(len({2, 3, 4, 5} & set(counts)), 4, counts)
        self.assertIsNone(signal_of(1), "an update after the clear")


class LongQueue(unittest.TestCase):
    """A drop of 10,000 files on the window: the page counts them all, and
    Start still answers a click at once."""

    ITEMS = 10_000

    def test_ten_thousand_dropped_files(self):
        s = DESKTOP.session
        s.reload()  # a page with no folder chosen and an empty queue
        self.addCleanup(s.reload)  # and the next tests find one again
        folder = os.path.join(DESKTOP.tmp, "season archive")
        paths = [os.path.join(folder, f"episode {i:05d}.mkv") for i in range(self.ITEMS)]
        self.assertTrue(record_drops(s))
        drop(paths)
        drops = wait_for("the drop", lambda: s.script("return window.__drops.map((d) => d.paths);"), timeout=60)
        self.assertEqual(drops, [paths])

        def cards():
            return s.script("""
                return [...document.querySelectorAll('[aria-label="Queue"] > [role=row]')].map((li) => [
                  Number(li.getAttribute('aria-posinset')), Number(li.getAttribute('aria-setsize')),
                  li.querySelectorAll('[title]')[1].textContent]);""")
        shown = wait_for("the cards", cards, timeout=30)
        self.assertEqual(shown[0], [1, self.ITEMS, paths[0]])
        for at, count, path in shown:  # each card knows its place among all 10,000
            self.assertEqual((count, path), (self.ITEMS, paths[at - 1]))
        self.assertLess(len(shown), 40)  # only those in view or near it exist
        self.assertEqual(s.script("return document.querySelector('.custom-scrollbar').scrollHeight;"),
                         self.ITEMS * 86 + 8)
        DESKTOP.grab("06-ten-thousand")
        # The scroll bar's thumb, dragged from the top to the bottom of its track.
        left, top, right, bottom = s.script(
            "const r = document.querySelector('.custom-scrollbar').getBoundingClientRect();"
            "return [r.left, r.top, r.right, r.bottom].map(Math.round);")
        win = DESKTOP.window()
        DESKTOP.xdotool("mousemove", "--window", win, right - 5, top + 5)
        DESKTOP.xdotool("mousedown", 1)
        for y in range(top + 40, bottom + 100, 40):
            time.sleep(0.05)
            DESKTOP.xdotool("mousemove", "--window", win, right - 5, y)
        DESKTOP.xdotool("mouseup", 1)
        wait_for("the last card", lambda: [self.ITEMS, self.ITEMS, paths[-1]] in cards())
        self.assertEqual(s.script("const list = document.querySelector('.custom-scrollbar');"
                                  "return list.scrollHeight - list.clientHeight - list.scrollTop;"), 0)
        DESKTOP.grab("06-ten-thousand-end")

        # The keyboard alone, in the real window: a click on the last card, Home
        # to the first, Page Down and Down to item 5,000. The focused row always
        # exists and names its file, status and place among all 10,000.
        focused = """const e = document.activeElement; return e.getAttribute('role') === 'row' &&
            [Number(e.getAttribute('aria-posinset')), Number(e.getAttribute('aria-setsize')),
             e.getAttribute('aria-label'), e.querySelectorAll('[title]')[1].textContent];"""
        x, y = s.script("const r = [...document.querySelectorAll('[aria-label=\"Queue\"] > [role=row]')]"
                        ".find((e) => e.getAttribute('aria-posinset') === '10000').getBoundingClientRect();"
                        "return [Math.round(r.x + 20), Math.round(r.y + 20)];")
        DESKTOP.xdotool("mousemove", "--window", win, x, y)
        DESKTOP.xdotool("click", 1)
        wait_for("the last card focused", lambda: (s.script(focused) or [0])[0] == self.ITEMS)
        # Keys as real input to the focused window, as a person types them.
        DESKTOP.xdotool("windowfocus", "--sync", win)
        DESKTOP.xdotool("key", "Home")
        wait_for("the first card focused", lambda: (s.script(focused) or [0])[0] == 1)
        DESKTOP.xdotool("key", "Page_Down")
        page = wait_for("a page further", lambda: (s.script(focused) or [1])[0] - 1)
        DESKTOP.xdotool("key", "--delay", "15", "--repeat", str(4998 // page - 1), "Page_Down")
        # Over a thousand presses, each moving the list and the accessibility
        # tree with it: some 15-20 s on an idle machine, far more on a loaded one.
        at = wait_for("near item 5,000", lambda: (s.script(focused) or [0])[0] >= 1 + page * (4998 // page)
                      and s.script(focused)[0], timeout=240)
        DESKTOP.xdotool("key", "--delay", "15", "--repeat", str(5000 - at), "Down")
        wait_for("item 5,000 focused", lambda: (s.script(focused) or [0])[0] == 5000, timeout=30)
        self.assertEqual(s.script(focused), [5000, self.ITEMS, f"{os.path.basename(paths[4999])}, Queued", paths[4999]])
        self.assertLess(len(cards()), 40)  # still only the cards near the view
        DESKTOP.grab("06-ten-thousand-item-5000")
        # What a screen reader hears: the window's accessibility tree (AT-SPI)
        # names the focused row, its status and its place among all 10,000.
        heard = wait_for("item 5,000 focused in the accessibility tree", lambda: (
            (focus := focus_heard(DESKTOP.app_pid)) and focus["attributes"].get("posinset") == "5000" and focus),
            timeout=120, interval=0.5)
        self.assertEqual((heard["role"], heard["name"], heard["description"]),
                         ("table row", f"{os.path.basename(paths[4999])}, Queued", ""))
        self.assertEqual({a: heard["attributes"].get(a) for a in ("posinset", "setsize", "rowindex")},
                         {"posinset": "5000", "setsize": "10000", "rowindex": "5000"})
        queue = heard["parent"]
        self.assertEqual((queue["role"], queue["name"], queue["attributes"].get("rowcount")),
                         ("tree table", "Queue", "10000"))

        # Start, clicked as a person would: with no folder chosen it says so.
        x, y = s.script("const r = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Start')"
                        ".getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];")
        DESKTOP.xdotool("mousemove", "--window", DESKTOP.window(), x, y)
        status = "return document.querySelector('[role=status]').textContent;"
        self.assertEqual(s.script(status), "Ready.")
        clicked = time.monotonic()
        DESKTOP.xdotool("click", 1)
        wait_for("the answer", lambda: s.script(status) == "Please choose an output folder first.", timeout=10,
                 interval=0.02)
        answered = time.monotonic() - clicked
        print(f"\n  Start answered {answered * 1000:.0f} ms after the click, with {self.ITEMS} items", file=sys.stderr)
        self.assertLess(answered, 1.0)


    def test_a_folder_past_the_limit_adds_the_first_ten_thousand(self):
        s = DESKTOP.session
        s.reload()
        self.addCleanup(s.reload)
        folder = os.path.join(DESKTOP.tmp, "camera card")
        names = [f"DCIM/{100 + i // 1000}CANON/MVI_{i:04d}.MOV" for i in range(self.ITEMS + 7)]
        for name in names:
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            open(os.path.join(folder, name), "wb").close()
        self.assertTrue(record_drops(s))
        drop([folder])
        drops = wait_for("the drop", lambda: s.script(
            "return window.__drops.map((d) => [d.paths.length, d.paths[0], d.paths[d.paths.length - 1], d.left_out]);"),
            timeout=60)
        self.assertEqual(drops, [[self.ITEMS, os.path.join(folder, names[0]), os.path.join(folder, names[self.ITEMS - 1]),
                                  7]])


class Batch(unittest.TestCase):
    """One story in order: drop two clips, choose the folder, convert, then
    cancel a running file by removing it, then close the window mid-batch."""

    @classmethod
    def setUpClass(cls):
        cls.dir = os.path.join(DESKTOP.tmp, "clips with space")
        os.makedirs(cls.dir)
        cls.clips = [os.path.join(cls.dir, n) for n in ("first clip.mkv", "second.mp4")]
        for clip in cls.clips:
            make_clip(clip, 2)
        # Not a video: it fails, and its card says why.
        cls.notes = os.path.join(cls.dir, "notes.mp4")
        with open(cls.notes, "w") as f:
            f.write("Not a video at all.\n")
        cls.long_clip = long_clip()
        cls.out = os.path.join(DESKTOP.tmp, "out")
        os.makedirs(cls.out)
        cls.s = DESKTOP.session
        cls.win = DESKTOP.window()
        cls.pid = DESKTOP.app_pid

    def status_of(self, path):
        found = self.s.find(item_xpath(path))
        if not found:
            return None
        return self.s.call("GET", f"/element/{found[0]}/text")

    def test_1_dropped_files_join_the_queue_with_full_paths(self):
        self.assertTrue(record_drops(self.s))
        drop(self.clips + [self.notes])
        drops = wait_for("the drop", lambda: self.s.script("return window.__drops;"))
        self.assertEqual([d["paths"] for d in drops], [self.clips + [self.notes]])
        for clip in self.clips + [self.notes]:
            wait_for(f"{clip} in the queue", lambda c=clip: self.s.find(item_xpath(c)))
        self.assertEqual(self.s.url(), "mivora://localhost/")  # the view did not open the file
        DESKTOP.grab("02-dropped")

    def test_2_folder_chooser_then_convert_both(self):
        self.s.click("//button[@aria-label='Choose output folder']")
        dialog = wait_for("the folder chooser", lambda: DESKTOP.xdotool_quiet(
            "search", "--onlyvisible", "--name", "^Select Folder$")).split()[0]
        time.sleep(0.5)
        DESKTOP.grab("03-folder-chooser")
        DESKTOP.xdotool("windowfocus", "--sync", dialog)
        DESKTOP.xdotool("key", "--clearmodifiers", "ctrl+l")
        time.sleep(0.2)
        DESKTOP.xdotool("type", "--delay", "5", self.out)
        for _ in range(3):  # the first Return may only complete the typed name
            time.sleep(0.5)
            DESKTOP.xdotool("key", "Return")
            time.sleep(0.5)
            if not DESKTOP.xdotool_quiet("search", "--onlyvisible", "--name", "^Select Folder$"):
                break
        wait_for("the chosen folder", lambda: self.s.script(
            "return document.getElementById('output-dir').value;") == self.out)
        self.s.click("//button[normalize-space()='Start']")
        wait_for("the batch to end", lambda: "Batch complete." in self.s.text(), timeout=120)
        DESKTOP.grab("04-converted")
        for clip in self.clips:
            self.assertIn("Done", self.status_of(clip))
        self.assertIn("Failed", self.status_of(self.notes))
        # Its reason, as the card's description.
        self.assertEqual(self.s.script(
            "const li = [...document.querySelectorAll('[role=row]')].find("
            "  (card) => card.querySelector(`div[title=${JSON.stringify(arguments[0])}]`));"
            "return document.getElementById(li.getAttribute('aria-describedby')).textContent;", self.notes),
            "Not a video Mivora can read")
        outputs = sorted(f for f in os.listdir(self.out) if f.endswith(".mp4"))
        self.assertEqual(len(outputs), 2, outputs)
        for name in outputs:
            probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name",
                                    "-of", "csv=p=0", os.path.join(self.out, name)],
                                   capture_output=True, text=True, check=True)
            self.assertEqual(sorted(probe.stdout.split()), ["aac", "h264"], name)

    def start_long_clip(self):
        drop([self.long_clip])
        wait_for("the long clip in the queue", lambda: self.s.find(item_xpath(self.long_clip)))
        self.s.click("//button[normalize-space()='Start']")
        wait_for("the long clip to run", lambda: "Running" in (self.status_of(self.long_clip) or "")
                 or "%" in (self.status_of(self.long_clip) or ""), timeout=30)
        return wait_for("the encoder", lambda: children(self.pid, "ffmpeg"))

    def test_3_removing_the_running_item_cancels_it(self):
        encoders = self.start_long_clip()
        DESKTOP.grab("05-running")
        self.s.click(item_xpath(self.long_clip) + "//button[@title='Remove item']")
        wait_for("the batch to end", lambda: "Batch complete." in self.s.text(), timeout=15)
        self.assertEqual(self.s.find(item_xpath(self.long_clip)), [])
        wait_for("the encoder to end", lambda: not any(alive(p) for p in encoders), timeout=5)

    def test_4_closing_the_window_mid_batch_ends_everything(self):
        launcher = LauncherProgress.listener(self)
        encoders = self.start_long_clip()
        wait_for("the partial output", lambda: partial_outputs(self.out))
        self.assertTrue(launcher(10)["properties"]["progress-visible"])
        subprocess.run([ARGS.helper, "close", self.win], env=DESKTOP.env, check=True)
        wait_for("the program to end", lambda: not alive(self.pid), timeout=5)
        wait_for("the encoder to end", lambda: not any(alive(p) for p in encoders), timeout=2)
        self.assertEqual(partial_outputs(self.out), [])
        # The dock does not keep showing the batch of a program that has ended.
        updates = []
        while (update := launcher(1)) is not None:
            updates.append(update["properties"])
        self.assertFalse(updates[-1]["progress-visible"], updates)
        self.assertFalse(updates[-1]["count-visible"], updates)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--shipped", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--artifacts", required=True)
    ARGS, rest = parser.parse_known_args()
    os.makedirs(ARGS.artifacts, exist_ok=True)
    DESKTOP = Desktop()
    try:
        loader = unittest.defaultTestLoader
        if rest:  # only the named tests, e.g. PageAndWindow.test_grant
            suite = loader.loadTestsFromNames(rest, sys.modules[__name__])
        else:
            suite = unittest.TestSuite([loader.loadTestsFromTestCase(PageAndWindow),
                                        loader.loadTestsFromTestCase(ShippedProgram),
                                        loader.loadTestsFromTestCase(BatchNotification),
                                        loader.loadTestsFromTestCase(LauncherProgress),
                                        loader.loadTestsFromTestCase(StartUp),
                                        loader.loadTestsFromTestCase(EndingBySignal),
                                        loader.loadTestsFromTestCase(ViewCrash),
                                        loader.loadTestsFromTestCase(LongQueue),
                                        loader.loadTestsFromTestCase(Batch)])  # Batch ends the program
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    finally:
        DESKTOP.shutdown()
    sys.exit(0 if result.wasSuccessful() else 1)
