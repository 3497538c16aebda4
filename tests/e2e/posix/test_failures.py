"""sercon when the device, the port or the command line lets it down."""

import fcntl
import grp
import os
import re
import tempfile
import termios
import unittest

import ptydevice
from ptydevice import HANG_UP, Device, modem, run_sercon

BANNER = b"sercon/posix " + ptydevice.VERSION
USAGE = b"usage: sercon "


class HangUp(unittest.TestCase):
    def test_device_that_hangs_up_mid_run(self):
        bye = {b"BYE": [b"BYE\r\r\nNO CARRIER", 0.3, HANG_UP]}
        with Device(modem(bye)) as device:
            run = run_sercon(["device:" + device.path, "rx-timeout:10000"],
                             b"BYE\nAT\nAT\n", timeout=60)
        self.assertEqual(run.status, 1)
        # What came before the hang-up is printed, with its line end.
        self.assertEqual(run.stdout, b"BYE\nNO CARRIER\n")
        reports = run.stderr.decode().splitlines()[-2:]
        # A port named by its path is named so in the reports.
        self.assertEqual(reports, [
            "Error reading from %s: Input/output error" % device.path,
            "Error sending to %s: Input/output error" % device.path])
        # The hang-up ended the read long before its 10 s time-out.
        self.assertLess(run.seconds, 8)


class DtrOnAPty(unittest.TestCase):
    def test_dtr_change_fails_with_the_reason(self):
        with Device() as device:
            run = run_sercon(["device:" + device.path, "rx-timeout:50",
                              "commands:1"], b"AT^ATZ\nATI\n")
        self.assertEqual(run.status, 1)
        # The text before the caret went out; nothing after it did.
        self.assertNotIn(b"Z", device.received)
        self.assertTrue(run.stderr.endswith(
            b"Error sending to " + device.path.encode() +
            b": cannot raise DTR (Inappropriate ioctl for device)\n"),
            run.stderr)


class PermissionDenied(unittest.TestCase):
    """A tty that the user may not open: where its group is the one serial
    ports are given to, the report says to join it."""

    def test_the_group_to_join_is_named(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to give a tty to a group")
        hint = " (add yourself to the %s group)"
        for group, mode, groups, said in (
                ("dialout", 0o660, [], hint % "dialout"),
                ("uucp", 0o660, [], hint % "uucp"),
                # Another group, or the user in it already (the tty is
                # its owner's alone): nothing to join.
                ("tty", 0o620, [], ""),
                ("dialout", 0o600, ["--groups=dialout"], "")):
            with self.subTest(group=group, mode=oct(mode)), Device() as device:
                os.chown(device.path, 0, grp.getgrnam(group).gr_gid)
                os.chmod(device.path, mode)
                prefix = ["setpriv", "--reuid=nobody", "--regid=nogroup"] + (
                    groups or ["--clear-groups"])
                run = run_sercon(["device:" + device.path], b"AT\n",
                                 prefix=prefix)
                self.assertEqual(run.status, 1)
                self.assertTrue(run.stderr.endswith(
                    ("Error opening %s: Permission denied%s\n"
                     % (device.path, said)).encode()), run.stderr)


class OpenFails(unittest.TestCase):
    def expect_set_up_refused(self, device, args, env, reason):
        """sercon on the device, named by its path or handed over as
        descriptor 3, fails its set-up for `reason` and leaves nothing of
        it on the line."""
        tty = device.open_tty()
        try:
            before = termios.tcgetattr(tty)
            run = run_sercon(args, b"AT\n", env=env, fds={3: tty})
            self.assertEqual(termios.tcgetattr(tty), before)
        finally:
            os.close(tty)
        self.assertEqual(run.status, 1)
        # A port named by its path is named so in the report.
        message = (b"Error opening " + device.path.encode()
                   if "device:" in args[0]
                   else b"Error setting up com")
        self.assertTrue(run.stderr.endswith(
            message + b": " + reason + b"\n"), run.stderr)

    def test_missing_device(self):
        run = run_sercon(["device:/dev/no-such-tty"], b"AT\n")
        self.assertEqual(run.status, 1)
        self.assertEqual(run.stdout, b"")
        self.assertTrue(run.stderr.startswith(BANNER))
        self.assertTrue(run.stderr.endswith(
            b"Error opening /dev/no-such-tty: No such file or directory\n"),
            run.stderr)

    def test_file_that_is_no_tty(self):
        # Said as such even while another program holds a lock on the
        # file: what is no port is not a busy port.
        with tempfile.NamedTemporaryFile() as other:
            for path, locked in (("/dev/null", False), (other.name, True)):
                with self.subTest(path=path, locked=locked):
                    fd = os.open(path, os.O_RDONLY)
                    try:
                        if locked:
                            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                        run = run_sercon(["device:" + path], b"AT\n")
                    finally:
                        os.close(fd)
                    self.assertEqual(run.status, 1)
                    self.assertTrue(run.stderr.endswith(
                        b"Error opening " + path.encode() +
                        b": Inappropriate ioctl for device\n"), run.stderr)

    def test_rate_the_driver_cannot_set(self):
        # A pty takes any rate, so a driver that cannot is played by a
        # preloaded ioctl() that refuses the rate, or sets another one.
        shim = os.environ.get("SERCON_TEST_DRIVER_FAULTS")
        if not shim:
            self.skipTest("SERCON_TEST_DRIVER_FAULTS names no preload")
        for mode in ("refuse", "round"):
            with self.subTest(mode=mode), Device() as device:
                env = dict(os.environ, LD_PRELOAD=shim,
                           SERCON_TEST_RATE="12345",
                           SERCON_TEST_RATE_MODE=mode,
                           ASAN_OPTIONS="verify_asan_link_order=0")
                for args in (["device:" + device.path], ["handle:3"]):
                    self.expect_set_up_refused(
                        device, args + ["baud:12345"], env,
                        b"speed 12345 not supported (Invalid argument)")
                self.assertEqual(device.received, b"")

    def test_format_the_driver_cannot_set(self):
        # A pty sets 8 bits without parity whatever it is asked: a driver
        # that changes the format.  One that refuses it is played by a
        # preloaded tcsetattr() that refuses two stop bits.
        shim = os.environ.get("SERCON_TEST_DRIVER_FAULTS")
        if not shim:
            self.skipTest("SERCON_TEST_DRIVER_FAULTS names no preload")
        refusing = dict(os.environ, LD_PRELOAD=shim,
                        SERCON_TEST_FORMAT="no-two-stop-bits",
                        ASAN_OPTIONS="verify_asan_link_order=0")
        for format, env in (("7E1", None), ("5N1", None), ("8N2", refusing)):
            for args in (["device:%s"], ["handle:3"]):
                with self.subTest(format=format, args=args), \
                        Device() as device:
                    self.expect_set_up_refused(
                        device, [args[0].replace("%s", device.path),
                                 "format:" + format.lower()], env,
                        b"format " + format.encode() +
                        b" not supported (Invalid argument)")
                    self.assertEqual(device.received, b"")

    def test_inherited_descriptor_that_is_not_open(self):
        run = run_sercon(["handle:250"], b"AT\n")
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stderr.endswith(
            b"Error setting up com: Bad file descriptor\n"), run.stderr)

    def test_descriptor_zero_is_the_script_not_com1(self):
        # Standard input is the script; no other port is opened instead.
        run = run_sercon(["handle:0"], b"AT\n")
        self.assertEqual(run.status, 1)
        self.assertNotIn(b"COM1", run.stderr)
        self.assertTrue(run.stderr.endswith(
            b"Error setting up com: Bad file descriptor\n"), run.stderr)


class BadArguments(unittest.TestCase):
    # Each of these stops before any port is touched, so none reaches the
    # machine's own serial ports.
    CASES = [
        # (arguments, the one refused)
        (["bogus"], "bogus"),
        (["com:10"], "com:10"),
        (["com:0"], "com:0"),
        (["com:-1"], "com:-1"),
        (["com:09"], "com:09"),
        (["com:1", "com:2"], "com:2"),
        (["baud:9600", "baud:9600", "rx-timeout:9"], "baud:9600"),
        (["device:/dev/null", "com:1"], "com:1"),
        (["com:1", "device:/dev/null"], "device:/dev/null"),
        (["handle:5", "device:/dev/null"], "device:/dev/null"),
        (["device:/dev/null", "handle:5"], "handle:5"),
        (["handle:0x1c", "com:1"], "com:1"),
        (["baud:115k"], "baud:115k"),
        (["rx-timeout:1s"], "rx-timeout:1s"),
        (["com:3junk"], "com:3junk"),
        (["baud:"], "baud:"),
        (["baud:-1"], "baud:-1"),
    ]

    # The reason for a number that is not whole and in range.
    REASONS = [
        ("baud:115k", b"not a whole number"),
        ("rx-timeout:abc", b"not a whole number"),
        ("baud:", b"no number (write baud:0 to keep the speed)"),
        ("baud:-1", b"a number has no sign"),
        ("tx-timeout:4294967296", b"number too large (at most 4294967295)"),
    ]

    def test_numbers_refused_with_the_reason(self):
        for argument, why in self.REASONS:
            with self.subTest(argument=argument):
                run = run_sercon([argument], b"AT\n")
                self.assertEqual(run.status, 1)
                self.assertTrue(run.stderr.endswith(
                    b'Error in argument "' + argument.encode() + b'": ' + why +
                    b"\n"), run.stderr)

    @unittest.skipUnless(os.path.exists("/dev/ttyS0") and
                         os.path.exists("/sys/class/tty/ttyS0"),
                         "no /dev/ttyS0 here")
    def test_tty_name_without_its_directory_gets_a_hint(self):
        run = run_sercon(["ttyS0"], b"AT\n")
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stderr.endswith(
            b'Error in argument "ttyS0": unknown keyword '
            b'(the port /dev/ttyS0?)\n'), run.stderr)

    def test_usage_after_the_banner_then_what_was_refused(self):
        for args, refused in self.CASES:
            with self.subTest(args=args):
                run = run_sercon(args, b"AT\n")
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stdout, b"")
                lines = run.stderr.splitlines()
                self.assertTrue(lines[0].startswith(BANNER), run.stderr)
                self.assertTrue(lines[2].startswith(USAGE), run.stderr)
                self.assertEqual(lines[3], b"       [flow:none|rtscts|xonxoff] "
                                 b"[format:8N1] [end:text]... "
                                 b"[fail:text]... [prompt:text]...")
                self.assertEqual(lines[4], b"       [input:lines] [output:raw] "
                                 b"[line-end:cr|lf|crlf]")
                self.assertEqual(lines[5], b"defaults: com:1 baud:57600 "
                                 b"rx-timeout:250 tx-timeout:2000 "
                                 b"commands:0 flow:none format:8N1 "
                                 b"line-end:cr")
                self.assertTrue(lines[6].startswith(b"At a terminal "),
                                run.stderr)
                self.assertTrue(lines[7].startswith(b"e.g.: sercon "),
                                run.stderr)
                self.assertRegex(lines[9], rb'^Error in argument "%s": \S' %
                                 re.escape(refused.encode()))
                self.assertEqual(len(lines), 10, run.stderr)


if __name__ == "__main__":
    ptydevice.main()
