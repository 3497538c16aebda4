"""A scripted serial device on the master side of a pseudo-terminal.

The program under test opens the slave side as its serial port.  The device
collects what arrives, splits it into lines at each carriage return, and
answers every line by a script: a function from the line (without its CR)
to a list of steps, each either bytes to send or a number of seconds to
wait.  It also records the slave's termios at each line, so that a test can
see the line settings the program had in force at that moment.
"""

import os
import select
import termios
import threading
import time
import tty


class PtyDevice:
    def __init__(self, answer=None, hold_reading=0.0):
        self.master, self.slave = os.openpty()
        # The device side passes bytes through untouched.
        tty.setraw(self.master)
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.answer = answer or (lambda line: [])
        self.hold_reading = hold_reading
        self.received = bytearray()
        self.lines = []      # every CR-ended line, without its CR
        self.settings = []   # the slave's termios when each line came
        self._pending = bytearray()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self._stop.set()
        if self._thread.is_alive():
            self._thread.join(timeout=30)
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass

    def send(self, data):
        view = memoryview(data)
        while view:
            written = os.write(self.master, view)
            view = view[written:]

    def termios_now(self):
        return termios.tcgetattr(self.slave)

    def _run(self):
        # A device that does not read lets the pseudo-terminal fill up, so
        # that the program's writes block.
        if self._stop.wait(self.hold_reading):
            return
        while not self._stop.is_set():
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            self.received += data
            self._pending += data
            self._answer_complete_lines()

    def _answer_complete_lines(self):
        while b"\r" in self._pending:
            line, _, rest = bytes(self._pending).partition(b"\r")
            self._pending = bytearray(rest)
            self.lines.append(line)
            self.settings.append(self.termios_now())
            for step in self.answer(line):
                if isinstance(step, (int, float)):
                    time.sleep(step)
                else:
                    self.send(step)


def answers(table):
    """A script from a table: line -> list of steps; other lines get none."""
    return lambda line: list(table.get(line, []))
