# SPDX-License-Identifier: GPL-2.0-or-later
"""Bochs as a guest the boot tests can read and type into, with a hard time
limit, through its debugger on a pseudo-terminal: SIGINT stops the run at
the debugger's prompt, `writemem` copies guest memory to a file (the VGA
text memory), `setpmem` puts keys into the BIOS's keyboard buffer, and `c`
lets the run go on.

Keys go into the BIOS's buffer because Bochs has no other way in here: its
`term` display (the one display library besides the X11 and SDL ones)
neither draws nor reads keys while the debugger holds the terminal, and the
debugger has no command that presses a key. The buffer is
where the BIOS's own keyboard interrupt puts a key, and what int 16h reads;
the guest's code above the BIOS sees the same as from a keyboard.
"""
import os
import pty
import re
import select
import signal
import subprocess
import time


class Failure(Exception):
    pass


PROMPT = re.compile(rb"<bochs:\d+> ")
# The BIOS data area's keyboard buffer: head and tail offsets (from 0x400),
# the buffer's first word at 0x41E.
KEY_HEAD, KEY_TAIL, KEY_BUFFER = 0x41A, 0x41C, 0x1E
# (ASCII, scan code) of the keys the tests press.
KEY_CODES = {"spc": (0x20, 0x39), "ret": (0x0D, 0x1C), "y": (0x79, 0x15), "r": (0x72, 0x13)}
for digit in range(10):
    KEY_CODES[str(digit)] = (0x30 + digit, 0x0B if digit == 0 else digit + 1)


class BochsGuest:
    def __init__(self, run, config, seconds):
        """Starts Bochs on the configuration text; it must end within
        `seconds` or the guest is killed and the step waiting fails."""
        self.run = run
        self.dump_file = os.path.join(run, "memory.bin")
        with open(os.path.join(run, "bochsrc"), "w") as f:
            f.write(config)
        with open(os.path.join(run, "continue.rc"), "w") as f:
            f.write("c\n")
        master, slave = pty.openpty()
        self.master = master
        self.log = open(os.path.join(run, "debugger.log"), "wb")
        self.process = subprocess.Popen(
            ["bochs", "-q", "-f", os.path.join(run, "bochsrc"), "-rc",
             os.path.join(run, "continue.rc")],
            stdin=slave, stdout=slave, stderr=slave, cwd=run, start_new_session=True,
            env=dict(os.environ, TERM="dumb"))
        os.close(slave)
        self.deadline = time.monotonic() + seconds
        self.output = b""
        # The debugger's first line: from then on SIGINT stops the run
        # instead of ending Bochs.
        self._read_until(re.compile(rb"Next at t=0"))
        time.sleep(0.2)

    def _read_until_prompt(self):
        self._read_until(PROMPT)

    def _read_until(self, pattern, seconds=30):
        limit = min(self.deadline, time.monotonic() + seconds)
        while not pattern.search(self.output):
            if time.monotonic() > limit:
                raise Failure("Bochs's debugger did not answer within the time limit")
            if self.process.poll() is not None:
                raise Failure("Bochs ended: %s" % self._last_words())
            ready, _, _ = select.select([self.master], [], [], 0.2)
            if ready:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    raise Failure("Bochs ended: %s" % self._last_words())
                self.log.write(data)
                self.output += data
        self.output = b""

    def _last_words(self):
        """The message Bochs ended with, from its debugger's output."""
        self.log.flush()
        with open(os.path.join(self.run, "debugger.log"), "rb") as f:
            lines = f.read().decode("utf-8", "replace").replace("\r", "").splitlines()
        for at, line in enumerate(lines):
            if "exiting with the following message" in line and at + 1 < len(lines):
                return lines[at + 1].strip()
        return "see debugger.log"

    def _stop(self):
        """SIGINT, again until the prompt shows: one that comes while the
        debugger is still taking up the run again is lost."""
        while True:
            if time.monotonic() > self.deadline:
                raise Failure("the guest ran past its time limit")
            self.output = b""
            os.killpg(self.process.pid, signal.SIGINT)
            try:
                self._read_until(PROMPT, 2)
                return
            except Failure:
                if self.process.poll() is not None:
                    raise

    def _command(self, text):
        os.write(self.master, text.encode() + b"\n")
        self._read_until_prompt()

    def _go_on(self):
        # The debugger's echo of the command: it has taken it, so that the
        # next SIGINT stops the run, not the prompt's line.
        os.write(self.master, b"c\n")
        self._read_until(re.compile(rb"c\r?\n"))
        self.output = b""

    def memory(self, start, size):
        self._stop()
        if os.path.exists(self.dump_file):
            os.remove(self.dump_file)
        self._command('writemem "%s" %d %d' % (self.dump_file, start, size))
        self._go_on()
        with open(self.dump_file, "rb") as f:
            return f.read()

    def keys(self, *names):
        """Each key on its own, a moment apart, as typed."""
        for name in names:
            ascii_code, scan = KEY_CODES[name]
            self._stop()
            # The guest waits for a key, so the buffer is empty: the key goes
            # first in it, the tail one word after.
            self._command("setpmem %d 2 %d" % (KEY_HEAD, KEY_BUFFER))
            self._command("setpmem %d 2 %d" % (0x400 + KEY_BUFFER, scan << 8 | ascii_code))
            self._command("setpmem %d 2 %d" % (KEY_TAIL, KEY_BUFFER + 2))
            self._go_on()
            time.sleep(0.5)

    def alive(self):
        return self.process.poll() is None

    def kill(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        try:
            os.close(self.master)
        except OSError:
            pass
        self.log.close()
        if os.path.exists(self.dump_file):
            os.remove(self.dump_file)
