# SPDX-License-Identifier: GPL-2.0-or-later
"""The TALMERO drive inside QEMU (ide-talmero, built by qemu/build.sh) held
to the virtual PC's drive: run_guest_tests.py --model talmero boots these
cases on the patched QEMU with the drive on the secondary master and its
state folder in the case's run folder, and runs the same inputs on the
virtual PC with a `talmero` device of the same settings.

- The conformance scripts: the IDE script of conformance.ports followed by
  a loader script (wake, query frames, every reply of the programming
  commands, a commit, the new record read back, forced replies and the
  loader's stop), and a second loader script under seeded bit flips: every
  value read and every interrupt the same as on the virtual PC's drive.
- vulm-hw in the guest: the query, full flashes (plain; slow acknowledgements,
  releases and page times; a forced resend; a forced reply 7), each leaving
  the drive's state files byte for byte those the virtual PC's drive leaves
  after the same run, the flash the firmware's image, and the next boot
  reading the new version; a key during programming (status 3, the state of
  before); the not-a-drive end when the loader stops within the query: with
  no key left (125), and with the key sent through the serial port once the
  program has polled to its bound and waits at the screen (status 4, the
  virtual PC's screen).
- vulm-pc on the guest's host channels: a full flash with the same port
  reads, writes and interrupts as against its own virtual drive.
"""
import json
import os
import re
import socket
import subprocess
import threading
import time

import conformance

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
POSITION = 2  # the secondary master
FLASH_SIZE = 1 << 20

# Machine-file keys of a talmero device and ide-talmero's properties.
PROPERTY = {"version": "version", "record": "record", "flash_id": "flash-id",
            "flash_size": "flash-size", "ack_reads": "ack-reads",
            "release_reads": "release-reads", "page_program_us": "page-program-us",
            "seed": "seed", "frame_error_rate": "frame-error-rate",
            "stop_after_exchanges": "stop-after-exchanges", "stuck_busy": "stuck-busy",
            "replies": "replies"}
# QEMU's trace events of the drive kept in a run's talmero.log (not those of
# every exchange).
TRACED = ("talmero_wake", "talmero_sleep", "talmero_phase", "talmero_frame", "talmero_damaged",
          "talmero_forced", "talmero_stopped", "talmero_commit")
FAULTS = ("seed", "frame_error_rate", "stop_after_exchanges", "stuck_busy", "replies")


def toml_value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return '"%s"' % value
    if isinstance(value, list):
        return "[%s]" % ", ".join("{ exchange = %d, reply = %d }" % r for r in value)
    return str(value)


def twin_machine(drive, extra=""):
    """The virtual PC's devices for a case: the disk, and the drive where
    QEMU has it, with the same settings."""
    # What IDENTIFY answers there: QEMU's disk, and QEMU's CD, which the
    # drive is built on.
    (disk, cd) = ('model = "%s"\nserial = "%s"\nfirmware_revision = "%s"\n' % texts
                  for texts in conformance.IDENTIFY_TEXTS["qemu"])
    text = '[[device]]\nposition = 0\nkind = "ata"\n' + disk
    text += '[[device]]\nposition = %d\nkind = "talmero"\n' % POSITION + cd
    faults = ""
    for key, value in drive.items():
        line = "%s = %s\n" % (key, toml_value(value))
        if key in FAULTS:
            faults += line
        else:
            text += line
    if faults:
        text += "[device.faults]\n" + faults
    return text + extra


def device_option(drive, state):
    """QEMU's -device for the same drive, its state in the folder given."""
    words = ["ide-talmero", "bus=ide.1", "unit=0", "state=" + state]
    for key, value in drive.items():
        if key == "replies":
            value = ",".join("%d:%d" % r for r in value).replace(",", ",,")
        elif isinstance(value, bool):
            value = "on" if value else "off"
        words.append("%s=%s" % (PROPERTY[key], value))
    return ",".join(words)


# ---- the loader scripts --------------------------------------------------------


def word_sum(data):
    total = 0
    for i, b in enumerate(data):
        total = (total + (b << 8 if i % 2 == 0 else b)) & 0xFFFF
    return total


def frame(kind, command, data4, payload=b"", length=None, tag=b"VR", damage_sum=False):
    n = length if length is not None else 10 + len(payload) + 2
    body = tag + bytes([kind, command]) + bytes(data4) + bytes([n >> 8, n & 0xFF]) + payload
    total = word_sum(body) ^ (1 if damage_sum else 0)
    return body + bytes([total >> 8, total & 0xFF])


def query_frame(first, damage_sum=False):
    return frame(0, 7 if first else 8, [0, 0, 0, 0], damage_sum=damage_sum)


PAYLOAD = bytes(range(0x30, 0x30 + 16))


def exchange_lines(data, ack_reads, release_reads):
    """Each pair of a frame through the task file, as the program sends it."""
    lines = []
    for i in range(0, len(data), 2):
        pair = data[i:i + 2] + b"\0"
        lines += ["out 0175 %02X" % pair[0], "out 0174 %02X" % pair[1], "out 0172 80",
                  "in 0173 %d" % (ack_reads + 1), "out 0172 7F",
                  "in 0173 %d" % (release_reads + 1)]
    return lines


def loader_script(ack_reads, release_reads, flash_size):
    """Every answer of the loader, step by step; its values are compared, not
    asserted: the virtual PC's drive is what QEMU's must equal."""
    image_sum = word_sum(PAYLOAD)
    checksum = bytes(8) + bytes([image_sum >> 8, image_sum & 0xFF]) + bytes(2)
    steps = [
        # The reset first: what sector number holds when the loader wakes is
        # then the signature's on both (QEMU writes both devices' registers).
        ("wake it: DEVICE RESET, READ BUFFER", ["out 0176 A0", "out 0177 08", "in 0177",
                                                "out 0177 E4", "in 0177"]),
        ("open a phase", ["out 0172 01"]),
        ("query: the first digits", None, [query_frame(True)] + [query_frame(False)] * 3),
        ("query: a damaged frame answers resend as a digit", None, [query_frame(False, True)]),
        ("open a phase", ["out 0172 01"]),
        ("data before a header: bad command", None, [frame(0, 3, [0, 0, 0, 0], PAYLOAD)]),
        ("header of another flash ID", None, [frame(1, 1, [0x12, 0x34, 0x01, 0x06])]),
        ("header of another kind", None, [frame(2, 1, [0x54, 0x41, 0x01, 0x06])]),
        ("another tag", None, [frame(1, 1, [0x54, 0x41, 0x01, 0x06], tag=b"XR")]),
        ("a length no frame has", None, [frame(1, 1, [0x54, 0x41, 0x01, 0x06], length=13)]),
        ("a damaged header", None, [frame(1, 1, [0x54, 0x41, 0x01, 0x06], damage_sum=True)]),
        ("the header", None, [frame(1, 1, [0x54, 0x41, 0x01, 0x06])]),
        ("a page", None, [frame(0, 3, [0, 0, 0, 0x40], PAYLOAD)]),
        ("a footer line, ignored", None, [frame(2, 3, [0, 0, 0, 0], PAYLOAD)]),
        ("a line of an unknown kind", None, [frame(5, 3, [0, 0, 0, 0], PAYLOAD)]),
        ("a page past the flash's end", None,
         [frame(0, 3, list((flash_size - 8).to_bytes(4, "big")), PAYLOAD)]),
        ("an unknown command", None, [frame(0, 5, [0, 0, 0, 0])]),
        ("a checksum frame too short", None, [frame(2, 6, [0, 0, 0, 0])]),
        ("a wrong image sum", None, [frame(2, 6, [0, 0, 0, 0], bytes(12))]),
        ("the header again keeps the staged page", None,
         [frame(1, 1, [0x54, 0x41, 0x01, 0x06])]),
        ("the image sum", None, [frame(2, 6, [0, 0, 0, 0], checksum)]),
        ("the final frame commits", None, [frame(3, 2, [0, 0, 0, 0])]),
        ("query: the whole record, version 1.06 in digits 29-31", None,
         [query_frame(True)] + [query_frame(False)] * 55),
        ("DEVICE RESET puts the loader to sleep", ["out 0177 08", "in 0177", "out 0172 80",
                                                   "in 0173 3"]),
        ("READ BUFFER wakes it again", ["out 0177 E4", "in 0177", "out 0172 01"]),
        ("forced replies: resend, and a lost answer", None,
         [query_frame(True), query_frame(False)]),
        ("the loader stops acknowledging", None, [query_frame(False)] * 2),
    ]
    lines = ["# The loader's answers, step by step (generated by drive_cases.py)."]
    for step in steps:
        lines.append("# loader: " + step[0])
        if step[1] is not None:
            lines += step[1]
        else:
            for f in step[2]:
                lines += exchange_lines(f, ack_reads, release_reads)
    return "\n".join(lines) + "\n"


def exchanges_before(script, step):
    """How many exchanges the script makes before a step."""
    count = 0
    for line in script.splitlines():
        if line == "# loader: " + step:
            return count
        if line == "out 0172 80":
            count += 1
    raise KeyError(step)


def conformance_drive(ack_reads, release_reads, flash_size, **faults):
    script = loader_script(ack_reads, release_reads, flash_size)
    drive = {"ack_reads": ack_reads, "release_reads": release_reads, "flash_size": flash_size,
             "record": "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF01234567"}
    forced = exchanges_before(script, "forced replies: resend, and a lost answer")
    stop = exchanges_before(script, "the loader stops acknowledging")
    drive.update({"replies": [(forced + 2, 1), (forced + 8, 5)],
                  "stop_after_exchanges": stop + 1})
    drive.update(faults)
    return drive, script


# ---- checks -------------------------------------------------------------------


def read(path):
    with open(path, "rb") as f:
        return f.read()


def state_files(folder):
    """drive-N.flash and drive-N.json of the drive, or None where missing."""
    out = {}
    for kind in ("flash", "json"):
        path = os.path.join(folder, "drive-%d.%s" % (POSITION, kind))
        out[kind] = read(path) if os.path.exists(path) else None
    return out


class Context:
    """What the checks need from outside the guest: the virtual PC, mkvrd."""

    def __init__(self, vulm_pc, mkvrd, port_script, work):
        self.vulm_pc, self.mkvrd, self.port_script, self.work = vulm_pc, mkvrd, port_script, work
        self._image = None
        self._lock = threading.Lock()

    def image(self):
        """The example firmware's image, as mkvrd unpacks it."""
        with self._lock:
            if self._image is None:
                out = os.path.join(self.work, "v106.image")
                subprocess.run([self.mkvrd, "unpack", os.path.join(SOURCE, "examples", "v106.vrd"),
                                "-o", out], check=True, capture_output=True, timeout=60)
                self._image = read(out)
            return self._image

    def twin(self, name, drive, options, words, keys=""):
        """The same run on the virtual PC's drive: status, report, screen, state."""
        run = os.path.join(self.work, "virtual-" + name)
        state = os.path.join(run, "state")
        subprocess.run(["rm", "-rf", run], check=True)
        os.makedirs(state)
        machine = os.path.join(run, "machine.toml")
        with open(machine, "w") as f:
            f.write(twin_machine(drive))
        done = subprocess.run([self.vulm_pc, "--machine", machine, "--state", state,
                               "--dir", os.path.join(SOURCE, "examples"),
                               "--screen", os.path.join(run, "screen"),
                               "--report", os.path.join(run, "report"),
                               "--timeout", "3600000", "--keys", keys] + options + ["--"] + words,
                              capture_output=True, timeout=300)
        return {"status": done.returncode, "stdout": done.stdout,
                "report": json.loads(read(os.path.join(run, "report"))),
                "screen": read(os.path.join(run, "screen")), "state": state_files(state)}


def same_state(out, twin, image=None):
    """The QEMU drive's state files against the virtual PC's drive's."""
    errors = []
    mine = state_files(os.path.join(out["run"], "state"))
    for kind in ("flash", "json"):
        if mine[kind] != twin["state"][kind]:
            errors.append("drive-%d.%s differs from the virtual PC's drive's (%s, %s)" % (
                POSITION, kind, "missing" if mine[kind] is None else "%d bytes" % len(mine[kind]),
                "missing" if twin["state"][kind] is None else "%d bytes" %
                len(twin["state"][kind])))
    if image is not None and mine["flash"] is not None:
        wanted = image + b"\xff" * (FLASH_SIZE - len(image))
        if mine["flash"] != wanted:
            errors.append("the flash is not the firmware's image (mkvrd unpack), 0xFF beyond")
    return errors


def text_of(data):
    return data.decode("utf-8", "replace")


def expect_in(stream_text, *texts, where="stdout"):
    return ["%s lacks %r" % (where, t) for t in texts if t not in stream_text]


QUERY_LINE = "position 2: TALMERO drive, firmware %s; nothing was sent"


def check_flash(ctx, name, drive, version_after):
    """A vulm-hw run's end against the same run on the virtual PC's drive
    (the key at the end screen long after the flash is done); the next
    boot's query reads the version the state then holds."""
    def check(out, _virtual):
        twin = ctx.twin(name, drive, ["--position", "2"], ["v106"], "x@3000000")
        errors = []
        if out["status"] != twin["status"]:
            errors.append("status %d, on the virtual PC %d" % (out["status"], twin["status"]))
        errors += same_state(out, twin, ctx.image() if twin["state"]["flash"] else None)
        then = out.get("then")
        if then is None:
            errors.append("the next boot did not end")
        else:
            errors += expect_in(text_of(then.get("stdout", b"")), QUERY_LINE % version_after,
                                where="the next boot's query")
        return errors
    return check


def check_conformance(ctx, name, drive, ide_too):
    def check(out, _virtual):
        guest = out.get("stdout", b"").decode()
        work = os.path.join(ctx.work, "virtual-" + name)
        script = os.path.join(work, "script.ports")
        os.makedirs(work, exist_ok=True)
        with open(script, "wb") as f:
            f.write(out["script"])
        machine = os.path.join(work, "twin.toml")
        with open(machine, "w") as f:
            f.write(twin_machine(drive))
        done = subprocess.run([ctx.port_script, machine, script], capture_output=True,
                              timeout=60)
        with open(os.path.join(work, "twin.trace"), "wb") as f:
            f.write(done.stdout)
        if done.returncode != 0:
            return ["vulm-port-script on the virtual PC ended with %d: %s" % (
                done.returncode, done.stderr.decode())]
        # The IDE part keeps the documented differences of QEMU's IDE; the
        # loader's steps have none.
        errors = conformance.compare("qemu" if ide_too else "talmero", guest,
                                     done.stdout.decode())
        loader_steps = sum(1 for line in guest.splitlines() if line.startswith("# loader:"))
        if loader_steps < 20:
            errors.append("the guest ran %d of the loader's steps" % loader_steps)
        return errors
    return check


def check_vulm_pc(ctx, name, drive, keys, image=True):
    """vulm-pc on the guest's host channels against its own virtual drive."""
    def check(out, _virtual):
        twin = ctx.twin(name, drive, [], ["v106"], keys)
        errors = []
        guest = json.loads(out["report"])
        for key in ("exit_status", "port_reads", "port_writes", "interrupts"):
            if guest[key] != twin["report"][key]:
                errors.append("%s: %s, against its own drive %s" % (
                    key, guest[key], twin["report"][key]))
        if out["screen"] != twin["screen"]:
            errors.append("the last screen differs from the one against its own drive")
        errors += same_state(out, twin, ctx.image() if image else None)
        return errors
    return check


def check_not_a_drive(ctx, name, drive):
    """vulm-hw's not-a-drive end against the same run on the virtual PC:
    the status, the screen's text (what vulm-hw prints of it at the end),
    the drive's state untouched."""
    def check(out, _virtual):
        twin = ctx.twin(name, drive, ["--position", "2"], ["v106"], "x@100000")
        errors = [] if out.get("key_sent") else ["the program never polled to its bound"]
        if out["status"] != twin["status"]:
            errors.append("status %d, on the virtual PC %d" % (out["status"], twin["status"]))
        rows = text_of(twin["screen"]).split("\n")[:25]
        if text_of(out.get("stdout", b"")).split("\n")[:25] != rows:
            errors.append("the screen vulm-hw printed is not the virtual PC's last screen")
        errors += expect_in(text_of(out.get("stderr", b"")),
                            "vulm-hw: status 4: position 2 is not a TALMERO drive",
                            where="stderr")
        return errors + same_state(out, twin)
    return check


class StateBefore:
    """A drive whose flash and record differ from anything a run would
    write there: a flash of 0x5A, version 1.04."""

    files = {"flash": b"\x5a" * FLASH_SIZE,
             "json": ('{"record": "%s"}\n' % ("0" * 29 + "104" + "0" * 24)).encode()}

    def __call__(self, state):
        os.makedirs(state, exist_ok=True)
        for kind, data in self.files.items():
            with open(os.path.join(state, "drive-%d.%s" % (POSITION, kind)), "wb") as f:
                f.write(data)


def check_key_stop(before=None):
    """Status 3 (the case's) and the drive's state as it was before the run:
    none, or what before put there."""
    def check(out, _virtual):
        errors = []
        if not out.get("key_sent"):
            errors.append("the key was never sent: the frames it waits for never came")
        mine = state_files(os.path.join(out["run"], "state"))
        wanted = before.files if before is not None else {"flash": None, "json": None}
        if mine != wanted:
            errors.append("a key stop changed the drive's state files: %s" % sorted(
                k for k in mine if mine[k] != wanted[k]))
        return errors
    return check


def send_key(run, key, out):
    """A key to the guest's third serial port, where the program reads it."""
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(os.path.join(run, "keys.sock"))
        s.sendall(key)
        out["key_sent"] = True
        time.sleep(0.5)


class LateKey:
    """Sends a key to the guest's third serial port once QEMU's trace of the
    drive holds this text so many times: a key during programming, or at
    the end screen once the drive has committed."""

    def __init__(self, text, count=1, key=b"x"):
        self.text, self.count, self.key = text, count, key

    def __call__(self, run, process, out):
        log = os.path.join(run, "talmero.log")
        while process.poll() is None:
            try:
                text = read(log).decode("utf-8", "replace")
            except OSError:
                text = ""
            if text.count(self.text) >= self.count:
                send_key(run, self.key, out)
                return
            time.sleep(0.05)


# The version query's bound: polls without an acknowledgement, over the
# whole query, before the program takes the device for no TALMERO drive.
NOT_ACKNOWLEDGED_LIMIT = 65535


class KeyAtNotADrive:
    """Sends a key once the program stands at the not-a-drive screen: the
    drive stops acknowledging within the version query, and since it
    acknowledged every earlier exchange at its first read (ack_reads 0),
    the program's count of polls without one starts there. The reads of
    the sector number that QEMU traces after the stop are those polls; at
    the bound's last one the program shows the screen and waits for a key,
    with no key test between, so a key sent then can only answer the
    screen (an earlier one would stop the query)."""

    SECTOR_NUMBER = re.compile(rb"ide_ioport_read .*@ 0x%x " % (0x170 + 3))

    def __call__(self, run, process, out):
        log, offset, rest = os.path.join(run, "talmero.log"), 0, b""
        stopped, polls = False, 0
        while process.poll() is None:
            try:
                with open(log, "rb") as f:
                    f.seek(offset)
                    data = f.read()
            except FileNotFoundError:
                data = b""
            offset += len(data)
            lines = (rest + data).split(b"\n")
            rest = lines.pop()
            for line in lines:
                if not stopped:
                    stopped = b"talmero_stopped " in line
                elif self.SECTOR_NUMBER.search(line):
                    polls += 1
            if polls >= NOT_ACKNOWLEDGED_LIMIT:
                out["polls"] = polls
                send_key(run, b"x", out)
                return
            time.sleep(0.05)


AT_END = LateKey("the staged image is the flash")


class InTheWay:
    """Once the drive has taken its first data frame, a folder takes the
    commit file's name: the commit at the final frame cannot be made."""

    def __call__(self, run, process, out):
        log = os.path.join(run, "talmero.log")
        while process.poll() is None:
            if os.path.exists(log) and "frame command 3 " in read(log).decode("utf-8", "replace"):
                os.mkdir(os.path.join(run, "state", "drive-%d.commit" % POSITION))
                out["in_the_way"] = True
                return
            time.sleep(0.05)


def check_commit_fails(before):
    """QEMU ends with its message when the commit cannot be made; the files
    stay as they were."""
    def check(out, _virtual):
        errors = [] if out.get("in_the_way") else ["the commit file's name was never taken"]
        log = text_of(read(os.path.join(out["run"], "qemu.log")))
        for wanted in ("drive-%d.commit: is not a regular file" % POSITION,
                       "; the drive's state stays as it was"):
            if wanted not in log:
                errors.append("QEMU's output lacks %r: %s" % (wanted, log.strip()[-300:]))
        mine = state_files(os.path.join(out["run"], "state"))
        if mine != before.files:
            errors.append("the failed commit changed %s" % sorted(
                k for k in mine if mine[k] != before.files[k]))
        return errors
    return check


class TwinFlashed:
    """Fills a state folder with the virtual PC's drive's state after a full
    flash, for QEMU's drive to take up; keeps what it wrote."""

    def __init__(self, ctx, name):
        self.ctx, self.name, self.files = ctx, name, None

    def __call__(self, state):
        twin = self.ctx.twin(self.name, {}, ["--position", "2"], ["v106"], "x@3000000")
        os.makedirs(state, exist_ok=True)
        for kind, data in twin["state"].items():
            with open(os.path.join(state, "drive-%d.%s" % (POSITION, kind)), "wb") as f:
                f.write(data)
        self.files = twin["state"]


def cases(ctx):
    # A drive that holds a flash already: a key stop leaves it as it was.
    stopped_drive = StateBefore()
    hw = ["--example-on-emulator", "--position", "2", "v106"]
    query = ["--query", "--position", "2", "v106"]
    clean, clean_script = conformance_drive(2, 1, 4096)
    flips, flips_script = conformance_drive(1, 0, 4096, frame_error_rate=0.25, seed=5)
    slow = {"ack_reads": 5, "release_reads": 3, "page_program_us": 1500}
    resend = {"replies": [(400, 1)]}
    reply7 = {"replies": [(400, 7)]}
    not_a_drive = {"stop_after_exchanges": 328, "ack_reads": 0}
    base = {}
    return [
        {"name": "drive-conformance", "program": "/bin/vulm-port-script",
         "machine": '[[host_channel]]\nchannel = "primary"\n[[host_channel]]\n'
                    'channel = "secondary"\n',
         "words": ["/case/machine.toml", "/case/script.ports"], "status": 0, "drive": clean,
         "script": conformance.script_bytes() + clean_script.encode(),
         "check": check_conformance(ctx, "drive-conformance", clean, True)},
        {"name": "drive-bit-flips", "program": "/bin/vulm-port-script",
         "machine": '[[host_channel]]\nchannel = "secondary"\n',
         "words": ["/case/machine.toml", "/case/script.ports"], "status": 0, "drive": flips,
         "script": flips_script.encode(),
         "check": check_conformance(ctx, "drive-bit-flips", flips, False)},
        {"name": "drive-query", "program": "/bin/vulm-hw", "stdin": b"", "words": query,
         "machine": "", "status": 0, "drive": base,
         "check": lambda out, _v: expect_in(text_of(out.get("stdout", b"")), QUERY_LINE % "1.05")},
        {"name": "drive-flash", "program": "/bin/vulm-hw", "keys_on_serial": True, "words": hw,
         "during": AT_END,
         "machine": "", "status": 0, "drive": base, "then": query,
         "check": check_flash(ctx, "drive-flash", base, "1.06")},
        {"name": "drive-twin-state", "program": "/bin/vulm-hw", "stdin": b"", "words": query,
         "machine": "", "status": 0, "drive": base,
         "prepare": TwinFlashed(ctx, "state-from-twin"),
         "check": lambda out, _v: expect_in(text_of(out.get("stdout", b"")), QUERY_LINE % "1.06")},
        {"name": "drive-slow", "program": "/bin/vulm-hw", "keys_on_serial": True, "words": hw,
         "during": AT_END,
         "machine": "", "status": 0, "drive": slow, "then": query,
         "check": check_flash(ctx, "drive-slow", slow, "1.06")},
        {"name": "drive-resend", "program": "/bin/vulm-hw", "keys_on_serial": True, "words": hw,
         "during": AT_END,
         "machine": "", "status": 0, "drive": resend, "then": query,
         "check": check_flash(ctx, "drive-resend", resend, "1.06")},
        # A bad image checksum at exchange 400 puts the program out of step
        # with the drive: header and checksum frames, each answered 7, on the
        # twin too, until a key; nothing is committed.
        {"name": "drive-reply-7", "program": "/bin/vulm-hw", "keys_on_serial": True,
         "words": hw, "machine": "", "status": 3, "drive": reply7, "during": LateKey("command 6 length 24 reply 7", 200),
         "check": check_key_stop()},
        {"name": "drive-key-stop", "program": "/bin/vulm-hw", "keys_on_serial": True,
         "words": hw, "machine": "", "status": 3, "drive": base,
         "during": LateKey("frame command 3 ", 40), "prepare": stopped_drive,
         "check": check_key_stop(stopped_drive)},
        # A commit the state folder cannot take ends the emulator, and is no
        # success: the drive's files stay as they were.
        {"name": "drive-commit-fails", "program": "/bin/vulm-hw", "stdin": b"", "words": hw,
         "machine": "", "status": None, "emulator_ends": True, "drive": base,
         "prepare": stopped_drive, "during": InTheWay(),
         "check": check_commit_fails(stopped_drive)},
        # The loader stops within the version query: the not-a-drive screen,
        # where the program waits for a key; its input has ended (125).
        {"name": "drive-not-a-drive", "program": "/bin/vulm-hw", "stdin": b"", "words": hw,
         "machine": "", "status": 125, "drive": {"stop_after_exchanges": 328},
         "check": lambda out, _v: expect_in(text_of(out.get("stdout", b"")),
                                            "Not a TALMERO drive")},
        # The same, and the key comes once the acknowledgement wait has run
        # out at its bound: status 4, the virtual PC's screen and words.
        {"name": "drive-not-a-drive-key", "program": "/bin/vulm-hw", "keys_on_serial": True,
         "words": hw, "machine": "", "status": 4, "drive": not_a_drive,
         "trace": ["ide_ioport_read"], "during": KeyAtNotADrive(),
         "check": check_not_a_drive(ctx, "drive-not-a-drive-key", not_a_drive)},
        {"name": "drive-vulm-pc", "machine": '[[host_channel]]\nchannel = "primary"\n'
                                             '[[host_channel]]\nchannel = "secondary"\n',
         "keys": "2 y x@3000000", "words": ["v106"], "status": 0, "timeout_ms": 3600000,
         "drive": base,
         "outputs": "stdout\nstderr\nscreen\nreport\n",
         "check": check_vulm_pc(ctx, "drive-vulm-pc", base, "2 y x@3000000")},
        # The loader stops within the version query: the acknowledgement
        # wait runs out at its bound, and the key comes at the not-a-drive
        # screen, with the same accesses as against its own drive.
        {"name": "drive-vulm-pc-not-a-drive",
         "machine": '[[host_channel]]\nchannel = "primary"\n[[host_channel]]\n'
                    'channel = "secondary"\n',
         "keys": "2 y x@100000", "words": ["v106"], "status": 4, "timeout_ms": 600000,
         "drive": {"stop_after_exchanges": 328}, "outputs": "stdout\nstderr\nscreen\nreport\n",
         "check": check_vulm_pc(ctx, "drive-vulm-pc-not-a-drive", {"stop_after_exchanges": 328},
                                "2 y x@100000", image=False)},
    ]


# ---- the drive's state folder, without a guest -----------------------------------

RECORD_107 = "0" * 29 + "107" + "0" * 24


def qemu_alone(qemu, state, extra=""):
    """QEMU paused before its first instruction with the drive, its monitor
    on standard input: it realizes the drive, takes "quit" and ends."""
    return subprocess.run([qemu, "-M", "pc", "-nodefaults", "-display", "none", "-S",
                           "-monitor", "stdio", "-device",
                           "ide-talmero,bus=ide.1,unit=0,state=%s%s" % (state, extra)],
                          input=b"quit\n", capture_output=True, timeout=60)


def refused(qemu, state, extra, *texts):
    done = qemu_alone(qemu, state, extra)
    err = done.stderr.decode("utf-8", "replace")
    if done.returncode == 0:
        return ["QEMU took the drive (%s)" % (extra or "its state")]
    return ["the refusal lacks %r: %s" % (t, err.strip()) for t in texts if t not in err]


def state_checks(qemu, work):
    """(name, errors) of each check of the state folder and the properties."""
    root = os.path.join(work, "state-checks")
    subprocess.run(["rm", "-rf", root], check=True)
    results = []

    def folder(name, files=None):
        path = os.path.join(root, name)
        os.makedirs(path)
        for file, data in (files or {}).items():
            with open(os.path.join(path, file), "wb") as f:
                f.write(data)
        return path

    # A second emulator on the same drive's state is refused, naming the first.
    state = folder("locked")
    first = subprocess.Popen([qemu, "-M", "pc", "-nodefaults", "-display", "none", "-S",
                              "-monitor", "stdio", "-device",
                              "ide-talmero,bus=ide.1,unit=0,state=" + state],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    lock = os.path.join(state, "drive-2.lock")
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and not (
            os.path.exists(lock) and read(lock).strip() == str(first.pid).encode()):
        time.sleep(0.05)
    results.append(("state-locked", refused(
        qemu, state, "", "another run (PID %d) is using this drive's state; nothing ran" %
        first.pid)))
    first.communicate(b"quit\n", timeout=30)

    results.append(("state-flash-size", refused(
        qemu, folder("size", {"drive-2.flash": b"\xff" * 1000}), "",
        "drive-2.flash: holds 1000 bytes, but this drive's flash has 1048576 (flash-size)")))
    link = folder("link")
    os.symlink("/etc/hostname", os.path.join(link, "drive-2.json"))
    results.append(("state-link", refused(qemu, link, "", "drive-2.json: is a symbolic link")))
    for name, text in (("not-json", b"{\"record\": "), ("short-record", b'{"record": "0105"}'),
                       ("other-key", b'{"record": "%s", "x": 1}' % RECORD_107.encode())):
        results.append(("state-" + name, refused(
            qemu, folder(name, {"drive-2.json": text}), "", "not a valid record file")))
    results.append(("state-commit-not-ours", refused(
        qemu, folder("commit", {"drive-2.commit": b'{"flash": "/etc/passwd", "record": "x"}'}),
        "", "drive-2.commit: not a commit file of this drive")))

    # A commit cut short after its rename is finished: the temporaries it
    # names become the state, a temporary it does not name goes.
    flash_tmp, json_tmp = "drive-2.flash.tmp-0123456789abcdef", "drive-2.json.tmp-fedcba9876543210"
    new_flash = bytes([0xAB]) * FLASH_SIZE
    new_record = ('{"record": "%s"}\n' % RECORD_107).encode()
    state = folder("interrupted", {
        flash_tmp: new_flash, json_tmp: new_record, "drive-2.flash": b"\xff" * FLASH_SIZE,
        "drive-2.json.tmp-00000000000000aa": b"stray",
        "drive-2.commit": ('{"flash": "%s", "record": "%s"}\n' % (flash_tmp, json_tmp)).encode()})
    done = qemu_alone(qemu, state)
    errors = [] if done.returncode == 0 else ["QEMU ended with %d: %s" % (
        done.returncode, done.stderr.decode().strip())]
    left = sorted(f for f in os.listdir(state) if f != "drive-2.lock")
    if left != ["drive-2.flash", "drive-2.json"]:
        errors.append("the folder holds %s after the commit was finished" % left)
    elif read(os.path.join(state, "drive-2.flash")) != new_flash or \
            read(os.path.join(state, "drive-2.json")) != new_record:
        errors.append("the finished commit did not make the named files the state")
    results.append(("state-interrupted-commit", errors))

    for name, extra, text in (
            ("replies-twice", ",replies=400:7,,400:2", "exchange 400 is forced more than once"),
            ("replies-bad", ",replies=400", "is not EXCHANGE:REPLY"),
            ("error-rate", ",frame-error-rate=1.5", "frame-error-rate"),
            ("version", ",version=1.5", "version: \"1.5\" is not d.dd"),
            ("record", ",record=12", "record: \"12\" is not 56 hex digits"),
            ("flash-size", ",flash-size=0", "flash-size: 0 is not from 1")):
        results.append(("property-" + name, refused(qemu, folder("p-" + name), extra, text)))
    return results
