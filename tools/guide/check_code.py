#!/usr/bin/env python3
"""Checks that every code block of a guide is the text of a marked region.

Usage: check_code.py [--update] ROOT GUIDE...
       check_code.py --shell GUIDE

A block that follows a line
    <!-- shell -->
holds shell commands a reader types: it is not a copy of a file, and
--shell prints every such block of the guide, in order, as one script (the
test command runs it as written).

In a guide, each fenced code block follows a line
    <!-- code: PATH REGION -->
naming a file (relative to ROOT) and a region in it, or
    <!-- code: PATH -->
for the whole file (for formats without comments, such as JSON). In the
file, the region is the run of lines between a line ending in
"region: REGION" and the next line ending in "end region" (the two marker
lines themselves excluded; they may be comments of any language). Fails,
naming the guide's line, when a block has no such line, names a file or
region that does not exist, or differs from the region's text. --update
writes the regions' text into the blocks instead (and still fails on the
rest).
"""
import os
import re
import sys

MARK = re.compile(r"^<!-- code: (\S+)(?: (.+?))? -->$")
SHELL = "<!-- shell -->"


def region(path, name):
    text = open(path, encoding="utf-8").read()
    if name is None:
        return text[:-1] if text.endswith("\n") else text
    lines = text.split("\n")
    start = None
    for i, line in enumerate(lines):
        if start is None and line.rstrip().endswith("region: " + name):
            start = i + 1
        elif start is not None and line.rstrip().endswith("end region"):
            return "\n".join(lines[start:i])
    return None


def check(root, guide, update):
    problems = []
    if not os.path.isfile(guide):
        return [f"{guide} does not exist"]
    lines = open(guide, encoding="utf-8").read().split("\n")
    out = []
    i = 0
    blocks = 0
    while i < len(lines):
        if not lines[i].startswith("```"):
            out.append(lines[i])
            i += 1
            continue
        opening = i
        i += 1
        while i < len(lines) and not lines[i].startswith("```"):
            i += 1
        body = "\n".join(lines[opening + 1:i])
        closing = lines[i] if i < len(lines) else "```"
        i += 1
        blocks += 1
        out.append(lines[opening])
        out.append(body)
        out.append(closing)
        where = f"{guide}:{opening + 1}"
        if opening > 0 and lines[opening - 1] == SHELL:
            continue
        mark = MARK.match(lines[opening - 1]) if opening > 0 else None
        if not mark:
            problems.append(f"{where}: code block without a '<!-- code: PATH REGION -->' line above it")
            continue
        path, name = mark.group(1), mark.group(2)
        what = f"region '{name}' of {path}" if name else path
        source = os.path.join(root, path)
        if not os.path.isfile(source):
            problems.append(f"{where}: {path} does not exist")
            continue
        text = region(source, name)
        if text is None:
            problems.append(f"{where}: {path} has no region '{name}'")
        elif update:
            out[-2] = text
        elif text != body:
            problems.append(f"{where}: differs from {what}")
    if blocks == 0:
        problems.append(f"{guide}: no code blocks")
    if update:
        with open(guide, "w", encoding="utf-8") as f:
            f.write("\n".join(out))
    return problems


def shell_blocks(guide):
    """The text of every shell block of the guide, in order."""
    lines = open(guide, encoding="utf-8").read().split("\n")
    blocks = []
    for i, line in enumerate(lines):
        if line == SHELL and i + 1 < len(lines) and lines[i + 1].startswith("```"):
            end = i + 2
            while end < len(lines) and not lines[end].startswith("```"):
                end += 1
            blocks.append(f"# {guide}:{i + 2}\n" + "\n".join(lines[i + 2:end]))
    return blocks


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "--shell":
        blocks = shell_blocks(args[1])
        if not blocks:
            print(f"{args[1]}: no shell blocks", file=sys.stderr)
            return 1
        print("\n".join(blocks))
        return 0
    update = bool(args) and args[0] == "--update"
    if update:
        args = args[1:]
    if len(args) < 2:
        print(__doc__.strip())
        return 2
    problems = []
    for guide in args[1:]:
        problems += check(args[0], guide, update)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
