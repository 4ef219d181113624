#!/usr/bin/env python3
"""Start-up and idle memory of the desktop program against its floor, a bare
WebKitGTK window loading a one-line page, measured side by side in one run
under Xvfb.

  start-up: process start to the page's first answered invocation
  memory:   PSS of the process and its web processes, 3 s after that

Usage: startup.py --app build/mivora-automation --floor build/shell/bench/mivora-bench-floor [--rounds 5]
"""

import argparse
import os
import signal
import statistics
import subprocess
import tempfile
import time

GOAL_STARTUP = 1.05
GOAL_MEMORY = 1.10


def descendants(pid):
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
                parents.setdefault(int(stat[stat.rindex(")") + 2:].split()[1]), []).append(int(entry))
            except (OSError, ValueError):
                pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(parents.get(p, []))
    return found


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def measure(command, env):
    start_us = time.monotonic_ns() // 1000
    proc = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True, start_new_session=True)
    try:
        line = proc.stdout.readline().split()
        if len(line) != 2 or line[0] != "first-invoke":
            raise RuntimeError(f"{command[0]} did not report its first invocation")
        startup_ms = (int(line[1]) - start_us) / 1000
        time.sleep(3)
        memory_kib = sum(pss_kib(p) for p in descendants(proc.pid))
        return startup_ms, memory_kib / 1024
    finally:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    tmp = tempfile.mkdtemp(prefix="mivora-bench-")
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x900x24",
                             "-nolisten", "tcp"], pass_fds=[write_fd],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        display = f.readline().strip()
    # A session bus of our own: nothing autolaunches one that outlives the run.
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    env = dict(os.environ, DISPLAY=f":{display}", DBUS_SESSION_BUS_ADDRESS=bus.stdout.readline().strip(),
               NO_AT_BRIDGE="1", GDK_BACKEND="x11",
               XDG_CACHE_HOME=os.path.join(tmp, "cache"), XDG_DATA_HOME=os.path.join(tmp, "data"))
    try:
        results = {"mivora": [], "floor": []}
        measure([args.floor], env)  # warm the disk cache for both
        measure([args.app, "--report-startup"], env)
        for _ in range(args.rounds):  # alternate, so both see the same machine
            results["floor"].append(measure([args.floor], env))
            results["mivora"].append(measure([args.app, "--report-startup"], env))
    finally:
        for proc in (bus, xvfb):
            proc.terminate()
            proc.wait()

    med = {k: (statistics.median(s for s, _ in v), statistics.median(m for _, m in v)) for k, v in results.items()}
    print(f"{'':8}{'start-up (ms)':>16}{'memory PSS (MiB)':>20}   (median of {args.rounds})")
    for name in ("floor", "mivora"):
        print(f"{name:8}{med[name][0]:16.0f}{med[name][1]:20.1f}")
    startup_ratio = med["mivora"][0] / med["floor"][0]
    memory_ratio = med["mivora"][1] / med["floor"][1]
    print(f"{'ratio':8}{startup_ratio:15.2f}x{memory_ratio:19.2f}x")
    print(f"goals: start-up at most {GOAL_STARTUP}x ({'met' if startup_ratio <= GOAL_STARTUP else 'NOT met'}), "
          f"memory at most {GOAL_MEMORY}x ({'met' if memory_ratio <= GOAL_MEMORY else 'NOT met'})")


if __name__ == "__main__":
    main()
