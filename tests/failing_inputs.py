#!/usr/bin/env python3
"""Files and faults people meet, each with the reason a failed file must give,
through mivora-cli with the real encoder; every output it keeps is judged by
the build machine's ffprobe.

    failing_inputs.py [--wine WINE] MIVORA_CLI

The inputs are made small here by the build machine's ffmpeg (or written byte
by byte): a text file named .mp4, an MP4 cut before its index, a one-pixel GIF
and a 1x1 WMV that hold no picture, a Matroska file of subtitles alone, a path
that does not exist, and, for what must still convert, a clip and a Matroska
file cut in the middle. Then the faults of the output side, real ones: a small
file system that fills up mid-conversion, a read-only one (both mounted in a
private mount namespace), the output folder removed mid-batch, and no encoder.

With --wine, mivora-cli.exe runs under Wine with the ffmpeg.exe beside it; the
mounted faults need a mount namespace of their own and run natively only.
"""
import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from checks import Checks

PSP = (480, 272)


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def clip(path, seconds, size="320x240"):
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={size}:rate=25:duration={seconds}",
           "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}",
           "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", path)


def make_inputs(work):
    """name: (path, reason or None for a success, [WARN] expected)"""
    p = lambda name: os.path.join(work, name)
    with open(p("notes.mp4"), "w") as f:
        f.write("Shopping list: milk, eggs, bread.\n")
    clip(p("whole.mp4"), 4)
    with open(p("whole.mp4"), "rb") as f:
        data = f.read()
    with open(p("cut.mp4"), "wb") as f:  # its index ("moov") comes last and is cut away
        f.write(data[:len(data) // 3])
    # GIF89a, 1x1, a colour table, and no image at all.
    with open(p("pixel.gif"), "wb") as f:
        f.write(b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x3b")
    # A WMV with its header and no frame; the encoder makes no 1x1 WMV, so a
    # 2x2 one's sizes are written over.
    ffmpeg("-f", "lavfi", "-i", "color=color=red:size=16x16:rate=5", "-vf", "scale=2:2", "-frames:v", "0",
           "-c:v", "wmv2", "-f", "asf", p("tiny.wmv"))
    with open(p("tiny.wmv"), "r+b") as f:
        data = bytearray(f.read())
        fourcc = data.find(b"WMV2")
        for at in (fourcc - 27, fourcc - 23, fourcc - 12, fourcc - 8):  # coded and bitmap sizes
            assert struct.unpack("<i", data[at:at + 4])[0] == 2
            data[at:at + 4] = struct.pack("<i", 1)
        f.seek(0)
        f.write(data)
    with open(p("words.srt"), "w") as f:
        f.write("1\n00:00:00,000 --> 00:00:01,000\nHello.\n")
    ffmpeg("-i", p("words.srt"), p("subtitles.mkv"))
    clip(p("long.mkv"), 12)
    with open(p("long.mkv"), "rb") as f:
        data = f.read()
    with open(p("broken-off.mkv"), "wb") as f:  # a copy that stopped at a third
        f.write(data[:len(data) // 3])
    return {
        "notes.mp4": ("Not a video Mivora can read", False),
        "cut.mp4": ("Damaged or incomplete file", False),
        # Each lists a picture that never comes: the file is incomplete.
        "pixel.gif": ("Damaged or incomplete file", False),
        "tiny.wmv": ("Damaged or incomplete file", False),
        "subtitles.mkv": ("No picture or sound", False),
        "gone.mkv": ("File missing", False),
        "whole.mp4": (None, False),
        "broken-off.mkv": (None, True),
    }


def probe(path):
    run = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,width,height",
                          "-of", "json", path], capture_output=True, text=True)
    return json.loads(run.stdout)["streams"] if run.returncode == 0 else None


class Runner:
    def __init__(self, cli, wine):
        self.cli, self.wine = cli, wine

    def path(self, path):
        # Wine's Z: drive is the root.
        return "Z:" + os.path.abspath(path).replace("/", "\\") if self.wine else path

    def command(self, out, files, cli=None):
        prefix = [self.wine] if self.wine else []
        return [*prefix, cli or self.cli, "--json", "--output", self.path(out), *map(self.path, files)]

    def run(self, out, files, env=None, cli=None, on_event=None, prefix=()):
        """Runs one batch; returns (exit code, the file_done payloads, log lines)."""
        proc = subprocess.Popen([*prefix, *self.command(out, files, cli)], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, errors="replace", env=env)
        done, logs = [], []
        for line in proc.stdout:
            event = json.loads(line)
            if event["event"] == "file_done":
                done.append(event["payload"])
            elif event["event"] == "log":
                logs.append(event["payload"])
            if on_event:
                on_event(event)
        proc.stderr.read()
        return proc.wait(), done, logs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine")
    parser.add_argument("cli")
    args = parser.parse_args()
    runner = Runner(os.path.abspath(args.cli), args.wine)
    check = Checks()

    with tempfile.TemporaryDirectory(prefix="mivora-failing-") as work:
        # The inputs, in one batch: each its reason, each success a picture of the device's size.
        inputs = make_inputs(work)
        out = os.path.join(work, "out")
        code, done, logs = runner.run(out, [os.path.join(work, name) for name in inputs])
        check(code == 1, f"exit 1 for a batch with failures (got {code})")
        check(len(done) == len(inputs), f"one file_done per input (got {len(done)})")
        for payload, (name, (reason, warned)) in zip(done, inputs.items()):
            want = "success" if reason is None else "failed"
            got = (payload["status"], payload.get("reason"))
            check(got == (want, reason), f"{name}: {want} {reason} (got {got})")
            if reason is None:
                streams = probe(os.path.join(out, "PSP_" + os.path.splitext(name)[0] + ".mp4"))
                sizes = [(s["width"], s["height"]) for s in streams or [] if s["codec_type"] == "video"]
                check(sizes == [PSP], f"{name}: one picture of {PSP} (got {sizes})")
        empty = [line for line in logs if line == "[ERROR] The converted file holds no picture or sound."]
        check(len(empty) == 2, f"an [ERROR] line for each output judged empty, the GIF's and the WMV's (got {empty})")
        warnings = [line for line in logs if line.startswith("[WARN]")]
        check(len(warnings) == 1 and warnings[0].startswith("[WARN] The converted file is ")
              and warnings[0].endswith(" s shorter than the original (the original may be damaged or incomplete)."),
              f"one [WARN] line, for the file cut short (got {warnings})")
        check(sorted(os.listdir(out)) == ["PSP_broken-off.mp4", "PSP_whole.mp4"],
              f"only the successes' outputs (got {sorted(os.listdir(out))})")

        # The output folder removed while the first file converts: whether it
        # goes before the temporary output is made or after, neither file can
        # be written, and nothing is left behind.
        longer = os.path.join(work, "long.mkv")
        gone = os.path.join(work, "gone-later")
        def remove_when_started(event):
            while event["event"] == "file_started" and os.path.isdir(gone):
                shutil.rmtree(gone, ignore_errors=True)
        code, done, _ = runner.run(gone, [longer, longer], on_event=remove_when_started)
        got = [(d["status"], d.get("reason")) for d in done]
        check(got == [("failed", "Output folder not writable")] * 2, f"folder removed mid-batch (got {got})")
        check(not os.path.exists(gone), "folder removed mid-batch: not made again")

        # The encoder killed from outside mid-file (as the out-of-memory killer
        # does): nothing else explains it, so the reason gives its exit code.
        victim = os.path.join(work, "out-killed")
        def kill_encoder(event):
            if event["event"] == "progress" and not kill_encoder.done:
                kill_encoder.done = kill_encoders_writing_to(victim, args.wine)
        kill_encoder.done = False
        code, done, _ = runner.run(victim, [longer], on_event=kill_encoder)
        got = [(d["status"], d.get("reason", "")) for d in done]
        check(kill_encoder.done and len(got) == 1 and got[0][0] == "failed"
              and got[0][1].startswith("Encoder failed (exit ") and got[0][1].endswith(")"),
              f"encoder killed: Encoder failed (exit N) (got {got})")
        if not args.wine:
            check(got[0][1] == "Encoder failed (exit 137)", f"encoder killed by SIGKILL: exit 137 (got {got})")

        # No encoder anywhere: a copy of the CLI far from the build's encoder, and nothing on the search path.
        lonely = os.path.join(work, "lonely")
        os.mkdir(lonely)
        cli_copy = os.path.join(lonely, os.path.basename(runner.cli))
        shutil.copy(runner.cli, cli_copy)
        env = dict(os.environ, PATH="/nonexistent")
        if args.wine:
            env["PATH"] = os.environ["PATH"]  # Wine's own search path has no encoder
            env["WINEPATH"] = ""
        small = os.path.join(work, "whole.mp4")
        code, done, _ = runner.run(os.path.join(work, "out-none"), [small], env=env, cli=cli_copy)
        got = [(d["status"], d.get("reason")) for d in done]
        check(got == [("failed", "Encoder not found")], f"no encoder (got {got})")

        if not args.wine:
            mounted_faults(runner, work, check)
            flush_order(runner, work, check)

    return check.report()


def kill_encoders_writing_to(folder, wine):
    """Kills each encoder process whose command line names `folder`; whether one was found."""
    needle = (("Z:" + os.path.abspath(folder).replace("/", "\\")) if wine else folder).encode()
    found = False
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read()
        except OSError:
            continue
        if needle in cmdline and b"-progress" in cmdline:
            try:
                os.kill(int(pid), 9)
                found = True
            except ProcessLookupError:
                pass
    return found


def mounted_faults(runner, work, check):
    """A full and a read-only file system, each a 1 MiB tmpfs mounted over the
    output folder in a mount namespace of its own (unshare), holding an older
    output of the name the first file converts to, which must stay as it was."""
    big = os.path.join(work, "big.mkv")
    clip(big, 40, size="640x360")  # about 2 MB when converted
    small = os.path.join(work, "whole.mp4")
    old = "an older output of the same name"
    # In the namespace: mount, put the older output in, make it read-only if
    # asked, run the batch, and leave what the folder holds where it can be read.
    script = ('f=$1; mount -t tmpfs -o size=1m tmpfs "$f" || exit 90; printf %s "$2" > "$f/PSP_big.mp4"; '
              'if [ "$3" = ro ]; then mount -o remount,ro "$f" || exit 91; fi; shift 3; "$@"; code=$?; '
              'ls -A "$f" > "$f.listing"; cat "$f/PSP_big.mp4" > "$f.old"; exit $code')
    for mode, expected, listing in [
        ("full", [("failed", "Disk full"), ("success", None)], ["PSP_big.mp4", "PSP_whole.mp4"]),
        ("ro", [("failed", "Output folder not writable")] * 2, ["PSP_big.mp4"]),
    ]:
        folder = os.path.join(work, "mounted-" + mode)
        os.mkdir(folder)
        prefix = ["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", folder, old, mode]
        code, done, _ = runner.run(folder, [big, small], prefix=prefix)
        got = [(d["status"], d.get("reason")) for d in done]
        check(code == 1 and got == expected, f"{mode}: {expected} (got {got}, exit {code})")
        with open(folder + ".listing") as f:
            names = sorted(f.read().split())
        check(names == listing, f"{mode}: the folder holds {listing}, no partial file (got {names})")
        with open(folder + ".old") as f:
            check(f.read() == old, f"{mode}: the older output untouched")


def flush_order(runner, work, check):
    """Under strace: the kept output's data is flushed before its rename, and
    its folder after it, so a power cut leaves the old file or the new one."""
    out, log = os.path.join(work, "flushed"), os.path.join(work, "strace.log")
    code, done, _ = runner.run(out, [os.path.join(work, "whole.mp4")], prefix=[
        "strace", "-f", "-qq", "-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2", "-o", log])
    check(code == 0 and [d["status"] for d in done] == ["success"], f"flush: the file converts (exit {code})")
    with open(log) as f:
        calls = [line.split(None, 1)[1] for line in f if " = " in line]
    partial_fd = folder_fd = None
    order = []
    for call in calls:
        fd = call.rsplit("= ", 1)[1].split()[0]
        if call.startswith("openat(") and ".mivora-" in call and "O_EXCL" in call:
            partial_fd = fd
        elif call.startswith("rename") and ".mivora-" in call and call.endswith("= 0\n") and "PSP_whole.mp4" in call:
            order.append("rename")
        elif call.startswith("openat(") and f'"{out}"' in call and "O_DIRECTORY" in call and order:
            folder_fd = fd
        elif call.startswith(("fsync(", "fdatasync(")) and call.endswith("= 0\n"):
            flushed = call[call.index("(") + 1:call.index(")")]
            if flushed == partial_fd and not order:
                order.append("flush data")
            elif flushed == folder_fd:
                order.append("flush folder")
    check(order == ["flush data", "rename", "flush folder"], f"flush order (got {order})")


if __name__ == "__main__":
    sys.exit(main())
