#!/usr/bin/env python3
"""Converts a table of inputs people feed Mivora, each made small by the build
machine's ffmpeg, with the Windows mivora-cli.exe under Wine and the Windows
ffmpeg.exe it finds in the build folder; the build machine's ffprobe judges
every output.

    convert_inputs_windows.py WINE MIVORA_CLI.exe
"""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

from checks import Checks

PICTURE = "testsrc2=size=320x240:rate=25:duration=1.2"
TONE = "sine=frequency=440:sample_rate=48000:duration=1.2"
INPUTS = {  # name: how the build machine's ffmpeg makes it (after its test picture and tone)
    "vp9_opus.webm": ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"],
    "av1_no_audio.mkv": ["-map", "0:v", "-c:v", "libaom-av1", "-cpu-used", "8", "-row-mt", "1"],
    "mpeg4_mp3.avi": ["-c:v", "mpeg4", "-c:a", "libmp3lame"],
    "hevc_surround.mkv": ["-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error",
                          "-c:a", "aac", "-ac", "6"],
    "wmv2_wma.wmv": ["-c:v", "wmv2", "-c:a", "wmav2"],
    # ProRes 422 HQ: 10-bit 4:2:2, with PCM sound.
    "prores_10bit_422.mov": ["-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s24le"],
    # A phone held upright (its turn is written in below): ffmpeg turns the
    # picture by itself, with a filter it inserts.
    "rotated.mp4": ["-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-movflags", "+faststart"],
    "flv1_mp3.flv": ["-c:v", "flv", "-c:a", "libmp3lame", "-ar", "44100"],
}


def probe(path):
    run = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                          "stream=codec_type,codec_name,width,height,pix_fmt,sample_rate,channels:format=duration",
                          "-of", "json", path], capture_output=True, text=True)
    return json.loads(run.stdout) if run.returncode == 0 else None


def turn_upright(path):
    """Writes a quarter turn into an MP4 file's first track header (its
    display matrix), as a phone held upright does."""
    with open(path, "r+b") as f:
        data = f.read()
        tkhd = data.find(b"tkhd", data.find(b"moov"))
        assert tkhd > 0 and data[tkhd + 4] == 0, "a version 0 track header"
        # version and flags, 2 times, track, reserved, duration, reserved, layer..volume
        f.seek(tkhd + 4 + 4 + 4 * 5 + 8 + 8)
        f.write(struct.pack(">iiii", 0, 0x10000, 0, -0x10000))


def picture_width(path):
    """The width of what is not black in the output's picture."""
    run = subprocess.run(["ffmpeg", "-hide_banner", "-i", path, "-vf", "cropdetect=round=2:reset=0", "-f", "null", "-"],
                         capture_output=True, text=True)
    found = re.findall(r"crop=(\d+):", run.stderr)
    return int(found[-1]) if found else None


def main():
    wine, cli = sys.argv[1], sys.argv[2]
    check = Checks()

    with tempfile.TemporaryDirectory(prefix="mivora-inputs-") as work:
        inputs = []
        for name, args in INPUTS.items():
            path = os.path.join(work, name)
            subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", PICTURE,
                            "-f", "lavfi", "-i", TONE, *args, "-shortest", path], check=True)
            if name == "rotated.mp4":
                turn_upright(path)
            inputs.append(path)
        out = os.path.join(work, "out")

        def windows(path):
            # Wine's Z: drive is the root; asking winepath for each name starts Wine each time.
            return "Z:" + os.path.abspath(path).replace("/", "\\")

        run = subprocess.run([wine, cli, "--target", "PSP", "--output", windows(out), *map(windows, inputs)],
                             capture_output=True, text=True, errors="replace")
        check(run.returncode == 0, f"mivora-cli.exe exits 0 (got {run.returncode}): {run.stderr[-3000:]}")
        for name in INPUTS:
            stem = os.path.splitext(name)[0]
            output = os.path.join(out, f"PSP_{stem}.mp4")
            facts = probe(output)
            if facts is None:
                check(False, f"{name}: ffprobe reads PSP_{stem}.mp4")
                continue
            streams = {s["codec_type"]: s for s in facts["streams"]}
            video = streams.get("video", {})
            got = (video.get("codec_name"), video.get("width"), video.get("height"), video.get("pix_fmt"))
            check(got == ("h264", 480, 272, "yuv420p"), f"{name}: video {got}")
            if name.startswith("av1_no_audio"):
                check("audio" not in streams, f"{name}: no audio stream")
            else:
                audio = streams.get("audio", {})
                got = (audio.get("codec_name"), audio.get("sample_rate"), audio.get("channels"))
                check(got == ("aac", "44100", 2), f"{name}: audio {got}")
            # 320x240 fills the width; turned upright, 240x320 is 204 wide.
            width = picture_width(output)
            expected = 204 if name == "rotated.mp4" else 362
            check(width is not None and abs(width - expected) <= 4, f"{name}: a picture {expected} wide (got {width})")
            duration = float(facts["format"].get("duration", 0))
            check(abs(duration - 1.2) < 0.25, f"{name}: lasts 1.2 s (got {duration})")

        # An output folder past Windows' 260 characters, written with "." and
        # ".." in it: created, converted into, and its stale partial file swept
        # on the next batch.
        deep = os.path.join(work, *[f"{level}-" + "d" * 70 for level in range(5)])
        given = windows(os.path.join(work, "x")) + "\\..\\.\\" + windows(deep)[len(windows(work)) + 1:]
        check(len(given) > 300, f"the long output folder is long: {len(given)}")
        clip = inputs[list(INPUTS).index("mpeg4_mp3.avi")]
        run = subprocess.run([wine, cli, "--target", "PSP", "--output", given, windows(clip)],
                             capture_output=True, text=True, errors="replace")
        check(run.returncode == 0, f"a {len(given)}-character output folder: exits 0 (got {run.returncode}): {run.stderr[-3000:]}")
        facts = probe(os.path.join(deep, "PSP_mpeg4_mp3.mp4"))
        check(facts is not None and any(st.get("codec_name") == "h264" for st in facts["streams"]),
              f"a {len(given)}-character output folder: the output is there: {sorted(os.listdir(deep)) if os.path.isdir(deep) else None}")
        stale = os.path.join(deep, ".mivora-0123abcd.part.mp4")
        with open(stale, "wb") as f:
            f.write(b"left by a killed run")
        run = subprocess.run([wine, cli, "--target", "PS3", "--output", given, windows(clip)],
                             capture_output=True, text=True, errors="replace")
        check(run.returncode == 0 and not os.path.exists(stale),
              f"a {len(given)}-character output folder: a stale partial file is swept ({run.returncode}): {os.listdir(deep)}")
    return check.report()


if __name__ == "__main__":
    sys.exit(main())
