"""sercon and the port it opens: held by one program at a time, given back
as it was found, at any rate the system can set."""

import fcntl
import os
import struct
import subprocess
import termios
import time
import unittest

import ptydevice
from ptydevice import Device, KeptOpen, as_nobody, modem, run_sercon

# The kernel's termios record with its rates as numbers (TCGETS2, Linux's
# generic layout), read through the master side.
_TCGETS2 = 0x802C542A
_TCSETS2 = 0x402C542B
_TERMIOS2 = "4IB19s2I"
_BOTHER = 0o010000
_CBAUD = 0o010017
_CIBAUD = _CBAUD << 16

# A tty made exclusive, and asked whether it is.
_TIOCEXCL = 0x540C
_TIOCGEXCL = 0x80045440


def line_rate(fd):
    """The output rate of the pty's tty side, as a number."""
    fields = struct.unpack(_TERMIOS2, fcntl.ioctl(
        fd, _TCGETS2, b"\0" * struct.calcsize(_TERMIOS2)))
    return fields[-1]


def set_line_rate(fd, rate):
    fields = list(struct.unpack(_TERMIOS2, fcntl.ioctl(
        fd, _TCGETS2, b"\0" * struct.calcsize(_TERMIOS2))))
    fields[2] = (fields[2] & ~(_CBAUD | _CIBAUD)) | _BOTHER | (_BOTHER << 16)
    fields[-2] = fields[-1] = rate
    fcntl.ioctl(fd, _TCSETS2, struct.pack(_TERMIOS2, *fields))


def odd_settings(fd):
    """Cooked, no CTS handshake, HUPCL off, 9600 bit/s."""
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(fd)
    cflag &= ~(termios.CRTSCTS | termios.HUPCL)
    lflag |= termios.ICANON | termios.ECHO
    termios.tcsetattr(fd, termios.TCSANOW, [iflag, oflag, cflag, lflag,
                                            termios.B9600, termios.B9600, cc])


def busy(path):
    """The report about a held port named by its path."""
    return b"Error opening " + path.encode() + b": Device or resource busy\n"


class HeldPort(unittest.TestCase):
    def start_holder(self, device):
        """A first sercon that holds the port until its input ends, once
        its device has answered (so that the port is fully set up)."""
        # The time-out leaves the device room to answer on a loaded machine:
        # an answer that came after it would be held until the next line.
        holder = subprocess.Popen(
            [ptydevice.SERCON, "device:" + device.path, "rx-timeout:1000"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        holder.stdin.write(b"AT\n")
        holder.stdin.flush()
        # Read past the buffered file, which communicate() does not see.
        shown = b""
        while not shown.endswith(b"OK\n"):
            data = os.read(holder.stdout.fileno(), 4096)
            self.assertTrue(data, shown)
            shown += data
        self.assertEqual(shown, b"AT\nOK\n")
        return holder

    def test_second_sercon_is_refused_while_the_first_runs(self):
        with Device(modem()) as device:
            holder = self.start_holder(device)
            nobody = as_nobody(device.path)
            users = [("root", ())] + ([("nobody", nobody)] if nobody else [])
            for user, prefix in users:
                with self.subTest(user=user):
                    run = run_sercon(["device:" + device.path], b"ATI\n",
                                     prefix=prefix)
                    self.assertEqual(run.status, 1)
                    self.assertTrue(run.stderr.endswith(busy(device.path)), run.stderr)
            out, err = holder.communicate(b"ATZ\n", timeout=30)
        self.assertEqual(holder.returncode, 0, err)
        self.assertEqual(out, b"ATZ\nOK\n")
        self.assertNotIn(b"ATI", device.received)

    def test_port_locked_by_a_program_that_opened_it_first(self):
        with Device(modem()) as device, KeptOpen(device):
            holder = device.open_tty(os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            try:
                fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
                odd_settings(holder)
                before = termios.tcgetattr(holder)
                run = run_sercon(["device:" + device.path], b"AT\n")
                self.assertEqual(termios.tcgetattr(holder), before)
            finally:
                os.close(holder)
            # The lock went with its holder's close.
            after = run_sercon(["device:" + device.path, "rx-timeout:1000"],
                               b"AT\n")
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stderr.endswith(busy(device.path)), run.stderr)
        self.assertEqual(after.status, 0, after.stderr)
        self.assertEqual(after.stdout, b"AT\nOK\n")

    @ptydevice.needs_termios2
    def test_port_made_exclusive_by_a_program_that_opened_it_first(self):
        # Some programs claim a port with TIOCEXCL alone.  Root passes the
        # flag, but the port is still theirs, and stays so after the try.
        with Device(modem()) as device:
            holder = device.open_tty(os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            try:
                fcntl.ioctl(holder, _TIOCEXCL)
                run = run_sercon(["device:" + device.path], b"AT\n")
                still = struct.unpack("i", fcntl.ioctl(
                    holder, _TIOCGEXCL, b"\0" * 4))[0]
            finally:
                os.close(holder)
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stderr.endswith(busy(device.path)), run.stderr)
        self.assertEqual(still, 1)
        self.assertNotIn(b"AT", device.received)

    def test_inherited_descriptor_is_not_locked(self):
        with Device(modem()) as device:
            fd = device.open_tty()
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                run = run_sercon(["handle:%d" % fd, "rx-timeout:1000"],
                                 b"AT\n", pass_fds=(fd,))
            finally:
                os.close(fd)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout, b"AT\nOK\n")


class GivenBack(unittest.TestCase):
    @ptydevice.needs_termios2
    def test_opened_port_gets_its_own_settings_back(self):
        with Device(modem()) as device:
            odd_settings(device.master)
            set_line_rate(device.master, 31250)
            before = termios.tcgetattr(device.master)
            run = run_sercon(["device:" + device.path, "baud:250000",
                              "flow:rtscts", "rx-timeout:1000"], b"AT\n")
            # The settings as the device saw them during the line.
            during = device.settings[0]
            self.assertEqual(termios.tcgetattr(device.master), before)
            self.assertEqual(line_rate(device.master), 31250)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertTrue(during[2] & termios.CRTSCTS)
        self.assertFalse(during[3] & termios.ICANON)

    def test_next_program_after_sercon_finds_the_port_free(self):
        with Device(modem()) as device, KeptOpen(device):
            first = run_sercon(["device:" + device.path, "rx-timeout:200"],
                               b"AT\n")
            nobody = as_nobody(device.path)
            second = run_sercon(["device:" + device.path, "rx-timeout:200"],
                                b"ATI\n", prefix=nobody or ())
        self.assertEqual(first.status, 0, first.stderr)
        self.assertEqual(second.status, 0, second.stderr)
        self.assertEqual(second.stdout, b"ATI\nOK\n")


class Rates(unittest.TestCase):
    @ptydevice.needs_termios2
    def test_rates_with_and_without_a_name(self):
        for rate in (9600, 115200, 250000, 74880, 31250, 12345):
            with self.subTest(rate=rate):
                rates = []

                def answer(line):
                    rates.append(line_rate(device.master))
                    return [line + b"\r\nOK\r\n"]

                with Device(answer) as device:
                    run = run_sercon(["device:" + device.path,
                                      "baud:%d" % rate, "rx-timeout:200"],
                                     b"AT\n")
                self.assertEqual(run.status, 0, run.stderr)
                self.assertIn(b"locking to the %d bps" % rate, run.stderr)
                self.assertEqual(run.stdout, b"AT\nOK\n")
                self.assertEqual(rates, [rate])

    @ptydevice.needs_termios2
    def test_inherited_descriptor_keeps_a_rate_without_a_name(self):
        with Device(modem()) as device:
            fd = device.open_tty()
            try:
                set_line_rate(fd, 74880)
                run = run_sercon(["handle:%d" % fd, "baud:250000",
                                  "rx-timeout:1000"], b"AT\n", pass_fds=(fd,))
                self.assertEqual(line_rate(fd), 74880)
            finally:
                os.close(fd)
        self.assertEqual(run.status, 0, run.stderr)


if __name__ == "__main__":
    ptydevice.main()
