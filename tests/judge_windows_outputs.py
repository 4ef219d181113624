#!/usr/bin/env python3
"""Runs the Windows build's real-encoder conversion test under Wine and judges
its outputs with the build machine's ffprobe, which Wine cannot start.

    judge_windows_outputs.py WINE TEST_PROGRAM.exe
"""
import json
import os
import subprocess
import sys
import tempfile

from checks import Checks

TEST = "RealEncoder.ConvertsForEachTarget"
EXPECTED = {  # output file: codec facts of its video stream
    "PSP_clip.mp4": (480, 272, "Constrained Baseline", 30),
    "VITA_clip.mp4": (960, 544, "Main", 40),
    "PS3_clip.mp4": (1280, 720, "High", 41),
}


def main():
    wine, program = sys.argv[1], sys.argv[2]
    check = Checks()

    with tempfile.TemporaryDirectory(prefix="mivora-judge-") as keep:
        windows_keep = "Z:" + os.path.abspath(keep).replace("/", "\\")  # Wine's Z: drive is the root
        run = subprocess.run([wine, program, f"--gtest_filter={TEST}"], env={**os.environ, "MIVORA_JUDGE_DIR": windows_keep},
                             capture_output=True, text=True, errors="replace")
        sys.stdout.write(run.stdout[-4000:])
        check(run.returncode == 0 and "[  PASSED  ] 1 test" in run.stdout, f"{TEST} passes under Wine")
        for name, (width, height, profile, level) in EXPECTED.items():
            path = os.path.join(keep, name)
            probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                                    "stream=codec_type,codec_name,profile,level,width,height,pix_fmt,sample_rate,channels",
                                    "-of", "json", path], capture_output=True, text=True)
            if probe.returncode != 0:
                check(False, f"{name}: ffprobe reads it: {probe.stderr.strip()}")
                continue
            streams = {s["codec_type"]: s for s in json.loads(probe.stdout)["streams"]}
            video, audio = streams.get("video", {}), streams.get("audio", {})
            check(sorted(streams) == ["audio", "video"], f"{name}: one video and one audio stream")
            got = (video.get("codec_name"), video.get("width"), video.get("height"), video.get("profile"),
                   video.get("level"), video.get("pix_fmt"))
            check(got == ("h264", width, height, profile, level, "yuv420p"), f"{name}: video {got}")
            got = (audio.get("codec_name"), audio.get("sample_rate"), audio.get("channels"))
            check(got == ("aac", "44100", 2), f"{name}: audio {got}")
    return check.report()


if __name__ == "__main__":
    sys.exit(main())
