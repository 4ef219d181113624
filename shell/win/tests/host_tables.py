#!/usr/bin/env python3
"""mivora.exe under Wine and Xvfb against the stand-in runtime (standin_webview.dll).

    host_tables.py --program mivora.exe --test-program mivora-test.exe --runtime standin_webview.dll
                   --taskbar taskbar_recorder.dll --encoder ffmpeg.exe --page page/dist --work DIR
                   [--only TABLE ...]

TABLE: fit, start, start-failures, assets, bridge, drops, hygiene, moving,
closing, session, failures, view-failures, document, exception, taskbar, opener.

One fresh Wine prefix with the stand-in registered as the installed WebView2
runtime; each run of the program connects the stand-in to this script, which
acts as the runtime (events on the host's UI thread) and as the page (the
bridge script's messages), and reads back what the host did. Time limits
only catch hangs.
"""
import argparse
import base64
import ctypes
import ctypes.util
import json
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import threading
import time

ORIGIN = "http://mivora.localhost"
PAGE = ORIGIN + "/"
TASKBAR_CLASS = r"HKLM\Software\Classes\CLSID\{56FDF344-FD6D-11d0-958A-006097C9A090}\InprocServer32"
# TBPFLAG
TBPF_NOPROGRESS, TBPF_NORMAL, TBPF_ERROR = 0, 2, 4
CLIENT_STATE = r"HKLM\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
VERSION = "131.0.2903.40"
HANG = 180  # seconds: only a hang takes this long
ANSWER = 60  # seconds for the stand-in to answer an order: only a hang (or a dying program) takes this long
# COREWEBVIEW2_PROCESS_FAILED_KIND
BROWSER_EXITED, RENDER_EXITED, RENDER_UNRESPONSIVE = 0, 1, 2
WS_CLIPCHILDREN = 0x02000000
SW_MINIMIZE, SW_RESTORE = 6, 9
IDOK = 1
# X11
CLIENT_MESSAGE, SUBSTRUCTURE_NOTIFY, NET_WM_STATE_ADD = 33, 1 << 19, 1

failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Gone(Exception):
    """The program ended while the driver waited for it."""


class Run:
    """One mivora.exe with the stand-in connected to this script."""

    def __init__(self, suite, name, mode="", args=(), program=None, env=None):
        self.suite = suite
        self.name = name
        self.log = os.path.join(suite.work, f"standin-{name}.log")
        if os.path.exists(self.log):
            os.remove(self.log)
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        env = dict(suite.env, MIVORA_STANDIN_PORT=str(server.getsockname()[1]), MIVORA_STANDIN_MODE=mode,
                   MIVORA_STANDIN_LOG=windows_path(self.log), **(env or {}))
        self.process = subprocess.Popen(["wine", program or suite.program, *args], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True, errors="replace")
        self.stderr = ""
        self.reader = threading.Thread(target=self._read_stderr, daemon=True)
        self.reader.start()
        server.settimeout(HANG)
        try:
            self.connection, _ = server.accept()
        except socket.timeout:
            self.connection = None
        server.close()
        self.lines = self.connection.makefile("r", encoding="utf-8") if self.connection else None
        self.next_id = 1
        self.posted_seen = 0
        self.messages = []  # every message the host posted to the page, in order, with its document

    def _read_stderr(self):
        for line in self.process.stderr:  # as it comes: a table reads it while the program runs
            self.stderr += line

    def ask(self, do, **order):
        if self.connection is None:
            raise Gone(f"{self.name}: the stand-in never connected")
        order["do"] = do
        self.connection.settimeout(ANSWER)
        try:
            self.connection.sendall((json.dumps(order) + "\n").encode())
            line = self.lines.readline()
        except (OSError, socket.timeout) as error:
            raise Gone(f"{self.name}: {do}: {error}") from error
        if not line:
            raise Gone(f"{self.name}: the program ended during {do}")
        return json.loads(line)

    def state(self):
        state = self.ask("state", posted_from=self.posted_seen)
        for message in state.get("posted", []):
            self.messages.append(message)
        self.posted_seen = state.get("posted_total", self.posted_seen)
        return state

    def wait(self, what, predicate, seconds=HANG, while_running=True):
        """predicate()'s first true value within `seconds`; None sooner when
        the program has ended and `while_running`."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and not (while_running and self.process.poll() is not None):
            value = predicate()
            if value:
                return value
            time.sleep(0.2)
        if seconds >= 5:  # the short waits are for what must not come
            print(f"      (waited {seconds} s for {what})", flush=True)
        return None

    def loaded(self):
        return self.wait("the page's load", lambda: self.state().get("documents", 0) >= 1 and
                         self.state()["navigations"])

    def main_window(self):
        for window in self.ask("windows")["windows"]:
            if window["class"] == "Mivora":
                return window
        return None

    def dialogs(self):
        try:
            return [w for w in self.ask("windows")["windows"] if w["class"] == "#32770" and w["visible"]]
        except Gone:
            return []

    def wait_dialog(self, title, seconds=HANG):
        found = self.wait(f"a dialog {title!r}",
                          lambda: [d for d in self.dialogs() if d["title"] == title], seconds)
        return found[0] if found else None

    # The page's side: the bridge script's message forms.
    def send(self, request, source=PAGE, **extra):
        call_id = self.next_id
        self.next_id += 1
        text = json.dumps({"id": call_id, "request": json.dumps(request)})
        self.ask("message", source=source, text=text, **extra)
        return call_id

    def reply(self, call_id, seconds=HANG):
        def find():
            self.state()
            for message in self.messages:
                data = json.loads(message.get("json", "null"))
                if isinstance(data, dict) and isinstance(data.get("reply"), dict) and data["reply"].get("id") == call_id:
                    return data["reply"]
            return None
        return self.wait(f"the reply to call {call_id}", find, seconds)

    def invoke(self, cmd, args=None, **extra):
        return self.reply(self.send({"cmd": cmd, "args": args or {}}, **extra))

    def events(self, start=0):
        self.state()
        out = []
        for message in self.messages[start:]:
            data = json.loads(message.get("json", "null"))
            if isinstance(data, dict) and isinstance(data.get("events"), list):
                out.extend((name, payload, message["document"]) for name, payload in data["events"])
        return out

    def listen(self, *names):
        for name in names:
            answer = self.invoke("event:listen", {"event": name})
            if answer is None or "ok" not in answer:
                check(False, f"{self.name}: listening to {name}: {answer}")

    def processes(self):
        return [p.lower() for p in self.ask("processes")["processes"]]

    def press(self, dialog, button=IDOK):
        self.ask("press", hwnd=dialog["hwnd"], button=button)

    def exit_code(self, seconds=HANG):
        try:
            code = self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.kill()
            return None
        self.reader.join(timeout=10)
        return code

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def calls(self):
        return open(self.log, encoding="utf-8").read().splitlines() if os.path.exists(self.log) else []


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


class RootMessages:
    """The ClientMessages X clients send to the root window of `display`
    (what a window manager would be sent), read with libX11 through ctypes on
    a thread of their own. Wine turns FlashWindowEx into one of these:
    _NET_WM_STATE, _NET_WM_STATE_ADD, _NET_WM_STATE_DEMANDS_ATTENTION, for the
    window's X window (named with its title)."""

    def __init__(self, display):
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XGetAtomName.restype = ctypes.c_void_p
        x.XGetAtomName.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        self.x = x
        self.display = x.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open the display {display}")
        x.XSelectInput(self.display, x.XDefaultRootWindow(self.display), SUBSTRUCTURE_NOTIFY)
        x.XFlush(self.display)
        self.messages = []
        self.lock = threading.Lock()
        self.stopped = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _atom(self, atom):
        if atom == 0:
            return None
        p = self.x.XGetAtomName(self.display, atom)
        if not p:
            return None
        name = ctypes.string_at(p).decode()
        self.x.XFree(p)
        return name

    def _name(self, window):
        out = ctypes.c_char_p()
        if self.x.XFetchName(self.display, window, ctypes.byref(out)) and out.value is not None:
            name = out.value.decode(errors="replace")
            self.x.XFree(ctypes.cast(out, ctypes.c_void_p))
            return name
        return None

    def _read(self):
        fd = self.x.XConnectionNumber(self.display)
        event = _Event()
        while not self.stopped:
            while self.x.XPending(self.display):
                self.x.XNextEvent(self.display, ctypes.byref(event))
                if event.type != CLIENT_MESSAGE:
                    continue
                c = event.client
                data = list(c.data)
                message = {"type": self._atom(c.message_type), "window": c.window, "name": self._name(c.window),
                           "data": data, "atoms": [self._atom(a) if 0 < a < 1 << 29 else None for a in data[1:3]],
                           "time": time.monotonic()}
                with self.lock:
                    self.messages.append(message)
            select.select([fd], [], [], 0.2)

    def seen(self):
        with self.lock:
            return list(self.messages)

    def attention(self, name):
        """How many times the window titled `name` asked for attention."""
        return len([m for m in self.seen() if m["type"] == "_NET_WM_STATE" and m["data"][0] == NET_WM_STATE_ADD
                    and m["atoms"][0] == "_NET_WM_STATE_DEMANDS_ATTENTION" and m["name"] == name])

    def close(self):
        self.stopped = True
        self.thread.join(5)


class Suite:
    def __init__(self, options):
        self.work = os.path.abspath(options.work)
        self.page = options.page
        shutil.rmtree(self.work, ignore_errors=True)
        # The program beside its encoder, in a folder of its own: an encoder
        # still running is found by this folder's name.
        self.app = os.path.join(self.work, "app")
        os.makedirs(self.app)
        self.program = os.path.join(self.app, "mivora.exe")
        shutil.copy(options.program, self.program)
        shutil.copy(options.encoder, os.path.join(self.app, "ffmpeg.exe"))
        # The test build: the same program with hooks the shipped one lacks
        # (a shorter watchdog, a document answered with an error status, a
        # task that throws).
        self.test_program = os.path.join(self.app, "mivora-test.exe")
        shutil.copy(options.test_program, self.test_program)
        runtime = os.path.join(self.work, "runtime", VERSION)
        os.makedirs(os.path.join(runtime, "EBWebView", "x64"))
        shutil.copy(options.runtime, os.path.join(runtime, "EBWebView", "x64", "EmbeddedBrowserWebView.dll"))
        self.runtime = runtime
        self.taskbar = os.path.join(self.work, "taskbar_recorder.dll")
        shutil.copy(options.taskbar, self.taskbar)
        self.taskbar_log = os.path.join(self.work, "taskbar.log")
        self.root_messages = None  # RootMessages on the suite's display
        self.media = os.path.join(self.work, "media")
        os.makedirs(self.media)
        self.env = dict(os.environ, WINEPREFIX=os.path.join(self.work, "prefix"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.env.pop("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", None)
        self.env.pop("WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", None)

    def wine(self, *args):
        subprocess.run(["wine", *args], env=self.env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def prepare(self):
        self.wine("wineboot", "--init")
        self.wine("reg", "add", CLIENT_STATE, "/v", "EBWebView", "/d", windows_path(self.runtime), "/reg:32", "/f")
        # The recording task bar in place of Wine's.
        self.wine("reg", "add", TASKBAR_CLASS, "/ve", "/d", windows_path(self.taskbar), "/f")
        self.wine("reg", "add", TASKBAR_CLASS, "/v", "ThreadingModel", "/d", "Apartment", "/f")
        self.env["MIVORA_TASKBAR_LOG"] = windows_path(self.taskbar_log)
        subprocess.run(["wineserver", "-w"], env=self.env, check=False)

    def set_dpi(self, dpi):
        self.wine("reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f")

    def video(self, name, seconds, size="320x240"):
        """A test video made with the system's ffmpeg."""
        path = os.path.join(self.media, name)
        if not os.path.exists(path):
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"testsrc=size={size}:rate=25",
                            "-t", str(seconds), "-c:v", "mpeg4", "-q:v", "5", path], check=True)
        return path

    def encoders_running(self):
        """Windows encoders started from this suite's program folder, as Linux sees them."""
        found = subprocess.run(["pgrep", "-af", "ffmpeg.exe"], capture_output=True, text=True).stdout
        names = (windows_path(self.app).lower() + "\\ffmpeg.exe", self.app.lower() + "/ffmpeg.exe")
        return [line for line in found.splitlines() if any(name in line.lower() for name in names)]


def output_files(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def start_batch(run, suite, video, out_name):
    out = os.path.join(suite.work, out_name)
    os.makedirs(out, exist_ok=True)
    run.listen("file_started", "progress", "file_done", "batch_done", "log")
    start = len(run.messages)
    answer = run.invoke("start_batch", {"files": [windows_path(video)], "outputDir": windows_path(out), "preset": "PSP"})
    check(answer == {"id": answer and answer.get("id"), "ok": None}, f"{run.name}: start_batch replies null: {answer}")
    return out, start


def wait_progress(run, start, count=1):
    return run.wait(f"{count} progress events",
                    lambda: len([e for e in run.events(start) if e[0] == "progress"]) >= count)


# ---------------------------------------------------------------------------
# Tables


def fresh_display(suite, width, height, work_height):
    """A new Xvfb screen for the next Wine processes (a new wineserver, which
    reads the screen anew), with a task bar's worth of room taken off its
    bottom in the work area the desktop announces. Returns the Xvfb."""
    subprocess.run(["wineserver", "-k"], env=suite.env, check=False)
    subprocess.run(["wineserver", "-w"], env=suite.env, check=False)
    # -noreset: the property outlives xprop's connection.
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp",
                             "-noreset"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    suite.env["DISPLAY"] = ":" + xvfb.stdout.readline().strip()
    subprocess.run(["xprop", "-root", "-format", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                    f"0,0,{width},{work_height}"], env=suite.env, check=True)
    return xvfb


def table_fit(suite):
    """The first window on a laptop's screen: its frame inside the work area
    (the screen less the task bar), the page no smaller than its minimum."""
    main_display = suite.env["DISPLAY"]
    for width, height, dpi in ((1024, 600, 96), (1366, 768, 120)):
        label = f"fit {width}x{height} at {dpi} dpi"
        xvfb = fresh_display(suite, width, height, height - 40)
        try:
            suite.set_dpi(dpi)
            run = Run(suite, f"fit-{width}x{height}")
            try:
                check(bool(run.loaded()), f"{label}: the page is loaded")
                window = run.main_window()
                if not check(window is not None, f"{label}: the main window exists"):
                    continue
                work, frame = window.get("work_area"), window["frame"]
                check(work == [0, 0, width, height - 40], f"{label}: the work area leaves out the task bar: {work}")
                check(work is not None and frame[0] >= work[0] and frame[1] >= work[1] and frame[2] <= work[2] and
                      frame[3] <= work[3], f"{label}: the window's frame {frame} lies inside the work area {work}")
                least = [round(768 * dpi / 96), round(520 * dpi / 96)]
                check(window["client"][0] >= least[0] and window["client"][1] >= least[1],
                      f"{label}: the page keeps its minimum {least}: {window['client']}")
                check(window["client"][0] == round(1000 * dpi / 96),
                      f"{label}: the page's full width where it fits: {window['client']}")
                state = run.state()
                check(state["bounds"][-1:] == [[0, 0, *window["client"]]], f"{label}: the view fills the client area")
            except Gone as error:
                check(False, f"{label}: {error}")
            finally:
                run.kill()
        finally:
            suite.set_dpi(96)
            subprocess.run(["wineserver", "-k"], env=suite.env, check=False)
            xvfb.terminate()
            xvfb.wait()
            suite.env["DISPLAY"] = main_display


def table_start(suite):
    for dpi, size in ((96, [1000, 720]), (144, [1500, 1080])):
        suite.set_dpi(dpi)
        run = Run(suite, f"start-{dpi}")
        try:
            loaded = run.loaded()
            check(bool(loaded), f"start {dpi} dpi: the page is loaded")
            window = run.main_window()
            check(window is not None, f"start {dpi} dpi: the main window exists")
            if window is None:
                continue
            state = run.state()
            check(window["title"] == "Mivora" and window["visible"], f"start {dpi} dpi: titled Mivora, shown: {window['title']!r}")
            check(window["dpi"] == dpi, f"start {dpi} dpi: the window's DPI: {window['dpi']}")
            check(window["client"] == size, f"start {dpi} dpi: the page gets {size} pixels: {window['client']}")
            check(state["bounds"] and state["bounds"][-1] == [0, 0, *size],
                  f"start {dpi} dpi: the view fills the client area: {state['bounds'][-1:]}")
            check(state["visible"][-1:] == [True], f"start {dpi} dpi: the view is visible")
            # The caption's and the task bar's icons, drawn for the DPI.
            icons = [window.get("icon_small"), window.get("icon_big")]
            wanted_icons = [[16, 16], [32, 32]] if dpi == 96 else [[24, 24], [48, 48]]
            check(icons == wanted_icons, f"start {dpi} dpi: the window's icons for its DPI: {icons}")
            if dpi != 96:
                continue
            check(window.get("background") == [10, 10, 10], f"start: the window's dark background: {window.get('background')}")
            check(window["style"] & WS_CLIPCHILDREN != 0, "start: the window clips its children (no flash under the view)")
            check(state.get("background") == [255, 10, 10, 10], f"start: the view's default background: {state.get('background')}")
            variable = (state.get("background_variable") or "").lower().removeprefix("0x")
            check(variable == "ff0a0a0a", f"start: WEBVIEW2_DEFAULT_BACKGROUND_COLOR before the environment: {state.get('background_variable')!r}")
            check(state.get("background_variable_now") is None,
                  f"start: the variable is unset once the controller exists (the encoder does not inherit it): {state.get('background_variable_now')!r}")
            check(state["navigations"] == [PAGE], f"start: navigated to the own origin only: {state['navigations']}")
            check(state["page_loads"] == [200], f"start: the document is asked of the host and served: {state['page_loads']}")
            calls = state["calls"]
            script = next((i for i, c in enumerate(calls) if c.startswith("AddScriptToExecuteOnDocumentCreated")), None)
            navigate = next((i for i, c in enumerate(calls) if c.startswith("Navigate")), None)
            check(len(state["scripts"]) == 1 and "chrome.webview" in state["scripts"][0] and "bridgePage" in state["scripts"][0],
                  "start: the bridge script is added at document creation")
            check(script is not None and navigate is not None and script < navigate, "start: the bridge is in place before the page loads")
            settings = state["settings"]
            wanted = {"IsScriptEnabled": True, "IsWebMessageEnabled": True, "IsStatusBarEnabled": False,
                      "IsZoomControlEnabled": False, "AreDefaultScriptDialogsEnabled": False,
                      "AreHostObjectsAllowed": False, "AreBrowserAcceleratorKeysEnabled": False,
                      "IsPinchZoomEnabled": False, "IsGeneralAutofillEnabled": False, "IsPasswordAutosaveEnabled": False,
                      "IsSwipeNavigationEnabled": False, "IsReputationCheckingRequired": False}
            wrong = {k: settings.get(k) for k, v in wanted.items() if settings.get(k) != v}
            check(not wrong, f"start: the settings the host means (wrong or unset: {wrong})")
            check(settings.get("AreDefaultContextMenusEnabled", True), "start: the context menu stays (the host filters it)")
            check(state["filters"] == [{"uri": ORIGIN + "/*", "context": 0, "source_kinds": 0xFFFFFFFF}],
                  f"start: one filter for the origin, all contexts and all request sources: {state['filters']}")
            download = run.ask("download")
            check(download["handlers"] > 0 and download["cancel"], f"start: a download is cancelled: {download}")
            check(state["handlers"].get("FrameCreated", 0) == 0, "start: no frame's messages are taken")
            check(state.get("runtime_type") == 0 and state.get("user_data_folder", "").endswith("\\Telvaro"),
                  f"start: an installed runtime, user data in LOCALAPPDATA: {state.get('runtime_type')} {state.get('user_data_folder')}")
        except Gone as error:
            check(False, f"start {dpi} dpi: {error}")
        finally:
            run.kill()
    suite.set_dpi(96)

    # Only the first version of every interface: the old filter call, and no
    # optional feature is needed to start.
    run = Run(suite, "legacy", mode="legacy")
    try:
        check(bool(run.loaded()), "start, first interface versions only: the page is loaded")
        state = run.state()
        check(state["filters"] == [{"uri": ORIGIN + "/*", "context": 0}],
              f"start, first interface versions only: the old filter call: {state['filters']}")
        answer = run.ask("request", uri=PAGE)["response"]
        check(answer is not None and answer["status"] == 200, "start, first interface versions only: assets answered")
        check(run.invoke("app:name") == {"id": 1, "ok": "Mivora"}, "start, first interface versions only: the bridge answers")
    except Gone as error:
        check(False, f"start, first interface versions only: {error}")
    finally:
        run.kill()


def table_start_failures(suite):
    # A runtime that never answers: the dark window at once, the Error dialog
    # after the watchdog, exit 101.
    run = Run(suite, "silent", mode="silent-environment")
    try:
        window = run.wait("the main window", run.main_window, 60)
        check(bool(window) and window["visible"], "start, runtime never answers: the window shows at once")
        # The watchdog is about 30 s; twice that and more is a hang.
        dialog = run.wait_dialog("Error", 120)
        check(dialog is not None, "start, runtime never answers: the Error dialog after the watchdog")
        if dialog:
            run.press(dialog)
        code = run.exit_code() if dialog else run.kill()
        check(code == 101, f"start, runtime never answers: exit 101: {code}")
    except Gone as error:
        check(False, f"start, runtime never answers: {error}")
    finally:
        run.kill()

    # The controller fails for good: tried again from new environments until
    # the deadline, then the Error dialog names the HRESULT.
    run = Run(suite, "controller-fails", mode="fail-controller=80004005")
    try:
        dialog = run.wait_dialog("Error", HANG)
        check(dialog is not None and any("0x80004005" in t for t in dialog["texts"]),
              f"start, the controller fails for good: the Error dialog with the HRESULT: {dialog and dialog['texts']}")
        if dialog:
            run.press(dialog)
        code = run.exit_code(60)
        check(code == 101, f"start, the controller fails for good: exit 101: {code}")
        check("0x80004005" in run.stderr, f"start, the controller fails for good: the reason on standard error: {run.stderr!r}")
        calls = run.calls()
        environments = len([c for c in calls if c.startswith("CreateWebViewEnvironmentWithOptionsInternal")])
        controllers = len([c for c in calls if c.startswith("CreateCoreWebView2Controller")])
        check(controllers >= 4 and environments == controllers,
              f"start, the controller fails for good: tried again, each from a new environment: {environments} {controllers}")
    except Gone as error:
        check(False, f"start, the controller fails for good: {error}")
    finally:
        run.kill()

    # Fails twice, then works: the busy code of a quick reopen on the
    # controller, E_FAIL on the environment. Each try from a new environment.
    for name, mode, what in (("controller-busy", "fail-controller=800700aa:2", "the controller"),
                             ("environment-fails", "fail-environment=80004005:2", "the environment")):
        run = Run(suite, name, mode=mode)
        try:
            check(bool(run.loaded()), f"start, {what} fails twice ({mode}): the window comes up")
            state = run.state()
            check(state["environments"] == 3, f"start, {what} fails twice: three environments: {state['environments']}")
            check(not run.dialogs(), f"start, {what} fails twice: no dialog")
        except Gone as error:
            check(False, f"start, {what} fails twice: {error}")
        finally:
            run.kill()

    # Another browser process with other options or another runtime version
    # holds the data folder: not tried again (it cannot heal); the person is
    # told to close the other window.
    run = Run(suite, "other-instance", mode="fail-controller=8007139f")
    try:
        dialog = run.wait_dialog("Error", HANG)
        texts = "\n".join(dialog["texts"]) if dialog else ""
        check("Another Mivora window is still open with an older WebView2 Runtime. Close it first" in texts,
              f"start, another instance holds the folder: the dialog says what to do: {texts!r}")
        if dialog:
            run.press(dialog)
        code = run.exit_code(60)
        check(code == 101, f"start, another instance holds the folder: exit 101: {code}")
        controllers = len([c for c in run.calls() if c.startswith("CreateCoreWebView2Controller")])
        check(controllers == 1, f"start, another instance holds the folder: not tried again: {controllers}")
    except Gone as error:
        check(False, f"start, another instance holds the folder: {error}")
    finally:
        run.kill()

    # The runtime is being uninstalled, or the environment reports its files
    # missing: the missing-runtime dialog with its link, no main window, exit 101.
    for name, hresult, label in (("uninstalled", "80070645", "the runtime is uninstalled"),
                                 ("environment-missing", "80070002", "the runtime's files are missing")):
        run = Run(suite, name, mode=f"fail-environment={hresult}")
        try:
            dialog = run.wait_dialog("Error", HANG)
            check(dialog is not None and any("Could not find the WebView2 Runtime" in t for t in dialog["texts"]),
                  f"start, {label}: the missing-runtime dialog: {dialog and dialog['texts']}")
            window = run.main_window()
            check(window is None or not window["visible"], f"start, {label}: no main window shows")
            if dialog:
                run.press(dialog)
            code = run.exit_code(60)
            check(code == 101, f"start, {label}: exit 101: {code}")
        except Gone as error:
            check(False, f"start, {label}: {error}")
        finally:
            run.kill()

    # The user data folder (named by the platform's variable) cannot be made,
    # a file has its name: the dialog names it.
    blocker = os.path.join(suite.work, "data folder \u00e5")
    with open(blocker, "w") as f:
        f.write("not a folder")
    run = Run(suite, "data-folder", env={"WEBVIEW2_USER_DATA_FOLDER": windows_path(blocker)})
    try:
        dialog = run.wait_dialog("Error", HANG)
        texts = "\n".join(dialog["texts"]) if dialog else ""
        check(windows_path(blocker) in texts and "0x80070050" in texts,
              f"start, the data folder cannot be made: the dialog names it: {texts!r}")
        if dialog:
            run.press(dialog)
        code = run.exit_code(60)
        check(code == 101, f"start, the data folder cannot be made: exit 101: {code}")
    except Gone as error:
        check(False, f"start, the data folder cannot be made: {error}")
    finally:
        run.kill()

    # The previous instance's browser process keeps the user data folder busy
    # for 3 s after a quick relaunch: tried again, backing off, until it is free.
    run = Run(suite, "folder-busy", mode="busy-folder=3000")
    try:
        check(bool(run.loaded()), "start, the data folder busy for 3 s: tried again and loaded")
        state = run.state()
        check(state["environments"] >= 3 and state["controllers"] == 1,
              f"start, the data folder busy for 3 s: environments asked for again: {state['environments']}")
        check(not run.dialogs(), "start, the data folder busy for 3 s: no dialog")
    except Gone as error:
        check(False, f"start, the data folder busy for 3 s: {error}")
    finally:
        run.kill()

    # The controller never comes (the test build's watchdog is 4 s): the
    # Error dialog, exit 101.
    short = {"MIVORA_TEST_CREATION_LIMIT_MS": "4000"}
    run = Run(suite, "silent-controller", mode="silent-controller", program=suite.test_program, env=short)
    try:
        dialog = run.wait_dialog("Error", 60)
        check(dialog is not None and any("did not answer" in t for t in dialog["texts"]),
              f"start, the controller never comes: the Error dialog: {dialog and dialog['texts']}")
        if dialog:
            run.press(dialog)
        code = run.exit_code(60)
        check(code == 101, f"start, the controller never comes: exit 101: {code}")
    except Gone as error:
        check(False, f"start, the controller never comes: {error}")
    finally:
        run.kill()

    # The controller comes after the watchdog, while the Error dialog shows:
    # it is closed at once, and no page loads behind the dialog.
    run = Run(suite, "late-controller", mode="late-controller=8000", program=suite.test_program, env=short)
    try:
        dialog = run.wait_dialog("Error", 60)
        check(dialog is not None, "start, a late controller: the Error dialog after the watchdog")
        answered = run.wait("the late controller", lambda: "controller answered" in run.calls(), 30)
        check(bool(answered), "start, a late controller: the stand-in answered during the dialog")
        time.sleep(1)
        calls = run.calls()
        late = calls[calls.index("controller answered"):] if "controller answered" in calls else []
        check("Close" in late, f"start, a late controller: it is closed: {late}")
        check(not any(c.startswith(("Navigate", "AddScriptToExecuteOnDocumentCreated")) for c in calls),
              f"start, a late controller: no page loads behind the Error dialog: {calls}")
        if dialog:
            run.press(dialog)
        code = run.exit_code(60)
        check(code == 101, f"start, a late controller: exit 101: {code}")
    except Gone as error:
        check(False, f"start, a late controller: {error}")
    finally:
        run.kill()


def table_assets(run, suite):
    dist = suite.page
    index = open(os.path.join(dist, "index.html"), "rb").read()
    script = re.search(rb'<script[^>]*src="/([^"]+\.js)"', index)
    style = re.search(rb'<link[^>]*href="/([^"]+\.css)"', index)
    cases = [("/", PAGE, "text/html", index), ("an unknown path", ORIGIN + "/queue/nothing", "text/html", index)]
    if check(script is not None and style is not None, "assets: the page names its script and style sheet"):
        for label, match, kind in (("the script", script, "javascript"), ("the style sheet", style, "text/css")):
            path = match.group(1).decode()
            cases.append((label, ORIGIN + "/" + path, kind, open(os.path.join(dist, path), "rb").read()))
    for label, uri, kind, body in cases:
        answer = run.ask("request", uri=uri)
        response = answer["response"]
        if not check(response is not None, f"assets: {label} gets a response"):
            continue
        headers = dict(line.split(": ", 1) for line in response["headers"].split("\r\n") if ": " in line)
        got = base64.b64decode(response["body"])
        check(response["status"] == 200 and kind in headers.get("Content-Type", ""),
              f"assets: {label}: 200, {kind}: {response['status']} {headers.get('Content-Type')}")
        check(got == body, f"assets: {label}: the embedded bytes, decoded ({len(got)} of {len(body)} bytes)")
        check("Content-Encoding" not in headers and "Content-Security-Policy" not in headers,
              f"assets: {label}: no encoding or policy header: {sorted(headers)}")
        if "Content-Length" in headers:
            check(int(headers["Content-Length"]) == len(got), f"assets: {label}: its Content-Length")
    for label, order in (("a request whose URI cannot be read", {"unreadable": True}),
                         ("a request for another origin", {"uri": "https://example.com/x.js"})):
        answer = run.ask("request", **order)
        response = answer["response"]
        check(answer["responses_put"] >= 1 and response is not None and response["status"] >= 400,
              f"assets: {label} gets an error response: {response and response['status']}")


def table_bridge(run, suite):
    name = run.invoke("app:name")
    check(name is not None and name.get("ok") == "Mivora", f"bridge: invoke and reply: {name}")
    unknown = run.invoke("no:such")
    check(unknown is not None and unknown.get("error") == "Command no:such not found", f"bridge: an unknown command: {unknown}")
    refused = []
    for source in ("https://example.com/", "http://mivora.localhost.example.com/", "http://mivora.localhost:8080/",
                   "about:blank"):
        refused.append((source, run.send({"cmd": "app:name", "args": {}}, source=source)))
    # A message that is no text is no call: it is answered with the error the
    # GTK host gives, so the page's promise settles.
    run.ask("message", source=PAGE, text=json.dumps({"id": 999, "request": '{"cmd":"app:name","args":{}}'}), is_string=False)
    after = run.invoke("app:version")  # answered after the refused ones would have been
    check(after is not None and "ok" in after, "bridge: a call after the refused ones is answered")
    for source, call_id in refused:
        check(run.reply(call_id, 0.5) is None, f"bridge: a message from {source} is refused")
    check(run.reply(999, 5) == {"id": 999, "error": "invalid invocation: expected JSON text"},
          f"bridge: a message that is no text gets the error reply: {run.reply(999, 0.5)}")
    # Over 16 MiB: refused with an error reply, unparsed (its end is no JSON).
    huge = '{"id": 998, "request": "' + "x" * (16 * 1024 * 1024 + 10)
    run.ask("message", source=PAGE, text=huge)
    check(run.reply(998, 30) == {"id": 998, "error": "invalid invocation: the message is larger than 16 MiB"},
          f"bridge: a message over 16 MiB is refused: {run.reply(998, 0.5)}")
    check(run.state()["rejected_posts"] == [], f"bridge: every reply is JSON: {run.state()['rejected_posts']}")

    # One dialog at a time: a second call while one shows (a double click)
    # opens no second dialog inside the first.
    first = run.send({"cmd": "dialog:message", "args": {"message": "one", "title": "First"}})
    shown = run.wait_dialog("First", 60)
    check(shown is not None, "bridge: dialog:message shows its dialog")
    second = run.send({"cmd": "dialog:message", "args": {"message": "two", "title": "Second"}})
    answer = run.reply(second, 3)
    over = [d for d in run.dialogs() if d["title"] == "Second"]
    check(not over, f"bridge: a second dialog call while one shows opens no dialog over it (its answer: {answer})")
    for dialog in over:  # the one over the first closes first
        run.press(dialog)
    if shown:
        run.press(shown)
    check(run.reply(first) == {"id": first, "ok": None}, "bridge: the first dialog's call is answered when it closes")
    later = run.wait_dialog("Second", 30)
    if later:
        run.press(later)
    check(run.reply(second) == {"id": second, "ok": None}, "bridge: the second dialog's call is answered when it closes")
    check(answer is None and later is not None,
          f"bridge: the second dialog call waits its turn and shows after the first: {answer}")

    # A real batch: its events in order.
    video = suite.video("short.mp4", 2)
    out, start = start_batch(run, suite, video, "out-batch")
    run.wait("batch_done", lambda: any(e[0] == "batch_done" for e in run.events(start)))
    events = [(n, p) for n, p, _ in run.events(start) if n != "log"]
    names = [n for n, _ in events]
    check(names[:1] == ["file_started"] and names[-2:] == ["file_done", "batch_done"] and
          set(names[1:-2]) <= {"progress"} and "progress" in names,
          f"bridge: a batch's events in order: {names[:3]} ... {names[-3:]}")
    percents = [p["percent"] for n, p in events if n == "progress"]
    check(percents == sorted(percents) and all(0 <= p <= 100 for p in percents), f"bridge: progress rises: {percents[:5]}...")
    done = next((p for n, p in events if n == "file_done"), None)
    check(done is not None and done["status"] == "success" and done["input_path"] == windows_path(video),
          f"bridge: the file converted: {done}")
    check(len(output_files(out)) == 1, f"bridge: one output file: {output_files(out)}")

    # Across a reload: a call in flight is not answered in the new document,
    # whose subscriptions start empty.
    run.listen("ping")
    documents = run.state()["documents"]
    lost = run.send({"cmd": "app:name", "args": {}}, then_reload=True)
    check(run.state()["documents"] == documents + 1, "bridge: the page reloads")
    emitted = run.invoke("event:emit", {"event": "ping", "payload": 1})
    check(emitted is not None and "ok" in emitted, f"bridge: emit in the new document: {emitted}")
    check(run.reply(lost, 0.5) is None, "bridge: a call from the document before a reload is not answered")
    check(not [e for e in run.events() if e[0] == "ping"], "bridge: the old document's subscription is gone")
    run.listen("ping")
    run.invoke("event:emit", {"event": "ping", "payload": 2})
    pings = [e for e in run.events() if e[0] == "ping"]
    check([p[1] for p in pings] == [2] and pings[0][2] == documents + 1, f"bridge: the new document's subscription: {pings}")


def table_bridge_before_load(suite):
    run = Run(suite, "before-load", mode="hold-load")
    try:
        run.wait("the document", lambda: run.state().get("documents", 0) >= 1)
        answer = run.invoke("app:name")
        check(answer is not None and answer.get("ok") == "Mivora", f"bridge: a call before the page has loaded: {answer}")
        run.ask("complete")
        answer = run.invoke("app:identifier")
        check(answer is not None and "ok" in answer, f"bridge: and after: {answer}")
    except Gone as error:
        check(False, f"bridge before load: {error}")
    finally:
        run.kill()


def table_drops(run, suite):
    run.listen("window:drop")
    start = len(run.messages)
    paths = ["C:\\videos\\a b.mp4", "Z:\\media\\\u00fcber clip.mkv"]
    run.ask("message", source=PAGE, text='{"drop":true}', objects=[{"path": p} for p in paths])
    drops = run.wait("window:drop", lambda: [e for e in run.events(start) if e[0] == "window:drop"], 30)
    check(bool(drops) and drops[0][1] == {"paths": paths}, f"drops: full paths reach the page: {drops}")

    start = len(run.messages)
    bad = [ord(c) for c in "C:\\videos\\bad"] + [0xD800] + [ord(c) for c in ".mp4"]
    run.ask("message", source=PAGE, text='{"drop":true}',
            objects=[{"path": "C:\\videos\\good.mp4"}, {"path": bad}, {"folder": True}])
    dialog = run.wait_dialog("Mivora", 30)
    texts = "\n".join(dialog["texts"]) if dialog else ""
    check("These files were not added:" in texts and "bad" in texts,
          f"drops: an unusable name and an item without a path are reported as not added: {texts!r}")
    if dialog:
        run.press(dialog)
    drops = run.wait("window:drop", lambda: [e for e in run.events(start) if e[0] == "window:drop"], 30)
    check(bool(drops) and drops[0][1] == {"paths": ["C:\\videos\\good.mp4"]}, f"drops: the usable file still arrives: {drops}")

    # A folder joins as the videos in it and its subfolders, in natural order,
    # in its place among the dropped files; one without a video is named.
    season = os.path.join(suite.work, "dropped season")
    for name in ("ep10.MKV", "ep2.mkv", "Ep1.mp4", "notes.txt", ".hidden.mp4", "extras/b-roll 10.mov",
                 "extras/b-roll 2.mov", ".trash/old.mp4"):
        os.makedirs(os.path.dirname(os.path.join(season, name)), exist_ok=True)
        open(os.path.join(season, name), "wb").close()
    empty = os.path.join(suite.work, "dropped empty")
    os.makedirs(os.path.join(empty, "sub"), exist_ok=True)
    open(os.path.join(empty, "sub", "readme.txt"), "wb").close()
    start = len(run.messages)
    run.ask("message", source=PAGE, text='{"drop":true}',
            objects=[{"path": "C:\\videos\\first.mp4"}, {"path": windows_path(season)}, {"path": windows_path(empty)}])
    drops = run.wait("window:drop", lambda: [e for e in run.events(start) if e[0] == "window:drop"], 30)
    videos = [windows_path(os.path.join(season, n)).replace("/", "\\")
              for n in ("Ep1.mp4", "ep2.mkv", "ep10.MKV", "extras/b-roll 2.mov", "extras/b-roll 10.mov")]
    check(bool(drops) and drops[0][1] == {"paths": ["C:\\videos\\first.mp4", *videos],
                                          "empty_folders": [windows_path(empty)]},
          f"drops: a dropped folder joins as its videos in natural order, an empty one is named: {drops}")

    # The runtime refused part of a drop: the page sent the rest one by one,
    # and names the files that never came.
    start = len(run.messages)
    run.ask("message", source=PAGE, text='{"drop":true}', objects=[{"path": "C:\\videos\\kept.mp4"}])
    run.ask("message", source=PAGE, text='{"drop":true,"refused":["from a zip.mkv","\u6620.avi"]}', objects=[])
    dialog = run.wait_dialog("Mivora", 30)
    texts = "\n".join(dialog["texts"]) if dialog else ""
    check("These files were not added:" in texts and "from a zip.mkv" in texts and "\u6620.avi" in texts,
          f"drops: the files the runtime refused are reported as not added: {texts!r}")
    if dialog:
        run.press(dialog)
    drops = run.wait("window:drop", lambda: [e for e in run.events(start) if e[0] == "window:drop"], 30)
    check(bool(drops) and drops[0][1] == {"paths": ["C:\\videos\\kept.mp4"]}, f"drops: the file sent again arrives: {drops}")

    start = len(run.messages)
    run.ask("message", source="https://example.com/", text='{"drop":true}', objects=[{"path": "C:\\x.mp4"}])
    run.invoke("app:name")
    check(not [e for e in run.events(start) if e[0] == "window:drop"], "drops: a drop from another origin is refused")


def table_opener(suite):
    """The opener of the test build, which says what it did: a file shown in
    its folder through the system's shell, and the refusals."""
    run = Run(suite, "opener", program=suite.test_program)
    try:
        check(bool(run.loaded()), "opener: the page is loaded")
        folder = os.path.join(suite.work, "converted")
        os.makedirs(folder, exist_ok=True)
        item = os.path.join(folder, "PSP_clip.mp4")
        open(item, "wb").close()
        def without_id(answer):
            return {k: v for k, v in (answer or {}).items() if k != "id"}
        answer = without_id(run.invoke("opener:reveal_item_in_dir", {"path": windows_path(item)}))
        shown = run.wait("the reveal's trace", lambda: "mivora-test: reveal: " in run.stderr, 30)
        check(answer == {"ok": None} and bool(shown) and
              # S_OK, or S_FALSE as Wine answers some calls: both succeed.
              re.search(rf"mivora-test: reveal: SHOpenFolderAndSelectItems {re.escape(windows_path(item))}: "
                        r"0x0000000[01]\n", run.stderr) is not None,
              f"opener: a file is shown in its folder: {answer} {run.stderr[-400:]!r}")
        for path in (windows_path(item) + ".gone", "relative\\PSP_clip.mp4"):
            answer = without_id(run.invoke("opener:reveal_item_in_dir", {"path": path}))
            check(answer == {"error": "Path does not exist: " + path}, f"opener: {path} is refused: {answer}")
    except Gone as error:
        check(False, f"opener: {error}")
    finally:
        run.kill()


def table_hygiene(run, suite):
    answer = run.ask("new_window", uri="https://example.com/")
    check(answer["handlers"] > 0 and answer["handled"] and not answer["new_window_set"], f"hygiene: a new window is refused: {answer}")
    for uri in ("https://example.com/", "http://mivora.localhost.example.com/", "file:///C:/windows/win.ini"):
        answer = run.ask("navigate", uri=uri)
        check(answer["cancelled"], f"hygiene: a navigation to {uri} is refused")
    editing = ["undo", "redo", "cut", "copy", "paste", "pasteAndMatchStyle", "selectAll"]
    menu = run.ask("context_menu", editable=True,
                   items=["emoji", "separator", *editing[:2], "separator", *editing[2:], "separator", "inspectElement",
                          "spellCheck", "writingDirection"])
    kept = [n for n in menu["kept"] if n != "separator"]
    check(menu["handlers"] > 0 and kept == editing and not menu["handled"], f"hygiene: a field's menu keeps its editing items: {menu}")
    menu = run.ask("context_menu", editable=False,
                   items=["back", "forward", "reload", "separator", "saveAs", "print", "inspectElement"])
    check(menu["handled"], f"hygiene: no menu where no field is edited: {menu}")
    for key, name in ((0xBB, "Ctrl+Plus"), (0xBD, "Ctrl+Minus"), (0x30, "Ctrl+0"), (0x6B, "Ctrl+Add"), (0x50, "Ctrl+P")):
        answer = run.ask("key", vk=key, ctrl=True)
        check(answer["handlers"] > 0 and answer["handled"], f"hygiene: {name} is refused")
    for key, ctrl, name in ((0x43, True, "Ctrl+C"), (0x50, False, "P")):
        answer = run.ask("key", vk=key, ctrl=ctrl)
        check(not answer["handled"], f"hygiene: {name} reaches the page")
    answer = run.ask("zoom", factor=1.5)
    check(answer["zoom"] == 1.0, f"hygiene: the zoom stays at 1: {answer}")


def table_moving(run, suite):
    before = run.state()["parent_moved"]
    run.ask("move", x=40, y=50)
    run.ask("move", x=120, y=90)
    check(run.state()["parent_moved"] >= before + 2, "moving: the host tells the controller each move")
    run.ask("show", how=SW_MINIMIZE)
    check(run.state()["visible"][-1:] == [False], "moving: minimised, the view is hidden")
    run.ask("show", how=SW_RESTORE)
    check(run.state()["visible"][-1:] == [True], "moving: restored, the view is shown again")
    # Dragging an edge stops at the page's smallest usable size: 768 x 520 at 96 DPI, with the frame.
    least = run.ask("min_size")
    check([a - b for a, b in zip(least.get("min_track", [0, 0]), least.get("frame", [0, 0]))] == [768, 520],
          f"moving: the window is made no smaller than 768 x 520 inside its frame: {least}")


def table_closing(run, suite):
    video = suite.video("long.mp4", 600)
    out, start = start_batch(run, suite, video, "out-close")
    check(bool(wait_progress(run, start)), "closing: the batch runs")
    check(bool(suite.encoders_running()), "closing: the running encoder is seen from outside Wine")
    run.ask("close", **{"async": True})
    code = run.exit_code()
    check(code == 0, f"closing during a batch: exit 0: {code}")
    check(run.wait("the encoder's end", lambda: not suite.encoders_running(), 30, while_running=False) is not None,
          f"closing during a batch: the encoder is gone: {suite.encoders_running()}")
    check(output_files(out) == [], f"closing during a batch: no partial file: {output_files(out)}")
    calls = run.calls()
    closed_at = calls.index("Close") if "Close" in calls else None
    check(closed_at is not None, "closing: the controller is closed before the process ends")
    check(closed_at is not None and "Posted" not in calls[closed_at:],
          f"closing: nothing reaches the page after Close: {calls[closed_at or 0:][:8]}")


def table_session(suite):
    """Signing out during a batch: the system is asked to wait; when the
    session ends anyway, the batch ends as on closing. Without a batch,
    nothing holds the session."""
    run = Run(suite, "session")
    try:
        check(bool(run.loaded()), "session: the page is loaded")
        answer = run.ask("query_end_session")
        check(answer.get("answered") and answer.get("allows"), f"session, no batch: the session may end: {answer}")
        video = suite.video("long.mp4", 600)
        out, start = start_batch(run, suite, video, "out-session")
        check(bool(wait_progress(run, start)), "session: the batch runs")
        answer = run.ask("query_end_session")
        check(answer.get("answered") and not answer.get("allows"), f"session, a batch runs: the session is asked to wait: {answer}")
        run.ask("end_session")
        code = run.exit_code()
        check(code == 0, f"session ended during a batch: exit 0: {code}")
        check(run.wait("the encoder's end", lambda: not suite.encoders_running(), 30, while_running=False) is not None,
              f"session ended during a batch: the encoder is gone: {suite.encoders_running()}")
        check(output_files(out) == [], f"session ended during a batch: no partial file: {output_files(out)}")
    except Gone as error:
        check(False, f"session: {error}")
    finally:
        run.kill()


def table_failures(suite):
    run = Run(suite, "failures")
    try:
        check(bool(run.loaded()), "failures: the page is loaded")
        # A frame's renderer, a utility, the GPU, ... ending: the runtime
        # restarts them; the page and the program go on.
        for kind in range(3, 10):
            run.ask("failed", kind=kind)
        answer = run.invoke("app:name")
        check(run.state()["reloads"] == 0 and not run.dialogs() and answer is not None,
              "failures: the other processes' failures change nothing")
        video = suite.video("long.mp4", 600)
        out, start = start_batch(run, suite, video, "out-failures")
        check(bool(wait_progress(run, start)), "failures: the batch runs")
        # The page hangs: the runtime reports it unresponsive again and again
        # (every second here) while it stays so; the host leaves it alone.
        run.ask("hang", interval_ms=1000)
        reports = run.wait("three reports", lambda: run.state().get("unresponsive_reports", 0) >= 3, 60)
        check(reports is not None, "failures: unresponsive: reported again and again")
        seen = len([e for e in run.events(start) if e[0] == "progress"])
        check(bool(wait_progress(run, start, seen + 2)), "failures: unresponsive: the batch goes on")
        state = run.state()
        check(state["reloads"] == 0 and not run.dialogs(), f"failures: unresponsive: no reload, no dialog ({state['reloads']} reloads)")
        more = run.wait("a fifth report", lambda: run.state().get("unresponsive_reports", 0) >= 5, 60)
        check(more is not None and run.process.poll() is None and not run.dialogs() and run.state()["reloads"] == 0,
              f"failures: unresponsive, reported {run.state().get('unresponsive_reports')} times: the program goes on, "
              "nothing reloaded or shown")
        check(any("ffmpeg" in p for p in run.processes()), "failures: unresponsive: the encoder still runs")

        # Still hanging, the render process exited: the runtime shows its
        # error page; the page is reloaded once with one notice, the batch
        # stopped, and the runtime's error page is not taken for the page.
        run.ask("failed", kind=RENDER_EXITED)
        check(run.state()["reloads"] == 1, "failures: render process exited: the page is reloaded")
        notice = run.wait_dialog("Mivora", 30)
        check(notice is not None and any("stopped unexpectedly" in t for t in notice["texts"]) and
              any("batch that was running has been stopped" in t for t in notice["texts"]),
              f"failures: render process exited: the notice: {notice and notice['texts']}")
        reloaded = run.wait("the reloaded page", lambda: run.state().get("documents", 0) >= 2, 60)
        state = run.state()
        check(bool(reloaded) and state.get("error_pages") == ["cancelled"],
              f"failures: render process exited: the runtime's error page came, the page loaded again: {state.get('error_pages')}")
        time.sleep(2)  # two more reports' time, had the hang gone on
        state = run.state()
        check(state["reloads"] == 1 and len(run.dialogs()) == 1 and run.process.poll() is None,
              f"failures: render process exited: one reload, one notice, no Error dialog: {state['reloads']} reloads, "
              f"{[d['title'] for d in run.dialogs()]}")
        check(run.wait("the encoder's end", lambda: not any("ffmpeg" in p for p in run.processes()), 60) is not None,
              "failures: render process exited: the encoder is stopped")
        check(run.wait("the partial file's removal", lambda: output_files(out) == [], 30) is not None,
              f"failures: render process exited: no partial file: {output_files(out)}")
        if notice:
            run.press(notice)

        # The browser process ended: the view is created anew (environment and
        # controller), the batch is stopped, the person told, the page loads again.
        run.wait("the new document's load", lambda: run.state().get("documents", 0) >= 2)
        out, start = start_batch(run, suite, video, "out-browser")
        check(bool(wait_progress(run, start)), "failures: a batch runs again after the reload")
        before = run.state()
        run.ask("failed", kind=BROWSER_EXITED)
        notice = run.wait_dialog("Mivora", 30)
        check(notice is not None and any("batch that was running has been stopped" in t for t in notice["texts"]),
              f"failures: browser process ended: the notice: {notice and notice['texts']}")
        recreated = run.wait("the new view's page", lambda: (lambda st: st["environments"] == before["environments"] + 1
                             and st["controllers"] == before["controllers"] + 1 and not st["gone"]
                             and st.get("documents", 0) >= 1 and st["navigations"][-1:] == [PAGE])(run.state()), 60)
        check(bool(recreated), "failures: browser process ended: a new environment and controller load the page")
        check(run.wait("the encoder's end", lambda: not suite.encoders_running(), 60) is not None
              and run.wait("the partial file's removal", lambda: output_files(out) == [], 30) is not None,
              f"failures: browser process ended: the batch stopped, no partial file: {output_files(out)}")
        if notice:
            run.press(notice)
        answer = run.invoke("app:name")
        check(answer is not None and answer.get("ok") == "Mivora", f"failures: the new view's page is answered: {answer}")

        # Again within a minute: the batch ends, the Error dialog, exit 101.
        out, start = start_batch(run, suite, video, "out-browser-again")
        check(bool(wait_progress(run, start)), "failures: a batch runs in the new view")
        run.ask("failed", kind=BROWSER_EXITED, **{"async": True})
        dialog = run.wait_dialog("Error", 60)
        check(dialog is not None, f"failures: browser process ended again: the Error dialog: {dialog and dialog['texts']}")
        check(run.wait("the encoder's end", lambda: not suite.encoders_running(), 30) is not None
              and output_files(out) == [],
              f"failures: browser process ended again: the batch ended before the dialog, no partial file: {output_files(out)}")
        if dialog:
            run.press(dialog)
        code = run.exit_code()
        check(code == 101, f"failures: browser process ended again: exit 101: {code}")
        check(output_files(out) == [], f"failures: browser process ended again: no partial file: {output_files(out)}")
    except Gone as error:
        check(False, f"failures: {error}")
    finally:
        run.kill()


def table_failures_restarting(suite):
    """The page's process ending before the page loaded, or again while the
    page comes back: the Error dialog (after the notice, never over it), exit 101."""
    run = Run(suite, "render-before-load", mode="hold-load")
    try:
        run.wait("the document", lambda: run.state().get("documents", 0) >= 1)
        run.ask("failed", kind=RENDER_EXITED)
        dialog = run.wait_dialog("Error", 60)
        check(dialog is not None and any("before the page loaded" in t for t in dialog["texts"]),
              f"failures: render exit before the load: the Error dialog: {dialog and dialog['texts']}")
        check(run.state()["reloads"] == 0, "failures: render exit before the load: no reload")
        if dialog:
            run.press(dialog)
        code = run.exit_code(60)
        check(code == 101, f"failures: render exit before the load: exit 101: {code}")
    except Gone as error:
        check(False, f"failures: render exit before the load: {error}")
    finally:
        run.kill()

    run = Run(suite, "render-restarting", mode="hold-load")
    try:
        run.wait("the document", lambda: run.state().get("documents", 0) >= 1)
        run.ask("complete")
        run.ask("failed", kind=RENDER_EXITED)  # reloaded; the reload is held
        notice = run.wait_dialog("Mivora", 30)
        check(notice is not None, "failures: render exit: the notice")
        run.ask("failed", kind=RENDER_EXITED)  # again while the page restarts
        time.sleep(1)
        check(not [d for d in run.dialogs() if d["title"] == "Error"],
              "failures: render exit while restarting: the Error dialog waits for the notice")
        if notice:
            run.press(notice)
        dialog = run.wait_dialog("Error", 30)
        check(dialog is not None and any("while the page was restarting" in t for t in dialog["texts"]),
              f"failures: render exit while restarting: the Error dialog: {dialog and dialog['texts']}")
        # A batch asked for while the dialog shows starts nothing (it would be
        # killed with the program, its partial file left behind).
        out = os.path.join(suite.work, "out-during-error")
        late = run.send({"cmd": "start_batch", "args": {"files": [windows_path(suite.video("short.mp4", 2))],
                                                      "outputDir": windows_path(out), "preset": "PSP"}})
        check(run.wait("an encoder", lambda: suite.encoders_running(), 3) is None and run.reply(late, 1) is None
              and output_files(out) == [], "failures: a batch call while the Error dialog shows starts nothing")
        if dialog:
            run.press(dialog)
        code = run.exit_code(60)
        check(code == 101, f"failures: render exit while restarting: exit 101: {code}")
    except Gone as error:
        check(False, f"failures: render exit while restarting: {error}")
    finally:
        run.kill()


def table_document(suite):
    """The document the host serves for "/" fails (the test build answers it
    with 500): the person sees the Error dialog, and the program ends with
    101; the shipped program cannot be made to."""
    fail = {"MIVORA_TEST_DOCUMENT_STATUS": "500"}
    run = Run(suite, "document-500", program=suite.test_program, env=fail)
    try:
        dialog = run.wait_dialog("Error", 60)
        check(dialog is not None and any("could not be loaded" in t and "500" in t for t in dialog["texts"]),
              f"document: a 500 for the page: the Error dialog: {dialog and dialog['texts']}")
        state = run.state()
        check(state["page_loads"] == [500], f"document: a 500 for the page: the runtime was answered 500: {state['page_loads']}")
        if dialog:
            run.press(dialog)
        code = run.exit_code(60)
        check(code == 101, f"document: a 500 for the page: exit 101: {code}")
    except Gone as error:
        check(False, f"document: a 500 for the page: {error}")
    finally:
        run.kill()

    run = Run(suite, "document-shipped", env=fail)
    try:
        check(bool(run.loaded()) and run.state()["page_loads"] == [200] and not run.dialogs(),
              "document: the shipped program ignores the test build's variable")
    except Gone as error:
        check(False, f"document: the shipped program: {error}")
    finally:
        run.kill()

    # The page loaded; its process ends and the reload's document fails:
    # the notice, then the Error dialog (the runtime's error page before the
    # reload is not the failure).
    run = Run(suite, "document-500-reload", program=suite.test_program, env={"MIVORA_TEST_DOCUMENT_STATUS": "500@2"})
    try:
        check(bool(run.loaded()), "document: the first load is served")
        run.ask("failed", kind=RENDER_EXITED)
        notice = run.wait_dialog("Mivora", 30)
        check(notice is not None, "document: render exit: the notice")
        failed = run.wait("the failed reload", lambda: run.state()["page_loads"] == [200, 500], 60)
        check(bool(failed), f"document: the reload was answered 500: {run.state()['page_loads']}")
        if notice:
            run.press(notice)
        dialog = run.wait_dialog("Error", 30)
        check(dialog is not None and any("could not be loaded" in t and "500" in t for t in dialog["texts"]),
              f"document: a 500 for the reloaded page: the Error dialog: {dialog and dialog['texts']}")
        if dialog:
            run.press(dialog)
        code = run.exit_code(60)
        check(code == 101, f"document: a 500 for the reloaded page: exit 101: {code}")
    except Gone as error:
        check(False, f"document: a 500 for the reloaded page: {error}")
    finally:
        run.kill()


def taskbar_calls(suite, start=0):
    """The recording task bar's lines from line `start` on, split."""
    if not os.path.exists(suite.taskbar_log):
        return []
    return [line.split() for line in open(suite.taskbar_log, encoding="utf-8").read().splitlines()[start:]]


def table_exception(suite):
    """An exception in a task posted to the UI thread ends the program on the
    fatal path, never through std::terminate: the batch stopped with its
    partial file removed, the Error dialog, exit 101."""
    run = Run(suite, "exception", program=suite.test_program)
    try:
        check(bool(run.loaded()), "exception: the page is loaded")
        out, start = start_batch(run, suite, suite.video("long.mp4", 600), "out-exception")
        check(bool(wait_progress(run, start)), "exception: the batch runs")
        check(run.ask("throw_in_task")["posted"], "exception: a posted task throws")
        dialog = run.wait_dialog("Error", 60)
        check(dialog is not None and any("a test's exception" in t for t in dialog["texts"]),
              f"exception: the Error dialog names it: {dialog and dialog['texts']}")
        check(run.wait("the encoder's end", lambda: not suite.encoders_running(), 30) is not None
              and output_files(out) == [], f"exception: the batch stopped before the dialog, no partial file: {output_files(out)}")
        if dialog:
            run.press(dialog)
        code = run.exit_code(60)
        check(code == 101, f"exception: exit 101: {code}")
    except Gone as error:
        check(False, f"exception: {error}")
    finally:
        run.kill()


def table_taskbar(suite):
    """What the task bar button is told, as the recording task bar received
    it, for three batches: all files succeed; the first fails; the running
    file is canceled. The button is taken again when Explorer restarts, and
    flashes at the end only while the program's own dialog is not in front:
    the flash as the X server sees it (the message Wine sends the window
    manager for it)."""
    opening = len(taskbar_calls(suite))  # earlier tables' lines are not this run's
    run = Run(suite, "taskbar")
    attention = suite.root_messages.attention
    try:
        check(bool(run.loaded()), "task bar: the page is loaded")
        window = run.main_window()
        hwnd = str(window["hwnd"]) if window else None
        check(taskbar_calls(suite, opening)[:1] == [["HrInit"]],
              f"task bar: the button's list is taken at start: {taskbar_calls(suite, opening)[:2]}")
        run.listen("progress", "batch_done")
        short = windows_path(suite.video("short.mp4", 2))
        missing = windows_path(os.path.join(suite.media, "missing.mp4"))

        def batch(label, files, out_name, while_running=None, before=None):
            out = os.path.join(suite.work, out_name)
            if before:
                before()
            first_line = len(taskbar_calls(suite))
            flashes = attention("Mivora")
            start = len(run.messages)
            run.invoke("start_batch", {"files": files, "outputDir": windows_path(out), "preset": "PSP"})
            if while_running:
                while_running(start)
            check(bool(run.wait("batch_done", lambda: any(e[0] == "batch_done" for e in run.events(start)))),
                  f"task bar, {label}: the batch ends")
            time.sleep(0.5)
            calls = taskbar_calls(suite, first_line)
            wrong = [c for c in calls if c[0].startswith("SetProgress") and c[1] != hwnd]
            check(bool(calls) and not wrong, f"task bar, {label}: every call names the main window {hwnd}: {wrong}")
            return calls, flashes

        def states(calls):
            return [int(c[2]) for c in calls if c[0] == "SetProgressState"]

        def values(calls):
            return [(int(c[2]), int(c[3])) for c in calls if c[0] == "SetProgressValue"]

        # All succeed, with another window in front: normal, rising to the end,
        # cleared, and the button flashes.
        run.ask("foreground_other")
        calls, flashes = batch("all succeed", [short, short], "out-taskbar-1")
        check(set(states(calls)[:-1]) == {TBPF_NORMAL} and states(calls)[-1:] == [TBPF_NOPROGRESS],
              f"task bar, all succeed: normal, then cleared: {states(calls)}")
        done = [v[0] for v in values(calls)]
        check(done == sorted(done) and values(calls)[-1:] == [(200, 200)], f"task bar, all succeed: rises to 200/200: {values(calls)}")
        check(run.wait("the flash", lambda: attention("Mivora") > flashes, 10) is not None,
              "task bar, all succeed: the button flashes (another window in front)")

        # The first file fails: the error state from then on, cleared at the
        # end; the program's own dialog is in front all along: no flash.
        def open_dialog():
            run.send({"cmd": "dialog:message", "args": {"message": "in front", "title": "Front"}})
            check(run.wait_dialog("Front", 30) is not None, "task bar, first fails: the program's dialog is in front")

        calls, flashes = batch("first fails", [missing, short], "out-taskbar-2", before=open_dialog)
        check(states(calls)[:1] == [TBPF_ERROR] and set(states(calls)[:-1]) == {TBPF_ERROR} and
              states(calls)[-1:] == [TBPF_NOPROGRESS], f"task bar, first fails: the error state, then cleared: {states(calls)}")
        check(values(calls)[-1:] == [(200, 200)], f"task bar, first fails: rises to the end: {values(calls)}")
        time.sleep(2)
        check(attention("Mivora") == flashes, "task bar, first fails: no flash while the program's dialog is in front")
        front = run.wait_dialog("Front", 5)
        if front:
            run.press(front)

        # The running file is canceled; meanwhile Explorer restarts and the
        # button is taken and told the batch again.
        video = suite.video("long.mp4", 600)

        def cancel(start):
            wait_progress(run, start)
            before = len(taskbar_calls(suite))
            run.ask("taskbar_created")
            again = run.wait("the button taken again", lambda: [c for c in taskbar_calls(suite, before)
                                                                if c[0] == "SetProgressValue"], 30)
            calls = taskbar_calls(suite, before)
            check(bool(again) and calls[0] == ["HrInit"] and calls[1][:2] == ["SetProgressState", hwnd],
                  f"task bar, Explorer restarts: the button is taken and told the batch again: {calls[:3]}")
            run.invoke("cancel_current")

        run.ask("foreground_other")
        calls, flashes = batch("canceled", [windows_path(video)], "out-taskbar-3", cancel)
        check(states(calls)[-1:] == [TBPF_NOPROGRESS], f"task bar, canceled: cleared at the end: {states(calls)}")
        check(run.wait("the flash", lambda: attention("Mivora") > flashes, 10) is not None,
              "task bar, canceled: the button flashes (another window in front)")

        # The page that started a batch is gone (reloaded): the batch stops and
        # the button is cleared, but nothing flashes for a page no longer there.
        out = os.path.join(suite.work, "out-taskbar-4")
        first_line = len(taskbar_calls(suite))
        flashes = attention("Mivora")
        start = len(run.messages)
        run.invoke("start_batch", {"files": [windows_path(video)], "outputDir": windows_path(out), "preset": "PSP"})
        wait_progress(run, start)
        run.ask("foreground_other")
        run.send({"cmd": "app:name", "args": {}}, then_reload=True)
        cleared = run.wait("the button cleared", lambda: [c for c in taskbar_calls(suite, first_line)
                                                          if c[:1] == ["SetProgressState"] and c[2] == str(TBPF_NOPROGRESS)], 60)
        check(bool(cleared), "task bar, page reloaded: the stopped batch is cleared from the button")
        time.sleep(2)
        check(attention("Mivora") == flashes, "task bar, page reloaded: no flash for a page that is gone")
        run.ask("close", **{"async": True})
        run.exit_code()
    except Gone as error:
        check(False, f"task bar: {error}")
    finally:
        run.kill()


def table_main(suite, only):
    """One run for the tables that share a loaded page: assets, bridge,
    drops, hygiene, moving, and closing (which ends it)."""
    run = Run(suite, "main")
    try:
        check(bool(run.loaded()), "main run: the page is loaded")
        state = run.state()
        check(not state.get("wrong_thread") and not state.get("turns_held"),
              f"main run: every call on the UI thread, no handler runs a loop of its own: "
              f"{state.get('wrong_thread')} {state.get('turns_held')}")
        for name, table in (("assets", table_assets), ("bridge", table_bridge), ("drops", table_drops),
                            ("hygiene", table_hygiene), ("moving", table_moving), ("closing", table_closing)):
            if not only or name in only:
                try:
                    table(run, suite)
                except Gone as error:
                    check(False, f"{name}: {error}")
                    return
    finally:
        run.kill()


def main():
    parser = argparse.ArgumentParser()
    for name in ("program", "test-program", "runtime", "taskbar", "encoder", "page", "work"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--only", nargs="*", default=[])
    options = parser.parse_args()
    suite = Suite(options)
    only = set(options.only)
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "2560x1600x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        suite.env["DISPLAY"] = ":" + xvfb.stdout.readline().strip()
        suite.root_messages = RootMessages(suite.env["DISPLAY"])
        suite.prepare()
        if not only or "fit" in only:
            table_fit(suite)
        if not only or "start" in only:
            table_start(suite)
        if not only or "start-failures" in only:
            table_start_failures(suite)
        if not only or only & {"assets", "bridge", "drops", "hygiene", "moving", "closing"}:
            table_main(suite, only)
        if not only or "bridge" in only:
            table_bridge_before_load(suite)
        if not only or "session" in only:
            table_session(suite)
        if not only or "failures" in only:
            table_failures(suite)
        if not only or "view-failures" in only:
            table_failures_restarting(suite)
        if not only or "document" in only:
            table_document(suite)
        if not only or "exception" in only:
            table_exception(suite)
        if not only or "taskbar" in only:
            table_taskbar(suite)
        if not only or "opener" in only:
            table_opener(suite)
    finally:
        subprocess.run(["wineserver", "-k"], env=suite.env, check=False)
        if suite.root_messages:
            suite.root_messages.close()  # before its display goes: Xlib ends a process whose display is lost
        xvfb.terminate()
        xvfb.wait()
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
