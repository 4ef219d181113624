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
import shutil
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


def zip_files():
    """The zip's files by name, without its top folder."""
    top = f"mivora-{ARGS.version}-win64/"
    with zipfile.ZipFile(build(f"mivora-{ARGS.version}-win64.zip")) as z:
        return {name.removeprefix(top): z.read(name) for name in z.namelist() if not name.endswith("/")}


def setup_files():
    """What the setup program packs, unpacked by 7-Zip: the files it installs
    by the names they get (each is packed under its temporary name), and its
    plug-ins under $PLUGINSDIR/."""
    with tempfile.TemporaryDirectory(prefix="mivora-setup-") as work:
        subprocess.run(["7z", "x", "-y", f"-o{work}", build(f"mivora-{ARGS.version}-win64-setup.exe")],
                       capture_output=True, check=True)
        found = {}
        for root, _, names in os.walk(work):
            for name in names:
                path = os.path.join(root, name)
                found[os.path.relpath(path, work).removesuffix(".mivora-new")] = read_bytes(path)
        return found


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

    def orig_member(self, package, suffix):
        orig = next(data for name, data in self.tar.items() if re.match(rf"sources/{package}_.*\.orig\.tar\.", name))
        with tarfile.open(fileobj=io.BytesIO(orig)) as tar:
            return next(tar.extractfile(m).read() for m in tar.getmembers() if m.name.endswith(suffix))

    def test_its_licence_is_the_one_it_reports_and_every_text_says(self):
        run = subprocess.run([ARGS.wine, build("ffmpeg.exe"), "-hide_banner", "-L"], capture_output=True,
                             text=True, errors="replace", timeout=120)
        said = " ".join(run.stdout.split())
        reported = re.search(r"General Public License as published by the Free Software Foundation; "
                             r"either version (\d) of the License, or \(at your option\) any later version", said)
        self.assertIsNotNone(reported, said[-1000:])
        version = reported.group(1)
        self.assertEqual(version, "3", "configured as GPL version 3")
        # The licence text shipped is FFmpeg's own copy of that version.
        self.assertEqual(read_bytes(build("encoder", "ffmpeg-LICENSE.txt")),
                         self.orig_member("ffmpeg", f"/COPYING.GPLv{version}"))
        # The source note and the notices say the same version.
        conveyed = f"distributed under the GNU General Public License, version {version} or (at your option) any later"
        note = " ".join(text(read_bytes(build("encoder", "ffmpeg-SOURCE.txt"))).split())
        self.assertIn(conveyed, note)
        notices = text(read_bytes(build("NOTICES.txt")))
        for component in ("FFmpeg", "x264"):
            entry = re.search(rf"Component: {component} .*?\n(?=={{72}}|\Z)", notices, re.S).group(0)
            self.assertIn(f"License: GPL-2.0-or-later, here GPL-{version}.0-or-later\n", entry, component)
            self.assertIn(conveyed, " ".join(entry.split()), component)

    def test_the_ijg_credit_ffmpeg_asks_for_goes_with_the_program(self):
        # FFmpeg's licence file names the libjpeg files and asks for the credit
        # when only executables are distributed; Debian's patches leave them as
        # they are, as the texts say.
        licence = " ".join(text(self.orig_member("ffmpeg", "/LICENSE.md")).split())
        files = ("libavcodec/jfdctfst.c", "libavcodec/jfdctint_template.c", "libavcodec/jrevdct.c")
        for name in files:
            self.assertIn(f"`{name}`", licence)
        self.assertIn("you must credit the IJG in the documentation accompanying your program if you only "
                      "distribute executables", licence)
        debian = next(data for name, data in self.tar.items() if re.match(r"sources/ffmpeg_.*\.debian\.tar\.", name))
        with tarfile.open(fileobj=io.BytesIO(debian)) as tar:
            patches = b"".join(tar.extractfile(m).read() for m in tar.getmembers()
                               if m.isfile() and m.name.startswith("debian/patches/"))
        for name in files:
            self.assertNotIn(os.path.basename(name).encode(), patches)
        credit = "This software is based in part on the work of the Independent JPEG Group."
        self.assertIn(credit, " ".join(text(read_bytes(build("encoder", "ffmpeg-SOURCE.txt"))).split()))
        notices = text(read_bytes(build("NOTICES.txt")))
        ffmpeg = re.search(r"Component: FFmpeg .*?\n(?=={72}|\Z)", notices, re.S).group(0)
        self.assertIn(credit, " ".join(ffmpeg.split()))

    def test_the_source_tar_holds_every_file_each_dsc_names(self):
        built = {name: dsc for name, dsc in self.dscs.items() if name.startswith("sources/")}
        self.assertEqual({re.match(r"sources/([^_]+)_", name).group(1) for name in built}, PACKAGES)
        for name, dsc in self.dscs.items():
            listed = re.search(r"^Checksums-Sha256:\n((?: .*\n)+)", dsc, re.M).group(1).split("\n")
            files = dict(reversed(line.split()[::2]) for line in listed if line.strip())
            self.assertTrue(any(".orig.tar." in f for f in files) and any(".debian.tar." in f for f in files), name)
            folder = os.path.dirname(name)
            for file, digest in files.items():
                self.assertIn(f"{folder}/{file}", self.tar, name)
                self.assertEqual(sha256(self.tar[f"{folder}/{file}"]), digest, file)
        with open(os.path.join(ARGS.source, "scripts/windows-encoder"), "rb") as f:
            self.assertEqual(self.tar["scripts/windows-encoder"], f.read())
        self.assertIn("scripts/windows-encoder --from-sources sources out", text(self.tar["REBUILD.txt"]))

    def toolchain(self):
        """The packages build-info.txt records, by name, with their versions."""
        return dict(re.findall(r"^toolchain package: (\S+) (\S+)$", text(self.tar["build-info.txt"]), re.M))

    def test_the_runtime_linked_in_has_its_source_at_the_version_built_with(self):
        # The mingw-w64 C runtime and winpthreads come from mingw-w64-x86-64-dev,
        # built from the mingw-w64 source package (a binary-only rebuild adds +bN).
        version = re.sub(r"\+b\d+$", "", self.toolchain()["mingw-w64-x86-64-dev"])
        runtime = sorted(name for name in self.dscs if not name.startswith("sources/"))
        self.assertEqual(runtime, [f"runtime-sources/mingw-w64_{version.split(':')[-1]}.dsc"])
        self.assertRegex(self.dscs[runtime[0]], rf"(?m)^Version: {re.escape(version)}$")
        self.assertIn("runtime-sources/", text(self.tar["REBUILD.txt"]))
        self.assertIn(f"mingw-w64 {version}", " ".join(text(read_bytes(build("encoder", "ffmpeg-SOURCE.txt"))).split()))

    def test_the_rebuild_text_names_what_the_tar_holds_and_the_exact_toolchain(self):
        rebuild = text(self.tar["REBUILD.txt"])
        # Its list of the folder's files is the folder; every path it names is there.
        listed = set(re.findall(r"^  ((?:sources|runtime-sources|scripts)/\S+|REBUILD\.txt|build-info\.txt)$", rebuild,
                                re.M))
        self.assertEqual(listed, set(self.tar))
        for path in re.findall(r"(?<![\w/.-])((?:scripts|sources|runtime-sources)/[\w.+~-]+)", rebuild):
            self.assertIn(path, self.tar)
        # build-info.txt lists every package of the script's toolchain, as installed
        # (their versions are the cache entry's key), and the rebuild text
        # installs exactly those versions.
        with open(os.path.join(ARGS.source, "scripts/windows-encoder")) as f:
            declared = re.search(r"^toolchain=\(([^)]*)\)", f.read(), re.M).group(1).split()
        recorded = self.toolchain()
        self.assertEqual(sorted(recorded), sorted(declared))
        installed = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${Version}\n", *declared], capture_output=True,
                                   text=True, check=True).stdout
        self.assertEqual(recorded, dict(line.split() for line in installed.splitlines()))
        install = re.search(r"apt-get install ((?:[^\n]*\\\n)*[^\n]*)", rebuild).group(1)
        pinned = dict(re.findall(r"(?<!\S)([a-z0-9][a-z0-9.+-]+)=(\S+)", install))
        self.assertEqual(pinned, recorded)
        self.assertIn(f"\n{self.recorded}\n", rebuild)

    def test_build_info_records_the_package_of_every_tool_and_library_the_build_uses(self):
        # What the build runs and links in, found as the build finds it; each
        # file's package must be among those build-info.txt records (and the
        # cache key covers), or a new version of it would go unnoticed.
        triple = "x86_64-w64-mingw32"
        cc = f"{triple}-gcc-posix"
        paths = [shutil.which(tool) for tool in (cc, f"{triple}-ar", f"{triple}-strip", f"{triple}-windres",
                                                 f"{triple}-objdump", "nasm", "meson", "ninja", "pkg-config", "make",
                                                 "dpkg-source")]
        for option in ("-print-prog-name=cc1", "-print-prog-name=as", "-print-prog-name=ld",
                       "-print-libgcc-file-name", "-print-file-name=libgcc_eh.a", "-print-file-name=libwinpthread.a",
                       "-print-file-name=libmsvcrt.a", "-print-file-name=crt2.o"):
            paths.append(subprocess.run([cc, option], capture_output=True, text=True, check=True).stdout.strip())
        self.assertNotIn(None, paths)
        owners = {}
        for path in paths:
            path = shutil.which(path) or os.path.realpath(path)
            found = subprocess.run(["dpkg", "-S", os.path.realpath(path)], capture_output=True, text=True)
            self.assertEqual(found.returncode, 0, f"{path}: {found.stderr}")
            owners[found.stdout.split(":")[0]] = path
        # A package built from the same source at the same version as one that
        # is recorded came out of the same build (pkg-config and pkgconf-bin),
        # and installing the recorded one at its version brings it along.
        def source_of(package):
            query = ["dpkg-query", "-W", "-f=${source:Package} ${source:Version}", package]
            found = subprocess.run(query, capture_output=True, text=True)
            return found.stdout if found.returncode == 0 else None
        recorded_sources = {source_of(package) for package in self.toolchain()}
        missing = {package: path for package, path in owners.items()
                   if package not in self.toolchain() and source_of(package) not in recorded_sources}
        self.assertEqual(missing, {}, "packages the build uses that build-info.txt does not record")

    def test_the_source_note_names_the_exact_versions_and_where_the_source_is(self):
        note = text(read_bytes(build("encoder", "ffmpeg-SOURCE.txt")))
        for name, dsc in self.dscs.items():
            if not name.startswith("sources/"):
                continue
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
            with tarfile.open(build(f"mivora-{ARGS.version}-encoder-source.tar")) as tar:
                for member in tar.getmembers():
                    folder = os.path.dirname(member.name.partition("/")[2])
                    if member.isfile() and folder in ("sources", "runtime-sources"):
                        os.makedirs(os.path.join(entry, folder), exist_ok=True)
                        with open(os.path.join(entry, folder, os.path.basename(member.name)), "wb") as f:
                            f.write(tar.extractfile(member).read())
                info = tar.extractfile(f"mivora-{ARGS.version}-encoder-source/build-info.txt").read()
            for name, data in (("ffmpeg.exe", read_bytes(build("ffmpeg.exe"))), ("build-info.txt", info),
                               ("ffmpeg-LICENSE.txt", read_bytes(build("encoder", "ffmpeg-LICENSE.txt"))),
                               ("ffmpeg.exe.sha256", read_bytes(build("encoder", "ffmpeg.exe.sha256")))):
                with open(os.path.join(entry, name), "wb") as f:
                    f.write(data)
            out = os.path.join(work, "build")
            # (Another umask than the build's: the tar's modes must not follow it.)
            run = subprocess.run([script, out], env=env, capture_output=True, text=True,
                                 preexec_fn=lambda: os.umask(0o077))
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
        files = zip_files()
        copyrights = {name for name in files if re.fullmatch(r"copyright-[a-z0-9.+-]+\.txt", name)}
        self.assertEqual(set(files) - copyrights,
                         {"mivora.exe", "mivora-cli.exe", "ffmpeg.exe", "ffmpeg-LICENSE.txt", "ffmpeg-SOURCE.txt",
                          "NOTICES.txt", "README-Windows.txt", "LICENSE.txt"})
        self.assertEqual(sha256(files["ffmpeg.exe"]), read_bytes(build("encoder", "ffmpeg.exe.sha256")).split()[0].decode())
        self.assertEqual(files["ffmpeg-LICENSE.txt"], read_bytes(build("encoder", "ffmpeg-LICENSE.txt")))
        self.assertEqual(files["NOTICES.txt"], read_bytes(build("NOTICES.txt")))
        # Mivora's own licence: where its source is, then the source's LICENSE
        # (the GPL version 3), with CRLF ends.
        licence = read_bytes(os.path.join(ARGS.source, "LICENSE"))
        self.assertIn(b"GNU GENERAL PUBLIC LICENSE\n                       Version 3, 29 June 2007", licence)
        self.assertTrue(files["LICENSE.txt"].endswith(b"\r\n\r\n" + licence.replace(b"\n", b"\r\n")))
        readme = files["README-Windows.txt"]
        self.assertEqual(readme.count(b"\n"), readme.count(b"\r\n"), "CRLF line ends only")
        for name in set(files) - copyrights:
            self.assertIn(name.encode(), readme)
        self.assertIn(b"copyright-*.txt", readme)
        self.assertIn(b"%LOCALAPPDATA%\\Telvaro", readme)

    def test_every_text_gives_the_addresses_of_both_sources(self):
        # Whoever got Mivora through winget has only these files: each says
        # where the encoder's source tar and Mivora's own source are, as the
        # build was told to publish them (no @field@ left unfilled).
        cache = read_bytes(build("CMakeCache.txt")).decode()
        download = re.search(r"^MIVORA_DOWNLOAD_URL:STRING=(.*)$", cache, re.M).group(1)
        source = re.search(r"^MIVORA_SOURCE_URL:STRING=(.*)$", cache, re.M).group(1)
        self.assertTrue(download.startswith("https://") and source.startswith("https://"), (download, source))
        tar = f"{download}mivora-{ARGS.version}-encoder-source.tar"
        files = zip_files()
        for name, addresses in (("ffmpeg-SOURCE.txt", (tar, source)), ("README-Windows.txt", (tar, source)),
                                ("LICENSE.txt", (source,))):
            said = text(files[name])
            self.assertNotRegex(said, r"@[A-Z_]+@", name)
            for address in addresses:
                self.assertRegex(said, rf"(?m)^ *{re.escape(address)}$", name)


class Notices(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.notices = text(read_bytes(build("NOTICES.txt")))

    def test_each_source_package_built_in_ships_its_copyright_file_in_the_zip_and_the_setup(self):
        # The packages the binaries are built from: ffmpeg.exe's, as
        # build-info.txt lists them; the runtime the compiler links into every
        # program (mingw-w64, GCC's); the desktop program's Brotli; and NSIS,
        # of which the setup program and its uninstaller are made. Each one's
        # debian/copyright, byte for byte, is Debian's record of every file's
        # licence, those with a licence of their own inside FFmpeg among them.
        with tarfile.open(build(f"mivora-{ARGS.version}-encoder-source.tar")) as tar:
            members = {m.name.split("/", 1)[1]: m for m in tar.getmembers() if m.isfile()}
            info = text(tar.extractfile(members["build-info.txt"]).read())

            def debian_copyright(folder, package):
                name = next(n for n in members if re.fullmatch(rf"{folder}/{package}_[^/]*\.debian\.tar\.\w+", n))
                with tarfile.open(fileobj=io.BytesIO(tar.extractfile(members[name]).read())) as debian:
                    return debian.extractfile("debian/copyright").read()

            built = re.findall(r"^([a-z0-9][a-z0-9.+-]+) \S+$", info.split("\ntoolchain:")[0], re.M)
            self.assertEqual(set(built), PACKAGES)
            expected = {package: debian_copyright("sources", package) for package in built}
            expected["mingw-w64"] = debian_copyright("runtime-sources", "mingw-w64")
        toolchain = dict(re.findall(r"^toolchain package: (\S+) (\S+)$", info, re.M))

        def source_of(package):
            return subprocess.run(["dpkg-query", "-W", "-f=${source:Package}", package], capture_output=True,
                                  text=True, check=True).stdout
        self.assertEqual(source_of("mingw-w64-x86-64-dev"), "mingw-w64")
        libgcc = source_of("gcc-mingw-w64-x86-64-posix-runtime")
        self.assertIn("gcc-mingw-w64-x86-64-posix-runtime", toolchain)
        expected[libgcc] = read_bytes("/usr/share/doc/gcc-mingw-w64-base/copyright")
        expected["brotli"] = read_bytes(build("brotli", "debian", "copyright"))
        expected[source_of("nsis")] = read_bytes("/usr/share/doc/nsis/copyright")

        packages = {"zip": zip_files(), "setup": setup_files()}
        for package, copyright in expected.items():
            name = f"copyright-{package}.txt"
            for where, files in packages.items():
                with self.subTest(package=package, where=where):
                    self.assertEqual(files.get(name), copyright, f"{name} in the {where}")
            self.assertRegex(self.notices, rf"\nCopyright file: {re.escape(name)} ", package)
        self.assertIn("Component: NSIS ", self.notices)

    def test_the_files_with_licences_of_their_own_inside_ffmpeg_exe_are_credited(self):
        # FFmpeg's and x264's files that carry an MIT, BSD or ISC licence (whose
        # notices must go with a binary) are in the programs built here.
        files = zip_files()
        for package, paths in (("ffmpeg", ("libavcodec/speexdec.c", "libavformat/oggdec.c", "libavutil/avsscanf.c",
                                           "libavcodec/nellymoserdec.c", "libavcodec/x86/vc1dsp_mmx.c",
                                           "libavutil/x86/x86inc.asm", "libavcodec/zerocodec.c",
                                           "libavcodec/interplayacm.c")),
                               ("x264", ("common/x86/x86inc.asm",)), ("dav1d", ("src/ext/x86/x86inc.asm",))):
            shipped = text(files[f"copyright-{package}.txt"])
            for path in paths:
                self.assertRegex(shipped, rf"(?m)^(Files:)? +{re.escape(path)}$", path)
        self.assertIn("Redistributions in binary form must reproduce", text(files["copyright-ffmpeg.txt"]))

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
