# SPDX-License-Identifier: GPL-2.0-or-later
"""`vulm-pc --boot` on a starter medium, as the twin of a QEMU guest that
boots the same image with the TALMERO drive at position 2: the screens of
every phase of a full flash, the drive's state after it, and, for a screen
read from the guest at any moment, the screens the virtual PC shows at that
point of the run.

The points come from the drive: QEMU's trace of ide-talmero says how many
phases it has seen opened and how many exchanges it has taken. Before the
first phase the program is in the link check, whose screens the virtual PC
shows at four moments, halfway between its commands (the activity bar not
drawn yet, then green and black in turn at each interrupt). In the version query (one phase) the
normal layout draws nothing: the screen is the one `--query` ends with. In
the programming (two phases) the virtual PC's drive stops acknowledging
after the same number of exchanges (`stop_after_exchanges`), and the
program, which waits on it with no limit, holds the screen of that point:
the guest, stopped after exchange N and before exchange N+1, shows either
the screen of a drive stopped after N-1 exchanges or of one stopped after N.
"""
import os
import re
import shutil
import subprocess

PAGE = 4000  # the first text page: 80 x 25 cells of character and attribute
POSITION = 2
# A key long after any flash: it answers the done screen only.
FLASH_KEYS = "2 y x@100000000"
FLASH_TIMEOUT_MS = 200000000
# A run stopped at a point of the programming polls its drive until this
# time on the virtual clock (a whole flash takes about 4.5 s there).
STOPPED_TIMEOUT_MS = 8000
# Each page takes the flash 2 ms, as a real one takes a few: the guest is
# programming for about a second, long enough to be read there often.
PAGE_PROGRAM_US = 2000
# The link check's cycles: 41 ms, then 1 ms and the command; the moments
# the virtual PC's screen is taken lie halfway between commands, over
# enough of them for every state of the activity bar.
LINK_CHECK_CYCLE_MS, LINK_CHECK_FIRST_MS, LINK_CHECK_MOMENTS = 42, 21, 4


class Failure(Exception):
    pass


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


def page_of(dump):
    return b"".join(screen_cells(dump))


def machine(medium, stop_after=0):
    """The QEMU case's devices: its disk at 0, the boot CD at 1 when the
    medium is a CD, the drive at 2."""
    kinds = [(0, "ata")] + ([(1, "atapi")] if medium == "cd" else []) + [(POSITION, "talmero")]
    text = "".join('[[device]]\nposition = %d\nkind = "%s"\nreset_busy_reads = 0\n' % k
                   for k in kinds)
    text += "page_program_us = %d\n" % PAGE_PROGRAM_US
    if stop_after:
        text += "[device.faults]\nstop_after_exchanges = %d\n" % stop_after
    return text


def drive_files(folder):
    out = {}
    for kind in ("flash", "json"):
        path = os.path.join(folder, "drive-%d.%s" % (POSITION, kind))
        out[kind] = None
        if os.path.exists(path):
            with open(path, "rb") as f:
                out[kind] = f.read()
    return out


class BootedTwin:
    def __init__(self, vulm_pc, com, image, medium, work):
        self.vulm_pc, self.com, self.image, self.medium = vulm_pc, com, image, medium
        self.work = os.path.join(work, "booted-" + medium)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.stopped = {}
        # The whole flash: the key waits' screens, the starter's words after
        # the program's end, the drive's state.
        run = self.run("flash", FLASH_KEYS, FLASH_TIMEOUT_MS, 0, ["--snapshots", "--trace"])
        if run["status"] != 0:
            raise Failure("vulm-pc --boot on the %s image: a full flash ended with status %d" % (
                medium, run["status"]))
        if len(run["snapshots"]) != 3:
            raise Failure("vulm-pc --boot on the %s image waited for %d keys, not 3" % (
                medium, len(run["snapshots"])))
        self.probe, self.confirmation, self.done = run["snapshots"]
        self.end, self.state = run["screen"], run["state"]
        # The link check starts after the delays before the confirmation's key.
        start = 0
        for line in run["trace"].splitlines():
            if line.startswith("getch 79"):  # the y
                break
            if line.startswith("delay "):
                start += int(line.split()[1])
        self.link_check = []
        for k in range(LINK_CHECK_MOMENTS):
            t = start + LINK_CHECK_FIRST_MS + k * LINK_CHECK_CYCLE_MS
            screen = self.run("link-check-%d" % k, "2 y", t, 0)["screen"]
            if screen not in self.link_check:
                self.link_check.append(screen)
        query = self.run("query", "2 y", FLASH_TIMEOUT_MS, 0, ["--query"])
        if query["status"] != 0:
            raise Failure("vulm-pc --boot --query ended with status %d" % query["status"])
        self.query = query["screen"]

    def run(self, name, keys, timeout_ms, stop_after, options=()):
        """One run of vulm-pc --boot: its status, last screen and drive state;
        with --trace its trace, with --snapshots its key waits' screens."""
        folder = os.path.join(self.work, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "state"))
        with open(os.path.join(folder, "machine.toml"), "w") as f:
            f.write(machine(self.medium, stop_after))
        command = [self.vulm_pc, "--quiet", "--machine", os.path.join(folder, "machine.toml"),
                   "--boot", self.image, "--com", self.com,
                   "--state", os.path.join(folder, "state"),
                   "--screen", os.path.join(folder, "screen"),
                   "--keys", keys, "--timeout", str(timeout_ms)]
        outputs = {"--snapshots": folder, "--trace": os.path.join(folder, "trace")}
        for option in options:
            command += [option, outputs[option]] if option in outputs else [option]
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              timeout=300)
        out = {"status": done.returncode, "state": drive_files(os.path.join(folder, "state"))}
        with open(os.path.join(folder, "screen"), "rb") as f:
            out["screen"] = page_of(f.read())
        if "--trace" in options:
            with open(os.path.join(folder, "trace")) as f:
                out["trace"] = f.read()
        if "--snapshots" in options:
            names = sorted(n for n in os.listdir(folder) if re.fullmatch(r"\d{3}\.screen", n))
            out["snapshots"] = []
            for n in names:
                with open(os.path.join(folder, n), "rb") as f:
                    out["snapshots"].append(page_of(f.read()))
        return out

    def stopped_after(self, exchanges):
        """The screen of a run whose drive stops acknowledging after so many
        exchanges (kept: a guest is read at many points)."""
        if exchanges not in self.stopped:
            run = self.run("stopped-%d" % exchanges, "2 y", STOPPED_TIMEOUT_MS, exchanges)
            if run["status"] != 124:
                raise Failure("vulm-pc --boot with the drive stopped after %d exchanges ended "
                              "with status %d, not at the time limit" % (exchanges, run["status"]))
            self.stopped[exchanges] = run["screen"]
        return self.stopped[exchanges]

    def screens_at(self, point):
        """(what the point is, the screens the virtual PC shows there) for a
        point of the drive (DrivePoint.now())."""
        phases, exchanges, query_exchanges = point
        if phases == 0:
            return "the link check", self.link_check
        if phases == 1:
            return "the version query", [self.query]
        before = [self.query] if exchanges - 1 <= query_exchanges else [
            self.stopped_after(exchanges - 1)]
        return ("programming after exchange %d" % exchanges,
                before + [self.stopped_after(exchanges)])


class DrivePoint:
    """Where the drive of a QEMU guest is, from its trace log (the events
    talmero_phase and talmero_exchange), read as far as QEMU has written it:
    with the guest stopped, that is everything it did."""

    EXCHANGE = re.compile(rb"talmero_exchange drive %d: exchange (\d+) " % POSITION)

    def __init__(self, log):
        self.log, self.offset, self.rest = log, 0, b""
        self.phases = self.exchanges = self.query_exchanges = 0

    def now(self):
        try:
            with open(self.log, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            data = b""
        self.offset += len(data)
        lines = (self.rest + data).split(b"\n")
        self.rest = lines.pop()
        for line in lines:
            if b"talmero_phase " in line:
                self.phases += 1
                if self.phases == 2:
                    self.query_exchanges = self.exchanges
            else:
                m = self.EXCHANGE.search(line)
                if m:
                    self.exchanges = int(m.group(1))
        return self.phases, self.exchanges, self.query_exchanges


def qemu_drive(state):
    """QEMU's -device of the same drive, its state in the folder given."""
    return "ide-talmero,bus=ide.1,unit=0,page-program-us=%d,state=%s" % (PAGE_PROGRAM_US, state)


# QEMU's options for the trace DrivePoint reads.
def trace_options(log):
    return ["-trace", "talmero_phase", "-trace", "talmero_exchange", "-D", log]
