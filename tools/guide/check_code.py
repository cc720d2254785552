#!/usr/bin/env python3
"""Checks that every code block of a guide is the text of a marked region.

Usage: check_code.py ROOT GUIDE...

In a guide, each fenced code block follows a line
    <!-- code: PATH REGION -->
naming a file (relative to ROOT) and a region in it. In the file, the region
is the run of lines between a line ending in "region: REGION" and the next
line ending in "end region" (the two marker lines themselves excluded; they
may be comments of any language). Fails, naming the guide's line, when a
block has no such line, names a file or region that does not exist, or
differs from the region's text.
"""
import os
import re
import sys

MARK = re.compile(r"^<!-- code: (\S+) (.+?) -->$")


def region(path, name):
    lines = open(path, encoding="utf-8").read().split("\n")
    start = None
    for i, line in enumerate(lines):
        if start is None and line.rstrip().endswith("region: " + name):
            start = i + 1
        elif start is not None and line.rstrip().endswith("end region"):
            return "\n".join(lines[start:i])
    return None


def check(root, guide):
    problems = []
    if not os.path.isfile(guide):
        return [f"{guide} does not exist"]
    lines = open(guide, encoding="utf-8").read().split("\n")
    i = 0
    blocks = 0
    while i < len(lines):
        if not lines[i].startswith("```"):
            i += 1
            continue
        opening = i
        i += 1
        while i < len(lines) and not lines[i].startswith("```"):
            i += 1
        body = "\n".join(lines[opening + 1:i])
        i += 1
        blocks += 1
        where = f"{guide}:{opening + 1}"
        mark = MARK.match(lines[opening - 1]) if opening > 0 else None
        if not mark:
            problems.append(f"{where}: code block without a '<!-- code: PATH REGION -->' line above it")
            continue
        path, name = mark.group(1), mark.group(2)
        source = os.path.join(root, path)
        if not os.path.isfile(source):
            problems.append(f"{where}: {path} does not exist")
            continue
        text = region(source, name)
        if text is None:
            problems.append(f"{where}: {path} has no region '{name}'")
        elif text != body:
            problems.append(f"{where}: differs from region '{name}' of {path}")
    if blocks == 0:
        problems.append(f"{guide}: no code blocks")
    return problems


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip())
        return 2
    problems = []
    for guide in sys.argv[2:]:
        problems += check(sys.argv[1], guide)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
