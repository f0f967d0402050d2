#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes the golden port traces, event by event, from the program's port
sequences as they are specified (probe, hook, link check, byte exchange) and
the device answers as the virtual PC documents them (docs/virtual-pc.md,
"The virtual PC's IDE answers"): the expected result, never the program's
own output.

Run from anywhere:  python3 tests/golden/traces/make_traces.py
With --check it only tells whether the goldens are what the rules give.
"""

import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, str(HERE.parent))
from write_or_check import write_or_check  # noqa: E402  (tests/golden/)

# ---- the machine ---------------------------------------------------------------

CHANNELS = [(0x1F0, 14), (0x170, 15), (0x1E8, 11), (0x168, 10)]
BIOS_MASKS = (0xB8, 0x8F)  # master, slave, as the BIOS left them

# Status answers.
BUSY = 0x80
PACKET_RESET = 0x00       # DEVICE RESET of a packet device: ready without DRDY
DISK_ABORTED = 0x51       # DRDY, DSC as it was, ERR
PACKET_ABORTED = 0x41     # DRDY, ERR: bit 4 is SERV on a packet device
SIGNATURE = (0xEB, 0x14)  # cylinder high, low of a packet device
EMPTY_BUS = 0xFF          # a channel with no device floats


def ev(op, port, value):
    return "%s %04X %02X" % (op, port, value)


def irq_unmasked(irq, masks):
    master, slave = masks
    if irq < 8:
        return not master & (1 << irq)
    return not master & 0x04 and not slave & (1 << (irq - 8))


def bios_routine(irq):
    """The BIOS's routine in the vector: a non-specific end to each controller."""
    return ["irq %d" % irq] + (["out 00A0 20"] if irq >= 8 else []) + ["out 0020 20"]


def hooked_routine():
    """The program's IRQ 15 routine: the two specific ends."""
    return ["irq 15", "out 00A0 67", "out 0020 62"]


class Device:
    """One device's answers to DEVICE RESET, as the status reads see them."""

    def __init__(self, kind, busy_reads):
        self.kind = kind
        self.busy_reads = busy_reads

    def reset_reads(self, irq, masks):
        """Events from the reset's first status read until one is not busy."""
        final = DISK_ABORTED if self.kind == "ata" else PACKET_RESET
        out = ["in %04X %02X" % (0, BUSY)] * self.busy_reads
        # A disk aborts the reset and interrupts when it ends (after the busy
        # time); the request is taken before the next read where the line is
        # open, and stays latched where the BIOS masked it.
        if self.kind == "ata" and irq_unmasked(irq, masks):
            out += bios_routine(irq)
        return out + ["in %04X %02X" % (0, final)], final

    def cylinder_high(self):
        return SIGNATURE[0] if self.kind != "ata" else 0x00


# ---- the program's sequences ---------------------------------------------------------


def probe_position(position, devices, masks):
    """Select, DEVICE RESET, status until not exactly 0x80, 111 ms, status
    again, cylinder high, and cylinder low only after 0xEB."""
    base, irq = CHANNELS[position // 2]
    select = 0xB0 if position % 2 else 0xA0
    out = [ev("out", base + 6, select), ev("out", base + 7, 0x08)]
    device = devices.get(position)
    other = devices.get(position ^ 1)
    status_port = base + 7
    if device is not None:
        reads, final = device.reset_reads(irq, masks)
        out += [r.replace("in 0000", "in %04X" % status_port) for r in reads]
        high = device.cylinder_high()
    elif other is not None:
        # The present device answers for the missing one: status 0x00, the
        # other registers as the bus latched them (no write but drive/head
        # and command yet: 0x00); the command reached nobody.
        final, high = 0x00, 0x00
        out.append(ev("in", status_port, final))
    else:
        final, high = EMPTY_BUS, EMPTY_BUS
        out.append(ev("in", status_port, final))
    out += ["delay 111", ev("in", status_port, final), ev("in", base + 5, high)]
    if high == SIGNATURE[0]:
        out.append(ev("in", base + 4, SIGNATURE[1]))
    return out


def hook_install():
    return ["cli", "getvect 77", "setvect 77", "in 00A1 8F", "out 00A1 00", "out 00A0 67",
            "out 0020 62", "out 00A1 00", "sti"]


def link_cycle(base, select, status):
    return ["delay 41", ev("out", base + 6, select), ev("in", base + 7, status),
            ev("out", base + 6, select), "delay 1", ev("out", base + 7, 0xE4)]


def frame(command):
    """A query frame: "VR", 0, the command, six zeros, the word sum of the rest."""
    body = [0x56, 0x52, 0x00, command, 0, 0, 0, 0, 0, 0]
    total = sum(body[i] << 8 | body[i + 1] for i in range(0, len(body), 2)) & 0xFFFF
    return body + [total >> 8, total & 0xFF]


def exchange(base, pair, ack, reply):
    """Cylinder high and low, strobe 0x80, the acknowledgement (bit 7 of
    sector number), strobe 0x7F, the release and a third read for the reply."""
    return [ev("out", base + 5, pair[0]), ev("out", base + 4, pair[1]), ev("out", base + 2, 0x80),
            ev("in", base + 3, ack), ev("out", base + 2, 0x7F), ev("in", base + 3, reply),
            ev("in", base + 3, reply)]


# ---- the goldens ---------------------------------------------------------------------


def probe():
    devices = {0: Device("ata", 2), 1: Device("atapi", 0), 5: Device("talmero", 2),
               6: Device("atapi", 3), 7: Device("ata", 0)}
    names = ["Primary Master", "Primary Slave", "Secondary Master", "Secondary Slave",
             "3rd Master", "3rd Slave", "4th Master", "4th Slave"]
    notes = {0: "aborted reset, its interrupt after the busy time, cylinders 0",
             1: "the packet signature",
             2: "no device on the channel: the bus floats",
             4: "the channel has only a device 1, which answers for it",
             5: "the TALMERO drive, a packet device before its loader wakes",
             7: "a disk on IRQ 10, which the BIOS masks: its request stays latched"}
    lines = [
        "# The probe of the eight positions and Esc at the question, on a machine with",
        "# 0 a disk (2 busy reads), 1 an ATAPI device (no busy reads), 2-4 nothing,",
        "# 5 a TALMERO drive (2 busy reads), 6 an ATAPI device (3 busy reads),",
        "# 7 a disk (no busy reads).",
        "# Each position: select value to base+6, DEVICE RESET to base+7, status",
        "# until it is not exactly 0x80, 111 ms, status again, cylinder high, and",
        "# cylinder low only when cylinder high was 0xEB.",
    ]
    for p in range(8):
        note = notes.get(p)
        lines.append("# %d %s%s" % (p, names[p], ": " + note if note else ""))
        lines += probe_position(p, devices, BIOS_MASKS)
    lines += ["# the question: Esc ends the run", "getch 1B", "exit 0"]
    return lines


def hook_install_trace():
    return [
        "# Installing the IRQ 15 hook while an IRQ 15 request is already latched",
        "# behind the BIOS's mask: interrupts stay off from before the vector is read",
        "# until the controllers are set, so the request arrives only after sti, and",
        "# the new routine ends it with the two specific end-of-interrupt commands.",
    ] + hook_install() + hooked_routine()


def hook_in_link_check():
    base, select = 0x1E8, 0xB0
    return [
        "# The hook in a run with position 5 chosen (an ATAPI device moved to IRQ 15,",
        "# one interrupt per command): the confirmation, the link check's select, the",
        "# installation, and the first cycle with its interrupt taken by the hook.",
        "getch 79", ev("out", base + 6, select),
    ] + hook_install() + link_cycle(base, select, PACKET_RESET) + hooked_routine() + ["delay 41"]


def link_early_end():
    base, select = 0x1E8, 0xB0
    return [
        "# The end of a link check whose drive (position 5, IRQ 15) interrupts twice",
        "# per command: the 26th cycle's command and its two interrupts bring the count",
        "# to 52; the 27th cycle waits its 41 ms, sees more than 50 and leaves without",
        "# a command; the hook is removed. The status it looks at is that of the 25th",
        "# READ BUFFER, which the device aborted.",
    ] + link_cycle(base, select, PACKET_ABORTED) + hooked_routine() * 2 + [
        "delay 41", "setvect 77", "out 00A1 8F"]


def query_first_two_frames():
    # The drive at position 2 answers from the start of the query: the first
    # acknowledgement shows bit 7 over the sector number its reset left (1);
    # every reply before a frame's end is 0, and the default record's first
    # two digits are 0.
    base = 0x170
    lines = [ev("out", base + 2, 0x01)]
    ack = 0x81
    for command in (0x07, 0x08):
        data = frame(command)
        for i in range(0, len(data), 2):
            lines += exchange(base, data[i:i + 2], ack, 0x00)
            ack = 0x80
    return lines


# ---- the listing of the positions (vulm-pc --list, vulm-hw --list) ---------------

LISTING_IO_MS = 1   # the golden's machine: a port access takes 1 ms, so waits are short
NO_TAKER_MS = 10    # a status with neither busy, data request nor error this long: no device
DISK_IDENTIFY, PACKET_IDENTIFY = 0xEC, 0xA1
DATA_REQUEST_IDLE = 0x58  # DRDY, DSC, DRQ while the words last
ATAPI_POWER_ON = 0x00


def ata_string(text, characters):
    text = text.ljust(characters)
    return [ord(text[i]) << 8 | ord(text[i + 1]) for i in range(0, characters, 2)]


def identify_words(kind, position, model, revision):
    """The 256 words docs/virtual-pc.md lays out for a disk and a packet
    device."""
    w = [0] * 256
    w[10:20] = ata_string("VPC0000%d" % position, 20)
    w[23:27] = ata_string(revision, 8)
    w[27:47] = ata_string(model, 40)
    w[49] = 0x0200
    w[80] = 0x00F0
    w[82:88] = [0x4000] * 6
    if kind == "disk":
        w[0] = 0x0040
        w[1] = w[54] = 1024
        w[3] = w[55] = 16
        w[6] = w[56] = 63
        w[47] = 0x8010
        w[53] = 0x0001
        sectors = 1024 * 16 * 63
        w[57] = w[60] = sectors & 0xFFFF
        w[58] = w[61] = sectors >> 16
    else:
        w[0] = 0x85C0
    return w


def listing_position(position, answer):
    """Select, four reads of the alternate status, the status; then, where a
    device may be, IDENTIFY DEVICE, the four reads again, the status until it
    answers; a packet device's abort is followed by its signature and
    IDENTIFY PACKET DEVICE; an answer's 256 words."""
    base, irq = CHANNELS[position // 2]
    control = base + 0x206
    kind, status = answer[0], answer[1]
    out = [ev("out", base + 6, 0xB0 if position % 2 else 0xA0)]
    out += [ev("in", control, status)] * 4 + [ev("in", base + 7, status)]
    if kind == "floating":
        return out
    out.append(ev("out", base + 7, DISK_IDENTIFY))
    if kind == "missing":
        # Nobody takes the command: the status stays 0x00 for the wait.
        return out + [ev("in", control, 0x00)] * 4 + [ev("in", base + 7, 0x00)] * NO_TAKER_MS
    if kind == "disk":
        if irq_unmasked(irq, BIOS_MASKS):
            out += bios_routine(irq)
        words = answer[2]
    else:
        # Aborted with the signature (its interrupt stays masked: IRQ 15).
        out += [ev("in", control, PACKET_ABORTED)] * 4 + [ev("in", base + 7, PACKET_ABORTED)]
        out += [ev("in", base + 4, SIGNATURE[1]), ev("in", base + 5, SIGNATURE[0]),
                ev("out", base + 7, PACKET_IDENTIFY)]
        words = answer[2]
    out += [ev("in", control, DATA_REQUEST_IDLE)] * 4 + [ev("in", base + 7, DATA_REQUEST_IDLE)]
    return out + ["inw %04X %04X" % (base, w) for w in words]


def positions_listed():
    """The default machine (a disk at 0, a TALMERO drive holding 1.05 at 2),
    listed: IDENTIFY and nothing else."""
    answers = {
        0: ("disk", 0x50, identify_words("disk", 0, "VULM VIRTUAL DISK", "1.0")),
        1: ("missing", 0x00),
        2: ("packet", ATAPI_POWER_ON, identify_words("packet", 2, "TALMERO CD-ROM", "1.05")),
        3: ("missing", 0x00),
    }
    lines = []
    for position in range(8):
        lines += listing_position(position, answers.get(position, ("floating", EMPTY_BUS)))
    return lines


GOLDENS = {
    "probe": probe,
    "positions_listed": positions_listed,
    "hook_install": hook_install_trace,
    "hook_in_link_check": hook_in_link_check,
    "link_early_end": link_early_end,
    "query_first_two_frames": query_first_two_frames,
}


def main(argv):
    return write_or_check(argv, HERE, {name + ".trace": make_text(make)
                                       for name, make in GOLDENS.items()}, "rules")


def make_text(make):
    return lambda: "".join(line + "\n" for line in make())


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
