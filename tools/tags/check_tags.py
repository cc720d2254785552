#!/usr/bin/env python3
"""Checks that every public operation of the author-facing headers is tagged.

Usage: check_tags.py ROOT

In contract/Device.h, kit/Kinds.h and kit/Output.h, every operation a class
declares before its first private: or protected: label must carry one of the
tags @author_writes, @kit_answers or @host_calls: at the start of the ///
comment right above it, or at the start of the first /// comment of the
///@{ ... ///@} group it belongs to. Fails naming the file, the line and the
declaration of each one without a tag.
"""
import re
import sys

HEADERS = ["contract/Device.h", "kit/Kinds.h", "kit/Output.h"]
TAG = re.compile(r"^///\s*@(author_writes|kit_answers|host_calls)\b")
CLASS = re.compile(r"^(class|struct)\s+\w+[^;]*\{\s*$")


def untagged(path):
    faults = []
    in_class = public = False
    group_open = False
    group_tag = None
    comment_tag = None  # tag of the /// block right above, or None
    in_comment = False
    for number, raw in enumerate(open(path, encoding="utf-8"), 1):
        line = raw.strip()
        if CLASS.match(line):
            in_class, public = True, True
            continue
        if not in_class:
            continue
        if line == "};":
            in_class = False
            continue
        if line in ("private:", "protected:"):
            public = False
            continue
        if line == "public:":
            public = True
            continue
        if line == "///@{":
            group_open, group_tag = True, None
            comment_tag, in_comment = None, False
            continue
        if line == "///@}":
            group_open, group_tag = False, None
            continue
        if line.startswith("//"):
            if not in_comment:
                match = TAG.match(line)
                comment_tag = match.group(1) if match else None
                if group_open and group_tag is None:
                    group_tag = comment_tag
            in_comment = True
            continue
        code = line.split("//", 1)[0]
        declares = public and "(" in code
        if declares and not (comment_tag if in_comment else None) and not (group_open and group_tag):
            faults.append(f"{path}:{number}: untagged: {line}")
        in_comment, comment_tag = False, None
    return faults


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    faults = []
    for header in HEADERS:
        faults += untagged(f"{root}/{header}")
    for fault in faults:
        print(fault)
    if faults:
        print("tags: each operation needs @author_writes, @kit_answers or @host_calls")
        return 1
    print(f"tags: every operation of {', '.join(HEADERS)} is tagged")
    return 0


if __name__ == "__main__":
    sys.exit(main())
