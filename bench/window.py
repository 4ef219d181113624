#!/usr/bin/env python3
"""A batch in the desktop program's window against the same batch in
mivora-cli, alternately, under Xvfb.

The window is the real program (its automation build), driven as a person
would: the files are dragged onto it, the folder is picked in its chooser,
Start is clicked. From the click on, nothing looks into the page until the
last output is in place and no encoder is left, seen from outside (the output
folder and the program's child processes, looked at ten times a second); the
batch ends when its last output was moved into place.

  batch time:   window / CLI, per pair, the median of the pairs; the pairs
                alternate which of the two runs first
  even speed:   the same ratio times the encoders' CPU time in the CLI's run
                over theirs in the window's: this machine's speed drifts by
                10-20 % within minutes, and the same encoding takes that much
                more or less CPU time with it; what is left is the share of
                the machine the window took from the encoders. It hides a
                window that made the encoders themselves slower (their caches
                shared with it), which the plain ratio keeps
  window's CPU: the program and its web processes (not the encoder) over the
                batch, in cores (CPU seconds per second)
  display:      the display server's CPU over the batch, apart: the window's
                painting costs it too
  idle:         the same over 10 s with nothing running
  --control:    no window: the CLI against itself, the same pairs and
                figures, for how far this machine's drift alone moves them

Usage: window.py --app build/mivora-automation --cli build/mivora-cli --helper build/shell/tests/mivora-test-helper
       [--pairs 3] [--clips 3] [--seconds 60] [--reduced-motion] [--hidden | --covered | --control]
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell", "tests"))
import e2e  # noqa: E402  the desktop tests' Xvfb, WebDriver and drag and drop

TICK = os.sysconf("SC_CLK_TCK")


def stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command name, from its state on."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def cpu_seconds(pid):
    """User and system time of `pid` itself (ended children not counted)."""
    try:
        fields = stat_fields(pid)
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / TICK


def waited_children_cpu_seconds(pid):
    """User and system time of the children `pid` has waited for: its encoders."""
    fields = stat_fields(pid)
    return (int(fields[13]) + int(fields[14])) / TICK


def own_children_cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def own_processes(pid):
    """The program and its web processes: everything it started but the encoder."""
    return [pid] + [c for c in e2e.children(pid) if open(f"/proc/{c}/comm").read().strip() != "ffmpeg"]


class Meter:
    """CPU of a fixed set of processes between start() and stop()."""

    def __init__(self, pids):
        self.pids = pids

    def start(self):
        self.before = {p: cpu_seconds(p) for p in self.pids}
        self.t0 = time.monotonic()

    def stop(self):
        elapsed = time.monotonic() - self.t0
        self.parts = {p: (cpu_seconds(p) - self.before[p]) / elapsed for p in self.pids}
        return elapsed, sum(self.parts.values())

    def breakdown(self):
        """The last measure per process: "name cores, ..."."""
        return ", ".join(f"{open(f'/proc/{p}/comm').read().strip()} {c:.3f}" for p, c in self.parts.items())


def make_clips(folder, count, seconds):
    clips = []
    for i in range(count):
        path = os.path.join(folder, f"clip-{i + 1}.mkv")
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                        "-f", "lavfi", "-i", f"testsrc2=size=1280x720:rate=30:duration={seconds}",
                        "-f", "lavfi", "-i", f"sine=frequency={440 + 110 * i}:duration={seconds}",
                        "-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac", "-shortest", path],
                       check=True)
        clips.append(path)
    return clips


def expected_outputs(clips, out):
    return [os.path.join(out, "PSP_" + os.path.splitext(os.path.basename(c))[0] + ".mp4") for c in clips]


def clear(out):
    for name in os.listdir(out):
        os.remove(os.path.join(out, name))


def run_cli(cli, clips, out):
    """One batch with mivora-cli. Returns (seconds, the encoders' CPU seconds)."""
    clear(out)
    cpu0 = own_children_cpu_seconds()
    t0 = time.monotonic()
    subprocess.run([cli, "--output", out, *clips], check=True, stdout=subprocess.DEVNULL)
    # The CLI's own part, next to nothing, is counted in too.
    return time.monotonic() - t0, own_children_cpu_seconds() - cpu0


def choose_folder(session, out):
    """Picks `out` in the program's folder chooser, typing it as a person would."""
    session.click("//button[@aria-label='Choose output folder']")
    dialog = e2e.wait_for("the folder chooser", lambda: e2e.DESKTOP.xdotool_quiet(
        "search", "--onlyvisible", "--name", "^Select Folder$")).split()[0]
    time.sleep(0.5)
    e2e.DESKTOP.xdotool("windowfocus", "--sync", dialog)
    e2e.DESKTOP.xdotool("key", "--clearmodifiers", "ctrl+l")
    time.sleep(0.2)
    e2e.DESKTOP.xdotool("type", "--delay", "5", out)
    for _ in range(3):  # the first Return may only complete the typed name
        time.sleep(0.5)
        e2e.DESKTOP.xdotool("key", "Return")
        time.sleep(0.5)
        if not e2e.DESKTOP.xdotool_quiet("search", "--onlyvisible", "--name", "^Select Folder$"):
            break
    e2e.wait_for("the chosen folder", lambda: session.script(
        "return document.getElementById('output-dir').value;") == out)


def run_window(clips, out, meter, display, away=None):
    """One batch in the window, out of sight once started when `away` says
    so: "hidden" unmaps it, as a minimised window is, "covered" puts another
    program's window over all of it. Returns (seconds, cores, the encoders'
    CPU seconds)."""
    session, pid = e2e.DESKTOP.session, e2e.DESKTOP.app_pid
    clear(out)
    session.reload()  # an empty queue, no folder
    e2e.drop(clips)
    for clip in clips:
        e2e.wait_for(f"{clip} in the queue", lambda c=clip: session.find(e2e.item_xpath(c)))
    choose_folder(session, out)
    start = e2e.wait_for("Start", lambda: session.find("//button[normalize-space()='Start']"))[0]
    e2e.DESKTOP.xdotool("mousemove", 0, 0)  # the pointer rests outside the page, as it would
    if away == "covered":
        other, cover = e2e.other_window(0, 0, out)
    time.sleep(2)  # the page settles after the drop and the dialog
    meter.start()
    display.start()
    encoders = waited_children_cpu_seconds(pid)
    started = time.time()
    session.call("POST", f"/element/{start}/click", {})
    if away == "hidden":
        e2e.DESKTOP.xdotool("windowunmap", e2e.DESKTOP.window())
    elif away == "covered":
        e2e.DESKTOP.xdotool("windowsize", cover, *e2e.SCREEN)
        e2e.DESKTOP.xdotool("windowraise", cover)
    outputs = expected_outputs(clips, out)
    # Watched from outside only, and seldom, so that the watching takes next to
    # nothing from the batch: the outputs in place and no encoder left.
    while not (all(os.path.exists(o) for o in outputs) and not e2e.children(pid, "ffmpeg")):
        time.sleep(0.1)
    _, cores = meter.stop()
    display.stop()
    # The last encoder counts once the program has waited for it.
    e2e.wait_for("the last encoder waited for", lambda: not e2e.children(pid, "ffmpeg", ended=True))
    encoders = waited_children_cpu_seconds(pid) - encoders
    # The batch ended when its last output was moved into place (its change
    # time), not when the watching saw it.
    seconds = max(os.stat(o).st_ctime for o in outputs) - started
    if away == "hidden":
        e2e.DESKTOP.xdotool("windowmap", e2e.DESKTOP.window())
        time.sleep(1)
    elif away == "covered":
        other.terminate()
        other.wait()
        time.sleep(1)
    return seconds, cores, encoders


def summary(pairs, ratios, evened):
    print(f"batch time, {pairs} (median of {len(ratios)}): {statistics.median(ratios):.3f}"
          f" (pairs from {min(ratios):.3f} to {max(ratios):.3f})")
    print(f"the same at even machine speed (median): {statistics.median(evened):.3f}"
          f" (pairs from {min(evened):.3f} to {max(evened):.3f})")


def control(args, clips, out):
    """The CLI against itself: both runs of a pair are the same batch, so
    whatever the figures stray from 1 is this machine's doing."""
    ratios, evened = [], []
    for i in range(args.pairs):
        first, first_encoders = run_cli(args.cli, clips, out)
        second, second_encoders = run_cli(args.cli, clips, out)
        ratio = first / second
        ratios.append(ratio)
        evened.append(ratio * second_encoders / first_encoders)
        print(f"pair {i + 1}: CLI {first:.1f} s, then CLI {second:.1f} s; ratio {ratio:.3f}; "
              f"encoders' CPU {first_encoders:.1f} s and {second_encoders:.1f} s; at even speed {evened[-1]:.3f}",
              flush=True)
    summary("first CLI / second CLI", ratios, evened)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--pairs", type=int, default=3)
    parser.add_argument("--clips", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=60)
    away = parser.add_mutually_exclusive_group()
    away.add_argument("--hidden", action="store_const", dest="away", const="hidden",
                      help="the window unmapped (hidden, as when minimised) while each batch runs")
    away.add_argument("--covered", action="store_const", dest="away", const="covered",
                      help="another program's window over all of it while each batch runs")
    away.add_argument("--control", action="store_true",
                      help="no window: the CLI against itself, to see the machine's own spread in these figures")
    parser.add_argument("--reduced-motion", action="store_true",
                        help="with the desktop's animations off, so nothing in the page moves: what the events alone cost")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="mivora-bench-window-")
    if args.reduced_motion:
        # GTK's animations off, which the web view shows as prefers-reduced-motion.
        os.makedirs(os.path.join(work, "xdg", "gtk-3.0"))
        with open(os.path.join(work, "xdg", "gtk-3.0", "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-enable-animations=false\n")
        os.environ["XDG_CONFIG_DIRS"] = os.path.join(work, "xdg")
    e2e.ARGS = argparse.Namespace(app=args.app, helper=args.helper, artifacts=work)
    try:
        print(f"clips: {args.clips} x {args.seconds} s, 1280x720, to PSP; {args.pairs} pairs"
              + ("; reduced motion" if args.reduced_motion else "")
              + ("; the CLI against itself" if args.control
                 else f"; window {args.away} while converting" if args.away else ""), flush=True)
        clips = make_clips(work, args.clips, args.seconds)
        out = os.path.join(work, "out")
        os.makedirs(out)
        if args.control:
            control(args, clips, out)
            return
        e2e.DESKTOP = e2e.Desktop()
        pid = e2e.DESKTOP.app_pid
        meter = Meter(own_processes(pid))
        display = Meter([e2e.DESKTOP.procs[0].pid])  # Xvfb
        names = {p: open(f"/proc/{p}/comm").read().strip() for p in meter.pids}
        print("window's processes:", ", ".join(f"{n} ({p})" for p, n in names.items()), flush=True)

        e2e.DESKTOP.xdotool("mousemove", 0, 0)
        time.sleep(3)
        meter.start()
        time.sleep(10)
        _, idle = meter.stop()
        print(f"idle window: {idle:.4f} cores over 10 s", flush=True)

        ratios, evened, cores = [], [], []
        for i in range(args.pairs):
            # Every other pair starts with the CLI, so that neither run always
            # follows the other (what the first leaves behind, a warmer cache).
            if i % 2:
                cli_time, cli_encoders = run_cli(args.cli, clips, out)
            window_time, window_cores, window_encoders = run_window(clips, out, meter, display, args.away)
            if not i % 2:
                cli_time, cli_encoders = run_cli(args.cli, clips, out)
            ratio = window_time / cli_time
            # The same encoder work takes this machine 10-20 % more or less CPU
            # time from one minute to the next: the encoders' CPU time in each
            # run gauges its speed then, and this ratio takes that drift out.
            even = ratio * cli_encoders / window_encoders
            ratios.append(ratio)
            evened.append(even)
            cores.append(window_cores)
            print(f"pair {i + 1}: window {window_time:.1f} s, {window_cores:.3f} cores ({meter.breakdown()}; "
                  f"display server {sum(display.parts.values()):.3f}); "
                  f"CLI {cli_time:.1f} s; ratio {ratio:.3f}; "
                  f"encoders' CPU {window_encoders:.1f} s and {cli_encoders:.1f} s; at even speed {even:.3f}", flush=True)
        summary("window / CLI", ratios, evened)
        print(f"window's own CPU during the batch (median): {statistics.median(cores):.3f} cores")
        print(f"idle window: {idle:.4f} cores")
    finally:
        if e2e.DESKTOP is not None:
            e2e.DESKTOP.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
