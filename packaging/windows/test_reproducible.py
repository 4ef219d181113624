#!/usr/bin/env python3
"""The Windows programs are the same bytes wherever they ship and however often
they are built: mivora.exe and mivora-cli.exe in the zip, in the setup program
and from a second build of the same sources in a folder of its own, stripped
as packing strips them; their headers carry the release's fixed time.

    test_reproducible.py --build BUILD --source SOURCE --version X.Y.Z --strip STRIP --epoch SECONDS

--epoch is the time the build puts into the programs' headers.
"""
import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

ARGS = None
PROGRAMS = {"mivora.exe": "mivora", "mivora-cli.exe": "mivora_cli"}


def pe_time(data):
    """The time stamp of a PE file's header."""
    pe, = struct.unpack_from("<I", data, 0x3C)
    return struct.unpack_from("<I", data, pe + 8)[0]


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class Reproducible(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        top = f"mivora-{ARGS.version}-win64/"
        with zipfile.ZipFile(os.path.join(ARGS.build, f"mivora-{ARGS.version}-win64.zip")) as z:
            cls.zipped = {name: z.read(top + name) for name in PROGRAMS}
        with tempfile.TemporaryDirectory(prefix="mivora-setup-") as work:
            setup = os.path.join(ARGS.build, f"mivora-{ARGS.version}-win64-setup.exe")
            subprocess.run(["7z", "x", "-y", f"-o{work}", setup, *(f"{name}.mivora-new" for name in PROGRAMS)],
                           capture_output=True, check=True)
            cls.packed = {}
            for name in PROGRAMS:
                with open(os.path.join(work, f"{name}.mivora-new"), "rb") as f:
                    cls.packed[name] = f.read()

    def test_the_zip_and_the_setup_program_ship_the_same_programs_with_a_fixed_time(self):
        for name in PROGRAMS:
            with self.subTest(name):
                self.assertEqual(sha256(self.packed[name]), sha256(self.zipped[name]))
                self.assertEqual(pe_time(self.zipped[name]), ARGS.epoch)

    def test_a_second_build_of_the_same_sources_gives_the_same_bytes(self):
        # A build folder of its own, configured afresh (it takes the first
        # build's fetched sources), its programs stripped as packing strips.
        with tempfile.TemporaryDirectory(prefix="mivora-again-") as work:
            tree = os.path.join(work, "build")
            env = {**os.environ, "SOURCE_DATE_EPOCH": str(ARGS.epoch)}
            configured = subprocess.run(
                ["cmake", "--preset", "windows", "-B", tree, "-DMIVORA_BUILD_TESTS=OFF",
                 f"-DMIVORA_BROTLI_SOURCE={ARGS.build}/brotli", f"-DWEBVIEW2_SDK_DIR={ARGS.build}/webview2"],
                cwd=ARGS.source, env=env, capture_output=True, text=True)
            self.assertEqual(configured.returncode, 0, configured.stderr[-2000:])
            built = subprocess.run(["cmake", "--build", tree, "-j2", "--target", *PROGRAMS.values()], env=env,
                                   capture_output=True, text=True)
            self.assertEqual(built.returncode, 0, built.stdout[-3000:])
            for name in PROGRAMS:
                stripped = os.path.join(work, name)
                subprocess.run([ARGS.strip, "-o", stripped, os.path.join(tree, name)], env=env, check=True)
                with open(stripped, "rb") as f:
                    again = f.read()
                with self.subTest(name):
                    self.assertEqual(sha256(again), sha256(self.zipped[name]))
            shutil.rmtree(tree)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("build", "source", "version", "strip"):
        parser.add_argument(f"--{option}", required=True)
    parser.add_argument("--epoch", type=int, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
