#!/usr/bin/env python3
"""Reads the resources and header flags back from a built Windows program file.

    check_windows_resources.py PROGRAM.exe VERSION DESCRIPTION gui|console

Exits 0 with "N passed, 0 failed" when every check holds; lists each failure.
"""
import struct
import sys

import pefile

from checks import Checks

ICON_GROUP_ID = 32512
LANG_EN_US = 1033

check = Checks()


def resources_of(pe, type_id):
    """{(id, language): bytes} of every resource of one type."""
    found = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != type_id:
            continue
        for name in entry.directory.entries:
            for lang in name.directory.entries:
                rva, size = lang.data.struct.OffsetToData, lang.data.struct.Size
                found[(name.id, lang.id)] = pe.get_data(rva, size)
    return found


# Every size the caption and the task bar take from 100 % to 400 % (drawn, not
# scaled by the system), 128 for large views, and 256 for the largest.
ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 128, 256]


def check_icons(pe):
    groups = resources_of(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
    check(list(groups) == [(ICON_GROUP_ID, LANG_EN_US)], f"one icon group {ICON_GROUP_ID}/{LANG_EN_US}: {list(groups)}")
    group = groups.get((ICON_GROUP_ID, LANG_EN_US))
    if group is None:
        return
    images = {key[0]: data for key, data in resources_of(pe, pefile.RESOURCE_TYPE["RT_ICON"]).items()}
    _, kind, count = struct.unpack_from("<HHH", group)
    check(kind == 1 and count == len(ICON_SIZES), f"icon group of {len(ICON_SIZES)} icons: type {kind}, {count} entries")
    sizes = []
    for i in range(count):
        width, height, _, _, planes, bits, size, image_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        side = width or 256
        sizes.append(side)
        image = images.get(image_id, b"")
        check(len(image) == size, f"{side} px image {image_id} present with its size")
        if side == 256:
            check(image.startswith(b"\x89PNG\r\n\x1a\n"), "256 px image is a PNG")
        else:
            header_size, w, h, _, bit_count = struct.unpack_from("<IiiHH", image) if len(image) >= 16 else (0,) * 5
            check(header_size == 40 and w == side and h == 2 * side and bit_count == 32,
                  f"{side} px image is a 32-bit bitmap: header {header_size}, {w}x{h}, {bit_count} bits")
            pixels = image[header_size:header_size + side * side * 4]
            check(any(pixels[k] not in (0, 255) for k in range(3, len(pixels), 4)),
                  f"{side} px bitmap has an alpha channel with partial transparency")
    check(sizes == ICON_SIZES, f"icon sizes {ICON_SIZES}: {sizes}")


# What a Windows program file may import: the system's own DLLs, nothing that
# would have to ship beside it.
SYSTEM_DLLS = {"advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll",
               "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "version.dll",
               "ws2_32.dll", "bcrypt.dll", "uxtheme.dll", "dwmapi.dll"}


def check_version(pe, version, description):
    infos = resources_of(pe, pefile.RESOURCE_TYPE["RT_VERSION"])
    check(list(infos) == [(1, LANG_EN_US)], f"one version resource 1/{LANG_EN_US}: {list(infos)}")
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        check(False, "version information present")
        return
    fixed = pe.VS_FIXEDFILEINFO[0]
    major, minor, patch = (int(p) for p in version.split("."))
    expected_ms, expected_ls = (major << 16) | minor, patch << 16
    check((fixed.FileVersionMS, fixed.FileVersionLS) == (expected_ms, expected_ls), "file version")
    check((fixed.ProductVersionMS, fixed.ProductVersionLS) == (expected_ms, expected_ls), "product version")
    check(fixed.FileFlagsMask == 0x3F and fixed.FileFlags == 0, "flags mask 0x3F, no flags")
    check(fixed.FileOS == 0x40004, f"operating system 0x40004: {fixed.FileOS:#x}")
    check(fixed.FileType == 1, f"file type application: {fixed.FileType}")

    tables = [(t.LangID, {k.decode(): v.decode() for k, v in t.entries.items()})
              for info in pe.FileInfo[0] if info.Key == b"StringFileInfo" for t in info.StringTable]
    expected = {"CompanyName": "Telvaro", "FileDescription": description, "FileVersion": version,
                "ProductName": "Mivora", "ProductVersion": version}
    check(tables == [(b"000004b0", expected)], f"one string table 000004b0 with exactly the five texts: {tables}")
    translations = [var.entry for info in pe.FileInfo[0] if info.Key == b"VarFileInfo" for var in info.Var]
    check(translations == [{b"Translation": "0x0000 0x04b0"}], f"translation 0x0000/0x04B0: {translations}")


def check_manifest(pe):
    manifests = resources_of(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])
    check(list(manifests) == [(1, LANG_EN_US)], f"one manifest 1/{LANG_EN_US}: {list(manifests)}")
    text = manifests.get((1, LANG_EN_US), b"").decode("utf-8", "replace")
    for part in ('name="Microsoft.Windows.Common-Controls"', 'version="6.0.0.0"', 'type="win32"',
                 'processorArchitecture="*"', 'language="*"', 'publicKeyToken="6595b64144ccf1df"'):
        check(part in text, f"manifest holds {part}")
    for absent in ("requestedExecutionLevel", "dpiAware", "dpiAwareness", "supportedOS", "trustInfo"):
        check(absent not in text, f"manifest has no {absent}")
    check(text.count("<dependentAssembly>") == 1, "manifest depends on one assembly only")


def check_header(pe, subsystem):
    check(pe.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE[subsystem],
          f"subsystem {subsystem}: {pe.OPTIONAL_HEADER.Subsystem}")
    check(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"], "64-bit x86")
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    for name in ("IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA", "IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE",
                 "IMAGE_DLLCHARACTERISTICS_NX_COMPAT", "IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE"):
        check(flags & pefile.DLL_CHARACTERISTICS[name], f"{name} set")
    check(hasattr(pe, "DIRECTORY_ENTRY_BASERELOC"), "relocations kept, so the image can be moved")
    imported = sorted(entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    check(not any(name.startswith(("libstdc++", "libgcc", "libwinpthread")) for name in imported),
          f"no runtime DLL needed beside the program: {imported}")
    check(set(imported) <= SYSTEM_DLLS, f"imports system DLLs only: {sorted(set(imported) - SYSTEM_DLLS)}")


def main():
    program, version, description, kind = sys.argv[1:5]
    pe = pefile.PE(program)
    check_icons(pe)
    check_version(pe, version, description)
    check_manifest(pe)
    check_header(pe, "IMAGE_SUBSYSTEM_WINDOWS_GUI" if kind == "gui" else "IMAGE_SUBSYSTEM_WINDOWS_CUI")
    return check.report()


if __name__ == "__main__":
    sys.exit(main())
