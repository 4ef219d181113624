#!/usr/bin/env python3
"""Writes the Windows packages' NOTICES.txt: the notices every package ships
(THIRD-PARTY-NOTICES.txt), then those of what only the Windows programs and
ffmpeg.exe contain, each with its version and licence read from the very
sources that were built or linked in:

  windows_notices.py --out NOTICES.txt --common THIRD-PARTY-NOTICES.txt
      --brotli BROTLI_SOURCE --webview2 WEBVIEW2_SDK --mingw-copying COPYING.MinGW-w64-runtime.txt
      --gcc-copyright /usr/share/doc/gcc-mingw-w64-base/copyright
      --nsis-copyright /usr/share/doc/nsis/copyright --encoder BUILD/encoder --copyrights DIR

The mingw-w64 folder holding COPYING.MinGW-w64-runtime.txt also holds
winpthreads-COPYING.txt, copyright (its source package's debian/copyright)
and version (scripts/windows-sources); the encoder folder holds versions.txt,
dav1d-COPYING.txt, zlib-LICENSE.txt and copyright-PACKAGE.txt for each of its
source packages (scripts/windows-encoder).

Beside NOTICES.txt it writes into DIR, as copyright-PACKAGE.txt, the
debian/copyright file of every source package whose code is in the
programs, ffmpeg.exe or the setup program, byte for byte: Debian's record of
the copyright holders and licence of each file, which also covers the files
that carry a licence of their own (MIT, BSD, ISC) inside a GPL package.
"""
import argparse
import os
import re
import shutil
import subprocess

SEPARATOR = "=" * 72
# The source packages whose code the Windows packages carry, each with its
# debian/copyright shipped as copyright-NAME.txt (cmake/windows-package.cmake
# and mivora.nsi name the same files).
COPYRIGHT_PACKAGES = ("ffmpeg", "x264", "dav1d", "zlib", "brotli", "mingw-w64", "gcc-mingw-w64", "nsis")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read().replace("\r\n", "\n").strip("\n")


def entry(fields, text):
    head = "\n".join(f"{name}: {value}" for name, value in fields.items())
    return f"{SEPARATOR}\n{head}\n\n{text}\n"


def changelog_version(path):
    """The version at the top of a Debian changelog."""
    with open(path, encoding="utf-8") as f:
        match = re.match(r"\S+ \(([^)]+)\)", f.readline())
    if not match:
        raise SystemExit(f"{path}: no version on its first line")
    return match.group(1)


def upstream(version):
    return re.sub(r"-[^-]*$", "", re.sub(r"^\d+:", "", version))


def package_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True,
                          check=True).stdout


def gcc_exception(copyright_path):
    """The GCC Runtime Library Exception's text, as the compiler's copyright
    file carries it."""
    text = read(copyright_path)
    start = text.index("GCC RUNTIME LIBRARY EXCEPTION")
    end = text.index("requirements of the license of GCC.", start) + len("requirements of the license of GCC.")
    return text[start:end]


def debian_licence(copyright_path, name):
    """A stand-alone License paragraph of a Debian copyright file, as text."""
    lines = read(copyright_path).splitlines()
    start = next(i for i, line in enumerate(lines)
                 if line == f"License: {name}" and (i + 1 < len(lines) and lines[i + 1].startswith(" ")))
    body = []
    for line in lines[start + 1:]:
        if not line.startswith(" "):
            break
        body.append("" if line.strip() == "." else line[1:])
    return "\n".join(body).strip("\n")


def copyright_file(package):
    return f"copyright-{package}.txt"


def copyright_field(package):
    return {"Copyright file": f"{copyright_file(package)} (the source package's debian/copyright: "
                              "every file's copyright holders and licence)"}


def nuget_version(sdk):
    for name in os.listdir(sdk):
        if name.endswith(".nuspec"):
            match = re.search(r"<version>([^<]+)</version>", read(os.path.join(sdk, name)))
            if match:
                return match.group(1)
    raise SystemExit(f"{sdk}: no .nuspec with a version")


def main():
    parser = argparse.ArgumentParser()
    for option in ("out", "common", "brotli", "webview2", "mingw-copying", "gcc-copyright", "nsis-copyright",
                   "encoder", "copyrights"):
        parser.add_argument(f"--{option}", required=True)
    args = parser.parse_args()

    mingw = os.path.dirname(args.mingw_copying)
    mingw_version = upstream(read(os.path.join(mingw, "version")))
    gcc_version = upstream(package_version("gcc-mingw-w64-x86-64-posix"))
    brotli_version = changelog_version(os.path.join(args.brotli, "debian/changelog"))
    brotli_licence = read(os.path.join(args.brotli, "LICENSE"))
    encoder = {}
    for line in read(os.path.join(args.encoder, "versions.txt")).splitlines():
        package, upstream_version, debian_version = line.split()
        encoder[package] = (upstream_version, debian_version)

    def source_package(package):
        return f"Debian 12 source package {package} {encoder[package][1]}"

    copyrights = {"brotli": os.path.join(args.brotli, "debian/copyright"),
                  "mingw-w64": os.path.join(mingw, "copyright"),
                  "gcc-mingw-w64": args.gcc_copyright, "nsis": args.nsis_copyright}
    for package in encoder:
        copyrights[package] = os.path.join(args.encoder, copyright_file(package))
    if set(copyrights) != set(COPYRIGHT_PACKAGES):
        raise SystemExit(f"copyright files for {sorted(copyrights)}, expected {sorted(COPYRIGHT_PACKAGES)}")
    os.makedirs(args.copyrights, exist_ok=True)
    for package, path in copyrights.items():
        shutil.copyfile(path, os.path.join(args.copyrights, copyright_file(package)))

    gpl = ("Its licence is the GNU General Public License, version 2 or (at your option) any later\n"
           "version. ffmpeg.exe is configured as version 3 and distributed under the GNU General\n"
           "Public License, version 3 or (at your option) any later version, whose full text is\n"
           "ffmpeg-LICENSE.txt beside ffmpeg.exe. Where its complete corresponding source is:\n"
           "ffmpeg-SOURCE.txt beside ffmpeg.exe.")

    def own_licences(package):
        return ("\n\nSome of its files carry a licence of their own besides (MIT/X11, BSD, ISC and\n"
                "others, all compatible with the GPL), with copyright notices that must go with\n"
                f"the program: {copyright_file(package)} beside this file gives each file's\n"
                "copyright holders and licence, with every licence's full text.")
    # FFmpeg's DCTs come from libjpeg, whose licence asks for this sentence
    # where only the program is distributed.
    ijg = ("\n\nThis software is based in part on the work of the Independent JPEG Group.\n"
           "(libavcodec/jrevdct.c, jfdctfst.c and jfdctint_template.c are taken from the IJG's\n"
           "libjpeg, changed by the FFmpeg developers as those files' own comments say; neither\n"
           "Debian nor this build changes them.)")
    entries = [
        entry({"Component": f"Brotli {upstream(brotli_version)}",
               "Homepage": "https://github.com/google/brotli",
               "Used in": "mivora.exe, the Windows desktop program (decoding its page)",
               "Source files": f"brotli/c/* (Debian source package brotli {brotli_version})",
               "Copyright": brotli_licence.splitlines()[0].removeprefix("Copyright (c) ").rstrip("."),
               "License": "MIT", **copyright_field("brotli")}, brotli_licence),
        entry({"Component": f"WebView2 SDK (NuGet package Microsoft.Web.WebView2 {nuget_version(args.webview2)})",
               "Homepage": "https://aka.ms/webview2",
               "Used in": "mivora.exe, the Windows desktop program (the interface identifiers of the SDK's header)",
               "Source files": "build/native/include/WebView2.h",
               "Copyright": "Microsoft Corporation",
               "License": "BSD-3-Clause"}, read(os.path.join(args.webview2, "LICENSE.txt"))),
        entry({"Component": f"mingw-w64 runtime {mingw_version} (the C runtime's start-up and support code)",
               "Homepage": "https://www.mingw-w64.org/",
               "Used in": "mivora.exe, mivora-cli.exe and ffmpeg.exe (linked in statically)",
               "Source files": "mingw-w64-crt/*",
               "Copyright": "the mingw-w64 project and the authors named below",
               "License": "ZPL-2.1 and others, as COPYING.MinGW-w64-runtime.txt lists them",
               **copyright_field("mingw-w64")},
              read(args.mingw_copying)),
        entry({"Component": f"winpthreads (mingw-w64 {mingw_version}), the POSIX threads library",
               "Homepage": "https://www.mingw-w64.org/",
               "Used in": "mivora.exe, mivora-cli.exe and ffmpeg.exe (linked in statically)",
               "Source files": "mingw-w64-libraries/winpthreads/*",
               "Copyright": "the mingw-w64 project; Lockless Inc.",
               "License": "MIT and BSD-3-Clause", **copyright_field("mingw-w64")}, read(os.path.join(mingw, "winpthreads-COPYING.txt"))),
        entry({"Component": f"GCC {gcc_version} runtime libraries (libstdc++, libgcc)",
               "Homepage": "https://gcc.gnu.org/",
               "Used in": "mivora.exe and mivora-cli.exe (libstdc++ and libgcc), ffmpeg.exe (libgcc), "
                          "linked in statically",
               "Source files": "libstdc++-v3/*, libgcc/*",
               "Copyright": "Free Software Foundation, Inc.",
               "License": "GPL-3.0-or-later WITH GCC-exception-3.1", **copyright_field("gcc-mingw-w64")},
              "These libraries are distributed under the GNU General Public License, version 3 or\n"
              "later, with the GCC Runtime Library Exception, version 3.1. The programs were\n"
              "compiled with GCC and, for the assembly code of ffmpeg.exe's libraries, the NASM\n"
              "assembler (BSD-2-Clause, compatible with the GPL): an Eligible Compilation\n"
              "Process, so the exception permits conveying them under terms of their own. The\n"
              "exception:\n\n" + gcc_exception(args.gcc_copyright)),
        entry({"Component": f"FFmpeg {encoder['ffmpeg'][0]}",
               "Homepage": "https://ffmpeg.org/",
               "Used in": "ffmpeg.exe, the encoder beside the programs (a program of its own)",
               "Source files": source_package("ffmpeg"),
               "Copyright": "the FFmpeg developers; 1991, 1992 Thomas G. Lane (the IJG's DCTs)",
               "License": "GPL-2.0-or-later, here GPL-3.0-or-later", **copyright_field("ffmpeg")},
              gpl + ijg + own_licences("ffmpeg")),
        entry({"Component": f"x264 {encoder['x264'][0]}",
               "Homepage": "https://www.videolan.org/developers/x264.html",
               "Used in": "ffmpeg.exe (its H.264 encoder, linked in statically)",
               "Source files": source_package("x264"),
               "Copyright": "the x264 project",
               "License": "GPL-2.0-or-later, here GPL-3.0-or-later", **copyright_field("x264")},
              gpl + own_licences("x264")),
        entry({"Component": f"dav1d {encoder['dav1d'][0]}",
               "Homepage": "https://code.videolan.org/videolan/dav1d",
               "Used in": "ffmpeg.exe (its AV1 decoder, linked in statically)",
               "Source files": source_package("dav1d"),
               "Copyright": "VideoLAN and dav1d authors",
               "License": "BSD-2-Clause", **copyright_field("dav1d")},
              read(os.path.join(args.encoder, "dav1d-COPYING.txt")) + own_licences("dav1d")),
        entry({"Component": f"zlib {upstream(encoder['zlib'][0]).removesuffix('.dfsg')}",
               "Homepage": "https://zlib.net/",
               "Used in": "ffmpeg.exe (compressed headers and pictures, linked in statically)",
               "Source files": source_package("zlib"),
               "Copyright": "Jean-loup Gailly and Mark Adler",
               "License": "Zlib", **copyright_field("zlib")}, read(os.path.join(args.encoder, "zlib-LICENSE.txt"))),
        entry({"Component": f"NSIS {upstream(package_version('nsis'))} (Nullsoft Scriptable Install System)",
               "Homepage": "https://nsis.sourceforge.io/",
               "Used in": "the setup program and the uninstaller it installs, uninstall.exe (the installer's "
                          "own code, its LZMA decompressor and its System and nsDialogs plug-ins)",
               "Source files": f"Debian 12 source package nsis {package_version('nsis')}",
               "Copyright": "Nullsoft and Contributors; the NSIS Contributors; Igor Pavlov (LZMA)",
               "License": "Zlib; the LZMA decompressor CPL-1.0 with an exception",
               **copyright_field("nsis")},
              debian_licence(args.nsis_copyright, "Zlib") +
              "\n\nIts LZMA decompressor (Source/7zip) is Igor Pavlov's, under the Common Public\n"
              "License 1.0 with a special exception that allows it to be linked into the setup\n"
              "program under other terms; copyright-nsis.txt holds the full text of both."),
    ]
    common = read(args.common)
    text = common + "\n" + "".join(entries)
    # Line ends for Notepad on any Windows.
    with open(args.out, "w", encoding="utf-8", newline="\r\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
