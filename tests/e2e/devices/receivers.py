"""Receivers of an upload: lrzsz's rx and rb joined to the pty sercon
opens, and a scripted receiver on a pty for the faults that no real
receiver makes on demand (it never starts, cancels, refuses a block for
good, goes quiet)."""

import os
import select
import subprocess
import threading
import time
import tty

from ptydevice import open_pty

SOH, STX, EOT, ACK, NAK, CAN = 0x01, 0x02, 0x04, 0x06, 0x15, 0x18


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def pump(master, stopping, deliver):
    """Hands what comes on a pty's master to `deliver` until `stopping`; a
    side that is closed for now (EIO) is waited for."""
    while not stopping.is_set():
        ready, _, _ = select.select([master], [], [], 0.05)
        if not ready:
            continue
        try:
            data = os.read(master, 65536)
        except OSError:
            time.sleep(0.05)
            continue
        deliver(data)


def holds_open(pid, path):
    """Whether process `pid` has the tty `path` open."""
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == path:
                return True
    except OSError:
        pass
    return False


class Lrzsz:
    """lrzsz's receiver (["rx", "-c", "got.bin"], ["rb"]) in `folder`, fed
    through a pipe (put) and answering through another: each answer goes
    to `deliver`, in order, from a thread of its own.

    Not a tty of its own, as a line would give it: on a pty lrzsz's own
    flushes (its input after each ACK, both ways as it exits) throw away
    what a line would still be carrying, the block that follows an ACK at
    once or the ACK of the last EOT, where nothing has yet read it."""

    def __init__(self, command, folder, deliver):
        feed, self._feed = os.pipe()
        self._answers, answers_in = os.pipe()
        try:
            self.process = subprocess.Popen(
                command, cwd=folder, stdin=feed, stdout=answers_in,
                stderr=subprocess.PIPE)
        finally:
            os.close(feed)
            os.close(answers_in)
        self._deliver = deliver
        self._thread = threading.Thread(target=self._pass_answers,
                                        daemon=True)
        self._thread.start()

    def put(self, data):
        if self._feed is None:  # waited for: it has ended
            return
        try:
            os.write(self._feed, data)
        except OSError:  # it has ended
            pass

    def _pass_answers(self):
        while True:
            data = os.read(self._answers, 65536)
            if not data:
                break
            self._deliver(data)
        os.close(self._answers)

    def running(self):
        return self.process.poll() is None

    def wait(self, seconds=60):
        """Its exit status, once it has ended and its answers are passed on."""
        if self._feed is not None:
            self.process.communicate(timeout=seconds)
            os.close(self._feed)
            self._feed = None
            self._thread.join(timeout=10)
        return self.process.returncode

    def kill(self):
        if self.running():
            self.process.kill()
        self.wait()


class PtyPair:
    """The pty sercon opens (`path`) joined to lrzsz's receiver
    (start_receiver); what sercon sends before the receiver starts waits
    for it.  `sent` counts what went from sercon to the receiver."""

    def __init__(self):
        self.master, self.path = open_pty()
        tty.setraw(self.master)
        self.sent = 0
        self._receiver = None
        self._waiting = b""
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._from_sercon, daemon=True)
        self._thread.start()

    def start_receiver(self, command, folder):
        receiver = Lrzsz(command, folder, self._to_sercon)
        with self._lock:
            self._receiver, waiting, self._waiting = receiver, self._waiting, b""
        if waiting:
            receiver.put(waiting)
        return receiver

    def _to_sercon(self, data):
        try:
            os.write(self.master, data)
        except OSError:  # sercon has closed the port
            pass

    def _take(self, data):
        self.sent += len(data)
        with self._lock:
            receiver = self._receiver
            if receiver is None:
                self._waiting += data
        if receiver is not None:
            receiver.put(data)

    def _from_sercon(self):
        pump(self.master, self._stopping, self._take)

    def stop(self):
        self._stopping.set()
        self._thread.join(timeout=10)
        if self._receiver is not None:
            self._receiver.kill()
        os.close(self.master)


class ScriptedReceiver:
    """An XMODEM receiver on a pty's master that asks with `start` ("C" or
    NAK) once a second until the first block comes, and then, by `fault`:
    None takes everything, "silent" never asks, ("cancel", n) sends CAN CAN
    instead of the ACK of block n, ("refuse", n) NAKs block n for ever,
    ("quiet", n) answers nothing from block n on.  `before_start` is
    printed when the first CR comes (the receiver's command), `after_end`
    once the EOT is taken.  It logs every block it got."""

    def __init__(self, fault=None, start=b"C", before_start=b"",
                 after_end=b""):
        self.fault = fault
        self.start = start
        self.before_start = before_start
        self.after_end = after_end
        self.master, self.path = open_pty()
        tty.setraw(self.master)
        self.blocks = []  # (number, data) as they came, resent ones too
        self.received = b""
        self.data = b""
        self.ended = False
        self._last_taken = None
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._stopping.set()
        self._thread.join(timeout=10)
        os.close(self.master)

    def _read(self, seconds):
        ready, _, _ = select.select([self.master], [], [], seconds)
        if not ready:
            return b""
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return b""
        self.received += data
        return data

    def _write(self, data):
        os.write(self.master, data)

    def _serve(self):
        buffer = b""
        started = False
        asked_at = 0.0
        while not self._stopping.is_set():
            if (not started and self.fault != "silent"
                    and time.monotonic() - asked_at >= 1.0):
                self._write(self.start)
                asked_at = time.monotonic()
            buffer += self._read(0.05)
            if not started and self.before_start and b"\r" in buffer:
                self._write(self.before_start)
                self.before_start = b""
                buffer = buffer[buffer.index(b"\r") + 1:]
            while buffer:
                if buffer[0] == EOT:
                    buffer = buffer[1:]
                    self.ended = True
                    self._write(bytes([ACK]) + self.after_end)
                    continue
                if buffer[0] not in (SOH, STX):
                    buffer = buffer[1:]
                    continue
                size = 128 if buffer[0] == SOH else 1024
                check = 2 if self.start == b"C" else 1
                if len(buffer) < 3 + size + check:
                    break
                block, buffer = buffer[:3 + size + check], buffer[3 + size + check:]
                started = True
                self._answer(block, size, check)

    def _answer(self, block, size, check):
        number, data = block[1], block[3:3 + size]
        if check == 2:
            good = crc16(data) == int.from_bytes(block[-2:], "big")
        else:
            good = sum(data) & 0xFF == block[-1]
        self.blocks.append((number, data))
        fault, at = self.fault if isinstance(self.fault, tuple) else (None, 0)
        if fault == "quiet" and number >= at:
            return
        if fault == "cancel" and number == at:
            self._write(bytes([CAN, CAN]))
            return
        if not good or (fault == "refuse" and number == at):
            self._write(bytes([NAK]))
            return
        if number != self._last_taken:
            self.data += data
            self._last_taken = number
        self._write(bytes([ACK]))


class LrzszOnCommand:
    """lrzsz's receiver started by the line sercon sends before the upload
    (its COMMAND: "rb", "rx" for rx -c, "rx-sum" for rx with checksums),
    as a boot loader starts its own; for sercon.exe under Wine or DOSBox,
    which the tests cannot watch open the port.  What sercon sends goes to
    take(); `to_sercon` carries the receiver's bytes back.  The files land
    in `folder` (rx's as got.bin, with checksums got-sum.bin)."""

    COMMANDS = {b"rb": ["rb"], b"rx": ["rx", "-c", "got.bin"],
                b"rx-sum": ["rx", "got-sum.bin"]}

    def __init__(self, folder, to_sercon):
        self.folder = folder
        self.to_sercon = to_sercon
        self.receiver = None
        self.statuses = []  # of the receivers that have ended, in order
        self._line = b""

    def _ended(self):
        if self.receiver is not None and not self.receiver.running():
            self.statuses.append(self.receiver.wait())
            self.receiver = None
        return self.receiver is None

    def take(self, data):
        if not self._ended():
            self.receiver.put(data)
            return
        self._line += data
        while b"\r" in self._line and self._ended():
            command, self._line = self._line.split(b"\r", 1)
            if command.strip() in self.COMMANDS:
                self.receiver = Lrzsz(self.COMMANDS[command.strip()],
                                      self.folder, self.to_sercon)

    def wait(self, seconds=60):
        """The exit statuses of every receiver, once the last has ended."""
        if self.receiver is not None:
            self.receiver.process.wait(timeout=seconds)
        self._ended()
        return self.statuses

    def stop(self):
        if self.receiver is not None:
            self.receiver.kill()


class PtyToLrzsz:
    """A pty for sercon (`path`) whose far end is LrzszOnCommand."""

    def __init__(self, folder):
        self.master, self.path = open_pty()
        tty.setraw(self.master)
        self.receivers = LrzszOnCommand(folder, self._to_sercon)
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._from_sercon, daemon=True)
        self._thread.start()

    def _to_sercon(self, data):
        os.write(self.master, data)

    def _from_sercon(self):
        pump(self.master, self._stopping, self.receivers.take)

    def stop(self):
        self._stopping.set()
        self._thread.join(timeout=10)
        self.receivers.stop()
        os.close(self.master)
