#!/usr/bin/env python3
"""The setup program under Wine, in a fresh prefix: an upgrade from a real older
version and the refused downgrade, installs into other folders, the cases where
it must stop and change nothing, a conversion with the installed programs, and
the uninstaller as Settings starts it.

    test_setup.py --wine WINE --setup SETUP.exe --stage DIR --version X.Y.Z --work DIR
                  --older OLDER-SETUP.exe --cert CERT.pem --encoder FFMPEG.exe
                  --encoder-sha256 FFMPEG.exe.sha256 --manifest WINGET_FOLDER
                  --locker LOCK.exe --homepage URL

--stage holds the files exactly as the setup program should install them;
--older is a setup program of version 0.0.1 from the same script with one more
file, legacy.txt, signed (with its programs and uninstaller) by --cert;
--manifest is the folder of the winget manifest's three files, checked against
winget's schemas (winget-schemas/ beside this file); --encoder is the build's
ffmpeg.exe, and --encoder-sha256 the SHA-256 recorded when it was built
(sha256sum's form); --locker holds a file open as a virus scanner
would, or with --mutex a named mutex. The converted clip is judged by the build
machine's ffprobe, which Wine cannot start. Wine runs every program elevated, as
the same user: an elevation the setup program accepts without /ALLOWELEVATED.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from contextlib import contextmanager

import jsonschema
import yaml

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Mivora"
# The setup program's exit codes.
DONE, RUNNING, IN_USE, UNWRITABLE, NEWER, FAILED, ANOTHER_SETUP = 0, 2, 3, 4, 5, 7, 8
# What winget is to make of each exit code the setup program returns.
WINGET_RESPONSES = {1: "cancelledByUser", RUNNING: "packageInUse", IN_USE: "fileInUse", UNWRITABLE: "invalidParameter",
                    NEWER: "downgrade", 6: "blockedByPolicy", FAILED: "contactSupport",
                    ANOTHER_SETUP: "installInProgress"}
SCHEMAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "winget-schemas")
# The name of the mutex a running setup program holds.
SETUP_MUTEX = r"Global\Telvaro.Mivora.Setup"

failures = []
passed = 0


def check(condition, what):
    global passed
    if condition:
        passed += 1
    else:
        failures.append(what)
        print(f"FAILED: {what}", flush=True)
    return condition


class Prefix:
    """A Wine prefix of its own; every program runs in it."""

    def __init__(self, wine, path):
        self.wine = wine
        self.env = {**os.environ, "WINEPREFIX": path, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=",
                    "LC_ALL": "C.UTF-8"}

    def run(self, *args, check_rc=False, timeout=600):
        # Output goes through files, not pipes: a program may start the prefix's
        # services, which would hold a pipe open long after it ends.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run([self.wine, *args], env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                  timeout=timeout).returncode
            out.seek(0)
            err.seek(0)
            result = subprocess.CompletedProcess(args, code, out.read().decode("utf-8", "replace"),
                                                 err.read().decode("utf-8", "replace"))
        if check_rc and result.returncode != 0:
            raise RuntimeError(f"{args}: exit {result.returncode}\n{result.stdout}\n{result.stderr}")
        return result

    def start(self, *args):
        return subprocess.Popen([self.wine, *args], env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, encoding="utf-8", errors="replace")

    def wait_idle(self):
        """Waits until every program of the prefix has ended and its server with them."""
        subprocess.run(["wineserver", "-w"], env=self.env, check=True, timeout=600)

    def keep_server(self):
        """Keeps the prefix's server running between programs, which spares each
        program the prefix's start (it ends with `wineserver -k`)."""
        subprocess.run(["wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=60)

    def variable(self, name):
        return self.run("cmd", "/c", f"echo %{name}%", check_rc=True).stdout.strip()

    def unix(self, windows_path):
        if windows_path[:3].upper() == "C:\\":  # without winepath, which prints in the console's code page
            return os.path.join(self.env["WINEPREFIX"], "drive_c", *windows_path[3:].split("\\"))
        return self.run("winepath", "-u", windows_path, check_rc=True).stdout.strip()

    def windows(self, unix_path):
        return self.run("winepath", "-w", unix_path, check_rc=True).stdout.strip()

    def uninstall_values(self):
        """The values under the Uninstall key, or None when there is no key. Read
        from an export, which keeps every character (reg query prints in the
        console's code page)."""
        exported = os.path.join(self.env["WINEPREFIX"], "drive_c", "uninstall-key.reg")
        result = self.run("reg", "export", UNINSTALL_KEY, r"C:\uninstall-key.reg", "/y")
        if result.returncode != 0:
            return None
        with open(exported, encoding="utf-16") as f:
            text = f.read()
        os.remove(exported)
        values = {}
        for line in text.splitlines():
            string = re.fullmatch(r'"((?:[^"\\]|\\.)*)"="((?:[^"\\]|\\.)*)"', line)
            dword = re.fullmatch(r'"((?:[^"\\]|\\.)*)"=dword:([0-9a-f]{8})', line)
            if string:
                values[unescape(string[1])] = unescape(string[2])
            elif dword:
                values[unescape(dword[1])] = int(dword[2], 16)
        return values


def wait_until(condition, timeout=300):
    """Polls for what a program started in the background (an uninstaller runs on
    from a copy of itself) has done; the caller checks the outcome."""
    deadline = time.monotonic() + timeout
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.5)


def unescape(text):
    return re.sub(r"\\(.)", r"\1", text)


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def same_bytes(a, b):
    return sha256(a) == sha256(b)


def folder_files(path):
    """Every file under a folder, by relative path, with its SHA-256."""
    found = {}
    for root, _, names in os.walk(path):
        for name in names:
            full = os.path.join(root, name)
            found[os.path.relpath(full, path)] = sha256(full)
    return found


def read_link(path):
    """A shell link (.lnk) read by its structure: its target, the LinkInfo's local
    base path and common path suffix (in Unicode where the link has them, else in
    the ANSI code page), and its strings (NAME, RELATIVE_PATH, WORKING_DIR,
    ARGUMENTS, ICON_LOCATION, where present)."""
    with open(path, "rb") as f:
        data = f.read()
    header_size, = struct.unpack_from("<I", data, 0)
    if header_size != 0x4C or data[4:20] != bytes.fromhex("0114020000000000c000000000000046"):
        return None, {}
    flags, = struct.unpack_from("<I", data, 0x14)
    offset = header_size
    if flags & 0x01:  # HasLinkTargetIDList
        size, = struct.unpack_from("<H", data, offset)
        offset += 2 + size
    target = None
    if flags & 0x02:  # HasLinkInfo
        info = data[offset:]
        info_size, info_header_size, info_flags, _, base_at, _, suffix_at = struct.unpack_from("<7I", info, 0)
        if info_flags & 0x01:  # VolumeIDAndLocalBasePath
            def ansi(at):
                return info[at:info.index(b"\0", at)].decode("cp1252", "replace")

            def wide(at):
                end = at
                while info[end:end + 2] != b"\0\0":
                    end += 2
                return info[at:end].decode("utf-16-le")

            if info_header_size >= 0x24:
                base_at_w, suffix_at_w = struct.unpack_from("<2I", info, 28)
                target = wide(base_at_w) + wide(suffix_at_w)
            else:
                target = ansi(base_at) + ansi(suffix_at)
        offset += info_size
    strings = {}
    unit = 2 if flags & 0x80 else 1  # IsUnicode
    for bit, name in ((0x04, "NAME"), (0x08, "RELATIVE_PATH"), (0x10, "WORKING_DIR"), (0x20, "ARGUMENTS"),
                      (0x40, "ICON_LOCATION")):
        if flags & bit:
            count, = struct.unpack_from("<H", data, offset)
            raw = data[offset + 2:offset + 2 + count * unit]
            # (Wine counts a terminating null, which the format does not have.)
            strings[name] = raw.decode("utf-16-le" if unit == 2 else "cp1252", "replace").rstrip("\0")
            offset += 2 + count * unit
    return target, strings


def as_ansi(text):
    """A path as a link that holds it in the ANSI code page (cp1252 here) keeps it."""
    return text.encode("cp1252", "replace").decode("cp1252")


def has_signature(path):
    """Whether a PE file carries an Authenticode signature (a security directory)."""
    with open(path, "rb") as f:
        data = f.read(4096)
    pe, = struct.unpack_from("<I", data, 0x3C)
    magic, = struct.unpack_from("<H", data, pe + 24)
    directories = pe + 24 + (112 if magic == 0x20B else 96)
    _, size = struct.unpack_from("<II", data, directories + 4 * 8)
    return size > 0


def signature_verifies(path, cert):
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", path], capture_output=True, text=True)
    return result.returncode == 0, (result.stdout + result.stderr)[-600:]


def main():
    parser = argparse.ArgumentParser()
    for name in ("wine", "setup", "stage", "version", "work", "older", "cert", "encoder", "encoder-sha256", "manifest",
                 "locker", "homepage"):
        parser.add_argument(f"--{name}", required=True)
    args = parser.parse_args()
    for name in ("work", "setup", "stage", "older", "cert", "encoder", "manifest", "locker"):
        setattr(args, name, os.path.abspath(getattr(args, name)))

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    prefix = Prefix(args.wine, os.path.join(args.work, "prefix"))
    try:
        prefix.run("wineboot", "--init", check_rc=True)
        prefix.wait_idle()
        prefix.keep_server()
        exercise(prefix, args)
    finally:
        subprocess.run(["wineserver", "-k"], env=prefix.env)
    print(f"{passed} passed, {len(failures)} failed")
    return 1 if failures else 0


def exercise(prefix, args):
    staged = sorted(os.listdir(args.stage))
    # Beside the programs and the encoder's texts: Mivora's licence and README.
    texts = {"LICENSE.txt", "README-Windows.txt", "NOTICES.txt", "ffmpeg-LICENSE.txt", "ffmpeg-SOURCE.txt"}
    check(texts <= set(staged),
          f"the setup program installs the texts the zip holds: {staged}")
    local = prefix.variable("LOCALAPPDATA")
    default_win = local + r"\Programs\Mivora"
    default_dir = prefix.unix(default_win)
    shortcut = os.path.join(prefix.unix(prefix.variable("APPDATA")), "Microsoft", "Windows", "Start Menu", "Programs",
                            "Mivora.lnk")
    data_dir = os.path.join(prefix.unix(local), "Telvaro")
    drive_c = prefix.unix("C:\\")
    setup_win = prefix.windows(args.setup)
    older_win = prefix.windows(args.older)

    def setup(program, folder=None):
        """Runs a setup program silently, /D=folder last and unquoted as it must be; its exit code."""
        line = f"{program} /S" + (f" /D={folder}" if folder else "")
        return prefix.run("cmd", "/c", line).returncode

    def state(folder):
        """What a refused setup program must leave as it was."""
        files = folder_files(folder) if os.path.isdir(folder) else {}
        link = open(shortcut, "rb").read() if os.path.isfile(shortcut) else None
        return files, prefix.uninstall_values(), link

    def check_installed(what, win_dir, version=args.version, names=None):
        folder = prefix.unix(win_dir)
        names = names or staged
        for name in names:
            path = os.path.join(folder, name)
            as_built = os.path.isfile(path) and (version != args.version or
                                                 same_bytes(path, os.path.join(args.stage, name)))
            check(as_built, f"{what}: {name} as built")
        check(os.path.isfile(os.path.join(folder, "uninstall.exe")), f"{what}: uninstall.exe")
        values = prefix.uninstall_values() or {}
        expected = {
            "DisplayName": "Mivora",
            "DisplayVersion": version,
            "Publisher": "Telvaro",
            "DisplayIcon": rf"{win_dir}\mivora.exe,0",
            "InstallLocation": win_dir,
            "UninstallString": rf'"{win_dir}\uninstall.exe"',
            "QuietUninstallString": rf'"{win_dir}\uninstall.exe" /S _?={win_dir}',
            "URLInfoAbout": args.homepage,
            "HelpLink": args.homepage,
        }
        check({k: values.get(k) for k in expected} == expected, f"{what}: Uninstall key {values}")
        target, strings = read_link(shortcut) if os.path.isfile(shortcut) else (None, {})
        check(target in (rf"{win_dir}\mivora.exe", as_ansi(rf"{win_dir}\mivora.exe")) and
              strings.get("WORKING_DIR") == win_dir and strings.get("ICON_LOCATION") == rf"{win_dir}\mivora.exe",
              f"{what}: the shortcut opens {win_dir}\\mivora.exe: {target} {strings}")
        return values

    def uninstall_string():
        values = prefix.uninstall_values() or {}
        command = values.get("UninstallString", "")
        check(command.startswith('"') and command.endswith('"'), f"UninstallString is one quoted path: {command}")
        return command.strip('"')

    def quiet_uninstall(*options):
        """Runs the QuietUninstallString as winget does, with the options before
        its last argument (_?= must stay last); its exit code."""
        command = (prefix.uninstall_values() or {}).get("QuietUninstallString", "")
        program, _, arguments = command[1:].partition('" ')
        arguments = arguments.split(" ")
        return prefix.run(program, *arguments[:-1], *options, arguments[-1]).returncode

    # The manifest for winget: its three files valid by winget's schemas for
    # their manifest version, naming this very setup program.
    manifests = {}
    for name in sorted(os.listdir(args.manifest)):
        with open(os.path.join(args.manifest, name), encoding="utf-8") as f:
            document = yaml.safe_load(f)
        kind, version = document.get("ManifestType"), document.get("ManifestVersion")
        with open(os.path.join(SCHEMAS, f"manifest.{kind}.{version}.json"), encoding="utf-8") as f:
            schema = json.load(f)
        errors = [f"{'/'.join(map(str, e.path))}: {e.message}"
                  for e in jsonschema.Draft7Validator(schema).iter_errors(document)]
        check(errors == [], f"winget {name}: valid by its schema: {errors}")
        check(document.get("PackageIdentifier") == "Telvaro.Mivora" and document.get("PackageVersion") == args.version,
              f"winget {name}: the package and version")
        manifests[kind] = document
    check(sorted(manifests) == ["defaultLocale", "installer", "version"] and
          manifests["version"].get("DefaultLocale") == manifests["defaultLocale"].get("PackageLocale"),
          f"winget: the three files: {sorted(manifests)}")
    installer = manifests.get("installer", {})
    manifest = {**manifests.get("defaultLocale", {}), **installer, **(installer.get("Installers") or [{}])[0],
                **(installer.get("InstallerSwitches") or {})}
    wanted = {"InstallerType": "nullsoft", "Scope": "user", "Silent": "/S", "PackageVersion": args.version,
              "InstallerSha256": sha256(args.setup).upper(), "License": "GPL-3.0-or-later",
              "Copyright": "Copyright 2026 Telvaro"}
    check({k: manifest.get(k) for k in wanted} == wanted, f"winget manifest: {manifest}")
    # winget runs it from an administrator terminal too: elevated as the same
    # user, the setup program installs as usual (the row "run elevated as the
    # same user" below), so the manifest must not forbid it.
    check("ElevationRequirement" not in manifest, f"winget: no elevation requirement: {manifest}")
    check(all(str(manifest.get(k, "")).startswith("https://") for k in ("LicenseUrl", "ReleaseNotesUrl")),
          f"winget: the licence's and the release notes' addresses: {manifest}")
    mapped = {entry["InstallerReturnCode"]: entry["ReturnResponse"]
              for entry in installer.get("ExpectedReturnCodes") or []}
    check(mapped == WINGET_RESPONSES, f"winget: every exit code of the setup program mapped: {mapped}")
    returned = set()

    # The older setup program is signed, and so is everything it installs.
    ok, said = signature_verifies(args.older, args.cert)
    check(ok, f"the older setup program's signature verifies: {said}")

    # An older version first: its extra file, then the upgrade removes it.
    check(setup(older_win) == DONE, "install 0.0.1: exit 0")
    check_installed("install 0.0.1", default_win, "0.0.1", staged + ["legacy.txt"])
    for name in ("mivora.exe", "mivora-cli.exe", "ffmpeg.exe", "uninstall.exe"):
        ok, said = signature_verifies(os.path.join(default_dir, name), args.cert)
        check(ok, f"install 0.0.1: {name}'s signature verifies: {said}")

    check(setup(setup_win) == DONE, "upgrade: exit 0")
    first = check_installed("upgrade", default_win)
    check(not os.path.exists(os.path.join(default_dir, "legacy.txt")), "upgrade: the file 0.0.1 alone shipped is gone")
    with open(os.path.join(default_dir, "uninstall.lst"), encoding="utf-8") as f:
        listed = set(f.read().split())
    check(listed == set(staged + ["legacy.txt"]), f"upgrade: the file list is cumulative: {sorted(listed)}")

    # The bundled encoder is the build's, and the one recorded when it was built.
    installed_encoder = os.path.join(default_dir, "ffmpeg.exe")
    if has_signature(installed_encoder):
        print("the encoder is signed in this build: compared with its stage copy only")
    else:
        check(same_bytes(installed_encoder, args.encoder), f"the installed ffmpeg.exe is {args.encoder}")
        recorded = args.encoder_sha256
        with open(recorded) as f:
            digest = f.read().split()[0].lower()
        check(sha256(installed_encoder) == digest, f"the installed ffmpeg.exe has the SHA-256 in {recorded}")

    # The installed command-line program converts with the installed encoder:
    # there is no other ffmpeg.exe in this prefix.
    clips = os.path.join(drive_c, "clips")
    os.makedirs(clips)
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-c:a", "aac",
                    "-shortest", os.path.join(clips, "clip.mkv")], check=True)
    run = prefix.run(os.path.join(default_dir, "mivora-cli.exe"), "--target", "PSP", "--output", r"C:\clips\out",
                     r"C:\clips\clip.mkv")
    check(run.returncode == 0, f"the installed mivora-cli.exe converts (exit {run.returncode}): {run.stdout[-2000:]}")
    output = os.path.join(clips, "out", "PSP_clip.mp4")
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height",
                            "-of", "json", output], capture_output=True, text=True)
    streams = json.loads(probe.stdout)["streams"] if probe.returncode == 0 else []
    got = sorted((s["codec_type"], s["codec_name"], s.get("width"), s.get("height")) for s in streams)
    check(got == [("audio", "aac", None, None), ("video", "h264", 480, 272)], f"PSP_clip.mp4 by ffprobe: {got}")

    # Held files: an installed program running, a file held open by another
    # program, and a copy of ffmpeg.exe running from elsewhere (which is not
    # Mivora's and must not block).
    @contextmanager
    def encoder_running(path):
        # The shipped encoder has no generator inputs and no null output: it
        # copies the clip over and over, at its own pace, into a file.
        encoder = prefix.start(path, "-nostdin", "-hide_banner", "-re", "-stream_loop", "-1", "-i", r"C:\clips\clip.mkv",
                               "-c", "copy", "-t", "600", "-y", r"C:\clips\busy.mp4")
        try:
            for line in encoder.stderr:  # running once it names its output
                if line.startswith("Output #0"):
                    break
            check(encoder.poll() is None, f"{path} runs")
            yield
        finally:
            encoder.kill()
            encoder.wait()

    @contextmanager
    def file_held(path):
        locker = prefix.start(args.locker, prefix.windows(path))
        try:
            check(locker.stdout.readline().strip() == "locked", f"{path} is held open")
            yield
        finally:
            locker.stdin.close()
            locker.wait()

    @contextmanager
    def setup_running():
        locker = prefix.start(args.locker, "--mutex", SETUP_MUTEX)
        try:
            check(locker.stdout.readline().strip() == "locked", "another setup program's mutex is held")
            yield
        finally:
            locker.stdin.close()
            locker.wait()

    @contextmanager
    def folder_in_the_way(name):
        # A folder where the setup program writes a file: it cannot be written.
        path = os.path.join(default_dir, name)
        os.makedirs(path)
        try:
            yield
        finally:
            os.rmdir(path)

    @contextmanager
    def stale_copy_in_the_way(win_folder):
        # Another folder that holds a copy's file list (so it is Mivora's),
        # and a folder where the setup program writes ffmpeg.exe: moving the
        # install there fails midway, and both folders stay as they were.
        folder = prefix.unix(win_folder)
        os.makedirs(os.path.join(folder, "ffmpeg.exe.mivora-new"))
        open(os.path.join(folder, "uninstall.lst"), "w").close()
        before = sorted(os.listdir(folder)), folder_files(folder)
        try:
            yield
            after = sorted(os.listdir(folder)), folder_files(folder)
            check(after == before, f"{win_folder}, where the install failed, is as it was: {after[0]}")
        finally:
            shutil.rmtree(folder)

    @contextmanager
    def nothing_held():
        yield

    elsewhere = os.path.join(drive_c, "other")
    os.makedirs(elsewhere)
    shutil.copy(installed_encoder, elsewhere)
    marker = os.path.join(default_dir, "ffmpeg-LICENSE.txt")
    with open(marker, "w") as f:
        f.write("not replaced")
    # what, the condition, the setup program and its folder, and its exit code;
    # whenever that is not 0, nothing may change.
    cases = [
        ("another setup program running", setup_running(), dict(program=setup_win), ANOTHER_SETUP),
        # The copy fails midway (the first two programs are written): the
        # install that was there stays as it was.
        ("a file that cannot be written midway", folder_in_the_way("ffmpeg.exe.mivora-new"), dict(program=setup_win),
         FAILED),
        ("a file of an earlier install in the way", folder_in_the_way("NOTICES.txt.mivora-old"),
         dict(program=setup_win), FAILED),
        # Moving to another folder: the install Settings knows goes only once
        # the new one is in place; here it never is, so it stays, with its
        # entry in Settings and its shortcut.
        ("moving to a folder where a file cannot be written", stale_copy_in_the_way(r"C:\Reloc"),
         dict(program=setup_win, folder=r"C:\Reloc"), FAILED),
        # The uninstaller, which is put in place last, held open: every file
        # put in place before it is put back.
        ("uninstall.exe held open", file_held(os.path.join(default_dir, "uninstall.exe")), dict(program=setup_win),
         FAILED),
        ("the older version over this one", nothing_held(), dict(program=older_win), NEWER),
        ("an uncreatable folder", nothing_held(), dict(program=setup_win, folder=r"Z:\proc\Mivora"), UNWRITABLE),
        ("a folder a file is in the way of", nothing_held(),
         dict(program=setup_win, folder=r"C:\clips\clip.mkv\Mivora"), UNWRITABLE),
        ("a folder that cannot be written", nothing_held(), dict(program=setup_win, folder=r"Z:\proc"), UNWRITABLE),
        ("Mivora's ffmpeg.exe running", encoder_running(installed_encoder), dict(program=setup_win), RUNNING),
        ("NOTICES.txt held open", file_held(os.path.join(default_dir, "NOTICES.txt")), dict(program=setup_win), IN_USE),
        ("another ffmpeg.exe running", encoder_running(os.path.join(elsewhere, "ffmpeg.exe")), dict(program=setup_win),
         DONE),
        # Elevated as the same user (as Wine runs every program), without
        # /ALLOWELEVATED: the install is the person's own.
        ("run elevated as the same user", nothing_held(), dict(program=setup_win), DONE),
    ]
    for what, condition, how, expected in cases:
        before = state(default_dir)
        with condition:
            code = setup(**how)
            returned.add(code)
            if expected != DONE:
                check(code == expected, f"{what}: exit {expected} (got {code})")
                check(state(default_dir) == before, f"{what}: nothing changed")
        if expected == DONE:
            check(code == DONE, f"{what}: exit 0 (got {code})")
            check_installed(what, default_win)

    # winget's map covers every code the setup program returned above.
    check(returned - {DONE} <= set(mapped) and {RUNNING, IN_USE, UNWRITABLE, NEWER, FAILED, ANOTHER_SETUP} <= returned,
          f"winget: the codes returned, {sorted(returned)}, are mapped")

    # The same for the uninstaller, started in place (_?=) so that its exit
    # code is its own.
    with open(marker, "w") as f:
        f.write("not removed")
    for what, condition, expected in [
            ("uninstall with Mivora's ffmpeg.exe running", encoder_running(installed_encoder), RUNNING),
            ("uninstall with NOTICES.txt held open", file_held(os.path.join(default_dir, "NOTICES.txt")), IN_USE)]:
        before = state(default_dir)
        with condition:
            result = prefix.run(uninstall_string(), "/S", f"_?={default_win}")
            check(result.returncode == expected, f"{what}: exit {expected} (got {result.returncode})")
            check(state(default_dir) == before, f"{what}: nothing changed")

    # The person's files in the install folder count neither for the size in
    # Settings nor for the uninstaller.
    notes = os.path.join(default_dir, "notes.txt")
    with open(notes, "w") as f:
        f.write("mine")
    with open(os.path.join(default_dir, "big.bin"), "wb") as f:
        f.truncate(64 << 20)
    os.makedirs(os.path.join(data_dir, "EBWebView"), exist_ok=True)
    with open(os.path.join(data_dir, "EBWebView", "Local State"), "w") as f:
        f.write("{}")
    # The file list is the person's to write: lines that are not a plain name
    # (wildcards, paths inside or outside the folder) are never acted on.
    outside = os.path.join(os.path.dirname(default_dir), "outside.txt")
    with open(outside, "w") as f:
        f.write("mine")
    foreign_lines = ["*", "*.txt", "notes.txt.", "...", r"..\outside.txt", local + r"\Programs\outside.txt",
                     r"C:\clips\clip.mkv", "big.bin::$DATA"]
    with open(os.path.join(default_dir, "uninstall.lst"), "a", encoding="utf-8", newline="\r\n") as f:
        f.write("\n".join(foreign_lines) + "\n")
    check(setup(setup_win) == DONE, "reinstall beside a large file: exit 0")
    again = check_installed("reinstall beside a large file", default_win)
    check(all(os.path.isfile(path) for path in (notes, outside, os.path.join(clips, "clip.mkv"),
                                               os.path.join(default_dir, "big.bin"))),
          "reinstall with wildcards and paths in the file list: the person's files stay")
    size = again.get("EstimatedSize", 0)
    shipped = sum((os.path.getsize(os.path.join(args.stage, name)) + 1023) // 1024 for name in staged)
    check(size == first.get("EstimatedSize"), f"EstimatedSize stays {first.get('EstimatedSize')} (got {size})")
    check(abs(size - shipped) <= len(staged), f"EstimatedSize {size} KiB is what is installed, {shipped} KiB")

    # Other folders: one with spaces and non-ASCII letters, then again without
    # /D (the recorded folder), then a folder that already holds files of the
    # person's, an ffmpeg.exe of their own among them: Mivora goes into a
    # folder of its own inside it. Each move first removes the recorded install.
    unicode_win = r"C:\Vidéos à moi\Mivora 日本"
    tools_win = r"C:\Users\Public\Tools"
    tools_dir = prefix.unix(tools_win)
    own_win = tools_win + r"\Mivora"
    os.makedirs(tools_dir, exist_ok=True)
    for name in ("keep.txt", "ffmpeg.exe"):
        with open(os.path.join(tools_dir, name), "w") as f:
            f.write("mine")
    previous_dir = default_dir
    for what, folder, where in [("/D with spaces and non-ASCII", unicode_win, unicode_win),
                                ("again without /D", None, unicode_win),
                                ("/D with forward slashes", "C:/Users/Public/Slashes", r"C:\Users\Public\Slashes"),
                                ("/D of a folder with the person's ffmpeg.exe", tools_win, own_win)]:
        check(setup(setup_win, folder) == DONE, f"{what}: exit 0")
        check_installed(what, where)
        now_dir = prefix.unix(where)
        if previous_dir != now_dir:
            left = sorted(os.listdir(previous_dir)) if os.path.isdir(previous_dir) else []
            expected_left = ["big.bin", "notes.txt"] if previous_dir == default_dir else []
            check(left == expected_left, f"{what}: the install before is removed, but for the person's files: {left}")
        previous_dir = now_dir
    own_dir = prefix.unix(own_win)
    check(sorted(os.listdir(tools_dir)) == ["Mivora", "ffmpeg.exe", "keep.txt"] and
          all(open(os.path.join(tools_dir, name)).read() == "mine" for name in ("keep.txt", "ffmpeg.exe")),
          f"/D of a folder with the person's ffmpeg.exe: their files are untouched: {sorted(os.listdir(tools_dir))}")
    with open(os.path.join(own_dir, "keep.txt"), "w") as f:
        f.write("mine")

    # An uninstaller of a copied folder leaves the recorded install's entry and
    # shortcut alone. Run in place, it moves itself out of the folder when it is
    # done (Windows renames a running program; Wine does not, so there it stays).
    copy_win = r"C:\Users\Public\Copy"
    shutil.copytree(own_dir, prefix.unix(copy_win))
    result = prefix.run(copy_win + r"\uninstall.exe", "/S", f"_?={copy_win}")
    check(result.returncode == DONE, f"uninstall of a copy: exit 0 (got {result.returncode})")
    left = sorted(os.listdir(prefix.unix(copy_win)))
    check(left in (["keep.txt"], ["keep.txt", "uninstall.exe"]), f"uninstall of a copy: its files are gone: {left}")
    check_installed("uninstall of a copy", own_win)

    # Uninstalling as Settings does removes what the setup program added and
    # nothing else, whatever the file list says besides.
    with open(os.path.join(own_dir, "uninstall.lst"), "a", encoding="utf-8", newline="\r\n") as f:
        f.write("\n".join(foreign_lines + [r"..\ffmpeg.exe", r"..\keep.txt"]) + "\n")
    prefix.run(uninstall_string(), "/S")
    wait_until(lambda: prefix.uninstall_values() is None)
    left = sorted(os.listdir(own_dir)) if os.path.isdir(own_dir) else None
    check(left == ["keep.txt"], f"uninstall: only the person's file is left in the install folder: {left}")
    check(prefix.uninstall_values() is None, "uninstall: the Uninstall key is gone")
    check(not os.path.exists(shortcut), "uninstall: the shortcut is gone")
    check(os.path.isfile(os.path.join(data_dir, "EBWebView", "Local State")), "uninstall: the web view's data stays")
    check(os.path.isfile(output) and os.path.isfile(os.path.join(clips, "clip.mkv")), "uninstall: the videos stay")
    check(sorted(os.listdir(tools_dir)) == ["Mivora", "ffmpeg.exe", "keep.txt"] and os.path.isfile(outside),
          f"uninstall: the files around the install folder stay: {sorted(os.listdir(tools_dir))}")

    # Asked to, it also removes the web view's data; an empty folder goes too.
    shutil.rmtree(default_dir)
    check(setup(setup_win) == DONE, "install after uninstall: exit 0")
    check_installed("install after uninstall", default_win)
    # The quiet uninstall, as winget runs it: its exit code is the uninstall's,
    # and when it returns the uninstall is done.
    before = state(default_dir)
    with encoder_running(os.path.join(default_dir, "ffmpeg.exe")):
        code = quiet_uninstall()
    check(code == RUNNING, f"quiet uninstall with Mivora's ffmpeg.exe running: exit {RUNNING} (got {code})")
    check(state(default_dir) == before, "quiet uninstall with Mivora's ffmpeg.exe running: nothing changed")
    code = quiet_uninstall("/REMOVEDATA")
    check(code == DONE, f"quiet uninstall /REMOVEDATA: exit 0 (got {code})")
    check(not os.path.exists(data_dir), "quiet uninstall /REMOVEDATA: the web view's data is gone")
    # (Under Wine the uninstaller run in place cannot move itself out.)
    left = sorted(os.listdir(default_dir)) if os.path.isdir(default_dir) else []
    check(left in ([], ["uninstall.exe"]), f"quiet uninstall /REMOVEDATA: the install folder is emptied: {left}")
    check(prefix.uninstall_values() is None, "quiet uninstall /REMOVEDATA: the Uninstall key is gone")
    check(os.path.isfile(output), "quiet uninstall /REMOVEDATA: the videos stay")


if __name__ == "__main__":
    sys.exit(main())
