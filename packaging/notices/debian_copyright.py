#!/usr/bin/env python3
"""Writes the Debian copyright file: Mivora's own paragraphs, then one
paragraph per entry of the third-party notices, with its licence's full text.

  debian_copyright.py NOTICES COPYRIGHT_IN OUT
"""

import sys

SEPARATOR = "=" * 72
# The notices' licence names as the Debian copyright format spells them.
DEBIAN_NAMES = {"MIT": "Expat", "ISC": "ISC", "BSD-3-Clause": "BSD-3-clause", "ZPL-2.1": "ZPL-2.1", "Lucent": "Lucent"}


def entries(text):
    """Each entry of the notices: its fields and its licence text."""
    for block in text.split(SEPARATOR + "\n")[1:]:
        head, _, licence = block.partition("\n\n")
        fields = dict(line.split(": ", 1) for line in head.splitlines())
        yield fields, licence.strip("\n")


def debian_license(name):
    return " and ".join(DEBIAN_NAMES[part] for part in name.split(" and "))


def paragraph(fields, licence):
    lines = [f"Files: {fields['Source files']}",
             f"Copyright: {fields['Copyright']}",
             f"License: {debian_license(fields['License'])}"]
    lines += [" " + line if line.strip() else " ." for line in licence.splitlines()]
    lines.append(f"Comment: {fields['Component']}, {fields['Homepage']}; used in {fields['Used in']}.")
    return "\n".join(lines)


def main(notices, copyright_in, out):
    with open(notices, encoding="utf-8") as f:
        paragraphs = [paragraph(*entry) for entry in entries(f.read())]
    with open(copyright_in, encoding="utf-8") as f:
        own = f.read().rstrip("\n")
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n\n".join([own, *paragraphs]) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:])
