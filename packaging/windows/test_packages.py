#!/usr/bin/env python3
"""Checks what the Windows packages ship beside the programs: the encoder
built from Debian's sources, its licence and source note, its corresponding
source tar, the zip's files and the notices.

    test_packages.py --build BUILD_DIR --source SOURCE_DIR --version VERSION --wine WINE
"""
import argparse
import hashlib
import io
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

import pefile

ARGS = None
# Windows' own DLLs, which every Windows has.
SYSTEM_DLLS = {"advapi32.dll", "bcrypt.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll", "psapi.dll",
               "shell32.dll", "user32.dll"}
PACKAGES = {"ffmpeg", "x264", "dav1d", "zlib"}


def build(*parts):
    return os.path.join(ARGS.build, *parts)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def text(data):
    return data.decode("utf-8").replace("\r\n", "\n")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class Encoder(unittest.TestCase):
    """ffmpeg.exe as built, and the texts that go with it."""

    @classmethod
    def setUpClass(cls):
        cls.exe = read_bytes(build("ffmpeg.exe"))
        cls.recorded = read_bytes(build("encoder", "ffmpeg.exe.sha256")).split()[0].decode()
        with tarfile.open(build(f"mivora-{ARGS.version}-encoder-source.tar")) as tar:
            cls.tar = {m.name.split("/", 1)[1]: tar.extractfile(m).read() for m in tar.getmembers()
                       if m.isfile()}
            # Dated, as the build is, by FFmpeg's Debian changelog.
            cls.source_date = tar.getmembers()[0].mtime
        cls.dscs = {name: text(data) for name, data in cls.tar.items() if name.endswith(".dsc")}

    def test_an_x64_program_importing_system_dlls_only_with_its_recorded_hash(self):
        pe = pefile.PE(data=self.exe)
        self.assertEqual(pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        imports = {entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT}
        self.assertTrue(imports <= SYSTEM_DLLS, imports - SYSTEM_DLLS)
        self.assertIn(pe.FILE_HEADER.TimeDateStamp, (0, self.source_date), "no build time in the header")
        self.assertEqual(sha256(self.exe), self.recorded)

    def test_its_licence_is_the_one_it_reports_and_the_source_carries(self):
        run = subprocess.run([ARGS.wine, build("ffmpeg.exe"), "-hide_banner", "-L"], capture_output=True,
                             text=True, errors="replace", timeout=120)
        said = " ".join(run.stdout.split())
        self.assertIn("either version 2 of the License, or (at your option) any later version", said)
        orig = next(data for name, data in self.tar.items() if re.match(r"sources/ffmpeg_.*\.orig\.tar\.xz$", name))
        with tarfile.open(fileobj=io.BytesIO(orig)) as tar:
            copying = next(tar.extractfile(m).read() for m in tar.getmembers() if m.name.endswith("/COPYING.GPLv2"))
        self.assertEqual(read_bytes(build("encoder", "ffmpeg-LICENSE.txt")), copying)

    def test_the_source_tar_holds_every_file_each_dsc_names(self):
        self.assertEqual({re.match(r"sources/([^_]+)_", name).group(1) for name in self.dscs}, PACKAGES)
        for name, dsc in self.dscs.items():
            listed = re.search(r"^Checksums-Sha256:\n((?: .*\n)+)", dsc, re.M).group(1).split("\n")
            files = dict(reversed(line.split()[::2]) for line in listed if line.strip())
            self.assertTrue(any(".orig.tar." in f for f in files) and any(".debian.tar." in f for f in files), name)
            for file, digest in files.items():
                self.assertIn(f"sources/{file}", self.tar, name)
                self.assertEqual(sha256(self.tar[f"sources/{file}"]), digest, file)
        with open(os.path.join(ARGS.source, "scripts/windows-encoder"), "rb") as f:
            self.assertEqual(self.tar["scripts/windows-encoder"], f.read())
        self.assertIn("scripts/windows-encoder --from-sources sources out", text(self.tar["REBUILD.txt"]))

    def test_the_source_note_names_the_exact_versions_and_where_the_source_is(self):
        note = text(read_bytes(build("encoder", "ffmpeg-SOURCE.txt")))
        for dsc in self.dscs.values():
            package = re.search(r"^Source: (.*)$", dsc, re.M).group(1)
            version = re.search(r"^Version: (.*)$", dsc, re.M).group(1)
            self.assertRegex(note, rf"\n +{package} {re.escape(version)} ")
        self.assertIn(f"mivora-{ARGS.version}-encoder-source.tar", note)
        self.assertIn("On request", note)
        self.assertIn(self.recorded, note)


class Cache(unittest.TestCase):
    """scripts/windows-encoder with a cache of its own: a cached program is
    placed as it is, and refused once its bytes differ from those recorded."""

    def test_a_cached_program_is_used_only_with_its_recorded_hash(self):
        script = os.path.join(ARGS.source, "scripts/windows-encoder")
        with tempfile.TemporaryDirectory(prefix="mivora-cache-") as work:
            env = {**os.environ, "MIVORA_ENCODER_CACHE": os.path.join(work, "cache")}
            entry = subprocess.run([script, "--cache-entry"], env=env, capture_output=True, text=True,
                                   check=True).stdout.strip()
            self.assertTrue(entry.startswith(os.path.join(work, "cache") + "/"), entry)
            # The entry as a build leaves it, from what this build folder holds.
            os.makedirs(os.path.join(entry, "sources"))
            with tarfile.open(build(f"mivora-{ARGS.version}-encoder-source.tar")) as tar:
                for member in tar.getmembers():
                    if member.isfile() and member.name.split("/", 1)[1].startswith("sources/"):
                        with open(os.path.join(entry, "sources", os.path.basename(member.name)), "wb") as f:
                            f.write(tar.extractfile(member).read())
                info = tar.extractfile(f"mivora-{ARGS.version}-encoder-source/build-info.txt").read()
            for name, data in (("ffmpeg.exe", read_bytes(build("ffmpeg.exe"))), ("build-info.txt", info),
                               ("ffmpeg-LICENSE.txt", read_bytes(build("encoder", "ffmpeg-LICENSE.txt"))),
                               ("ffmpeg.exe.sha256", read_bytes(build("encoder", "ffmpeg.exe.sha256")))):
                with open(os.path.join(entry, name), "wb") as f:
                    f.write(data)
            out = os.path.join(work, "build")
            run = subprocess.run([script, out], env=env, capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertNotIn("building", run.stderr)
            self.assertEqual(read_bytes(os.path.join(out, "ffmpeg.exe")), read_bytes(build("ffmpeg.exe")))
            self.assertEqual(read_bytes(os.path.join(out, f"mivora-{ARGS.version}-encoder-source.tar")),
                             read_bytes(build(f"mivora-{ARGS.version}-encoder-source.tar")), "the same bytes again")

            with open(os.path.join(entry, "ffmpeg.exe"), "ab") as f:
                f.write(b"\0")
            os.remove(os.path.join(out, "ffmpeg.exe"))
            run = subprocess.run([script, out], env=env, capture_output=True, text=True)
            self.assertNotEqual(run.returncode, 0)
            self.assertIn("does not have the SHA-256 recorded when it was built", run.stderr)
            self.assertFalse(os.path.exists(os.path.join(out, "ffmpeg.exe")))


class Zip(unittest.TestCase):
    def test_it_ships_the_encoder_as_built_with_its_texts_mivoras_licence_and_a_windows_readme(self):
        top = f"mivora-{ARGS.version}-win64/"
        with zipfile.ZipFile(build(f"mivora-{ARGS.version}-win64.zip")) as z:
            files = {name.removeprefix(top): z.read(name) for name in z.namelist() if not name.endswith("/")}
        self.assertEqual(set(files), {"mivora.exe", "mivora-cli.exe", "ffmpeg.exe", "ffmpeg-LICENSE.txt",
                                      "ffmpeg-SOURCE.txt", "NOTICES.txt", "README-Windows.txt", "LICENSE.txt"})
        self.assertEqual(sha256(files["ffmpeg.exe"]), read_bytes(build("encoder", "ffmpeg.exe.sha256")).split()[0].decode())
        for name in ("ffmpeg-LICENSE.txt", "ffmpeg-SOURCE.txt"):
            self.assertEqual(files[name], read_bytes(build("encoder", name)), name)
        self.assertEqual(files["NOTICES.txt"], read_bytes(build("NOTICES.txt")))
        # Mivora's own licence, the source's LICENSE (the GPL version 3) with CRLF ends.
        licence = read_bytes(os.path.join(ARGS.source, "LICENSE"))
        self.assertIn(b"GNU GENERAL PUBLIC LICENSE\n                       Version 3, 29 June 2007", licence)
        self.assertEqual(files["LICENSE.txt"], licence.replace(b"\n", b"\r\n"))
        readme = files["README-Windows.txt"]
        self.assertEqual(readme.count(b"\n"), readme.count(b"\r\n"), "CRLF line ends only")
        for name in files:
            self.assertIn(name.encode(), readme)
        self.assertIn(b"%LOCALAPPDATA%\\Telvaro", readme)


class Notices(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.notices = text(read_bytes(build("NOTICES.txt")))

    def assert_carries(self, path):
        self.assertIn(text(read_bytes(path)).strip("\n"), self.notices, path)

    def test_every_licence_text_of_the_windows_programs_in_full(self):
        with open(os.path.join(ARGS.source, "packaging/notices/THIRD-PARTY-NOTICES.txt")) as f:
            self.assertTrue(self.notices.startswith(f.read().strip("\n")), "the notices every package ships first")
        for path in (build("webview2", "LICENSE.txt"), build("mingw-w64", "COPYING.MinGW-w64-runtime.txt"),
                     build("mingw-w64", "winpthreads-COPYING.txt"), build("brotli", "LICENSE"),
                     build("encoder", "dav1d-COPYING.txt"), build("encoder", "zlib-LICENSE.txt")):
            self.assert_carries(path)
        self.assertIn("GCC RUNTIME LIBRARY EXCEPTION\n\nVersion 3.1", self.notices)

    def test_versions_as_built(self):
        with open(build("brotli", "debian", "changelog")) as f:
            brotli = re.match(r"brotli \(([^-)]+)", f.readline()).group(1)
        self.assertIn(f"Component: Brotli {brotli}\n", self.notices)
        for line in text(read_bytes(build("encoder", "versions.txt"))).splitlines():
            package, _, debian_version = line.split()
            self.assertIn(f"source package {package} {debian_version}\n", self.notices)
        self.assertIn("Component: FFmpeg 5.1.", self.notices)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("build", "source", "version", "wine"):
        parser.add_argument(f"--{option}", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
