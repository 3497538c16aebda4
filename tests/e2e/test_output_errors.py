"""sercon when its standard output cannot be written or its standard input
cannot be read: reported once, the run ends, the port is given back, and
the status is 1."""

import os
import signal
import subprocess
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


class Input(unittest.TestCase):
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
