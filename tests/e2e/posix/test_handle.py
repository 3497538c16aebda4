"""sercon on an inherited descriptor ("handle:"): set up for the run, given
back with its own settings, left open."""

import fcntl
import os
import termios
import unittest

import ptydevice
from ptydevice import Device, modem, run_sercon


def odd_settings(fd):
    """Cooked, 7 bits with parity, 9600 bit/s: far from what sercon sets."""
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(fd)
    cflag = (cflag & ~termios.CSIZE) | termios.CS7 | termios.PARENB
    iflag |= termios.IXON | termios.ICRNL
    lflag |= termios.ICANON | termios.ECHO
    termios.tcsetattr(fd, termios.TCSANOW, [iflag, oflag, cflag, lflag,
                                            termios.B9600, termios.B9600, cc])


class InheritedDescriptor(unittest.TestCase):
    def run_on_handle(self, extra_args):
        with Device(modem()) as device:
            fd = device.open_tty()
            try:
                odd_settings(fd)
                before = termios.tcgetattr(fd)
                flags_before = fcntl.fcntl(fd, fcntl.F_GETFL)
                run = run_sercon(["handle:%d" % fd, "rx-timeout:1000"]
                                 + extra_args, b"AT\n", pass_fds=(fd,))
                self.assertEqual(termios.tcgetattr(fd), before)
                # The file's status flags are shared with the child.
                self.assertEqual(fcntl.fcntl(fd, fcntl.F_GETFL), flags_before)
            finally:
                os.close(fd)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout, b"AT\nOK\n")
        self.assertIn(b"Using communication handle 0x%08x...\n" % fd,
                      run.stderr)
        return run

    def test_settings_are_the_same_after_the_run(self):
        run = self.run_on_handle([])
        self.assertNotIn(b"Locking port", run.stderr)

    def test_speed_given_for_the_run_only(self):
        run = self.run_on_handle(["baud:115200"])
        self.assertIn(b"Locking port to the 115200 bps...\n", run.stderr)


if __name__ == "__main__":
    ptydevice.main()
