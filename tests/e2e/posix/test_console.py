"""sercon at a terminal: the console.  The terminal is a pty of ours,
driven as a user's terminal is (the session's controlling terminal, with
sercon its foreground job under a small session leader that stands in
for the shell); what the terminal shows is read on its master side.

The line mode that a terminal's input can still ask for (input:lines) is
tested in test_keyboard.py; the console against a real board's getty,
shell and vi in tests/uart/test_console.py.
"""

import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

import ptydevice
from ptydevice import Device, open_pty, wait_for
from receivers import CAN, PtyPair, ScriptedReceiver

WAIT = 20  # seconds; generous for a loaded machine

# The shell's part: a new session on the terminal, and sercon in a job of
# its own in the terminal's foreground, started once it is there.  Says
# "stopped" on its standard error each time sercon stops, and at the end
# "exit" and sercon's status (-n for a signal).
SESSION = r"""
import fcntl, os, sys, termios
terminal = os.open(sys.argv[1], os.O_RDWR)
stdout = os.dup(1)
os.setsid()
fcntl.ioctl(terminal, termios.TIOCSCTTY, 0)
ready_r, ready_w = os.pipe()
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.close(ready_w)
    os.read(ready_r, 1)
    os.dup2(terminal, 0)
    os.dup2(stdout if sys.argv[2] == "pipe" else terminal, 1)
    os.dup2(terminal, 2)
    os.execv(sys.argv[3], sys.argv[3:])
os.setpgid(pid, pid)
os.tcsetpgrp(terminal, pid)
os.write(ready_w, b"go")
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        os.write(2, b"stopped\n")
        continue
    os.write(2, b"exit %d\n" % os.waitstatus_to_exitcode(status))
    break
"""


class Screen(ptydevice.Collected):
    """What the terminal shows (or a pipe carries), as it comes."""

    def wait_for(self, wanted, seconds=WAIT):
        if not self.wait_until(lambda data: wanted in data, seconds):
            raise AssertionError("%r never shown: %r" % (wanted, self.data))


class Console:
    """sercon on `device` at a terminal of ours; stdout "terminal" or
    "pipe"."""

    STATUS_LINE = (b"Ctrl-] ends the session; Ctrl-T h lists the console's "
                   b"commands\r\n")

    def __init__(self, device, args=(), stdout="terminal"):
        self.device = device
        self.keys, self.path = open_pty()
        # The terminal as a user's shell leaves it: cooked, echoing.
        self.before = termios.tcgetattr(self.keys)
        self.screen = Screen(self.keys)
        self.session = subprocess.Popen(
            [sys.executable, "-c", SESSION, self.path, stdout,
             ptydevice.SERCON, "device:" + device.path] + list(args),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.pipe = Screen(self.session.stdout.fileno())
        self.session_news = Screen(self.session.stderr.fileno())
        self.screen.wait_for(self.STATUS_LINE)
        wait_for(lambda: not self.terminal_settings()[3] & termios.ICANON,
                 what="the terminal made raw")
        self.sercon = self._sercon_pid()

    def _sercon_pid(self):
        with open("/proc/%d/task/%d/children" % (self.session.pid,
                                                  self.session.pid)) as f:
            return int(f.read().split()[0])

    def terminal_settings(self):
        return termios.tcgetattr(self.keys)

    def type(self, keys):
        os.write(self.keys, keys)

    def type_while_there_is_room(self, keys):
        """Types `keys` unless the terminal's input stays full."""
        if select.select([], [self.keys], [], 0.1)[1]:
            os.write(self.keys, keys)

    def signal(self, number):
        os.kill(self.sercon, number)

    def end(self):
        """The session's end: sercon's exit status (or -signal)."""
        self.session.wait(timeout=WAIT)
        self.pipe.wait_for_end()
        self.session_news.wait_for_end()
        self.piped = self.pipe.data
        return int(self.session_news.data.split(b"exit ")[1])

    def close(self):
        if self.session.poll() is None:
            try:
                os.kill(self.sercon, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.session.kill()
            self.session.wait()
        self.session.stdout.close()
        self.session.stderr.close()
        os.close(self.keys)


class ConsoleCase(unittest.TestCase):
    ARGS = ()
    STDOUT = "terminal"

    def setUp(self):
        self.device = Device(self.answer)
        self.addCleanup(self.device.stop)
        self.console = Console(self.device, self.ARGS, self.STDOUT)
        self.addCleanup(self.console.close)

    @staticmethod
    def answer(line):
        return []

    def say(self, data):
        os.write(self.device.master, data)

    def expect_terminal_as_before(self):
        self.assertEqual(self.console.terminal_settings(), self.console.before)


class Keys(ConsoleCase):
    def test_keys_go_as_typed_and_the_device_shows_unchanged(self):
        c = self.console
        # Enter, Ctrl-C, Ctrl-D, Ctrl-Z, Ctrl-\, Ctrl-S, Tab, an arrow, a
        # function key, the terminal's answer to a cursor query, a zero byte.
        keys = (b"ls\r\x03\x04\x1a\x1c\x13\t\x1b[A\x1b[15~\x1b[24;80R"
                b"\x00x")
        c.type(keys)
        wait_for(lambda: self.device.received == keys,
                 what="the keys at the device: %r" % self.device.received)
        # No echo of its own: the device echoes.
        time.sleep(0.2)
        self.assertTrue(c.screen.data.endswith(Console.STATUS_LINE),
                        c.screen.data)
        shown = b"login: \r\n\x1b[2J\x1b[6n\x07\rover\n\x00\xff"
        self.say(shown)
        c.screen.wait_for(Console.STATUS_LINE + shown)
        c.type(b"\x1d")
        self.assertEqual(c.end(), 0, c.screen.data)
        self.expect_terminal_as_before()
        self.assertEqual(self.device.received, keys)
        self.assertNotIn(b"Error", c.screen.data)

    def test_commands_after_ctrl_t(self):
        c = self.console
        # The two keys themselves, then a local echo for a device that
        # echoes nothing, Enter shown as a line end.
        c.type(b"\x14\x14\x14\x1d\x14e" b"hi\r")
        wait_for(lambda: self.device.received == b"\x14\x1dhi\r",
                 what="the keys at the device: %r" % self.device.received)
        c.screen.wait_for(b"Local echo on\r\nhi\r\n")
        c.type(b"\x14e" b"quiet")
        c.screen.wait_for(b"Local echo off\r\n")
        wait_for(lambda: self.device.received.endswith(b"quiet"))
        # The list, from h, ? and any key that is no command.
        for key in (b"h", b"?", b"z"):
            with self.subTest(key=key):
                c.type(b"\x14" + key)
                c.screen.wait_for(b"  Ctrl-]  send Ctrl-]\r\n  h       this "
                                  b"list\r\n  ?       this list\r\n" * 1)
        listed = c.screen.data
        for row in (b"  b       send a BREAK\r\n", b"  d       lower DTR\r\n",
                    b"  D       raise DTR\r\n", b"  r       lower RTS\r\n",
                    b"  R       raise RTS\r\n",
                    b"  e       local echo on or off\r\n",
                    b"  y       send a file by YMODEM (Ctrl-C abandons "
                    b"it)\r\n",
                    b"  Ctrl-T  send Ctrl-T\r\n"):
            self.assertIn(row, listed)
        # A pty takes a BREAK and refuses the modem lines; each failure is
        # named, the session goes on, and the status says it.
        c.type(b"\x14b\x14d\x14R")
        c.screen.wait_for(b"BREAK sent\r\n")
        for what in (b"cannot lower DTR", b"cannot raise RTS"):
            c.screen.wait_for(b"Error sending to " + self.device.path.encode()
                              + b": " + what
                              + b" (Inappropriate ioctl for device)\r\n")
        c.type(b"after")
        wait_for(lambda: self.device.received.endswith(b"after"))
        c.type(b"\x1d")
        self.assertEqual(c.end(), 1)
        self.expect_terminal_as_before()


class Uploads(unittest.TestCase):
    """Ctrl-T x and y: the file's name asked for at the terminal, the file
    sent to a receiver on the port."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="sercon-console-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.name = os.path.join(self.folder, "image.bin")
        self.data = os.urandom(5000)
        with open(self.name, "wb") as out:
            out.write(self.data)

    def start(self, device, args=()):
        console = Console(device, args)
        self.addCleanup(console.close)
        return console

    @unittest.skipUnless(shutil.which("rx") and shutil.which("rb"),
                         "needs lrzsz's rx and rb")
    def test_the_file_goes_to_lrzsz(self):
        # XMODEM has no size: its last block is padded with ^Z.
        padded = self.data + b"\x1a" * (-len(self.data) % 1024)
        for key, receiver, taken_name, taken_data in (
                (b"y", ["rb"], "image.bin", self.data),
                (b"x", ["rx", "-c", "got.bin"], "got.bin", padded)):
            with self.subTest(receiver=receiver):
                taken = tempfile.mkdtemp(dir=self.folder)
                pair = PtyPair()
                self.addCleanup(pair.stop)
                c = self.start(pair)
                lrzsz = pair.start_receiver(receiver, taken)
                # The name typed with a slip taken back, and the session's
                # next keys typed ahead with it.
                c.type(b"\x14" + key + self.name[:-1].encode() + b"Q\x7f" +
                       self.name[-1:].encode() + b"\r")
                c.screen.wait_for(b"Upload done\r\n", seconds=120)
                self.assertEqual(lrzsz.wait(60), 0)
                with open(os.path.join(taken, taken_name), "rb") as got:
                    self.assertEqual(got.read(), taken_data)
                shown = c.screen.data
                self.assertIn(b"File to send by %s: " % (
                    b"YMODEM" if key == b"y" else b"XMODEM") +
                    self.name[:-1].encode() + b"Q\b \b" +
                    self.name[-1:].encode() + b"\r\n", shown)
                self.assertIn(b"\r5000 of 5000 bytes", shown)
                self.assertNotIn(b"Error", shown)
                c.type(b"\x1d")
                self.assertEqual(c.end(), 0, shown)

    def test_no_file_a_name_given_up_and_the_session_goes_on(self):
        device = Device()
        self.addCleanup(device.stop)
        c = self.start(device)
        missing = os.path.join(self.folder, "missing.bin")
        c.type(b"\x14y" + missing.encode() + b"\r")
        c.screen.wait_for(b"Error uploading " + missing.encode() +
                          b": No such file or directory\r\n")
        # Ctrl-C, Esc, or Enter on a name erased to nothing.
        for count, give_up in enumerate((b"\x03", b"\x1b", b"\x7f" * 5 + b"\r"),
                                        1):
            with self.subTest(give_up=give_up):
                c.type(b"\x14xname" + give_up)
                c.screen.wait_until(
                    lambda data: data.count(b"\r\nNo file sent\r\n") == count,
                    WAIT)
                self.assertEqual(c.screen.data.count(b"No file sent"), count)
        c.type(b"after")
        wait_for(lambda: device.received == b"after",
                 what="only the keys after: %r" % device.received)
        c.type(b"\x1d")
        self.assertEqual(c.end(), 1)

    def test_abandoned_at_the_keyboard(self):
        # An XMODEM receiver that takes the first block and answers nothing
        # after; the key is seen within one answer's wait (rx-timeout).
        for key, session_goes_on in ((b"\x03", True), (b"\x1d", False)):
            with self.subTest(key=key):
                receiver = ScriptedReceiver(("quiet", 2))
                self.addCleanup(receiver.__exit__)
                c = self.start(receiver, ("rx-timeout:1000",))
                c.type(b"\x14x" + self.name.encode() + b"\r")
                c.screen.wait_for(b"\r1024 of 5000 bytes")
                c.type(key)
                c.screen.wait_for(b"\r\nError uploading " +
                                  self.name.encode() + b": abandoned\r\n")
                wait_for(lambda: bytes([CAN, CAN]) in receiver.received,
                         what="CAN CAN at the receiver")
                if session_goes_on:
                    c.type(b"after")
                    wait_for(lambda: receiver.received.endswith(b"after"))
                    c.type(b"\x1d")
                self.assertEqual(c.end(), 1)
                self.assertNotIn(b"Upload done", c.screen.data)


class LineEnd(ConsoleCase):
    ARGS = ("line-end:crlf",)

    def test_enter_sends_the_line_end(self):
        self.console.type(b"AT\rATI\r\n")
        wait_for(lambda: self.device.received == b"AT\r\nATI\r\n\n",
                 what="CR LF for Enter: %r" % self.device.received)
        self.console.type(b"\x1d")
        self.assertEqual(self.console.end(), 0)


class ToAPipe(ConsoleCase):
    """Standard output a pipe (a log, tee, ts): the device's line ends
    become LF as a script's answers do, and the terminal keeps its output
    processing for what tee shows on it."""

    STDOUT = "pipe"

    def test_line_ends_are_mended_for_a_log(self):
        c = self.console
        self.assertTrue(c.terminal_settings()[1] & termios.OPOST)
        self.say(b"one\r\ntwo\r\rthree\rlast")
        time.sleep(0.3)
        c.type(b"\x1d")
        self.assertEqual(c.end(), 0)
        self.assertEqual(c.piped, b"one\ntwo\nthree\nlast\n")
        self.expect_terminal_as_before()


class RawToAPipe(ToAPipe):
    ARGS = ("output:raw",)

    def test_line_ends_are_mended_for_a_log(self):
        c = self.console
        self.say(b"one\r\ntwo\r\x00\xff")
        time.sleep(0.3)
        c.type(b"\x1d")
        self.assertEqual(c.end(), 0)
        self.assertEqual(c.piped, b"one\r\ntwo\r\x00\xff")


class WaysOut(unittest.TestCase):
    """Every way the session ends gives the terminal back as it was."""

    def start(self, answer=None, args=(), **device_options):
        device = Device(answer, **device_options)
        self.addCleanup(device.stop)
        console = Console(device, args)
        self.addCleanup(console.close)
        return device, console

    def test_signals_from_outside(self):
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=signal.Signals(number).name):
                _, c = self.start()
                c.signal(number)
                self.assertEqual(c.end(), -number)
                self.assertEqual(c.terminal_settings(), c.before)

    def test_the_device_hangs_up(self):
        device, c = self.start(lambda line: [b"bye\r\n"])
        c.type(b"quit\r")
        c.screen.wait_for(b"bye\r\n")
        device.stop()  # closes its side
        self.assertEqual(c.end(), 1)
        self.assertEqual(c.terminal_settings(), c.before)
        c.screen.wait_for(b"bye\r\nError reading from " + device.path.encode()
                          + b": Input/output error\r\n")

    def test_a_send_that_cannot_leave(self):
        # A device that reads nothing: the keys fill its tty until the
        # send runs out of time.
        device, c = self.start(args=("tx-timeout:300",), hold_reading=WAIT)
        stop = threading.Event()

        def keep_typing():
            while not stop.is_set():
                try:
                    c.type_while_there_is_room(b"x" * 16)
                except OSError:
                    return
        typist = threading.Thread(target=keep_typing, daemon=True)
        typist.start()
        try:
            self.assertEqual(c.end(), 1)
        finally:
            stop.set()
            typist.join()
        self.assertEqual(c.terminal_settings(), c.before)
        c.screen.wait_for(b"Error sending to " + device.path.encode()
                          + b": Connection timed out\r\n")

    def test_a_stop_gives_the_terminal_back_and_cont_takes_it(self):
        device, c = self.start()
        c.signal(signal.SIGTSTP)
        c.session_news.wait_for(b"stopped")
        self.assertEqual(c.terminal_settings(), c.before)
        # Typed while stopped: the terminal is the shell's, and echoes.
        c.signal(signal.SIGCONT)
        wait_for(lambda: not c.terminal_settings()[3] & termios.ICANON,
                 what="the terminal raw again")
        c.type(b"again\r")
        wait_for(lambda: device.received == b"again\r",
                 what="keys after the stop: %r" % device.received)
        c.type(b"\x1d")
        self.assertEqual(c.end(), 0)
        self.assertEqual(c.terminal_settings(), c.before)


if __name__ == "__main__":
    ptydevice.main()
