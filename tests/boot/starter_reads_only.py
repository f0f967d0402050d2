#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Nothing in the starter's parts can write to a disk, checked on the built
binaries (objdump's disassembly): every int 13h is one of the BIOS's reads
(AH = 00h reset, 02h read, 08h geometry, 41h EDD check, 42h EDD read), with
AH set by an instruction before it that no jump lands after; no other way
to the disk services (int 40h, the floppy BIOS's own vector; a far call or
jump through memory); and the only port written is the keyboard
controller's command port (64h, the restart).

  starter_reads_only.py PART.bin[:ORIGIN[:FIRST]] ...
  starter_reads_only.py --catches-faults starter.bin   (the check itself)
ORIGIN is where the part runs (default 0x600), FIRST the offset of its first
instruction (the boot sector's code follows its BPB). A part's code ends
where its texts begin, at its first "vulm" or "VULM" after FIRST: every
part keeps its data after its code.
"""
import re
import subprocess
import sys

READS = {0x00, 0x02, 0x08, 0x41, 0x42}
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\t([0-9a-f ]+)\t(\S+)\s*(.*)$")
BRANCH = re.compile(r"^(j\w+|call|loop\w*|jcxz|jecxz)$")
# Instructions that set AH to a known value.
SETS_AH = [(re.compile(r"^mov$"), re.compile(r"^\$0x([0-9a-f]+),%ah$"), lambda v: v),
           (re.compile(r"^mov$"), re.compile(r"^\$0x([0-9a-f]+),%e?ax$"), lambda v: v >> 8 & 0xFF),
           (re.compile(r"^xor$"), re.compile(r"^%(ah,%ah|ax,%ax|eax,%eax)$"), None)]
WRITES_AH = re.compile(r"(%e?ax|%ah)$")


def code_end(data, first):
    ends = [at for at in (data.find(b"vulm", first), data.find(b"VULM", first)) if at >= 0]
    return min(ends) if ends else len(data)


def disassemble(path, origin, first, end):
    done = subprocess.run(["objdump", "-D", "-b", "binary", "-mi386", "-Maddr16,data16",
                           "--adjust-vma=%#x" % origin, "--start-address=%#x" % (origin + first),
                           "--stop-address=%#x" % (origin + end), path],
                          check=True, capture_output=True, text=True)
    listing = []
    for line in done.stdout.splitlines():
        m = INSTRUCTION.match(line)
        if m:
            listing.append((int(m.group(1), 16), m.group(3), m.group(4).split("#")[0].strip()))
    return listing


def ah_before(listing, at, targets):
    """AH's value at listing[at] (an int 13h), or None when it is not known."""
    for back in range(at - 1, max(-1, at - 12), -1):
        address, mnemonic, operands = listing[back]
        if any(address < t <= listing[at][0] for t in targets):
            return None  # a jump lands between the setting and the call
        for name, pattern, value in SETS_AH:
            m = pattern.match(operands)
            if name.match(mnemonic) and m:
                return 0 if value is None else value(int(m.group(1), 16))
        if WRITES_AH.search(operands) or mnemonic in ("pop", "popa", "popaw", "lods", "lodsw",
                                                       "in", "cwtd", "mul", "div", "imul"):
            return None
    return None


def check(path, origin, first):
    problems = []
    with open(path, "rb") as f:
        data = f.read()
    listing = disassemble(path, origin, first, code_end(data, first))
    targets = set()
    for _, mnemonic, operands in listing:
        if BRANCH.match(mnemonic) and re.match(r"^0x[0-9a-f]+$", operands):
            targets.add(int(operands, 16))
    calls = 0
    for at, (address, mnemonic, operands) in enumerate(listing):
        where = "%s at %#x" % (path, address)
        if mnemonic == "int" and operands == "$0x13":
            calls += 1
            ah = ah_before(listing, at, targets)
            if ah is None:
                problems.append("%s: int 13h with AH not set just before it" % where)
            elif ah not in READS:
                problems.append("%s: int 13h AH=%02Xh, not a read" % (where, ah))
        elif mnemonic == "int" and operands == "$0x40":
            problems.append("%s: int 40h, the floppy BIOS's own disk services" % where)
        elif mnemonic in ("lcall", "ljmp") and operands.startswith("*"):
            problems.append("%s: a far %s through memory" % (where, mnemonic[1:]))
        elif mnemonic.startswith("out") and operands != "%al,$0x64":
            problems.append("%s: %s %s writes a port other than 64h" % (where, mnemonic, operands))
    # Every CD 13 in the bytes is one of the calls looked at: none hides in
    # bytes the disassembly took for another instruction.
    hidden = data.count(b"\xcd\x13") - calls
    if hidden:
        problems.append("%s: %d int 13h the disassembly does not show" % (path, hidden))
    if calls == 0:
        problems.append("%s: no int 13h at all: not the starter's part?" % path)
    return problems


def catches_faults(path):
    """The check on copies of a part with one fault each: an int 13h read
    turned into a write (AH=03h), and the restart's port write sent to the
    IDE command port (1F7h's low byte would be F7h) instead."""
    import tempfile
    with open(path, "rb") as f:
        data = f.read()
    faults = [(b"\xb4\x02\xcd\x13", b"\xb4\x03\xcd\x13", "not a read"),
              (b"\xe6\x64", b"\xe6\xf7", "writes a port other than 64h")]
    missed = []
    for good, bad, words in faults:
        if good not in data:
            missed.append("%s holds no %s to spoil" % (path, good.hex()))
            continue
        with tempfile.NamedTemporaryFile(suffix=".bin") as f:
            f.write(data.replace(good, bad, 1))
            f.flush()
            if not any(words in p for p in check(f.name, 0x600, 0)):
                missed.append("a part with %s in place of %s passed" % (bad.hex(), good.hex()))
    return missed


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if sys.argv[1] == "--catches-faults":
        missed = catches_faults(sys.argv[2])
        for m in missed:
            print(m)
        return 1 if missed else 0
    problems = []
    for argument in sys.argv[1:]:
        fields = argument.split(":")
        origin = int(fields[1], 16) if len(fields) > 1 else 0x600
        first = int(fields[2], 16) if len(fields) > 2 else 0
        problems += check(fields[0], origin, first)
    for p in problems:
        print(p)
    if problems:
        return 1
    print("the starter's int 13h calls are all reads: %s" % " ".join(
        a.split(":")[0].rsplit("/", 1)[-1] for a in sys.argv[1:]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
