#!/usr/bin/env python3
"""The setup program under Wine, in a fresh prefix: install, convert a clip with
the installed programs, reinstall, meet a running Mivora, uninstall.

    test_setup.py --wine WINE --setup SETUP.exe --stage DIR --version X.Y.Z --work DIR

--stage holds the files exactly as the setup program should install them. The
converted clip is judged by the build machine's ffprobe, which Wine cannot start.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Mivora"

failures = []
passed = 0


def check(condition, what):
    global passed
    if condition:
        passed += 1
    else:
        failures.append(what)
        print(f"FAILED: {what}", flush=True)
    return condition


class Prefix:
    """A Wine prefix of its own; every program runs in it."""

    def __init__(self, wine, path):
        self.wine = wine
        self.env = {**os.environ, "WINEPREFIX": path, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}

    def run(self, *args, check_rc=False, timeout=600):
        result = subprocess.run([self.wine, *args], env=self.env, capture_output=True, text=True, errors="replace",
                                timeout=timeout)
        if check_rc and result.returncode != 0:
            raise RuntimeError(f"{args}: exit {result.returncode}\n{result.stdout}\n{result.stderr}")
        return result

    def start(self, *args):
        return subprocess.Popen([self.wine, *args], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace")

    def wait_idle(self):
        """Waits until every program of the prefix has ended (an uninstaller runs on from a copy)."""
        subprocess.run(["wineserver", "-w"], env=self.env, check=True, timeout=600)

    def variable(self, name):
        return self.run("cmd", "/c", f"echo %{name}%", check_rc=True).stdout.strip()

    def unix(self, windows_path):
        return self.run("winepath", "-u", windows_path, check_rc=True).stdout.strip()

    def uninstall_values(self):
        """The values under the Uninstall key, or None when there is no key."""
        result = self.run("reg", "query", UNINSTALL_KEY)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2] if len(parts) == 3 else ""
        return values


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def main():
    parser = argparse.ArgumentParser()
    for name in ("wine", "setup", "stage", "version", "work"):
        parser.add_argument(f"--{name}", required=True)
    args = parser.parse_args()
    args.work, args.setup, args.stage = (os.path.abspath(p) for p in (args.work, args.setup, args.stage))

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    prefix = Prefix(args.wine, os.path.join(args.work, "prefix"))
    try:
        prefix.run("wineboot", "--init", check_rc=True)
        exercise(prefix, args)
    finally:
        subprocess.run(["wineserver", "-k"], env=prefix.env)
    print(f"{passed} passed, {len(failures)} failed")
    return 1 if failures else 0


def exercise(prefix, args):
    staged = sorted(os.listdir(args.stage))
    installed_names = sorted(staged + ["uninstall.exe"])
    local = prefix.variable("LOCALAPPDATA")
    win_dir = local + r"\Programs\Mivora"
    install_dir = prefix.unix(win_dir)
    shortcut = os.path.join(prefix.unix(prefix.variable("APPDATA")), "Microsoft", "Windows", "Start Menu", "Programs",
                            "Mivora.lnk")
    data_dir = os.path.join(prefix.unix(local), "Telvaro")

    def install(what):
        result = prefix.run(args.setup, "/S")
        prefix.wait_idle()
        check(result.returncode == 0, f"{what}: the setup program ends with 0 (got {result.returncode})")

    def check_installed(what):
        present = sorted(os.listdir(install_dir)) if os.path.isdir(install_dir) else []
        check(all(name in present for name in installed_names), f"{what}: installed files {present}")
        for name in staged:
            path = os.path.join(install_dir, name)
            check(os.path.isfile(path) and same_bytes(path, os.path.join(args.stage, name)), f"{what}: {name} as built")
        values = prefix.uninstall_values() or {}
        expected = {
            "DisplayName": "Mivora",
            "DisplayVersion": args.version,
            "Publisher": "Telvaro",
            "DisplayIcon": rf"{win_dir}\mivora.exe,0",
            "InstallLocation": win_dir,
            "UninstallString": rf'"{win_dir}\uninstall.exe"',
        }
        check({k: values.get(k) for k in expected} == expected, f"{what}: Uninstall key {values}")
        link = b""
        if check(os.path.isfile(shortcut), f"{what}: Start menu shortcut {shortcut}"):
            with open(shortcut, "rb") as f:
                link = f.read()
        target = rf"{win_dir}\mivora.exe"
        check(target.encode("utf-16-le") in link or target.encode() in link, f"{what}: the shortcut opens {target}")

    # A first silent install.
    install("first install")
    check_installed("first install")

    # The installed command-line program converts with the installed encoder:
    # there is no other ffmpeg.exe in this prefix.
    clips = os.path.join(prefix.unix("C:\\"), "clips")
    os.makedirs(clips)
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-c:a", "aac",
                    "-shortest", os.path.join(clips, "clip.mkv")], check=True)
    run = prefix.run(os.path.join(install_dir, "mivora-cli.exe"), "--target", "PSP", "--output", r"C:\clips\out",
                     r"C:\clips\clip.mkv")
    check(run.returncode == 0, f"the installed mivora-cli.exe converts (exit {run.returncode}): {run.stdout[-2000:]}")
    output = os.path.join(clips, "out", "PSP_clip.mp4")
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height",
                            "-of", "json", output], capture_output=True, text=True)
    streams = json.loads(probe.stdout)["streams"] if probe.returncode == 0 else []
    got = sorted((s["codec_type"], s["codec_name"], s.get("width"), s.get("height")) for s in streams)
    check(got == [("audio", "aac", None, None), ("video", "h264", 480, 272)], f"PSP_clip.mp4 by ffprobe: {got}")

    # The person's own file in the install folder, and the web view's data.
    notes = os.path.join(install_dir, "notes.txt")
    with open(notes, "w") as f:
        f.write("mine")
    os.makedirs(os.path.join(data_dir, "EBWebView"), exist_ok=True)
    with open(os.path.join(data_dir, "EBWebView", "Local State"), "w") as f:
        f.write("{}")

    # Installing again over the same version.
    install("second install")
    check_installed("second install")
    check(os.path.isfile(notes), "second install: the person's file stays")

    # A running Mivora program is reported, and nothing is replaced or removed.
    encoder = prefix.start(os.path.join(install_dir, "ffmpeg.exe"), "-nostdin", "-hide_banner", "-re", "-f", "lavfi",
                           "-i", "anullsrc", "-t", "600", "-f", "null", "-")
    try:
        for line in encoder.stderr:  # running once it names its output
            if line.startswith("Output #0"):
                break
        check(encoder.poll() is None, "the installed ffmpeg.exe runs")
        marker = os.path.join(install_dir, "ffmpeg-LICENSE.txt")
        with open(marker, "w") as f:
            f.write("not replaced")
        blocked = prefix.run(args.setup, "/S")
        check(blocked.returncode == 2, f"install while running: exit 2 (got {blocked.returncode})")
        with open(marker) as f:
            check(f.read() == "not replaced", "install while running: no file replaced")
        blocked = prefix.run(os.path.join(install_dir, "uninstall.exe"), "/S", f"_?={win_dir}")
        check(blocked.returncode == 2, f"uninstall while running: exit 2 (got {blocked.returncode})")
        present = sorted(os.listdir(install_dir))
        check(present == sorted(installed_names + ["notes.txt"]), f"uninstall while running: all kept {present}")
        check(prefix.uninstall_values() is not None, "uninstall while running: the Uninstall key stays")
    finally:
        encoder.kill()
        encoder.wait()
    prefix.wait_idle()
    # What is there now stands for an older version: a different file and an
    # older version number. Installing replaces both.
    prefix.run("reg", "add", UNINSTALL_KEY, "/v", "DisplayVersion", "/d", "0.1.2", "/f", check_rc=True)
    install("install over an older one")
    check_installed("install over an older one")

    # A silent uninstall removes what it added and nothing else.
    result = prefix.run(os.path.join(install_dir, "uninstall.exe"), "/S")
    prefix.wait_idle()
    check(result.returncode == 0, f"uninstall: exit {result.returncode}")
    left = sorted(os.listdir(install_dir)) if os.path.isdir(install_dir) else None
    check(left == ["notes.txt"], f"uninstall: only the person's file is left in the install folder: {left}")
    check(prefix.uninstall_values() is None, "uninstall: the Uninstall key is gone")
    check(not os.path.exists(shortcut), "uninstall: the shortcut is gone")
    check(os.path.isfile(os.path.join(data_dir, "EBWebView", "Local State")), "uninstall: the web view's data stays")
    check(os.path.isfile(output) and os.path.isfile(os.path.join(clips, "clip.mkv")), "uninstall: the videos stay")

    # Asked to, it also removes the web view's data; an empty folder goes too.
    os.remove(notes)
    install("install after uninstall")
    check_installed("install after uninstall")
    result = prefix.run(os.path.join(install_dir, "uninstall.exe"), "/S", "/REMOVEDATA")
    prefix.wait_idle()
    check(result.returncode == 0, f"uninstall /REMOVEDATA: exit {result.returncode}")
    check(not os.path.exists(data_dir), "uninstall /REMOVEDATA: the web view's data is gone")
    check(not os.path.exists(install_dir), "uninstall /REMOVEDATA: the empty install folder is gone")
    check(prefix.uninstall_values() is None, "uninstall /REMOVEDATA: the Uninstall key is gone")
    check(os.path.isfile(output), "uninstall /REMOVEDATA: the videos stay")


if __name__ == "__main__":
    sys.exit(main())
