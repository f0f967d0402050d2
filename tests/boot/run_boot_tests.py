#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Boots the image vulm-mkboot writes in QEMU and works its launcher and
vulm-hw as an operator would, one boot a case, in parallel, each with a
hard time limit.

Each boot: SeaBIOS or OVMF; the medium as a CD on the primary slave or as a
USB stick on xHCI; QEMU's empty CD drive on the secondary master stands in
for the drive; keys through the PS/2 keyboard or, with the PS/2 controller
taken out, a USB keyboard. Through QMP the runner sends keys and reads the
guest's console cell memory: the VGA text memory for the VGA console, the
kernel's console buffer in RAM for the framebuffer console (found once by
the launcher's first menu, then read alone; the probe screen found there by
its rows at the console's stride, which is not the 80 columns of vulm-hw's
own copy of the screen). The probe screen must equal the virtual PC's, cell
for cell and attribute for attribute; choosing the stand-in ends with the
not-a-drive screen and status 4 in vulm-hw's words, which the launcher
shows, the query too (whose confirmation vulm-hw answers: only the drive's
number is typed); the launcher's menu lists QEMU's CD at the stand-in's
position by its model; in a query the status row below the probe says that
nothing will be sent, and Esc there ends with words saying nothing was read
or sent; the launcher's restart or power-off ends QEMU. One boot takes
GRUB's second entry, which reads the version at once, before the launcher's
menu. Also:
the same inputs give the same image, and the shipped example is refused.
"""
import argparse
import concurrent.futures
import json
import os
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import bochs_guest
import booted_twin
from booted_twin import Failure, drive_files, screen_cells

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BOOT_SECONDS = 300  # one boot's hard limit (TCG; about a minute on a free core)
STEP_SECONDS = 120  # the longest wait for one screen
# GRUB for UEFI needs room beside OVMF to load the kernel: at 256 MB its
# linux command fails with "out of memory" and it goes back to its menu.
RAM = 512 << 20
# The framebuffer console's buffer is looked for in RAM in pieces this big
# (each with the overlap a line's cells need), then read in a window
# around it that holds a console of up to 1024 x 64 cells.
RAM_PIECE, PIECE_OVERLAP = 32 << 20, 4096
CONSOLE_WINDOW = 256 << 10
OVMF_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"
VGA_TEXT, VGA_TEXT_SIZE = 0xB8000, 0x8000


# ---- QEMU through QMP --------------------------------------------------------


class Guest:
    def __init__(self, run, firmware, medium, keyboard, image, qemu="qemu-system-x86_64",
                 drive_state=None, devices=None, ram=RAM, seconds=BOOT_SECONDS):
        """The Linux medium's guest; with `devices`, a PC with those QEMU
        devices (and the BIOS) instead, for the starter media."""
        self.run, self.firmware, self.keyboard = run, firmware, keyboard
        self.dump_file = os.path.join(run, "memory.bin")
        qmp = os.path.join(run, "qmp.sock")
        machine = "pc,i8042=off" if keyboard == "usb" else "pc"
        command = [qemu, "-M", machine, "-accel", "tcg", "-m", str(ram >> 20),
                   "-nic", "none", "-display", "none", "-vga", "std", "-no-reboot",
                   "-no-shutdown",
                   "-qmp", "unix:%s,server=on,wait=off" % qmp,
                   "-serial", "file:" + os.path.join(run, "serial.log")]
        if devices is not None:
            command += devices
        else:
            command += self.linux_medium(run, firmware, medium, keyboard, image, drive_state)
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=open(os.path.join(run, "qemu.log"), "wb"),
                                        stderr=subprocess.STDOUT)
        self.deadline = time.monotonic() + seconds
        self.console = (VGA_TEXT, VGA_TEXT_SIZE) if firmware == "bios" else None
        self.events = []
        self.sock = None
        for _ in range(100):
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(qmp)
                break
            except OSError:
                self.sock.close()
                self.sock = None
                time.sleep(0.1)
        if self.sock is None:
            raise Failure("QMP did not come up")
        self.sock.settimeout(30)
        self.buffer = b""
        self.receive()  # the greeting
        self.command("qmp_capabilities")

    @staticmethod
    def linux_medium(run, firmware, medium, keyboard, image, drive_state):
        command = ["-device", "qemu-xhci,id=xhci"]
        if firmware == "uefi":
            shutil.copy(OVMF_VARS, os.path.join(run, "vars.fd"))
            command += ["-drive", "if=pflash,format=raw,readonly=on,file=" + OVMF_CODE,
                        "-drive", "if=pflash,format=raw,file=" + os.path.join(run, "vars.fd")]
        if medium == "cd":
            command += ["-drive", "if=none,id=medium,media=cdrom,readonly=on,format=raw,file=" + image,
                        "-device", "ide-cd,drive=medium,bus=ide.0,unit=1,bootindex=1"]
        else:
            stick = os.path.join(run, "stick.img")
            shutil.copy(image, stick)
            command += ["-drive", "if=none,id=medium,format=raw,file=" + stick,
                        "-device", "usb-storage,drive=medium,bus=xhci.0,bootindex=1"]
        # The drive's stand-in: QEMU's CD drive, empty, on the secondary
        # master; or the patched QEMU's TALMERO drive there.
        if drive_state is None:
            command += ["-drive", "if=none,id=standin,media=cdrom",
                        "-device", "ide-cd,drive=standin,bus=ide.1,unit=0"]
        else:
            command += ["-device", "ide-talmero,bus=ide.1,unit=0,state=" + drive_state]
        if keyboard == "usb":
            command += ["-device", "usb-kbd,bus=xhci.0"]
        return command

    def receive(self):
        while b"\n" not in self.buffer:
            data = self.sock.recv(65536)
            if not data:
                raise Failure("QEMU ended")
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def command(self, name, **arguments):
        self.sock.sendall(json.dumps({"execute": name, "arguments": arguments}).encode() + b"\n")
        while True:
            reply = self.receive()
            if "event" in reply:
                self.events.append(reply)
                continue
            if "error" in reply:
                raise Failure("QMP %s: %s" % (name, reply["error"]))
            return reply.get("return")

    def keys(self, *names):
        for name in names:
            self.command("send-key", keys=[{"type": "qcode", "data": name}])
            time.sleep(0.15)

    def memory(self, start, size):
        self.command("pmemsave", val=start, size=size, filename=self.dump_file)
        with open(self.dump_file, "rb") as f:
            return f.read()

    def console_memory(self):
        """The console's cells: the VGA text memory for the VGA console
        (BIOS), the window found around the framebuffer console's buffer
        (UEFI)."""
        if self.console is None:
            raise Failure("the console's buffer was not found in RAM")
        return self.memory(*self.console)

    def find_console(self, what, line):
        """Waits for the first screen: the VGA console's shows in its text
        memory; the framebuffer console's buffer is somewhere in RAM, found
        by the line's cells (light grey on black), and from then on only
        the window around it is read."""
        if self.firmware == "bios":
            return self.wait_for(what, text(line))
        cells = text_cells(line)
        limit = min(self.deadline, time.monotonic() + STEP_SECONDS)
        while time.monotonic() < limit:
            if self.process.poll() is not None:
                raise Failure("QEMU ended while waiting for %s" % what)
            for start in range(0, RAM, RAM_PIECE):
                at = self.memory(start, min(RAM_PIECE + PIECE_OVERLAP, RAM - start)).find(cells)
                if at >= 0:
                    low = max(0, (start + at - CONSOLE_WINDOW // 2) & ~0xFFF)
                    self.console = (low, min(CONSOLE_WINDOW, RAM - low))
                    return
            time.sleep(1.0)
        self.command("screendump", filename=os.path.join(self.run, "failed.ppm"))
        raise Failure("no %s on the console within the time limit (what GRUB said is in "
                      "serial.log)" % what)

    def count(self, counter):
        return counter(self.console_memory())

    def wait_for(self, what, counter, before=0):
        """Polls the console memory until counter(memory) passes before: a
        screen drawn anew, not one an earlier run left in memory."""
        limit = min(self.deadline, time.monotonic() + STEP_SECONDS)
        while time.monotonic() < limit:
            if self.process.poll() is not None:
                raise Failure("QEMU ended while waiting for %s" % what)
            if counter(self.console_memory()) > before:
                return
            time.sleep(1.0)
        # What the console held, for a look: console.bin in the run's folder.
        with open(os.path.join(self.run, "console.bin"), "wb") as f:
            f.write(self.console_memory())
        self.command("screendump", filename=os.path.join(self.run, "failed.ppm"))
        raise Failure("no %s on the console within the time limit" % what)

    def wait_for_end(self):
        """The guest's restart or power-off, which stops it (-no-reboot,
        -no-shutdown); its SHUTDOWN events say which."""
        limit = self.deadline
        while time.monotonic() < limit:
            if self.command("query-status").get("status") == "shutdown":
                shutdowns = [e for e in self.events if e.get("event") == "SHUTDOWN"]
                self.command("quit")
                return shutdowns
            time.sleep(0.5)
        raise Failure("the guest did not stop")

    def boot_entry(self, counter):
        """GRUB's menu in the VGA text memory (BIOS): the second entry chosen
        before its countdown of five seconds runs out."""
        limit = min(self.deadline, time.monotonic() + STEP_SECONDS)
        while time.monotonic() < limit:
            if self.process.poll() is not None:
                raise Failure("QEMU ended while waiting for GRUB's menu")
            if self.count(counter) > 0:
                self.keys("down", "ret")
                return
            time.sleep(0.2)
        raise Failure("no GRUB menu on the console within the time limit")

    def keyboard_ready(self, counter):
        """A key the launcher does not know shows its menu again: pressed
        until it does, so that the kernel's USB keyboard is there before the
        keys that count."""
        limit = min(self.deadline, time.monotonic() + STEP_SECONDS)
        while time.monotonic() < limit:
            before = self.count(counter)
            self.keys("x")
            time.sleep(2.0)
            if self.count(counter) > before:
                return
        raise Failure("the launcher took no key within the time limit")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if os.path.exists(self.dump_file):
            os.remove(self.dump_file)


# ---- what the console shows ---------------------------------------------------


def text_cells(text, attribute=0x07):
    return b"".join(bytes([ord(c), attribute]) for c in text)


def text(line):
    """How often a line the console printed (light grey on black) is there."""
    cells = text_cells(line)
    return lambda memory: memory.count(cells)


def any_colour(line):
    """How often a text stands in the cells, whatever their attributes."""
    pattern = line.encode()
    return lambda memory: memory[0::2].count(pattern) + memory[1::2].count(pattern)


def screen(rows, firmware):
    """How often all 25 rows stand in order: at a stride of 160 in the VGA
    text memory; in RAM at the console's own (not 160, which is vulm-hw's
    copy of the screen)."""
    strides = [160] if firmware == "bios" else range(162, 1025, 2)

    def count(memory):
        found, at = 0, memory.find(rows[0])
        while at >= 0:
            if any(all(memory[at + r * s:at + r * s + 160] == rows[r] for r in range(1, 25))
                   for s in strides):
                found += 1
            at = memory.find(rows[0], at + 1)
        return found
    return count


# ---- the cases ----------------------------------------------------------------

MENU = "Enter  flash the drive with v106.vrd"
# The launcher's list of what answers on vulm-hw's channels, read at start.
STAND_IN = 'position 2 (secondary master): ATAPI CD-ROM drive, model "QEMU DVD-ROM"'
QUERY_ENTRY = "read the drive's version only (nothing is sent)"
# vulm-hw's status row below the probe in a query, while the question stands.
QUERY_STATUS = "vulm-hw: query, nothing will be sent: type the drive's number (Esc leaves)"
QUERY_LEFT = "vulm-hw: status 0: you left at the drive question: nothing was read or sent"
NOT_A_DRIVE = "vulm-hw: status 4: position 2 is not a TALMERO drive"
QUERY_LINE = "position 2: not a TALMERO drive (no answer to the query); nothing was sent"

CASES = [
    {"name": "bios-cd-ps2", "firmware": "bios", "medium": "cd", "keyboard": "ps2", "leave": "r",
     "entry": "query"},
    {"name": "bios-usb-usbkbd", "firmware": "bios", "medium": "usb", "keyboard": "usb",
     "leave": "p"},
    {"name": "uefi-cd-usbkbd", "firmware": "uefi", "medium": "cd", "keyboard": "usb",
     "leave": "p"},
    {"name": "uefi-usb-ps2", "firmware": "uefi", "medium": "usb", "keyboard": "ps2",
     "leave": "r"},
]


def probe_goldens(vulm_pc, work):
    """The virtual PC's probe screen for each medium: the stand-in CD at
    position 2 and, booted from a CD, the medium's drive at position 1."""
    goldens = {}
    for medium in ("cd", "usb"):
        run = os.path.join(work, "virtual-" + medium)
        virtual_run(vulm_pc, run, medium, "atapi",
                    ["--dir", os.path.join(SOURCE, "examples"), "--snapshots", run,
                     "--keys", "Esc"])
        with open(os.path.join(run, "001.screen"), "rb") as f:
            goldens[medium] = screen_cells(f.read())
    return goldens


def virtual_run(vulm_pc, run, medium, kind, options):
    """vulm-pc on the guest's devices: the drive (kind) at position 2 and,
    booted from a CD, the medium's drive at position 1."""
    os.makedirs(run, exist_ok=True)
    machine = '[[device]]\nposition = 2\nkind = "%s"\nreset_busy_reads = 0\n' % kind
    if medium == "cd":
        machine += '[[device]]\nposition = 1\nkind = "atapi"\nreset_busy_reads = 0\n'
    with open(os.path.join(run, "machine.toml"), "w") as f:
        f.write(machine)
    subprocess.run([vulm_pc, "--quiet", "--machine", os.path.join(run, "machine.toml")] +
                   options + ["--", "v106"], check=True, timeout=120)


def one_boot(case, work, steps):
    """steps(run, guests) in a fresh run folder: (case, errors, note), a
    failure of the guest one error; every guest it started killed after."""
    run = os.path.join(work, case["name"])
    shutil.rmtree(run, ignore_errors=True)
    os.makedirs(run)
    started = time.monotonic()
    guests = []
    try:
        errors = steps(run, guests)
    except (Failure, OSError) as e:
        errors = [str(e)]
    finally:
        for guest in guests:
            guest.kill()
    return case, errors, "%.0f s" % (time.monotonic() - started)


def boot_case(case, image, goldens, work):
    return one_boot(case, work, lambda run, guests: boot_steps(case, image, goldens, run, guests))


def boot_steps(case, image, goldens, run, guests):
    guest = Guest(run, case["firmware"], case["medium"], case["keyboard"], image)
    guests.append(guest)
    probe = screen(goldens[case["medium"]], case["firmware"])
    if case.get("entry") == "query":
        # Straight to the query: the probe screen with no menu before it.
        guest.boot_entry(any_colour(QUERY_ENTRY))
        guest.wait_for("probe screen of GRUB's query entry", probe)
        guest.wait_for("the query's status row", text(QUERY_STATUS))
        if guest.count(text(MENU)):
            raise Failure("GRUB's query entry showed the launcher's menu first")
        guest.keys("2")  # the confirmation is vulm-hw's to answer
        guest.wait_for("not-a-drive screen", any_colour("Not a TALMERO drive"))
        guest.keys("spc")
        guest.wait_for("the query's line", text(QUERY_LINE))
    guest.find_console("launcher menu", MENU)
    guest.wait_for("the stand-in in the launcher's list", text(STAND_IN))
    guest.keyboard_ready(text(MENU))
    # Q, then Esc at the question: told, before and while it stands, that
    # nothing will be sent, and at the end that nothing was.
    guest.wait_for("launcher menu", text(MENU))
    before = guest.count(probe)
    guest.keys("q")
    guest.wait_for("probe screen of the query", probe, before)
    guest.wait_for("the query's status row", text(QUERY_STATUS))
    before = guest.count(text(QUERY_LEFT))
    guest.keys("esc")
    guest.wait_for("the words of Esc in a query", text(QUERY_LEFT), before)
    for query in (False, True):
        guest.wait_for("launcher menu", text(MENU))
        before = guest.count(probe)
        guest.keys("q" if query else "ret")
        guest.wait_for("probe screen equal to the virtual PC's", probe, before)
        before = guest.count(any_colour("Not a TALMERO drive"))
        guest.keys("2") if query else guest.keys("2", "y")
        guest.wait_for("not-a-drive screen", any_colour("Not a TALMERO drive"), before)
        ended = text(QUERY_LINE if query else NOT_A_DRIVE)
        before = guest.count(ended)
        guest.keys("spc")
        guest.wait_for("the query's line" if query else "status 4 from the launcher", ended,
                       before)
    guest.keys(case["leave"])
    shutdowns = guest.wait_for_end()
    wanted = "guest-reset" if case["leave"] == "r" else "guest-shutdown"
    reasons = [e.get("data", {}).get("reason") for e in shutdowns]
    if wanted not in reasons:
        raise Failure("the launcher's %s ended QEMU with %s, not %s (events: %s)" % (
            "restart" if case["leave"] == "r" else "power-off", reasons, wanted,
            [e.get("event") for e in guest.events]))
    return []


# On the patched QEMU (--qemu): the TALMERO drive itself, in the four setups.
DRIVE_CASES = [
    {"name": "drive-bios-cd-ps2", "firmware": "bios", "medium": "cd", "keyboard": "ps2"},
    {"name": "drive-bios-usb-usbkbd", "firmware": "bios", "medium": "usb", "keyboard": "usb"},
    {"name": "drive-uefi-cd-usbkbd", "firmware": "uefi", "medium": "cd", "keyboard": "usb"},
    {"name": "drive-uefi-usb-ps2", "firmware": "uefi", "medium": "usb", "keyboard": "ps2"},
]
DRIVE_QUERY = "position 2: TALMERO drive, firmware %s; nothing was sent"
FLASHED = "vulm-hw: status 0: flashed 1.06: the drive reported the end of programming"


def twin_state(vulm_pc, firmware, work, medium):
    """The drive's state files after the same flash on the virtual PC."""
    run = os.path.join(work, "virtual-drive-" + medium)
    shutil.rmtree(run, ignore_errors=True)
    virtual_run(vulm_pc, run, medium, "talmero",
                ["--dir", os.path.dirname(firmware), "--state", os.path.join(run, "state"),
                 "--keys", "2 y x@3000000"])
    return drive_files(os.path.join(run, "state"))


def drive_boot_case(case, image, goldens, work, qemu, twin, flash_image):
    """The launcher's query (1.05), its flash to "Done Programming", and the
    query again (1.06); the drive's state then the virtual PC's after the
    same flash, its flash the firmware's image."""
    return one_boot(case, work, lambda run, guests: drive_boot_steps(
        case, image, goldens, qemu, twin, flash_image, run, guests))


def drive_boot_steps(case, image, goldens, qemu, twin, flash_image, run, guests):
    guest = Guest(run, case["firmware"], case["medium"], case["keyboard"], image, qemu,
                  os.path.join(run, "state"))
    guests.append(guest)
    probe = screen(goldens[case["medium"]], case["firmware"])
    guest.find_console("launcher menu", MENU)
    guest.keyboard_ready(text(MENU))
    for step, version in (("query", "1.05"), ("flash", None), ("query", "1.06")):
        guest.wait_for("launcher menu", text(MENU))
        before = guest.count(probe)
        guest.keys("q" if step == "query" else "ret")
        guest.wait_for("probe screen equal to the virtual PC's", probe, before)
        if step == "query":
            ended = text(DRIVE_QUERY % version)
            before = guest.count(ended)
            guest.keys("2")  # the confirmation is vulm-hw's to answer
            guest.wait_for("the query's line, version " + version, ended, before)
            continue
        done = any_colour("Done Programming")
        before = guest.count(done)
        guest.keys("2", "y")
        guest.wait_for("Done Programming", done, before)
        before = guest.count(text(FLASHED))
        guest.keys("spc")
        guest.wait_for("status 0 from the launcher", text(FLASHED), before)
    guest.keys("p")
    guest.wait_for_end()
    errors = []
    mine = drive_files(os.path.join(run, "state"))
    for kind in ("flash", "json"):
        if mine[kind] != twin[kind]:
            errors.append("drive-2.%s differs from the virtual PC's drive's after the same "
                          "flash" % kind)
    return errors + flash_errors(mine["flash"], flash_image)


def flash_errors(flash, flash_image):
    if flash != flash_image + b"\xff" * (len(flash or b"") - len(flash_image)):
        return ["the drive's flash is not the firmware's image, 0xFF beyond"]
    return []


def make_firmware(mkvrd, work):
    """A firmware file that is not the example: its image packed again."""
    files = os.path.join(work, "firmware")
    os.makedirs(files, exist_ok=True)
    firmware = os.path.join(files, "v106.vrd")
    image = os.path.join(files, "image.bin")
    subprocess.run([mkvrd, "unpack", os.path.join(SOURCE, "examples", "v106.vrd"), "-o", image],
                   check=True)
    subprocess.run([mkvrd, "pack", image, "-o", firmware, "--version", "1.06",
                    "--flash-id", "0x5441"], check=True)
    return firmware


def build_image(mkboot, firmware, cache, work, name, env=None):
    """The medium with the firmware file."""
    out = os.path.join(work, name)
    done = subprocess.run([mkboot, firmware, "-o", out, "--cache", cache],
                          capture_output=True, text=True, timeout=600, env=env)
    if done.returncode != 0:
        sys.exit("boot tests: vulm-mkboot failed: " + done.stderr)
    return out


def late_clock(work):
    """The environment of a build whose image is made late: mformat (grub-
    mkrescue's first step of the image) starts 1.5 s after it is called, so
    that anything the image takes from a clock differs from a build at full
    speed."""
    folder = os.path.join(work, "late-tools")
    os.makedirs(folder, exist_ok=True)
    shim = os.path.join(folder, "mformat")
    with open(shim, "w") as f:
        f.write("#!/bin/sh\nsleep 1.5\nexec %s \"$@\"\n" % shlex.quote(shutil.which("mformat")))
    os.chmod(shim, 0o755)
    return dict(os.environ, PATH=folder + os.pathsep + os.environ.get("PATH", ""))


def check_refusals(mkboot, cache, work):
    errors = []
    example = os.path.join(SOURCE, "examples", "v106.vrd")
    done = subprocess.run([mkboot, example, "-o", os.path.join(work, "example.img"),
                           "--cache", cache], capture_output=True, text=True, timeout=60)
    if done.returncode != 2 or "is an example firmware file" not in done.stderr:
        errors.append("the shipped example was not refused: status %d, %s" % (
            done.returncode, done.stderr))
    if os.path.exists(os.path.join(work, "example.img")):
        errors.append("an image was written for the shipped example")
    return errors


# ---- the starter media: VULM.COM with no DOS ------------------------------------------
# vulm-mkboot --medium floppy, cd and usb, booted in QEMU (SeaBIOS) and Bochs
# (its own BIOS) with a disk at position 0 and an empty CD drive standing in
# for the drive at 2 (and the boot CD at 1): the probe, confirmation and
# not-a-drive screens must equal `vulm-pc --com`'s cell for cell; the end
# screen keeps the not-a-drive screen above the starter's words for status
# 4; a key restarts the PC; every image (medium and disk) is the same after
# its boot. Media the starter must refuse each show their message and
# restart on a key. Every boot its own copies, its own hard time limit.

STARTER_SECONDS = {"qemu": 90, "bochs": 300}
# Bochs's disk at position 0: 16 cylinders, 16 heads, 63 sectors.
DISK_BYTES = 16 * 16 * 63 * 512
# The screen's rows 18-24 once VULM.COM ended with status 4.
STARTER_END_ROWS = ["", " VULM.COM ended with status 4:", " not a TALMERO drive.", "",
                    " Press a key to restart the PC.", "", ""]

BOCHSRC_STARTER = """megs: {megs}
romimage: file=/usr/share/bochs/BIOS-bochs-latest
vgaromimage: file=/usr/share/vgabios/vgabios.bin
{floppy}
ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14
ata0-master: type=disk, path={disk}, mode=flat, cylinders=16, heads=16, spt=63
{slave}
ata1: enabled=1, ioaddr1=0x170, ioaddr2=0x370, irq=15
ata1-master: type=cdrom, path={run}/no-disc.iso, status=ejected
ata2: enabled=0
ata3: enabled=0
boot: {boot}
display_library: term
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

# Each case: the image it boots (below), the emulator, the medium's kind,
# and what it must show: the whole run to the not-a-drive screen ("flash"),
# or a refusal's lines ("refusal").
STARTER_CASES = [
    {"name": "qemu-floppy", "model": "qemu", "image": "floppy", "medium": "floppy",
     "expect": "flash"},
    {"name": "qemu-cd", "model": "qemu", "image": "cd", "medium": "cd", "expect": "flash"},
    {"name": "qemu-usb-ehci", "model": "qemu", "image": "usb", "medium": "usb", "expect": "flash"},
    {"name": "bochs-floppy", "model": "bochs", "image": "floppy", "medium": "floppy",
     "expect": "flash"},
    {"name": "bochs-cd", "model": "bochs", "image": "cd", "medium": "cd", "expect": "flash"},
    # The firmware file replaced with another system's copy (a lower-case
    # name, a new cluster chain): the starter finds it.
    {"name": "qemu-replaced-file", "model": "qemu", "image": "replaced", "medium": "floppy",
     "expect": "probe"},
    # Two firmware files: the menu, and the second, which needs extended memory.
    {"name": "qemu-menu-extended", "model": "qemu", "image": "two-files", "medium": "usb",
     "expect": "menu"},
    # QEMU has no CPU below the 386: a starter that asks for a FLAGS bit no
    # CPU sets shows the check's refusal.
    {"name": "qemu-cpu-check", "model": "qemu", "image": "faulty-cpu-check", "medium": "floppy",
     "expect": "refusal",
     "lines": [" VULM.COM needs a 386 or later: this PC has a 286."]},
    {"name": "qemu-no-firmware", "model": "qemu", "image": "no-firmware", "medium": "floppy",
     "expect": "refusal",
     "lines": [" No firmware file on the boot medium: copy the firmware file for your drive to"]},
    {"name": "qemu-long-name", "model": "qemu", "image": "long-name", "medium": "floppy",
     "expect": "refusal",
     "lines": [' The firmware file "firmware-v106.vrd" has a long name only. VULM.COM opens']},
    {"name": "qemu-damaged-chain", "model": "qemu", "image": "damaged-chain", "medium": "floppy",
     "expect": "refusal",
     "lines": [" The file system on the boot medium is damaged:",
               " a file's cluster chain leaves the volume or ends before the file does."]},
    {"name": "qemu-read-error", "model": "qemu", "image": "cut-short", "medium": "usb",
     "expect": "refusal",
     "lines": [" The boot medium could not be read at sector ", " the BIOS said error "]},
    {"name": "qemu-too-big", "model": "qemu", "image": "big", "medium": "cd", "ram": 2 << 20,
     "expect": "refusal", "lines": [" V200.VRD is 2302051 bytes: this PC has room for "]},
    {"name": "qemu-service-not-offered", "model": "qemu", "image": "other-service",
     "medium": "floppy", "expect": "refusal",
     "lines": [" VULM.COM asked for int 21h function 30h (AL=00h), which this starter does"]},
]


# On the patched QEMU (qemu/build.sh), its TALMERO drive at position 2: each
# medium's VULM.COM flashes it, every phase's screen in the VGA text memory
# the one `vulm-pc --boot` shows on the same image at that point, the
# starter says status 0 as there, and the drive's state is the virtual PC's
# drive's after the same run.
# The stick is on xHCI: the patched QEMU has no other USB controller.
STARTER_DRIVE_CASES = [
    {"name": "qemu-%s-talmero-flash" % medium, "image": medium, "medium": medium,
     "usb": "qemu-xhci"} for medium in ("floppy", "cd", "usb")
]
# How often the screen is read while the drive is programmed.
SAMPLE_SECONDS = 0.1


def starter_goldens(vulm_pc, com, firmware_dir, work):
    """The virtual PC's probe, confirmation and not-a-drive screens for the
    machines of the cases: the disk and the stand-in, and the boot CD at 1."""
    goldens = {}
    for medium, positions in (("floppy", (0, 2)), ("usb", (0, 2)), ("cd", (0, 1, 2))):
        run = os.path.join(work, "virtual-" + medium)
        os.makedirs(run, exist_ok=True)
        machine = os.path.join(run, "machine.toml")
        with open(machine, "w") as f:
            for p in positions:
                f.write('[[device]]\nposition = %d\nkind = "%s"\nreset_busy_reads = 0\n' % (
                    p, "ata" if p == 0 else "atapi"))
        for old in os.listdir(run):
            if old.endswith(".screen"):
                os.remove(os.path.join(run, old))
        done = subprocess.run([vulm_pc, "--quiet", "--machine", machine, "--com", com, "--dir",
                               firmware_dir, "--snapshots", run, "--keys", "2 y", "--", "V106"],
                              timeout=120)
        if done.returncode != 125:  # it waits at the not-a-drive screen for a key
            sys.exit("boot tests: vulm-pc --com ended with status %d" % done.returncode)
        goldens[medium] = []
        for n in (1, 2, 3):
            with open(os.path.join(run, "%03d.screen" % n), "rb") as f:
                goldens[medium].append(screen_cells(f.read()))
    return goldens


def mtools(*arguments):
    subprocess.run(arguments, check=True, stdout=subprocess.DEVNULL, env=dict(os.environ, TZ="UTC"))


def fat12_clear_entry(image, cluster):
    """Marks a cluster free in both FATs of a 1.44 MB floppy image."""
    with open(image, "r+b") as f:
        boot = f.read(512)
        reserved = int.from_bytes(boot[14:16], "little")
        fats, per_fat = boot[16], int.from_bytes(boot[22:24], "little")
        for n in range(fats):
            at = (reserved + n * per_fat) * 512 + cluster * 3 // 2
            f.seek(at)
            pair = bytearray(f.read(2))
            if cluster & 1:
                pair[0] &= 0x0F
                pair[1] = 0
            else:
                pair[0] = 0
                pair[1] &= 0xF0
            f.seek(at)
            f.write(pair)


def first_cluster(image, name):
    """A root directory entry's first cluster, on a floppy image."""
    with open(image, "rb") as f:
        boot = f.read(512)
        reserved = int.from_bytes(boot[14:16], "little")
        fats, per_fat = boot[16], int.from_bytes(boot[22:24], "little")
        entries = int.from_bytes(boot[17:19], "little")
        f.seek((reserved + fats * per_fat) * 512)
        directory = f.read(entries * 32)
    for at in range(0, len(directory), 32):
        if directory[at:at + 11] == name:
            return int.from_bytes(directory[at + 26:at + 28], "little")
    raise Failure("no %s on %s" % (name, image))


def mkboot(mkboot_script, files, medium, out, com, env=None, starter=None):
    command = [mkboot_script] + files + ["--medium", medium, "--com", com, "-o", out]
    if starter:
        command += ["--starter", starter]
    return subprocess.run(command, capture_output=True, text=True, timeout=120, env=env)


def write_image(a, name, files, medium, env=None, starter=None):
    folder = os.path.join(a.work, "images")
    os.makedirs(folder, exist_ok=True)
    out = os.path.join(folder, name + ".img")
    done = mkboot(a.mkboot, files, medium, out, a.com, env, starter)
    if done.returncode != 0:
        sys.exit("boot tests: vulm-mkboot --medium %s failed: %s" % (medium, done.stderr))
    return out


def starter_images(a, firmware, work):
    """The cases' images: the three media, each written twice (the second
    run late) to show they are the same; and the faulty ones."""
    images, errors = {}, []
    folder = os.path.join(work, "images")
    os.makedirs(folder, exist_ok=True)

    late = late_clock(work)
    for medium in ("floppy", "cd", "usb"):
        images[medium] = write_image(a, medium, [firmware], medium)
        again = write_image(a, medium + "-again", [firmware], medium, late)
        with open(images[medium], "rb") as f, open(again, "rb") as g:
            if f.read() != g.read():
                errors.append("two %s images of the same inputs differ: %s %s" % (
                    medium, images[medium], again))

    # A second firmware file for a 1 MiB flash: 2.3 MB, beyond 640 KiB.
    image = os.path.join(folder, "big.bin")
    with open(image, "wb") as f:
        f.write(bytes((i * 7 + (i >> 8)) & 0xFF for i in range(1 << 20)))
    big = os.path.join(folder, "v200.vrd")
    subprocess.run([a.mkvrd, "pack", image, "-o", big, "--version", "2.00", "--flash-id",
                    "0x5441"], check=True)
    images["two-files"] = write_image(a, "two-files", [firmware, big], "usb")
    images["big"] = write_image(a, "big", [big], "cd")

    parts = os.path.join(work, "faulty-starter")
    os.makedirs(parts, exist_ok=True)
    for part in ("starter-mbr.bin", "starter-boot-sector.bin"):
        shutil.copy(os.path.join(a.starter, part), parts)
    shutil.copy(os.path.join(a.starter, "starter-faulty-cpu-check.bin"),
                os.path.join(parts, "starter.bin"))
    images["faulty-cpu-check"] = write_image(a, "faulty-cpu-check", [firmware], "floppy",
                                             starter=parts)

    # Media an operator may have changed, on the floppy made above.
    def changed(name):
        out = os.path.join(folder, name + ".img")
        shutil.copy(images["floppy"], out)
        return out
    images["no-firmware"] = changed("no-firmware")
    mtools("mdel", "-i", images["no-firmware"], "::/V106.VRD")
    images["long-name"] = changed("long-name")
    mtools("mren", "-i", images["long-name"], "::/V106.VRD", "::/firmware-v106.vrd")
    images["damaged-chain"] = changed("damaged-chain")
    fat12_clear_entry(images["damaged-chain"], first_cluster(images["damaged-chain"],
                                                             b"VULM    COM"))
    images["replaced"] = changed("replaced")
    mtools("mdel", "-i", images["replaced"], "::/V106.VRD")
    small, newer = os.path.join(folder, "small.bin"), os.path.join(folder, "v107.vrd")
    subprocess.run([a.mkvrd, "unpack", firmware, "-o", small], check=True)
    subprocess.run([a.mkvrd, "pack", small, "-o", newer, "--version", "1.07", "--flash-id",
                    "0x5441"], check=True)
    mtools("mcopy", "-i", images["replaced"], newer, "::/v107.vrd")
    images["other-service"] = changed("other-service")
    program = os.path.join(folder, "VULM.COM")
    with open(program, "wb") as f:
        f.write(b"\xB4\x30\xCD\x21\xC3")  # mov ah, 30h; int 21h (DOS's version); ret
    mtools("mcopy", "-o", "-i", images["other-service"], program, "::/VULM.COM")
    # The stick cut short after the starter: the FAT lies beyond its end.
    images["cut-short"] = os.path.join(folder, "cut-short.img")
    with open(images["usb"], "rb") as f, open(images["cut-short"], "wb") as g:
        g.write(f.read((2048 + 16) * 512))
    return images, errors


def qemu_devices(case, medium, disk, drive=None):
    """The disk at 0, at 2 the empty CD standing in for the drive (or the
    -device given), and the medium: a floppy, the CD at 1, or a stick on
    the case's USB controller (EHCI unless it names another)."""
    devices = ["-drive", "if=none,id=disk,format=raw,file=" + disk,
               "-device", "ide-hd,drive=disk,bus=ide.0,unit=0"]
    if drive is None:
        devices += ["-drive", "if=none,id=standin,media=cdrom",
                    "-device", "ide-cd,drive=standin,bus=ide.1,unit=0"]
    else:
        devices += ["-device", drive]
    if case["medium"] == "floppy":
        devices += ["-drive", "if=floppy,index=0,format=raw,file=" + medium, "-boot", "a"]
    elif case["medium"] == "cd":
        devices += ["-drive", "if=none,id=medium,media=cdrom,format=raw,file=" + medium,
                    "-device", "ide-cd,drive=medium,bus=ide.0,unit=1,bootindex=1"]
    else:
        devices += ["-device", case.get("usb", "usb-ehci") + ",id=usb",
                    "-drive", "if=none,id=medium,format=raw,file=" + medium,
                    "-device", "usb-storage,bus=usb.0,drive=medium,bootindex=1"]
    return devices


def bochs_config(case, run, medium, disk):
    floppy = slave = ""
    if case["medium"] == "floppy":
        floppy = "floppya: 1_44=%s, status=inserted" % medium
    else:
        slave = "ata0-slave: type=cdrom, path=%s, status=inserted" % medium
    return BOCHSRC_STARTER.format(megs=max(32, case.get("ram", 32 << 20) >> 20), floppy=floppy,
                                  disk=disk, slave=slave, run=run,
                                  boot="floppy" if case["medium"] == "floppy" else "cdrom")


def wait_screen(guest, what, counter, before=0):
    """Polls the VGA text memory until counter(memory) passes before."""
    limit = min(guest.deadline, time.monotonic() + STEP_SECONDS)
    memory = b""
    while time.monotonic() < limit:
        if guest.process.poll() is not None:
            raise Failure("the emulator ended while waiting for " + what)
        memory = guest.memory(VGA_TEXT, VGA_TEXT_SIZE)
        if counter(memory) > before:
            return
        time.sleep(0.5)
    with open(os.path.join(guest.run, "console.bin"), "wb") as f:
        f.write(memory)
    raise Failure("no %s on the screen within the time limit (the text memory: console.bin)"
                  % what)


def end_screen(golden):
    """The not-a-drive screen's rows 0-17 with the starter's words below, on
    the first page."""
    rows = golden[:18] + [text_cells(line.ljust(80)) for line in STARTER_END_ROWS]
    whole = b"".join(rows)
    return lambda memory: int(memory[:4000] == whole)


def blank_disk(run):
    disk = os.path.join(run, "disk.img")
    with open(disk, "wb") as f:
        f.truncate(DISK_BYTES)
    return disk


def copies_changed(medium, original, disk):
    """The boot's copies of the medium and the disk against what they were."""
    errors = []
    for copy, first in ((medium, original), (disk, None)):
        with open(copy, "rb") as f:
            after = f.read()
        if first is None:
            same = after == bytes(DISK_BYTES)
        else:
            with open(first, "rb") as f:
                same = after == f.read()
        if not same:
            errors.append("%s changed during the boot" % os.path.basename(copy))
    return errors


def starter_case(case, images, goldens, work):
    run = os.path.join(work, case["name"])
    shutil.rmtree(run, ignore_errors=True)
    os.makedirs(run)
    started = time.monotonic()
    original = images[case["image"]]
    medium = os.path.join(run, os.path.basename(original))
    shutil.copy(original, medium)
    disk = blank_disk(run)
    guest = None
    try:
        if case["model"] == "qemu":
            guest = Guest(run, "bios", None, "ps2", None, devices=qemu_devices(case, medium, disk),
                          ram=case.get("ram", 32 << 20), seconds=STARTER_SECONDS["qemu"])
        else:
            guest = bochs_guest.BochsGuest(run, bochs_config(case, run, medium, disk),
                                           STARTER_SECONDS["bochs"])
        golden = goldens[case["medium"]]
        if case["expect"] == "refusal":
            for line in case["lines"]:
                wait_screen(guest, "the line %r" % line, any_colour(line))
            wait_screen(guest, "the key to restart", text(" Press a key to restart the PC."))
        else:
            if case["expect"] == "menu":
                wait_screen(guest, "the menu of firmware files", text("  2) V200.VRD  version 2.00"))
                guest.keys("2")
            wait_screen(guest, "probe screen equal to the virtual PC's", screen(golden[0], "bios"))
        if case["expect"] in ("flash", "menu"):
            guest.keys("2")
            wait_screen(guest, "confirmation screen equal to the virtual PC's",
                        screen(golden[1], "bios"))
            guest.keys("y")
            wait_screen(guest, "not-a-drive screen equal to the virtual PC's",
                        screen(golden[2], "bios"))
            guest.keys("spc")
            wait_screen(guest, "not-a-drive screen above the starter's words for status 4",
                        end_screen(golden[2]))
        if case["expect"] != "probe":
            guest.keys("r")
        if case["model"] == "qemu" and case["expect"] != "probe":
            reasons = [e.get("data", {}).get("reason") for e in guest.wait_for_end()]
            if "guest-reset" not in reasons:
                raise Failure("the key did not restart the PC: %s" % reasons)
        guest.kill()
        return case, copies_changed(medium, original, disk), "%.0f s" % (
            time.monotonic() - started)
    except (Failure, bochs_guest.Failure, OSError) as e:
        return case, [str(e)], "%.0f s" % (time.monotonic() - started)
    finally:
        if guest is not None:
            guest.kill()


def starter_refusals(a, firmware, work):
    """What vulm-mkboot refuses for the starter media, each with no image."""
    folder = os.path.join(work, "refused")
    os.makedirs(folder, exist_ok=True)
    long_name = os.path.join(folder, "firmware-v106.vrd")
    shutil.copy(firmware, long_name)
    big = os.path.join(work, "images", "v200.vrd")
    checks = [
        ([os.path.join(SOURCE, "examples", "v106.vrd")], "floppy", 2,
         "is an example firmware file"),
        ([long_name], "usb", 2, "needs an 8.3 name"),
        ([big], "floppy", 1, "the files do not fit a 1.44 MB floppy"),
        ([big], "floppy", 1, "; --medium cd takes them"),
    ]
    errors = []
    for files, medium, status, words in checks:
        out = os.path.join(folder, "refused.img")
        done = mkboot(a.mkboot, files, medium, out, a.com)
        if done.returncode != status or words not in done.stderr:
            errors.append("%s --medium %s: status %d, %s" % (
                " ".join(os.path.basename(f) for f in files), medium, done.returncode,
                done.stderr.strip()))
        if os.path.exists(out):
            errors.append("an image was written for %s" % files)
            os.remove(out)
    return errors


def starter_main(a):
    if a.qemu:
        return starter_drive_main(a)
    for tool in ("qemu-system-x86_64", "bochs", "mformat", "xorriso", "faketime"):
        if shutil.which(tool) is None:
            sys.exit("boot tests: %s is missing (scripts/setup.sh starter installs it)" % tool)
    for path in (a.com, os.path.join(a.starter, "starter.bin")):
        if not os.path.exists(path):
            sys.exit("boot tests: %s is missing (scripts/test-starter.sh builds it)" % path)
    unknown = set(a.cases) - {c["name"] for c in STARTER_CASES}
    if unknown:
        sys.exit("boot tests: no case %s (the cases: %s)" % (
            " ".join(sorted(unknown)), " ".join(c["name"] for c in STARTER_CASES)))
    failures = []
    firmware = make_firmware(a.mkvrd, a.work)
    images, errors = starter_images(a, firmware, a.work)
    errors += starter_refusals(a, firmware, a.work)
    print("%-26s %s" % ("images-and-refusals", "FAIL" if errors else "ok"))
    for e in errors:
        print("    " + e)
    if errors:
        failures.append("images-and-refusals")
    # VULM.COM opens V106.vrd, the word the starter gives it and ".vrd": on
    # the virtual PC a file of that name in the host's folder.
    folder = os.path.join(a.work, "virtual-firmware")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(firmware, os.path.join(folder, "V106.vrd"))
    goldens = starter_goldens(a.vulm_pc, a.com, folder, a.work)
    cases = [c for c in STARTER_CASES if not a.cases or c["name"] in a.cases]
    run_cases(a.jobs, cases, lambda c: starter_case(c, images, goldens, a.work), failures)
    return summary("boot tests", failures, len(cases) + 1, a.work)


def starter_drive_main(a):
    """The starter media flashing the patched QEMU's TALMERO drive."""
    firmware = make_firmware(a.mkvrd, a.work)
    with open(os.path.join(os.path.dirname(firmware), "image.bin"), "rb") as f:
        flash_image = f.read()
    cases = [c for c in STARTER_DRIVE_CASES if not a.cases or c["name"] in a.cases]
    images, twins, failures = {}, {}, []
    for case in cases:
        medium = case["medium"]
        images[medium] = write_image(a, medium, [firmware], medium)
        try:
            twins[medium] = booted_twin.BootedTwin(a.vulm_pc, a.com, images[medium], medium,
                                                   a.work)
        except Failure as e:
            print("%-22s FAIL (the virtual PC)\n    %s" % (case["name"], e))
            failures.append(case["name"])
    total = len(cases)
    cases = [c for c in cases if c["medium"] in twins]
    run_cases(a.jobs, cases, lambda c: one_boot(c, a.work, lambda run, guests: starter_drive_steps(
        c, images[c["medium"]], twins[c["medium"]], a.qemu, flash_image, run, guests)), failures)
    return summary("starter boot tests on the TALMERO drive", failures, total, a.work)


def starter_drive_steps(case, image, twin, qemu, flash_image, run, guests):
    medium = os.path.join(run, os.path.basename(image))
    shutil.copy(image, medium)
    disk = blank_disk(run)
    log = os.path.join(run, "talmero.log")
    guest = Guest(run, "bios", None, "ps2", None, qemu, ram=32 << 20,
                  devices=qemu_devices(case, medium, disk,
                                       booted_twin.qemu_drive(os.path.join(run, "state"))) +
                  booted_twin.trace_options(log))
    guests.append(guest)
    wait_screen(guest, "the probe screen of vulm-pc --boot", page_among([twin.probe]))
    guest.keys("2")
    wait_screen(guest, "the confirmation screen of vulm-pc --boot",
                page_among([twin.confirmation]))
    guest.keys("y")
    wait_screen(guest, "a link check screen of vulm-pc --boot", page_among(twin.link_check))
    samples = follow_flash(guest, booted_twin.DrivePoint(log), twin.done)
    guest.keys("spc")
    wait_screen(guest, "the starter's words for status 0 as vulm-pc --boot shows them",
                page_among([twin.end]))
    guest.keys("r")
    reasons = [e.get("data", {}).get("reason") for e in guest.wait_for_end()]
    if "guest-reset" not in reasons:
        raise Failure("the key did not restart the PC: %s" % reasons)
    guest.kill()
    read = judge_samples(samples, twin, run)
    errors = copies_changed(medium, image, disk)
    mine = drive_files(os.path.join(run, "state"))
    for kind in ("flash", "json"):
        if mine[kind] != twin.state[kind]:
            errors.append("drive-2.%s differs from the virtual PC's drive's after the same "
                          "flash" % kind)
    errors += flash_errors(mine["flash"], flash_image)
    with open(os.path.join(run, "screens-read"), "w") as f:
        f.write("".join("%s: %d\n" % item for item in sorted(read.items())))
    return errors


def page_among(screens):
    return lambda memory: int(memory[:booted_twin.PAGE] in screens)


def follow_flash(guest, point, done):
    """Reads the screen with the guest stopped, about ten times a second,
    until the done screen: each with the drive's point of the run then."""
    samples = []
    limit = min(guest.deadline, time.monotonic() + STEP_SECONDS)
    while time.monotonic() < limit:
        if guest.process.poll() is not None:
            raise Failure("QEMU ended during the flash")
        guest.command("stop")
        try:
            page = guest.memory(VGA_TEXT, booted_twin.PAGE)
            samples.append((page, point.now()))
        finally:
            guest.command("cont")
        if page == done:
            return samples[:-1]
        time.sleep(SAMPLE_SECONDS)
    raise Failure("no done screen within the time limit")


def judge_samples(samples, twin, run):
    """Each screen read must be one vulm-pc --boot shows at that point of the
    run. One that is not (read while the program drew) must be followed by
    one that is: two in a row fail. Some must fall in the programming.
    Returns how many were read at each phase."""
    read, missed = {}, None
    with open(os.path.join(run, "screens-read.log"), "w") as log:
        for n, (page, where) in enumerate(samples):
            what, screens = twin.screens_at(where)
            log.write("%d %s %s: %s\n" % (n, where, what, page in screens))
            if page in screens:
                phase = what.split(" after ")[0]
                read[phase] = read.get(phase, 0) + 1
                missed = None
            elif missed is None:
                missed = page
            else:
                for name, cells in (("screen-before.bin", missed), ("screen.bin", page)):
                    with open(os.path.join(run, name), "wb") as f:
                        f.write(cells)
                raise Failure("the screen during %s is none that vulm-pc --boot shows there, "
                              "twice in a row (screen-before.bin, screen.bin)" % what)
    if not read.get("programming"):
        raise Failure("no screen was read while the drive was programmed")
    return read


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mkboot", required=True)
    parser.add_argument("--mkvrd", required=True)
    parser.add_argument("--vulm-pc", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--cache", help="the Linux medium's kernel package")
    parser.add_argument("--starter", help="the starter media instead: the starter's folder")
    parser.add_argument("--com", help="VULM.COM, for the starter media")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--qemu", help="the patched QEMU (qemu/build.sh): the TALMERO drive's cases")
    parser.add_argument("cases", nargs="*")
    a = parser.parse_args()
    a.work = os.path.abspath(a.work)
    os.makedirs(a.work, exist_ok=True)
    if a.starter:
        if not a.com:
            parser.error("--starter needs --com")
        a.starter, a.com = os.path.abspath(a.starter), os.path.abspath(a.com)
        return starter_main(a)
    if not a.cache:
        parser.error("the Linux medium needs --cache")
    a.cache = os.path.abspath(a.cache)
    for tool in ("qemu-system-x86_64", "mformat"):
        if shutil.which(tool) is None:
            sys.exit("boot tests: %s is missing (scripts/setup.sh installs it)" % tool)
    if not os.path.exists(OVMF_CODE):
        sys.exit("boot tests: %s is missing (apt-get install ovmf)" % OVMF_CODE)

    failures = []
    firmware = make_firmware(a.mkvrd, a.work)
    if a.qemu:
        return drive_main(a, firmware)
    # The second image goes through a link onto an earlier file: the link
    # stays, the file it names takes the image.
    again_file = os.path.join(a.work, "again-file.img")
    with open(again_file, "wb") as f:
        f.write(b"an earlier image")
    if os.path.lexists(os.path.join(a.work, "again.img")):
        os.remove(os.path.join(a.work, "again.img"))
    os.symlink("again-file.img", os.path.join(a.work, "again.img"))
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        second = pool.submit(build_image, a.mkboot, firmware, a.cache, a.work, "again.img",
                             late_clock(a.work))
        image = build_image(a.mkboot, firmware, a.cache, a.work, "vulm-boot.img")
        again = second.result()
    with open(image, "rb") as f, open(again_file, "rb") as g:
        same = f.read() == g.read()
    left = [n for n in os.listdir(a.work) if ".partial-" in n]
    errors = []
    if not same:
        errors.append("two images of the same inputs differ: %s %s" % (image, again_file))
    if not os.path.islink(again):
        errors.append("the link %s was replaced, not followed" % again)
    if left:
        errors.append("half-made images left: %s" % " ".join(left))
    print("%-18s %s" % ("reproducible", "FAIL" if errors else "ok"))
    for e in errors:
        print("    " + e)
    if errors:
        failures.append("reproducible")
    errors = check_refusals(a.mkboot, a.cache, a.work)
    print("%-18s %s" % ("example-refused", "FAIL" if errors else "ok"))
    for e in errors:
        print("    " + e)
    if errors:
        failures.append("example-refused")

    goldens = probe_goldens(a.vulm_pc, a.work)
    unknown = set(a.cases) - {c["name"] for c in CASES}
    if unknown:
        sys.exit("boot tests: no case %s (the cases: %s)" % (
            " ".join(sorted(unknown)), " ".join(c["name"] for c in CASES)))
    cases = [c for c in CASES if not a.cases or c["name"] in a.cases]
    run_cases(a.jobs, cases, lambda c: boot_case(c, image, goldens, a.work), failures)
    return summary("boot tests", failures, len(cases) + 2, a.work)


def run_cases(jobs, cases, run_one, failures):
    """run_one(case) -> (case, errors, note) for each case, jobs at a time;
    a line each, and the names of those that failed added to failures."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        futures = [pool.submit(run_one, c) for c in cases]
        for future in concurrent.futures.as_completed(futures):
            case, errors, note = future.result()
            print("%-22s %s (%s)" % (case["name"], "FAIL" if errors else "ok", note))
            for e in errors:
                print("    " + e)
            if errors:
                failures.append(case["name"])


def summary(what, failures, total, work):
    if failures:
        print("%s: %d of %d failed: %s (files in %s)" % (
            what, len(failures), total, " ".join(failures), work))
        return 1
    print("%s: %d passed" % (what, total))
    return 0


def drive_main(a, firmware):
    """The TALMERO drive's cases on the patched QEMU."""
    image = build_image(a.mkboot, firmware, a.cache, a.work, "vulm-boot.img")
    goldens = probe_goldens(a.vulm_pc, a.work)
    with open(os.path.join(os.path.dirname(firmware), "image.bin"), "rb") as f:
        flash_image = f.read()
    cases = [c for c in DRIVE_CASES if not a.cases or c["name"] in a.cases]
    twins = {m: twin_state(a.vulm_pc, firmware, a.work, m) for m in {c["medium"] for c in cases}}
    failures = []
    run_cases(a.jobs, cases, lambda c: drive_boot_case(
        c, image, goldens, a.work, a.qemu, twins[c["medium"]], flash_image), failures)
    return summary("boot tests on the TALMERO drive", failures, len(cases), a.work)


if __name__ == "__main__":
    sys.exit(main())
