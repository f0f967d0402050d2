#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""vulm.com and its DOS runtime in DOSBox, without a screen.

Every case runs one batch file in a fresh DOSBox: CLS, our KEYS.COM puts the
case's keys into the BIOS keyboard buffer, the program runs (standard output
redirected to OUT.TXT where the case asks), the batch file turns ERRORLEVEL
into a variable, and our SCRDUMP.COM writes the text screen and the cursor to
SCREEN.BIN. The expected screens are built here from the screen layouts
(bands, boxes, texts and colours), not captured from a run.

DOSBox 0.74 has no IDE controller: every task-file register reads 0xFF and no
IRQ 15 arrives, so every position is "Non ATAPI Device".

Usage: dosbox_tests.py --build BUILD_DIR [--dosbox PATH] [-k SUBSTRING]
Prints one line per case and "N passed, M failed"; exit status 1 on failure.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

# DOS name -> path under the build directory.
PROGRAMS = {
    "VULM.COM": "vulm.com",
    "KEYS.COM": "tests/dos/keys.com",
    "SCRDUMP.COM": "tests/dos/scrdump.com",
    "SNAP.COM": "tests/dos/snap.com",
    "ISRCHECK.COM": "tests/dos/isrcheck.com",
    "FILECHK.COM": "tests/dos/filecheck.com",
}

USAGE = b"\r\nUsage: vulm v[version_number] "
TOO_MANY = b"\r\nToo many arguments"

# A firmware file that passes the file check: header, checksum line, final
# line and two data pages, with DOS line ends.
FIRMWARE = (
    b"5652" b"01" b"00" b"5441" b"0106" b"000C" b"0000\r\n"
    b"5652" b"02" b"00" b"00000000" b"0018" b"000000000000000000000000" b"0000\r\n"
    b"5652" b"03" b"00" b"00000000" b"000C" b"0000\r\n"
    b"5652" b"00" b"00" b"00000000" b"0010" b"DEADBEEF" b"0000\r\n"
    b"5652" b"00" b"00" b"00000004" b"0010" b"01020304" b"0000\r\n"
)

DOSBOX_CONF = """\
[sdl]
fullscreen=false
[dosbox]
machine={machine}
memsize=16
[cpu]
core=auto
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c "{dir}"
c:
call RUN.BAT
exit
"""


class Screen:
    """The 80 x 25 text screen of a dump: cells and the cursor, 1-based."""

    def __init__(self, dump):
        if len(dump) != 4002:
            raise ValueError("screen dump of %d bytes, not 4002" % len(dump))
        self.cells = [[(dump[(r * 80 + c) * 2], dump[(r * 80 + c) * 2 + 1]) for c in range(80)]
                      for r in range(25)]
        self.cursor = (dump[4000] + 1, dump[4001] + 1)


class ExpectedScreen:
    """A screen built up from the layouts, to compare cell by cell."""

    def __init__(self, character=0x20, attribute=0x07):
        self.cells = [[(character, attribute)] * 80 for _ in range(25)]
        self.cursor = None  # not compared unless set

    def put(self, column, row, text, attribute):
        if isinstance(text, str):
            text = text.encode("cp437")
        line = list(self.cells[row - 1])
        for i, ch in enumerate(text):
            line[column - 1 + i] = (ch, attribute)
        self.cells[row - 1] = line

    def bands(self):
        for row in range(1, 26):
            if row == 1:
                self.put(1, row, b"\xdb" * 80, 0x07)
            elif row <= 7:
                self.put(1, row, b"\xdb" * 80, 0x01)
            else:
                self.put(1, row, b"\xb2" * 80, 0x09)

    def double_box(self, column, top, bottom, width, attribute, middles=None):
        middles = middles or {}
        self.put(column, top, b"\xc9" + b"\xcd" * (width - 2) + b"\xbb", attribute)
        for row in range(top + 1, bottom):
            middle = middles.get(row, b" " * (width - 2))
            if isinstance(middle, str):
                middle = middle.encode("cp437")
            assert len(middle) == width - 2, (row, len(middle))
            self.put(column, row, b"\xba" + middle + b"\xba", attribute)
        self.put(column, bottom, b"\xc8" + b"\xcd" * (width - 2) + b"\xbc", attribute)

    def title(self):
        self.put(26, 1, "Flash vulm utility ver 1.06", 0x70)

    def differences(self, screen, rows=range(1, 26)):
        """Lines describing every row that differs, empty when equal."""
        out = []
        for row in rows:
            want = self.cells[row - 1]
            got = screen.cells[row - 1]
            if want != got:
                out.append("row %2d want %r" % (row, bytes(c for c, _ in want).decode("cp437")))
                out.append("       got  %r" % bytes(c for c, _ in got).decode("cp437"))
                attrs = [(i + 1, w[1], g[1]) for i, (w, g) in enumerate(zip(want, got))
                         if w[1] != g[1]]
                if attrs:
                    out.append("       attributes (column, want, got): %s" % attrs[:6])
        if self.cursor is not None and self.cursor != screen.cursor:
            out.append("cursor want %s got %s" % (self.cursor, screen.cursor))
        return out


YELLOW_ON_BLUE = 0x1E
RED_ON_BLUE = 0x14

POSITION_NAMES = ["Primary Master", "Primary Slave", "Secondary Master", "Secondary Slave",
                  "3rd Master", "3rd Slave", "4th Master", "4th Slave"]


def device_screen(stars):
    """The device screen with no ATAPI device anywhere and the question open;
    stars: whether a wrong key has put "*" into the question."""
    s = ExpectedScreen()
    s.bands()
    s.title()
    s.double_box(14, 3, 5, 56, YELLOW_ON_BLUE,
                 {4: " " * 14 + "Detecting ATAPI devices" + " " * 17})
    s.double_box(14, 9, 19, 56, YELLOW_ON_BLUE, {18: " (Esc) to Exit" + " " * 40})
    s.put(17, 18, "Esc", RED_ON_BLUE)
    for n, name in enumerate(POSITION_NAMES):
        s.put(16, 10 + n, "(%d)" % n, YELLOW_ON_BLUE)
        s.put(20, 10 + n, name, YELLOW_ON_BLUE)
        s.put(42, 10 + n, "Non ATAPI Device", YELLOW_ON_BLUE)
    s.put(14, 20, b"\xc9" + b"\xcd" * 54 + b"\xbb", YELLOW_ON_BLUE)
    s.put(14, 21, b"\xba" + b"   Enter the Drive number to be upgraded 0-7" + b" " * 10 + b"\xba",
          YELLOW_ON_BLUE)
    s.put(14, 22, b"\xc8" + b"\xcd" * 54 + b"\xbc", YELLOW_ON_BLUE)
    if stars:
        s.put(60, 21, "*", YELLOW_ON_BLUE)
        s.cursor = (61, 21)
    else:
        s.cursor = (60, 21)
    return s


def confirmation_screen():
    s = ExpectedScreen()
    s.bands()
    s.title()
    s.double_box(14, 3, 6, 56, YELLOW_ON_BLUE, {
        4: " " * 6 + "Are you Sure you want to upgrade the drive ?" + " " * 4,
        5: " " * 11 + "Y = Yes" + " " * 4 + "Any other key to exit" + " " * 11,
    })
    s.put(26, 5, "Y", RED_ON_BLUE)
    s.cursor = (27, 5)
    return s


class Result:
    def __init__(self, status, out, screen, files, log, snaps=()):
        self.status = status  # None when the batch never got past the program
        self.out = out
        self.screen = screen
        self.files = files
        self.log = log
        self.snaps = list(snaps)  # SNAP's screens, None for one not taken


class DosBox:
    def __init__(self, build, dosbox, timeout):
        self.build = build
        self.dosbox = dosbox
        self.timeout = timeout

    def run(self, command, keys=(), files=None, redirect=True, timeout=None, machine="svga_s3",
            snaps=()):
        """Runs a DOS command line (or several, the last one measured) after
        CLS and KEYS; its status, its redirected output, the screen and the
        files the case names, as they are after the run. Keys may carry
        @MS; snaps: times (ms) at which SNAP takes the screen."""
        with tempfile.TemporaryDirectory(prefix="vulm-dos-") as work:
            for dos_name, path in PROGRAMS.items():
                shutil.copyfile(os.path.join(self.build, path), os.path.join(work, dos_name))
            for name, content in (files or {}).items():
                with open(os.path.join(work, name), "wb") as f:
                    f.write(content)
            lines = ["@ECHO OFF", "CLS"]
            if snaps:
                lines.append("SNAP " + " ".join("@%d" % ms for ms in snaps))
            if keys:
                lines.append("KEYS " + " ".join(keys))
                lines.append("IF ERRORLEVEL 1 GOTO KEYSBAD")
            commands = [command] if isinstance(command, str) else list(command)
            lines += commands[:-1]
            lines.append(commands[-1] + (" > OUT.TXT" if redirect else ""))
            lines.append("SET EL=0")
            # Rising order: the last test that holds sets the status.
            lines += ["IF ERRORLEVEL %d SET EL=%d" % (n, n) for n in range(1, 256)]
            lines.append("SCRDUMP SCREEN.BIN")
            if snaps:
                lines.append("SNAP SAVE")
            lines.append("ECHO %EL%> EL.TXT")
            lines.append("GOTO END")
            lines.append(":KEYSBAD")
            lines.append("ECHO KEYS> EL.TXT")
            lines.append(":END")
            with open(os.path.join(work, "RUN.BAT"), "w", newline="\r\n") as f:
                f.write("\n".join(lines) + "\n")
            conf = os.path.join(work, "dosbox.conf")
            with open(conf, "w") as f:
                f.write(DOSBOX_CONF.format(dir=work, machine=machine))
            env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
            try:
                proc = subprocess.run([self.dosbox, "-conf", conf, "-exit"], env=env,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      timeout=timeout or self.timeout)
                log = proc.stdout.decode("latin-1")
            except subprocess.TimeoutExpired as e:
                log = "DOSBox stopped after %d s\n" % (timeout or self.timeout) + (e.stdout or b"").decode(
                    "latin-1")

            def read(name):
                # DOS file names are upper case on the host.
                for entry in os.listdir(work):
                    if entry.upper() == name.upper():
                        with open(os.path.join(work, entry), "rb") as f:
                            return f.read()
                return None

            el = read("EL.TXT")
            if el is not None and el.strip() == b"KEYS":
                raise RuntimeError("KEYS.COM refused the keys %s" % (keys,))
            status = int(el.strip()) if el is not None else None
            dump = read("SCREEN.BIN")
            screen = Screen(dump) if dump is not None else None
            wanted = {name: read(name) for name in (files or {})}
            taken = [read("SNAP%d.BIN" % (n + 1)) for n in range(len(snaps))]
            return Result(status, read("OUT.TXT"), screen, wanted, log,
                          [Screen(t) if t is not None else None for t in taken])


# ---- The cases ---------------------------------------------------------------
# Each returns a list of failure texts; empty means passed.


def expect(failures, what, want, got):
    if want != got:
        failures.append("%s: want %r, got %r" % (what, want, got))


def case_command_line(box):
    """Words the run refuses: their message on standard output, status 1."""
    failures = []
    table = [
        ("VULM", USAGE),
        ("VULM v106 Dbg", TOO_MANY + USAGE),
        ("VULM v106 debug", TOO_MANY + USAGE),
        ("VULM v106 dbg x", USAGE),
        ("VULM a b c d", USAGE),
    ]
    for command, text in table:
        r = box.run(command)
        expect(failures, command + " status", 1, r.status)
        expect(failures, command + " output", text, r.out)
    return failures


def case_usage_on_the_console(box):
    """Standard output on the console is drawn once, at the cursor DOS left,
    in the screen's own colours, and the cursor is left after it."""
    failures = []
    for before, rows in [([], {}), (["ECHO hello"], {1: "hello"})]:
        r = box.run(before + ["VULM"], redirect=False)
        expect(failures, "%s status" % before, 1, r.status)
        want = ExpectedScreen()
        for row, text in rows.items():
            want.put(1, row, text, 0x07)
        usage_row = len(rows) + 2
        want.put(1, usage_row, "Usage: vulm v[version_number] ", 0x07)
        want.cursor = (31, usage_row)
        failures += ["%s: %s" % (before, d) for d in want.differences(r.screen)]
    return failures


def case_redirected_output_still_shows(box):
    """Redirected, the text goes to the file and stays on the screen too."""
    failures = []
    r = box.run("VULM v1 dbg x")
    expect(failures, "output", USAGE, r.out)
    want = ExpectedScreen()
    want.put(1, 2, "Usage: vulm v[version_number] ", 0x07)
    want.cursor = (31, 2)
    failures += want.differences(r.screen)
    return failures


def case_missing_file(box):
    """No firmware file: the message names it as typed (words split at runs
    of blanks, case kept), one key is taken, status 2."""
    failures = []
    for command, name in [("VULM v106", b"v106.vrd"), ("VULM   V2\tDBG  ", b"V2.vrd")]:
        r = box.run(command, keys=["x"])
        expect(failures, "%r status" % command, 2, r.status)
        expect(failures, "%r output" % command,
               b"\r\nError while opening file " + name + b" - will exit to DOS", r.out)
    return failures


def case_missing_file_waits_for_a_key(box):
    """Without a key the program stays in its key wait: the batch never goes on."""
    failures = []
    r = box.run("VULM v106", timeout=5)
    expect(failures, "status (none: still waiting)", None, r.status)
    return failures


def case_device_screen(box):
    """The probe finds no ATAPI device; wrong keys, an extended key (F1: 0 and
    then ";") and Esc answer the question; Esc ends with status 0."""
    failures = []
    for keys, stars in [(["ESC"], False), (["9", "A", "ENTER", "SPACE", "F1", "ESC"], True),
                        # vulm-pc's key names, in any case, and raw codes
                        (["Tab", "backspace", "0x41", "F12", "PgDn", "Del", "@", "Esc"], True)]:
        r = box.run("VULM v106", keys=keys, files={"V106.VRD": FIRMWARE}, redirect=False)
        expect(failures, "%s status" % keys, 0, r.status)
        if r.screen is None:
            failures.append("%s: no screen dump" % keys)
            continue
        failures += ["%s: %s" % (keys, d) for d in device_screen(stars).differences(r.screen)]
    return failures


def case_device_screen_on_a_monochrome_adapter(box):
    """On a Hercules card (0x3B4 at 0040:0063) the screens go to segment
    B000 and look the same."""
    failures = []
    r = box.run("VULM v106", keys=["9", "ESC"], files={"V106.VRD": FIRMWARE}, redirect=False,
                machine="hercules")
    expect(failures, "status", 0, r.status)
    if r.screen is None:
        return failures + ["no screen dump"]
    failures += device_screen(True).differences(r.screen)
    return failures


def case_confirmation_declined(box):
    """A digit chooses the position, the confirmation screen follows, and any
    key but Y ends with status 0 and that screen unchanged. Alt+B reads as 0
    and then 0x30, which is the digit 0."""
    failures = []
    for keys in [["8", "3", "n"], ["#3000", "ENTER"]]:
        r = box.run("VULM v106", keys=keys, files={"V106.VRD": FIRMWARE}, redirect=False)
        expect(failures, "%s status" % keys, 0, r.status)
        if r.screen is None:
            failures.append("%s: no screen dump" % keys)
            continue
        failures += ["%s: %s" % (keys, d) for d in confirmation_screen().differences(r.screen)]
    return failures


def version_box(screen):
    """The version display's box at column 24, rows 4 to 7, and its two
    lines' fixed texts; the old version's digits are left out."""
    screen.double_box(24, 4, 7, 32, YELLOW_ON_BLUE)
    screen.put(26, 5, "Old version number", YELLOW_ON_BLUE)


# Row 5 columns 44 to 54 hold the old version, which a key stop leaves unbuilt.
OLD_VERSION_COLUMNS = range(44, 55)


def compare_except(want, got, row, skipped):
    """Row differences outside the skipped columns."""
    out = []
    for column in range(1, 81):
        if column in skipped:
            continue
        w = want.cells[row - 1][column - 1]
        g = got.cells[row - 1][column - 1]
        if w != g:
            out.append("row %d column %d: want %r got %r" % (row, column, w, g))
    return out[:8]


def case_key_stops_after_link_check(box):
    """Y, then a key that waits: the link check runs its course with no
    interrupt, the version query stops at once, the version display still
    draws its box and both lines, and the run ends through the key stop with
    status 3 before anything is programmed."""
    failures = []
    r = box.run("VULM v106", keys=["0", "Y", "x"], files={"V106.VRD": FIRMWARE}, redirect=False)
    expect(failures, "status", 3, r.status)
    if r.screen is None:
        return failures + ["no screen dump"]
    want = ExpectedScreen()
    want.bands()
    want.title()
    want.put(8, 5, "Checking PC <-> CD communication . Please wait! (about 5 seconds)",
             YELLOW_ON_BLUE)
    want.double_box(8, 9, 11, 68, YELLOW_ON_BLUE)
    want.put(8, 5, " " * 68, YELLOW_ON_BLUE)
    version_box(want)
    want.put(26, 6, "New version number  1.06", YELLOW_ON_BLUE)
    failures += want.differences(r.screen, rows=[r for r in range(1, 26) if r != 5])
    failures += compare_except(want, r.screen, 5, OLD_VERSION_COLUMNS)
    return failures


def diagnostic_layout():
    """The diagnostic layout on a screen cleared yellow on blue, with the
    image checksum of FIRMWARE (0xDEAD + 0xBEEF + 0x0102 + 0x0304 = 0xa1a2)
    in its Total Chk Sum cell."""
    h = lambda n: b"\xc4" * n  # noqa: E731
    sp = lambda n: b" " * n  # noqa: E731
    v = b"\xb3"
    s = ExpectedScreen(0x20, YELLOW_ON_BLUE)
    rows = [
        (1, 1, b"\xda" + h(18) + b"\xbf" + sp(27) + b"\xda" + h(18) + b"\xbf"),
        (2, 1, v + b" Commands from PC " + v + sp(27) + v + b" Commands from CD " + v),
        (3, 1, b"\xc3" + h(18) + b"\xb4" + sp(27) + b"\xc3" + h(18) + b"\xb4"),
        (4, 1, v + sp(18) + v + sp(27) + v + sp(18) + v),
        (5, 1, b"\xc0" + h(18) + b"\xd9" + sp(27) + b"\xc0" + h(18) + b"\xd9"),
        (8, 1, b"\xda" + h(46) + b"\xc2" + h(18) + b"\xbf"),
        (9, 1, v + sp(14) + b"Error messages" + sp(18) + v + sp(6) + b"Status" + sp(6) + v),
        (10, 1, b"\xc3" + h(46) + b"\xc5" + h(18) + b"\xb4"),
        (11, 1, v + sp(46) + v + sp(18) + v),
        (12, 1, b"\xc0" + h(46) + b"\xc1" + h(18) + b"\xd9"),
        (18, 1, b"\xda" + h(11) + b"\xc2" + h(12) + b"\xc2"),
        (19, 1, v + sp(4) + b"Data" + sp(3) + v + sp(3) + b"Index" + sp(4) + v),
        (20, 1, b"\xc3" + h(11) + b"\xc5" + h(12) + b"\xc5"),
        (21, 1, v + sp(11) + v + sp(12) + v),
        (22, 1, b"\xc0" + h(11) + b"\xc1" + h(12) + b"\xc1"),
        (18, 27, h(13) + b"\xc2" + h(12) + b"\xc2" + h(13) + b"\xbf"),
        (19, 27, b" Page Number " + v + b" Check Sum  " + v + b"Total Chk Sum" + v),
        (20, 27, h(13) + b"\xc5" + h(12) + b"\xc5" + h(13) + b"\xb4"),
        (21, 27, sp(13) + v + sp(12) + v + sp(13) + v),
        (22, 27, h(13) + b"\xc1" + h(12) + b"\xc1" + h(13) + b"\xd9"),
    ]
    for row, column, text in rows:
        s.put(column, row, text, YELLOW_ON_BLUE)
    s.put(59, 21, "a1a2", YELLOW_ON_BLUE)
    return s


def case_key_stop_in_the_diagnostic_layout(box):
    """With dbg the same run clears the screen after the version query and
    shows the diagnostic layout with the image checksum; the version box
    covers columns 24 to 55 of rows 4 to 7 and the new version stands at
    column 1 of row 16; then the key stops the run."""
    failures = []
    r = box.run("VULM v106 dbg", keys=["0", "Y", "x"], files={"V106.VRD": FIRMWARE},
                redirect=False)
    expect(failures, "status", 3, r.status)
    if r.screen is None:
        return failures + ["no screen dump"]
    want = diagnostic_layout()
    version_box(want)
    want.put(1, 16, "New version number  1.06", YELLOW_ON_BLUE)
    failures += want.differences(r.screen, rows=[r for r in range(1, 26) if r != 5])
    failures += compare_except(want, r.screen, 5, OLD_VERSION_COLUMNS)
    return failures


def golden_screen(name):
    """A golden screen of the host tests (tests/golden/screens), as cells."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "golden", "screens",
                        name + ".screen")
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    s = ExpectedScreen()
    for row in range(25):
        text = lines[row].encode("cp437")
        attrs = bytes.fromhex(lines[25 + row])
        s.cells[row] = [(text[c], attrs[c]) for c in range(80)]
    return s


def case_timed_keys(box):
    """KEYS puts a timed key in at its time, not before: the link check runs
    (SNAP sees its screen 1.5 s in) and the key that comes during
    it stops the run at the version query, status 3. A key that comes only
    long after finds the not-a-drive screen: with no IDE controller every
    register reads 0xFF, and the version query gives up after 65535 polls of
    its release wait instead of waiting for the key; status 4."""
    failures = []
    r = box.run("VULM v106", keys=["0", "Y", "x@2000"], files={"V106.VRD": FIRMWARE},
                redirect=False, snaps=[1500])
    expect(failures, "key during the link check: status", 3, r.status)
    snap = r.snaps[0] if r.snaps else None
    if snap is None:
        failures.append("no snapshot at 1500 ms")
    else:
        row5 = bytes(c for c, _ in snap.cells[4]).decode("cp437")
        if "Checking PC <-> CD communication" not in row5:
            failures.append("the snapshot at 1500 ms is not the link check: row 5 %r" % row5)
    r = box.run("VULM v106", keys=["0", "Y", "x@8000"], files={"V106.VRD": FIRMWARE},
                redirect=False)
    expect(failures, "key long after: status", 4, r.status)
    if r.screen is None:
        failures.append("key long after: no screen dump")
    else:
        failures += ["not a drive: %s" % d for d in
                     golden_screen("not_a_drive").differences(r.screen)]
    return failures


def case_keys_refuses(box):
    """KEYS refuses a word that names no key or no time, and a time past
    1000000 ms, before it puts any key in: status 1 and the word named."""
    failures = []
    for word in ["Foo", "x@", "x@12a", "x@1000001", "0x4", "#12345"]:
        r = box.run("KEYS a " + word)
        expect(failures, word + " status", 1, r.status)
        expect(failures, word + " output", b"KEYS: unknown key " + word.encode() + b"\r\n", r.out)
    return failures


def case_interrupt_path(box):
    """The interrupt stub and the vector services, through int 77h raised by
    software (DOSBox has no IRQ 15 source)."""
    failures = []
    r = box.run("ISRCHECK")
    expect(failures, "status", 0, r.status)
    expect(failures, "output", b"isrcheck ok\r\n", r.out)
    # A program that ends with its hook in place gets the old vector back.
    r = box.run(["ISRCHECK SHOW > BEFORE.TXT", "ISRCHECK LEAVE", "ISRCHECK SHOW"],
                files={"BEFORE.TXT": b""})
    before = r.files["BEFORE.TXT"]
    expect(failures, "vector 77h after a program left its hook", before, r.out)
    if not before.startswith(b"vector 77h "):
        failures.append("ISRCHECK SHOW printed %r" % before)
    return failures


def expected_file_lines(content, limit=300):
    """What the text-stream rules give: CR dropped, 0x1A ends the file, a line
    is at most limit-1 characters with its line feed."""
    data = content.split(b"\x1a")[0].replace(b"\r", b"")
    lines = []
    while data:
        cut = data.find(b"\n")
        end = cut + 1 if 0 <= cut < limit - 1 else min(len(data), limit - 1)
        lines.append(data[:end])
        data = data[end:]
    return lines


def case_file_services(box):
    """Open, length, line reads and rewind through DOS handles."""
    failures = []
    long_line = b"A" * 320 + b"\r\n"
    table = [
        ("CRLF.TXT", b"one\r\ntwo\r\n\r\nlast"),
        ("EOF.TXT", b"kept\r\nalso\x1adropped\r\n"),
        ("LONG.TXT", long_line + b"tail\n"),
        ("BIG.TXT", b"0123456789ABCDEF" * 4096 + b"end\n"),  # longer than 64 KiB
    ]
    for name, content in table:
        r = box.run("FILECHK " + name, files={name: content})
        lines = expected_file_lines(content)
        want = b"length %d\r\n" % len(content)
        for k, line in enumerate(lines, 1):
            want += b"line %d %d [%s]\r\n" % (k, len(line), line.replace(b"\n", b"\\n"))
        want += b"rewound [%s]\r\n" % lines[0].replace(b"\n", b"\\n")
        expect(failures, name + " status", 0, r.status)
        if r.out != want:
            failures.append("%s: output differs; first lines want %r got %r" %
                            (name, want[:120], (r.out or b"")[:120]))
    r = box.run("FILECHK NONE.TXT")
    expect(failures, "missing file status", 1, r.status)
    expect(failures, "missing file output", b"open -1\r\n", r.out)
    return failures


CASES = [
    case_command_line,
    case_usage_on_the_console,
    case_redirected_output_still_shows,
    case_missing_file,
    case_missing_file_waits_for_a_key,
    case_device_screen,
    case_device_screen_on_a_monochrome_adapter,
    case_confirmation_declined,
    case_key_stops_after_link_check,
    case_key_stop_in_the_diagnostic_layout,
    case_timed_keys,
    case_keys_refuses,
    case_interrupt_path,
    case_file_services,
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the dos build directory")
    parser.add_argument("--dosbox", default="dosbox")
    parser.add_argument("--timeout", type=int, default=30, help="seconds per DOSBox run")
    parser.add_argument("-k", dest="select", default="", help="run only cases with this in the name")
    args = parser.parse_args()

    box = DosBox(os.path.abspath(args.build), args.dosbox, args.timeout)
    passed = failed = 0
    for case in CASES:
        name = case.__name__[len("case_"):]
        if args.select not in name:
            continue
        try:
            failures = case(box)
        except Exception as e:  # a broken run is a failed case, not a stop
            failures = ["%s: %s" % (type(e).__name__, e)]
        if failures:
            failed += 1
            print("FAIL %s" % name)
            for line in failures:
                print("     " + line)
        else:
            passed += 1
            print("ok   %s" % name)
        sys.stdout.flush()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
