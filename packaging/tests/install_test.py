#!/usr/bin/env python3
"""The Debian package on this machine, in order: apt installs it, every file is
in place, the installed mivora-cli converts a clip, the installed mivora opens
its window under Xvfb and answers a click, and removing the package removes
every file. Changes the system: run as root (CI does).

  install_test.py --deb build-release/mivora_X.Y.Z_ARCH.deb --helper build/shell/tests/mivora-test-helper
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
PACKAGE = "mivora"


def run(*command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def wait_for(what, check, timeout=30.0, interval=0.2):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = check()
        if found:
            return found
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what}")


def installed():
    r = run("dpkg-query", "-W", "-f=${Status}", PACKAGE)
    return r.returncode == 0 and r.stdout.endswith(" installed")


class InstalledPackage(unittest.TestCase):
    """One story: the tests run in the order of their names."""

    @classmethod
    def setUpClass(cls):
        contents = run("dpkg-deb", "-c", ARGS.deb)
        if contents.returncode != 0:
            raise AssertionError(contents.stderr)
        # "-rwxr-xr-x root/root 12345 2026-01-01 00:00 ./usr/bin/mivora"
        cls.files = [line.split(None, 5)[5][1:] for line in contents.stdout.splitlines()
                     if line.startswith("-")]
        cls.tmp = tempfile.mkdtemp(prefix="mivora-package-")
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        r = run("apt-get", "install", "-y", "--no-install-recommends", os.path.abspath(ARGS.deb), env=env)
        if r.returncode != 0:
            raise AssertionError("apt-get install failed:\n" + r.stdout + r.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)
        if installed():  # the removal test did not get that far
            run("apt-get", "remove", "-y", PACKAGE, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))

    def test_1_every_file_is_in_place(self):
        self.assertTrue(installed())
        self.assertIn("/usr/bin/mivora", self.files)
        self.assertEqual([f for f in self.files if not os.path.isfile(f)], [])
        self.assertEqual(run("man", "-w", "mivora-cli").stdout.strip(), "/usr/share/man/man1/mivora-cli.1.gz")

    def test_2_mivora_cli_converts_a_clip(self):
        clip = os.path.join(self.tmp, "clip.mkv")
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                        "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2",
                        "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                        "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", clip],
                       check=True)
        # Away from the source tree, with the system's PATH only.
        env = {"PATH": "/usr/bin:/bin", "HOME": self.tmp, "LC_ALL": "C.UTF-8"}
        r = run("/usr/bin/mivora-cli", "--target", "PSP", "--output", "out", "clip.mkv", cwd=self.tmp, env=env)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        probe = run("ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height",
                    "-of", "csv=p=0", os.path.join(self.tmp, "out", "PSP_clip.mp4"))
        self.assertEqual(sorted(probe.stdout.split()), ["aac", "h264,480,272"])

    def test_3_mivora_starts_and_answers(self):
        desktop = Desktop(self.tmp)
        self.addCleanup(desktop.close)
        app = subprocess.Popen(["/usr/bin/mivora"], env=desktop.env, cwd=self.tmp,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(app.stderr.close)
        self.addCleanup(lambda: app.poll() is None and app.kill())
        window = wait_for("the window", lambda: desktop.xdotool("search", "--onlyvisible", "--name", "^Mivora$"))
        window = window.split()[0]
        self.assertEqual(int(desktop.xdotool("getwindowpid", window)), app.pid)
        # The window's class is the one its installed desktop entry names, so
        # a dock groups the window with its launcher.
        entries = [f for f in self.files if f.startswith("/usr/share/applications/")]
        self.assertEqual(len(entries), 1, entries)
        with open(entries[0]) as f:
            wm_class = next(line.split("=", 1)[1].strip() for line in f if line.startswith("StartupWMClass="))
        self.assertIn(window, desktop.xdotool("search", "--class", "^" + re.escape(wm_class) + "$").split())

        # The empty queue opens the file chooser when clicked: the page was
        # served from the program and its call reached the program.
        def chooser():
            found = desktop.xdotool("search", "--onlyvisible", "--name", "^Open File$")
            if not found:
                desktop.xdotool("mousemove", "--window", window, 500, 440)
                desktop.xdotool("click", "1")
            return found
        dialog = wait_for("the file chooser", chooser, timeout=60, interval=1.0).split()[0]
        desktop.xdotool("windowfocus", "--sync", dialog)
        desktop.xdotool("key", "Escape")
        wait_for("the chooser to close",
                 lambda: not desktop.xdotool("search", "--onlyvisible", "--name", "^Open File$"))
        subprocess.run([ARGS.helper, "close", window], env=desktop.env, check=True)
        self.assertEqual(app.wait(10), 0, app.stderr.read())

    def test_4_removing_the_package_removes_every_file(self):
        r = run("apt-get", "remove", "-y", PACKAGE, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertFalse(installed())
        self.assertEqual([f for f in self.files if os.path.lexists(f)], [])
        self.assertFalse(os.path.exists(f"/usr/share/doc/{PACKAGE}"))


class Desktop:
    """Xvfb and a session bus of the test's own."""

    def __init__(self, tmp):
        self.procs = []
        read_fd, write_fd = os.pipe()
        self.procs.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            display = f.readline().strip()
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(bus)
        address = bus.stdout.readline().strip()
        bus.stdout.close()
        if not display or not address:
            self.close()
            raise RuntimeError("Xvfb or dbus-daemon did not start")
        self.env = {"PATH": "/usr/bin:/bin", "HOME": tmp, "DISPLAY": f":{display}",
                    "DBUS_SESSION_BUS_ADDRESS": address, "GDK_BACKEND": "x11", "GTK_USE_PORTAL": "0",
                    "NO_AT_BRIDGE": "1", "GTK_A11Y": "none", "LC_ALL": "C.UTF-8",
                    "XDG_CONFIG_HOME": os.path.join(tmp, "config"), "XDG_DATA_HOME": os.path.join(tmp, "data"),
                    "XDG_CACHE_HOME": os.path.join(tmp, "cache")}

    def xdotool(self, *args):
        r = run("xdotool", *map(str, args), env=self.env)
        return r.stdout.strip() if r.returncode == 0 else ""

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                p.wait(5)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True)
    parser.add_argument("--helper", required=True)
    ARGS, rest = parser.parse_known_args()
    if os.geteuid() != 0:
        sys.exit("install_test.py installs into the system: run it as root")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
