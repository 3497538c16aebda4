"""sercon with wait: on a port that comes and goes: a pty device behind a
symlink that vanishes and comes back at the same path, as a board's USB
port does across a reset."""

import os
import pty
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
        # The line that meets the port gone: a short one, and one long
        # enough to go in pieces, none of which may go once it is back.
        for lost in (b"AT\n", b"AT" + b"Z" * 300 + b"\n"):
            with self.subTest(length=len(lost)):
                self.unplugged_while_sending(lost)
                self.place.unplug()

    def unplugged_while_sending(self, lost):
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
        # This line meets the port gone: it fails and is not sent again.
        run.stdin.write(lost)
        run.stdin.flush()
        time.sleep(0.3)
        self.place.plug(second)
        stdout, stderr = run.communicate(b"ATI\n", timeout=60)
        self.assertEqual(run.returncode, 1, stderr)
        self.assertEqual(first.received, b"AT\rBYE\r")
        self.assertEqual(second.received, b"ATI\r")
        self.assertEqual(stdout, b"AT\nOK\nBYE\nOK\nATI\nOK\n")
        reports = stderr.decode().splitlines()[3:]
        self.assertEqual(reports, [
            "Port %s gone; waiting for it" % self.place.path,
            "Port %s back" % self.place.path,
            "Error sending to %s: Input/output error" % self.place.path])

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
