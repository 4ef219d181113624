#!/usr/bin/env python3
"""Checks the README and the pages in docs/ as a reader would follow them:
every image and relative link points at a file that exists (and, with a
#fragment into a Markdown file, at one of its headings), every page of docs/
is reachable from the README, and every `make` target they name is one the
Makefile has.

  tests/docs_links.py [ROOT]
"""

import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))

FENCE = re.compile(r"^```.*?^```", re.M | re.S)
CODE_SPAN = re.compile(r"`[^`\n]+`")
LINK = re.compile(r"!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
MAKE = re.compile(r"(?<![\w.-])make\s+((?:[A-Z_]+=\S*\s+)*)([a-z][a-z0-9-]*)")


def slug(heading):
    """The anchor GitHub gives a heading."""
    text = re.sub(r"[`*_]|\[([^\]]*)\]\([^)]*\)", lambda m: m.group(1) or "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    text = FENCE.sub("", open(path, encoding="utf-8").read())
    found, seen = set(), {}
    for line in text.splitlines():
        m = re.match(r"#{1,6}\s+(.*)", line)
        if not m:
            continue
        base = slug(m.group(1))
        n = seen.get(base, 0)
        seen[base] = n + 1
        found.add(base if n == 0 else f"{base}-{n}")
    return found


def make_targets():
    targets = set()
    for line in open(os.path.join(ROOT, "Makefile"), encoding="utf-8"):
        m = re.match(r"^([A-Za-z0-9_./ -]+):(?!=)", line)
        if m:
            targets.update(m.group(1).split())
    return targets


def check(pages):
    problems = []
    targets = make_targets()
    for page in pages:
        rel = os.path.relpath(page, ROOT)
        text = open(page, encoding="utf-8").read()
        # Commands are named in code; links live outside it.
        code = "\n".join(FENCE.findall(text) + CODE_SPAN.findall(FENCE.sub("", text)))
        for m in MAKE.finditer(code):
            if m.group(2) not in targets:
                problems.append(f"{rel}: `make {m.group(2)}` is no target of the Makefile")
        prose = CODE_SPAN.sub("", FENCE.sub("", text))
        for m in LINK.finditer(prose):
            target = m.group(1)
            if re.match(r"[a-z][a-z0-9+.-]*:", target):
                continue  # an address, not a file
            path, _, fragment = target.partition("#")
            dest = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not os.path.exists(dest):
                problems.append(f"{rel}: {target} points at no file")
            elif fragment and dest.endswith(".md") and fragment not in anchors(dest):
                problems.append(f"{rel}: {target} points at no heading of {os.path.relpath(dest, ROOT)}")
    return problems


def main():
    readme = os.path.join(ROOT, "README.md")
    docs = os.path.join(ROOT, "docs")
    pages = [readme] + sorted(os.path.join(docs, f) for f in os.listdir(docs) if f.endswith(".md"))
    problems = check(pages)
    linked = {os.path.normpath(os.path.join(ROOT, m.group(1).partition("#")[0]))
              for m in LINK.finditer(open(readme, encoding="utf-8").read())}
    problems += [f"README.md: links to no {os.path.relpath(p, ROOT)}" for p in pages[1:] if p not in linked]
    for p in problems:
        print(p)
    print(f"{len(pages)} pages, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
