"""A signal ends a run of sercon cleanly: what was received is printed, the
port is given back as at a normal end, and the process ends by the same
signal."""

import fcntl
import os
import resource
import select
import signal
import subprocess
import termios
import threading
import time
import unittest

import ptydevice
from ptydevice import (Device, KeptOpen, as_nobody, bytes_read, run_sercon,
                       wait_for, wait_until_blocked_in)


class Flood:
    """Numbered lines written to the device's master side as fast as sercon
    takes them, until stop()."""

    def __init__(self, device):
        self.fd = os.dup(device.master)
        os.set_blocking(self.fd, False)
        self.written = 0
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        number, pending = 0, b""
        while not self._stopping.is_set():
            if not pending:
                pending = b"".join(b"%06d flood\r\n" % n
                                   for n in range(number, number + 100))
                number += 100
            if not select.select([], [self.fd], [], 0.05)[1]:
                continue
            try:
                put = os.write(self.fd, pending)
            except BlockingIOError:
                continue
            except OSError:
                return
            self.written += put
            pending = pending[put:]

    def stop(self):
        self._stopping.set()
        self._thread.join(timeout=10)
        os.close(self.fd)


def expect_flood_prefix(test, data):
    """`data` is the flood from its first line on, without a gap, and ends
    with a line end: a whole line's or the one added after a part line."""
    test.assertTrue(data.endswith(b"\n"), data[-40:])
    lines = data[:-1].split(b"\n")
    for number, line in enumerate(lines[:-1]):
        test.assertEqual(line, b"%06d flood" % number)
    test.assertTrue((b"%06d flood" % (len(lines) - 1)).startswith(lines[-1]),
                    lines[-1])


def close_streams(process):
    for stream in (process.stdin, process.stdout, process.stderr):
        if stream:
            stream.close()


def read_until(process, wanted, seconds=ptydevice.WAIT):
    """What `process` has printed, read until it holds `wanted`."""
    seen = b""
    end = time.monotonic() + seconds
    while wanted not in seen:
        left = end - time.monotonic()
        if left <= 0:
            raise AssertionError("waited %s s in vain for %r, got %r"
                                 % (seconds, wanted, seen))
        if select.select([process.stdout], [], [], left)[0]:
            data = os.read(process.stdout.fileno(), 4096)
            if not data:
                raise AssertionError("output ended before %r: %r"
                                     % (wanted, seen))
            seen += data
    return seen


def everything_sent_arrives(device):
    """Once a run is over: a byte of ours through the tty side comes after
    whatever the run wrote, so when it arrives all of that has too.  What
    the device got before it."""
    marker = b"#"
    fd = device.open_tty(os.O_WRONLY | os.O_NOCTTY)
    try:
        os.write(fd, marker)
    finally:
        os.close(fd)
    wait_for(lambda: device.received.endswith(marker), what="the marker")
    return device.received[:-len(marker)]


def no_core_file():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def start_sercon(args, stdout=subprocess.PIPE, stdin_bytes=b"GO\n"):
    process = subprocess.Popen([ptydevice.SERCON] + args,
                               stdin=subprocess.PIPE, stdout=stdout,
                               stderr=subprocess.PIPE)
    process.stdin.write(stdin_bytes)
    process.stdin.flush()
    return process


class PortGivenBack:
    """Checks, after a run that a signal ended, that the port is as it was
    and that an unprivileged sercon can open it."""

    def setUp(self):
        self.device = Device()
        self.kept = KeptOpen(self.device)
        self.before = termios.tcgetattr(self.device.master)

    def tearDown(self):
        self.kept.__exit__()
        self.device.stop()

    def expect_port_given_back(self):
        self.assertEqual(termios.tcgetattr(self.device.master), self.before)
        nobody = as_nobody(self.device.path)
        after = run_sercon(["device:" + self.device.path, "rx-timeout:100"],
                           b"\n", prefix=nobody or ())
        self.assertEqual(after.status, 0, after.stderr)


class Interrupted(PortGivenBack, unittest.TestCase):
    def test_sigint_during_a_flood_to_a_file(self):
        path = "/tmp/sercon-flood-%d.txt" % os.getpid()
        try:
            with open(path, "wb") as out:
                sercon = start_sercon(["device:" + self.device.path,
                                       "rx-timeout:300"], stdout=out)
                wait_for(lambda: b"GO\r" in self.device.received)
                flood = Flood(self.device)
                wait_for(lambda: os.path.getsize(path) > 200000)
                sercon.send_signal(signal.SIGINT)
                _, err = sercon.communicate(timeout=20)
                flood.stop()
            with open(path, "rb") as result:
                data = result.read()
        finally:
            os.unlink(path)
        self.assertEqual(sercon.returncode, -signal.SIGINT)
        self.assertNotIn(b"Error", err)
        expect_flood_prefix(self, data)
        self.expect_port_given_back()

    def test_bytes_gathered_by_a_read_are_printed(self):
        # One read is gathering (the receive time-out is long and no line
        # end came): the signal must print what it holds, and the missing
        # line end after it.
        sercon = start_sercon(["device:" + self.device.path,
                               "rx-timeout:30000"])
        wait_for(lambda: b"GO\r" in self.device.received)
        before = bytes_read(sercon.pid)
        burst = bytes(range(32, 127)) * 30
        os.write(self.device.master, burst)
        wait_for(lambda: bytes_read(sercon.pid) >= before + len(burst),
                 what="sercon to read the burst")
        sercon.send_signal(signal.SIGINT)
        out, err = sercon.communicate(timeout=20)
        self.assertEqual(sercon.returncode, -signal.SIGINT)
        self.assertEqual(out, burst + b"\n")
        self.assertNotIn(b"Error", err)
        self.expect_port_given_back()

    def test_sigterm_during_a_pause(self):
        # Ten pauses of a second: a run that waited them out would end
        # long after the bound below, however slow the machine.
        sercon = start_sercon(["device:" + self.device.path,
                               "rx-timeout:100", "commands:1"],
                              stdin_bytes=b"A" + b"~" * 10 + b"B\n")
        wait_for(lambda: b"A" in self.device.received)
        sercon.send_signal(signal.SIGTERM)
        start = time.monotonic()
        _, err = sercon.communicate(timeout=20)
        self.assertLess(time.monotonic() - start, 5.0)
        self.assertEqual(sercon.returncode, -signal.SIGTERM)
        self.assertNotIn(b"Error", err)
        self.assertEqual(everything_sent_arrives(self.device), b"A")
        self.expect_port_given_back()

    def test_sigterm_while_waiting_for_input(self):
        sercon = start_sercon(["device:" + self.device.path,
                               "rx-timeout:100"], stdin_bytes=b"AT\n")
        wait_for(lambda: b"AT\r" in self.device.received)
        # The answer is over once sercon reads its input again.
        wait_until_blocked_in(sercon, "pipe_read")
        sercon.send_signal(signal.SIGTERM)
        _, err = sercon.communicate(timeout=20)
        self.assertEqual(sercon.returncode, -signal.SIGTERM)
        self.assertNotIn(b"Error", err)
        self.expect_port_given_back()

    def test_a_signal_while_watching_the_device_at_a_terminal(self):
        # With a terminal on standard input, sercon waits on the device and
        # the keyboard at once, and shows what the device sends unasked.
        # Ctrl-\ (SIGQUIT) gives the port back as SIGTERM does, then ends
        # by its own signal (here with no core file: the limit is 0).
        for number in (signal.SIGTERM, signal.SIGQUIT):
            with self.subTest(signal=signal.Signals(number).name):
                self.watch_then_signal(number)

    def watch_then_signal(self, number):
        keyboard = Device()
        terminal = keyboard.open_tty()
        try:
            sercon = subprocess.Popen(
                [ptydevice.SERCON, "device:" + self.device.path,
                 "rx-timeout:100"], stdin=terminal, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, preexec_fn=no_core_file)
            # Opened, set up (what came before the set-up is dropped), and
            # waiting.
            wait_for(lambda: self.device.settings_now() != self.before,
                     what="sercon to set the line")
            wait_until_blocked_in(sercon, "poll")
            os.write(self.device.master, b"RING\r\n")
            shown = read_until(sercon, b"RING")
            sercon.send_signal(number)
            rest, err = sercon.communicate(timeout=20)
            out = shown + rest
        finally:
            os.close(terminal)
            keyboard.stop()
        self.assertEqual(sercon.returncode, -number)
        self.assertEqual(out, b"RING\n")
        self.assertNotIn(b"Error", err)
        self.expect_port_given_back()

    def test_sighup_and_sigpipe_through_head(self):
        # The reader of standard output goes after 10 bytes; the next
        # write raises SIGPIPE.
        sercon = start_sercon(["device:" + self.device.path,
                               "rx-timeout:300"])
        head = subprocess.Popen(["head", "-c", "10"], stdin=sercon.stdout,
                                stdout=subprocess.PIPE)
        sercon.stdout.close()
        wait_for(lambda: b"GO\r" in self.device.received)
        flood = Flood(self.device)
        got = head.communicate(timeout=20)[0]
        sercon.wait(timeout=20)
        err = sercon.stderr.read()
        close_streams(sercon)
        flood.stop()
        self.assertEqual(got, b"000000 flo")
        self.assertEqual(sercon.returncode, -signal.SIGPIPE)
        self.assertNotIn(b"Error", err)
        self.expect_port_given_back()

        sercon = start_sercon(["device:" + self.device.path,
                               "rx-timeout:100"], stdin_bytes=b"A~B\n")
        wait_for(lambda: b"A" in self.device.received)
        sercon.send_signal(signal.SIGHUP)
        _, err = sercon.communicate(timeout=20)
        self.assertEqual(sercon.returncode, -signal.SIGHUP)
        self.assertNotIn(b"Error", err)
        self.expect_port_given_back()

    def test_second_sigint_ends_an_unwinding_that_hangs(self):
        # Standard output is a pipe that fills up after the first part
        # line has been printed, and nobody reads it: the line end that
        # the first Ctrl-C has printed then blocks.
        reader, writer = os.pipe()
        try:
            sercon = start_sercon(["device:" + self.device.path,
                                   "rx-timeout:30000"], stdout=writer)
            wait_for(lambda: b"GO\r" in self.device.received)
            os.write(self.device.master, b"x" * 3000)
            got = b""
            while len(got) < 3000:
                got += os.read(reader, 3000)
            # Through an open file of its own: sercon's must stay blocking.
            filler = os.open("/proc/self/fd/%d" % writer,
                             os.O_WRONLY | os.O_NONBLOCK)
            for piece in (4096, 1):  # a pipe takes 4096 bytes whole or not
                try:
                    while True:
                        os.write(filler, b"." * piece)
                except BlockingIOError:
                    pass
            os.close(filler)
            sercon.send_signal(signal.SIGINT)
            wait_until_blocked_in(sercon, "pipe_write")
            self.assertIsNone(sercon.poll(), "the unwinding did not hang")
            sercon.send_signal(signal.SIGINT)
            sercon.wait(timeout=20)
            close_streams(sercon)
        finally:
            os.close(reader)
            os.close(writer)
        self.assertEqual(sercon.returncode, -signal.SIGINT)


class InheritedDescriptor(unittest.TestCase):
    def test_settings_and_flags_come_back_after_a_signal(self):
        with Device() as device:
            fd = device.open_tty()
            try:
                iflag, oflag, cflag, lflag, ispeed, ospeed, cc = \
                    termios.tcgetattr(fd)
                termios.tcsetattr(fd, termios.TCSANOW, [
                    iflag | termios.ICRNL, oflag, cflag & ~termios.CRTSCTS,
                    lflag | termios.ICANON, termios.B9600, termios.B9600, cc])
                before = termios.tcgetattr(fd)
                flags = fcntl.fcntl(fd, fcntl.F_GETFL)
                sercon = subprocess.Popen(
                    [ptydevice.SERCON, "handle:%d" % fd, "rx-timeout:100"],
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, pass_fds=(fd,))
                sercon.stdin.write(b"A~B\n")
                sercon.stdin.flush()
                wait_for(lambda: b"A" in device.received)
                sercon.send_signal(signal.SIGTERM)
                _, err = sercon.communicate(timeout=20)
                self.assertEqual(termios.tcgetattr(fd), before)
                self.assertEqual(fcntl.fcntl(fd, fcntl.F_GETFL), flags)
            finally:
                os.close(fd)
        self.assertEqual(sercon.returncode, -signal.SIGTERM)
        self.assertNotIn(b"Error", err)


if __name__ == "__main__":
    ptydevice.main()
