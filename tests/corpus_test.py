#!/usr/bin/env python3
"""The corpus of real media files through mivora-cli --json with the real
encoder: each file with the ending it must have, and every output judged by
the build machine's ffprobe and ffmpeg as the device would take it.

    corpus_test.py [--wine WINE] [--corpus FOLDER] MIVORA_CLI

The files are not kept in this repository: they are taken from the folder
given, or from $MIVORA_CORPUS, or else from shared/corpus in the nearest
folder above this tree that has one (the project's shared folder, laid beside
each clone). tests/corpus/SOURCES.md names each file's origin and licence.
Where none of these exists the test says so and is skipped (exit 77); a
corpus that lacks one of the table's files fails.

Every file is given to the PSP's batch; the rows marked for every target go
to the PS Vita's and the PS3's too. A file that converts must give one picture of
exactly the device's frame size where it had one (and none where it had only
sound or a cover), AAC sound where it had sound, square pixels, H.264 of the
target's profile and level at a frame rate within the device's limit and the
level's macroblock rate, the picture inside the frame at the shape it is
shown (measured: the part of the frame that is not black), its length, and
nothing ffmpeg calls an error when decoding it. A file that fails must give
its reason and an [ERROR] line saying why.

With --wine, mivora-cli.exe runs under Wine with the ffmpeg.exe beside it.
"""
import argparse
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
from fractions import Fraction as F

from checks import Checks


def find_corpus(given):
    if given or os.environ.get("MIVORA_CORPUS"):
        return os.path.abspath(given or os.environ["MIVORA_CORPUS"])
    folder = os.path.dirname(os.path.abspath(__file__))
    while True:
        candidate = os.path.join(folder, "shared", "corpus")
        if os.path.isdir(candidate):
            return candidate
        if os.path.dirname(folder) == folder:
            return None
        folder = os.path.dirname(folder)

# What each target's preset writes, and what its device plays: at most this
# many frames a second, and the H.264 level's macroblocks a second.
TARGETS = {
    "PSP": dict(prefix="PSP_", size=(480, 272), profiles={"Baseline", "Constrained Baseline"}, level=30,
                fps=30, macroblocks=40500),
    "PS Vita": dict(prefix="VITA_", size=(960, 544), profiles={"Main"}, level=40, fps=30, macroblocks=245760),
    "PS3": dict(prefix="PS3_", size=(1280, 720), profiles={"High"}, level=41, fps=60, macroblocks=245760),
}

SHORTER = r"\[WARN\] The converted file is [0-9.]+ s shorter than the original \(the original may be damaged or incomplete\)\."
NO_SOUND = r"\[WARN\] The sound could not be read and was left out\."
UNREADABLE = "Not a video Mivora can read"
DAMAGED = "Damaged or incomplete file"
NOTHING = "No picture or sound"


def ok(seconds, shape=None, sound=True, warn=(), length=True, every=False, dark=False, inner=F(1)):
    """A file that converts: `shape` is the picture's shape as shown (width /
    height, turned as it is shown), None for no picture; `length` whether the
    log gives the input's length (a Duration: line); `dark` for a picture
    that is black throughout, whose shape cannot be seen; `inner` the part of
    the picture's width that is not black in the file itself."""
    return dict(end="success", seconds=seconds, shape=shape, sound=sound, warn=warn, length=length, every=every,
                dark=dark, inner=inner)


def fails(reason, length=None, every=False):
    """A file that fails with `reason`; `length` False when no Duration: line may be logged."""
    return dict(end="failed", reason=reason, length=length, every=every, warn=())


TABLE = {
    # Containers and codecs people have.
    "sample.mp4": ok(1.08, F(3, 2), every=True),
    "avi-sample.avi": ok(4.08, F(960, 400)),
    "flv-sample.flv": ok(1.09, F(3, 2)),  # 1k fps, 60 tbr: the real rate is 29.97
    "sample_h264.ts": ok(1.0, F(854, 480), sound=False),
    "sample_h262_mpeg_audio.ps": ok(0.12, F(640, 426)),
    "theora-sample.ogv": ok(5.6, F(3, 2), sound=False),
    "bt601.mov": ok(1.04, F(640, 428)),
    "bbb_176x144_192kbps_15fps_mpeg4.mp4": ok(1.0, F(11, 9), sound=False),
    # The container's square pixels win over the stream's 12:11, as ffmpeg reads it.
    "bbb_176x144_128kbps_15fps_h263.3gp": ok(1.0, F(11, 9), sound=False),
    "h265_bframes.mp4": ok(1.0, F(854, 480), sound=False),
    "bbb_642x642_768kbps_30fps_vp9.webm": ok(3.0, F(1, 1), sound=False),
    "sample_av1.mkv": ok(1.0, F(9, 16), sound=False),
    "roadtrip-vp92-10bit.webm": ok(3.0, F(426, 240), sound=False),
    "hdr10-av1.mp4": ok(4.23, F(9, 16)),
    "iibbibb_editlist_videoonly.mp4": ok(12.0, F(11, 9), sound=False),  # H.264 4:4:4 at 1 fps
    "edit_list_positive_shift.mp4": ok(10.0, F(16, 9), dark=True),
    "sample_with_invalid_nalu.mp4": ok(1.0, F(3, 2), sound=False),
    "sample_mdat_too_long.mp4": ok(1.08, F(3, 2)),
    "GIF.gif": ok(0.1, F(1, 1), sound=False, length=False),  # one 8x8 frame
    # Turned: a phone held upright.
    "sample_rotate_and_reflect.mp4": ok(1.08, F(2, 3)),
    "sample_portrait.mp4": ok(1.08, F(2, 3)),
    "dolbyVision-hdr.MOV": ok(0.13, F(9, 16)),
    # Rates: nominal rates far above the real one, 60 fps, a variable rate.
    "sample_with_pgs_subtitles.mkv": ok(1.0, F(3, 2), every=True),  # 600 fps nominal
    "sample_with_vobsub.mp4": ok(1.0, F(3, 2)),  # 600 fps nominal
    "sample_with_srt.mkv": ok(1.07, F(3, 2)),
    "bbb_960x540_60fps_vp8.webm": ok(1.01, F(16, 9), every=True),  # VP9 60 fps, Vorbis 5.1
    "sample_with_colr_mdcv_and_clli.mp4": ok(1.02, F(16, 9)),  # AV1 10-bit 59.94 fps
    "sample_android_slow_motion.mp4": ok(0.53, F(16, 9), sound=False),
    # Pixels that are not square, interlaced broadcasts, tiny and huge frames.
    "bbb_800x640_768kbps_30fps_avc_non_reference_3b.mp4": ok(4.0, F(16, 9), sound=False, every=True),
    # 576i at 64:45, whose picture is 704 of its 720 columns (the broadcast's blanking).
    "test-025-head.ts": ok(1.76, F(16, 9), every=True, inner=F(704, 720)),
    "test-139.ts": ok(0.16, F(16, 9), dark=True),  # 1080i MPEG-2 4:2:2
    "test-100.1.ts": ok(0.02, F(16, 9), sound=False, dark=True),  # one 2160p HEVC 10-bit frame
    "sample_with_fake_auxiliary_tracks_interleaved_with_primary_video_tracks.mp4": ok(0.12, F(5, 6), sound=False),
    # Sound alone, and music with a cover: the cover is not a picture to convert.
    "bear_vorbis.ogg": ok(2.74),
    "wav-sample.wav": ok(1.0),
    "bear-id3.mp3": ok(2.74, every=True),
    "bear_with_picture.flac": ok(2.74),
    "covr-with-name.m4a": ok(3.69),
    # Readable picture, unreadable sound.
    "sample_fpcm_32le.mp4": ok(1.09, F(3, 2), sound=False, warn=(NO_SOUND,)),
    # A length that cannot be true (39:46:05 in a 106 kB file): none given, no warning.
    "sample_fragmented.mp4": ok(1.06, F(3, 2), length=False),
    # A download broken off at three quarters (cut here from sample.mp4).
    "sample-cut.mp4": ok(None, F(3, 2)),
    # What must fail, and why.
    "sample_vvc.mp4": fails(UNREADABLE),
    "sample_ac4.mp4": fails(UNREADABLE),
    "sample_mpegh_mhm1.mp4": fails(UNREADABLE),
    "ASF.wmv": fails(UNREADABLE),
    "emptyfile.mp3": fails(UNREADABLE),
    "subsample_encrypted_altref.webm": fails(DAMAGED),
    "invalid_vp9_bitstream-bug_1416.webm": fails(DAMAGED),
    # A muxer's test: its VP8 frames are not pictures, its sound is real.
    "accurate_cluster_duration_two_tracks.webm": fails(DAMAGED),
    "sample_fragmented_clearkey.mp4": fails(DAMAGED),
    # A camera's stream cut off at 1,344 bytes: its format only guessed, but
    # its picture and sound listed, so damaged, not unreadable.
    "M2TS.mts": fails(DAMAGED),
    "full_blocks.mkv": fails(NOTHING),
    # An audiobook's cover and chapters, its length 46:57:02, and a sound
    # stream with no samples in the file: nothing comes of it, and no picture
    # is listed (the cover is none).
    "nero-chapters.m4b": fails(NOTHING, length=False),
}


def probe(path):
    run = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                          "stream=codec_type,codec_name,width,height,sample_aspect_ratio,profile,level,"
                          "sample_rate,channels:format=duration", "-of", "json", path],
                         capture_output=True, text=True)
    return json.loads(run.stdout) if run.returncode == 0 else None


def frame_times(path):
    run = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
                          "-of", "csv=p=0", path], capture_output=True, text=True)
    return sorted(float(t) for t in run.stdout.split() if t.strip() not in ("", "N/A"))


def decode(path, picture, frames):
    """Decodes the whole output: the errors ffmpeg reports, and the size of
    the part of the picture that is not black (the padding is). The measure
    passes over a picture's first two frames: a short one is read again, in
    a pass of its own (the repeated time stamps would be errors)."""
    def run(again, measure):
        command = ["ffmpeg", "-hide_banner", "-nostats", "-loglevel", "level+info", *again, "-i", path]
        if measure:
            command += ["-vf", "cropdetect=limit=20:round=2:reset=0"]
        return subprocess.run([*command, "-f", "null", "-"], capture_output=True, text=True, errors="replace").stderr

    short = picture and frames < 8
    report = run([], picture and not short)
    errors = [line for line in report.splitlines() if "[error]" in line or "[fatal]" in line]
    if short:
        report = run(["-stream_loop", "3"], True)
    found = re.findall(r"crop=(\d+):(\d+):", report)
    return errors, (tuple(map(int, found[-1])) if found else None)


def fitted(shape, frame):
    """The size of a picture of `shape` fitted into `frame` (width, height)."""
    width, height = frame
    if shape >= F(width, height):
        return width, round(width / shape)
    return round(height * shape), height


def judge(name, row, target, output, logs, check):
    device = TARGETS[target]
    what = f"{target} {name}"
    facts = probe(output)
    if facts is None:
        check(False, f"{what}: ffprobe reads the output")
        return
    videos = [s for s in facts["streams"] if s["codec_type"] == "video"]
    times = []
    audios = [s for s in facts["streams"] if s["codec_type"] == "audio"]
    if row["shape"] is None:
        check(not videos, f"{what}: no picture (got {len(videos)} video streams)")
    elif check(len(videos) == 1, f"{what}: one picture (got {len(videos)})"):
        video = videos[0]
        got = (video.get("codec_name"), video.get("width"), video.get("height"))
        check(got == ("h264", *device["size"]), f"{what}: H.264 of {device['size']} (got {got})")
        # An unset pixel shape is taken as square, as the devices take every one.
        check(video.get("sample_aspect_ratio", "N/A") in ("1:1", "N/A", "0:1"),
              f"{what}: square pixels (got {video.get('sample_aspect_ratio')})")
        got = (video.get("profile"), video.get("level"))
        check(got[0] in device["profiles"] and got[1] == device["level"],
              f"{what}: profile {sorted(device['profiles'])} level {device['level']} (got {got})")
        # The rate a player meets: the shortest step between two frames.
        times = frame_times(output)
        steps = [b - a for a, b in zip(times, times[1:])]
        if steps:
            rate = 1 / max(min(steps), 1e-6)
            check(rate <= device["fps"] * 1.01, f"{what}: at most {device['fps']} frames a second (got {rate:.2f})")
            blocks = math.ceil(device["size"][0] / 16) * math.ceil(device["size"][1] / 16) * rate
            check(blocks <= device["macroblocks"],
                  f"{what}: {blocks:.0f} macroblocks a second within level {device['level']}'s {device['macroblocks']}")
    if row["sound"]:
        if check(len(audios) == 1, f"{what}: one sound stream (got {len(audios)})"):
            audio = audios[0]
            got = (audio.get("codec_name"), audio.get("sample_rate"), audio.get("channels"))
            check(got == ("aac", "44100", 2), f"{what}: AAC 44.1 kHz stereo (got {got})")
    else:
        check(not audios, f"{what}: no sound stream (got {len(audios)})")
    duration = float(facts["format"].get("duration", 0))
    if row["seconds"] is not None:
        check(abs(duration - row["seconds"]) <= 0.12 + 0.05 * row["seconds"],
              f"{what}: lasts {row['seconds']} s (got {duration:.3f})")
    errors, crop = decode(output, bool(videos), len(times))
    check(not errors, f"{what}: decodes without errors (got {errors[:3]})")
    if row["shape"] is not None and videos and not row["dark"]:
        width, height = fitted(row["shape"], device["size"])
        want = (round(width * row["inner"]), height)
        check(crop is not None and abs(crop[0] - want[0]) <= 6 and abs(crop[1] - want[1]) <= 6,
              f"{what}: a picture {want[0]}x{want[1]} inside the frame (got {crop})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine")
    parser.add_argument("--only", help="one target")
    parser.add_argument("--corpus", help="the folder of the corpus's files")
    parser.add_argument("cli")
    args = parser.parse_args()
    cli = os.path.abspath(args.cli)
    corpus = find_corpus(args.corpus)
    if corpus is None:
        print("SKIPPED: no corpus: no shared/corpus above this tree, no $MIVORA_CORPUS, no --corpus")
        return 77
    check = Checks()

    def native(path):
        # Wine's Z: drive is the root.
        return "Z:" + os.path.abspath(path).replace("/", "\\") if args.wine else path

    with tempfile.TemporaryDirectory(prefix="mivora-corpus-") as work:
        files = {}
        for name in TABLE:
            path = os.path.join(corpus, name)
            if name == "sample-cut.mp4":
                with open(os.path.join(corpus, "sample.mp4"), "rb") as f:
                    data = f.read()
                path = os.path.join(work, name)
                with open(path, "wb") as f:
                    f.write(data[:len(data) * 3 // 4])
            files[name] = path
        stored = sorted(n for n in os.listdir(corpus) if n != "SOURCES.md")
        check(stored == sorted(n for n in TABLE if n != "sample-cut.mp4"),
              f"every file of the corpus has its row (got {set(stored) ^ set(TABLE) - {'sample-cut.mp4'}})")

        for target in TARGETS if not args.only else [args.only]:
            names = [n for n, row in TABLE.items() if target == "PSP" or row["every"]]
            out = os.path.join(work, target.replace(" ", "-"))
            prefix = [args.wine] if args.wine else []
            proc = subprocess.run([*prefix, cli, "--json", "--target", target, "--output", native(out),
                                   *(native(files[n]) for n in names)],
                                  capture_output=True, text=True, errors="replace")
            done, logs, per_file = [], [], []
            for line in proc.stdout.splitlines():
                event = json.loads(line)
                if event["event"] == "log":
                    logs.append(event["payload"])
                elif event["event"] == "file_done":
                    done.append(event["payload"])
                    per_file.append(logs)
                    logs = []
            check(len(done) == len(names), f"{target}: one file_done per file (got {len(done)}): {proc.stderr[-2000:]}")
            kept = set()
            for name, payload, lines in zip(names, done, per_file):
                row = TABLE[name]
                got = (payload["status"], payload.get("reason"))
                want = (row["end"], row.get("reason"))
                if not check(got == want, f"{target} {name}: {want} (got {got}; log {lines[1:]})"):
                    continue
                warnings = [line for line in lines if line.startswith("[WARN]")]
                check(len(warnings) == len(row["warn"]) and all(re.fullmatch(w, line)
                                                                for w, line in zip(row["warn"], warnings)),
                      f"{target} {name}: warnings {list(row['warn'])} (got {warnings})")
                if row["length"] is not None:
                    said = any(line.strip().startswith("Duration:") for line in lines)
                    check(said == row["length"], f"{target} {name}: "
                          + ("gives its length" if row["length"] else "gives no length") + f" (log {lines[1:]})")
                if row["end"] == "failed":
                    check(any(line.startswith("[ERROR] ") for line in lines),
                          f"{target} {name}: an [ERROR] line says why (log {lines[1:]})")
                    continue
                stem = os.path.splitext(name)[0]
                kept.add(TARGETS[target]["prefix"] + stem + ".mp4")
                judge(name, row, target, os.path.join(out, TARGETS[target]["prefix"] + stem + ".mp4"), lines, check)
            left = set(os.listdir(out)) if os.path.isdir(out) else set()
            check(left == kept, f"{target}: only the successes' outputs (extra {left - kept}, missing {kept - left})")
            shutil.rmtree(out, ignore_errors=True)

    return check.report()


if __name__ == "__main__":
    sys.exit(main())
