#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Checks the include rule of docs/internals.md ("The folder map"): every
quoted include of every C++ file of the tree names a file of its own folder
or of a folder below it that it may include, and no other folder's private
header; the table itself only ever lets a folder include folders above it in
the table (below it in the tree's layers); every .cpp file is named in its
folder's list file, and no list file globs.

  scripts/check-includes.py [--root DIR] [--map FILE]

Prints one line a fault and ends with 1, or says nothing and ends with 0.
"""
import argparse
import os
import re
import sys

# The program's own files (and the DOS tools built like them) find their
# headers in these folders too, as their builds give them.
PROGRAM_INCLUDE_DIRS = ["src", "src/platform", "src/platform/dos"]
PROGRAM_FOLDERS = ("src/", "tests/dos/")
# Folders whose files are not listed one by one: a fuzz target is its
# <name>_fuzz.cpp by rule.
LISTED_BY_RULE = ("fuzz/",)
SKIPPED_DIRS = {"build", ".git"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
FOLDER = re.compile(r"^`([^`]+/)`$")


def parse_map(text, name):
    """The rows of the folder map, in order: (folder, may, private), may a
    list of folders or None for everything."""
    start = text.find("## The folder map")
    if start < 0:
        sys.exit("check-includes: %s: no section \"The folder map\"" % name)
    rows = []
    for line in text[start:].splitlines()[1:]:
        if line.startswith("## "):
            break
        if not line.startswith("|"):
            if rows:
                break
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        m = FOLDER.match(cells[0]) if cells else None
        if not m:
            continue
        if len(cells) != 4:
            sys.exit("check-includes: %s: the row of %s needs 4 cells" % (name, cells[0]))
        folder, may_text, private_text = m.group(1), cells[2], cells[3]
        if may_text == "everything":
            may = None
        else:
            may = re.findall(r"`([^`]+/)`", may_text)
        private = re.findall(r"`([^`/]+)`", private_text)
        rows.append((folder, may, private))
    if not rows:
        sys.exit("check-includes: %s: the folder map has no rows" % name)
    return rows


def table_faults(rows):
    faults = []
    seen = set()
    for folder, may, _ in rows:
        for below in may or []:
            if below == folder:
                faults.append("folder map: %s lists itself" % folder)
            elif below not in seen:
                faults.append("folder map: %s may include %s, which is not below it in the table"
                              % (folder, below))
        if folder in seen:
            faults.append("folder map: %s has two rows" % folder)
        seen.add(folder)
    return faults


def closure(rows):
    """What each folder may include: its own list and, in turn, theirs."""
    reach = {}
    for folder, may, _ in rows:
        if may is None:
            reach[folder] = None
            continue
        allowed = set()
        for below in may:
            allowed.add(below)
            allowed |= reach.get(below) or set()
        reach[folder] = allowed
    return reach


def owner(path, folders):
    """The deepest folder of the map that holds path, or None."""
    best = None
    for folder in folders:
        if path.startswith(folder) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def sources(root):
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        dirnames[:] = sorted(d for d in dirnames if not (rel == "." and d in SKIPPED_DIRS)
                             and not d.startswith("."))
        for f in sorted(filenames):
            if f.endswith((".cpp", ".h")):
                found.append(os.path.normpath(os.path.join(rel, f)))
    return found


def resolve(root, path, included):
    """The file an include names, as the compiler finds it, relative to root."""
    candidates = [os.path.join(os.path.dirname(path), included), included]
    if path.startswith(PROGRAM_FOLDERS):
        candidates += [os.path.join(d, included) for d in PROGRAM_INCLUDE_DIRS]
    for c in candidates:
        c = os.path.normpath(c)
        if os.path.isfile(os.path.join(root, c)):
            return c
    return None


def include_faults(root, files, rows):
    folders = [r[0] for r in rows]
    reach = closure(rows)
    private = {r[0]: set(r[2]) for r in rows}
    faults = []
    for path in files:
        mine = owner(path, folders)
        if mine is None:
            faults.append("%s: in no folder of the folder map" % path)
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            target = resolve(root, path, m.group(1))
            where = "%s:%d" % (path, line)
            if target is None:
                faults.append('%s: #include "%s" names no file of the tree' % (where, m.group(1)))
                continue
            theirs = owner(target, folders)
            if theirs == mine:
                continue
            if theirs is None:
                faults.append("%s: includes %s, in no folder of the folder map" % (where, target))
            elif os.path.basename(target) in private[theirs] and os.path.dirname(target) + "/" == theirs:
                faults.append("%s: includes %s, private to %s" % (where, target, theirs))
            elif reach[mine] is not None and theirs not in reach[mine]:
                faults.append("%s: includes %s: %s may not include %s" % (where, target, mine, theirs))
    return faults


def list_faults(root, files):
    faults = []
    lists = {}

    def list_text(d):
        if d not in lists:
            text = ""
            for name in ("CMakeLists.txt", "sources.cmake"):
                p = os.path.join(root, d, name)
                if os.path.isfile(p):
                    with open(p, encoding="utf-8") as f:
                        text += f.read()
            lists[d] = text
        return lists[d]

    for path in files:
        if not path.endswith(".cpp") or path.startswith(LISTED_BY_RULE):
            continue
        d = os.path.dirname(path)
        while d and not list_text(d):
            d = os.path.dirname(d)
        if not list_text(d):
            continue
        rel = os.path.relpath(path, d or ".")
        stem = os.path.splitext(os.path.basename(path))[0]
        text = list_text(d)
        if rel in text or (os.path.dirname(rel) == "" and re.search(r"\b%s\b" % re.escape(stem), text)):
            continue
        faults.append("%s: named in no list file (%s)" % (path, os.path.join(d, "CMakeLists.txt")))
    for d, text in sorted(lists.items()):
        if re.search(r"file\s*\(\s*GLOB", text):
            faults.append("%s: a list file globs; name the files" % (d or "."))
    return faults


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=here, help="the tree (default: this clone)")
    parser.add_argument("--map", help="the folder map (default: ROOT/docs/internals.md)")
    a = parser.parse_args()
    map_file = a.map or os.path.join(a.root, "docs", "internals.md")
    with open(map_file, encoding="utf-8") as f:
        rows = parse_map(f.read(), map_file)
    files = sources(a.root)
    faults = table_faults(rows) + include_faults(a.root, files, rows) + list_faults(a.root, files)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
