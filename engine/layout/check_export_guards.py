#!/usr/bin/env python3
"""Checks that every export of KIV.dll catches what the engine throws.

    check_export_guards.py <engine folder>

Every name of kiv.def must be defined once in src/*.cpp as a function
try-block ("...) try {"), so that no exception reaches the caller. Lists the
ones that are not and exits 1.
"""
import glob
import os
import re
import sys

DEFINITION = re.compile(r"^(?:__attribute__\(\(.*?\)\)\s*)?(?:extern \"C\" )?[\w\s\*:]+?\bKIVAPI\s+(\w+)\s*\(")


def strip_comments(text):
    return re.sub(r"//[^\n]*|/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)


def main():
    root = sys.argv[1]
    with open(os.path.join(root, "kiv.def")) as f:
        names = {line.strip() for line in f if line.startswith("    ") and line.strip()}
    names.add("KivTestGetInterface")
    guarded, bare = set(), []
    for path in sorted(glob.glob(os.path.join(root, "src", "*.cpp"))):
        with open(path, encoding="utf-8") as f:
            text = strip_comments(f.read())
        for m in re.finditer(r"^.*$", text, re.M):
            d = DEFINITION.match(m.group(0))
            if not d or d.group(1) not in names:
                continue
            # the parameter list, then either ';' (a declaration) or the body
            i, depth = m.start() + d.end() - 1, 0
            while True:
                depth += {"(": 1, ")": -1}.get(text[i], 0)
                if depth == 0:
                    break
                i += 1
            rest = text[i + 1:i + 200].lstrip()
            if rest.startswith(";"):
                continue
            if rest.startswith("try"):
                guarded.add(d.group(1))
            else:
                bare.append("%s: %s" % (os.path.relpath(path, root), d.group(1)))
    missing = sorted(names - guarded - {b.split(": ")[1] for b in bare})
    for b in bare:
        print("not a function try-block:", b)
    for n in missing:
        print("no definition found:", n)
    if bare or missing:
        print("every export ends in KIV_CATCH(failure value); see engine/README.md")
        return 1
    print("%d exports, each a function try-block" % len(guarded))
    return 0


if __name__ == "__main__":
    sys.exit(main())
