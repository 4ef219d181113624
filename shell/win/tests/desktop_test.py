#!/usr/bin/env python3
"""mivora.exe under Wine, in a fresh prefix without the WebView2 runtime.

    desktop_test.py --program mivora.exe --recorder url_recorder.exe --work DIR

Starts the program under Xvfb, with and without command-line arguments, and
checks what a person would see: the "Error" dialog appears and no "Mivora"
window; activating the dialog's link opens the runtime's download page with
the default handler for web addresses (a recorder registered in the prefix);
OK ends the program with exit code 101 and the reason on standard error.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

DOWNLOAD_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/"
failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what)
    if not condition:
        failures.append(what)


def windows_named(env, name, visible=False):
    found = subprocess.run(["xdotool", "search", *(["--onlyvisible"] if visible else []), "--name", f"^{name}$"],
                           env=env, capture_output=True, text=True)
    return found.stdout.split()


def wait_for_window(env, name, seconds, watch=None):
    """The window ids of `name` once one shows (mapped, so that it takes the
    keys sent to it); checks `watch` meanwhile."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if watch:
            watch()
        ids = windows_named(env, name, visible=True)
        if ids:
            return ids
        time.sleep(0.2)
    return []


def press(env, window, *keys):
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=False, stderr=subprocess.DEVNULL)
    for key in keys:
        subprocess.run(["xdotool", "key", "--window", window, key], env=env, check=False, stderr=subprocess.DEVNULL)


def run_case(env, program, args, recorder_log):
    if os.path.exists(recorder_log):
        os.remove(recorder_log)
    label = "with arguments" if args else "without arguments"
    process = subprocess.Popen(["wine", program, *args], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    main_window_seen = []

    def watch():
        if windows_named(env, "Mivora"):
            main_window_seen.append(True)

    dialog = wait_for_window(env, "Error", 120, watch)
    check(bool(dialog), f"{label}: the Error dialog appears")
    if not dialog:
        process.kill()
        process.wait()
        return
    window = dialog[0]
    # The link is the dialog's first control that takes focus: Tab to it, Enter.
    press(env, window, "Tab", "Return")
    # The recorder creates its file before it writes the line: a finished
    # line is what counts. Starting it is slow on a loaded machine.
    deadline = time.monotonic() + 120
    opened = []
    while time.monotonic() < deadline:
        watch()
        text = open(recorder_log, encoding="utf-8").read() if os.path.exists(recorder_log) else ""
        if text.endswith("\n"):
            opened = text.splitlines()
            break
        time.sleep(0.2)
    check(opened == [DOWNLOAD_PAGE], f"{label}: the link opens the download page: {opened}")
    check(bool(windows_named(env, "Error")), f"{label}: the dialog stays open after the link")
    # From the link, Tab reaches OK, which ends the program.
    press(env, window, "Tab", "Return")
    try:
        _, stderr = process.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        _, stderr = process.communicate()
    watch()
    check(process.returncode == 101, f"{label}: exit code 101: {process.returncode}")
    check("WebView2 runtime is not installed" in stderr, f"{label}: the reason on standard error: {stderr!r}")
    check(not main_window_seen, f"{label}: no Mivora window was shown")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--recorder", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()

    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    recorder = os.path.join(options.work, "url_recorder.exe")
    shutil.copy(options.recorder, recorder)
    recorder_log = os.path.join(options.work, "opened-urls.txt")

    env = dict(os.environ, WINEPREFIX=os.path.join(options.work, "prefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        env["DISPLAY"] = ":" + xvfb.stdout.readline().strip()
        subprocess.run(["wine", "wineboot", "--init"], env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        # The recorder takes web addresses in place of the browser.
        command = subprocess.run(["winepath", "-w", recorder], env=env, capture_output=True, text=True).stdout.strip()
        for scheme in ("http", "https"):
            subprocess.run(["wine", "reg", "add", rf"HKLM\Software\Classes\{scheme}\shell\open\command", "/ve",
                            "/d", f'"{command}" "%1"', "/f"], env=env, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env, check=False)
        for args in ([], ["--no-such-option", "C:\\some file.mp4"]):
            run_case(env, options.program, args, recorder_log)
    finally:
        subprocess.run(["wineserver", "-k"], env=env, check=False)
        xvfb.terminate()
        xvfb.wait()
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
