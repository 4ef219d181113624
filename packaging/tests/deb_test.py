#!/usr/bin/env python3
"""Checks of the Debian package that need no installing: the desktop entry and
the AppStream metadata validate, the manual page covers mivora-cli's options,
the release notes name this version, the notices cover the page's packages,
and the .deb holds the files and dependencies a desktop program needs. With
--deb, that .deb (the one `make package` ships) is checked and also linted;
without it, one that CPack builds from this build.

  deb_test.py --source DIR --build DIR --version X.Y.Z --id APPLICATION_ID --package NAME [--deb FILE]
"""

import argparse
import glob
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

ARGS = None


def run(*command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", data[16:24])


def icon_sources():
    """hicolor path -> the pixel size it must have, from shell/icons."""
    wanted = {}
    for path in glob.glob(os.path.join(ARGS.source, "shell/icons/*.png")):
        m = re.fullmatch(r"(\d+)x(\d+)(@2x)?\.png", os.path.basename(path))
        if not m:
            continue
        size, scale = int(m.group(1)), 2 if m.group(3) else 1
        folder = f"{size}x{size}" + ("@2" if scale == 2 else "")
        wanted[f"usr/share/icons/hicolor/{folder}/apps/{ARGS.id}.png"] = size * scale
    if os.path.exists(os.path.join(ARGS.source, "shell/icons/icon.svg")):
        wanted[f"usr/share/icons/hicolor/scalable/apps/{ARGS.id}.svg"] = None
    return wanted


class Metadata(unittest.TestCase):
    def metainfo(self):
        return os.path.join(ARGS.build, "packaging", f"{ARGS.id}.metainfo.xml")

    def desktop_entry(self):
        return os.path.join(ARGS.source, "shell", f"{ARGS.id}.desktop")

    def test_desktop_entry_validates(self):
        r = run("desktop-file-validate", self.desktop_entry())
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        with open(self.desktop_entry()) as f:
            entry = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        # The window's class is the application id, so docks match it to this entry.
        self.assertEqual((entry["Icon"], entry["StartupWMClass"]), (ARGS.id, ARGS.id))

    def test_appstream_metadata_validates(self):
        r = run("appstreamcli", "validate", "--no-net", "--explain", self.metainfo())
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotRegex(r.stdout, r"(?m)^[EW]:", r.stdout)
        root = ET.parse(self.metainfo()).getroot()
        self.assertEqual(root.findtext("id"), ARGS.id)
        self.assertEqual(root.findtext("launchable[@type='desktop-id']"), f"{ARGS.id}.desktop")
        for field in ("name", "summary", "description", "metadata_license", "project_license",
                      "content_rating", "screenshots/screenshot/image"):
            self.assertIsNotNone(root.find(field), field)
        self.assertEqual(root.findtext("project_license"), "GPL-3.0-or-later")

    def test_release_notes_name_this_version(self):
        root = ET.parse(self.metainfo()).getroot()
        self.assertEqual(root.find("releases/release").get("version"), ARGS.version)
        with open(os.path.join(ARGS.source, "packaging", "changelog")) as f:
            self.assertEqual(f.readline().split()[:2], [ARGS.package, f"({ARGS.version})"])

    def test_manual_pages_render_cleanly_and_cover_every_option(self):
        pages = {name: os.path.join(ARGS.build, "packaging", f"{name}.1") for name in ("mivora", "mivora-cli")}
        for name, page in pages.items():
            r = run("man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page)
            self.assertEqual((r.returncode, r.stderr), (0, ""), name)
        help_text = run(os.path.join(ARGS.build, "mivora-cli"), "--help").stdout
        options = set(re.findall(r"--[a-z][a-z-]+", help_text))
        self.assertGreaterEqual(options, {"--target", "--output", "--json", "--help"})
        with open(pages["mivora-cli"]) as f:
            page = f.read().replace("\\-", "-")
        self.assertEqual([o for o in sorted(options) if o not in page], [])


class Deb(unittest.TestCase):
    """The .deb given by --deb, or one built by CPack from this build."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="mivora-deb-", dir=os.path.join(ARGS.build, "packaging"))
        if ARGS.deb:
            cls.deb = ARGS.deb
        else:
            r = run("cpack", "--config", os.path.join(ARGS.build, "CPackConfig.cmake"), "-B", cls.dir)
            if r.returncode != 0:
                raise AssertionError("cpack failed:\n" + r.stdout + r.stderr)
            debs = glob.glob(os.path.join(cls.dir, f"{ARGS.package}_{ARGS.version}_*.deb"))
            if len(debs) != 1:
                raise AssertionError(f"expected one {ARGS.package}_{ARGS.version}_*.deb, found {debs}")
            cls.deb = debs[0]
        cls.root = os.path.join(cls.dir, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).stdout.strip()

    def test_copyright_carries_every_notice(self):
        with open(os.path.join(ARGS.source, "packaging/notices/THIRD-PARTY-NOTICES.txt")) as f:
            notices = f.read()
        with open(os.path.join(self.root, f"usr/share/doc/{ARGS.package}/copyright")) as f:
            copyright = f.read()
        # Every package the page's build bundles, and Tailwind, whose style
        # sheet it generates, has its notice.
        with open(os.path.join(ARGS.source, "page/package.json")) as f:
            bundled = [*json.load(f)["dependencies"], "tailwindcss"]
        for package in bundled:
            self.assertIn(f"Source files: page/node_modules/{package}/*", notices, package)
        for component in ("nlohmann/*", "CLI/*"):
            self.assertIn(f"Source files: {component}", notices)
        # Each notice's copyright holders and licence text, in Debian's form.
        blocks = notices.split("=" * 72 + "\n")[1:]
        self.assertGreaterEqual(len(blocks), len(bundled) + 2)
        for block in blocks:
            head, _, licence = block.partition("\n\n")
            fields = dict(line.split(": ", 1) for line in head.splitlines())
            self.assertIn(f"Files: {fields['Source files']}\nCopyright: {fields['Copyright']}\n", copyright)
            indented = "\n".join(" " + line if line.strip() else " ." for line in licence.strip("\n").splitlines())
            self.assertIn(indented, copyright, fields["Component"])

    def test_mivora_is_licensed_as_its_source_says(self):
        # The source's LICENSE is the GPL version 3 that Debian ships, and the
        # copyright file's own paragraph grants it, "or later", pointing there.
        with open(os.path.join(ARGS.source, "LICENSE"), "rb") as f, open("/usr/share/common-licenses/GPL-3", "rb") as g:
            self.assertEqual(f.read(), g.read())
        with open(os.path.join(self.root, f"usr/share/doc/{ARGS.package}/copyright")) as f:
            own = f.read().split("\n\n")[1]
        self.assertRegex(own, r"^Files: \*\nCopyright: .*Telvaro\nLicense: GPL-3\+\n")
        self.assertIn("either version 3 of the License, or (at your option)\n any later version", own)
        self.assertIn('"/usr/share/common-licenses/GPL-3"', own)

    def test_holds_exactly_the_programs_and_their_desktop_files(self):
        files = set()
        for top, _, names in os.walk(self.root):
            files.update(os.path.relpath(os.path.join(top, n), self.root) for n in names)
        icons = icon_sources()
        expected = {
            "usr/bin/mivora", "usr/bin/mivora-cli",
            f"usr/share/applications/{ARGS.id}.desktop",
            f"usr/share/metainfo/{ARGS.id}.metainfo.xml",
            "usr/share/man/man1/mivora.1.gz", "usr/share/man/man1/mivora-cli.1.gz",
            f"usr/share/doc/{ARGS.package}/copyright", f"usr/share/doc/{ARGS.package}/changelog.gz",
            *icons,
        }
        self.assertEqual(sorted(files - expected), [], "unexpected files")
        self.assertEqual(sorted(expected - files), [], "missing files")
        for path, size in icons.items():
            with open(os.path.join(self.root, path), "rb") as f:
                data = f.read()
            if size is None:
                self.assertIn(b"<svg", data, path)
            else:
                self.assertEqual(png_size(data), (size, size), path)

    def test_depends_on_its_libraries_and_the_encoder(self):
        depends = [d.strip().split()[0] for d in self.field("Depends").split(",")]
        for package in ("ffmpeg", "libc6", "libstdc++6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libbrotli1"):
            self.assertIn(package, depends)
        self.assertEqual((self.field("Package"), self.field("Version")), (ARGS.package, ARGS.version))

    def test_programs_need_nothing_from_the_build_tree(self):
        for program in ("mivora", "mivora-cli"):
            path = os.path.join(self.root, "usr/bin", program)
            dynamic = run("readelf", "-d", path).stdout
            self.assertNotRegex(dynamic, r"R(UN)?PATH", program)
            with open(path, "rb") as f:
                data = f.read()
            for tree in {os.path.realpath(ARGS.build), os.path.realpath(ARGS.source)}:
                self.assertNotIn(tree.encode(), data, program)


class ShippedDeb(unittest.TestCase):
    """The .deb that `make package` ships (--deb): what Debian's checks say."""

    def test_lintian_reports_nothing_with_info_tags_shown(self):
        r = run("lintian", "--display-info", "--info", "--fail-on", "error,warning,info", "--tag-display-limit", "0",
                ARGS.deb)
        self.assertEqual((r.returncode, r.stdout), (0, ""), r.stderr)

    def test_programs_are_hardened(self):
        root = tempfile.mkdtemp(prefix="mivora-deb-")
        self.addCleanup(shutil.rmtree, root, True)
        subprocess.run(["dpkg-deb", "-x", ARGS.deb, root], check=True)
        for program in ("mivora", "mivora-cli"):
            path = os.path.join(root, "usr/bin", program)
            dynamic = run("readelf", "-d", path).stdout
            self.assertRegex(dynamic, r"FLAGS.*\bBIND_NOW\b", program)
            self.assertIn("GNU_RELRO", run("readelf", "-lW", path).stdout, program)
            symbols = run("readelf", "--dyn-syms", "-W", path).stdout
            self.assertIn("__stack_chk_fail", symbols, program)
            self.assertRegex(symbols, r"__\w+_chk@", program)  # fortified calls
            self.assertNotIn(".comment", run("readelf", "-SW", path).stdout, program)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("source", "build", "version", "id", "package"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--deb")
    ARGS, rest = parser.parse_known_args()
    if not ARGS.deb and not rest:  # the shipped package's checks need that package
        rest = ["Metadata", "Deb"]
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
