#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes the golden screens of vulm's screens, painted cell by cell from the
layout tables: the background bands, then each screen's texts at their
positions and colours, in the order the program prints them.

The goldens are the expected result; they are never made from the program's
own output. Run from anywhere:  python3 tests/golden/screens/make_goldens.py
With --check it only tells whether the goldens are what the tables give.
"""

import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, str(HERE.parent))
from write_or_check import write_or_check  # noqa: E402  (tests/golden/)

# CP437 frame and block characters, by code.
DH, DV, DTL, DTR, DBL, DBR = 0xCD, 0xBA, 0xC9, 0xBB, 0xC8, 0xBC
H, V, TL, TR, BL, BR = 0xC4, 0xB3, 0xDA, 0xBF, 0xC0, 0xD9
LT, RT, TT, BT, X = 0xC3, 0xB4, 0xC2, 0xC1, 0xC5
BLOCK, SHADE = 0xDB, 0xB2

# Attributes: background << 4 | foreground (the console keeps three bits of
# a background, so 9 is blue, 1).
BLACK_ON_GREY = 0x70
YELLOW_ON_BLUE = 0x1E
RED_ON_BLUE = 0x14


def codes(*parts):
    """A text as CP437 codes: strings, single codes, or (code, count)."""
    out = []
    for p in parts:
        if isinstance(p, str):
            out += [ord(c) for c in p]
        elif isinstance(p, tuple):
            out += [p[0]] * p[1]
        else:
            out.append(p)
    return out


def sp(n):
    return (0x20, n)


class Screen:
    def __init__(self):
        self.chars = [[0x20] * 80 for _ in range(25)]
        self.attrs = [[0x07] * 80 for _ in range(25)]
        self.cursor = (1, 1)
        self.attr = 0x07

    # Direct video cells, 0-based.
    def cells(self, col0, row0, text, attr):
        pos = row0 * 80 + col0
        for c in text:
            self.chars[pos // 80][pos % 80] = c
            self.attrs[pos // 80][pos % 80] = attr
            pos += 1

    def bands(self):
        self.cells(0, 0, [BLOCK] * 80, 0x07)
        for r in range(1, 7):
            self.cells(0, r, [BLOCK] * 80, 0x01)
        for r in range(7, 25):
            self.cells(0, r, [SHADE] * 80, 0x09)

    def clear(self, attr):
        for r in range(25):
            self.cells(0, r, [0x20] * 80, attr)
        self.cursor = (1, 1)
        self.attr = attr

    # Console text at a 1-based position in a given attribute; the cursor ends
    # after it (no text here runs past column 80).
    def text(self, col, row, text, attr):
        assert col - 1 + len(text) <= 80, (col, row)
        self.cells(col - 1, row - 1, text, attr)
        self.cursor = (col + len(text), row)
        self.attr = attr

    def title(self):
        self.text(26, 1, codes("Flash vulm utility ver 1.06"), BLACK_ON_GREY)
        self.attr = YELLOW_ON_BLUE

    def double_box(self, col, r1, r2, w, middles=None):
        middles = middles or {}
        self.text(col, r1, codes(DTL, (DH, w - 2), DTR), self.attr)
        for r in range(r1 + 1, r2):
            middle = middles.get(r, [0x20] * (w - 2))
            assert len(middle) == w - 2, (col, r, len(middle))
            self.text(col, r, codes(DV) + middle + codes(DV), self.attr)
        self.text(col, r2, codes(DBL, (DH, w - 2), DBR), self.attr)

    def dump(self):
        lines = []
        for r in range(25):
            lines.append(bytes(self.chars[r]).decode("cp437").replace("\x00", " "))
        for r in range(25):
            lines.append("".join("%02x" % a for a in self.attrs[r]))
        lines.append("cursor %d %d attr %02x" % (self.cursor[0], self.cursor[1], self.attr))
        return "\n".join(lines) + "\n"


def with_blink_colour(base_attr, colour):
    """textcolor: keeps the background bits, takes the low four and the blink."""
    return (base_attr & 0x70) | (colour & 0x8F)


def device_probe():
    s = Screen()
    s.clear(0x07)
    s.bands()
    s.title()
    s.double_box(14, 3, 5, 56, {4: codes(sp(14), "Detecting ATAPI devices", sp(17))})
    s.double_box(14, 9, 19, 56, {18: codes(sp(1), "(Esc) to Exit", sp(40))})
    s.text(17, 18, codes("Esc"), RED_ON_BLUE)
    s.attr = YELLOW_ON_BLUE
    return s


def confirmation():
    s = Screen()
    s.clear(0x07)
    s.bands()
    s.title()
    s.double_box(14, 3, 6, 56, {
        4: codes(sp(6), "Are you Sure you want to upgrade the drive ?", sp(4)),
        5: codes(sp(11), "Y = Yes", sp(4), "Any other key to exit", sp(11)),
    })
    s.text(26, 5, codes("Y"), RED_ON_BLUE)
    s.attr = YELLOW_ON_BLUE
    return s


def link_check(diagnostic):
    s = Screen()
    s.clear(0x07)
    s.bands()
    s.title()
    s.text(8, 5, codes("Checking PC <-> CD communication . Please wait! (about 5 seconds)"),
           YELLOW_ON_BLUE)
    s.cursor = (s.cursor[0], s.cursor[1] + 1)  # the line feed: one row down
    s.double_box(8, 9, 11, 68)
    if diagnostic:
        s.double_box(8, 14, 16, 19)
    return s


def diagnostic_layout():
    """The link check's colours in force, the screen cleared in them."""
    s = Screen()
    s.clear(YELLOW_ON_BLUE)
    a = YELLOW_ON_BLUE
    rule = (H, 18)
    table = [
        (1, 1, codes(TL, rule, TR, sp(27), TL, rule, TR)),
        (1, 2, codes(V, " Commands from PC ", V, sp(27), V, " Commands from CD ", V)),
        (1, 3, codes(LT, rule, RT, sp(27), LT, rule, RT)),
        (1, 4, codes(V, sp(18), V, sp(27), V, sp(18), V)),
        (1, 5, codes(BL, rule, BR, sp(27), BL, rule, BR)),
        (1, 8, codes(TL, (H, 46), TT, (H, 18), TR)),
        (1, 9, codes(V, sp(14), "Error messages", sp(18), V, sp(6), "Status", sp(6), V)),
        (1, 10, codes(LT, (H, 46), X, (H, 18), RT)),
        (1, 11, codes(V, sp(46), V, sp(18), V)),
        (1, 12, codes(BL, (H, 46), BT, (H, 18), BR)),
        (1, 18, codes(TL, (H, 11), TT, (H, 12), TT)),
        (1, 19, codes(V, sp(4), "Data", sp(3), V, sp(3), "Index", sp(4), V)),
        (1, 20, codes(LT, (H, 11), X, (H, 12), X)),
        (1, 21, codes(V, sp(11), V, sp(12), V)),
        (1, 22, codes(BL, (H, 11), BT, (H, 12), BT)),
        (27, 18, codes((H, 13), TT, (H, 12), TT, (H, 13), TR)),
        (27, 19, codes(" Page Number ", V, " Check Sum  ", V, "Total Chk Sum", V)),
        (27, 20, codes((H, 13), X, (H, 12), X, (H, 13), RT)),
        (27, 21, codes(sp(13), V, sp(12), V, sp(13), V)),
        (27, 22, codes((H, 13), BT, (H, 12), BT, (H, 13), BR)),
    ]
    for col, row, text in table:
        s.text(col, row, text, a)
    return s


def status(s, col, row, text, colour):
    s.text(col, row, codes(text), with_blink_colour(s.attr, colour))


def state3_texts(s):
    status(s, 56, 11, "Idle", 0x81)
    status(s, 2, 4, "   Vulm command  ", 4)
    status(s, 50, 4, "   No Command  ", 4)
    status(s, 50, 11, "   Programming  ", 0x81)


def diagnostic_programming():
    s = diagnostic_layout()
    state3_texts(s)
    return s


def diagnostic_invalid_header():
    s = diagnostic_programming()
    status(s, 50, 4, "!! Invalid Header !!", 0x82)
    return s


def diagnostic_errors():
    """A checksum error, then a longer error text over it in the same cell."""
    s = diagnostic_programming()
    status(s, 50, 4, "   Resend Page   ", 4)
    status(s, 5, 11, "!! Invalid Check Sum !!", 0x82)
    status(s, 5, 11, "!! Invalid Data Length !!", 0x82)
    return s


def diagnostic_done():
    s = diagnostic_programming()
    status(s, 50, 4, "  Send Next Page ", 4)
    status(s, 50, 11, "Done Programming", 0x82)
    status(s, 50, 13, " ", 15)
    return s


def done():
    s = Screen()
    s.clear(0x07)
    s.bands()  # the done screen paints the bands itself
    s.title()
    s.double_box(14, 3, 5, 56,
                 {4: codes(sp(6), "Done Programming", sp(10), "please REBOOT PC", sp(6))})
    return s


def not_a_drive():
    s = Screen()
    s.clear(0x07)
    s.bands()
    s.title()
    s.double_box(24, 4, 7, 32)
    s.text(30, 5, codes("Not a TALMERO drive"), RED_ON_BLUE)
    s.text(29, 6, codes("Press any key to exit"), RED_ON_BLUE)
    return s


def bands_only():
    s = Screen()
    s.bands()
    return s


GOLDENS = {
    "bands": bands_only,
    "device_probe": device_probe,
    "confirmation": confirmation,
    "link_check_normal": lambda: link_check(False),
    "link_check_diagnostic": lambda: link_check(True),
    "diagnostic_layout": diagnostic_layout,
    "diagnostic_programming": diagnostic_programming,
    "diagnostic_invalid_header": diagnostic_invalid_header,
    "diagnostic_errors": diagnostic_errors,
    "diagnostic_done": diagnostic_done,
    "done": done,
    "not_a_drive": not_a_drive,
}

def main(argv):
    return write_or_check(argv, HERE, {name + ".screen": make_text(make)
                                       for name, make in GOLDENS.items()}, "tables")


def make_text(make):
    return lambda: make().dump()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
