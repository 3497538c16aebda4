"""sercon when its standard output cannot be written or its standard input
cannot be read: reported once, the run ends, the port is given back, and
the status is 1."""

import os
import pty
import signal
import subprocess
import sys
import termios
import time
import unittest

import ptydevice
from ptydevice import Device, KeptOpen, modem


def run_with_streams(args, stdin, stdout, restore_signals=True):
    """sercon with the given standard input and output descriptors."""
    start = time.monotonic()
    done = subprocess.run([ptydevice.SERCON] + args, stdin=stdin,
                          stdout=stdout, stderr=subprocess.PIPE, timeout=60,
                          restore_signals=restore_signals)
    return done.returncode, done.stderr, time.monotonic() - start


class Output(unittest.TestCase):
    def setUp(self):
        self.device = Device(modem())
        self.kept = KeptOpen(self.device)
        self.before = termios.tcgetattr(self.device.master)
        self.input = open("/tmp/sercon-input-%d" % os.getpid(), "w+b")
        self.input.write(b"AT\nATI\nATZ\n")
        self.input.seek(0)

    def tearDown(self):
        self.input.close()
        os.unlink(self.input.name)
        self.kept.__exit__()
        self.device.stop()

    def expect_failure_once(self, status, err, reason):
        self.assertEqual(status, 1, err)
        self.assertTrue(err.endswith(b"Error writing output: " + reason +
                                     b"\n"), err)
        self.assertEqual(err.count(b"Error"), 1, err)
        # The loop ended with the first answer, and the port is as it was.
        self.assertEqual(self.device.lines, [b"AT"])
        self.assertEqual(termios.tcgetattr(self.device.master), self.before)

    def args(self):
        # Room for the device to answer on a busy machine: an answer that
        # came later would go out with the next line.
        return ["device:" + self.device.path, "rx-timeout:1000"]

    def test_full_disk(self):
        with open("/dev/full", "wb") as full:
            status, err, _ = run_with_streams(self.args(), self.input, full)
        self.expect_failure_once(status, err, b"No space left on device")

    def test_closed_standard_output(self):
        done = subprocess.run(
            ["sh", "-c", 'exec "$0" "$@" >&-', ptydevice.SERCON] + self.args(),
            stdin=self.input, stderr=subprocess.PIPE, timeout=60)
        self.expect_failure_once(done.returncode, done.stderr,
                                 b"Bad file descriptor")

    def test_reader_gone_with_sigpipe_ignored(self):
        reader, writer = os.pipe()
        os.close(reader)
        try:
            # Python ignores SIGPIPE; the child keeps that.
            status, err, _ = run_with_streams(self.args(), self.input, writer,
                                              restore_signals=False)
        finally:
            os.close(writer)
        self.expect_failure_once(status, err, b"Broken pipe")

    def test_answer_to_a_question_that_cannot_be_written(self):
        with open("/dev/full", "wb") as full:
            status, err, _ = run_with_streams(["--help"], self.input, full)
        self.assertEqual(status, 1)
        self.assertTrue(err.endswith(
            b"Error writing output: No space left on device\n"), err)


# Runs the rest of its arguments in a background process group of a
# session that has the terminal argv[1] as its own, with SIGTTIN ignored:
# a read of that terminal then fails with EIO, as it does for a job that a
# shell put in the background.
IN_BACKGROUND = """
import os, signal, sys
terminal = os.open(sys.argv[1], os.O_RDWR)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    signal.signal(signal.SIGTTIN, signal.SIG_IGN)
    os.dup2(terminal, 0)
    os.execv(sys.argv[2], sys.argv[2:])
sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
"""


class Input(unittest.TestCase):
    def test_terminal_that_cannot_be_read(self):
        # The terminal's own path (poll, then read) fails like a file's, at
        # the console and read in lines.
        for args in ([], ["input:lines"]):
            with self.subTest(args=args):
                self.expect_terminal_read_fails(args)

    def expect_terminal_read_fails(self, args):
        with Device(modem()) as device, KeptOpen(device):
            before = termios.tcgetattr(device.master)
            master, slave = pty.openpty()
            terminal = os.ttyname(slave)
            os.close(slave)
            try:
                os.write(master, b"AT\n")
                done = subprocess.run(
                    [sys.executable, "-c", IN_BACKGROUND, terminal,
                     ptydevice.SERCON, "device:" + device.path,
                     "rx-timeout:100"] + args,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    timeout=60, start_new_session=True)
            finally:
                os.close(master)
            self.assertEqual(termios.tcgetattr(device.master), before)
            self.assertEqual(device.lines, [])
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertTrue(done.stderr.endswith(
            b"Error reading input: Input/output error\n"), done.stderr)

    def test_standard_input_that_cannot_be_read(self):
        with Device(modem()) as device, KeptOpen(device):
            before = termios.tcgetattr(device.master)
            directory = os.open("/", os.O_RDONLY)
            try:
                status, err, _ = run_with_streams(
                    ["device:" + device.path, "rx-timeout:100"], directory,
                    subprocess.PIPE)
            finally:
                os.close(directory)
            self.assertEqual(termios.tcgetattr(device.master), before)
        self.assertEqual(status, 1)
        self.assertTrue(err.endswith(b"Error reading input: Is a directory\n"),
                        err)


if __name__ == "__main__":
    ptydevice.main()
