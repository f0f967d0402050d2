# SPDX-License-Identifier: GPL-2.0-or-later
"""The conformance check: one fixed port script (conformance.ports) run by
vulm-port-script in a QEMU and a Bochs guest through the pass-through
channels and on the virtual PC with the same devices. Every value read and
every interrupt must agree, step by step, except for the differences listed
here, each of which docs/virtual-pc.md's "The virtual PC's IDE answers"
explains.
"""
import os
import re
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "conformance.ports")

# The guests' devices on the virtual PC: the defaults are QEMU's and Bochs's.
TWIN = ('[[device]]\nposition = 0\nkind = "ata"\n'
        '[[device]]\nposition = 2\nkind = "atapi"\n')

# What each emulator's disk and CD answer to IDENTIFY (read from their runs:
# QEMU 7.2's, Bochs 2.7's); the twin of a model gives its devices the same
# texts through the machine file. Bochs's disk has no firmware revision (its
# words are zero).
IDENTIFY_TEXTS = {
    "qemu": [("QEMU HARDDISK", "QM00001", "2.5+"), ("QEMU DVD-ROM", "QM00003", "2.5+")],
    "bochs": [("Generic 1234", "BXHD00011", ""), ("Generic 1234", "BXCD00001", "ALPHA1")],
}


def twin(model):
    """TWIN with the texts the model's devices answer to IDENTIFY."""
    out = ""
    for (position, kind), (name, serial, revision) in zip(((0, "ata"), (2, "atapi")),
                                                          IDENTIFY_TEXTS[model]):
        out += ('[[device]]\nposition = %d\nkind = "%s"\nmodel = "%s"\nserial = "%s"\n'
                'firmware_revision = "%s"\n' % (position, kind, name, serial, revision))
    return out

# Why each difference is allowed: where QEMU and Bochs disagree, the ATA/ATAPI
# register rules decide what the virtual PC answers.
DISK_DSC = ("a disk's aborted command leaves bit 4 (seek complete) as it was, 1 since "
            "power-on: Bochs 0x51; QEMU clears it")
RESET_DIAGNOSTIC = ("the error register holds the diagnostic code 0x01 after a packet "
                    "device's reset: Bochs; QEMU clears it")
PACKET_RESET = ("a packet device's reset leaves status 0x00 (DRDY clear): QEMU; Bochs keeps "
                "DRDY and bit 4")
PACKET_SERV = ("bit 4 of a packet device's status is SERV, clear without a service request: "
               "QEMU 0x41; Bochs keeps bit 4 of its disk model (0x51)")
MISSING_ERROR = ("nothing ran on a missing device: its error register reads 0x00 as its "
                 "status does, as on QEMU; Bochs shows the diagnostic code of its power-on")

# The differences the check allows: (model, step, access, the virtual PC's
# value, the model's value, why). A step is named by its comment line.
_DISK_RESET = "disk: DEVICE RESET, which it aborts, with its interrupt"
_CD_RESET = "CD: DEVICE RESET and the packet signature"
_CD_MASKED = "CD: READ BUFFER behind the BIOS's mask of IRQ 15"
_CD_OPENED = "CD: the hook opens the slave controller: the latched request arrives"
_CD_ABORT = "CD: READ BUFFER, aborted, with its interrupt"
_CD_CYCLES = "CD: the link check's cycle, three times"
ALLOWED = [
    ("qemu", _DISK_RESET, "in 01F7", 0x51, 0x41, DISK_DSC),
    ("qemu", _DISK_RESET, "in 03F6", 0x51, 0x41, DISK_DSC),
    ("qemu", "disk: the probe's look after 111 ms", "in 01F7", 0x51, 0x41, DISK_DSC),
    ("qemu", "missing primary slave: DEVICE RESET reaches nobody", "in 01F7", 0x51, 0x41,
     DISK_DSC),
    ("qemu", _CD_ABORT, "in 03F6", 0x51, 0x41, DISK_DSC),
    ("qemu", "disk: IDENTIFY PACKET DEVICE, a packet device's command, aborted", "in 01F7", 0x51,
     0x41, DISK_DSC),
    ("qemu", _CD_RESET, "in 0171", 0x01, 0x00, RESET_DIAGNOSTIC),
    ("bochs", _CD_RESET, "in 0177", 0x00, 0x50, PACKET_RESET),
    ("bochs", _CD_RESET, "in 0376", 0x00, 0x50, PACKET_RESET),
    ("bochs", "CD: DEVICE RESET after the exchange", "in 0177", 0x00, 0x50, PACKET_RESET),
    ("bochs", _CD_MASKED, "in 0177", 0x41, 0x51, PACKET_SERV),
    ("bochs", _CD_OPENED, "in 0177", 0x41, 0x51, PACKET_SERV),
    ("bochs", _CD_ABORT, "in 0177", 0x41, 0x51, PACKET_SERV),
    ("bochs", _CD_ABORT, "in 0376", 0x41, 0x51, PACKET_SERV),
    ("bochs", "CD: IDENTIFY DEVICE, aborted with the packet signature", "in 0177", 0x41, 0x51,
     PACKET_SERV),
    ("bochs", _CD_CYCLES, "in 0177", 0x41, 0x51, PACKET_SERV),
    ("bochs", "missing primary slave beside the disk: status, error, the latched registers",
     "in 01F1", 0x00, 0x01, MISSING_ERROR),
    ("bochs", "missing secondary slave beside the CD: status, error, the latched registers",
     "in 0171", 0x00, 0x01, MISSING_ERROR),
]

# Bochs sets bit 1 (index, obsolete) of a status read now and then: its
# disks and CDs count status reads and show an index pulse on every tenth.
INDEX_PULSE = 0x02


# IDENTIFY's words other than its texts are each device's own (geometry,
# capabilities): the steps that read them say so, and only their count is
# compared.
WORDS_NOT_COMPARED = "(not compared)"


def ascii_words(words):
    """Words of an ATA string as text (the first character in the high byte),
    a zero byte as the space that pads a string."""
    return repr("".join(chr(int(w, 16) >> 8) + chr(int(w, 16) & 0xFF)
                        for w in words).replace("\0", " "))


def steps(trace):
    """The events of each step, in order: [(name, [event, ...]), ...]."""
    out = [("(before the first step)", [])]
    for line in trace.splitlines():
        if line.startswith("#"):
            out.append((line[1:].strip(), []))
        elif line.strip():
            out[-1][1].append(line.split())
    return [s for s in out if s[1] or s[0] != "(before the first step)"]


def is_status_read(port):
    return port & 7 == 7 or port in (0x3F6, 0x376, 0x3EE, 0x36E)


def allowed(model, step, access, mine, theirs, used):
    for entry in ALLOWED:
        if entry[:5] == (model, step, access, mine, theirs):
            used.add(entry)
            return True
    return False


def compare(model, guest_trace, twin_trace):
    """The differences that are not on the list, and the entries of the list
    that did not occur (a list that no longer says what differs), in words."""
    errors, used = [], set()
    guest, twin = steps(guest_trace), steps(twin_trace)
    if [s[0] for s in guest] != [s[0] for s in twin]:
        return ["the steps differ: %s against %s" % ([s[0] for s in guest], [s[0] for s in twin])]
    for (name, theirs), (_, mine) in zip(guest, twin):
        shape = [e[:2] if e[0] in ("in", "inw", "out") else e for e in theirs]
        if shape != [e[:2] if e[0] in ("in", "inw", "out") else e for e in mine]:
            errors.append("%s: %s, the virtual PC: %s" % (
                name, " / ".join(" ".join(e) for e in theirs),
                " / ".join(" ".join(e) for e in mine)))
            continue
        words = []
        for t, v in zip(theirs, mine):
            if t[0] == "inw":
                if WORDS_NOT_COMPARED not in name:
                    words.append((t[2], v[2]))
                continue
            if t[0] != "in" or t == v:
                continue
            port, got, want = int(t[1], 16), int(t[2], 16), int(v[2], 16)
            if model == "bochs" and is_status_read(port) and got & ~INDEX_PULSE == want:
                continue
            if model == "bochs" and is_status_read(port):
                got &= ~INDEX_PULSE
            access = "in %s" % t[1]
            if not allowed(model, name, access, want, got, used):
                errors.append("%s: %s reads %02X on %s, %02X on the virtual PC" % (
                    name, access, got, model, want))
        if ascii_words([a for a, _ in words]) != ascii_words([b for _, b in words]):
            errors.append("%s: the words read %s on %s, %s on the virtual PC" % (
                name, ascii_words([a for a, _ in words]), model, ascii_words([b for _, b in words])))
    for entry in ALLOWED:
        if entry[0] == model and entry not in used:
            errors.append("allowed, but the same on both: %s, %s (%02X)" % (
                entry[1], entry[2], entry[3]))
    return errors


# The same devices with the answers of before, which the check must notice.
AS_BEFORE = (TWIN.replace('kind = "ata"\n', 'kind = "ata"\nreset_busy_reads = 2\nabort_irq = false\n')
             .replace('kind = "atapi"\n', 'kind = "atapi"\nreset_busy_reads = 2\n'
                      'abort_irq = false\nabort_status = 0x51\n') +
             '[[channel]]\nchannel = "primary"\nabsent_device = "float"\n'
             '[[channel]]\nchannel = "secondary"\nabsent_device = "float"\n')


def twin_run(port_script, work, machine_text=TWIN, name="twin"):
    """The script on the virtual PC with the guests' devices."""
    os.makedirs(work, exist_ok=True)
    machine = os.path.join(work, name + ".toml")
    with open(machine, "w") as f:
        f.write(machine_text)
    done = subprocess.run([port_script, machine, SCRIPT], capture_output=True, timeout=60)
    with open(os.path.join(work, name + ".trace"), "wb") as f:
        f.write(done.stdout)
    return done.returncode, done.stdout.decode()


def script_bytes():
    with open(SCRIPT, "rb") as f:
        return f.read()


def documented():
    """The list as text, for people reading a failure."""
    return "\n".join("  %s, %s, %s: %02X on the virtual PC, %02X there: %s" % a
                     for a in ALLOWED)
