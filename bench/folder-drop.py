#!/usr/bin/env python3
"""A folder of 10,000 videos dropped on the desktop program's window, against
what a person would do without folder drops: selecting the same 10,000 files
in the file manager and dropping those. Also `find` listing the same tree.

Under Xvfb, with the real program (its automation build) and a real X11 drag
from the tests' drag source. Each round reloads the page, then drops, and
times from the release of the mouse button to the moment the page's
window:drop listener runs, and to the first painted frame that shows the
queue of all the dropped files (both on this machine's wall clock). The
rounds alternate which drop comes first.

  tree:    10 seasons x 10 discs x 100 videos, each video with a subtitle and
           a cover beside it (30,000 files in 111 folders)
  folder:  the tree's top folder dropped: the host lists the tree
  files:   the 10,000 video paths dropped: the drag carries them all
  find:    `find TREE -type f` with the video extensions, piped to `sort -V`

Usage: folder-drop.py --app build/mivora-automation --helper build/shell/tests/mivora-test-helper [--rounds 3]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell", "tests"))
import e2e  # noqa: E402  the desktop tests' Xvfb, WebDriver and drag and drop

VIDEOS = 10_000


def make_tree(top):
    videos = []
    for season in range(1, 11):
        for disc in range(1, 11):
            folder = os.path.join(top, f"Season {season}", f"Disc {disc}")
            os.makedirs(folder)
            for episode in range(1, 101):
                stem = os.path.join(folder, f"S{season:02d}E{(disc - 1) * 100 + episode:04d}")
                for extension in (".mkv", ".srt", ".jpg"):
                    open(stem + extension, "wb").close()
                videos.append(stem + ".mkv")
    return videos


def timed_drop(session, files):
    """Drags `files` onto the window; seconds from the button's release to the
    page's listener, the payload's number of paths, and seconds from the
    release to the painted list."""
    # The page's own listener runs first; this one notes when the drop reached
    # the page, then the first painted frame (a frame and a task after it)
    # whose list holds that many items and shows cards.
    session.script("window.__dropAt = null; window.__dropCount = null; window.__paintedAt = null;"
                   "window.mivora.listen('window:drop', (p) => {"
                   "  if (window.__dropAt !== null) return;"
                   "  window.__dropAt = Date.now(); window.__dropCount = p.paths.length;"
                   "  const next = () => requestAnimationFrame(() => setTimeout(() => {"
                   "    const list = document.querySelector('[aria-label=\"Queue\"]');"
                   "    if (list && list.firstElementChild && list.getAttribute('aria-rowcount') === String(p.paths.length))"
                   "      window.__paintedAt = Date.now();"
                   "    else next();"
                   "  }, 0));"
                   "  next(); });")
    time.sleep(0.3)  # the subscription is in place
    helper = subprocess.Popen([e2e.ARGS.helper, "drag", "1100", "100", *files], env=e2e.DESKTOP.env,
                              stdout=subprocess.PIPE, text=True)
    try:
        if helper.stdout.readline().strip() != "ready":
            raise RuntimeError("the drag source did not start")
        e2e.wait_for("the drag source", lambda: e2e.DESKTOP.xdotool_quiet(
            "search", "--onlyvisible", "--name", "^drag source$"))
        time.sleep(0.3)
        steps = [(1150, 150), (1140, 150), (1120, 155), (1000, 200), (800, 300), (520, 420), (500, 430)]
        e2e.DESKTOP.xdotool("mousemove", *steps[0])
        e2e.DESKTOP.xdotool("mousedown", 1)
        for x, y in steps[1:]:
            time.sleep(0.15)
            e2e.DESKTOP.xdotool("mousemove", x, y)
        time.sleep(0.3)
        released = time.time()
        e2e.DESKTOP.xdotool("mouseup", 1)
        at, count, painted = e2e.wait_for("the drop", lambda: session.script(
            "return window.__paintedAt !== null && [window.__dropAt, window.__dropCount, window.__paintedAt];"),
            timeout=120, interval=0.05)
        helper.wait(60)
    finally:
        if helper.poll() is None:
            helper.terminate()
            helper.wait(5)
    return at / 1000 - released, count, painted / 1000 - released


def find_time(top):
    names = " -o ".join(f"-iname '*.{e}'" for e in ("mp4", "mkv", "avi", "mov", "flv", "wmv", "webm", "m4v", "mts",
                                                     "m2ts", "ts", "mpg", "mpeg", "vob", "3gp", "ogv"))
    start = time.monotonic()
    out = subprocess.run(["sh", "-c", f"find '{top}' -type f \\( {names} \\) | sort -V"], check=True,
                         capture_output=True, text=True).stdout
    return time.monotonic() - start, len(out.splitlines())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="mivora-bench-folder-drop-")
    e2e.ARGS = argparse.Namespace(app=args.app, helper=args.helper, artifacts=work)
    try:
        top = os.path.join(work, "series")
        videos = make_tree(top)
        e2e.DESKTOP = e2e.Desktop()
        session = e2e.DESKTOP.session
        times = {"folder": [], "files": [], "find": [], "folder shown": [], "files shown": []}
        for i in range(args.rounds):
            order = [("folder", [top]), ("files", videos)]
            for name, files in order if i % 2 == 0 else reversed(order):
                session.reload()
                e2e.wait_for("the page", lambda: session.script(
                    "return document.readyState === 'complete' && !!window.mivora;"))
                seconds, count, shown = timed_drop(session, files)
                if count != VIDEOS:
                    raise RuntimeError(f"{name}: the page got {count} paths, not {VIDEOS}")
                times[name].append(seconds)
                times[name + " shown"].append(shown)
            seconds, count = find_time(top)
            times["find"].append(seconds)
            print(f"round {i + 1}: folder {times['folder'][-1] * 1000:.0f} ms (shown at "
                  f"{times['folder shown'][-1] * 1000:.0f}), files {times['files'][-1] * 1000:.0f} ms (shown at "
                  f"{times['files shown'][-1] * 1000:.0f}), find {seconds * 1000:.0f} ms ({count} videos)", flush=True)
        folder, files, find = (statistics.median(times[k]) for k in ("folder", "files", "find"))
        print(f"median: a folder of {VIDEOS} videos {folder * 1000:.0f} ms to the page; the same {VIDEOS} files "
              f"dropped {files * 1000:.0f} ms (folder / files {folder / files:.2f}); find {find * 1000:.0f} ms "
              f"(folder / find {folder / find:.1f})")
        page = statistics.median(times["folder shown"][i] - times["folder"][i] for i in range(args.rounds))
        print(f"from a listener after the page's own to the painted list of {VIDEOS} (a freshly loaded page each time): "
              f"median {page * 1000:.0f} ms")
    finally:
        if e2e.DESKTOP:
            e2e.DESKTOP.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
