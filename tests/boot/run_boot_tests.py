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


class Failure(Exception):
    pass


# ---- QEMU through QMP --------------------------------------------------------


class Guest:
    def __init__(self, run, firmware, medium, keyboard, image, qemu="qemu-system-x86_64",
                 drive_state=None):
        self.run, self.firmware, self.keyboard = run, firmware, keyboard
        self.dump_file = os.path.join(run, "memory.bin")
        qmp = os.path.join(run, "qmp.sock")
        machine = "pc,i8042=off" if keyboard == "usb" else "pc"
        command = [qemu, "-M", machine, "-accel", "tcg", "-m", str(RAM >> 20),
                   "-nic", "none", "-display", "none", "-vga", "std", "-no-reboot",
                   "-no-shutdown",
                   "-qmp", "unix:%s,server=on,wait=off" % qmp,
                   "-serial", "file:" + os.path.join(run, "serial.log"),
                   "-device", "qemu-xhci,id=xhci"]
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
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=open(os.path.join(run, "qemu.log"), "wb"),
                                        stderr=subprocess.STDOUT)
        self.deadline = time.monotonic() + BOOT_SECONDS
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


def screen_cells(dump):
    """The 25 rows of a screen dump as console cells: CP437 characters and
    their attributes."""
    lines = dump.decode("utf-8").split("\n")
    rows = []
    for row in range(25):
        characters = lines[row].encode("cp437")
        attributes = bytes.fromhex(lines[25 + row])
        rows.append(b"".join(bytes([c, a]) for c, a in zip(characters, attributes)))
    return rows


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


def drive_files(folder):
    out = {}
    for kind in ("flash", "json"):
        path = os.path.join(folder, "drive-2." + kind)
        out[kind] = None
        if os.path.exists(path):
            with open(path, "rb") as f:
                out[kind] = f.read()
    return out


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
    if mine["flash"] != flash_image + b"\xff" * (len(mine["flash"] or b"") - len(flash_image)):
        errors.append("the drive's flash is not the firmware's image, 0xFF beyond")
    return errors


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mkboot", required=True)
    parser.add_argument("--mkvrd", required=True)
    parser.add_argument("--vulm-pc", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--cache", required=True)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--qemu", help="the patched QEMU (qemu/build.sh): the TALMERO drive's cases")
    parser.add_argument("cases", nargs="*")
    a = parser.parse_args()
    a.work, a.cache = os.path.abspath(a.work), os.path.abspath(a.cache)
    os.makedirs(a.work, exist_ok=True)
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
