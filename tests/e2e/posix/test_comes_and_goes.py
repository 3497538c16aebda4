"""sercon with wait: on a port that comes and goes: a pty device behind a
symlink that vanishes and comes back at the same path, as a board's USB
port does across a reset."""

import fcntl
import os
import pty
import signal
import subprocess
import tempfile
import termios
import time
import unittest

import ptydevice
from ptydevice import HANG_UP, Device, modem, wait_for
from test_console import Console

BYE = {b"BYE": [b"BYE\r\r\nOK\r\n", 0.2, HANG_UP]}


class Place:
    """A symlink that names the port, pointed at a device or at nothing."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "ttyACM0")

    def plug(self, device):
        os.symlink(device.path, self.path + ".new")
        os.replace(self.path + ".new", self.path)

    def unplug(self):
        if os.path.lexists(self.path):
            os.unlink(self.path)

    def close(self):
        self.dir.cleanup()


def sercon(place, args, stdin):
    return subprocess.Popen([ptydevice.SERCON, place.path] + args, stdin=stdin,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def hung_up(device):
    return lambda: device.master is None


class FromAPipe(unittest.TestCase):
    def setUp(self):
        self.place = Place()
        self.addCleanup(self.place.close)

    def test_port_waited_for_at_open_and_after_it_went(self):
        # The line read while the port is gone: a short one, and one long
        # enough to go in pieces.  The hang-up came between lines, so the
        # line waits for the port and goes whole once it is back.
        for waiting in (b"AT\n", b"AT" + b"Z" * 300 + b"\n"):
            with self.subTest(length=len(waiting)):
                try:
                    self.unplugged_between_lines(waiting)
                finally:
                    self.place.unplug()

    def unplugged_between_lines(self, waiting):
        first, second = Device(modem(BYE)), Device(modem())
        self.addCleanup(first.stop)
        self.addCleanup(second.stop)
        run = sercon(self.place, ["wait:5000", "end:OK", "rx-timeout:3000"],
                     subprocess.PIPE)
        # Not there at the start: it is waited for.
        time.sleep(0.3)
        self.place.plug(first)
        run.stdin.write(b"AT\nBYE\n")
        run.stdin.flush()
        wait_for(hung_up(first), what="the first device to hang up")
        self.place.unplug()
        run.stdin.write(waiting)
        run.stdin.flush()
        time.sleep(0.3)
        self.place.plug(second)
        stdout, stderr = run.communicate(b"ATI\n", timeout=60)
        self.assertEqual(run.returncode, 0, stderr)
        self.assertEqual(first.received, b"AT\rBYE\r")
        self.assertEqual(second.received, waiting[:-1] + b"\rATI\r")
        self.assertEqual(stdout, b"AT\nOK\nBYE\nOK\n%s\nOK\nATI\nOK\n"
                         % waiting[:-1])
        reports = stderr.decode().splitlines()[3:]
        self.assertEqual(reports, [
            "Port %s gone; waiting for it" % self.place.path,
            "Port %s back" % self.place.path])

    def test_a_path_that_is_no_tty_for_a_while_is_tried_again(self):
        # What the path may name while a board comes back: each is tried
        # again within wait:, and the port that comes after it is taken.
        # Where wait: runs out first, the reopen's own reason is the report.
        for kind, reason in (("file", "Inappropriate ioctl for device"),
                             ("directory", "Is a directory"),
                             ("fifo", "Inappropriate ioctl for device"),
                             ("/dev/null", "Inappropriate ioctl for device"),
                             ("loop", "Too many levels of symbolic links")):
            for comes_back in (True, False):
                with self.subTest(kind=kind, comes_back=comes_back):
                    try:
                        self.no_tty_after_hang_up(kind, comes_back, reason)
                    finally:
                        self.place.unplug()

    def point_at(self, kind):
        """The place named as something that is no tty, new each time."""
        target = tempfile.mktemp(dir=self.place.dir.name)
        if kind == "file":
            open(target, "w").close()
        elif kind == "directory":
            os.mkdir(target)
        elif kind == "fifo":
            os.mkfifo(target)
        elif kind == "loop":
            target = self.place.path
        else:
            target = kind
        os.symlink(target, self.place.path)

    def no_tty_after_hang_up(self, kind, comes_back, reason):
        first, second = Device(modem(BYE)), Device(modem())
        self.addCleanup(first.stop)
        self.addCleanup(second.stop)
        self.place.plug(first)
        run = sercon(self.place, ["wait:%d" % (5000 if comes_back else 500),
                                  "end:OK"], subprocess.PIPE)
        run.stdin.write(b"BYE\n")
        run.stdin.flush()
        wait_for(hung_up(first), what="the device to hang up")
        self.place.unplug()
        self.point_at(kind)
        time.sleep(0.7)
        if comes_back:
            self.place.plug(second)
        stdout, stderr = run.communicate(b"AT\n", timeout=60)
        reports = stderr.decode().splitlines()[3:]
        gone = "Port %s gone; waiting for it" % self.place.path
        if comes_back:
            self.assertEqual((run.returncode, reports),
                             (0, [gone, "Port %s back" % self.place.path]))
            self.assertEqual(second.received, b"AT\r")
            self.assertEqual(stdout, b"BYE\nOK\nAT\nOK\n")
        else:
            self.assertEqual((run.returncode, reports), (1, [
                gone, "Error sending to %s: %s" % (self.place.path, reason)]))
            self.assertEqual(stdout, b"BYE\nOK\n")

    def test_port_that_does_not_come_back_ends_the_run(self):
        with Device(modem(BYE)) as device:
            self.place.plug(device)
            run = sercon(self.place, ["wait:300", "end:OK"], subprocess.PIPE)
            run.stdin.write(b"BYE\n")
            run.stdin.flush()
            wait_for(hung_up(device), what="the device to hang up")
            self.place.unplug()
            stdout, stderr = run.communicate(b"AT\nAT\n", timeout=60)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(stdout, b"BYE\nOK\n")
        self.assertTrue(stderr.endswith(
            ("Port %s gone; waiting for it\n"
             "Error sending to %s: Input/output error\n"
             % (self.place.path, self.place.path)).encode()), stderr)

    def test_a_signal_while_the_port_is_waited_for_ends_the_run_by_it(self):
        # Missing at the open, and back after a hang-up but held (flock)
        # by another program: both waits end at the signal, with nothing
        # reported after what the run had said.
        for phase in ("missing at open", "busy when back"):
            with self.subTest(phase):
                stderr, said = self.signalled_while_waiting(phase)
                self.assertEqual(stderr.decode().splitlines()[3:], said, stderr)
                self.place.unplug()

    def signalled_while_waiting(self, phase):
        said = []
        if phase == "busy when back":
            first, second = Device(modem(BYE)), Device(modem())
            self.addCleanup(first.stop)
            self.addCleanup(second.stop)
            self.place.plug(first)
            holder = os.open(second.path, os.O_RDWR | os.O_NOCTTY)
            self.addCleanup(os.close, holder)
            fcntl.flock(holder, fcntl.LOCK_EX)
        run = sercon(self.place, ["wait:20000", "end:OK"], subprocess.PIPE)
        if phase == "busy when back":
            run.stdin.write(b"BYE\n")
            run.stdin.flush()
            wait_for(hung_up(first), what="the device to hang up")
            self.place.unplug()
            self.place.plug(second)
            said = ["Port %s gone; waiting for it" % self.place.path]
        time.sleep(0.5)
        run.send_signal(signal.SIGTERM)
        _, stderr = run.communicate(timeout=60)
        self.assertEqual(run.returncode, -signal.SIGTERM, stderr)
        return stderr, said

    def test_without_wait_a_missing_port_fails_at_once(self):
        for args in ([], ["wait:0"]):
            run = sercon(self.place, args, subprocess.PIPE)
            _, stderr = run.communicate(b"AT\n", timeout=60)
            self.assertEqual(run.returncode, 1)
            self.assertTrue(stderr.endswith(
                b"Error opening %s: No such file or directory\n"
                % self.place.path.encode()), stderr)

    def test_wait_needs_a_port_named_by_its_path(self):
        for port in ("com:1", "handle:3", "rfc2217://localhost:2000",
                     "socket://localhost:2000"):
            with self.subTest(port=port):
                done = subprocess.run([ptydevice.SERCON, port, "wait:1000"],
                                      capture_output=True, timeout=60)
                self.assertEqual(done.returncode, 1)
                self.assertTrue(done.stderr.endswith(
                    b'Error in argument "wait:1000": wait: needs a port '
                    b'named by its path\n'), done.stderr)


class AtATerminal(unittest.TestCase):
    def test_typed_lines_wait_while_the_port_is_gone(self):
        place = Place()
        self.addCleanup(place.close)
        first, second = Device(modem()), Device(modem())
        self.addCleanup(second.stop)
        place.plug(first)
        keys, terminal = pty.openpty()
        self.addCleanup(os.close, keys)
        run = sercon(place, ["wait:5000", "rx-timeout:200", "input:lines"],
                     terminal)
        os.close(terminal)
        self.addCleanup(run.kill)
        os.write(keys, b"AT\n")
        wait_for(lambda: first.received == b"AT\r", what="AT to go")
        # Unplugged while nothing is being sent; a line typed meanwhile
        # waits and goes to the port that comes back.
        first.stop()
        place.unplug()
        time.sleep(0.3)
        os.write(keys, b"ATI\n")
        time.sleep(0.3)
        place.plug(second)
        wait_for(lambda: second.received == b"ATI\r", what="ATI to go")
        os.write(keys, b"\x04")
        stdout, stderr = run.communicate(timeout=60)
        self.assertEqual(run.returncode, 0, stderr)
        self.assertEqual(stdout, b"AT\nOK\nATI\nOK\n")
        # After the banner, the status line and the session's note.
        self.assertEqual(stderr.decode().splitlines()[4:], [
            "Port %s gone; waiting for it" % place.path,
            "Port %s back" % place.path])


    def test_the_console_keeps_its_session_and_raw_terminal(self):
        # A board's reset at the console: the session goes on, the
        # terminal stays raw, and keys go to the port that came back.
        place = Place()
        self.addCleanup(place.close)
        first, second = Device(modem()), Device(modem())
        self.addCleanup(second.stop)
        place.plug(first)
        console = Console(place, ["wait:5000"])
        self.addCleanup(console.close)
        console.type(b"AT\r")
        wait_for(lambda: first.received == b"AT\r", what="AT to go")
        console.screen.wait_for(b"AT\r\r\nOK\r\n")
        first.stop()
        place.unplug()
        console.screen.wait_for(b"Port %s gone; waiting for it\r\n"
                                % place.path.encode())
        place.plug(second)
        console.screen.wait_for(b"Port %s back\r\n" % place.path.encode())
        self.assertFalse(console.terminal_settings()[3] & termios.ICANON)
        console.type(b"ATI\r")
        wait_for(lambda: second.received == b"ATI\r", what="ATI to go")
        console.type(b"\x1d")
        self.assertEqual(console.end(), 0, console.screen.data)
        self.assertEqual(console.terminal_settings(), console.before)


if __name__ == "__main__":
    ptydevice.main()
