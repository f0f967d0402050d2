#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Boots an emulated PC (QEMU's PIIX3 IDE under TCG, or Bochs's) with Debian's
cloud kernel and runs the static vulm-pc and vulm-hw on host channels against
the emulator's disk and CD, one boot a case.

Each case builds its own initramfs (newc cpio, written here) with
vulm-guest-init as /init, copies the disk and CD images, boots with a hard
time limit and reads the outputs back from the second serial port. The
conformance check (conformance.py) runs one port script in the guest and on
the virtual PC and compares every value read and every interrupt, IDENTIFY's
texts too; vulm-hw --list must say what vulm-pc --list says of the virtual
PC with the same devices, naming the emulator's disk and CD by their models;
the probe's screen, port sequence, interrupts and counts are compared with
the virtual PC's for the same devices. QEMU's `-trace 'ide_*'` log and Bochs's log are kept.

Bochs has no direct kernel load: the disk at position 0 is a FAT image made
with dosfstools, mtools and syslinux that boots the kernel; its `term`
display runs under a pseudo-terminal, the debugger is continued by an rc
file, and the guest ends it through port 0x8900.
"""
import argparse
import concurrent.futures
import json
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import threading
import time

import conformance
import drive_cases

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
# One boot's hard limit; a boot takes about 5 s (QEMU) or 45 s (Bochs) on a free core.
BOOT_SECONDS = {"qemu": 90, "bochs": 400, "talmero": 150}

# ---- the kernel --------------------------------------------------------------


def fetch_kernel(cache):
    """The cloud kernel's package, unpacked (not installed) under cache."""
    root = os.path.join(cache, "root")
    done = os.path.join(cache, "unpacked")
    if os.path.exists(done):
        with open(done) as f:
            return root, f.read().strip()
    os.makedirs(cache, exist_ok=True)
    depends = subprocess.run(["apt-cache", "depends", "linux-image-cloud-amd64"],
                             check=True, capture_output=True, text=True).stdout
    names = re.findall(r"Depends: (linux-image-[0-9][^\s]*-cloud-amd64)", depends)
    if not names:
        sys.exit("qemu tests: apt-cache names no kernel for linux-image-cloud-amd64")
    package = names[0]
    subprocess.run(["apt-get", "download", package], cwd=cache, check=True,
                   capture_output=True)
    deb = [f for f in os.listdir(cache) if f.startswith(package) and f.endswith(".deb")][0]
    shutil.rmtree(root, ignore_errors=True)
    subprocess.run(["dpkg-deb", "-x", os.path.join(cache, deb), root], check=True)
    version = package[len("linux-image-"):]
    with open(done, "w") as f:
        f.write(version)
    return root, version


def module_chain(root, version, name):
    """The module files that loading `name` needs, dependencies first."""
    modules = os.path.join(root, "lib", "modules", version)
    paths = {}
    for d, _, files in os.walk(modules):
        for f in files:
            if f.endswith(".ko"):
                paths[f[:-3].replace("-", "_")] = os.path.join(d, f)
    order = []

    def visit(m):
        if m in order:
            return
        with open(paths[m], "rb") as f:
            found = re.search(rb"depends=([^\0]*)\0", f.read())
        for dep in (found.group(1).decode().split(",") if found else []):
            if dep:
                visit(dep)
        order.append(m)

    visit(name)
    return [paths[m] for m in order]


# ---- the initramfs -----------------------------------------------------------


def cpio_newc(entries):
    """entries: (name, mode, bytes or None for a directory). The trailer ends it."""
    out = bytearray()

    def add(name, mode, data, ino):
        name_bytes = name.encode() + b"\0"
        fields = [ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_bytes), 0]
        out.extend(b"070701" + b"".join(b"%08X" % v for v in fields))
        out.extend(name_bytes)
        out.extend(b"\0" * ((4 - (110 + len(name_bytes)) % 4) % 4))
        out.extend(data)
        out.extend(b"\0" * ((4 - len(data) % 4) % 4))

    for ino, (name, mode, data) in enumerate(entries, start=1):
        add(name, mode, data or b"", ino)
    add("TRAILER!!!", 0, b"", 0)
    return bytes(out)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def initramfs(static_dir, case, firmware, modules):
    directory, executable, regular = 0o040755, 0o100755, 0o100644
    entries = [(d, directory, None) for d in ("bin", "case", "dev", "proc", "sys", "mod")]
    entries += [("init", executable, read(os.path.join(static_dir, "vulm-guest-init"))),
                ("bin/vulm-pc", executable, read(os.path.join(static_dir, "vulm-pc"))),
                ("bin/vulm-hw", executable, read(os.path.join(static_dir, "vulm-hw"))),
                ("bin/vulm-port-script", executable,
                 read(os.path.join(static_dir, "vulm-port-script"))),
                ("case/v106.vrd", regular, firmware),
                ("case/machine.toml", regular, case["machine"].encode()),
                ("case/args", regular, "\n".join(case["args"]).encode() + b"\n"),
                ("case/outputs", regular,
                 case.get("outputs", "stdout\nstderr\nscreen\ntrace\nreport\n").encode())]
    if case.get("program"):
        entries.append(("case/program", regular, case["program"].encode() + b"\n"))
    if "stdin" in case:
        entries.append(("case/stdin", regular, case["stdin"]))
    if case.get("keys_on_serial"):
        entries.append(("case/keys-on-serial", regular, b""))
    if "script" in case:
        entries.append(("case/script.ports", regular, case["script"]))
    for name, data in case.get("files", {}).items():
        entries.append(("case/" + name, regular, data))
    names = []
    for path in modules:
        names.append("/mod/" + os.path.basename(path))
        entries.append((names[-1][1:], regular, read(path)))
    entries.append(("case/modules", regular, "\n".join(names).encode() + b"\n"))
    return cpio_newc(entries)


# ---- one boot ----------------------------------------------------------------

HOST_ARGS = ["--machine", "/case/machine.toml", "--screen", "/out/screen", "--trace",
             "/out/trace", "--report", "/out/report", "--timeout"]


def serial_outputs(text):
    """The files and status that vulm-guest-init sent."""
    out, at = {}, 0
    while True:
        m = re.compile(rb"@@@ (file (\S+) (\d+)|status (-?\d+))\n").search(text, at)
        if not m:
            return out
        if m.group(4) is not None:
            out["status"] = int(m.group(4))
            return out
        size = int(m.group(3))
        out[m.group(2).decode()] = text[m.end():m.end() + size]
        at = m.end() + size


def boot_qemu(run, kernel_file, disk, cd, case=None, qemu="qemu-system-x86_64"):
    """QEMU's CD drive at position 2, or with a case's drive (the TALMERO
    drive of the patched QEMU) its ide-talmero there, its state in the run."""
    drive = case is not None and "drive" in case
    at_position_2 = ["-drive", "file=%s,if=ide,bus=1,unit=0,media=cdrom,format=raw" % cd]
    trace = ["-trace", "ide_*", "-D", os.path.join(run, "ide.log")]
    if drive:
        at_position_2 = ["-device", drive_cases.device_option(case["drive"], case["state"])]
        # The third serial port takes the keys that come late.
        trace = ["-chardev", "socket,id=keys,server=on,wait=off,path=" +
                 os.path.join(run, "keys.sock"), "-serial", "chardev:keys"]
        for event in drive_cases.TRACED + tuple(case.get("trace", ())):
            trace += ["-trace", event]
        trace += ["-D", os.path.join(run, "talmero.log")]
    command = [
        qemu, "-M", "pc", "-accel", "tcg", "-nic", "none", "-nographic",
        "-no-reboot", "-m", "256", "-monitor", "none",
        "-kernel", kernel_file, "-initrd", os.path.join(run, "initramfs.cpio"),
        "-append", "console=ttyS0 panic=-1 quiet",
        "-drive", "file=%s,if=ide,bus=0,unit=0,format=raw" % disk,
    ] + at_position_2 + [
        "-serial", "file:" + os.path.join(run, "console.log"),
        "-serial", "file:" + os.path.join(run, "outputs.serial"),
    ] + trace
    limit = BOOT_SECONDS["talmero" if drive else "qemu"]
    with open(os.path.join(run, "qemu.log"), "wb") as log:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    during = case.get("during") if case is not None else None
    if during is not None:
        threading.Thread(target=during, args=(run, process, case["seen"]), daemon=True).start()
    try:
        process.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return False
    return True


BOCHS_CYLINDERS, BOCHS_HEADS, BOCHS_SECTORS = 65, 16, 63  # a 32 MiB disk

BOCHSRC = """megs: 256
romimage: file=/usr/share/bochs/BIOS-bochs-latest
vgaromimage: file=/usr/share/vgabios/vgabios.bin
pci: enabled=1, chipset=i440fx
ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14
ata0-master: type=disk, path={disk}, mode=flat, cylinders={c}, heads={h}, spt={s}
ata1: enabled=1, ioaddr1=0x170, ioaddr2=0x370, irq=15
ata1-master: type=cdrom, path={cd}, status=inserted
ata2: enabled=0
ata3: enabled=0
boot: disk
display_library: term
com1: enabled=1, mode=file, dev={run}/console.log
com2: enabled=1, mode=file, dev={run}/outputs.serial
speaker: enabled=0
sound: waveoutdrv=dummy, waveindrv=dummy, midioutdrv=dummy
clock: sync=none, time0=local
cpu: ips=50000000
log: {run}/bochs.log
panic: action=fatal
error: action=report
info: action=ignore
debug: action=ignore
"""


def boot_bochs(run, kernel_file, disk, cd):
    # The disk itself boots the kernel: FAT, syslinux, the case's initramfs.
    size = BOCHS_CYLINDERS * BOCHS_HEADS * BOCHS_SECTORS * 512
    with open(disk, "wb") as f:
        f.truncate(size)
    config = os.path.join(run, "syslinux.cfg")
    with open(config, "w") as f:
        f.write("DEFAULT linux\nLABEL linux\n  KERNEL vmlinuz\n"
                "  APPEND initrd=initrd console=ttyS0 panic=-1 quiet\n")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    subprocess.run(["mkfs.fat", "-F", "16", disk], **quiet)
    subprocess.run(["mcopy", "-i", disk, kernel_file, "::/vmlinuz"], **quiet)
    subprocess.run(["mcopy", "-i", disk, os.path.join(run, "initramfs.cpio"), "::/initrd"],
                   **quiet)
    subprocess.run(["mcopy", "-i", disk, config, "::/syslinux.cfg"], **quiet)
    subprocess.run(["syslinux", "--install", disk], **quiet)
    with open(os.path.join(run, "bochsrc"), "w") as f:
        f.write(BOCHSRC.format(disk=disk, cd=cd, run=run, c=BOCHS_CYLINDERS, h=BOCHS_HEADS,
                               s=BOCHS_SECTORS))
    with open(os.path.join(run, "continue.rc"), "w") as f:
        f.write("c\n")
    master, slave = pty.openpty()
    process = subprocess.Popen(
        ["bochs", "-q", "-f", os.path.join(run, "bochsrc"), "-rc",
         os.path.join(run, "continue.rc")],
        stdin=slave, stdout=slave, stderr=slave, cwd=run, start_new_session=True,
        env=dict(os.environ, TERM="xterm"))
    os.close(slave)
    deadline = time.monotonic() + BOOT_SECONDS["bochs"]
    with open(os.path.join(run, "term.log"), "wb") as screen:
        while process.poll() is None and time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.5)
            if ready:
                try:
                    screen.write(os.read(master, 65536))
                except OSError:  # the terminal is gone: Bochs is ending
                    break
    os.close(master)
    try:
        process.wait(timeout=max(1.0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return False
    return True


def boot(case, model, kernel, static_dir, work, firmware, images, qemu=None, fresh=True):
    run = os.path.join(work, model, case["name"])
    if fresh:
        shutil.rmtree(run, ignore_errors=True)
        os.makedirs(run)
    root, version = kernel
    modules = module_chain(root, version, case["module"]) if case.get("module") else []
    case = dict(case, seen={})
    case.setdefault("state", os.path.join(run, "state"))
    if case.get("prepare"):
        case["prepare"](case["state"])
    if case.get("program"):
        case["args"] = case["words"]
    else:
        case["args"] = (HOST_ARGS + [str(case["timeout_ms"]), "--keys", case["keys"], "--"] +
                        case["words"])
    with open(os.path.join(run, "initramfs.cpio"), "wb") as f:
        f.write(initramfs(static_dir, case, firmware, modules))
    for image in images:  # every run its own copy: the emulator locks and may write them
        shutil.copy(image, run)
    disk, cd = (os.path.join(run, os.path.basename(i)) for i in images)
    kernel_file = os.path.join(root, "boot", "vmlinuz-" + version)
    started = time.monotonic()
    if model == "bochs":
        finished = boot_bochs(run, kernel_file, disk, cd)
    else:
        finished = boot_qemu(run, kernel_file, disk, cd, case, qemu or "qemu-system-x86_64")
    if not finished:
        return case, None, "the guest did not end within %d s" % BOOT_SECONDS[model]
    seconds = time.monotonic() - started
    serial = os.path.join(run, "outputs.serial")
    outputs = serial_outputs(read(serial)) if os.path.exists(serial) else {}
    for name, data in outputs.items():
        if name != "status":
            with open(os.path.join(run, name), "wb") as f:
                f.write(data)
    if "status" not in outputs and case.get("emulator_ends"):
        # The case has QEMU end the run itself: what it left is the result.
        return case, dict(case["seen"], status=None, run=run), "%.1f s" % seconds
    if "status" not in outputs:
        return case, None, "no status came back (see %s/console.log)" % run
    outputs.update(case["seen"], run=run, script=case.get("script", b""))
    if case.get("then"):
        # The next boot, on the state the first left: the program with these words.
        again = dict(case, words=case["then"], stdin=b"", then=None, during=None, prepare=None)
        again.pop("keys_on_serial", None)
        os.makedirs(os.path.join(run, "then"), exist_ok=True)
        _, outputs["then"], _ = boot(dict(again, name=os.path.join(case["name"], "then")),
                                     model, kernel, static_dir, work, firmware, images, qemu,
                                     fresh=False)
        seconds = time.monotonic() - started
    return case, outputs, "%.1f s" % seconds


# ---- the virtual PC for comparison -------------------------------------------


def virtual_run(vulm_pc, work, name, machine, keys, words, timeout_ms):
    run = os.path.join(work, "virtual-" + name)
    os.makedirs(run, exist_ok=True)
    with open(os.path.join(run, "machine.toml"), "w") as f:
        f.write(machine)
    done = subprocess.run([vulm_pc, "--machine", os.path.join(run, "machine.toml"),
                           "--dir", os.path.join(SOURCE, "examples"),
                           "--screen", os.path.join(run, "screen"),
                           "--trace", os.path.join(run, "trace"),
                           "--report", os.path.join(run, "report"),
                           "--timeout", str(timeout_ms), "--keys", keys, "--"] + words,
                          capture_output=True, timeout=60)
    return {"status": done.returncode, "screen": read(os.path.join(run, "screen")),
            "trace": read(os.path.join(run, "trace")), "report": read(os.path.join(run, "report"))}


def port_sequence(trace):
    """What was done at the ports and which interrupts came, without the
    values read or written (the conformance check compares those)."""
    sequence = []
    for line in trace.decode().splitlines():
        words = line.split()
        if words[0] in ("in", "out"):
            sequence.append(words[0] + " " + words[1])
        elif words[0] == "irq":
            sequence.append(line)
    return sequence


# ---- the cases ---------------------------------------------------------------

CHANNELS = '[[host_channel]]\nchannel = "primary"\n[[host_channel]]\nchannel = "secondary"\n'
TERTIARY = '[[host_channel]]\nchannel = "tertiary"\nno_bus_master = true\n'

# The emulator's disk at position 0 and CD at position 2, as virtual devices
# with the defaults, which answer as QEMU's and Bochs's do.
VIRTUAL_TWIN = conformance.TWIN


def line_of(screen, row):
    return screen.decode("utf-8").splitlines()[row - 1]


def same_run(out, virtual):
    """The run on the emulator is the run on the virtual PC: screen, the
    port sequence with its interrupts, and the counts of the program's
    accesses; the bus-master polls that saw the interrupts are counted apart."""
    errors = []
    if out["screen"] != virtual["screen"]:
        errors.append("the screen differs from the virtual PC's")
    if port_sequence(out["trace"]) != port_sequence(virtual["trace"]):
        errors.append("the port sequence differs from the virtual PC's")
    guest, twin = json.loads(out["report"]), json.loads(virtual["report"])
    for key in ("port_reads", "port_writes", "interrupts"):
        if guest[key] != twin[key]:
            errors.append("%s: %d, on the virtual PC %d" % (key, guest[key], twin[key]))
    if guest.get("bus_master_polls", 0) == 0 or "bus_master_polls" in twin:
        errors.append("bus_master_polls: %s, on the virtual PC %s" % (
            guest.get("bus_master_polls"), twin.get("bus_master_polls")))
    return errors


def check_probe(out, virtual):
    errors = same_run(out, virtual)
    rows = [(10 + p, "(%d) %-21s %s" % (p, name, "ATAPI Device" if p == 2 else "Non ATAPI Device"))
            for p, name in enumerate(["Primary Master", "Primary Slave", "Secondary Master",
                                      "Secondary Slave", "3rd Master", "3rd Slave",
                                      "4th Master", "4th Slave"])]
    for row, text in rows:
        if text not in line_of(out["screen"], row):
            errors.append("row %d does not show %r" % (row, text))
    return errors


def check_conformance(model, port_script, work):
    def check(out, _virtual):
        guest = out.get("stdout", b"").decode()
        status, trace = conformance.twin_run(port_script, work, conformance.twin(model))
        if status != 0:
            return ["vulm-port-script on the virtual PC ended with %d" % status]
        errors = conformance.compare(model, guest, trace)
        if errors:
            errors.append("allowed differences:\n" + conformance.documented())
        # The check itself: the answers of before must not pass.
        status, before = conformance.twin_run(port_script, work, conformance.AS_BEFORE, "before")
        if status != 0 or not conformance.compare(model, guest, before):
            errors.append("the check does not notice the virtual PC's answers of before")
        return errors
    return check


def check_listing(model, vulm_pc, work):
    """vulm-hw --list in the guest names the emulator's disk and CD by the
    texts they answer to IDENTIFY, and says of each position what vulm-pc
    --list says of the virtual PC with the same devices."""
    def check(out, _virtual):
        guest = out.get("stdout", b"").decode().splitlines()
        os.makedirs(work, exist_ok=True)
        machine = os.path.join(work, "listing-twin.toml")
        with open(machine, "w") as f:
            f.write(conformance.twin(model))
        twin = subprocess.run([vulm_pc, "--quiet", "--list", "--machine", machine],
                              capture_output=True, text=True, timeout=60).stdout.splitlines()
        errors = []
        if guest != twin[:4]:
            errors.append("vulm-hw --list: %s; the virtual PC's: %s" % (guest, twin[:4]))
        (disk, disk_serial, _), (cd, cd_serial, _) = conformance.IDENTIFY_TEXTS[model]
        for position, kind, name, serial in ((0, "ATA disk", disk, disk_serial),
                                             (2, "ATAPI CD-ROM drive", cd, cd_serial)):
            want = '%s, model "%s", serial %s' % (kind, name, serial)
            if not any(line.startswith("position %d " % position) and want in line
                       for line in guest):
                errors.append("no line names position %d's %s" % (position, want))
        ended = out.get("stderr", b"").decode()
        if "IDENTIFY only, nothing else was sent" not in ended:
            errors.append("vulm-hw's last line: %r" % ended)
        return errors
    return check


def expect_text(*texts, stream="screen"):
    def check(out, _virtual):
        got = out.get(stream, b"").decode("utf-8", "replace")
        return ["%s lacks %r" % (stream, t) for t in texts if t not in got]
    return check


CASES = [
    # One port script on the emulator's IDE and on the virtual PC: every value
    # read and every interrupt, with the documented differences allowed.
    {"name": "conformance", "program": "/bin/vulm-port-script", "machine": CHANNELS,
     "words": ["/case/machine.toml", "/case/conformance.ports"], "status": 0,
     "files": {"conformance.ports": conformance.script_bytes()}, "conformance": True},
    {"name": "probe", "machine": CHANNELS, "keys": "Esc", "words": ["v106"], "status": 0,
     "timeout_ms": 600000, "check": check_probe,
     "virtual": (VIRTUAL_TWIN, "Esc", ["v106"], 600000)},
    # The missing slave beside the CD: the version query's acknowledgement wait
    # runs out on the 0x00 the CD answers for it, on QEMU as on the virtual PC.
    {"name": "missing-slave", "machine": CHANNELS, "keys": "3 y x@100000", "words": ["v106"],
     "status": 4, "timeout_ms": 600000, "check": same_run, "models": ["qemu"],
     "virtual": (VIRTUAL_TWIN, "3 y x@100000", ["v106"], 600000)},
    # Stopped by the time limit just after the 50th command of the link check.
    {"name": "link-check", "machine": CHANNELS, "keys": "2 y", "words": ["v106", "dbg"],
     "status": 124, "timeout_ms": 3000, "check": expect_text("║ 49     50       ║")},
    {"name": "not-a-drive", "machine": CHANNELS, "keys": "2 y x@100000",
     "words": ["v106"], "status": 4, "timeout_ms": 600000,
     "check": expect_text("Not a TALMERO drive")},
    {"name": "tertiary-4", "machine": TERTIARY, "keys": "4 y x@100000", "words": ["v106"],
     "status": 4, "timeout_ms": 600000, "check": expect_text("Not a TALMERO drive")},
    {"name": "tertiary-5", "machine": TERTIARY, "keys": "5 y x@100000", "words": ["v106"],
     "status": 4, "timeout_ms": 600000, "check": expect_text("Not a TALMERO drive")},
    {"name": "no-bus-master", "machine": '[[host_channel]]\nchannel = "tertiary"\n',
     "keys": "Esc", "words": ["v106"], "status": 64, "timeout_ms": 600000,
     "check": expect_text("no bus-master block found for the tertiary IDE channel",
                          "no_bus_master = true", stream="stderr")},
    # Which drive is which: IDENTIFY at each position of the free channels.
    {"name": "vulm-hw-list", "program": "/bin/vulm-hw", "words": ["--list"], "machine": "",
     "status": 0, "listing": True},
    # The operator's command, on every free channel: the probe, then Esc. The
    # example firmware is refused on a real drive; this IDE is QEMU's.
    {"name": "vulm-hw", "program": "/bin/vulm-hw", "stdin": b"\x1b",
     "words": ["--example-on-emulator", "v106"],
     "machine": "", "status": 0,
     "check": expect_text("(0) Primary Master        Non ATAPI Device",
                          "(2) Secondary Master      ATAPI Device",
                          "(4) 3rd Master            Non ATAPI Device", stream="stdout")},
    {"name": "vulm-hw-owned", "program": "/bin/vulm-hw", "stdin": b"\x1b",
     "words": ["--example-on-emulator", "v106"],
     "machine": "", "module": "ata_piix", "status": 64,
     "check": expect_text("vulm-hw: the primary IDE channel's ports 0x1F0-0x1F7 belong to the "
                          "kernel driver ata_piix (PCI device 0000:00:01.1)",
                          "the secondary IDE channel's ports 0x170-0x177 belong to the kernel "
                          "driver ata_piix", stream="stderr")},
    {"name": "owned-by-driver", "machine": CHANNELS, "module": "ata_piix", "keys": "Esc",
     "words": ["v106"], "status": 64, "timeout_ms": 600000,
     "check": expect_text("belong to the kernel driver ata_piix",
                          "echo 0000:00:01.1 > /sys/bus/pci/drivers/ata_piix/unbind",
                          stream="stderr")},
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--model", choices=["qemu", "bochs", "talmero"], default="qemu",
                        help="talmero: the patched QEMU (--qemu) with its TALMERO drive")
    parser.add_argument("--qemu", help="the QEMU of --model talmero (qemu/build.sh); with "
                        "--model qemu, the QEMU its cases run on")
    parser.add_argument("--mkvrd", help="mkvrd, for --model talmero")
    parser.add_argument("--static", required=True, help="the static build (vulm-pc, vulm-guest-init)")
    parser.add_argument("--vulm-pc", required=True, help="the host's vulm-pc, for the virtual twin")
    parser.add_argument("--work", required=True, help="where each boot keeps its files")
    parser.add_argument("--cache", required=True, help="where the kernel package is kept")
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("cases", nargs="*", help="only these cases")
    a = parser.parse_args()
    a.work, a.cache, a.static = (os.path.abspath(p) for p in (a.work, a.cache, a.static))

    needed = {"qemu": ["qemu-system-x86_64"], "talmero": [a.qemu or "--qemu", a.mkvrd or "--mkvrd"],
              "bochs": ["bochs", "mkfs.fat", "mcopy", "syslinux"]}[a.model]
    for tool in needed:
        if shutil.which(tool) is None:
            sys.exit("%s tests: %s is missing (scripts/setup.sh installs it)" % (a.model, tool))
    kernel = fetch_kernel(a.cache)
    os.makedirs(a.work, exist_ok=True)
    os.makedirs(os.path.join(a.work, a.model), exist_ok=True)
    images = [os.path.join(a.work, "disk.img"), os.path.join(a.work, "cd.iso")]
    for image, size in zip(images, (4 << 20, 1 << 20)):
        with open(image, "wb") as f:
            f.truncate(size)
    firmware = read(os.path.join(SOURCE, "examples", "v106.vrd"))
    every = CASES
    if a.model == "talmero":
        every = drive_cases.cases(drive_cases.Context(
            a.vulm_pc, a.mkvrd, os.path.join(a.static, "vulm-port-script"),
            os.path.join(a.work, a.model)))
    cases = [c for c in every if (not a.cases or c["name"] in a.cases) and
             a.model in c.get("models", [a.model])]

    failures, checks = [], 0
    if a.model == "talmero" and not a.cases:
        # The drive's state folder and properties, on QEMU without a guest.
        for name, errors in drive_cases.state_checks(a.qemu, os.path.join(a.work, a.model)):
            print("%-16s %s" % (name, "FAIL" if errors else "ok"))
            for e in errors:
                print("    " + e)
            if errors:
                failures.append(name)
            checks += 1
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        futures = [pool.submit(boot, c, a.model, kernel, a.static, a.work, firmware, images,
                               a.qemu) for c in cases]
        for future in concurrent.futures.as_completed(futures):
            case, out, note = future.result()
            errors = [note] if out is None else []
            if out is not None:
                if out["status"] != case["status"]:
                    errors.append("status %d, not %d; stderr: %s" % (
                        out["status"], case["status"], out.get("stderr", b"").decode()))
                virtual = None
                if "virtual" in case:
                    virtual = virtual_run(a.vulm_pc, os.path.join(a.work, a.model), case["name"], *case["virtual"])
                check = case.get("check")
                if case.get("conformance"):
                    check = check_conformance(a.model, os.path.join(a.static, "vulm-port-script"),
                                              os.path.join(a.work, a.model, "conformance"))
                if case.get("listing"):
                    check = check_listing(a.model, a.vulm_pc, os.path.join(a.work, a.model))
                errors += check(out, virtual)
            print("%-16s %s (%s)" % (case["name"], "FAIL" if errors else "ok", note))
            for e in errors:
                print("    " + e)
            if errors:
                failures.append(case["name"])
    if failures:
        print("%s tests: %d of %d failed: %s (files in %s)" % (
            a.model, len(failures), len(cases) + checks, " ".join(failures), os.path.join(a.work, a.model)))
        return 1
    print("%s tests: %d passed" % (a.model, len(cases) + checks))
    return 0


if __name__ == "__main__":
    sys.exit(main())
