#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The include rule's check (scripts/check-includes.py) passes on the tree
as it is and fails, naming the place, on a copy of it with one thing that
breaks the rule: an include upwards or sideways, a folder's private header
from outside, a file its list file does not name, a glob, a folder map that
lets a folder include one above it, a file in no folder of the map."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(SOURCE, "scripts", "check-includes.py")


def copy_tree(to):
    """What the check reads: the C++ files, the list files, the folder map."""
    for dirpath, dirnames, filenames in os.walk(SOURCE):
        rel = os.path.relpath(dirpath, SOURCE)
        dirnames[:] = [d for d in dirnames if not d.startswith(".")
                       and not (rel == "." and d == "build")]
        for f in filenames:
            if f.endswith((".cpp", ".h", ".cmake")) or f in ("CMakeLists.txt", "internals.md"):
                os.makedirs(os.path.join(to, rel), exist_ok=True)
                shutil.copy(os.path.join(dirpath, f), os.path.join(to, rel, f))


def append(path, text):
    with open(path, "a", encoding="utf-8") as f:
        f.write(text)


def replace(path, old, new):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    assert old in text, (path, old)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new, 1))


# Each case: what it does to the copy, and what the check's output must say.
CASES = [
    ("an include upwards",
     lambda t: append(t + "/vpc/board/pic.cpp", '#include "host/run/harness.h"\n'),
     "vpc/board/pic.cpp:"),
    ("the machine including the program",
     lambda t: append(t + "/vpc/ide/channel.h", '#include "src/VKT_BFL1.h"\n'),
     "vpc/ide/ may not include src/"),
    ("a tool including host/",
     lambda t: append(t + "/tools/mkvrd/commands.cpp", '#include "host/view/exit_statuses.h"\n'),
     "tools/mkvrd/ may not include host/view/"),
    ("the machine's tests including host/",
     lambda t: append(t + "/tests/vpc/test_pic.cpp", '#include "tests/support/test_support.h"\n'),
     "tests/vpc/ may not include tests/support/"),
    ("a private header from outside its folder",
     lambda t: append(t + "/host/run/harness.cpp", '#include "host/terminal/signals.h"\n'),
     "private to host/terminal/"),
    ("a file its list file does not name",
     lambda t: append(t + "/vpc/ide/identify.cpp", "// SPDX-License-Identifier: GPL-2.0-or-later\n"),
     "vpc/ide/identify.cpp: named in no list file"),
    ("a glob in a list file",
     lambda t: append(t + "/host/render/CMakeLists.txt", "file(GLOB more *.cpp)\n"),
     "host/render: a list file globs"),
    ("a folder map that lets a folder include one above it",
     lambda t: replace(t + "/docs/internals.md",
                       "| `vpc/dos/` | DOS names and files as the machine gives them to the program | `common/` |",
                       "| `vpc/dos/` | DOS names and files as the machine gives them to the program | `vpc/` |"),
     "vpc/dos/ may include vpc/, which is not below it"),
    ("a file in no folder of the map",
     lambda t: append(t + "/loose.cpp", "// SPDX-License-Identifier: GPL-2.0-or-later\n"),
     "loose.cpp: in no folder of the folder map"),
    ("an include that names nothing",
     lambda t: append(t + "/vpc/machine.cpp", '#include "vpc/no_such.h"\n'),
     '#include "vpc/no_such.h" names no file'),
]


def check(root):
    return subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)


class IncludeRule(unittest.TestCase):
    def test_the_tree_as_it_is_passes(self):
        done = check(SOURCE)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(done.stdout, "")

    def test_each_break_of_the_rule_fails_and_is_named(self):
        for name, breaks, says in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                copy_tree(root)
                self.assertEqual(check(root).returncode, 0, "the copy fails before " + name)
                breaks(root)
                done = check(root)
                self.assertEqual(done.returncode, 1, name + ": " + done.stdout + done.stderr)
                self.assertIn(says, done.stdout, name)


if __name__ == "__main__":
    unittest.main()
