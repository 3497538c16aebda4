"""sercon on a kernel without termios2, TIOCGEXCL and TIOCSBRK, as QEMU's
user mode is: played on the host by a preload that fails those calls with
each reason a kernel gives for a call it lacks, and met for real where
the tests run under QEMU's user mode."""

import os
import tempfile
import termios
import unittest

import ptydevice
from ptydevice import Device, modem, preloaded, run_sercon

REASONS = ("ENOSYS", "ENOTTY", "EINVAL")


def kernels():
    """(name, environment maker) for each kernel without the calls: the
    maker takes the call log's path."""
    shim = os.environ.get("SERCON_TEST_NO_TERMIOS2")
    found = []
    if shim:
        for reason in REASONS:
            found.append((reason, lambda log, reason=reason: preloaded(
                shim, SERCON_TEST_MISSING=reason, SERCON_TEST_CALL_LOG=log)))
    if ptydevice.EMULATED:
        found.append(("qemu", lambda log: dict(os.environ)))
    return found


class WithoutTermios2(unittest.TestCase):
    def setUp(self):
        self.kernels = kernels()
        if not self.kernels:
            self.skipTest("SERCON_TEST_NO_TERMIOS2 names no preload")
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.log = os.path.join(folder.name, "calls")

    def calls(self):
        try:
            with open(self.log) as log:
                return log.read().splitlines()
        finally:
            if os.path.exists(self.log):
                os.remove(self.log)

    def test_lines_end_texts_and_break(self):
        # The BREAK is one the kernel times (where a preload can see it).
        for name, env in self.kernels:
            with self.subTest(kernel=name), Device(modem()) as device:
                run = run_sercon(["device:" + device.path, "baud:115200",
                                  "commands:2", "end:OK", "fail:ERROR"],
                                 b"AT\\K\nATI\nhello\n", env=env(self.log))
                self.assertEqual(run.status, 1, run.stderr)
                self.assertEqual(run.stdout,
                                 b"AT\nOK\nATI\nOK\nhello\nERROR\n")
                self.assertTrue(run.stderr.endswith(
                    b"Error from device: ERROR (to \"hello\")\n"), run.stderr)
                self.assertEqual(device.lines, [b"AT", b"ATI", b"hello"])
                self.assertEqual(device.settings[0][5], termios.B115200)
                if name != "qemu":
                    self.assertEqual(self.calls(), ["tcsendbreak 250"])

    def test_named_rates_are_set_and_others_refused_by_name(self):
        for name, env in self.kernels:
            for rate, code in ((9600, termios.B9600),
                               (230400, termios.B230400),
                               (250000, None), (12345, None)):
                with self.subTest(kernel=name, rate=rate), \
                        Device(modem()) as device:
                    run = run_sercon(["device:" + device.path,
                                      "baud:%d" % rate, "rx-timeout:300"],
                                     b"AT\n", env=env(self.log))
                    if code is not None:
                        self.assertEqual((run.status, run.stdout),
                                         (0, b"AT\nOK\n"), run.stderr)
                        self.assertEqual(device.settings[0][5], code)
                        continue
                    self.assertEqual(run.status, 1)
                    self.assertTrue(run.stderr.endswith(
                        b"Error opening %s: speed %d not supported "
                        b"(Invalid argument)\n" % (device.path.encode(), rate)),
                        run.stderr)
                    self.assertEqual(device.received, b"")

    def test_own_settings_come_back(self):
        # Opened by path or inherited, the port gets back the settings it
        # had, held in the classic record.
        for name, env in self.kernels:
            for by_path in (True, False):
                with self.subTest(kernel=name, by_path=by_path), \
                        Device(modem()) as device:
                    tty = device.open_tty()
                    try:
                        own = termios.tcgetattr(tty)
                        own[3] |= termios.ICANON | termios.ECHO
                        own[4] = own[5] = termios.B4800
                        termios.tcsetattr(tty, termios.TCSANOW, own)
                        own = termios.tcgetattr(tty)
                        args = (["device:" + device.path] if by_path
                                else ["handle:3"])
                        run = run_sercon(args + ["baud:57600",
                                                 "rx-timeout:300"],
                                         b"AT\n", env=env(self.log),
                                         fds={} if by_path else {3: tty})
                        self.assertEqual((run.status, run.stdout),
                                         (0, b"AT\nOK\n"), run.stderr)
                        self.assertEqual(device.settings[0][5],
                                         termios.B57600)
                        self.assertEqual(termios.tcgetattr(tty), own)
                    finally:
                        os.close(tty)


if __name__ == "__main__":
    ptydevice.main()
